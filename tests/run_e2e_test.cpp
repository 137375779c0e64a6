// End-to-end runs of the three programs: the screen of a run, the mode key,
// the setup limits, the arguments and Ctrl-C. Standard output is a pipe, so
// the screen is the code page 852 bytes as written, clearing writes nothing
// and the move to the progress row writes one CR.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "support/e2e.h"

namespace bp::test {
namespace {

const std::string kXor = "0 0 0\r\n0 1 1\r\n1 0 1\r\n1 1 0\r\n";

// A 2-3-1 network trained for epochLimit + 1 = 3 epochs, one log line each.
std::vector<std::string> ThreeEpochs() { return {"2", "3", "1", "0.1", "0.5", "1", "2", "0"}; }

std::vector<double> FixtureWeights(std::size_t n) {
  std::vector<double> w;
  for (std::size_t x = 0; x < n; ++x) w.push_back(0.125 * static_cast<double>(x % 7) - 0.375);
  return w;
}

// The log lines of perform.txt as they appear on the progress row:
// "\r" and the progress line, for each line of perform.txt.
std::string ProgressFromLog(const std::string& log) {
  std::string screen;
  for (const std::string& line : ProgressLines(log)) screen += "\r" + line;
  return screen;
}

class RunTest : public ::testing::Test {
 protected:
  void WriteNetwork(const std::vector<std::string>& setup) {
    dir_.Write("setup.txt", SetupText(setup));
    dir_.Write("data.txt", kXor);
    dir_.Write("datatest.txt", kXor);
  }
  ScratchDir dir_;
};

std::string ProgramName(const ::testing::TestParamInfo<std::string>& info) { return info.param; }

// ---------------------------------------------------------------------------
// The screen of an evaluate-only run, for every key that is not N, n, P, p.

struct KeyCase {
  const char* name;
  std::string input;  // standard input
  std::string echo;   // the key as echoed
};

const KeyCase kEvaluateKeys[] = {
    {"Letter", "x", "x"},
    {"Enter", "\r", "\r"},
    {"LineFeed", "\n", "\n"},
    {"Esc", "\x1b", "\x1b"},
    {"Digit", "5", "5"},
    {"Cp852Letter", "\x82", "\x82"},  // é
    {"EndOfInput", "", std::string(1, '\0')},
    {"OnlyTheFirstByteCounts", "xN", "x"},
};

class RunScreenTest : public RunTest, public ::testing::WithParamInterface<std::tuple<std::string, KeyCase>> {};

TEST_P(RunScreenTest, EvaluateOnlyShowsTheLinesAndTheEchoedKey) {
  const auto& [program, key] = GetParam();
  WriteNetwork(ThreeEpochs());
  dir_.Write("vahy.dat", Records(FixtureWeights(WeightRecords(program))));

  const RunResult run = RunProgram(program, dir_, key.input);

  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, InformationLines() + PromptLines() + key.echo + "\r\n" + ClosingMessage(program));
  EXPECT_TRUE(EndsWith(dir_.Read("vysledek.txt"), ClosingLine(0)));
  EXPECT_FALSE(dir_.Exists("perform.txt"));
}

INSTANTIATE_TEST_SUITE_P(Keys, RunScreenTest,
                         ::testing::Combine(::testing::ValuesIn(kPrograms), ::testing::ValuesIn(kEvaluateKeys)),
                         [](const auto& info) { return std::get<0>(info.param) + "_" + std::get<1>(info.param).name; });

// The learning keys: N and n from random weights without any vahy.dat, P and
// p from the saved ones. Three epochs, each a log line and a progress line;
// the end of input after the key is no waiting key, so it stops nothing.
class RunLearningKeyTest : public RunTest, public ::testing::WithParamInterface<std::tuple<std::string, char>> {};

TEST_P(RunLearningKeyTest, TrainsAndShowsEveryEpochOnTheProgressRow) {
  const auto& [program, key] = GetParam();
  WriteNetwork(ThreeEpochs());
  const bool continues = key == 'P' || key == 'p';
  if (continues) dir_.Write("vahy.dat", Records(FixtureWeights(WeightRecords(program))));

  const RunResult run = RunProgram(program, dir_, std::string(1, key));

  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::string log = dir_.Read("perform.txt");
  ASSERT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
  EXPECT_EQ(run.output,
            InformationLines() + PromptLines() + key + "\r\n" + ProgressFromLog(log) + ClosingMessage(program));
  EXPECT_TRUE(EndsWith(dir_.Read("vysledek.txt"), ClosingLine(3)));
  // 13 weights, and in the slope learner 4 slopes after them: 78 or 102 bytes.
  EXPECT_EQ(dir_.Read("vahy.dat").size(), LearnsSlopes(program) ? 102u : 78u);
  if (continues) {
    // Nothing random: the same saved weights train to the same result.
    ScratchDir again;
    again.Write("setup.txt", SetupText(ThreeEpochs()));
    again.Write("data.txt", kXor);
    again.Write("datatest.txt", kXor);
    again.Write("vahy.dat", Records(FixtureWeights(WeightRecords(program))));
    ASSERT_EQ(RunProgram(program, again, std::string(1, key)).exitCode, 0);
    EXPECT_EQ(again.Read("vahy.dat"), dir_.Read("vahy.dat"));
    EXPECT_EQ(again.Read("perform.txt"), log);
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, RunLearningKeyTest,
                         ::testing::Combine(::testing::ValuesIn(kPrograms), ::testing::Values('N', 'n', 'P', 'p')),
                         [](const auto& info) {
                           const char key = std::get<1>(info.param);
                           return std::get<0>(info.param) + "_" + (key == 'N' || key == 'n' ? "New" : "Continue") +
                                  (key >= 'a' ? "Lower" : "Upper");
                         });

// A key waiting at the end of a logging epoch ends training there.
class RunProgramTest : public RunTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(RunProgramTest, WaitingKeyEndsTrainingAfterTheFirstLoggingEpoch) {
  const std::string program = GetParam();
  WriteNetwork({"2", "3", "1", "-1", "0.5", "1", "100000", "-1"});  // nothing else would stop it

  const RunResult run = RunProgram(program, dir_, "Nx");

  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(EndsWith(dir_.Read("vysledek.txt"), ClosingLine(1)));
}

// A long training: a pipe gets every epoch's line, in order, though they go
// out in blocks: CR, the epoch, the training and the test sum (those of
// perform.txt on a logging epoch, zero sums on the others).
TEST_P(RunProgramTest, EveryEpochsLineReachesAPipe) {
  const std::string program = GetParam();
  constexpr int kEpochs = 200000, kInterval = 7;
  WriteNetwork({"2", "3", "1", "0.1", "0.5", std::to_string(kInterval), std::to_string(kEpochs - 1), "0"});

  const RunResult run = RunProgram(program, dir_, "N");

  ASSERT_EQ(run.exitCode, 0);
  const std::vector<std::string> logged = ProgressLines(dir_.Read("perform.txt"));
  ASSERT_EQ(logged.size(), static_cast<std::size_t>(kEpochs / kInterval));
  std::string expected = InformationLines() + PromptLines() + "N\r\n";
  for (int e = 1; e <= kEpochs; ++e) {
    expected += "\r" + std::to_string(e);
    if (e % kInterval == 0) {
      const std::string& line = logged[static_cast<std::size_t>(e / kInterval - 1)];
      expected += line.substr(line.find(' '));
    } else {
      expected += "   0.000   0.000   ";
    }
  }
  expected += ClosingMessage(program);
  const std::size_t at = static_cast<std::size_t>(
      std::mismatch(run.output.begin(), run.output.end(), expected.begin(), expected.end()).first - run.output.begin());
  EXPECT_EQ(at, expected.size()) << "from byte " << at << ": \"" << run.output.substr(at, 60) << "\" instead of \""
                                 << expected.substr(at, 60) << "\"";
  EXPECT_EQ(run.output.size(), expected.size());
}

// ---------------------------------------------------------------------------
// setup.txt: line ends and remarks.

struct LineEndCase {
  const char* name;
  std::string lineEnd;
};

class RunSetupLineEndTest : public RunTest,
                            public ::testing::WithParamInterface<std::tuple<std::string, LineEndCase>> {};

TEST_P(RunSetupLineEndTest, ReadsAllEightValuesBehindTheirRemarks) {
  const auto& [program, ending] = GetParam();
  dir_.Write("setup.txt", SetupText({"2   vstupy", "3\tskryte", "1 vystup", "0.1 tolerance", "0.5 rychlost",
                                     "1 interval", "2 epochy", "0 okno"},
                                    ending.lineEnd));
  dir_.Write("data.txt", kXor);
  dir_.Write("datatest.txt", kXor);

  const RunResult run = RunProgram(program, dir_, "N");

  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(EndsWith(dir_.Read("vysledek.txt"), ClosingLine(3)));  // epochLimit 2, trendWindow 0
  const std::string log = dir_.Read("perform.txt");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);                       // reportInterval 1
  EXPECT_EQ(dir_.Read("vahy.dat").size(), LearnsSlopes(program) ? 102u : 78u);  // 2-3-1
}

const LineEndCase kLineEnds[] = {{"CrLf", "\r\n"}, {"LfAlone", "\n"}, {"CrAlone", "\r"}};

INSTANTIATE_TEST_SUITE_P(LineEnds, RunSetupLineEndTest,
                         ::testing::Combine(::testing::ValuesIn(kPrograms), ::testing::ValuesIn(kLineEnds)),
                         [](const auto& info) { return std::get<0>(info.param) + "_" + std::get<1>(info.param).name; });

// ---------------------------------------------------------------------------
// Setup limits: a refused setup ends the run with exit code 1 and one line
// that names the setting and its value, before any pattern is converted.

struct RefusalCase {
  const char* name;
  std::vector<std::string> setup;
  std::vector<std::string> named;  // texts the refusal line holds
};

const RefusalCase kRefusals[] = {
    {"NegativeInputs", {"-1", "3", "1", "0.1", "0.5", "1", "2", "0"}, {"inputCount", "-1"}},
    {"NegativeHidden", {"2", "-2", "1", "0.1", "0.5", "1", "2", "0"}, {"hiddenCount", "-2"}},
    {"NegativeOutputs", {"2", "3", "-7", "0.1", "0.5", "1", "2", "0"}, {"outputCount", "-7"}},
    {"InputsKeepLow16Bits", {"40000", "3", "1", "0.1", "0.5", "1", "2", "0"}, {"inputCount", "-25536"}},
    {"NoInputsNorOutputs", {"0", "3", "0", "0.1", "0.5", "1", "2", "0"}, {"inputCount", "outputCount"}},
    {"ReportIntervalZero", {"2", "3", "1", "0.1", "0.5", "0", "2", "0"}, {"reportInterval", "0"}},
    {"ReportInterval65536", {"2", "3", "1", "0.1", "0.5", "65536", "2", "0"}, {"reportInterval"}},
    {"MissingValuesReadAsZero", {"2", "3", "1"}, {"reportInterval"}},
    {"TrendWindowFarAbove", {"2", "3", "1", "0.1", "0.5", "1", "2", "100"}, {"trendWindow", "100"}},
};

// Exit code 1, the four information lines and one line holding `named`; no
// pattern file converted, nothing else created.
void ExpectRefused(const std::string& program, const ScratchDir& dir, const std::vector<std::string>& named) {
  const RunResult run = RunProgram(program, dir, "Nx");  // were it accepted, the waiting key would end it soon
  EXPECT_EQ(run.exitCode, 1);
  const std::string info = InformationLines();
  ASSERT_EQ(run.output.compare(0, info.size(), info), 0) << run.output;
  const std::string line = run.output.substr(info.size());
  ASSERT_TRUE(EndsWith(line, "\r\n")) << line;
  EXPECT_EQ(line.find_first_of("\r\n"), line.size() - 2) << "one line: " << line;
  for (const std::string& text : named) EXPECT_NE(line.find(text), std::string::npos) << text << " in " << line;
  EXPECT_EQ(ListFiles(dir), (std::vector<std::string>{"data.txt", "datatest.txt", "setup.txt"}));
}

class RunSetupRefusalTest : public RunTest,
                            public ::testing::WithParamInterface<std::tuple<std::string, RefusalCase>> {};

TEST_P(RunSetupRefusalTest, RefusesWithOneLineAndConvertsNothing) {
  const auto& [program, refusal] = GetParam();
  WriteNetwork(refusal.setup);
  ExpectRefused(program, dir_, refusal.named);
}

INSTANTIATE_TEST_SUITE_P(Limits, RunSetupRefusalTest,
                         ::testing::Combine(::testing::ValuesIn(kPrograms), ::testing::ValuesIn(kRefusals)),
                         [](const auto& info) { return std::get<0>(info.param) + "_" + std::get<1>(info.param).name; });

// The trend window holds 40 test sums in the slope learner, 41 in the others.
TEST_P(RunProgramTest, TrendWindowUpToTheHistoryCapacity) {
  const std::string program = GetParam();
  const int capacity = LearnsSlopes(program) ? 40 : 41;
  {
    SCOPED_TRACE("one above the capacity");
    WriteNetwork({"2", "3", "1", "0.1", "0.5", "1", "2", std::to_string(capacity + 1)});
    ExpectRefused(program, dir_, {"trendWindow", std::to_string(capacity + 1), std::to_string(capacity)});
  }
  ScratchDir accepted;
  accepted.Write("setup.txt", SetupText({"2", "3", "1", "0.1", "0.5", "1", "2", std::to_string(capacity)}));
  accepted.Write("data.txt", kXor);
  accepted.Write("datatest.txt", kXor);
  const RunResult run = RunProgram(program, accepted, "Nx");  // the waiting key ends training
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(EndsWith(accepted.Read("vysledek.txt"), ClosingLine(1)));
}

// Layers above the fixed capacity N (40 or 41) train: the state is sized
// from setup.txt.
TEST_P(RunProgramTest, NetworkAboveTheLegacyCapacityTrains) {
  const std::string program = GetParam();
  const int in = 50, hid = 45, out = 42;
  dir_.Write("setup.txt",
             SetupText({std::to_string(in), std::to_string(hid), std::to_string(out), "0.1", "0.5", "1", "0", "0"}));
  std::string pattern;
  for (int x = 0; x < in + out; ++x) pattern += (x % 2 == 0 ? "0.25 " : "1 ");
  dir_.Write("data.txt", pattern + "\r\n" + pattern + "\r\n");
  dir_.Write("datatest.txt", pattern + "\r\n");

  const RunResult run = RunProgram(program, dir_, "N");

  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(EndsWith(dir_.Read("vysledek.txt"), ClosingLine(1)));  // epochLimit 0: one epoch
  const std::size_t weights = (in + 1) * hid + (hid + 1) * out + (LearnsSlopes(program) ? hid + out : 0);
  EXPECT_EQ(dir_.Read("vahy.dat").size(), 6 * weights);
  EXPECT_EQ(dir_.Read("data.dat").size(), 6u * 2 * (in + out));
}

// Started with standard input closed (and standard output too), a program
// reads the end of input as its mode key and evaluates; no file of the run
// takes the number of a closed stream. It used to wait for a key forever.
TEST_P(RunProgramTest, ClosedStandardStreamsAreTheEndOfInputAndNowhere) {
  const std::string program = GetParam();
  WriteNetwork(ThreeEpochs());
  const std::string weights = Records(FixtureWeights(WeightRecords(program)));
  dir_.Write("vahy.dat", weights);

  for (const std::string closing : {"<&-", "<&- >&- 2>&-"}) {
    SCOPED_TRACE(closing);
    const RunResult run = RunProgram(program, dir_, "", "timeout 60 sh -c 'exec \"$0\" " + closing + "'");

    EXPECT_EQ(run.exitCode, 0);
    const std::string screen = InformationLines() + PromptLines() + std::string(1, '\0') + "\r\n" + ClosingMessage(program);
    EXPECT_EQ(run.output, closing == "<&-" ? screen : "");
    EXPECT_TRUE(EndsWith(dir_.Read("vysledek.txt"), ClosingLine(0)));
    EXPECT_EQ(dir_.Read("vahy.dat"), weights);
    EXPECT_EQ(dir_.Read("data.dat").size(), 4u * 3 * 6);
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, RunProgramTest, ::testing::ValuesIn(kPrograms), ProgramName);

// ---------------------------------------------------------------------------
// Ctrl-C: the program is started with a FIFO as standard input and a pipe
// as standard output, and interrupted with SIGINT.

class Spawned {
 public:
  // Starts `program` in `dir`; its standard input is the FIFO "keys" there.
  Spawned(const std::string& program, const ScratchDir& dir) {
    const std::string fifo = dir.File("keys");
    if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    int screen[2];
    if (::pipe(screen) != 0) throw std::runtime_error("pipe failed");
    const std::string path = std::string(BP_PROGRAM_DIR) + "/" + program;
    pid_ = ::fork();
    if (pid_ == 0) {
      // Opening the FIFO waits for the writer below.
      const int keys = ::open(fifo.c_str(), O_RDONLY);
      const int nothing = ::open("/dev/null", O_WRONLY);
      if (keys < 0 || nothing < 0 || ::chdir(dir.path().c_str()) != 0) ::_exit(127);
      ::dup2(keys, STDIN_FILENO);
      ::dup2(screen[1], STDOUT_FILENO);
      ::dup2(nothing, STDERR_FILENO);
      ::close(screen[0]);
      ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(screen[1]);
    screen_ = screen[0];
    keys_ = ::open(fifo.c_str(), O_WRONLY);
  }
  ~Spawned() {
    if (keys_ >= 0) ::close(keys_);
    if (screen_ >= 0) ::close(screen_);
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;

  void Type(const std::string& keys) {
    if (::write(keys_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
      throw std::runtime_error("write failed");
  }

  // Reads the screen until `done` holds for what has come, or 10 s pass.
  template <class Done>
  bool ReadUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done(screen_text_)) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || closed_) return false;
      pollfd ready{screen_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(screen_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) closed_ = true;
      if (n > 0) screen_text_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  void Interrupt() { ::kill(pid_, SIGINT); }

  // Waits until the program sleeps in a system call (state S), for at most
  // 10 s; once its screen is read, that is the wait for a key.
  bool WaitUntilAsleep() const {
    const std::string stat = "/proc/" + std::to_string(pid_) + "/stat";
    for (int tries = 0; tries < 10000; ++tries) {
      std::ifstream in(stat);
      std::string line;
      std::getline(in, line);
      const std::size_t paren = line.rfind(')');
      if (paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'S') return true;
      ::usleep(1000);
    }
    return false;
  }

  // Reads the rest of the screen and returns the exit code, or -1 when the
  // program has not ended by itself within 10 s.
  int Finish() {
    ReadUntil([this](const std::string&) { return closed_; });
    int status = 0;
    for (int tries = 0; ::waitpid(pid_, &status, WNOHANG) == 0; ++tries) {
      if (tries == 10000) return -1;
      ::usleep(1000);
    }
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  const std::string& screen() const { return screen_text_; }

 private:
  pid_t pid_ = -1;
  int keys_ = -1;
  int screen_ = -1;
  bool reaped_ = false;
  bool closed_ = false;
  std::string screen_text_;
};

class RunBreakTest : public RunTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(RunBreakTest, CtrlCWhileWaitingForTheModeKey) {
  const std::string program = GetParam();
  WriteNetwork(ThreeEpochs());
  Spawned run(program, dir_);
  const std::string waiting = InformationLines() + PromptLines();
  ASSERT_TRUE(run.ReadUntil([&](const std::string& s) { return s == waiting; })) << run.screen();
  ASSERT_TRUE(run.WaitUntilAsleep());  // in the read of the mode key

  run.Interrupt();

  EXPECT_EQ(run.Finish(), 255);
  EXPECT_EQ(run.screen(), waiting + "^C\r\n");
  EXPECT_EQ(ListFiles(dir_),
            (std::vector<std::string>{"data.dat", "data.txt", "datatest.dat", "datatest.txt", "keys", "setup.txt"}));
}

// A Ctrl-C that comes as the prompt appears, before the program has begun
// to wait for the key, is noticed by the key read all the same.
TEST_P(RunBreakTest, CtrlCAsThePromptAppears) {
  const std::string program = GetParam();
  WriteNetwork(ThreeEpochs());
  Spawned run(program, dir_);
  const std::string waiting = InformationLines() + PromptLines();
  ASSERT_TRUE(run.ReadUntil([&](const std::string& s) { return s == waiting; })) << run.screen();

  run.Interrupt();

  EXPECT_EQ(run.Finish(), 255);
  EXPECT_EQ(run.screen(), waiting + "^C\r\n");
}

// Ctrl-C in the middle of training: every log line the screen has shown is
// in perform.txt, and no report is written.
TEST_P(RunBreakTest, CtrlCDuringTrainingKeepsTheLog) {
  const std::string program = GetParam();
  WriteNetwork({"2", "3", "1", "-1", "0.5", "1", "100000", "-1"});  // a tolerance no output meets
  Spawned run(program, dir_);
  const std::string start = InformationLines() + PromptLines() + "N\r\n";
  run.Type("N");  // the writer stays open: no key is waiting afterwards
  ASSERT_TRUE(run.ReadUntil([](const std::string& s) { return s.find("\r4   ") != std::string::npos; }))
      << run.screen();

  run.Interrupt();

  ASSERT_EQ(run.Finish(), 255);
  const std::string& screen = run.screen();
  ASSERT_EQ(screen.compare(0, start.size(), start), 0);
  ASSERT_TRUE(EndsWith(screen, "^C\r\n")) << screen.substr(screen.size() - std::min<std::size_t>(screen.size(), 80));
  // Every progress line but the last, which Ctrl-C may have cut, was shown
  // in full: epoch "   " training sum "   " test sum "   ". The log holds
  // each of them as a line, and may hold the training sum of the next epoch.
  const std::string progress = screen.substr(start.size(), screen.size() - start.size() - 4);
  std::vector<std::string> shown;
  for (std::size_t cr = progress.find('\r'); cr != std::string::npos;) {
    const std::size_t next = progress.find('\r', cr + 1);
    shown.push_back(progress.substr(cr + 1, next == std::string::npos ? std::string::npos : next - cr - 1));
    cr = next;
  }
  ASSERT_EQ(progress.find('\r'), 0u);
  ASSERT_GE(shown.size(), 4u);
  shown.pop_back();
  std::string expectedLog;
  for (std::size_t e = 0; e < shown.size(); ++e) {
    const std::string& line = shown[e];
    const std::size_t a = line.find("   "), b = line.find("   ", a + 3), c = line.find("   ", b + 3);
    ASSERT_TRUE(c != std::string::npos && c + 3 == line.size()) << line;
    ASSERT_EQ(line.substr(0, a), std::to_string(e + 1));
    expectedLog += line.substr(a + 3, b - a - 3) + "\t" + line.substr(b + 3, c - b - 3) +
                   (LearnsSlopes(program) ? "" : "\t") + "\r\n";
  }
  const std::string log = dir_.Read("perform.txt");
  EXPECT_EQ(log.substr(0, expectedLog.size()), expectedLog);
  EXPECT_FALSE(dir_.Exists("vysledek.txt"));
  EXPECT_FALSE(dir_.Exists("vahy.dat"));
}

INSTANTIATE_TEST_SUITE_P(Programs, RunBreakTest, ::testing::ValuesIn(kPrograms), ProgramName);

}  // namespace
}  // namespace bp::test
