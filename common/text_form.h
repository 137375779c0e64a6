// The exact text forms of numbers.
//
// Every item is padded on the left with blanks up to its field width and
// never cut. Integers are plain decimal. A real with d decimals is formed
// from the first twelve significant digits of its value, truncated; at most
// eleven significant digits are shown, rounded half away from zero, and a
// negative value that rounds to zero keeps its minus sign ("-0.000").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bp {

inline constexpr std::string_view kLineEnd = "\r\n";
inline constexpr char kTab = '\t';

void AppendString(std::string& out, std::string_view text, int width);
void AppendChar(std::string& out, char c, int width);
void AppendInteger(std::string& out, std::int32_t value, int width);
void AppendReal(std::string& out, double value, int width, int decimals);

// The most bytes of a real's form before its padding (any double).
inline constexpr std::size_t kRealFormMost = 400;
// AppendReal into a buffer; returns the end of the item. It writes at most
// max(width, 32, the item's length) bytes (the bytes after the item are
// left for the next one to overwrite), so room for max(width,
// kRealFormMost) always does.
char* PutReal(char* to, double value, int width, int decimals);

}  // namespace bp
