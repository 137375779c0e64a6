/*
 * Hands buffered text to a file descriptor and formats numbers with to_chars, whose output does
 * not depend on the locale.
 */
#include "report/output.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include "common/file_io.h"

namespace bp::report {

void Output::Flush() {
  std::size_t written = 0;
  if (!WriteAll(fd_, pending_.data(), pending_.size(), written))
    throw ReportError{name_ + ": " + std::strerror(errno)};
  pending_.clear();
}

void AppendValue(std::string& out, double value, int decimals) {
  // Room for the 309 digits of the largest double, a sign, a point and 201 decimals.
  char text[512];
  const std::to_chars_result result = decimals >= 0
                                          ? std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals)
                                          : std::to_chars(text, text + sizeof text, value);
  out.append(text, result.ptr);
}

}  // namespace bp::report
