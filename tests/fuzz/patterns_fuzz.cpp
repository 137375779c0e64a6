// Fuzz target: converting a pattern text into its record file.
// ConvertPatterns on any text against a plain model of the rules:
// - the values are the tokens (runs of bytes above 32) before the first
//   byte 26, each its first 64 bytes read by the exact model, one record
//   each, in order;
// - a token that does not match the real form is runtime error 106 at the
//   text's number place, with the values before it in the file;
// - a text that ends inside a pattern is runtime error 100 at the text's
//   read place, with every value read in the file;
// - otherwise the file holds every value, a whole number of patterns.
// So never a record that was not read, and never a value lost.
//
// Input: byte 0 gives the counts: inputCount = bits 0-2, outputCount = bits
// 3-5 (both 0: one input), bit 6 data.txt or datatest.txt. Byte 1, with its
// top bit set, puts a long filler first, so that the rest meets the end of
// the reader's 64 KiB buffer: blanks, line ends, or values (bits 5-6),
// 65535 - (bits 0-4) bytes. The rest is the text.
#include <algorithm>
#include <cstdint>
#include <string>

#include "common/network_state.h"
#include "common/real6.h"
#include "fuzz/fuzz_support.h"
#include "run/prepare_run.h"
#include "support/exact_decimal.h"

namespace bp::fuzz {
namespace {

struct Model {
  std::string records;
  Outcome outcome;
};

Model ConvertByTheRules(std::string_view text, int patternSize, Where where) {
  Model model;
  const std::vector<std::string_view> tokens = Tokens(text);
  std::size_t next = 0;
  std::string_view last;
  bool valid = false;
  Real6Bytes record{};
  while (next < tokens.size()) {  // a pattern begins
    for (int v = 0; v < patternSize; ++v, ++next) {
      if (next == tokens.size()) {
        model.outcome = {kDiskReadError, {where, What::kRead}};
        return model;
      }
      const std::string_view token = tokens[next].substr(0, 64);
      if (token != last) {  // a filler repeats its token: read it once
        double value = 0;
        valid = test::ExactReal(token, value);
        record = valid ? EncodeReal6(value, {Where::kArithmetic, What::kEncodeReal}) : Real6Bytes{};
        last = token;
      }
      if (!valid) {
        model.outcome = {kInvalidNumericFormat, {where, What::kReadNumber}};
        return model;
      }
      model.records.append(reinterpret_cast<const char*>(record.data()), record.size());
    }
  }
  return model;
}

}  // namespace
}  // namespace bp::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace bp;
  using namespace bp::fuzz;
  Input in(data, size);
  const std::uint8_t counts = in.Byte(), head = in.Byte();
  int inputs = counts & 7, outputs = (counts >> 3) & 7;
  if (inputs + outputs == 0) inputs = 1;
  const bool test = (counts & 0x40) != 0;
  std::string text;
  if ((head & 0x80) != 0) {
    static const char* const kUnits[] = {" ", "\r\n", "0.5000000000000000 ", "-12345678.9\r\n"};
    text = Filler(kUnits[(head >> 5) & 3], 65536 - 1 - (head & 0x1F));
  }
  text += in.Rest();

  const Where where = test ? Where::kDataTestTxt : Where::kDataTxt;
  const std::string textPath = PathOf(test ? "datatest.txt" : "data.txt");
  const std::string recordPath = PathOf(test ? "datatest.dat" : "data.dat");
  WriteFile(textPath, text);
  NetworkState state(LearningRule::kBatch);
  state.setup.inputCount = static_cast<std::int16_t>(inputs);
  state.setup.hiddenCount = 1;
  state.setup.outputCount = static_cast<std::int16_t>(outputs);
  if (!state.Allocate()) Fail("no memory for a %d-1-%d network", inputs, outputs);
  Outcome outcome;
  {
    TextReader reader(textPath, where);
    RecordFile records(recordPath, test ? Where::kDataTestDat : Where::kDataDat);
    outcome = OutcomeOf([&] { ConvertPatterns(state, reader, records); });
  }  // a failed conversion leaves its files to the destructors, as a failed run does
  const std::string written = ReadFile(recordPath);
  const Model model = ConvertByTheRules(text, inputs + outputs, where);
  if (!(outcome == model.outcome))
    Fail("%d-%d, text %s: %s, the model %s", inputs, outputs, fuzz::Quoted(text).c_str(), Describe(outcome).c_str(),
         Describe(model.outcome).c_str());
  if (written != model.records)
    Fail("%d-%d, text %s: %zu records written, the model %zu, first difference at record %zu", inputs, outputs,
         fuzz::Quoted(text).c_str(), written.size() / 6, model.records.size() / 6,
         static_cast<std::size_t>(std::mismatch(written.begin(), written.end(), model.records.begin(),
                                                model.records.end()).first -
                                  written.begin()) /
             6);
  return 0;
}
