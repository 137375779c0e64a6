#include "run/terminal_console.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include "common/cp852.h"
#include "common/errors.h"
#include "common/file_io.h"

namespace bp {
namespace {

constexpr std::string_view kProgressPlace = "\x1b[20;1H";  // column 1 of row 20
constexpr std::string_view kGap = "   ";
// The progress line is refreshed (a terminal) or passed on (a pipe or a
// file) at the first epoch after a tick: about 30 times a second.
constexpr suseconds_t kTickMicroseconds = 33333;
constexpr std::size_t kFlushBytes = 65536;
constexpr int kEscapeWaitMs = 30;
constexpr std::string_view kClear = "\x1b[2J\x1b[H";
// What a terminal shows since it was cleared is kept up to this size, to
// draw it again after a stop; a longer screen gets its progress line only.
constexpr std::size_t kTranscriptBytes = 16384;

volatile std::sig_atomic_t g_break = 0;
volatile std::sig_atomic_t g_tick = 0;
// Set when the process goes on after a stop (Ctrl-Z, then fg): the screen
// is to be drawn again.
volatile std::sig_atomic_t g_resumed = 0;
// The terminal's settings before raw mode, for every way out.
termios g_saved_terminal{};
volatile std::sig_atomic_t g_terminal_raw = 0;

sigset_t SignalSet(int sig) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  return set;
}

// Back to the settings before raw mode: TCSAFLUSH drops the keys typed and
// not read, TCSANOW keeps them. Also in the handlers.
void LeaveRawMode(int action) {
  if (g_terminal_raw) {
    while (::tcsetattr(STDIN_FILENO, action, &g_saved_terminal) != 0 && errno == EINTR) {
    }
    g_terminal_raw = 0;
  }
}

// Keys typed before (or while) raw mode is entered stay there to be read.
void EnterRawMode() {
  termios raw = g_saved_terminal;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);  // ISIG stays: Ctrl-C and Ctrl-Z are signals
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  int result;
  while ((result = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw)) != 0 && errno == EINTR) {
  }
  if (result == 0) g_terminal_raw = 1;
}

// The way out: the terminal as before the run, keys not read dropped. A
// stop cannot come between the change and its note (it would enter raw
// mode again when the process goes on).
void RestoreTerminal() {
  const sigset_t stop = SignalSet(SIGTSTP);
  sigset_t before;
  ::pthread_sigmask(SIG_BLOCK, &stop, &before);
  LeaveRawMode(TCSAFLUSH);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// Written to by the Ctrl-C handler and after a stop, so that a key read
// waiting in poll() wakes up even when the signal came just before the
// wait began.
int g_wake_pipe[2] = {-1, -1};

void Wake() {
  if (g_wake_pipe[1] >= 0) {
    const char byte = 1;
    const ssize_t ignored = ::write(g_wake_pipe[1], &byte, 1);
    (void)ignored;
  }
}

void OnBreak(int) {
  const int saved = errno;
  g_break = 1;
  Wake();
  errno = saved;
}

void OnTick(int) { g_tick = 1; }

void Install(int sig, void (*handler)(int), int flags = 0) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  ::sigaction(sig, &action, nullptr);
}

// A signal that ends the process: the terminal as before, no temporary
// file left, and the signal's own end.
void OnFatal(int sig) {
  LeaveRawMode(TCSAFLUSH);
  io::RemoveTemporaryFile();
  Install(sig, SIG_DFL);
  ::raise(sig);  // taken when the handler returns
}

// Ctrl-Z: the terminal as before, and the process stops as it would
// without the handler. When it goes on (fg), raw mode is back and the
// screen is drawn again at the next output.
void OnStop(int) {
  const int saved = errno;
  const bool raw = g_terminal_raw;
  LeaveRawMode(TCSANOW);
  Install(SIGTSTP, SIG_DFL);
  // The handler's own signal is blocked while it runs: a SIGTSTP raised
  // blocked would wait for the handler's return, and come back to it.
  const sigset_t stop = SignalSet(SIGTSTP);
  ::pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
  ::raise(SIGTSTP);  // stopped here until SIGCONT
  ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  Install(SIGTSTP, OnStop);
  if (raw) EnterRawMode();
  g_resumed = 1;
  g_tick = 1;
  Wake();
  errno = saved;
}

// The tick timer, on (every kTickMicroseconds) or off.
void SetTicking(bool on) {
  itimerval timer{};
  if (on) timer.it_value.tv_usec = timer.it_interval.tv_usec = kTickMicroseconds;
  ::setitimer(ITIMER_REAL, &timer, nullptr);
}

}  // namespace

void OpenClosedStandardStreams() noexcept {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: fd itself, the ones below it being open.
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened > fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

TerminalConsole::TerminalConsole()
    : screen_is_terminal_(::isatty(STDOUT_FILENO) == 1), keyboard_is_terminal_(::isatty(STDIN_FILENO) == 1) {
  std::signal(SIGPIPE, SIG_IGN);  // a closed screen pipe is no reason to stop
  std::signal(SIGXFSZ, SIG_IGN);  // a file-size limit is a failed write (101)
  if (g_wake_pipe[0] < 0 && ::pipe2(g_wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_wake_pipe[0] = g_wake_pipe[1] = -1;
  Install(SIGINT, OnBreak);
  // The tick only sets a flag; calls it interrupts carry on. It must not be
  // blocked (a blocked mask is inherited from whoever started the program).
  Install(SIGALRM, OnTick, SA_RESTART);
  const sigset_t tick = SignalSet(SIGALRM);
  ::pthread_sigmask(SIG_UNBLOCK, &tick, nullptr);
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) Install(sig, OnFatal);
  // Ctrl-Z, unless whoever started the program has it ignored (a shell
  // without job control).
  struct sigaction stop {};
  const bool stoppable = ::sigaction(SIGTSTP, nullptr, &stop) == 0 && stop.sa_handler != SIG_IGN;
  if (keyboard_is_terminal_ && ::tcgetattr(STDIN_FILENO, &g_saved_terminal) == 0) {
    std::atexit(RestoreTerminal);
    if (stoppable) Install(SIGTSTP, OnStop);
    EnterRawMode();
  } else if (screen_is_terminal_ && stoppable) {
    Install(SIGTSTP, OnStop);  // for the screen drawn again
  }
  // No allocation while the progress line is written.
  line_.reserve(256);
  logged_.reserve(256);
  out_.reserve(1024);
  if (screen_is_terminal_) transcript_.reserve(kTranscriptBytes);
  if (!screen_is_terminal_) pending_.reserve(kFlushBytes + 1024);
}

TerminalConsole::~TerminalConsole() {
  reporting_ = true;
  Flush();
  RestoreTerminal();
}

void TerminalConsole::CheckBreak() {
  if (!g_break || reporting_) return;
  g_break = 0;
  reporting_ = true;
  EndProgress();
  pending_ += "^C";
  pending_ += kLineEnd;
  PassOn();
  reporting_ = false;
  throw BreakRequest{};
}

void TerminalConsole::Emit(std::string_view bytes) {
  std::size_t written;
  WriteAll(STDOUT_FILENO, bytes.data(), bytes.size(), written);  // the screen never fails a run
}

void TerminalConsole::PassOn() {
  if (screen_is_terminal_) {
    if (g_resumed) Redraw();
    out_.clear();
    AppendUtf8OfCp852(out_, pending_);
    Emit(out_);
    Keep(out_);
  } else {
    Emit(pending_);
  }
  pending_.clear();
}

void TerminalConsole::Written() {
  CheckBreak();
  EndProgress();
  PassOn();  // the lines around training go out at once
}

void TerminalConsole::BeginProgress() {
  if (!pending_.empty()) PassOn();
  in_progress_ = true;
  line_.clear();
  line_shown_ = true;
  logged_.clear();
  logged_fresh_ = false;
  pass_on_next_ = false;
  g_tick = 1;  // the first epoch is shown at once
  SetTicking(true);
}

void TerminalConsole::EndProgress() {
  if (!in_progress_) return;
  SetTicking(false);
  if (screen_is_terminal_) {
    if (!line_shown_) ShowLine();
    // The last line stays on the screen, under what follows.
    FormLine(line_);
    Keep(out_);
  }
  in_progress_ = false;
  // On a pipe or a file the lines are in pending_, before whatever follows.
}

void TerminalConsole::FormLine(std::string_view line) {
  out_.assign(kProgressPlace);
  AppendUtf8OfCp852(out_, line);
}

void TerminalConsole::ShowLine() {
  g_tick = 0;
  line_shown_ = true;
  if (g_resumed) {
    Redraw();  // with the line
    return;
  }
  FormLine(line_);
  Emit(out_);
}

// The newest logging epoch's line; the latest epoch's before the first.
void TerminalConsole::ShowRefresh() {
  g_tick = 0;
  logged_fresh_ = false;
  if (logged_.empty() || epoch_logging_) line_shown_ = true;  // the latest epoch's line
  if (g_resumed) {
    Redraw();  // with the line
    return;
  }
  FormLine(RefreshLine());
  Emit(out_);
}

void TerminalConsole::Keep(std::string_view shown) {
  if (!transcript_whole_) return;
  if (transcript_.size() + shown.size() > transcript_.capacity()) {
    transcript_whole_ = false;
    transcript_.clear();
    return;
  }
  transcript_ += shown;
}

// After a stop: what the program has shown since the screen was cleared,
// as far as it kept it, and the progress line of the latest epoch.
void TerminalConsole::Redraw() {
  g_resumed = 0;
  if (!screen_is_terminal_) return;
  if (transcript_whole_) {
    Emit(kClear);
    Emit(transcript_);
  }
  if (in_progress_ && !line_.empty()) {
    FormLine(RefreshLine());
    Emit(out_);
  }
}

// A block goes out at the first progress write after a tick, and the write
// after it too, so that while epochs are slow every line goes out at once.
void TerminalConsole::PassOnProgressIfDue() {
  if (g_tick) {
    g_tick = 0;
    pass_on_next_ = true;
    PassOn();
  } else if (pass_on_next_ || pending_.size() >= kFlushBytes) {
    pass_on_next_ = false;
    PassOn();
  }
}

// epoch "   " trainingSum "   ": on a terminal it starts the line of a new
// epoch, which is shown once it is whole; on a pipe or a file one CR first.
void TerminalConsole::TrainingPassDone(std::int32_t epoch, std::string_view trainingSum, bool logging) {
  if (!in_progress_) [[unlikely]]
    BeginProgress();
  if (screen_is_terminal_) {
    epoch_logging_ = logging;
    line_.clear();
    line_shown_ = false;
    AppendInteger(line_, epoch, 0);
    line_ += kGap;
    line_ += trainingSum;
    line_ += kGap;
    CheckBreak();
  } else {
    pending_ += '\r';
    AppendInteger(pending_, epoch, 0);
    pending_ += kGap;
    pending_ += trainingSum;
    pending_ += kGap;
    CheckBreak();
    PassOnProgressIfDue();
  }
}

// testSum "   ": the epoch's line is whole.
void TerminalConsole::TestPassDone(std::string_view testSum) {
  if (!in_progress_) [[unlikely]]
    BeginProgress();
  if (screen_is_terminal_) {
    line_ += testSum;
    line_ += kGap;
    line_shown_ = false;
    if (epoch_logging_) {
      logged_.assign(line_);
      logged_fresh_ = true;
    }
    CheckBreak();
    // A refresh shows a newer logging epoch's line (or, before the first,
    // the latest epoch's); otherwise it waits for one.
    if (g_tick && (logged_fresh_ || logged_.empty())) ShowRefresh();
  } else {
    pending_ += testSum;
    pending_ += kGap;
    CheckBreak();
    PassOnProgressIfDue();
  }
}

void TerminalConsole::Flush() {
  EndProgress();
  if (!pending_.empty()) PassOn();
}

void TerminalConsole::ClearScreen() {
  CheckBreak();
  Flush();
  if (screen_is_terminal_) {
    Emit(kClear);
    transcript_.clear();
    transcript_whole_ = true;
  }
}

void TerminalConsole::WriteMessage(std::string_view utf8) {
  EndProgress();
  if (!pending_.empty()) PassOn();
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  std::string line(utf8);
  line += terminal ? "\r\n" : "\n";
  std::size_t written;
  WriteAll(STDERR_FILENO, line.data(), line.size(), written);  // a message never fails a run
  if (terminal && screen_is_terminal_) Keep(line);
}

void TerminalConsole::WriteFinalLine(std::string_view cp852) {
  reporting_ = true;
  EndProgress();
  pending_ += cp852;
  pending_ += kLineEnd;
  PassOn();
}

int TerminalConsole::ReadByte(bool wait) {
  if (pushed_back_ >= 0) {
    const int c = pushed_back_;
    pushed_back_ = -1;
    return c;
  }
  if (input_ended_) return -1;
  if (!wait) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&in, 1, keyboard_is_terminal_ ? kEscapeWaitMs : 0);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return -1;
  } else {
    // Wait for a byte or for Ctrl-C, whichever comes first; after a stop
    // the screen is drawn again.
    for (;;) {
      CheckBreak();
      if (g_resumed) Redraw();
      pollfd ready[2] = {{STDIN_FILENO, POLLIN, 0}, {g_wake_pipe[0], POLLIN, 0}};
      const int n = ::poll(ready, g_wake_pipe[0] >= 0 ? 2 : 1, -1);
      if (n > 0 && ready[1].revents != 0) {
        char drain[16];
        while (::read(g_wake_pipe[0], drain, sizeof drain) > 0) {
        }
        continue;
      }
      if (n > 0 || errno != EINTR) break;
    }
  }
  for (;;) {
    unsigned char c;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) {
      if (wait) CheckBreak();
      continue;
    }
    input_ended_ = true;
    return -1;
  }
}

std::uint8_t TerminalConsole::ReadTerminalKey() {
  const int c = ReadByte(true);
  if (c < 0) return 0;
  if (c == 0x1b) {
    const int next = ReadByte(false);
    if (next < 0) return 0x1b;  // the Esc key alone
    if (next == '[') {
      for (int b = ReadByte(false); b >= 0 && !(b >= 0x40 && b <= 0x7e); b = ReadByte(false)) {
      }
    } else if (next == 'O') {
      ReadByte(false);
    }
    return 0;
  }
  if (c < 0x80) return static_cast<std::uint8_t>(c);
  // A byte that begins no character (a continuation byte, 0xF8 and above)
  // is a key of its own, and so is a lead byte that no continuation byte
  // follows: the byte after it is the next key.
  const int length = c >= 0xF8 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  if (length == 1) return 0;
  char32_t code_point = static_cast<char32_t>(c & (0x7F >> length));
  for (int k = 1; k < length; ++k) {
    const int b = ReadByte(false);
    if (b < 0) return 0;
    if ((b & 0xC0) != 0x80) {
      pushed_back_ = b;
      return 0;
    }
    code_point = (code_point << 6) | static_cast<char32_t>(b & 0x3F);
  }
  const int byte = Cp852OfCodePoint(code_point);
  return byte < 0 ? 0 : static_cast<std::uint8_t>(byte);
}

std::uint8_t TerminalConsole::ReadKey() {
  CheckBreak();
  Flush();
  if (keyboard_is_terminal_) return ReadTerminalKey();
  const int c = ReadByte(true);
  CheckBreak();
  return c < 0 ? 0 : static_cast<std::uint8_t>(c);
}

bool TerminalConsole::KeyWaiting() {
  if (pushed_back_ >= 0) return true;
  if (input_ended_) return false;
  pollfd in{STDIN_FILENO, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&in, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0 || (in.revents & (POLLIN | POLLHUP)) == 0) return false;
  // A terminal may report input for a moment while Ctrl-C empties its
  // queue; a pending Ctrl-C is no key and is noticed at the next output.
  if (keyboard_is_terminal_) return (in.revents & POLLIN) != 0 && !g_break;
  // A pipe or a file: only a byte actually there is a waiting key.
  unsigned char c;
  ssize_t n;
  do {
    n = ::read(STDIN_FILENO, &c, 1);
  } while (n < 0 && errno == EINTR);
  if (n == 1) {
    pushed_back_ = c;
    return true;
  }
  input_ended_ = true;
  return false;
}

}  // namespace bp
