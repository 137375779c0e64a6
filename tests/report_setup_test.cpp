// setup.txt in the two voices of its one reader: the programs' ReadSetup
// and CheckSetup, and bpreport's ReadSetupFile, which names the line of a
// bad value. Every setup must give the same values and the same verdict in
// both.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>

#include <string>

#include "report/run_files.h"
#include "run/prepare_run.h"
#include "support/e2e.h"

namespace bp::test {
namespace {

// What the programs do with a setup decides the value: ReadSetup throws for kBad, and CheckSetup
// throws after a good read for kRefused. ReadSetupFile throws a ReportError for both, so the
// bpreport half of the test only tells kRead from the rest.
enum class Outcome {
  kRead,
  kBad,      // a value that is not a number of its form: runtime error 106
  kRefused,  // read, then refused before any pattern is converted
};

struct SetupCase {
  const char* name;
  std::string text;
  Outcome outcome;
};

// Found by argument-dependent lookup, so it must stay in the namespace of SetupCase; failures then
// show the case name.
void PrintTo(const SetupCase& c, std::ostream* os) { *os << c.name; }

class ReportSetupTest : public ::testing::TestWithParam<SetupCase> {};

TEST_P(ReportSetupTest, ReadsAsThePrograms) {
  ScratchDir dir;
  dir.Write("setup.txt", GetParam().text);
  // ReadSetup takes no path, so the test moves into the scratch folder for that call and goes back
  // before any other check.
  char here[4096];
  ASSERT_NE(::getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  SetupParams programs;
  bool programs_failed = false;
  try {
    programs = ReadSetup();
  } catch (const RuntimeError& error) {
    EXPECT_EQ(error.code, kInvalidNumericFormat);
    programs_failed = true;
  }
  ASSERT_EQ(::chdir(here), 0);
  EXPECT_EQ(programs_failed, GetParam().outcome == Outcome::kBad);
  bool programs_refuse = false;
  try {
    // After a failed read `programs` holds no values from the file, so there is nothing to check.
    if (!programs_failed) CheckSetup(programs, LearningRule::kOnline);
  } catch (const SetupRefused&) {
    programs_refuse = true;
  }
  EXPECT_EQ(programs_refuse, GetParam().outcome == Outcome::kRefused);

  SetupParams report;
  bool report_failed = false;
  try {
    report::RunInputs inputs(report::Language::kEnglish);
    report = report::ReadSetupFile(inputs, dir.File("setup.txt")).setup();
  } catch (const report::ReportError& error) {
    if (GetParam().outcome == Outcome::kBad) {  // setup.txt:LINE:COLUMN:
      const std::size_t at = error.message.find("setup.txt:");
      ASSERT_NE(at, std::string::npos) << error.message;
      // "setup.txt:" is 10 characters long, so at + 10 is the first digit of the line number. The
      // cast keeps isdigit defined where char is signed.
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(error.message[at + 10]))) << error.message;
    }
    report_failed = true;
  }
  EXPECT_EQ(report_failed, GetParam().outcome != Outcome::kRead);
  // The expectations above don't stop the test, so without this return a failed reader's default
  // values would be compared.
  if (programs_failed || report_failed) return;
  EXPECT_EQ(report.inputCount, programs.inputCount);
  EXPECT_EQ(report.hiddenCount, programs.hiddenCount);
  EXPECT_EQ(report.outputCount, programs.outputCount);
  EXPECT_EQ(report.tolerance, programs.tolerance);
  EXPECT_EQ(report.learningRate, programs.learningRate);
  EXPECT_EQ(report.reportInterval, programs.reportInterval);
  EXPECT_EQ(report.epochLimit, programs.epochLimit);
  EXPECT_EQ(report.trendWindow, programs.trendWindow);
}

const std::string kRest = "0.1\r\n0.5\r\n10\r\n3000\r\n0\r\n";  // lines 4 to 8
const std::string k32Zeros(32, '0');
// "0.", 61 ones and the 9 make exactly 64 bytes, so the 77 added in the table falls wholly outside
// the part that counts.
const std::string k64Digits = "0." + std::string(61, '1') + "9";

// The table holds no expected values, only the outcome; the values are checked by comparing the
// two readers. In Low16Bits 65537 leaves 1 and 40000 leaves 40000 - 65536 = -25536, which is why
// 40000 as a hidden count is refused in NegativeCount. The strings above must stay above, since
// these initializers copy them at start-up.
const SetupCase kSetupCases[] = {
    {"CrLf", "2\r\n3\r\n1\r\n" + kRest, Outcome::kRead},
    {"Lf", "2\n3\n1\n0.1\n0.5\n10\n3000\n5\n", Outcome::kRead},
    {"CrAlone", "2\r3\r1\r0.1\r0.5\r10\r3000\r5\r", Outcome::kRead},
    {"Remarks", "2   inputs\r\n3\thidden, 3\r\n1 x\r\n.5 tol\r\n5. rate\r\n$A interval\r\n-7 limit\r\n-$1 w\r\n",
     Outcome::kRead},
    {"BlankLinesBeforeValues", "\r\n\r\n  2\r\n\r\n\t3\r\n \r\n1\r\n" + kRest, Outcome::kRead},
    {"RestOfTheLineSkipped", "2 3 1 0.1\r\n3\r\n1\r\n" + kRest, Outcome::kRead},
    {"Low16Bits", "2\r\n3\r\n1\r\n0.1\r\n0.5\r\n65537\r\n40000\r\n40000\r\n", Outcome::kRead},
    {"OnlyTheFirst32BytesOfAnInteger", "2\r\n" + k32Zeros + "5\r\n1\r\n" + kRest, Outcome::kRead},
    {"OnlyTheFirst64BytesOfAReal", "2\r\n3\r\n1\r\n" + k64Digits + "77\r\n0.5\r\n10\r\n3000\r\n0\r\n", Outcome::kRead},
    {"AfterTheEighthLine", "2\n3\n1\n0.1\n0.5\n10\n3000\n0\nnot a number\n", Outcome::kRead},
    {"ShortFile", "2\r\n3\r\n", Outcome::kRefused},
    {"CtrlZEnds", "2\r\n3\r\n1\r\n0.1\r\n0.5\x1a\r\n10\r\n", Outcome::kRefused},
    {"NegativeCount", "2\r\n40000\r\n1\r\n" + kRest, Outcome::kRefused},
    {"NoInputsNoOutputs", "0\r\n3\r\n0\r\n" + kRest, Outcome::kRefused},
    {"TrendWindowBeyondTheHistory", "2\r\n3\r\n1\r\n0.1\r\n0.5\r\n10\r\n3000\r\n42\r\n", Outcome::kRefused},
    {"CommaInAReal", "2\r\n3\r\n1\r\n1,5\r\n", Outcome::kBad},
    {"RealInAnInteger", "2\r\n3.0\r\n", Outcome::kBad},
    {"RemarkAlone", "2\r\n# three\r\n3\r\n", Outcome::kBad},
    {"RemarkWithoutBlank", "2\r\n3hidden\r\n", Outcome::kBad},
};

// GoogleTest accepts only letters, digits and underscores in these names, and each must be unique.
INSTANTIATE_TEST_SUITE_P(Setups, ReportSetupTest, ::testing::ValuesIn(kSetupCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bp::test
