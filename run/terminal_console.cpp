#include "run/terminal_console.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "common/cp852.h"
#include "common/errors.h"
#include "common/file_io.h"

namespace bp {
namespace {

using std::chrono::milliseconds;

constexpr auto kProgressInterval = milliseconds(33);
constexpr auto kFlushInterval = milliseconds(50);
constexpr std::size_t kFlushBytes = 65536;
constexpr int kEscapeWaitMs = 30;

volatile std::sig_atomic_t g_break = 0;
// The terminal's settings before raw mode, for every way out.
termios g_saved_terminal{};
volatile std::sig_atomic_t g_terminal_raw = 0;

void RestoreTerminal() {
  if (g_terminal_raw) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_terminal);
    g_terminal_raw = 0;
  }
}

void EnterRawMode() {
  termios raw = g_saved_terminal;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);  // ISIG stays: Ctrl-C is a signal
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) == 0) g_terminal_raw = 1;
}

// Written to by the Ctrl-C handler, so that a key read waiting in poll()
// wakes up even when the signal came just before the wait began.
int g_break_pipe[2] = {-1, -1};

void OnBreak(int) {
  g_break = 1;
  if (g_break_pipe[1] >= 0) {
    const char byte = 1;
    const ssize_t ignored = ::write(g_break_pipe[1], &byte, 1);
    (void)ignored;
  }
}

void OnFatal(int sig) {
  RestoreTerminal();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void OnStop(int) {
  const bool raw = g_terminal_raw;
  RestoreTerminal();
  std::signal(SIGTSTP, SIG_DFL);
  std::raise(SIGTSTP);
  // Here again after SIGCONT.
  std::signal(SIGTSTP, OnStop);
  if (raw) EnterRawMode();
}

void Install(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a waiting read returns to notice Ctrl-C
  ::sigaction(sig, &action, nullptr);
}

}  // namespace

TerminalConsole::TerminalConsole()
    : screen_is_terminal_(::isatty(STDOUT_FILENO) == 1), keyboard_is_terminal_(::isatty(STDIN_FILENO) == 1) {
  std::signal(SIGPIPE, SIG_IGN);  // a closed screen pipe is no reason to stop
  std::signal(SIGXFSZ, SIG_IGN);  // a file-size limit is a failed write (101)
  if (g_break_pipe[0] < 0 && ::pipe2(g_break_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_break_pipe[0] = g_break_pipe[1] = -1;
  Install(SIGINT, OnBreak);
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) Install(sig, OnFatal);
  if (keyboard_is_terminal_ && ::tcgetattr(STDIN_FILENO, &g_saved_terminal) == 0) {
    std::atexit(RestoreTerminal);
    Install(SIGTSTP, OnStop);
    EnterRawMode();
  }
  last_flush_ = Clock::now();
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
  pending_ += "^C";
  pending_ += kLineEnd;
  Flush();
  reporting_ = false;
  throw BreakRequest{};
}

void TerminalConsole::Emit(std::string_view bytes) {
  std::size_t written;
  WriteAll(STDOUT_FILENO, bytes.data(), bytes.size(), written);  // the screen never fails a run
  last_flush_ = Clock::now();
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

void TerminalConsole::ShowProgress() {
  if (progress_shown_ == pending_.size() && progress_shown_ != 0) return;
  out_.clear();
  if (progress_shown_ == 0) {
    out_ += "\x1b[" + std::to_string(progress_row_) + ";" + std::to_string(progress_column_) + "H";
  }
  AppendUtf8OfCp852(out_, std::string_view(pending_).substr(progress_shown_));
  progress_shown_ = pending_.size();
  Emit(out_);
  last_shown_ = last_flush_;
}

void TerminalConsole::Written() {
  CheckBreak();
  if (!in_progress_) {
    PassOn();  // the lines around training go out at once
  } else if (!screen_is_terminal_) {
    if (pending_.size() >= kFlushBytes || Clock::now() - last_flush_ >= kFlushInterval) PassOn();
  } else if (Clock::now() - last_shown_ >= kProgressInterval) {
    ShowProgress();
  }
}

void TerminalConsole::GotoXY(int column, int row) {
  CheckBreak();
  if (!screen_is_terminal_) {
    in_progress_ = true;
    pending_ += '\r';
    Written();
    return;
  }
  if (in_progress_) {
    // The line not yet shown is replaced by the new one unless it is due.
    if (Clock::now() - last_shown_ >= kProgressInterval) ShowProgress();
    pending_.clear();
  } else {
    PassOn();
  }
  in_progress_ = true;
  progress_column_ = column;
  progress_row_ = row;
  progress_shown_ = 0;
}

void TerminalConsole::Flush() {
  if (in_progress_ && screen_is_terminal_) {
    ShowProgress();
    pending_.clear();
  } else if (!pending_.empty()) {
    PassOn();
  }
  in_progress_ = false;
}

void TerminalConsole::ClearScreen() {
  CheckBreak();
  Flush();
  if (screen_is_terminal_) Emit("\x1b[2J\x1b[H");
}

void TerminalConsole::WriteFinalLine(std::string_view cp852) {
  reporting_ = true;
  pending_ += cp852;
  pending_ += kLineEnd;
  Flush();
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
    const int ready = ::poll(&in, 1, keyboard_is_terminal_ ? kEscapeWaitMs : 0);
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
  if (::poll(&in, 1, 0) <= 0 || (in.revents & (POLLIN | POLLHUP)) == 0) return false;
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
