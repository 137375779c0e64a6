// The text console: the screen, at whose cursor text is written (CR goes to
// column 1, LF to the next row), and the keyboard. Texts are code page 852.
// The numeric core never writes here; the run and the report layers do (the
// epoch loop hands its progress figures to an EpochReporter, which the run
// layer implements on the console).
#pragma once

#include <cstdint>

#include "common/text_sink.h"

namespace bp {

class Console : public TextSink {
 public:
  virtual void ClearScreen() = 0;
  // Waits for one key and returns its character; a key without a character
  // (a function or cursor key) is code 0.
  virtual std::uint8_t ReadKey() = 0;
  // Passes on everything written so far.
  virtual void Flush() = 0;
};

}  // namespace bp
