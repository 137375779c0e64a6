// The console of the programs on a POSIX terminal or on plain streams.
//
// Screen: on a terminal the code page 852 text is shown as UTF-8 and
// clearing is ESC[2J ESC[H. On a pipe or a file the bytes go out exactly as
// written (code page 852) and clearing writes nothing. Text goes out at once.
//
// Progress line: the console is the EpochReporter of training. Every
// epoch's line (epoch, "   ", training sum, "   ", test sum, "   ") is
// written at column 1 of row 20. On a terminal that is ESC[20;1H and the
// line, refreshed at most about 30 times a second, each refresh the whole
// line of the newest logging epoch (the sums of the others are 0), or of
// the latest epoch before the first logging one. On a pipe or a file it is
// one CR and the line, and every byte goes out, in blocks about every
// 1/30 s or when 64 KiB are pending.
// The last epoch's line (as far as that epoch got) is always shown before
// anything that follows it: other text, a key read, "^C", the exit. A tick
// timer (SIGALRM, whose handler only sets a flag) paces the refreshes and
// the blocks while training runs, so an epoch's line reads no clock and
// makes no system call of its own.
//
// Keyboard: a terminal is put in raw mode without echo, keeping the keys
// typed before (the first of them is the mode key), and restored on every
// way out, discarding the keys left unread. An escape sequence (a function
// or cursor key) is one key of code 0 and a UTF-8 character its code page
// 852 byte (0 when it has none). Otherwise every byte of standard input is
// one key, the end of input reads as code 0, and a key is waiting only when
// a byte is there.
//
// Ctrl-C plays the system's Ctrl-Break: noticed at the next screen output
// or key read, it writes "^C" and a line end and throws BreakRequest.
//
// Ctrl-Z (on a terminal with job control) restores the terminal and stops
// the process; when it goes on, raw mode is back and the next output (or
// the key read waiting) draws the screen again: what was shown since it was
// cleared (as far as kept) and the progress line as a refresh shows it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/console.h"
#include "train/epoch_reporter.h"

namespace bp {

// A standard stream that whoever started the program left closed is opened
// on /dev/null, before the console or any file of the run could take its
// number: a closed standard input then reads as the end of input (the mode
// key is code 0), and what goes to a closed standard output is dropped.
// Called once, first.
void OpenClosedStandardStreams() noexcept;

class TerminalConsole final : public Console, public EpochReporter {
 public:
  TerminalConsole();
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;
  ~TerminalConsole() override;

  void ClearScreen() override;
  std::uint8_t ReadKey() override;
  // Also ends the progress line: its last epoch is shown and its timer stops.
  void Flush() override;

  void TrainingPassDone(std::int32_t epoch, std::string_view trainingSum, bool logging) override;
  void TestPassDone(std::string_view testSum) override;
  bool KeyWaiting() override;

  // Writes a last line (the runtime-error line, a refusal) without looking
  // for Ctrl-C, and passes everything on.
  void WriteFinalLine(std::string_view cp852);

  // Writes a line for people (UTF-8) on standard error, the screen's output
  // passed on first; on a terminal the line ends with CR LF, otherwise LF.
  void WriteMessage(std::string_view utf8);

 private:
  void Written() override;
  void CheckBreak();
  void BeginProgress();
  void EndProgress();
  void FormLine(std::string_view line);  // terminal: a progress line in out_
  void ShowLine();                       // terminal: the latest epoch's line on the screen
  void ShowRefresh();                    // terminal: the line a refresh shows
  std::string_view RefreshLine() const { return logged_.empty() ? std::string_view(line_) : std::string_view(logged_); }
  void Keep(std::string_view shown);  // terminal: the transcript
  void Redraw();                // terminal: the screen again, after a stop
  void PassOnProgressIfDue();   // pipe or file: the block, when due
  void Emit(std::string_view bytes);
  void PassOn();
  int ReadByte(bool wait);  // -1 at the end of input or (not waiting) when none
  std::uint8_t ReadTerminalKey();

  bool screen_is_terminal_;
  bool keyboard_is_terminal_;
  // From the first epoch's line to whatever follows training. On a pipe or
  // a file the lines collect in pending_; on a terminal line_ holds the
  // latest epoch's line.
  bool in_progress_ = false;
  std::string line_;
  bool line_shown_ = true;
  // Terminal: the line of the newest logging epoch whole, and whether it is
  // newer than the refresh shown; whether the latest epoch is one.
  std::string logged_;
  bool logged_fresh_ = false;
  bool epoch_logging_ = false;
  bool pass_on_next_ = false;  // pipe or file: a block went out at a tick
  std::string out_;  // bytes ready for standard output
  // Terminal: what was shown since the screen was cleared (UTF-8), unless
  // it outgrew its room.
  std::string transcript_;
  bool transcript_whole_ = true;
  int pushed_back_ = -1;
  bool input_ended_ = false;
  bool reporting_ = false;
};

}  // namespace bp
