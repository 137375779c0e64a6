#include "run/terminal_console.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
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

volatile std::sig_atomic_t g_break = 0;
volatile std::sig_atomic_t g_tick = 0;
// The terminal's settings before raw mode, for every way out.
termios g_saved_terminal{};
volatile std::sig_atomic_t g_terminal_raw = 0;

// Back to the settings before the run; keys typed and not read are dropped.
void RestoreTerminal() {
  if (g_terminal_raw) {
    while (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_terminal) != 0 && errno == EINTR) {
    }
    g_terminal_raw = 0;
  }
}

// Keys typed before (or while) raw mode is entered stay there to be read.
void EnterRawMode() {
  termios raw = g_saved_terminal;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);  // ISIG stays: Ctrl-C is a signal
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  int result;
  while ((result = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw)) != 0 && errno == EINTR) {
  }
  if (result == 0) g_terminal_raw = 1;
}

// Written to by the Ctrl-C handler, so that a key read waiting in poll()
// wakes up even when the signal came just before the wait began.
int g_break_pipe[2] = {-1, -1};

void OnBreak(int) {
  g_break = 1;
  if (g_break_pipe[1] >= 0) {
    const int saved = errno;
    const char byte = 1;
    const ssize_t ignored = ::write(g_break_pipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
  }
}

void OnTick(int) { g_tick = 1; }

void OnFatal(int sig) {
  RestoreTerminal();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void OnStop(int) {
  const int saved = errno;
  const bool raw = g_terminal_raw;
  RestoreTerminal();
  std::signal(SIGTSTP, SIG_DFL);
  std::raise(SIGTSTP);
  // Here again after SIGCONT.
  std::signal(SIGTSTP, OnStop);
  if (raw) EnterRawMode();
  errno = saved;
}

void Install(int sig, void (*handler)(int), int flags = 0) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  ::sigaction(sig, &action, nullptr);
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
  if (g_break_pipe[0] < 0 && ::pipe2(g_break_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_break_pipe[0] = g_break_pipe[1] = -1;
  Install(SIGINT, OnBreak);
  // The tick only sets a flag; calls it interrupts carry on. It must not be
  // blocked (a blocked mask is inherited from whoever started the program).
  Install(SIGALRM, OnTick, SA_RESTART);
  sigset_t tick;
  sigemptyset(&tick);
  sigaddset(&tick, SIGALRM);
  ::sigprocmask(SIG_UNBLOCK, &tick, nullptr);
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) Install(sig, OnFatal);
  if (keyboard_is_terminal_ && ::tcgetattr(STDIN_FILENO, &g_saved_terminal) == 0) {
    std::atexit(RestoreTerminal);
    Install(SIGTSTP, OnStop);
    EnterRawMode();
  }
  // No allocation while the progress line is written.
  line_.reserve(256);
  out_.reserve(1024);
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
    out_.clear();
    AppendUtf8OfCp852(out_, pending_);
    Emit(out_);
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
  pass_on_next_ = false;
  g_tick = 1;  // the first epoch is shown at once
  SetTicking(true);
}

void TerminalConsole::EndProgress() {
  if (!in_progress_) return;
  in_progress_ = false;
  SetTicking(false);
  if (screen_is_terminal_ && !line_shown_) ShowLine();
  // On a pipe or a file the lines are in pending_, before whatever follows.
}

void TerminalConsole::ShowLine() {
  g_tick = 0;
  line_shown_ = true;
  out_.assign(kProgressPlace);
  AppendUtf8OfCp852(out_, line_);
  Emit(out_);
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
void TerminalConsole::TrainingPassDone(std::int32_t epoch, std::string_view trainingSum) {
  if (!in_progress_) [[unlikely]]
    BeginProgress();
  if (screen_is_terminal_) {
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
    CheckBreak();
    if (g_tick) ShowLine();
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
  if (screen_is_terminal_) Emit("\x1b[2J\x1b[H");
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
    // Wait for a byte or for Ctrl-C, whichever comes first.
    for (;;) {
      CheckBreak();
      pollfd ready[2] = {{STDIN_FILENO, POLLIN, 0}, {g_break_pipe[0], POLLIN, 0}};
      const int n = ::poll(ready, g_break_pipe[0] >= 0 ? 2 : 1, -1);
      if (n > 0 && ready[1].revents != 0) {
        char drain[16];
        while (::read(g_break_pipe[0], drain, sizeof drain) > 0) {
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
  const int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  if (length == 1) return 0;
  char32_t code_point = static_cast<char32_t>(c & (0x7F >> length));
  for (int k = 1; k < length; ++k) {
    const int b = ReadByte(false);
    if (b < 0) return 0;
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
