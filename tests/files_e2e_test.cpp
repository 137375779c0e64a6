// End-to-end runs of the three programs and the files of their folder: the
// pattern files converted at start-up, the failures of start-up, the
// weights file kept between runs, write-protected files, a full disk and
// the atomic replacement of vahy.dat.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "support/e2e.h"

namespace bp::test {
namespace {

std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

const std::string kXor = "0 0 0\r\n0 1 1\r\n1 0 1\r\n1 1 0\r\n";
const std::vector<double> kXorRecords = {0, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1, 0};
// 2-3-1, three epochs (epochLimit 2, trendWindow 0), a log line each.
const std::vector<std::string> kSetup231 = {"2", "3", "1", "0.1", "0.5", "1", "2", "0"};

// n distinct weights, each exact in six bytes.
std::vector<double> FixtureWeights(std::size_t n) {
  std::vector<double> w;
  for (std::size_t x = 0; x < n; ++x) w.push_back(0.0625 * static_cast<double>(x + 1) - 0.5);
  return w;
}

std::string Prefix(const std::vector<double>& values, std::size_t n) {
  return Records(std::vector<double>(values.begin(), values.begin() + static_cast<long>(n)));
}

std::string ProgramName(const ::testing::TestParamInfo<std::string>& info) { return info.param; }

template <class Case>
std::string ProgramAndCase(const ::testing::TestParamInfo<std::tuple<std::string, Case>>& info) {
  return std::get<0>(info.param) + "_" + std::get<1>(info.param).name;
}

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

class FilesTest : public ::testing::Test {
 protected:
  void WriteNetwork() {
    dir_.Write("setup.txt", SetupText(kSetup231));
    dir_.Write("data.txt", kXor);
    dir_.Write("datatest.txt", kXor);
  }
  ScratchDir dir_;
};

class RunFilesProgramTest : public FilesTest, public ::testing::WithParamInterface<std::string> {};

// ---------------------------------------------------------------------------
// data.dat and datatest.dat from their texts, for 2 inputs and 1 output.

struct ConversionCase {
  const char* name;
  std::string text;
  std::string records;
};

const ConversionCase kConversions[] = {
    {"SeveralPatternsOnALine", "0 0 0 0 1 1 1 0 1 1 1 0\r\n", Records(kXorRecords)},
    {"PatternAcrossLines", "0.5\r\n\r\n-1.25\r\n\t  3e2\r\n", Records({0.5, -1.25, 300})},
    {"TabsAndLfLines", "1\t2\t3\n4\t5\t6\n", Records({1, 2, 3, 4, 5, 6})},
    {"TrailingSeparatorsAreNoPattern", "1 2 3 \r\n\r\n \t ", Records({1, 2, 3})},
    {"Byte26EndsTheText", "1 2 3\0324 5 x", Records({1, 2, 3})},
    {"Byte26AloneIsEmpty", "\0321 2 3", ""},
    {"Empty", "", ""},
    {"Blank", " \r\n\t\r\n   ", ""},
    {"NumberForms", ".5 5. +5e-1 50E-2 -0 .", Records({0.5, 5, 0.5, 0.5, 0, 0})},
    {"BelowTheRangeIsZero", "1e-60 -1e-60 7", Records({0, 0, 7})},
    // 0.1 rounded to the 40-bit significand; 100 and -1 exact.
    {"GoldenBytes", "0.1 100 -1",
     Bytes({0x7D, 0xCD, 0xCC, 0xCC, 0xCC, 0x4C, 0x87, 0, 0, 0, 0, 0x48, 0x81, 0, 0, 0, 0, 0x80})},
};

// Which text the case goes into; the other one holds "7 8 9".
class RunPatternConversionTest : public FilesTest,
                                 public ::testing::WithParamInterface<std::tuple<std::string, ConversionCase>> {};

TEST_P(RunPatternConversionTest, RecordsByteForByte) {
  const auto& [file, conversion] = GetParam();
  const bool training = file == "data";
  dir_.Write("setup.txt", SetupText(kSetup231));
  dir_.Write("data.txt", training ? conversion.text : "7 8 9");
  dir_.Write("datatest.txt", training ? "7 8 9" : conversion.text);
  dir_.Write("vahy.dat", Records(FixtureWeights(13)));

  const RunResult run = RunProgram("bpbatch", dir_, "x");

  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(dir_.Read(training ? "data.dat" : "datatest.dat"), conversion.records);
  EXPECT_EQ(dir_.Read(training ? "datatest.dat" : "data.dat"), Records({7, 8, 9}));
}

INSTANTIATE_TEST_SUITE_P(Texts, RunPatternConversionTest,
                         ::testing::Combine(::testing::Values("data", "datatest"), ::testing::ValuesIn(kConversions)),
                         ProgramAndCase<ConversionCase>);

// The three programs share the conversion, and each makes the files anew.
TEST_P(RunFilesProgramTest, ConvertsBothTextsAnewAtEveryStart) {
  const std::string program = GetParam();
  WriteNetwork();
  dir_.Write("data.dat", std::string(600, 'x'));  // longer than the new one
  dir_.Write("datatest.dat", std::string(600, 'x'));
  dir_.Write("vahy.dat", Records(FixtureWeights(WeightRecords(program))));

  const RunResult run = RunProgram(program, dir_, "x");

  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(dir_.Read("data.dat"), Records(kXorRecords));
  EXPECT_EQ(dir_.Read("datatest.dat"), Records(kXorRecords));
}

// ---------------------------------------------------------------------------
// Failures of start-up: the run ends before the prompt with the error line,
// and the files are as far as written.

struct StartupFailure {
  const char* name;
  std::optional<std::string> setup;  // nullopt: the file is missing
  std::optional<std::string> data;
  std::optional<std::string> datatest;
  int code;
  std::string line;                    // the runtime-error line
  std::optional<std::string> dataDat;  // nullopt: the file must not exist
  std::optional<std::string> datatestDat;
};

const std::string kGoodSetup = SetupText(kSetup231);

const StartupFailure kStartupFailures[] = {
    {"SetupMissing", std::nullopt, kXor, kXor, 2, "Runtime error 002 at 0001:0001.\r\n", std::nullopt, std::nullopt},
    {"DataMissing", kGoodSetup, std::nullopt, kXor, 2, "Runtime error 002 at 0002:0001.\r\n", std::nullopt,
     std::nullopt},
    {"DataTestMissing", kGoodSetup, kXor, std::nullopt, 2, "Runtime error 002 at 0003:0001.\r\n", Records(kXorRecords),
     std::nullopt},
    {"BadSetupValue", SetupText({"2", "3.0", "1", "0.1", "0.5", "1", "2", "0"}), kXor, kXor, 106,
     "Runtime error 106 at 0001:0007.\r\n", std::nullopt, std::nullopt},
    {"BadRealInSetup", SetupText({"2", "3", "1", "0,1", "0.5", "1", "2", "0"}), kXor, kXor, 106,
     "Runtime error 106 at 0001:0007.\r\n", std::nullopt, std::nullopt},
    {"BadNumberInData", kGoodSetup, "1 2 3 4 x5 6", kXor, 106, "Runtime error 106 at 0002:0007.\r\n",
     Records({1, 2, 3, 4}), std::nullopt},
    {"DecimalCommaInData", kGoodSetup, "1 2 3 1,5 5 6", kXor, 106, "Runtime error 106 at 0002:0007.\r\n",
     Records({1, 2, 3}), std::nullopt},
    {"BadNumberInDataTest", kGoodSetup, kXor, "1 2 3 4 5 1e64", 106, "Runtime error 106 at 0003:0007.\r\n",
     Records(kXorRecords), Records({1, 2, 3, 4, 5})},
    // A text that ends inside a pattern: 100 at the first missing value,
    // the values before it kept.
    {"DataEndsInsideAPattern", kGoodSetup, "1 2 3 4", kXor, 100, "Runtime error 100 at 0002:0003.\r\n",
     Records({1, 2, 3, 4}), std::nullopt},
    {"DataByte26InsideAPattern", kGoodSetup, "1 2 3 4 5\x1a 6", kXor, 100, "Runtime error 100 at 0002:0003.\r\n",
     Records({1, 2, 3, 4, 5}), std::nullopt},
    {"DataTestEndsInsideAPattern", kGoodSetup, kXor, "1 2 3\r\n4\r\n\r\n", 100, "Runtime error 100 at 0003:0003.\r\n",
     Records(kXorRecords), Records({1, 2, 3, 4})},
};

class RunStartupFailureTest : public FilesTest,
                              public ::testing::WithParamInterface<std::tuple<std::string, StartupFailure>> {};

TEST_P(RunStartupFailureTest, EndsWithTheErrorLineAndFilesAsFarAsWritten) {
  const auto& [program, failure] = GetParam();
  std::vector<std::string> files;
  auto put = [&](const char* name, const std::optional<std::string>& text) {
    if (!text) return;
    dir_.Write(name, *text);
    files.push_back(name);
  };
  put("setup.txt", failure.setup);
  put("data.txt", failure.data);
  put("datatest.txt", failure.datatest);
  if (failure.dataDat) files.push_back("data.dat");
  if (failure.datatestDat) files.push_back("datatest.dat");
  std::sort(files.begin(), files.end());

  const RunResult run = RunProgram(program, dir_, "N");

  EXPECT_EQ(run.exitCode, failure.code);
  EXPECT_EQ(run.output, InformationLines() + failure.line);
  EXPECT_EQ(ListFiles(dir_), files);
  if (failure.dataDat) {
    EXPECT_EQ(dir_.Read("data.dat"), *failure.dataDat);
  }
  if (failure.datatestDat) {
    EXPECT_EQ(dir_.Read("datatest.dat"), *failure.datatestDat);
  }
}

INSTANTIATE_TEST_SUITE_P(Failures, RunStartupFailureTest,
                         ::testing::Combine(::testing::ValuesIn(kPrograms), ::testing::ValuesIn(kStartupFailures)),
                         ProgramAndCase<StartupFailure>);

// ---------------------------------------------------------------------------
// vahy.dat

// Evaluate only: the weights go back as they were read; surplus records
// are dropped. The slope learner's file carries 4 slopes after the 13
// weights, so the fixed-slope programs reading it drop those.
class RunWeightsWriteBackTest : public FilesTest, public ::testing::WithParamInterface<std::tuple<std::string, int>> {};

TEST_P(RunWeightsWriteBackTest, EvaluateOnlyWritesTheWeightsBack) {
  const auto& [program, surplus] = GetParam();
  WriteNetwork();
  const std::vector<double> saved = FixtureWeights(WeightRecords(program) + static_cast<std::size_t>(surplus));
  dir_.Write("vahy.dat", Records(saved));

  const RunResult run = RunProgram(program, dir_, "x");

  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(dir_.Read("vahy.dat"), Prefix(saved, WeightRecords(program)));
  EXPECT_TRUE(EndsWith(dir_.Read("vysledek.txt"), ClosingLine(0)));
  EXPECT_EQ(ListFiles(dir_),
            (std::vector<std::string>{"data.dat", "data.txt", "datatest.dat", "datatest.txt", "setup.txt", "v2.txt",
                                      "v2test.txt", "vahy.dat", "vysledek.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Surplus, RunWeightsWriteBackTest,
                         ::testing::Combine(::testing::ValuesIn(kPrograms), ::testing::Values(0, 4, 10)),
                         [](const auto& info) {
                           return std::get<0>(info.param) + "_Surplus" + std::to_string(std::get<1>(info.param));
                         });

TEST_P(RunFilesProgramTest, EvaluateOnlyLeavesTheLogAlone) {
  const std::string program = GetParam();
  WriteNetwork();
  dir_.Write("vahy.dat", Records(FixtureWeights(WeightRecords(program))));
  dir_.Write("perform.txt", "1.000\t2.000\r\n");

  const RunResult run = RunProgram(program, dir_, "\r");

  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(dir_.Read("perform.txt"), "1.000\t2.000\r\n");
}

// A vahy.dat that is missing or too short for the counts ends the run after
// the prompt; only the pattern files are made by then.
struct WeightsFailure {
  const char* name;
  const char* program;
  char key;
  std::optional<std::string> weights;
  int code;
  std::string line;
};

const WeightsFailure kWeightsFailures[] = {
    {"SlopeContinueMissing", "bpslope", 'P', std::nullopt, 2, "Runtime error 002 at 0006:0001.\r\n"},
    {"BatchContinueMissing", "bpbatch", 'p', std::nullopt, 2, "Runtime error 002 at 0006:0001.\r\n"},
    {"OnlineEvaluateMissing", "bponline", 'x', std::nullopt, 2, "Runtime error 002 at 0006:0001.\r\n"},
    {"SlopeOneSlopeShort", "bpslope", 'x', Records(FixtureWeights(16)), 100, "Runtime error 100 at 0006:0003.\r\n"},
    {"BatchOneWeightShort", "bpbatch", 'P', Records(FixtureWeights(12)), 100, "Runtime error 100 at 0006:0003.\r\n"},
    {"OnlinePartOfARecordShort", "bponline", 'x', Records(FixtureWeights(13)).substr(0, 77), 100,
     "Runtime error 100 at 0006:0003.\r\n"},
    {"SlopeReadingAFixedSlopeFile", "bpslope", 'P', Records(FixtureWeights(13)), 100,
     "Runtime error 100 at 0006:0003.\r\n"},
    {"OnlineEmpty", "bponline", 'p', "", 100, "Runtime error 100 at 0006:0003.\r\n"},
};

class RunWeightsFailureTest : public FilesTest, public ::testing::WithParamInterface<WeightsFailure> {};

TEST_P(RunWeightsFailureTest, EndsAfterThePromptWithOnlyThePatternsConverted) {
  const WeightsFailure& failure = GetParam();
  WriteNetwork();
  std::vector<std::string> files = {"data.dat", "data.txt", "datatest.dat", "datatest.txt", "setup.txt"};
  if (failure.weights) {
    dir_.Write("vahy.dat", *failure.weights);
    files.push_back("vahy.dat");
  }

  const RunResult run = RunProgram(failure.program, dir_, std::string(1, failure.key));

  EXPECT_EQ(run.exitCode, failure.code);
  EXPECT_EQ(run.output, InformationLines() + PromptLines() + failure.key + "\r\n" + failure.line);
  EXPECT_EQ(ListFiles(dir_), files);
  if (failure.weights) {
    EXPECT_EQ(dir_.Read("vahy.dat"), *failure.weights);
  }
}

INSTANTIATE_TEST_SUITE_P(Failures, RunWeightsFailureTest, ::testing::ValuesIn(kWeightsFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// The weights travel between the programs: the fixed-slope programs read a
// file of the slope learner (and drop its slopes), and each other's files.
class RunWeightsAcrossProgramsTest : public FilesTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(RunWeightsAcrossProgramsTest, FixedSlopeProgramsReadEveryFile) {
  const std::string program = GetParam();
  WriteNetwork();
  for (const char* writer : {"bpslope", "bpbatch", "bponline"}) {
    SCOPED_TRACE(writer);
    ASSERT_EQ(RunProgram(writer, dir_, "N").exitCode, 0);
    const std::string written = dir_.Read("vahy.dat");
    ASSERT_EQ(written.size(), LearnsSlopes(writer) ? 102u : 78u);

    const RunResult run = RunProgram(program, dir_, "x");

    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(dir_.Read("vahy.dat"), written.substr(0, 78));
  }
}

INSTANTIATE_TEST_SUITE_P(FixedSlope, RunWeightsAcrossProgramsTest, ::testing::Values("bpbatch", "bponline"),
                         ProgramName);

// ---------------------------------------------------------------------------
// Write protection, as an unprivileged user: the folder is open to all, the
// files the test makes are readable by all. Run as root, the programs run
// as nobody; otherwise the test's own user is unprivileged already.

const std::string kNobody = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";

// Runs the program as above, but leaves no scratch file in `dir`, which may
// be closed to writing: standard input and output are pipes of this test.
RunResult RunUnprivilegedInPlace(const std::string& program, const ScratchDir& dir, const std::string& input) {
  const std::string path = ProgramPath(program, ::geteuid() == 0);
  std::vector<std::string> words;
  if (::geteuid() == 0) words = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  words.push_back(path);
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int nothing = ::open("/dev/null", O_WRONLY);
    if (::chdir(dir.path().c_str()) != 0 || nothing < 0) ::_exit(127);
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(nothing, STDERR_FILENO);
    for (int fd : {in[0], in[1], out[0], out[1], nothing}) ::close(fd);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  WriteToChild(in[1], input);  // a program refused at start-up reads no key
  ::close(in[1]);
  RunResult result;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

struct ProtectedCase {
  const char* name;
  const char* file;
  char key;
  std::string line;
  bool beforePrompt;  // fails while the patterns are converted
};

const ProtectedCase kProtected[] = {
    {"DataDat", "data.dat", 'N', "Runtime error 005 at 0004:0002.\r\n", true},
    {"DataTestDat", "datatest.dat", 'N', "Runtime error 005 at 0005:0002.\r\n", true},
    {"PerformTxt", "perform.txt", 'N', "Runtime error 005 at 0007:0002.\r\n", false},
    {"VysledekTxt", "vysledek.txt", 'x', "Runtime error 005 at 0008:0002.\r\n", false},
    {"V2Txt", "v2.txt", 'N', "Runtime error 005 at 0009:0002.\r\n", false},
    {"V2TestTxt", "v2test.txt", 'x', "Runtime error 005 at 000A:0002.\r\n", false},
    {"VahyDatContinue", "vahy.dat", 'P', "Runtime error 005 at 0006:0001.\r\n", false},
    {"VahyDatEvaluate", "vahy.dat", 'x', "Runtime error 005 at 0006:0001.\r\n", false},
    {"VahyDatNew", "vahy.dat", 'N', "Runtime error 005 at 0006:0002.\r\n", false},
};

class RunWriteProtectionTest : public FilesTest,
                               public ::testing::WithParamInterface<std::tuple<std::string, ProtectedCase>> {};

TEST_P(RunWriteProtectionTest, RefusedAndLeftAsItWas) {
  const auto& [program, protection] = GetParam();
  WriteNetwork();
  const std::string weights = Records(FixtureWeights(WeightRecords(program)));
  dir_.Write("vahy.dat", weights);
  ::chmod(dir_.File("vahy.dat").c_str(), 0666);
  const std::string name = protection.file;
  const std::string old = name == "vahy.dat" ? weights : std::string("old contents\r\n");
  dir_.Write(name, old);
  ::chmod(dir_.File(name).c_str(), 0444);

  const RunResult run = RunProgram(program, dir_, std::string(1, protection.key), kNobody);

  EXPECT_EQ(run.exitCode, 5);
  EXPECT_TRUE(EndsWith(run.output, protection.line)) << run.output;
  if (protection.beforePrompt) {
    EXPECT_EQ(run.output, InformationLines() + protection.line);
  }
  EXPECT_EQ(dir_.Read(name), old);
}

INSTANTIATE_TEST_SUITE_P(Files, RunWriteProtectionTest,
                         ::testing::Combine(::testing::ValuesIn(kPrograms), ::testing::ValuesIn(kProtected)),
                         ProgramAndCase<ProtectedCase>);

// vahy.dat is saved last: when it is refused, the report before it is
// complete in every text file.
TEST_P(RunFilesProgramTest, RefusedWeightsLeaveTheReportComplete) {
  const std::string program = GetParam();
  WriteNetwork();
  dir_.Write("vahy.dat", "old weights");
  ::chmod(dir_.File("vahy.dat").c_str(), 0444);

  const RunResult run = RunProgram(program, dir_, "N", kNobody);

  EXPECT_EQ(run.exitCode, 5);
  EXPECT_TRUE(EndsWith(run.output, ClosingMessage(program) + "Runtime error 005 at 0006:0002.\r\n")) << run.output;
  EXPECT_EQ(dir_.Read("vahy.dat"), "old weights");
  EXPECT_TRUE(EndsWith(dir_.Read("vysledek.txt"), ClosingLine(3)));
  const std::string outputs = dir_.Read("v2.txt") + dir_.Read("v2test.txt");
  EXPECT_EQ(std::count(outputs.begin(), outputs.end(), '\n'), 8);  // one line per pattern
  const std::string log = dir_.Read("perform.txt");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);
}

// In a folder where nothing can be made, a writable vahy.dat is rewritten
// in place, and so are the other files that exist already.
TEST_P(RunFilesProgramTest, ReadOnlyFolderRewritesTheWeightsInPlace) {
  const std::string program = GetParam();
  WriteNetwork();
  const std::vector<double> saved = FixtureWeights(WeightRecords(program) + 7);
  dir_.Write("vahy.dat", Records(saved));
  for (const char* name : {"data.dat", "datatest.dat", "vysledek.txt", "v2.txt", "v2test.txt"}) dir_.Write(name, "");
  for (const std::string& name : ListFiles(dir_)) ::chmod(dir_.File(name).c_str(), 0666);
  struct stat before {};
  ::stat(dir_.File("vahy.dat").c_str(), &before);
  const std::vector<std::string> files = ListFiles(dir_);
  ::chmod(dir_.path().c_str(), 0555);

  const RunResult run = RunUnprivilegedInPlace(program, dir_, "x");

  ::chmod(dir_.path().c_str(), 0777);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(dir_.Read("vahy.dat"), Prefix(saved, WeightRecords(program)));
  struct stat after {};
  ::stat(dir_.File("vahy.dat").c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(ListFiles(dir_), files);
  EXPECT_TRUE(EndsWith(dir_.Read("vysledek.txt"), ClosingLine(0)));
}

// In a folder where nothing can be made, a file that is not there yet is
// refused at its create; whatever was written before is whole.
struct ReadOnlyFolderCase {
  const char* name;
  const char* missing;  // the one file not there before the run
  char key;
  std::string line;
  const char* kept;  // a file written before the failure, and its end
  std::string end;
};

const ReadOnlyFolderCase kReadOnlyFolder[] = {
    {"DataDat", "data.dat", 'N', "Runtime error 005 at 0004:0002.\r\n", "", ""},
    {"PerformTxt", "perform.txt", 'N', "Runtime error 005 at 0007:0002.\r\n", "datatest.dat", Records(kXorRecords)},
    {"VahyDat", "vahy.dat", 'N', "Runtime error 005 at 0006:0002.\r\n", "vysledek.txt", ClosingLine(3)},
};

class RunReadOnlyFolderTest : public FilesTest,
                              public ::testing::WithParamInterface<std::tuple<std::string, ReadOnlyFolderCase>> {};

TEST_P(RunReadOnlyFolderTest, AFileThatIsNotThereIsRefused) {
  const auto& [program, folder] = GetParam();
  WriteNetwork();
  dir_.Write("vahy.dat", Records(FixtureWeights(WeightRecords(program))));
  for (const char* name : {"data.dat", "datatest.dat", "perform.txt", "vysledek.txt", "v2.txt", "v2test.txt"})
    dir_.Write(name, "");
  ::unlink(dir_.File(folder.missing).c_str());
  for (const std::string& name : ListFiles(dir_)) ::chmod(dir_.File(name).c_str(), 0666);
  const std::vector<std::string> files = ListFiles(dir_);
  ::chmod(dir_.path().c_str(), 0555);

  const RunResult run = RunUnprivilegedInPlace(program, dir_, std::string(1, folder.key));

  ::chmod(dir_.path().c_str(), 0777);
  EXPECT_EQ(run.exitCode, 5);
  EXPECT_TRUE(EndsWith(run.output, folder.line)) << run.output;
  EXPECT_EQ(ListFiles(dir_), files);
  if (*folder.kept != '\0') {
    EXPECT_TRUE(EndsWith(dir_.Read(folder.kept), folder.end)) << folder.kept;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, RunReadOnlyFolderTest,
                         ::testing::Combine(::testing::ValuesIn(kPrograms), ::testing::ValuesIn(kReadOnlyFolder)),
                         ProgramAndCase<ReadOnlyFolderCase>);

// ---------------------------------------------------------------------------
// No free inode (a tmpfs mounted over the scratch folder, where the test may
// mount one): no temporary file can be made next to vahy.dat, so it is
// rewritten in place; without a vahy.dat to rewrite, its create fails as a
// full disk.

class FullInodesTest : public FilesTest, public ::testing::WithParamInterface<std::string> {
 protected:
  // Mounts the tmpfs; false (with the reason) where mounting is not allowed.
  bool Mount(std::string& reason) {
    if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=8m,nr_inodes=256,mode=0777") != 0) {
      reason = std::strerror(errno);
      return false;
    }
    mounted_ = true;
    return true;
  }
  // Every file the run makes is there already (a file made again is only
  // emptied), and every inode left is taken.
  void TakeEveryInode() {
    for (const char* name : {"data.dat", "datatest.dat", "perform.txt", "vysledek.txt", "v2.txt", "v2test.txt", ".stdin",
                             ".stdout", ".rc"})
      if (!dir_.Exists(name)) dir_.Write(name, "");
    ASSERT_EQ(::mkdir(dir_.File("taken").c_str(), 0777), 0);
    for (int n = 0;; ++n) {
      const int fd = ::open(dir_.File("taken/" + std::to_string(n)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd < 0) {
        ASSERT_EQ(errno, ENOSPC);
        break;
      }
      ::close(fd);
    }
  }
  void TearDown() override {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  bool mounted_ = false;
};

TEST_P(FullInodesTest, WeightsAreRewrittenInPlace) {
  const std::string program = GetParam();
  const std::string old = Records(FixtureWeights(WeightRecords(program)));
  ScratchDir reference;
  reference.Write("setup.txt", SetupText(kSetup231));
  reference.Write("data.txt", kXor);
  reference.Write("datatest.txt", kXor);
  reference.Write("vahy.dat", old);
  ASSERT_EQ(RunProgram(program, reference, "P").exitCode, 0);
  std::string reason;
  if (!Mount(reason)) GTEST_SKIP() << "no tmpfs can be mounted here: " << reason;
  WriteNetwork();
  dir_.Write("vahy.dat", old);
  TakeEveryInode();
  struct stat before {};
  ::stat(dir_.File("vahy.dat").c_str(), &before);

  const RunResult run = RunProgram(program, dir_, "P");

  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(dir_.Read("vahy.dat") == reference.Read("vahy.dat")) << "not the new weights";
  struct stat after {};
  ::stat(dir_.File("vahy.dat").c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino);
  for (const std::string& name : ListFiles(reference)) {
    if (name[0] == '.') continue;
    EXPECT_EQ(dir_.Read(name), reference.Read(name)) << name;
  }
}

TEST_P(FullInodesTest, NoWeightsToRewriteIsAFullDisk) {
  const std::string program = GetParam();
  std::string reason;
  if (!Mount(reason)) GTEST_SKIP() << "no tmpfs can be mounted here: " << reason;
  WriteNetwork();
  TakeEveryInode();

  const RunResult run = RunProgram(program, dir_, "N");

  EXPECT_EQ(run.exitCode, 101);
  EXPECT_TRUE(EndsWith(run.output, ClosingMessage(program) + "Runtime error 101 at 0006:0002.\r\n")) << run.output;
  EXPECT_FALSE(dir_.Exists("vahy.dat"));
  EXPECT_TRUE(EndsWith(dir_.Read("vysledek.txt"), ClosingLine(3)));
  for (const std::string& name : ListFiles(dir_)) EXPECT_FALSE(name.rfind(".vahy.dat.", 0) == 0) << name;
}

INSTANTIATE_TEST_SUITE_P(Programs, FullInodesTest, ::testing::ValuesIn(kPrograms), ProgramName);

// ---------------------------------------------------------------------------
// A full disk, played by a file-size limit of the shell (512-byte blocks).

// A 100-100-1 network: vahy.dat takes 10201 weights (61206 bytes; 61812
// with the slopes), far above a limit of 20480 bytes, while the pattern
// files (606 bytes each) and the dumps stay below it. vysledek.txt, with a
// line per weight, goes to /dev/null, which no limit binds.
class RunFullDiskTest : public FilesTest, public ::testing::WithParamInterface<std::string> {
 protected:
  static constexpr int kInputs = 100, kHidden = 100;
  std::size_t BigWeightRecords(const std::string& program) const {
    return (kInputs + 1) * kHidden + (kHidden + 1) + (LearnsSlopes(program) ? kHidden + 1 : 0);
  }
  void WriteBigNetwork() {
    dir_.Write("setup.txt",
               SetupText({std::to_string(kInputs), std::to_string(kHidden), "1", "0.1", "0.5", "1", "0", "0"}));
    std::string pattern;
    for (int x = 0; x <= kInputs; ++x) pattern += "1 ";
    dir_.Write("data.txt", pattern + "\r\n" + pattern + "\r\n");
    dir_.Write("datatest.txt", pattern + "\r\n");
  }
};

TEST_P(RunFullDiskTest, WeightsOverTheLimitKeepThePreviousFile) {
  const std::string program = GetParam();
  WriteBigNetwork();
  ASSERT_EQ(::symlink("/dev/null", dir_.File("vysledek.txt").c_str()), 0);
  // All zero weights (and slopes): every output is exactly 0.5. Surplus
  // records tell the old file from a new one.
  const std::string old = Records(std::vector<double>(BigWeightRecords(program) + 10, 0.0));
  dir_.Write("vahy.dat", old);

  const RunResult run = RunProgram(program, dir_, "x", "ulimit -f 40;");

  EXPECT_EQ(run.exitCode, 101);
  EXPECT_EQ(run.output, InformationLines() + PromptLines() + "x\r\n" + ClosingMessage(program) +
                            "Runtime error 101 at 0006:0004.\r\n");
  EXPECT_TRUE(dir_.Read("vahy.dat") == old) << "vahy.dat changed";
  EXPECT_EQ(ListFiles(dir_),
            (std::vector<std::string>{"data.dat", "data.txt", "datatest.dat", "datatest.txt", "setup.txt", "v2.txt",
                                      "v2test.txt", "vahy.dat", "vysledek.txt"}));
  // The dumps are closed after vahy.dat, and hold all they were given.
  EXPECT_EQ(dir_.Read("v2.txt"), "  0.500\t\r\n  0.500\t\r\n");
  EXPECT_EQ(dir_.Read("v2test.txt"), "  0.500\t\r\n");
}

// The limit hits vysledek.txt as it is closed, before the new vahy.dat is
// put in place: the report holds as much as the limit lets in, the dumps
// all of theirs, and vahy.dat is the previous one.
TEST_P(RunFullDiskTest, ReportOverTheLimitHoldsWhatFits) {
  const std::string program = GetParam();
  ScratchDir reference;
  for (const ScratchDir* dir : {&dir_, &reference}) {
    dir->Write("setup.txt", SetupText(kSetup231));
    dir->Write("data.txt", kXor);
    dir->Write("datatest.txt", kXor);
    dir->Write("vahy.dat", Records(FixtureWeights(WeightRecords(program) + 3)));
  }
  ASSERT_EQ(RunProgram(program, reference, "x").exitCode, 0);
  const std::string report = reference.Read("vysledek.txt");
  ASSERT_GT(report.size(), 512u);

  const RunResult run = RunProgram(program, dir_, "x", "ulimit -f 1;");

  EXPECT_EQ(run.exitCode, 101);
  EXPECT_TRUE(EndsWith(run.output, "Runtime error 101 at 0008:0004.\r\n")) << run.output;
  EXPECT_EQ(dir_.Read("vysledek.txt"), report.substr(0, 512));
  EXPECT_EQ(dir_.Read("vahy.dat"), Records(FixtureWeights(WeightRecords(program) + 3)));
  EXPECT_EQ(ListFiles(dir_), ListFiles(reference));  // no temporary file left
  EXPECT_EQ(dir_.Read("v2.txt"), reference.Read("v2.txt"));
  EXPECT_EQ(dir_.Read("v2test.txt"), reference.Read("v2test.txt"));
}

// The limit hits data.dat while the patterns are converted: the file keeps
// the whole records before the failure.
TEST_P(RunFullDiskTest, PatternsOverTheLimitHoldTheRecordsBefore) {
  const std::string program = GetParam();
  dir_.Write("setup.txt", SetupText(kSetup231));
  std::string text;
  std::vector<double> values;
  for (int p = 0; p < 100; ++p) {
    text += std::to_string(p) + " 1 0\r\n";
    values.insert(values.end(), {static_cast<double>(p), 1, 0});
  }
  dir_.Write("data.txt", text);
  dir_.Write("datatest.txt", kXor);

  const RunResult run = RunProgram(program, dir_, "N", "ulimit -f 1;");

  EXPECT_EQ(run.exitCode, 101);
  EXPECT_EQ(run.output, InformationLines() + "Runtime error 101 at 0004:0004.\r\n");
  // Every whole record that reached the disk, and no torn one after them.
  const std::string written = dir_.Read("data.dat");
  EXPECT_GE(written.size(), 6u * (512 / 6));
  EXPECT_EQ(written.size() % 6, 0u) << written.size();
  EXPECT_EQ(written, Records(values).substr(0, written.size()));
  EXPECT_FALSE(dir_.Exists("datatest.dat"));
}

// The limit hits perform.txt during training: the log holds as much as the
// limit lets in of the log a run without the limit writes; nothing of the
// report is made, and vahy.dat is the previous one.
TEST_P(RunFullDiskTest, LogOverTheLimitHoldsWhatFits) {
  const std::string program = GetParam();
  const std::string weights = Records(FixtureWeights(WeightRecords(program)));
  ScratchDir reference;
  for (const ScratchDir* dir : {&dir_, &reference}) {
    dir->Write("setup.txt", SetupText({"2", "3", "1", "0.1", "0.5", "1", "400", "0"}));
    dir->Write("data.txt", kXor);
    dir->Write("datatest.txt", kXor);
    dir->Write("vahy.dat", weights);
  }
  ASSERT_EQ(RunProgram(program, reference, "P").exitCode, 0);
  const std::string log = reference.Read("perform.txt");
  ASSERT_GT(log.size(), 4096u);  // passed on in more than one block

  const RunResult run = RunProgram(program, dir_, "P", "ulimit -f 1;");

  EXPECT_EQ(run.exitCode, 101);
  EXPECT_TRUE(EndsWith(run.output, "Runtime error 101 at 0007:0004.\r\n")) << run.output.substr(run.output.size() - 80);
  EXPECT_EQ(dir_.Read("perform.txt"), log.substr(0, 512));
  EXPECT_EQ(dir_.Read("vahy.dat"), weights);
  EXPECT_EQ(ListFiles(dir_),
            (std::vector<std::string>{"data.dat", "data.txt", "datatest.dat", "datatest.txt", "perform.txt", "setup.txt",
                                      "vahy.dat"}));
}

INSTANTIATE_TEST_SUITE_P(Programs, RunFullDiskTest, ::testing::ValuesIn(kPrograms), ProgramName);

// ---------------------------------------------------------------------------
// vahy.dat is replaced as a whole: a link stays a link, the bits stay.

TEST_P(RunFilesProgramTest, WeightsThroughALinkStayALink) {
  const std::string program = GetParam();
  WriteNetwork();
  ASSERT_EQ(::mkdir(dir_.File("kept").c_str(), 0777), 0);
  const std::vector<double> saved = FixtureWeights(WeightRecords(program) + 5);
  dir_.Write("kept/net.dat", Records(saved));
  ASSERT_EQ(::symlink("kept/net.dat", dir_.File("vahy.dat").c_str()), 0);

  const RunResult run = RunProgram(program, dir_, "x");

  ASSERT_EQ(run.exitCode, 0) << run.output;
  char link[256] = {};
  ASSERT_GT(::readlink(dir_.File("vahy.dat").c_str(), link, sizeof link - 1), 0) << "no longer a link";
  EXPECT_STREQ(link, "kept/net.dat");
  EXPECT_EQ(dir_.Read("kept/net.dat"), Prefix(saved, WeightRecords(program)));
  struct stat info {};
  ::lstat(dir_.File("vahy.dat").c_str(), &info);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(ListFiles(dir_),
            (std::vector<std::string>{"data.dat", "data.txt", "datatest.dat", "datatest.txt", "kept", "setup.txt",
                                      "v2.txt", "v2test.txt", "vahy.dat", "vysledek.txt"}));
  EXPECT_EQ(ListFiles(dir_.File("kept")), std::vector<std::string>{"net.dat"});  // no temporary file left
}

TEST_P(RunFilesProgramTest, NewWeightsKeepThePermissionBits) {
  const std::string program = GetParam();
  WriteNetwork();
  dir_.Write("vahy.dat", "old weights");
  ASSERT_EQ(::chmod(dir_.File("vahy.dat").c_str(), 0604), 0);

  const RunResult run = RunProgram(program, dir_, "N");

  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(dir_.Read("vahy.dat").size(), 6 * WeightRecords(program));
  EXPECT_EQ(ModeOf(dir_.File("vahy.dat")), 0604u);
}

INSTANTIATE_TEST_SUITE_P(Programs, RunFilesProgramTest, ::testing::ValuesIn(kPrograms), ProgramName);

// ---------------------------------------------------------------------------
// Memory. A 10000-7500-1 network in bpbatch takes 1.8 GB of state (weight1,
// its steps and its sums); within 2 GiB of address space its vahy.dat of
// 450 MB (all zeros, a sparse file) is read and written in chunks, never as
// a whole. vysledek.txt, with a line per weight, goes to /dev/null.

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

class RunMemoryTest : public FilesTest {
 protected:
  static constexpr long kInputs = 10000, kHidden = 7500;
  static constexpr long kWeightBytes = 6 * ((kInputs + 1) * kHidden + (kHidden + 1));

  void WriteHugeNetwork() {
    dir_.Write("setup.txt", SetupText({std::to_string(kInputs), std::to_string(kHidden), "1", "0.1", "0.5", "1", "0", "0"}));
    std::string pattern;
    for (long x = 0; x <= kInputs; ++x) pattern += "0 ";
    dir_.Write("data.txt", pattern + "\r\n");
    dir_.Write("datatest.txt", pattern + "\r\n");
    dir_.Write("vahy.dat", "");
    ASSERT_EQ(::truncate(dir_.File("vahy.dat").c_str(), kWeightBytes), 0);
    ASSERT_EQ(::symlink("/dev/null", dir_.File("vysledek.txt").c_str()), 0);
  }

  // True when the file is `size` zero bytes.
  static bool AllZero(const std::string& path, long size) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    long seen = 0;
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
      const long got = static_cast<long>(in.gcount());
      if (std::any_of(chunk.begin(), chunk.begin() + got, [](char c) { return c != 0; })) return false;
      seen += got;
    }
    return seen == size;
  }
};

TEST_F(RunMemoryTest, AHugeNetworkIsEvaluatedWithinTheAddressSpace) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer needs more address space than the limit";
  WriteHugeNetwork();

  const RunResult run = RunProgram("bpbatch", dir_, "x", "ulimit -v 2097152;");

  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output, InformationLines() + PromptLines() + "x\r\n" + ClosingMessage("bpbatch"));
  EXPECT_TRUE(AllZero(dir_.File("vahy.dat"), kWeightBytes));
  // Every weight 0: every output 0.5.
  EXPECT_EQ(dir_.Read("v2.txt"), "  0.500\t\r\n");
  EXPECT_EQ(dir_.Read("v2test.txt"), "  0.500\t\r\n");
}

// Half the address space: the state cannot be allocated, and the setup is
// refused before any pattern file is made.
TEST_F(RunMemoryTest, ANetworkBeyondTheAddressSpaceIsRefused) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer needs more address space than the limit";
  WriteHugeNetwork();

  const RunResult run = RunProgram("bpbatch", dir_, "x", "ulimit -v 1048576;");

  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.output, InformationLines() +
                            Cp("Nastavení odmítnuto: síť 10000-7500-1 (inputCount-hiddenCount-outputCount) se nevejde "
                               "do paměti.\r\n"));
  EXPECT_EQ(ListFiles(dir_),
            (std::vector<std::string>{"data.txt", "datatest.txt", "setup.txt", "vahy.dat", "vysledek.txt"}));
}

// ---------------------------------------------------------------------------
// A record file cut short by someone else while a run reads it through its
// mapping: runtime error 100 at the read, as reading past the end is, and
// the log keeps every line written before.

// Runs `program` in `dir` with `input` as standard input (a pipe, closed
// after it); once the screen holds `mark`, `interfere` runs. The exit code
// is -1 when the program has not ended within 30 s (it is killed then).
RunResult RunAndInterfere(const std::string& program, const ScratchDir& dir, const std::string& input,
                          const std::string& mark, const std::function<void()>& interfere) {
  const std::string path = std::string(BP_PROGRAM_DIR) + "/" + program;
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int nothing = ::open("/dev/null", O_WRONLY);
    if (::chdir(dir.path().c_str()) != 0 || nothing < 0) ::_exit(127);
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(nothing, STDERR_FILENO);
    for (int fd : {in[0], in[1], out[0], out[1], nothing}) ::close(fd);
    ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  WriteToChild(in[1], input);
  ::close(in[1]);
  RunResult result;
  bool interfered = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd ready{out[0], POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[65536];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(n));
    if (!interfered && result.output.find(mark) != std::string::npos) {
      interfered = true;
      interfere();
    }
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) && std::chrono::steady_clock::now() < deadline ? WEXITSTATUS(status) : -1;
  return result;
}

struct CutCase {
  const char* name;
  const char* file;
  std::string line;
};

const CutCase kCuts[] = {
    {"DataDat", "data.dat", "Runtime error 100 at 0004:0003.\r\n"},
    {"DataTestDat", "datatest.dat", "Runtime error 100 at 0005:0003.\r\n"},
};

class RunCutShortTest : public FilesTest, public ::testing::WithParamInterface<std::tuple<std::string, CutCase>> {};

TEST_P(RunCutShortTest, AFileCutShortDuringTrainingIsError100) {
  const auto& [program, cut] = GetParam();
  // Training that would go on for a very long time, a log line per epoch.
  dir_.Write("setup.txt", SetupText({"2", "3", "1", "0.1", "0.01", "1", "1000000000", "0"}));
  std::string text;
  for (int p = 0; p < 3000; ++p) text += std::to_string(p % 2) + " " + std::to_string(p / 2 % 2) + " 1\r\n";
  dir_.Write("data.txt", text);
  dir_.Write("datatest.txt", text);
  const std::string file = dir_.File(cut.file);

  const RunResult run = RunAndInterfere(program, dir_, "N", "\r3   ", [&] { ASSERT_EQ(::truncate(file.c_str(), 0), 0); });

  EXPECT_EQ(run.exitCode, 100);
  EXPECT_TRUE(EndsWith(run.output, cut.line)) << run.output.substr(run.output.size() - std::min<std::size_t>(80, run.output.size()));
  // Every line of the log is whole; the last may hold the training sum of
  // the epoch whose test pass failed.
  std::string log = dir_.Read("perform.txt");
  const std::size_t lines = static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
  EXPECT_GE(lines, 2u);
  if (!EndsWith(log, "\r\n")) {
    EXPECT_EQ(cut.file, std::string("datatest.dat"));
    EXPECT_EQ(log.back(), '\t');
    EXPECT_EQ(log.find('\t', log.rfind('\n')), log.size() - 1);
  }
  EXPECT_FALSE(dir_.Exists("vysledek.txt"));
  EXPECT_FALSE(dir_.Exists("vahy.dat"));
}

INSTANTIATE_TEST_SUITE_P(Files, RunCutShortTest,
                         ::testing::Combine(::testing::ValuesIn(kPrograms), ::testing::ValuesIn(kCuts)),
                         ProgramAndCase<CutCase>);

}  // namespace
}  // namespace bp::test
