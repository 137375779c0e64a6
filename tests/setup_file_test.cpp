// setup.txt's reader: where every value came from (its line, column and
// token, or the end of the text), the bad token that stops it, and the
// refusals with the programs' own lines, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/cp852.h"
#include "run/setup_file.h"
#include "support/e2e.h"

namespace bp {
namespace {

using test::ScratchDir;

// Goes through a real file, so blank lines and every kind of line end reach the reader as bytes. A
// second call with the same `dir` replaces the earlier text.
SetupReading Read(const ScratchDir& dir, const std::string& text) {
  dir.Write("setup.txt", text);
  TextReader reader(dir.File("setup.txt"), Where::kSetupTxt);
  reader.Open();
  return ReadSetupValues(reader);
}

// The place expected for one setting; lines and columns count from 1.
struct Source {
  std::uint64_t line, column;
  std::string token;  // "" without a token
};

TEST(SetupFileTest, TellsWhereEveryValueCameFrom) {
  ScratchDir dir;
  // Blank lines before values, a remark after each, every kind of line end,
  // a TAB before a value, and the text ending before the last two.
  const SetupReading r =
      Read(dir, "2  inputs\r\n\r\n\t3\n  1 x\r.5\r\n\n\n 5.e-1 rate\r\n" + std::string(69, '0') + "7 interval\r\n");
  // Running out of text is not a bad token: the last two settings are merely absent.
  ASSERT_FALSE(r.bad);
  const Source expected[kSettingCount] = {
      {1, 1, "2"}, {3, 2, "3"}, {4, 3, "1"}, {5, 1, ".5"}, {8, 2, "5.e-1"}, {9, 1, std::string(32, '0')},
      {10, 1, ""}, {10, 1, ""},
  };
  // The index is cast to Setting, so the rows of `expected` must keep the order of that enum.
  for (int n = 0; n < kSettingCount; ++n) {
    const SettingSource& s = r.sources[static_cast<std::size_t>(n)];
    SCOPED_TRACE(InfoOf(static_cast<Setting>(n)).name);
    EXPECT_EQ(s.present, !expected[n].token.empty());
    EXPECT_EQ(s.token.at.line, expected[n].line);
    EXPECT_EQ(s.token.at.column, expected[n].column);
    EXPECT_EQ(s.token.Bytes(), expected[n].token);
  }
  // The token is 69 zeros and a 7. Its first 32 bytes are all zeros, which is why reportInterval
  // below is 0 and not 7.
  EXPECT_EQ(r.SourceOf(Setting::kReportInterval).token.length, 70u);  // only 32 of them converted
  EXPECT_EQ(r.setup.learningRate, 0.5);
  EXPECT_EQ(r.setup.reportInterval, 0);
  EXPECT_EQ(r.setup.epochLimit, 0);
}

TEST(SetupFileTest, ABadTokenStopsTheReadingAndIsNamed) {
  ScratchDir dir;
  const SetupReading r = Read(dir, "2\r\n3\r\n1\r\n\r\n  1,5 tolerance\r\n0.5\r\n");
  ASSERT_TRUE(r.bad);
  EXPECT_EQ(*r.bad, Setting::kTolerance);
  const TextToken& bad = r.SourceOf(Setting::kTolerance).token;
  EXPECT_EQ(bad.Bytes(), "1,5");
  EXPECT_EQ(bad.at.line, 5u);
  EXPECT_EQ(bad.at.column, 3u);
  EXPECT_FALSE(r.SourceOf(Setting::kLearningRate).present);
  EXPECT_EQ(r.setup.learningRate, 0.0);
  // The programs' voice: runtime error 106 at setup.txt's number place.
  try {
    // Reads the same file again, still in `dir`, through the call that throws instead of returning
    // `bad`.
    ReadSetup(dir.File("setup.txt"));
    FAIL() << "read a bad setup";
  } catch (const RuntimeError& error) {
    EXPECT_EQ(error.code, kInvalidNumericFormat);
    EXPECT_EQ(error.place.where, Where::kSetupTxt);
    EXPECT_EQ(error.place.what, What::kReadNumber);
  }
}

// Every refusal: the rule broken, and the programs' line exactly.
struct RefusalCase {
  const char* name;
  SetupParams setup;
  LearningRule rule;
  SetupRefusal::Subject subject;
  // Compared only when `subject` is kSetting; in other rows it is a filler.
  Setting setting;
  const char* line;  // UTF-8; the programs write it in code page 852
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RefusalCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// Takes plain ints so that the tables need no casts; each is narrowed to 16 bits. The tolerance,
// the rate and the epoch limit keep their defaults.
SetupParams Params(int in, int hid, int out, int interval, int window) {
  SetupParams p;
  p.inputCount = static_cast<std::int16_t>(in);
  p.hiddenCount = static_cast<std::int16_t>(hid);
  p.outputCount = static_cast<std::int16_t>(out);
  p.reportInterval = static_cast<std::int16_t>(interval);
  p.trendWindow = static_cast<std::int16_t>(window);
  return p;
}

using enum SetupRefusal::Subject;

// The trend window rows sit one above each capacity: 41 is refused for the slope learner, while
// the others accept it and refuse 42.
const RefusalCase kRefusals[] = {
    {"NegativeInputs", Params(-1, 3, 1, 1, 0), LearningRule::kBatch, kSetting, Setting::kInputCount,
     "Nastavení odmítnuto: inputCount (řádek 1 v \"setup.txt\") má hodnotu -1, povolený rozsah je 0 až 32767."},
    {"NegativeHidden", Params(2, -25536, 1, 1, 0), LearningRule::kOnline, kSetting, Setting::kHiddenCount,
     "Nastavení odmítnuto: hiddenCount (řádek 2 v \"setup.txt\") má hodnotu -25536, povolený rozsah je 0 až 32767."},
    {"NegativeOutputs", Params(2, 3, -7, 1, 0), LearningRule::kSlopeBatch, kSetting, Setting::kOutputCount,
     "Nastavení odmítnuto: outputCount (řádek 3 v \"setup.txt\") má hodnotu -7, povolený rozsah je 0 až 32767."},
    {"NoInputsNorOutputs", Params(0, 3, 0, 1, 0), LearningRule::kBatch, kInputsAndOutputs, Setting::kInputCount,
     "Nastavení odmítnuto: inputCount + outputCount má hodnotu 0, povolený rozsah je 1 až 65534."},
    {"ReportIntervalZero", Params(2, 3, 1, 0, 0), LearningRule::kBatch, kSetting, Setting::kReportInterval,
     "Nastavení odmítnuto: reportInterval (řádek 6 v \"setup.txt\") má hodnotu 0, povolený rozsah je 1 až 65535."},
    {"TrendWindowOfTheSlopeLearner", Params(2, 3, 1, 1, 41), LearningRule::kSlopeBatch, kSetting, Setting::kTrendWindow,
     "Nastavení odmítnuto: trendWindow (řádek 8 v \"setup.txt\") má hodnotu 41, povolený rozsah je -32768 až 40."},
    {"TrendWindowOfTheOthers", Params(2, 3, 1, 1, 42), LearningRule::kOnline, kSetting, Setting::kTrendWindow,
     "Nastavení odmítnuto: trendWindow (řádek 8 v \"setup.txt\") má hodnotu 42, povolený rozsah je -32768 až 41."},
};

class SetupRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(SetupRefusalTest, NamesTheRuleAndIsTheProgramsLine) {
  const RefusalCase& c = GetParam();
  const std::optional<SetupRefusal> refusal = RefusalOf(c.setup, HistoryCapacity(c.rule));
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->subject, c.subject);
  if (c.subject == kSetting) {
    EXPECT_EQ(refusal->setting, c.setting);
  }
  EXPECT_EQ(RefusalLine(*refusal, c.setup), Cp852(c.line));
  try {
    // The throwing check must carry the very line that RefusalLine builds from the refusal.
    CheckSetup(c.setup, c.rule);
    FAIL() << "accepted";
  } catch (const SetupRefused& refused) {
    EXPECT_EQ(refused.message, Cp852(c.line));
  }
}

INSTANTIATE_TEST_SUITE_P(Rules, SetupRefusalTest, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SetupFileTest, AcceptedSetupsAndTheNetworkThatDoesNotFit) {
  // Values on the edge of each rule: a trend window equal to the capacity and one of -32768, a
  // single output without inputs, and 32767 inputs. The report interval 65535 - 65536 is -1, the
  // 16-bit pattern of 65535, so it is accepted although 0 is not.
  for (LearningRule rule : {LearningRule::kSlopeBatch, LearningRule::kBatch, LearningRule::kOnline})
    for (const SetupParams& p : {Params(2, 3, 1, 1, HistoryCapacity(rule)), Params(0, 0, 1, -1, -32768),
                                 Params(32767, 0, 0, 65535 - 65536, 0)})
      EXPECT_FALSE(RefusalOf(p, HistoryCapacity(rule))) << Traits(rule).name;
  // Only the wording is checked here, so no network of that size is allocated.
  EXPECT_EQ(RefusalLine({kNetwork}, Params(10000, 7500, 1, 1, 0)),
            Cp852("Nastavení odmítnuto: síť 10000-7500-1 (inputCount-hiddenCount-outputCount) se nevejde do paměti."));
}

}  // namespace
}  // namespace bp
