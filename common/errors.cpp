/*
 * Throws a run's errors and formats their line in a caller's fixed buffer, which the string form
 * wraps.
 */
#include "common/errors.h"

#include <cstdio>

namespace bp {

void RaiseRuntimeError(int code, Place place, int systemError, std::int64_t fileBytes) {
  throw RuntimeError{code, place, systemError, fileBytes};
}

std::size_t FormatRuntimeError(const RuntimeError& error, char (&text)[kRuntimeErrorTextSize]) {
  // Code 2 at kDataTxt, kOpenRead gives "Runtime error 002 at 0002:0001.", 31 characters; the
  // longest int, 11 characters, gives 39, which with the NUL just fills the 40.
  const int n = std::snprintf(text, sizeof text, "Runtime error %03d at %04X:%04X.", error.code,
                              static_cast<unsigned>(error.place.where), static_cast<unsigned>(error.place.what));
  return n < 0 ? 0 : static_cast<std::size_t>(n);
}

std::string RuntimeErrorText(const RuntimeError& error) {
  char text[kRuntimeErrorTextSize];
  return std::string(text, FormatRuntimeError(error, text));
}

}  // namespace bp
