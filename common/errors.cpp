#include "common/errors.h"

#include <cstdio>

namespace bp {

void RaiseRuntimeError(int code, Place place) { throw RuntimeError{code, place}; }

std::string RuntimeErrorText(const RuntimeError& error) {
  char text[64];
  std::snprintf(text, sizeof text, "Runtime error %03d at %04X:%04X.", error.code,
                static_cast<unsigned>(error.place.where), static_cast<unsigned>(error.place.what));
  return text;
}

}  // namespace bp
