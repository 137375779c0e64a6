#include "common/text_form.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bp {
namespace {

void Pad(std::string& out, std::size_t length, int width) {
  if (width > 0 && static_cast<std::size_t>(width) > length) out.append(width - length, ' ');
}

__extension__ typedef unsigned __int128 U128;

// The first twelve significant digits of |value| (non-zero), truncated, and
// the decimal exponent e with |value| = D1.D2D3... * 10^e, by printing the
// exact expansion: for values the system never holds (beyond the six-byte
// range, infinities).
void TwelveDigitsPrinted(double magnitude, char digits[12], int& exponent) {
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

// The digits of 0..99, two by two.
constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// ".000" to ".999", four bytes each.
struct PointAndThree {
  char text[4000];
};
constexpr PointAndThree MakePointAndThree() {
  PointAndThree t{};
  for (int n = 0; n < 1000; ++n) {
    t.text[4 * n] = '.';
    t.text[4 * n + 1] = static_cast<char>('0' + n / 100);
    t.text[4 * n + 2] = static_cast<char>('0' + n / 10 % 10);
    t.text[4 * n + 3] = static_cast<char>('0' + n % 10);
  }
  return t;
}
constexpr PointAndThree kPointAndThree = MakePointAndThree();

// 5^n for 0 <= n <= 51 (5^51 < 2^119).
struct PowersOfFive {
  U128 power[52];
};
constexpr PowersOfFive MakePowersOfFive() {
  PowersOfFive t{};
  U128 p = 1;
  for (int n = 0; n < 52; ++n, p *= 5) t.power[n] = p;
  return t;
}
constexpr PowersOfFive kPowersOfFive = MakePowersOfFive();

// floor(m * 2^e * 10^q), known to lie below 10^13, for m < 2^53,
// m * 2^e < 2^127 and -27 <= q <= 51; exact in integers.
std::uint64_t ScaledFloor(std::uint64_t m, int e, int q) {
  if (q >= 0) {
    // m * 5^q * 2^(e + q), the product in three words.
    const U128 five = kPowersOfFive.power[q];
    const U128 low = static_cast<U128>(m) * static_cast<std::uint64_t>(five);
    const U128 high = static_cast<U128>(m) * static_cast<std::uint64_t>(five >> 64) + (low >> 64);
    const std::uint64_t w0 = static_cast<std::uint64_t>(low);
    const int shift = e + q;
    if (shift >= 0) return static_cast<std::uint64_t>(((high << 64) | w0) << shift);  // small: below 10^13
    // floor(P / 2^-shift) with P = high * 2^64 + w0
    const int right = -shift;
    if (right >= 192) return 0;
    if (right >= 64) return static_cast<std::uint64_t>(high >> (right - 64));
    return static_cast<std::uint64_t>((high << (64 - right)) | (w0 >> right));
  }
  // floor(m * 2^e / (5^p * 2^p)) = floor(floor(m * 2^(e - p)) / 5^p), p = -q
  const int p = -q;
  const int shift = e - p;
  const U128 a = shift >= 0 ? static_cast<U128>(m) << shift : static_cast<U128>(shift > -64 ? m >> -shift : 0);
  return static_cast<std::uint64_t>(a / static_cast<std::uint64_t>(kPowersOfFive.power[p]));
}

// The same digits computed exactly in integers, for every value the system
// holds (2^-128 <= magnitude < 2^127); others go to TwelveDigitsPrinted.
void TwelveDigits(double magnitude, char digits[12], int& exponent) {
  if (!(magnitude >= 0x1p-128 && magnitude < 0x1p127)) {
    TwelveDigitsPrinted(magnitude, digits, exponent);
    return;
  }
  // magnitude = m * 2^e, 2^52 <= m < 2^53, and 2^b <= magnitude < 2^(b+1).
  std::uint64_t bits;
  std::memcpy(&bits, &magnitude, sizeof bits);
  const int b = static_cast<int>(bits >> 52) - 1023;
  const std::uint64_t m = (bits & ((std::uint64_t(1) << 52) - 1)) | (std::uint64_t(1) << 52);
  const int e = b - 52;
  // k = floor(b * log10(2)) is floor(log10(magnitude)) or one less, so
  // floor(magnitude * 10^(11 - k)) has twelve digits or thirteen.
  int k = (b * 78913) >> 18;
  std::uint64_t n = ScaledFloor(m, e, 11 - k);
  if (n >= 1000000000000u) {
    n /= 10;  // floor(floor(x) / 10) = floor(x / 10)
    ++k;
  }
  exponent = k;
  // Two halves of six digits, each as three pairs: short, independent chains.
  const auto six = [&](std::uint32_t x, char* out) {
    const std::uint32_t a = x / 10000, b = x / 100 % 100, c = x % 100;
    std::memcpy(out, kPairs + 2 * a, 2);
    std::memcpy(out + 2, kPairs + 2 * b, 2);
    std::memcpy(out + 4, kPairs + 2 * c, 2);
  };
  six(static_cast<std::uint32_t>(n / 1000000), digits);
  six(static_cast<std::uint32_t>(n % 1000000), digits + 6);
}

// 10^n for 0 <= n <= 11.
constexpr std::uint64_t kPowersOfTen[12] = {1,       10,       100,       1000,       10000,       100000,
                                            1000000, 10000000, 100000000, 1000000000, 10000000000, 100000000000};

// The fixed form of a value with |value| < 10^(11 - d), d decimals: its
// shown digits reach the last decimal place, and rounding the first twelve
// digits at that place by the digit after it is rounding the exact value
// (its digits before that place are its exact digits, and a tail of
// digits is half or more exactly when its first digit is 5 or more). So
// the form is R = |value| * 10^d rounded half away from zero, an integer
// below 10^11 + 1, written with d decimals. R comes exactly from the
// value's bits: m * 10^d * 2^q in 128 bits, rounded at bit -q.
// Writes the form before `end` and returns where it begins.
// R split at the point, the sign and the form's length.
struct NearForm {
  std::uint64_t whole, fraction;
  bool negative;
  std::size_t length;
};

// kD >= 0: d is kD, known here (the report's three decimals).
template <int kD = -1>
[[gnu::always_inline]] inline NearForm NearUnits(double value, int d) {
  if constexpr (kD >= 0) d = kD;
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t m = bits & ((std::uint64_t(1) << 52) - 1);
  int q = -1074;  // subnormal: m * 2^-1074
  if (biased != 0) {
    m |= std::uint64_t(1) << 52;
    q = biased - 1075;
  }
  const U128 product = static_cast<U128>(m) * kPowersOfTen[d];
  std::uint64_t r;
  if (q >= 0) {
    r = static_cast<std::uint64_t>(product << q);  // an integer value below 10^11
  } else if (q > -128) {
    r = static_cast<std::uint64_t>((product + (static_cast<U128>(1) << (-q - 1))) >> -q);
  } else {
    r = 0;  // below 2^-38
  }
  NearForm form;
  form.whole = r / kPowersOfTen[d];
  form.fraction = r - form.whole * kPowersOfTen[d];
  form.negative = (bits >> 63) != 0 && value != 0.0;
  std::size_t digits = 1;
  while (digits < 12 && form.whole >= kPowersOfTen[digits]) ++digits;
  form.length = form.negative + digits + (d > 0 ? static_cast<std::size_t>(d) + 1 : 0);
  return form;
}

// The form before `end`, its digits from the last, two at a time; returns
// where it begins.
template <int kD = -1>
[[gnu::always_inline]] inline char* WriteNear(char* end, const NearForm& form, int d) {
  char* p = end;
  std::uint64_t fraction = form.fraction;
  int i = d;
  if constexpr (kD == 3) {  // ".ddd" at once
    p -= 4;
    std::memcpy(p, kPointAndThree.text + 4 * fraction, 4);
    i = 0;
  }
  for (; i >= 2; i -= 2) {
    p -= 2;
    std::memcpy(p, kPairs + 2 * (fraction % 100), 2);
    fraction /= 100;
  }
  if (i != 0) *--p = static_cast<char>('0' + fraction);
  if (kD != 3 && d > 0) *--p = '.';
  std::uint64_t w = form.whole;
  for (; w >= 100; w /= 100) {
    p -= 2;
    std::memcpy(p, kPairs + 2 * (w % 100), 2);
  }
  if (w >= 10) {
    p -= 2;
    std::memcpy(p, kPairs + 2 * w, 2);
  } else {
    *--p = static_cast<char>('0' + w);
  }
  if (form.negative) *--p = '-';
  return p;
}

char* NearReal(char* end, double value, int d) { return WriteNear(end, NearUnits(value, d), d); }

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

// The form of a real, unpadded, in text[0, length); the length.
std::size_t FormReal(char (&text)[kRealFormMost], double value, int decimals) {
  const int d = std::clamp(decimals, 0, 11);
  // 10^(11 - d), each exact in a double.
  static constexpr double kNear[12] = {1e11, 1e10, 1e9, 1e8, 1e7, 1e6, 1e5, 1e4, 1e3, 1e2, 1e1, 1e0};
  if (std::fabs(value) < kNear[d]) {
    char* const begin = NearReal(text + kRealFormMost, value, d);
    const std::size_t length = static_cast<std::size_t>(text + kRealFormMost - begin);
    std::memmove(text, begin, length);
    return length;
  }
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
  return static_cast<std::size_t>(length);
}

void AppendReal(std::string& out, double value, int width, int decimals) {
  char text[kRealFormMost];
  AppendString(out, std::string_view(text, FormReal(text, value, decimals)), width);
}

char* PutReal(char* to, double value, int width, int decimals) {
  const int d = std::clamp(decimals, 0, 11);
  static constexpr double kNear[12] = {1e11, 1e10, 1e9, 1e8, 1e7, 1e6, 1e5, 1e4, 1e3, 1e2, 1e1, 1e0};
  // The commonest: the form (at most 13 bytes) and its padding within 32
  // bytes, written in place over 32 blanks (the buffer has room for them;
  // the blanks after the item are the next item's to overwrite).
  if (std::fabs(value) < kNear[d] && width <= 32) [[likely]] {
    std::memset(to, ' ', 32);
    if (d == 3) {
      const NearForm form = NearUnits<3>(value, 3);
      const std::size_t n = std::max(form.length, static_cast<std::size_t>(width));
      WriteNear<3>(to + n, form, 3);
      return to + n;
    }
    const NearForm form = NearUnits(value, d);
    const std::size_t n = std::max(form.length, static_cast<std::size_t>(width));
    WriteNear(to + n, form, d);
    return to + n;
  }
  char text[kRealFormMost];
  const char* begin = text;
  std::size_t length;
  if (std::fabs(value) < kNear[d]) {
    begin = NearReal(text + 32, value, d);
    length = static_cast<std::size_t>(text + 32 - begin);
  } else {
    length = FormReal(text, value, d);
  }
  if (width > 0 && static_cast<std::size_t>(width) > length) {
    std::memset(to, ' ', static_cast<std::size_t>(width) - length);
    to += static_cast<std::size_t>(width) - length;
  }
  std::memcpy(to, begin, length);
  return to + length;
}

}  // namespace bp
