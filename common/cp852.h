// Code page 852, the character set of every text the system writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bp {

// Unicode code point of a code page 852 byte.
char32_t CodePointOfCp852(std::uint8_t byte);

// The code page 852 byte of a code point, or -1 when it has none.
int Cp852OfCodePoint(char32_t code_point);

// Converts UTF-8 text (the system's texts as written in the sources) into
// code page 852; characters without a byte there become '?'.
std::string Cp852(std::string_view utf8);

// Appends the UTF-8 form of code page 852 text (for a terminal).
void AppendUtf8OfCp852(std::string& out, std::string_view cp852);

}  // namespace bp
