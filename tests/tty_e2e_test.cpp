// End-to-end runs of the three programs on a terminal: each program gets a
// pseudo-terminal as standard input and output (and as its controlling
// terminal), and the test reads the screen from the master side and types
// keys into it. On a terminal the screen is UTF-8 with ESC sequences for
// clearing and for the progress row, the keyboard is raw (one key without
// Enter, no echo by the terminal) and the terminal's settings are back as
// they were on every way out.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/e2e.h"
#include "train/worker_pool.h"

namespace bp::test {
namespace {

using std::chrono::steady_clock;

constexpr auto kPatience = std::chrono::seconds(30);

const std::string kXor = "0 0 0\r\n0 1 1\r\n1 0 1\r\n1 1 0\r\n";
const std::string kClear = "\x1b[2J\x1b[H";
const std::string kProgressRow = "\x1b[20;1H";

// The screen texts as a terminal shows them, in UTF-8.
const std::string kInformationUtf8 =
    "Program \"Mirtalun\"\r\n"
    "Nastavení musí být v souboru \"setup.txt\".\r\n"
    "Trénovací data musí být v souboru \"data.txt\".\r\n"
    "Testovací data musí být v souboru \"datatest.txt\".\r\n";
const std::string kPromptUtf8 =
    "Začínáte-li učit, stiskněte klávesu \"N\".\r\n"
    "Pokračujete-li v učení, stiskněte klávesu \"P\".\r\n"
    "Zadáte-li cokoli jiného, síť zpracuje data bez učení.\r\n";

std::string ClosingMessageUtf8(const std::string& program) {
  return (program == "bponline" ? "" : "\r\n") + std::string("Výsledek je v souboru \"vysledek.txt\".\r\n");
}

// A 2-3-1 network trained for epochLimit + 1 = 3 epochs, one log line each.
std::vector<std::string> ThreeEpochs() { return {"2", "3", "1", "0.1", "0.5", "1", "2", "0"}; }
// A tolerance no output meets and no trend rule: only a key or Ctrl-C ends it.
std::vector<std::string> Endless() { return {"2", "3", "1", "-1", "0.5", "1", "100000000", "-1"}; }

std::vector<double> FixtureWeights(std::size_t n) {
  std::vector<double> w;
  for (std::size_t x = 0; x < n; ++x) w.push_back(0.125 * static_cast<double>(x % 7) - 0.375);
  return w;
}

// The bytes the master side receives for bytes the program writes: with
// output processing on (OPOST and ONLCR) the terminal driver sends each LF
// as CR LF, so the programs' CR LF arrives as CR CR LF.
std::string AsDelivered(const std::string& written, const termios& terminal) {
  if ((terminal.c_oflag & OPOST) == 0 || (terminal.c_oflag & ONLCR) == 0) return written;
  std::string delivered;
  for (char c : written) {
    if (c == '\n') delivered += '\r';
    delivered += c;
  }
  return delivered;
}

// The screen of a program on a pseudo-terminal, read from the master side,
// and the keyboard, typed into it.
class PtyScreen {
 public:
  PtyScreen() = default;
  PtyScreen(const PtyScreen&) = delete;
  PtyScreen& operator=(const PtyScreen&) = delete;
  virtual ~PtyScreen() {
    if (master_ >= 0) ::close(master_);
  }

  bool started() const { return started_; }
  const termios& before() const { return before_; }
  const std::string& screen() const { return screen_; }

  // `text` as the master side receives it from the program.
  std::string Delivered(const std::string& text) const { return AsDelivered(text, before_); }

  void Type(const std::string& keys) const {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  void TypeControl(int which) const { Type(std::string(1, static_cast<char>(before_.c_cc[which]))); }

  // Reads the screen until `done` holds for what has come, the program has
  // closed the terminal, or the patience runs out.
  bool ReadUntil(const std::function<bool(const std::string&)>& done,
                 steady_clock::duration patience = kPatience) {
    const auto deadline = steady_clock::now() + patience;
    while (!done(screen_)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
      if (left.count() <= 0 || (closed_ && watched_ < 0)) return false;
      pollfd ready[2] = {{closed_ ? -1 : master_, POLLIN, 0}, {watched_, POLLIN, 0}};
      if (::poll(ready, 2, static_cast<int>(left.count())) <= 0) continue;
      if (ready[1].revents != 0) Watched();
      if (ready[0].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) closed_ = true;  // EIO: every descriptor of the terminal is closed
      if (n > 0) screen_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  bool ReadUntilShown(const std::string& text, std::size_t from = 0) {
    return ReadUntil([&](const std::string& s) { return s.find(text, from) != std::string::npos; });
  }
  // Reads the screen for `duration` (the program keeps writing meanwhile).
  bool ReadFor(std::chrono::milliseconds duration) {
    const auto until = steady_clock::now() + duration;
    ReadUntil([&](const std::string&) { return steady_clock::now() >= until; }, duration);
    return !closed_;
  }

  // The terminal in canonical mode with echo, as it was before the run.
  void ExpectTerminalRestored() const {
    ASSERT_EQ(before_.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
    termios now{};
    ASSERT_EQ(::tcgetattr(master_, &now), 0);
    EXPECT_EQ(now.c_lflag & (ICANON | ECHO), before_.c_lflag & (ICANON | ECHO));
    EXPECT_EQ(now.c_lflag, before_.c_lflag);
    EXPECT_EQ(now.c_iflag, before_.c_iflag);
    EXPECT_EQ(now.c_oflag, before_.c_oflag);
    EXPECT_EQ(now.c_cc[VMIN], before_.c_cc[VMIN]);
    EXPECT_EQ(now.c_cc[VTIME], before_.c_cc[VTIME]);
  }
  // Raw mode: no line editing, no echo.
  void ExpectTerminalRaw() const {
    termios now{};
    ASSERT_EQ(::tcgetattr(master_, &now), 0);
    EXPECT_EQ(now.c_lflag & (ICANON | ECHO), 0u);
  }

 protected:
  // A descriptor read along with the screen, and what to do when it is ready.
  virtual void Watched() {}
  int watched_ = -1;

  int master_ = -1;
  termios before_{};
  bool started_ = false;
  bool closed_ = false;
  std::string screen_;
};

// A program running on a pseudo-terminal in a scratch folder. Keys in
// `typedAhead` are typed before it starts, while the terminal is still in
// its normal mode (which echoes them). With a `shell` command the shell runs
// it, with the program's path as $0.
class PtyRun : public PtyScreen {
 public:
  PtyRun(const std::string& program, const ScratchDir& dir, const std::string& typedAhead = "",
         const std::string& shell = "") {
    const std::string path = std::string(BP_PROGRAM_DIR) + "/" + program;
    // The child waits at the gate until the terminal's settings before the
    // run are recorded and the keys typed ahead have reached the terminal.
    int gate[2];
    if (::pipe2(gate, O_CLOEXEC) != 0) return;
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      ::close(gate[1]);
      char go;
      if (::read(gate[0], &go, 1) != 1 || ::chdir(dir.path().c_str()) != 0) ::_exit(127);
      const int nothing = ::open("/dev/null", O_WRONLY);
      if (nothing >= 0) ::dup2(nothing, STDERR_FILENO);
      if (!shell.empty()) {
        ::execl("/bin/sh", "sh", "-c", shell.c_str(), path.c_str(), static_cast<char*>(nullptr));
      } else {
        ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
      }
      ::_exit(127);
    }
    ::close(gate[0]);
    started_ = pid_ > 0 && ::tcgetattr(master_, &before_) == 0;
    if (started_ && !typedAhead.empty()) {
      // The echo shows that the terminal holds the keys.
      started_ = ::write(master_, typedAhead.data(), typedAhead.size()) == static_cast<ssize_t>(typedAhead.size()) &&
                 ReadUntilShown(typedAhead);
    }
    if (started_ && ::write(gate[1], "g", 1) != 1) started_ = false;
    ::close(gate[1]);
  }
  ~PtyRun() override {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Reads the rest of the screen and returns the exit code, or -1 when the
  // program has not ended by itself in time or ended by a signal.
  int Finish() {
    if (!ReadUntil([this](const std::string&) { return closed_; })) return -1;
    const auto deadline = steady_clock::now() + kPatience;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (steady_clock::now() > deadline) return -1;
      ::usleep(1000);
    }
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

class TtyTest : public ::testing::Test {
 protected:
  void WriteNetwork(const std::vector<std::string>& setup, bool withTestData = true) {
    dir_.Write("setup.txt", SetupText(setup));
    dir_.Write("data.txt", kXor);
    if (withTestData) dir_.Write("datatest.txt", kXor);
  }
  ScratchDir dir_;
};

// The progress line of every epoch of a training whose log is `log` and
// whose logging epochs are every `interval`th: epoch "   " training sum
// "   " test sum "   ", the sums of perform.txt on a logging epoch and zero
// sums on the others.
class EpochLines {
 public:
  EpochLines(const std::string& log, std::size_t interval) : interval_(interval) {
    for (const std::string& line : ProgressLines(log)) figures_.push_back(line.substr(line.find(' ')));
  }
  // Every epoch's line as given, from epoch 1.
  explicit EpochLines(const std::vector<std::string>& lines) : interval_(1) {
    for (const std::string& line : lines) figures_.push_back(line.substr(line.find(' ')));
  }
  // The last epoch of a training that ended at a logging epoch.
  std::size_t LastEpoch() const { return figures_.size() * interval_; }
  std::string Of(std::size_t epoch) const {
    const bool logging = epoch % interval_ == 0 && epoch / interval_ <= figures_.size();
    return std::to_string(epoch) + (logging ? figures_[epoch / interval_ - 1] : "   0.000   0.000   ");
  }

 private:
  std::size_t interval_;
  std::vector<std::string> figures_;
};

// The refreshes of the progress row in `progress`, each ESC[20;1H and the
// whole line of one epoch, the epochs rising; the last one's epoch. With
// `lastMayBeHalf` the last refresh may hold only the epoch and its training
// sum (a run ended between the two passes of an epoch). `epochs`, when
// given, receives the epoch of every refresh.
std::size_t ExpectWholeRefreshes(const std::string& progress, const EpochLines& lines, std::size_t& refreshes,
                                 bool lastMayBeHalf = false, std::vector<std::size_t>* epochs = nullptr) {
  refreshes = 0;
  std::size_t lastEpoch = 0;
  EXPECT_EQ(progress.compare(0, kProgressRow.size(), kProgressRow), 0) << progress.substr(0, 80);
  for (std::size_t at = 0; at < progress.size();) {
    const std::size_t begin = at + kProgressRow.size();
    const std::size_t next = std::min(progress.find(kProgressRow, begin), progress.size());
    const std::string line = progress.substr(begin, next - begin);
    const bool last = next == progress.size();
    std::size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
    if (digits == 0 || digits > 9) {
      ADD_FAILURE() << "no epoch in the refresh \"" << line << "\"";
      return lastEpoch;
    }
    const std::size_t epoch = std::stoul(line.substr(0, digits));
    EXPECT_GT(epoch, lastEpoch) << line;
    const std::string whole = lines.Of(epoch);
    if (last && lastMayBeHalf && line != whole) {
      const std::size_t half = whole.find("   ", whole.find("   ", digits) + 3) + 3;
      EXPECT_EQ(line, whole.substr(0, half)) << "neither the whole nor the first half of " << whole;
    } else {
      EXPECT_EQ(line, whole) << "refresh " << refreshes + 1;
    }
    if (::testing::Test::HasFailure()) return epoch;
    if (epochs != nullptr) epochs->push_back(epoch);
    lastEpoch = epoch;
    ++refreshes;
    at = next;
  }
  return lastEpoch;
}

// What follows the mode key's line when the program trains: refreshes of
// the progress line (whole lines of rising epochs, a terminal is refreshed
// about 30 times a second), the last of them the last epoch's, and then the
// closing message.
void ExpectProgressThenClosing(const std::string& shown, const EpochLines& lines, const std::string& closing) {
  ASSERT_TRUE(EndsWith(shown, kProgressRow + lines.Of(lines.LastEpoch()) + closing)) << shown;
  std::size_t refreshes = 0;
  EXPECT_EQ(ExpectWholeRefreshes(shown.substr(0, shown.size() - closing.size()), lines, refreshes),
            lines.LastEpoch());
}

// The end of a long screen, for a failure message.
std::string Tail(const std::string& screen) {
  return screen.substr(screen.size() - std::min<std::size_t>(screen.size(), 200));
}

std::string ProgramName(const ::testing::TestParamInfo<std::string>& info) { return info.param; }

// ---------------------------------------------------------------------------
// The mode key: one key press without Enter, echoed once by the program
// alone, in UTF-8. A function or cursor key is one key of code 0, a UTF-8
// letter its code page 852 byte; any key but N, n, P, p evaluates only.

struct KeyCase {
  const char* name;
  std::string typed;
  std::string echo;  // as the terminal shows it
};

const KeyCase kEvaluateKeys[] = {
    {"Letter", "x", "x"},
    {"Enter", "\r", "\r"},  // no CR to LF translation in raw mode
    {"FunctionKeyCsi", "\x1b[11~", std::string(1, '\0')},
    {"FunctionKeySs3", "\x1bOP", std::string(1, '\0')},
    {"CursorKey", "\x1b[A", std::string(1, '\0')},
    {"Utf8Letter", "é", "é"},  // code page 852 byte 0x82
    {"Utf8WithoutCp852Byte", "€", std::string(1, '\0')},
    // A lead byte without its continuation byte is a key of code 0, and N
    // is the next key (here unread), not a part of the first.
    {"Utf8LeadByteAlone", "\xc3N", std::string(1, '\0')},
    {"Utf8ContinuationByteAlone", "\x8eN", std::string(1, '\0')},
};

void PrintTo(const KeyCase& key, std::ostream* os) { *os << key.name; }

class TtyScreenTest : public TtyTest, public ::testing::WithParamInterface<std::tuple<std::string, KeyCase>> {};

TEST_P(TtyScreenTest, EvaluateOnlyShowsTheUtf8ScreenAndTheKeyOnce) {
  const auto& [program, key] = GetParam();
  WriteNetwork(ThreeEpochs());
  dir_.Write("vahy.dat", Records(FixtureWeights(WeightRecords(program))));
  PtyRun run(program, dir_);
  ASSERT_TRUE(run.started());
  const std::string waiting = run.Delivered(kClear + kInformationUtf8 + kPromptUtf8);
  ASSERT_TRUE(run.ReadUntil([&](const std::string& s) { return s.size() >= waiting.size(); })) << run.screen();
  ASSERT_EQ(run.screen(), waiting);

  run.Type(key.typed);  // no Enter after it

  EXPECT_EQ(run.Finish(), 0);
  EXPECT_EQ(run.screen(), waiting + run.Delivered(key.echo + "\r\n" + ClosingMessageUtf8(program)));
  EXPECT_TRUE(EndsWith(dir_.Read("vysledek.txt"), ClosingLine(0)));
  EXPECT_FALSE(dir_.Exists("perform.txt"));
  run.ExpectTerminalRestored();
}

INSTANTIATE_TEST_SUITE_P(TtyKeys, TtyScreenTest,
                         ::testing::Combine(::testing::ValuesIn(kPrograms), ::testing::ValuesIn(kEvaluateKeys)),
                         [](const auto& info) { return std::get<0>(info.param) + "_" + std::get<1>(info.param).name; });

class TtyProgramTest : public TtyTest, public ::testing::WithParamInterface<std::string> {
 protected:
  // Types N at the prompt and waits for the first progress line; `start`
  // receives the screen up to the prompt.
  static bool StartTraining(PtyRun& run, std::string& start) {
    if (!run.started()) return false;
    start = run.Delivered(kClear + kInformationUtf8 + kPromptUtf8);
    if (!run.ReadUntilShown(start)) return false;
    run.Type("N");
    return run.ReadUntilShown(start + run.Delivered("N\r\n") + kProgressRow);
  }
};

// N starts new learning; every epoch's progress line goes to row 20.
TEST_P(TtyProgramTest, NewLearningShowsTheProgressOnRow20) {
  const std::string program = GetParam();
  WriteNetwork(ThreeEpochs());
  PtyRun run(program, dir_);
  ASSERT_TRUE(run.started());
  const std::string waiting = run.Delivered(kClear + kInformationUtf8 + kPromptUtf8);
  ASSERT_TRUE(run.ReadUntilShown(waiting)) << run.screen();

  run.Type("N");

  ASSERT_EQ(run.Finish(), 0) << run.screen();
  const std::string start = waiting + run.Delivered("N\r\n");
  ASSERT_EQ(run.screen().compare(0, start.size(), start), 0) << run.screen();
  const EpochLines lines(dir_.Read("perform.txt"), 1);
  ASSERT_EQ(lines.LastEpoch(), 3u);
  ExpectProgressThenClosing(run.screen().substr(start.size()), lines, run.Delivered(ClosingMessageUtf8(program)));
  EXPECT_TRUE(EndsWith(dir_.Read("vysledek.txt"), ClosingLine(3)));
  run.ExpectTerminalRestored();
}

// A key pressed during training, without Enter, ends it at the end of a
// logging epoch; the report follows.
TEST_P(TtyProgramTest, KeyPressDuringTrainingEndsIt) {
  const std::string program = GetParam();
  WriteNetwork(Endless());
  PtyRun run(program, dir_);
  std::string start;
  ASSERT_TRUE(StartTraining(run, start)) << run.screen();

  run.Type("x");

  ASSERT_EQ(run.Finish(), 0) << Tail(run.screen());
  const EpochLines lines(dir_.Read("perform.txt"), 1);
  ASSERT_GT(lines.LastEpoch(), 0u);
  EXPECT_TRUE(EndsWith(dir_.Read("vysledek.txt"), ClosingLine(static_cast<int>(lines.LastEpoch()))));
  const std::string shown = run.screen().substr(start.size() + run.Delivered("N\r\n").size());
  ExpectProgressThenClosing(shown, lines, run.Delivered(ClosingMessageUtf8(program)));  // "x" is not echoed
  run.ExpectTerminalRestored();
}

// Ctrl-C in the middle of training: the terminal driver sends SIGINT, the
// program writes "^C" and a line end, exits with 255 and writes no report.
TEST_P(TtyProgramTest, CtrlCDuringTraining) {
  const std::string program = GetParam();
  WriteNetwork(Endless());
  PtyRun run(program, dir_);
  std::string start;
  ASSERT_TRUE(StartTraining(run, start)) << run.screen();

  run.TypeControl(VINTR);

  EXPECT_EQ(run.Finish(), 255);
  const std::string& screen = run.screen();
  const std::string mode = run.Delivered("N\r\n"), interrupted = run.Delivered("^C\r\n");
  ASSERT_EQ(screen.compare(0, start.size() + mode.size(), start + mode), 0);
  ASSERT_TRUE(EndsWith(screen, interrupted)) << Tail(screen);
  EXPECT_FALSE(dir_.Exists("vysledek.txt"));
  EXPECT_FALSE(dir_.Exists("vahy.dat"));
  run.ExpectTerminalRestored();
  // Before "^C" comes the last epoch's line: whole when Ctrl-C was noticed
  // after the test pass (its log line is complete), or its epoch and
  // training sum when noticed after the training pass (the log line holds
  // the training sum alone).
  std::string log = dir_.Read("perform.txt");
  const bool cut = !log.empty() && !EndsWith(log, "\r\n");
  if (cut) log += "0\r\n";  // a test sum the screen cannot have shown
  const EpochLines lines(log, 1);
  const std::size_t from = start.size() + mode.size();
  std::size_t refreshes = 0;
  EXPECT_EQ(ExpectWholeRefreshes(screen.substr(from, screen.size() - from - interrupted.size()), lines, refreshes, cut),
            lines.LastEpoch());
}

// A long training, refreshed about 30 times a second: every refresh is the
// whole line of the newest logging epoch (with its real error sums; only
// before the first one the latest epoch's), each a later epoch than the one
// before, and the last is the last epoch's, before the report's closing
// message.
TEST_P(TtyProgramTest, ThrottledRefreshesShowTheNewestLoggingEpoch) {
  const std::string program = GetParam();
  constexpr std::size_t kInterval = 7;                                                       // every 7th epoch logs
  WriteNetwork({"2", "3", "1", "-1", "0.5", std::to_string(kInterval), "100000000", "-1"});  // ends by a key only
  PtyRun run(program, dir_);
  std::string start;
  const auto began = steady_clock::now();
  ASSERT_TRUE(StartTraining(run, start)) << run.screen();
  ASSERT_TRUE(run.ReadFor(std::chrono::milliseconds(600)));

  run.Type("x");  // training ends at the next logging epoch

  ASSERT_EQ(run.Finish(), 0) << Tail(run.screen());
  const double seconds = std::chrono::duration<double>(steady_clock::now() - began).count();
  const EpochLines lines(dir_.Read("perform.txt"), kInterval);
  const std::string closing = run.Delivered(ClosingMessageUtf8(program));
  const std::string shown = run.screen().substr(start.size() + run.Delivered("N\r\n").size());
  ASSERT_TRUE(EndsWith(shown, kProgressRow + lines.Of(lines.LastEpoch()) + closing)) << Tail(shown);
  std::size_t refreshes = 0;
  std::vector<std::size_t> epochs;
  EXPECT_EQ(ExpectWholeRefreshes(shown.substr(0, shown.size() - closing.size()), lines, refreshes, false, &epochs),
            lines.LastEpoch());
  for (std::size_t epoch : epochs) EXPECT_TRUE(epoch % kInterval == 0 || epoch < kInterval) << epoch;
  // Throttled: far fewer refreshes than epochs, and no more than about 30 a
  // second (the first comes at once, the last at the end).
  EXPECT_GE(refreshes, 3u);
  EXPECT_LT(refreshes * 10, lines.LastEpoch());
  EXPECT_LE(static_cast<double>(refreshes), 31.0 * seconds + 2.0) << seconds << " s";
  run.ExpectTerminalRestored();
}

// A runtime error during training (perform.txt over a file-size limit): the
// last epoch's line, as far as that epoch got, comes before the error line.
// That epoch and every line are the ones a pipe gets from the same run.
TEST_P(TtyProgramTest, RuntimeErrorDuringTrainingFollowsTheLastEpochsLine) {
  const std::string program = GetParam();
  const std::string limit = "ulimit -f 1;";  // 512 bytes: perform.txt fails after some hundred epochs
  const std::string error = "Runtime error 101 at 0007:0004.\r\n";
  ScratchDir piped;
  for (const ScratchDir* dir : {&dir_, &piped}) {
    dir->Write("setup.txt", SetupText({"2", "3", "1", "0.1", "0.5", "1", "100000", "0"}));
    dir->Write("data.txt", kXor);
    dir->Write("datatest.txt", kXor);
    dir->Write("vahy.dat", Records(FixtureWeights(WeightRecords(program))));  // P: the same run twice
  }
  const RunResult pipe = RunProgram(program, piped, "P", limit);
  ASSERT_EQ(pipe.exitCode, 101);
  const std::string pipeStart = InformationLines() + PromptLines() + "P\r\n";
  ASSERT_EQ(pipe.output.compare(0, pipeStart.size(), pipeStart), 0);
  ASSERT_TRUE(EndsWith(pipe.output, error)) << pipe.output.substr(pipe.output.size() - 80);
  std::vector<std::string> epochs;  // each epoch's line on the pipe, the last perhaps half
  const std::string progress = pipe.output.substr(pipeStart.size(), pipe.output.size() - pipeStart.size() - error.size());
  for (std::size_t cr = progress.find('\r'); cr != std::string::npos;) {
    const std::size_t next = progress.find('\r', cr + 1);
    epochs.push_back(progress.substr(cr + 1, next == std::string::npos ? std::string::npos : next - cr - 1));
    cr = next;
  }
  ASSERT_GT(epochs.size(), 30u);

  PtyRun run(program, dir_, "P", limit + " exec \"$0\"");
  ASSERT_TRUE(run.started());

  ASSERT_EQ(run.Finish(), 101) << Tail(run.screen());
  const std::string start = "P" + run.Delivered(kClear + kInformationUtf8 + kPromptUtf8 + "P\r\n");
  const std::string& screen = run.screen();
  ASSERT_EQ(screen.compare(0, start.size(), start), 0) << screen.substr(0, 400);
  ASSERT_TRUE(EndsWith(screen, kProgressRow + epochs.back() + run.Delivered(error))) << Tail(screen);
  const EpochLines lines(epochs);
  std::size_t refreshes = 0;
  EXPECT_EQ(ExpectWholeRefreshes(screen.substr(start.size(), screen.size() - start.size() - run.Delivered(error).size()),
                                 lines, refreshes, true),
            epochs.size());
  run.ExpectTerminalRestored();
}

// A key typed before the program starts (while the terminal still echoes)
// is the mode key: P continues learning at once.
TEST_P(TtyProgramTest, KeyTypedAheadIsTheModeKey) {
  const std::string program = GetParam();
  WriteNetwork(ThreeEpochs());
  dir_.Write("vahy.dat", Records(FixtureWeights(WeightRecords(program))));
  PtyRun run(program, dir_, "P");
  ASSERT_TRUE(run.started()) << run.screen();

  ASSERT_EQ(run.Finish(), 0) << run.screen();
  const std::string start = "P" + run.Delivered(kClear + kInformationUtf8 + kPromptUtf8 + "P\r\n");
  ASSERT_EQ(run.screen().compare(0, start.size(), start), 0) << run.screen();
  const EpochLines lines(dir_.Read("perform.txt"), 1);
  ASSERT_EQ(lines.LastEpoch(), 3u);
  ExpectProgressThenClosing(run.screen().substr(start.size()), lines, run.Delivered(ClosingMessageUtf8(program)));
  run.ExpectTerminalRestored();
}

// Keys left unread at the exit are dropped: of "xy" typed ahead, x is the
// mode key of the first run and y does not reach the run after it, which
// waits for its own key.
TEST_P(TtyProgramTest, KeysLeftUnreadAreDroppedAtTheExit) {
  const std::string program = GetParam();
  WriteNetwork(ThreeEpochs());
  dir_.Write("vahy.dat", Records(FixtureWeights(WeightRecords(program))));
  PtyRun run(program, dir_, "xy", "\"$0\"; \"$0\"");  // two runs in a row
  ASSERT_TRUE(run.started()) << run.screen();
  const std::string waiting = run.Delivered(kClear + kInformationUtf8 + kPromptUtf8);
  const std::string first = "xy" + waiting + run.Delivered("x\r\n" + ClosingMessageUtf8(program));
  ASSERT_TRUE(run.ReadUntilShown(first + waiting)) << run.screen();

  run.Type("z");

  EXPECT_EQ(run.Finish(), 0);
  EXPECT_EQ(run.screen(), first + waiting + run.Delivered("z\r\n" + ClosingMessageUtf8(program)));
  run.ExpectTerminalRestored();
}

INSTANTIATE_TEST_SUITE_P(TtyPrograms, TtyProgramTest, ::testing::ValuesIn(kPrograms), ProgramName);

// ---------------------------------------------------------------------------
// The other ways out restore the terminal too: a runtime error, a refused
// setup and Ctrl-C at the mode prompt. After the information lines comes
// (the prompt and) one last line.

struct WayOutCase {
  const char* name;
  std::vector<std::string> setup;
  bool withTestData;
  bool prompted;  // the mode prompt appears, then Ctrl-C is typed
  int exitCode;
  std::string line;                // the last line, when known in full
  std::vector<std::string> named;  // otherwise texts it holds, in UTF-8
};

const WayOutCase kWaysOut[] = {
    {"MissingTestData", ThreeEpochs(), false, false, 2, "Runtime error 002 at 0003:0001.", {}},
    {"RefusedSetup",
     {"2", "3", "1", "0.1", "0.5", "0", "2", "0"},
     true,
     false,
     1,
     "",
     {"reportInterval", "řádek 6", "1 až 65535"}},
    {"CtrlCAtThePrompt", ThreeEpochs(), true, true, 255, "^C", {}},
};

void PrintTo(const WayOutCase& way, std::ostream* os) { *os << way.name; }

class TtyWayOutTest : public TtyTest, public ::testing::WithParamInterface<std::tuple<std::string, WayOutCase>> {};

TEST_P(TtyWayOutTest, RestoresTheTerminal) {
  const auto& [program, way] = GetParam();
  WriteNetwork(way.setup, way.withTestData);
  PtyRun run(program, dir_);
  ASSERT_TRUE(run.started());
  std::string before = run.Delivered(kClear + kInformationUtf8);
  if (way.prompted) {
    before += run.Delivered(kPromptUtf8);
    ASSERT_TRUE(run.ReadUntilShown(before)) << run.screen();
    run.TypeControl(VINTR);
  }

  EXPECT_EQ(run.Finish(), way.exitCode);
  const std::string& screen = run.screen();
  ASSERT_EQ(screen.compare(0, before.size(), before), 0) << screen;
  const std::string last = screen.substr(before.size());
  const std::string lineEnd = run.Delivered("\r\n");
  ASSERT_TRUE(EndsWith(last, lineEnd)) << last;
  const std::string text = last.substr(0, last.size() - lineEnd.size());
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << "one line: " << last;
  if (!way.line.empty()) {
    EXPECT_EQ(text, way.line);
  }
  for (const std::string& named : way.named) EXPECT_NE(text.find(named), std::string::npos) << named << " in " << text;
  run.ExpectTerminalRestored();
}

// A file that ends the run is named on standard error (here the same
// terminal) before the runtime-error line, the last line, each ending in
// CR LF as the screen's lines do in raw mode.
TEST_P(TtyProgramTest, AFileErrorIsNamedBeforeTheRuntimeErrorLine) {
  const std::string program = GetParam();
  WriteNetwork(ThreeEpochs());
  dir_.Write("data.txt", "0 0 0\r\n0 1,5 1\r\n");
  PtyRun run(program, dir_, "", "exec env -u LC_ALL -u LC_MESSAGES -u LANG \"$0\" 2>/dev/tty");
  ASSERT_TRUE(run.started());

  EXPECT_EQ(run.Finish(), 106);
  EXPECT_EQ(run.screen(),
            run.Delivered(kClear + kInformationUtf8 +
                          "data.txt:2:3: \"1,5\" is not a number: a real is digits with an optional full stop "
                          "(runtime error 106)\r\nRuntime error 106 at 0002:0007.\r\n"));
  run.ExpectTerminalRestored();
}

INSTANTIATE_TEST_SUITE_P(TtyWaysOut, TtyWayOutTest,
                         ::testing::Combine(::testing::ValuesIn(kPrograms), ::testing::ValuesIn(kWaysOut)),
                         [](const auto& info) { return std::get<0>(info.param) + "_" + std::get<1>(info.param).name; });

// ---------------------------------------------------------------------------
// Job control. The test plays a shell with job control: a session leader
// on the pseudo-terminal starts the program in a process group of its own
// and gives it the terminal; when the program stops it takes the terminal
// back, and on fg gives it back and sends SIGCONT.

class JobRun : public PtyScreen {
 public:
  JobRun(const std::string& program, const ScratchDir& dir) {
    const std::string path = std::string(BP_PROGRAM_DIR) + "/" + program;
    int events[2], commands[2];
    if (::pipe2(events, O_CLOEXEC) != 0) return;
    if (::pipe2(commands, O_CLOEXEC) != 0) return;
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    shell_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (shell_ == 0) Shell(path, dir.path(), events[1], commands[0]);
    ::close(events[1]);
    ::close(commands[0]);
    watched_ = events[0];
    commands_ = commands[1];
    started_ = shell_ > 0 && ::tcgetattr(master_, &before_) == 0 && ::write(commands_, "g", 1) == 1 && WaitFor('P');
    if (started_) job_ = events_.back().value;
  }
  ~JobRun() override {
    if (job_ > 0 && !ended_) ::kill(-job_, SIGKILL);
    if (shell_ > 0) {
      ::kill(shell_, SIGKILL);
      ::waitpid(shell_, nullptr, 0);
    }
    if (watched_ >= 0) ::close(watched_);
    if (commands_ >= 0) ::close(commands_);
  }

  pid_t job() const { return job_; }

  // Waits (reading the screen) for the next event of the job: 'S' stopped,
  // 'C' continued, 'X' ended.
  bool WaitFor(char kind) {
    const std::size_t from = seen_;
    return ReadUntil([&](const std::string&) {
      for (std::size_t e = from; e < events_.size(); ++e)
        if (events_[e].kind == kind) {
          seen_ = e + 1;
          return true;
        }
      return false;
    });
  }

  // fg: the terminal goes back to the job, which goes on.
  void Foreground() const { ASSERT_EQ(::write(commands_, "f", 1), 1); }

  // Reads the rest of the screen and returns the exit code, or -1 when the
  // job has not ended in time or ended by a signal.
  int Finish() {
    if (!WaitFor('X') || !ReadUntil([this](const std::string&) { return closed_; })) return -1;
    ended_ = true;
    const int status = events_[seen_ - 1].value;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The state letter of every thread of the job (/proc/PID/task/*/stat).
  std::string ThreadStates() const {
    std::string states;
    const std::string tasks = "/proc/" + std::to_string(job_) + "/task";
    if (DIR* dir = ::opendir(tasks.c_str())) {
      while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::vector<std::string> fields = StatFields(tasks + "/" + entry->d_name + "/stat");
        states += fields.empty() ? '?' : fields[0][0];
      }
      ::closedir(dir);
    }
    return states;
  }
  // The processor time the job has used, in clock ticks.
  long CpuTicks() const {
    const std::vector<std::string> fields = StatFields("/proc/" + std::to_string(job_) + "/stat");
    return fields.size() > 12 ? std::stol(fields[11]) + std::stol(fields[12]) : -1;
  }

 private:
  struct Event {
    char kind;  // 'P' the job's process id, 'S', 'C', 'X' its wait status
    int value;
  };

  static void Send(int fd, Event event) {
    if (::write(fd, &event, sizeof event) != sizeof event) ::_exit(127);
  }

  // The shell, in the child: the session leader of the terminal.
  [[noreturn]] static void Shell(const std::string& path, const std::string& folder, int events, int commands) {
    const int controls[] = {SIGTTOU, SIGTTIN, SIGTSTP, SIGINT, SIGQUIT};
    for (int sig : controls) ::signal(sig, SIG_IGN);
    int gate[2];
    if (::pipe(gate) != 0) ::_exit(127);
    const pid_t job = ::fork();
    if (job == 0) {
      ::close(gate[1]);
      ::setpgid(0, 0);
      for (int sig : controls) ::signal(sig, SIG_DFL);
      char go;
      if (::read(gate[0], &go, 1) != 1 || ::chdir(folder.c_str()) != 0) ::_exit(127);
      const int nothing = ::open("/dev/null", O_WRONLY);
      if (nothing >= 0) ::dup2(nothing, STDERR_FILENO);
      ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(gate[0]);
    ::setpgid(job, job);
    ::tcsetpgrp(STDIN_FILENO, job);
    Send(events, {'P', job});
    // The program starts once the test has seen the terminal as it was.
    char start;
    if (::read(commands, &start, 1) != 1 || ::write(gate[1], "g", 1) != 1) ::_exit(127);
    ::close(gate[1]);
    for (;;) {
      int status = 0;
      const pid_t got = ::waitpid(job, &status, WUNTRACED | WCONTINUED);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) ::_exit(127);
      if (WIFSTOPPED(status)) {
        ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
        Send(events, {'S', WSTOPSIG(status)});
        char command;
        if (::read(commands, &command, 1) != 1) ::_exit(127);
        ::tcsetpgrp(STDIN_FILENO, job);
        ::kill(-job, SIGCONT);
      } else if (WIFCONTINUED(status)) {
        Send(events, {'C', 0});
      } else {
        Send(events, {'X', status});
        ::_exit(0);
      }
    }
  }

  void Watched() override {
    Event event{};
    const ssize_t n = ::read(watched_, &event, sizeof event);
    if (n == static_cast<ssize_t>(sizeof event)) {
      events_.push_back(event);
    } else if (n == 0) {
      ::close(watched_);  // the shell has ended
      watched_ = -1;
    }
  }

  // The fields of a stat file after the command's name, from the state on.
  static std::vector<std::string> StatFields(const std::string& path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> fields;
    const std::size_t name = text.rfind(')');
    if (name == std::string::npos) return fields;
    std::istringstream words(text.substr(name + 1));
    for (std::string word; words >> word;) fields.push_back(word);
    return fields;
  }

  pid_t shell_ = -1;
  pid_t job_ = -1;
  int commands_ = -1;
  bool ended_ = false;
  std::vector<Event> events_;
  std::size_t seen_ = 0;
};

class TtyJobControlTest : public TtyTest, public ::testing::WithParamInterface<std::string> {
 protected:
  // Ctrl-Z: the job stops, every thread of it, and uses no processor time
  // while stopped; the terminal is as before the run.
  static void StopAndCheck(JobRun& run) {
    run.TypeControl(VSUSP);
    ASSERT_TRUE(run.WaitFor('S')) << "not stopped: " << run.ThreadStates();
    const std::string states = run.ThreadStates();
    EXPECT_EQ(states, std::string(states.size(), 'T'));
    const long ticks = run.CpuTicks();
    run.ReadFor(std::chrono::milliseconds(300));
    EXPECT_EQ(run.CpuTicks(), ticks);
    run.ExpectTerminalRestored();
  }
  // fg: the job goes on in raw mode.
  static void Resume(JobRun& run) {
    run.Foreground();
    ASSERT_TRUE(run.WaitFor('C'));
  }
};

// At the prompt: fg draws the screen again, and the mode key is read.
TEST_P(TtyJobControlTest, CtrlZAtThePromptStopsAndFgDrawsItAgain) {
  const std::string program = GetParam();
  WriteNetwork(ThreeEpochs());
  JobRun run(program, dir_);
  ASSERT_TRUE(run.started());
  const std::string waiting = run.Delivered(kClear + kInformationUtf8 + kPromptUtf8);
  ASSERT_TRUE(run.ReadUntilShown(waiting)) << run.screen();

  StopAndCheck(run);
  const std::size_t stopped = run.screen().size();
  Resume(run);

  ASSERT_TRUE(run.ReadUntilShown(waiting, stopped)) << run.screen().substr(stopped);
  run.ExpectTerminalRaw();
  run.Type("N");
  ASSERT_EQ(run.Finish(), 0) << Tail(run.screen());
  EXPECT_TRUE(EndsWith(run.screen(), run.Delivered(ClosingMessageUtf8(program))));
  EXPECT_TRUE(EndsWith(dir_.Read("vysledek.txt"), ClosingLine(3)));
  run.ExpectTerminalRestored();
}

// During training (a network whose batch passes run on several threads
// where the process may use several CPUs): fg draws the screen and the
// progress line again, training goes on from where it was, and Ctrl-C
// still ends it.
TEST_P(TtyJobControlTest, CtrlZDuringTrainingStopsAndFgGoesOn) {
  const std::string program = GetParam();
  std::string text;
  for (int p = 0; p < 4; ++p) {
    for (int i = 0; i < 300; ++i) text += std::to_string((p * 7 + i) % 5 * 0.25) + " ";
    text += std::to_string(p % 2) + " " + std::to_string(1 - p % 2) + "\r\n";
  }
  dir_.Write("setup.txt", SetupText({"300", "60", "2", "-1", "0.01", "1", "100000000", "-1"}));  // a key ends it
  dir_.Write("data.txt", text);
  dir_.Write("datatest.txt", text);
  JobRun run(program, dir_);
  ASSERT_TRUE(run.started());
  const std::string waiting = run.Delivered(kClear + kInformationUtf8 + kPromptUtf8);
  ASSERT_TRUE(run.ReadUntilShown(waiting)) << run.screen();
  run.Type("N");
  const std::string training = waiting + run.Delivered("N\r\n");
  ASSERT_TRUE(run.ReadUntilShown(training + kProgressRow)) << run.screen();
  ASSERT_TRUE(run.ReadFor(std::chrono::milliseconds(200)));
  if (program != "bponline" && WorkerPool::Cpus() > 1) {
    EXPECT_GT(run.ThreadStates().size(), 1u) << "the batch passes on one thread";
  }

  StopAndCheck(run);
  const std::size_t stopped = run.screen().size();
  const std::size_t last = run.screen().rfind(kProgressRow) + kProgressRow.size();
  const long epochBefore = std::stol(run.screen().substr(last));
  Resume(run);

  // The screen since it was cleared and the progress line, then later epochs.
  ASSERT_TRUE(run.ReadUntilShown(training + kProgressRow, stopped)) << run.screen().substr(stopped);
  const std::size_t redrawn = run.screen().find(training + kProgressRow, stopped) + training.size();
  ASSERT_TRUE(run.ReadUntil([&](const std::string& s) {
    const std::size_t row = s.rfind(kProgressRow);
    return row > redrawn && std::isdigit(static_cast<unsigned char>(s[row + kProgressRow.size()])) &&
           std::stol(s.substr(row + kProgressRow.size())) > epochBefore + 2;
  })) << Tail(run.screen());
  run.ExpectTerminalRaw();

  run.TypeControl(VINTR);
  EXPECT_EQ(run.Finish(), 255);
  EXPECT_TRUE(EndsWith(run.screen(), run.Delivered("^C\r\n"))) << Tail(run.screen());
  run.ExpectTerminalRestored();
  // Nothing lost: a log line for every epoch, through the stop.
  const std::string log = dir_.Read("perform.txt");
  long lines = 0;
  for (std::size_t at = log.find("\r\n"); at != std::string::npos; at = log.find("\r\n", at + 2)) ++lines;
  EXPECT_GT(lines, epochBefore + 2);
}

INSTANTIATE_TEST_SUITE_P(TtyJobs, TtyJobControlTest, ::testing::ValuesIn(kPrograms), ProgramName);

}  // namespace
}  // namespace bp::test
