#include "common/text_form.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace bp {
namespace {

void Pad(std::string& out, std::size_t length, int width) {
  if (width > 0 && static_cast<std::size_t>(width) > length) out.append(width - length, ' ');
}

// The first twelve significant digits of |value| (non-zero), truncated, and
// the decimal exponent e with |value| = D1.D2D3... * 10^e.
void TwelveDigits(double magnitude, char digits[12], int& exponent) {
  // Seventeen digits rounded give the truncated twelve unless the rounding
  // carried into them, which leaves digits 13 to 18 all zero; only then is
  // the exact expansion printed (a double has at most 767 of them).
  char text[800];
  std::snprintf(text, sizeof text, "%.17e", magnitude);
  bool carried = true;
  for (int i = 13; i <= 18; ++i) carried &= text[i] == '0';  // digits 13..18
  if (carried) std::snprintf(text, sizeof text, "%.780e", magnitude);
  digits[0] = text[0];
  std::memcpy(digits + 1, text + 2, 11);
  exponent = std::atoi(std::strchr(text, 'e') + 1);
}

}  // namespace

void AppendString(std::string& out, std::string_view text, int width) {
  Pad(out, text.size(), width);
  out.append(text);
}

void AppendChar(std::string& out, char c, int width) {
  Pad(out, 1, width);
  out.push_back(c);
}

void AppendInteger(std::string& out, std::int32_t value, int width) {
  char text[12];
  std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value) : value;
  int n = 0;
  do {
    text[sizeof text - 1 - n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) text[sizeof text - 1 - n++] = '-';
  AppendString(out, std::string_view(text + sizeof text - n, n), width);
}

void AppendReal(std::string& out, double value, int width, int decimals) {
  const int d = std::clamp(decimals, 0, 11);
  char digits[12];
  int e = 0;
  if (value == 0.0) {
    std::memset(digits, '0', sizeof digits);
  } else {
    TwelveDigits(std::fabs(value), digits, e);
  }
  // Keep n digits, those that reach the last decimal place (at most 11).
  int n = std::min(d + e + 1, 11);
  if (n < 0) {
    n = 0;  // the value does not reach the last decimal place
  } else if (digits[n] >= '5') {
    int p = n - 1;
    while (p >= 0 && digits[p] == '9') digits[p--] = '0';
    if (p >= 0) {
      ++digits[p];
    } else {  // the carry ran past the first digit (or n was 0)
      digits[0] = '1';
      n = 1;
      ++e;
    }
  }
  auto digit = [&](int index) { return index < n ? digits[index] : '0'; };

  char text[400];  // room for any double, though held values stay below 2^127
  int length = 0;
  if (std::signbit(value) && value != 0.0) text[length++] = '-';
  int next = 0;  // next digit of the digit string
  if (e < 0) {
    text[length++] = '0';
  } else {
    for (int i = 0; i <= e; ++i) text[length++] = digit(next++);
  }
  if (d > 0) {
    text[length++] = '.';
    int written = 0;
    if (e < 0) {
      for (; written < std::min(-e - 1, d); ++written) text[length++] = '0';
    }
    for (; written < d; ++written) text[length++] = digit(next++);
  }
  AppendString(out, std::string_view(text, length), width);
}

}  // namespace bp
