// bpreport's own inputs: no output lands on a file it reads, only regular
// files are read and never further than their format allows, its memory is
// bounded by what it prints, and nothing is written before an error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/report_run.h"

namespace bp::test {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs the shell `command` in `folder`, with $BPREPORT the program and no
// locale variables, for at most 60 s: exit code 124 when it took longer.
// Standard output and error are the command's unless it sends them
// elsewhere.
ToolResult Shell(const std::string& folder, const std::string& command) {
  ScratchDir scratch;
  const std::string script = "cd " + ShellQuoted(folder) +
                             " && export BPREPORT=" + ShellQuoted(std::string(BP_PROGRAM_DIR) + "/bpreport") +
                             " && unset LC_ALL LC_MESSAGES LC_CTYPE LANG LANGUAGE && { " + command + "\n}";
  const std::string line = "timeout 60 sh -c " + ShellQuoted(script) + " >" + ShellQuoted(scratch.File("out")) + " 2>" +
                           ShellQuoted(scratch.File("err")) + " </dev/null; echo $? >" +
                           ShellQuoted(scratch.File("rc"));
  if (std::system(line.c_str()) != 0) {
  }
  return {std::atoi(scratch.Read("rc").c_str()), scratch.Read("out"), scratch.Read("err")};
}

// ---------------------------------------------------------------- outputs

// An output of bpreport never lands on a file it reads, nor on one of the
// run's files, whatever its name: the error comes first and the file stays.
struct OntoCase {
  const char* name;
  std::string command;
  std::string message;  // standard error without "bpreport: " and the line end
};

void PrintTo(const OntoCase& c, std::ostream* os) { *os << c.name; }

class ReportOutputTest : public ::testing::TestWithParam<OntoCase> {};

TEST_P(ReportOutputTest, NeverLandsOnAnInput) {
  ScratchDir dir;
  WriteReportRun(dir);
  dir.Write("in.txt", "0.5 0.25 -1\n1 2 3\n");
  dir.Write("in.svg", dir.Read("in.txt"));
  ASSERT_EQ(::link(dir.File("vahy.dat").c_str(), dir.File("w.svg").c_str()), 0);
  if (GetParam().command.find("scaling") != std::string::npos ||
      GetParam().command.find("s.svg") != std::string::npos) {
    WriteReportScaling(dir);
    ASSERT_EQ(::link(dir.File("scaling.txt").c_str(), dir.File("s.svg").c_str()), 0);
  }
  const auto before = FolderContents(dir);
  const ToolResult result = Shell(dir.path(), GetParam().command);
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.errors, "bpreport: " + GetParam().message + "\n");
  EXPECT_EQ(FolderContents(dir), before);
}

const OntoCase kOntoCases[] = {
    {"PlotOverThePredictionsInput", "\"$BPREPORT\" --predict=in.svg --plot=in.svg",
     "in.svg: bpreport reads this file (as in.svg) and never writes over its input"},
    {"PlotOverStandardInput", "\"$BPREPORT\" --predict - --plot=in.svg <in.svg",
     "in.svg: bpreport reads this file (as standard input) and never writes over its input"},
    {"PlotOverTheScaling", "\"$BPREPORT\" --plot=s.svg",
     "s.svg: bpreport reads this file (as scaling.txt) and never writes over its input"},
    {"PredictionsAppendedToTheScaling", "\"$BPREPORT\" --predict in.txt >>scaling.txt",
     "standard output: bpreport reads this file (as scaling.txt) and never writes over its input"},
    {"PlotOverALinkOfTheWeights", "\"$BPREPORT\" --plot=w.svg",
     "w.svg: is the run's vahy.dat; bpreport never changes a file of the run"},
    {"TableAppendedToThePatterns", "\"$BPREPORT\" --csv >>data.dat",
     "standard output: is the run's data.dat; bpreport never changes a file of the run"},
    {"PredictionsAppendedToTheirInput", "\"$BPREPORT\" --predict in.txt >>in.txt",
     "standard output: bpreport reads this file (as in.txt) and never writes over its input"},
};

INSTANTIATE_TEST_SUITE_P(Outputs, ReportOutputTest, ::testing::ValuesIn(kOntoCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A FIFO as the picture's target is written to, not opened to be read: a
// reader at its other end gets the picture.
TEST(ReportOutputFifoTest, APictureGoesThroughAFifo) {
  ScratchDir dir;
  WriteReportRun(dir);
  ASSERT_EQ(::mkfifo(dir.File("curve.svg").c_str(), 0644), 0);
  const ToolResult result = Shell(
      dir.path(), "cat curve.svg >got.svg & \"$BPREPORT\" --plot=curve.svg >/dev/null; code=$?; wait; exit $code");
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(dir.Read("got.svg").substr(0, 5), "<?xml");
  EXPECT_NE(dir.Read("got.svg").find("</svg>"), std::string::npos);
}

// ---------------------------------------------------------------- inputs

// Only regular files are read, and none further than its format allows: a
// device, a FIFO (which would wait for a writer) or a folder is refused at
// once, and a log line that never ends is refused within its first bytes.
struct InputCase {
  const char* name;
  std::string prepare;  // shell commands in the run's folder
  std::string arguments;
  std::string message;
};

void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

class ReportInputTest : public ::testing::TestWithParam<InputCase> {};

TEST_P(ReportInputTest, IsARegularFileReadNoFurtherThanItsFormat) {
  ScratchDir dir;
  WriteReportRun(dir);
  const ToolResult result = Shell(dir.path(), GetParam().prepare + " && \"$BPREPORT\" " + GetParam().arguments);
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors, "bpreport: " + GetParam().message + "\n");
}

const std::string kNoFile = "is not a regular file: bpreport reads files only";

const InputCase kInputCases[] = {
    {"SetupIsADevice", "ln -sf /dev/zero setup.txt", "", "setup.txt: " + kNoFile},
    {"LogIsADevice", "ln -sf /dev/zero perform.txt", "", "perform.txt: " + kNoFile},
    {"WeightsAreADevice", "ln -sf /dev/zero vahy.dat", "--csv", "vahy.dat: " + kNoFile},
    {"SetupIsAFifo", "rm setup.txt && mkfifo setup.txt", "", "setup.txt: " + kNoFile},
    {"PatternsAreAFifo", "rm data.dat && mkfifo data.dat", "--csv", "data.dat: " + kNoFile},
    {"ReportIsAFifo", "rm vysledek.txt && mkfifo vysledek.txt", "", "vysledek.txt: " + kNoFile},
    {"PredictionsFromAFifo", "mkfifo in.fifo", "--predict in.fifo", "in.fifo: " + kNoFile},
    {"LogIsAFolder", "rm perform.txt && mkdir perform.txt", "", "perform.txt: is a folder, not a file"},
    {"ScalingIsAFifo", "mkfifo scaling.txt", "--predict -", "scaling.txt: " + kNoFile},
    {"ScalingIsADevice", "ln -sf /dev/zero scaling.txt", "", "scaling.txt: " + kNoFile},
    {"ScalingIsHuge", "truncate -s 17M scaling.txt", "--csv",
     "scaling.txt: larger than the 16 MiB of any scaling.txt of bpimport"},
};

INSTANTIATE_TEST_SUITE_P(Inputs, ReportInputTest, ::testing::ValuesIn(kInputCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A log line that never ends is a warning within its first bytes, and
// nothing after them is read: the summary follows at once.
TEST(ReportInputLogTest, AnEndlessLogLineIsReadNoFurther) {
  ScratchDir dir;
  WriteReportRun(dir);
  const ToolResult result =
      Shell(dir.path(), "rm perform.txt && truncate -s 4G perform.txt && ulimit -t 5 && \"$BPREPORT\"");
  EXPECT_EQ(result.exitCode, 0);
  std::string zeros;
  for (int n = 0; n < 60; ++n) zeros += "\\x00";
  EXPECT_EQ(result.errors,
            "bpreport: warning: perform.txt: line 1: \"" + zeros + "...\" is not two numbers separated by a TAB\n");
  EXPECT_NE(result.output.find("\n                          1 line left out: not two numbers separated by a TAB\n"),
            std::string::npos)
      << result.output;
}

// ---------------------------------------------------------------- memory

// Memory is bounded by what the summary shows: within an address space far
// below what a table of all classes, or the weights kept twice over, would
// take.
class ReportMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer needs more address space than the limit";
  }
  ScratchDir dir_;
};

// 0-0-10000: 10,000 one-hot classes, one pattern a set. Accuracy, no
// confusion table (that would take 800 MB), ten values of the worst pattern.
TEST_F(ReportMemoryTest, TenThousandClassesWithoutTheirTable) {
  dir_.Write("setup.txt", SetupText({"0", "0", "10000", "0.1", "0.5", "1", "0", "0"}));
  std::vector<double> weights(10000, 0.0), targets(10000, 0.0);
  dir_.Write("vahy.dat", Records(weights));
  targets[3] = 1;
  dir_.Write("data.dat", Records(targets));
  dir_.Write("datatest.dat", Records(targets));
  const ToolResult result = Shell(dir_.path(), "ulimit -v 262144 && \"$BPREPORT\"");
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_NE(result.output.find("  accuracy"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("confusion table"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("                       1: 2500, 0 0 0 1 0 0 0 0 0 0 ... -> 0.5 0.5 0.5 0.5 0.5 0.5 "
                               "0.5 0.5 0.5 0.5 ..."),
            std::string::npos)
      << result.output;
}

// 10000-5000-1 with a sparse vahy.dat of 300 MB (every weight 0): the
// weights are read from the file into the forward pass's state once, and
// nothing else of their size is had.
TEST_F(ReportMemoryTest, AHugeNetworkWithinItsWeightsAndTheirFile) {
  constexpr long kInputs = 10000, kHidden = 5000;
  dir_.Write("setup.txt",
             SetupText({std::to_string(kInputs), std::to_string(kHidden), "1", "0.1", "0.5", "1", "0", "0"}));
  dir_.Write("vahy.dat", "");
  ASSERT_EQ(::truncate(dir_.File("vahy.dat").c_str(), 6 * ((kInputs + 1) * kHidden + kHidden + 1)), 0);
  std::vector<double> pattern(kInputs + 1, 0.0);
  pattern.back() = 1;
  dir_.Write("data.dat", Records(pattern));
  dir_.Write("datatest.dat", Records(pattern));
  // The forward pass's state is some 800 MB, the file's mapping 300 MB while
  // it is read.
  const ToolResult result = Shell(dir_.path(), "ulimit -v 1363148 && \"$BPREPORT\"");
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_NE(result.output.find("Network                   10000-5000-1"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("  sum of squared errors   0.25\n"), std::string::npos) << result.output;
}

// ---------------------------------------------------------------- errors

// Nothing is written before an error: --csv and a --predict file are read
// whole first, so that a failure late in them leaves standard output
// empty (and the picture unwritten).
struct LateErrorCase {
  const char* name;
  void (*spoil)(const ScratchDir& dir);
  std::string arguments;
  std::string message;
};

void PrintTo(const LateErrorCase& c, std::ostream* os) { *os << c.name; }

class ReportLateErrorTest : public ::testing::TestWithParam<LateErrorCase> {};

TEST_P(ReportLateErrorTest, WritesNothingBeforeIt) {
  ScratchDir dir;
  WriteReportRun(dir, 3000, 200);
  GetParam().spoil(dir);
  const ToolResult result = Shell(dir.path(), "\"$BPREPORT\" " + GetParam().arguments);
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.output.size(), 0u);
  EXPECT_EQ(result.errors, "bpreport: " + GetParam().message + "\n");
  EXPECT_FALSE(dir.Exists("curve.svg"));
}

// The exponent byte of a test pattern's first target: 2^126, whose error's
// square overflows.
void SpoilTestPattern(const ScratchDir& dir) {
  std::string bytes = dir.Read("datatest.dat");
  bytes[6 * (5 * 150 + 3)] = '\xFF';
  dir.Write("datatest.dat", bytes);
}

void WriteLongPrediction(const ScratchDir& dir) {
  std::string lines;
  for (int p = 0; p < 5000; ++p) lines += "0.5 -0.25 " + std::to_string(p % 7) + "\n";
  dir.Write("in.txt", lines + "1 2 x\n");
}

const LateErrorCase kLateErrorCases[] = {
    {"TableOfADamagedTestSet", SpoilTestPattern, "--csv --plot=curve.svg",
     "datatest.dat: pattern 151: the arithmetic fails as in the programs (Runtime error 205 at 0010:0106.)"},
    {"PredictionsOfABadLastLine", WriteLongPrediction, "--predict in.txt --decimals 17",
     "in.txt: line 5001: \"x\" is not a number"},
};

INSTANTIATE_TEST_SUITE_P(Late, ReportLateErrorTest, ::testing::ValuesIn(kLateErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bp::test
