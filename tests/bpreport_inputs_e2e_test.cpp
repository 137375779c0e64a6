// bpreport's own inputs: no output lands on a file it reads, only regular
// files are read and never further than their format allows, its memory is
// bounded by what it prints, nothing is written before an error, and every
// call of the file layer that fails (the test build's fault injection)
// ends in one line on standard error or, where the call has a way round
// it, in the same output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e.h"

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

// Runs the shell `command` in `folder`, with $BPREPORT the program (of the
// test build's fault/ folder with `fault`) and no locale variables, for at
// most 60 s: exit code 124 when it took longer. Standard output and error
// are the command's unless it sends them elsewhere.
ToolResult Shell(const std::string& folder, const std::string& command, bool fault = false) {
  ScratchDir scratch;
  const std::string script = "cd " + ShellQuoted(folder) + " && export BPREPORT=" +
                             ShellQuoted(std::string(BP_PROGRAM_DIR) + (fault ? "/fault/bpreport" : "/bpreport")) +
                             " && unset LC_ALL LC_MESSAGES LC_CTYPE LANG LANGUAGE && { " + command + "\n}";
  const std::string line = "timeout 60 sh -c " + ShellQuoted(script) + " >" + ShellQuoted(scratch.File("out")) +
                           " 2>" + ShellQuoted(scratch.File("err")) + " </dev/null; echo $? >" +
                           ShellQuoted(scratch.File("rc"));
  if (std::system(line.c_str()) != 0) {
  }
  return {std::atoi(scratch.Read("rc").c_str()), scratch.Read("out"), scratch.Read("err")};
}

// The files of a finished run of a 3-4-2 network, written as the programs
// write them: fixed weights, one-hot targets, three log lines.
void WriteRun(const ScratchDir& dir, int trainingPatterns = 9, int testPatterns = 6) {
  dir.Write("setup.txt", SetupText({"3", "4", "2", "0.2", "0.5", "2", "5", "0"}));
  std::vector<double> weights;
  for (int x = 0; x < 26; ++x) weights.push_back(((x * 7) % 13) / 8.0 - 0.75);
  dir.Write("vahy.dat", Records(weights));
  for (const auto& [name, count] : {std::pair<const char*, int>{"data.dat", trainingPatterns}, {"datatest.dat", testPatterns}}) {
    std::vector<double> values;
    for (int p = 0; p < count; ++p) {
      for (int i = 0; i < 3; ++i) values.push_back(((p + i) % 5) / 4.0 - 0.5);
      values.push_back(p % 2);
      values.push_back(1 - p % 2);
    }
    dir.Write(name, Records(values));
  }
  dir.Write("perform.txt", "0.900\t0.800\t\r\n0.700\t0.300\t\r\n0.600\t0.500\t\r\n");
  dir.Write("vysledek.txt", "...\r\n" + ClosingLine(6));
}

// Every file of the folder with its bytes.
std::map<std::string, std::string> Contents(const ScratchDir& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& name : ListFiles(dir)) files[name] = dir.Read(name);
  return files;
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
  WriteRun(dir);
  dir.Write("in.txt", "0.5 0.25 -1\n1 2 3\n");
  ASSERT_EQ(::link(dir.File("vahy.dat").c_str(), dir.File("w.svg").c_str()), 0);
  const auto before = Contents(dir);
  const ToolResult result = Shell(dir.path(), GetParam().command);
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.errors, "bpreport: " + GetParam().message + "\n");
  EXPECT_EQ(Contents(dir), before);
}

const OntoCase kOntoCases[] = {
    {"PlotOverThePredictionsInput", "\"$BPREPORT\" --predict=in.txt --plot=in.txt",
     "in.txt: bpreport reads this file (as in.txt) and never writes over its input"},
    {"PlotOverStandardInput", "\"$BPREPORT\" --predict - --plot=in.txt <in.txt",
     "in.txt: bpreport reads this file (as standard input) and never writes over its input"},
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
  WriteRun(dir);
  ASSERT_EQ(::mkfifo(dir.File("curve.fifo").c_str(), 0644), 0);
  const ToolResult result =
      Shell(dir.path(), "cat curve.fifo >got.svg & \"$BPREPORT\" --plot=curve.fifo >/dev/null; code=$?; wait; exit $code");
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
  WriteRun(dir);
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
    {"LogIsOneEndlessLine", "rm perform.txt && truncate -s 4G perform.txt && ulimit -t 5", "",
     "perform.txt: line 1: \"" + [] {
       std::string zeros;
       for (int n = 0; n < 60; ++n) zeros += "\\x00";
       return zeros;
     }() + "...\" is not two numbers separated by a TAB"},
};

INSTANTIATE_TEST_SUITE_P(Inputs, ReportInputTest, ::testing::ValuesIn(kInputCases),
                         [](const auto& info) { return std::string(info.param.name); });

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
  WriteRun(dir, 3000, 200);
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

// ---------------------------------------------------------------- faults

// The calls of the file layer in a clean run (the test build's trace):
// each fails in turn. A call with a way round it changes nothing of the
// output: a mapping refused (the records are read in chunks), a hint or
// an unmapping refused, an input's close, an inspection of the run's files
// for the picture (counted with the picture at 0007:0002). Every other
// failure is one line on standard error, exit code 2 and nothing on
// standard output. The run's folder never changes.
struct Traced {
  long number;
  std::string name, place, file, mode;
};

std::vector<Traced> ParseTrace(const std::string& text) {
  std::vector<Traced> calls;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    Traced call;
    words >> call.number >> call.name;
    if (call.name == "alloc") continue;
    words >> call.place >> call.file >> call.mode;
    calls.push_back(call);
  }
  return calls;
}

bool HasAWayRound(const Traced& call) {
  if (call.name == "mmap" || call.name == "madvise" || call.name == "munmap") return true;
  if (call.name == "close" && call.mode.find('w') == std::string::npos) return true;
  return call.place == "0007:0002" && call.mode == "r,nonblock";
}

class ReportFaultTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ReportFaultTest, EveryCallFailingEndsInOneLineOrChangesNothing) {
  ScratchDir dir, out;
  WriteRun(dir, 40, 20);
  out.Write("in.txt", "0.5 0.25 -1\n1 2 3\n");
  const std::string mode = GetParam();
  const std::string arguments =
      (mode == "--predict" ? mode + " '" + out.File("in.txt") + "'" : mode) + " --plot '" + out.File("curve.svg") + "'";
  const auto before = Contents(dir);
  const ToolResult clean =
      RunTool("fault/bpreport", arguments, dir.path(), "", "BP_FAULT='trace=" + out.File("trace") + "'");
  ASSERT_EQ(clean.exitCode, 0) << clean.errors;
  const std::string curve = out.Read("curve.svg");
  const std::vector<Traced> calls = ParseTrace(out.Read("trace"));
  ASSERT_GT(calls.size(), 20u);
  for (const Traced& call : calls) {
    SCOPED_TRACE(std::to_string(call.number) + " " + call.name + " " + call.place + " " + call.file + " " + call.mode);
    ::unlink(out.File("curve.svg").c_str());
    const int error = call.name == "mmap" ? ENOMEM : EIO;
    const ToolResult failed = RunTool("fault/bpreport", arguments, dir.path(), "",
                                      "BP_FAULT='fail=" + std::to_string(call.number) + ":" + std::to_string(error) + "'");
    if (HasAWayRound(call)) {
      EXPECT_EQ(failed.exitCode, 0) << failed.errors;
      EXPECT_TRUE(failed.output == clean.output);
      EXPECT_EQ(failed.errors, "");
      EXPECT_TRUE(out.Read("curve.svg") == curve);
    } else {
      EXPECT_EQ(failed.exitCode, 2);
      EXPECT_EQ(failed.output, "");
      EXPECT_EQ(failed.errors.rfind("bpreport: ", 0), 0u) << failed.errors;
      EXPECT_EQ(failed.errors.find('\n'), failed.errors.size() - 1) << failed.errors;
    }
    EXPECT_EQ(Contents(dir), before);
  }
  // Every allocation failing in turn: one line too, never a crash.
  long n = 0;
  std::istringstream lines(out.Read("trace"));
  for (std::string line; std::getline(lines, line);) n += line.find(" alloc") != std::string::npos;
  ASSERT_GT(n, 0);
#if defined(BP_SANITIZED)
  const long stride = 7;  // a sample in the slower build
#else
  const long stride = 1;
#endif
  for (long a = 1; a <= n; a += stride) {
    SCOPED_TRACE("allocation " + std::to_string(a));
    const ToolResult failed = RunTool("fault/bpreport", arguments, dir.path(), "", "BP_FAULT='alloc=" + std::to_string(a) + "'");
    EXPECT_EQ(failed.exitCode, 2);
    EXPECT_EQ(failed.output, "");
    EXPECT_EQ(failed.errors.rfind("bpreport: ", 0), 0u) << failed.errors;
    EXPECT_EQ(failed.errors.find('\n'), failed.errors.size() - 1) << failed.errors;
  }
  EXPECT_EQ(Contents(dir), before);
}

// Records read in chunks, where no mapping can be had, give what the
// mapping gives, over files of several chunks (patterns across their ends).
TEST(ReportChunkTest, ChunksGiveWhatTheMappingGives) {
  ScratchDir dir;
  WriteRun(dir, 7000, 4000);
  for (const std::string arguments : {"", "--csv"}) {
    const ToolResult mapped = RunTool("fault/bpreport", arguments, dir.path());
    ASSERT_EQ(mapped.exitCode, 0) << mapped.errors;
    const ToolResult chunked =
        RunTool("fault/bpreport", arguments, dir.path(), "", "BP_FAULT='fail=mmap:" + std::to_string(ENOMEM) + "'");
    EXPECT_EQ(chunked.exitCode, 0) << chunked.errors;
    EXPECT_TRUE(chunked.output == mapped.output) << arguments;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, ReportFaultTest, ::testing::Values("", "--csv", "--predict"),
                         [](const auto& info) {
                           const std::string mode = info.param;
                           return mode.empty() ? std::string("Summary") : mode == "--csv" ? std::string("Csv")
                                                                                         : std::string("Predict");
                         });

}  // namespace
}  // namespace bp::test
