// Fuzz target: reading setup.txt. ReadSetup on any text against a plain
// model of the reading rules, then CheckSetup against the rules of refusal.
//
// Model: the text ends at its first byte 26. For each of the eight values:
// skip bytes of 32 and below; at the end the value is 0; else the token is
// the run of bytes above 32, of which the first 32 (integer) or 64 (real)
// are converted by the exact model; a token that does not match is runtime
// error 106 at setup.txt's number place. Then the rest of the line is
// skipped up to and including CR LF, CR or LF. A 16-bit field keeps the low
// 16 bits; epochLimit all 32.
//
// Input: a first byte; with its top bit set, a long filler of 65535 - (bits
// 0-5) bytes comes first, so that the rest meets the end of the reader's
// 64 KiB buffer: blanks, or (bit 6) a first value 0 with a remark that the
// text's first line continues. The rest is the text.
#include <algorithm>
#include <bit>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "run/prepare_run.h"
#include "support/exact_decimal.h"

namespace bp::fuzz {
namespace {

std::int16_t Low16(std::int32_t value) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(value)); }

struct Model {
  SetupParams setup;
  Outcome outcome;
};

Model ReadByTheRules(std::string_view text) {
  text = TextBeforeEnd(text);
  std::size_t at = 0;
  Model model;
  // The token's first `limit` bytes; "" at the end of the text.
  auto token = [&](std::size_t limit) {
    while (at < text.size() && static_cast<unsigned char>(text[at]) <= 32) ++at;
    const std::size_t start = at;
    while (at < text.size() && static_cast<unsigned char>(text[at]) > 32) ++at;
    return text.substr(start, std::min(at - start, limit));
  };
  auto skipLine = [&] {
    while (at < text.size()) {
      const char c = text[at++];
      if (c == '\n') return;
      if (c == '\r') {
        if (at < text.size() && text[at] == '\n') ++at;
        return;
      }
    }
  };
  const Outcome bad{kInvalidNumericFormat, {Where::kSetupTxt, What::kReadNumber}};
  auto integer = [&]() -> std::int32_t {
    const std::string_view t = token(32);
    std::int32_t value = 0;
    if (!t.empty() && !test::ExactInteger(t, value)) throw bad;
    skipLine();
    return value;
  };
  auto real = [&]() -> double {
    const std::string_view t = token(64);
    double value = 0;
    if (!t.empty() && !test::ExactReal(t, value)) throw bad;
    skipLine();
    return value;
  };
  try {
    SetupParams& p = model.setup;
    p.inputCount = Low16(integer());
    p.hiddenCount = Low16(integer());
    p.outputCount = Low16(integer());
    p.tolerance = real();
    p.learningRate = real();
    p.reportInterval = Low16(integer());
    p.epochLimit = integer();
    p.trendWindow = Low16(integer());
  } catch (const Outcome& failure) {
    model.outcome = failure;
  }
  return model;
}

bool Same(const SetupParams& a, const SetupParams& b) {
  return a.inputCount == b.inputCount && a.hiddenCount == b.hiddenCount && a.outputCount == b.outputCount &&
         std::bit_cast<std::uint64_t>(a.tolerance) == std::bit_cast<std::uint64_t>(b.tolerance) &&
         std::bit_cast<std::uint64_t>(a.learningRate) == std::bit_cast<std::uint64_t>(b.learningRate) &&
         a.reportInterval == b.reportInterval && a.epochLimit == b.epochLimit && a.trendWindow == b.trendWindow;
}

std::string Show(const SetupParams& p) {
  char text[256];
  std::snprintf(text, sizeof text, "%d %d %d %a %a %d %d %d", p.inputCount, p.hiddenCount, p.outputCount, p.tolerance,
                p.learningRate, p.reportInterval, p.epochLimit, p.trendWindow);
  return text;
}

void CheckRefusal(const SetupParams& p, LearningRule rule) {
  const bool refused = p.inputCount < 0 || p.hiddenCount < 0 || p.outputCount < 0 ||
                       p.inputCount + p.outputCount == 0 || static_cast<std::uint16_t>(p.reportInterval) == 0 ||
                       p.trendWindow > HistoryCapacity(rule);
  bool actual = false;
  try {
    CheckSetup(p, rule);
  } catch (const SetupRefused& refusal) {
    actual = true;
    if (refusal.message.empty() || refusal.message.find('\n') != std::string::npos ||
        refusal.message.find('\r') != std::string::npos)
      Fail("setup %s: the refusal is not one line", Show(p).c_str());
  }
  if (actual != refused)
    Fail("setup %s, rule %d: CheckSetup %s it, the rules do not", Show(p).c_str(), static_cast<int>(rule),
         actual ? "refuses" : "accepts");
}

}  // namespace
}  // namespace bp::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace bp;
  using namespace bp::fuzz;
  Input in(data, size);
  const std::uint8_t head = in.Byte();
  std::string text;
  if ((head & 0x80) != 0) {
    const std::size_t length = 65536 - 1 - (head & 0x3F);
    text = (head & 0x40) != 0 ? "0 " + Filler("x", length - 2) : Filler(" ", length);
  }
  text += in.Rest();

  const std::string path = PathOf("setup.txt");
  WriteFile(path, text);
  SetupParams actual;
  const Outcome outcome = OutcomeOf([&] { actual = ReadSetup(path); });
  const Model model = ReadByTheRules(text);
  if (!(outcome == model.outcome))
    Fail("setup.txt %s: %s, the model %s", fuzz::Quoted(text).c_str(), Describe(outcome).c_str(),
         Describe(model.outcome).c_str());
  if (outcome.code != 0) return 0;
  if (!Same(actual, model.setup))
    Fail("setup.txt %s: read %s, the model %s", fuzz::Quoted(text).c_str(), Show(actual).c_str(),
         Show(model.setup).c_str());
  if (ReadFile(path) != text) Fail("setup.txt %s was changed", fuzz::Quoted(text).c_str());
  for (LearningRule rule : {LearningRule::kSlopeBatch, LearningRule::kBatch, LearningRule::kOnline})
    CheckRefusal(actual, rule);
  return 0;
}
