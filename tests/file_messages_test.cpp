// The table of messages: every problem worded in both languages with every
// field filled in; which message a bad token gets; what a runtime error
// says of itself; the place of a refused setup; and how a message is laid
// out (the place, the kind, the runtime error, grouped counts).
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "run/file_messages.h"

namespace bp {
namespace {

// Upper bound of the loop below, which casts every number from 0 to this one to a Problem. It has
// to stay the enumerator with the highest value: one added after it would go unchecked.
constexpr Problem kLastProblem = Problem::kOutputFolderWriteProtected;

// Both languages go into one list, so a message fails when it repeats another problem's words, and
// also when a problem reads the same in English and Czech.
TEST(FileMessagesTest, EveryProblemHasItsOwnWordsInBothLanguagesAndNoFieldLeft) {
  std::vector<std::string> seen;
  for (int n = 0; n <= static_cast<int>(kLastProblem); ++n) {
    FileProblem p;
    p.problem = static_cast<Problem>(n);
    p.file = "f";
    // One byte kept of a length of one is a whole token, so it is quoted without the dots that
    // mark a cut one.
    TextToken token;
    token.kept = 1;
    token.length = 1;
    token.bytes[0] = 't';
    p.token = token;
    // None of the filled values holds a brace, so a brace found in the line can only come from a
    // field of the wording that was not replaced.
    p.subject = p.other = p.value = p.least = p.most = "v";
    for (Language language : {Language::kEnglish, Language::kCzech}) {
      const std::string line = MessageOf(p, language);
      SCOPED_TRACE(line);
      EXPECT_EQ(line.find('{'), std::string::npos);
      EXPECT_EQ(line.find('}'), std::string::npos);
      // Where the line opens with the place "f: ", that alone takes 3 characters; asking for more
      // than 5 catches a problem whose wording is empty.
      EXPECT_GT(line.size(), 5u);
      EXPECT_EQ(std::find(seen.begin(), seen.end(), line), seen.end()) << "two problems, one message";
      seen.push_back(line);
    }
  }
}

// One FileProblem is changed step by step, and fields not set again carry over: total is still 35
// when the disk is full, but that wording does not use it. The order of the steps therefore
// matters.
TEST(FileMessagesTest, LayoutOfPlaceKindAndRuntimeError) {
  FileProblem p;
  p.problem = Problem::kWeightsTooShort;
  p.file = "vahy.dat";
  // A count of 1 takes the singular "record"; the 27 below takes "records".
  p.count = 1;
  p.total = 35;
  p.runtimeError = 100;
  EXPECT_EQ(MessageOf(p, Language::kEnglish), "vahy.dat: 1 record; this network needs 35 (runtime error 100)");
  p.count = 27;
  EXPECT_EQ(MessageOf(p, Language::kEnglish), "vahy.dat: 27 records; this network needs 35 (runtime error 100)");
  // The last argument, false, drops the runtime error from the end although p.runtimeError is
  // still 100.
  EXPECT_EQ(MessageOf(p, Language::kEnglish, MessageKind::kPlain, false),
            "vahy.dat: 27 records; this network needs 35");
  EXPECT_EQ(MessageOf(p, Language::kCzech, MessageKind::kError),
            "vahy.dat: chyba: záznamů je 27; tato síť jich potřebuje 35 (běhová chyba 100)");
  p.problem = Problem::kDiskFull;
  p.file = "perform.txt";
  // Large enough for two group separators: commas in English, gaps in Czech.
  p.count = 1234567;
  p.runtimeError = 101;
  EXPECT_EQ(MessageOf(p, Language::kEnglish),
            "perform.txt: the disk is full after 1,234,567 bytes (runtime error 101)");
  EXPECT_EQ(MessageOf(p, Language::kCzech), "perform.txt: disk je plný, zapsáno bajtů: 1 234 567 (běhová chyba 101)");
  p.problem = Problem::kEmptyTestSet;
  p.file = "run/datatest.txt";
  p.runtimeError = 0;
  // The second number is the line and the third the column. A column of 0 is left out, giving
  // "datatest.txt:4:", and the first number, 10, is not shown.
  p.at = {10, 4, 0};
  // rfind from position 0 can match only at the start, so this compares the beginning of the
  // message and leaves the rest of the wording open.
  EXPECT_EQ(MessageOf(p, Language::kEnglish, MessageKind::kWarning).rfind("run/datatest.txt:4: warning: holds ", 0),
            0u);
  p.at.column = 7;
  EXPECT_EQ(MessageOf(p, Language::kCzech, MessageKind::kWarning).rfind("run/datatest.txt:4:7: varování: ", 0), 0u);
}

TEST(FileMessagesTest, TokensAreQuotedSafely) {
  TextToken token;
  // Six bytes: escape, "[2J", a backslash and "x". The escape byte comes out as \x1B and the
  // backslash as \x5C, so a backslash in the token cannot be mistaken for the start of an escape
  // in the message.
  const std::string bytes = "\x1b[2J\\x";
  std::copy(bytes.begin(), bytes.end(), token.bytes.begin());
  token.kept = static_cast<std::uint8_t>(bytes.size());
  token.length = 100;  // longer than kept: it went on
  token.at = {0, 2, 3};
  const FileProblem p = NumberProblem("data.txt", token, SettingForm::kReal);
  EXPECT_EQ(MessageOf(p, Language::kEnglish),
            "data.txt:2:3: \"\\x1B[2J\\x5Cx...\" is not a number: a real is digits with an optional full stop (runtime "
            "error 106)");
}

struct TokenCase {
  const char* token;
  SettingForm form;
  bool setting;  // a setup value (tolerance or inputCount by its form)
  Problem problem;
};

// Near neighbours that must get different answers. One comma between digits is a bad real, but two
// commas, a comma at the end or a semicolon mean separated values. 1e64 fails on its exponent
// alone. 1e39 and 1000e36 are the same number, yet the first is refused for its scale and the
// second for its range. 2147483648 is 2^31, one more than 32 signed bits hold. The byte order mark
// is a literal of its own because a hex escape would take the following 0 as another digit.
const TokenCase kTokens[] = {
    {"1,5", SettingForm::kReal, false, Problem::kNotAReal},
    {"1.5x", SettingForm::kReal, false, Problem::kNotAReal},
    {"e5", SettingForm::kReal, false, Problem::kNotAReal},
    {"0,1,1", SettingForm::kReal, false, Problem::kCommaSeparated},
    {"0,", SettingForm::kReal, false, Problem::kCommaSeparated},
    {"1;2", SettingForm::kReal, false, Problem::kCommaSeparated},
    {"x1", SettingForm::kReal, false, Problem::kWords},
    {"#", SettingForm::kReal, false, Problem::kWords},
    {"v\xC3\xA1ha", SettingForm::kReal, false, Problem::kWords},
    {"\xEF\xBB\xBF"
     "0",
     SettingForm::kReal, false, Problem::kByteOrderMark},
    {"1e64", SettingForm::kReal, false, Problem::kExponentRange},
    {"1e99999999999", SettingForm::kReal, false, Problem::kExponentRange},
    {"1e-64", SettingForm::kReal, false, Problem::kExponentRange},
    {"1e39", SettingForm::kReal, false, Problem::kScaleRange},
    {"0.0000000000001e-63", SettingForm::kReal, false, Problem::kScaleRange},
    {"1000e36", SettingForm::kReal, false, Problem::kRealRange},
    {"0,1", SettingForm::kReal, true, Problem::kNotARealSetting},
    {"2.0", SettingForm::kInteger16, true, Problem::kNotAnInteger},
    {"$1G", SettingForm::kInteger16, true, Problem::kNotAnInteger},
    {"2147483648", SettingForm::kInteger32, true, Problem::kIntegerRange},
    {"$100000000", SettingForm::kInteger32, true, Problem::kIntegerRange},
    {"three", SettingForm::kInteger16, true, Problem::kRemarkAlone},
    {"#", SettingForm::kInteger16, true, Problem::kRemarkAlone},
};

class NumberProblemTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(NumberProblemTest, SaysWhyTheTokenIsNoNumber) {
  const TokenCase& c = GetParam();
  TextToken token;
  const std::string bytes = c.token;
  // std::copy checks no bound, so a token added to the table has to fit token.bytes.
  std::copy(bytes.begin(), bytes.end(), token.bytes.begin());
  token.kept = static_cast<std::uint8_t>(bytes.size());
  token.length = bytes.size();
  token.at = {0, 1, 1};
  std::optional<Setting> setting;
  // Left empty, the token counts as a pattern value, which is why "1,5" gives kNotAReal while
  // "0,1" as a tolerance gives kNotARealSetting. Both integer forms are asked about as inputCount.
  if (c.setting) setting = c.form == SettingForm::kReal ? Setting::kTolerance : Setting::kInputCount;
  const FileProblem p = NumberProblem("f", token, c.form, setting);
  EXPECT_EQ(p.problem, c.problem) << MessageOf(p, Language::kEnglish);
  EXPECT_EQ(p.runtimeError, 106);
}

INSTANTIATE_TEST_SUITE_P(Tokens, NumberProblemTest, ::testing::ValuesIn(kTokens));

struct ErrorCase {
  RuntimeError error;
  Problem problem;
  const char* file;
};

// The same code is told apart by file, action and errno. Code 5 with EACCES on opening to read is
// kNotReadable for data.txt but kWriteProtected for vahy.dat; code 100 on a read is kReadFailed
// with EIO but kRecordsShortened with errno 0.
const ErrorCase kErrors[] = {
    {{2, {Where::kDataTxt, What::kOpenRead}, ENOENT}, Problem::kDataNotFound, "data.txt"},
    {{2, {Where::kVahyDat, What::kOpenRead}, ENOENT}, Problem::kWeightsNotFound, "vahy.dat"},
    {{2, {Where::kSetupTxt, What::kOpenRead}, ENOTDIR}, Problem::kNotFound, "setup.txt"},
    {{5, {Where::kDataTxt, What::kOpenRead}, EACCES}, Problem::kNotReadable, "data.txt"},
    {{5, {Where::kVahyDat, What::kOpenRead}, EACCES}, Problem::kWriteProtected, "vahy.dat"},
    {{5, {Where::kV2Txt, What::kCreate}, EISDIR}, Problem::kFolder, "v2.txt"},
    {{5, {Where::kVahyDat, What::kCreate}, ELOOP}, Problem::kNotOpened, "vahy.dat"},
    {{100, {Where::kDataTestTxt, What::kRead}, EIO}, Problem::kReadFailed, "datatest.txt"},
    {{100, {Where::kDataDat, What::kRead}, 0}, Problem::kRecordsShortened, "data.dat"},
    {{100, {Where::kSetupTxt, What::kClose}, EIO}, Problem::kNotClosedAfterReading, "setup.txt"},
    {{101, {Where::kPerformTxt, What::kWrite}, ENOSPC, 4096}, Problem::kDiskFull, "perform.txt"},
    {{101, {Where::kDataDat, What::kWrite}, EFBIG, 65532}, Problem::kFileSizeLimit, "data.dat"},
    {{101, {Where::kV2Txt, What::kWrite}, EIO, 10}, Problem::kWriteFailed, "v2.txt"},
    {{101, {Where::kVahyDat, What::kCreate}, ENOSPC}, Problem::kNoRoom, "vahy.dat"},
    {{101, {Where::kVahyDat, What::kClose}, EXDEV}, Problem::kNotPutInPlace, "vahy.dat"},
    {{101, {Where::kVysledekTxt, What::kClose}, EIO}, Problem::kNotWrittenToTheEnd, "vysledek.txt"},
};

class ProblemOfTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ProblemOfTest, NamesTheFileAndWhatWentWrong) {
  const ErrorCase& c = GetParam();
  const std::optional<FileProblem> p = ProblemOf(c.error);
  // Has to be an ASSERT: the lines below dereference p, which is empty for errors that concern no
  // file.
  ASSERT_TRUE(p);
  EXPECT_EQ(p->problem, c.problem) << MessageOf(*p, Language::kEnglish);
  EXPECT_EQ(p->file, c.file);
  EXPECT_EQ(p->runtimeError, c.error.code);
  // The byte count is compared for these two problems only; the 10 bytes given with kWriteFailed
  // are not looked at.
  if (c.problem == Problem::kDiskFull || c.problem == Problem::kFileSizeLimit) {
    EXPECT_EQ(p->count, static_cast<std::uint64_t>(c.error.fileBytes));
  }
}

INSTANTIATE_TEST_SUITE_P(Errors, ProblemOfTest, ::testing::ValuesIn(kErrors));

// Codes 205 and 203 happen in arithmetic and on the heap, so there is no file to name and the
// result is empty.
TEST(FileMessagesTest, ArithmeticAndMemoryAreNoFilesProblem) {
  EXPECT_FALSE(ProblemOf({205, {Where::kArithmetic, What::kForwardHidden}}));
  EXPECT_FALSE(ProblemOf({203, {Where::kHeap, What::kTraining}}));
}

// A refusal names the value refused, or the first value missing before it.
TEST(FileMessagesTest, ARefusalNamesTheValueOrTheFirstOneMissing) {
  SetupReading reading;
  for (int n = 0; n < 2; ++n) {
    SettingSource& s = reading.sources[static_cast<std::size_t>(n)];
    s.present = true;
    s.token.at = {0, static_cast<std::uint64_t>(n + 1), 1};
  }
  reading.sources[2].token.at = {6, 3, 1};  // the text ended on line 3
  // The value refused is 0, outside 1 to 65535, but the message blames outputCount: reportInterval
  // is 0 only because the text ended earlier. The place is that of the missing value, shown by its
  // line without the column.
  const SetupRefusal missing{SetupRefusal::Subject::kSetting, Setting::kReportInterval, 0, 1, 65535};
  EXPECT_EQ(MessageOf(RefusalProblem("setup.txt", reading, missing), Language::kEnglish),
            "setup.txt:3: the value of outputCount is missing: it and the values after it read as 0, and "
            "reportInterval 0 is refused (the programs take 1 to 65535)");
  reading.sources[1].token.bytes[0] = '-';
  reading.sources[1].token.bytes[1] = '2';
  reading.sources[1].token.kept = 2;
  // hiddenCount is at index 1 and present, so the refusal points at its own token, 2:1, even
  // though outputCount is still missing after it. Being below zero, it gets the words about counts
  // and not the range 0 to 32767.
  const SetupRefusal negative{SetupRefusal::Subject::kSetting, Setting::kHiddenCount, -2, 0, 32767};
  EXPECT_EQ(MessageOf(RefusalProblem("setup.txt", reading, negative, "bpbatch"), Language::kEnglish),
            "setup.txt:2:1: hiddenCount -2 is refused: a count cannot be negative");
}

}  // namespace
}  // namespace bp
