// The console of the programs on a POSIX terminal or on plain streams.
//
// Screen: on a terminal the code page 852 text is shown as UTF-8, clearing
// is ESC[2J ESC[H and the cursor goes to column c, row r by ESC[r;cH. The
// progress line (the text written after a cursor move) is shown at most
// about 30 times a second, always with the latest figures, and whatever is
// pending is shown before any key read and at exit. On a pipe or a file the
// bytes go out exactly as written (code page 852), clearing writes nothing,
// a cursor move writes one CR, and every byte goes out: the progress line
// in blocks at least every 50 ms, everything else at once.
//
// Keyboard: a terminal is put in raw mode without echo and restored on
// every way out; an escape sequence (a function or cursor key) is one key
// of code 0 and a UTF-8 character its code page 852 byte (0 when it has
// none). Otherwise every byte of standard input is one key, the end of
// input reads as code 0, and a key is waiting only when a byte is there.
//
// Ctrl-C plays the system's Ctrl-Break: noticed at the next screen output
// or key read, it writes "^C" and a line end and throws BreakRequest.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "common/console.h"

namespace bp {

class TerminalConsole final : public Console {
 public:
  TerminalConsole();
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;
  ~TerminalConsole() override;

  void ClearScreen() override;
  void GotoXY(int column, int row) override;
  std::uint8_t ReadKey() override;
  bool KeyWaiting() override;
  void Flush() override;

  // Writes a last line (the runtime-error line, a refusal) without looking
  // for Ctrl-C, and passes everything on.
  void WriteFinalLine(std::string_view cp852);

 private:
  using Clock = std::chrono::steady_clock;

  void Written() override;
  void CheckBreak();
  void ShowProgress();  // passes on the progress text not yet shown
  void Emit(std::string_view bytes);
  void PassOn();
  int ReadByte(bool wait);  // -1 at the end of input or (not waiting) when none
  std::uint8_t ReadTerminalKey();

  bool screen_is_terminal_;
  bool keyboard_is_terminal_;
  // Since the last cursor move pending_ holds the progress line, which goes
  // out in blocks; on a terminal progress_shown_ bytes of it are on the
  // screen. Any other text goes out at once.
  bool in_progress_ = false;
  int progress_column_ = 1;
  int progress_row_ = 1;
  std::size_t progress_shown_ = 0;
  Clock::time_point last_shown_{};
  Clock::time_point last_flush_{};
  std::string out_;  // bytes ready for standard output
  int pushed_back_ = -1;
  bool input_ended_ = false;
  bool reporting_ = false;
};

}  // namespace bp
