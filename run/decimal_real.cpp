#include "run/decimal_real.h"

#include <bit>
#include <cstring>

namespace bp {
namespace {

__extension__ typedef unsigned __int128 U128;

// ---- a small unsigned big integer: 16 limbs of 64 bits, least first ----

struct Big {
  static constexpr int kLimbs = 16;  // 1024 bits: M < 10^240 times 10^38, with room to align
  std::uint64_t limb[kLimbs] = {};
  int size = 0;  // limbs in use; limb[size - 1] != 0 unless size == 0
};

constexpr void Trim(Big& a) {
  while (a.size > 0 && a.limb[a.size - 1] == 0) --a.size;
}

// a = a * factor + addend
constexpr void MulAdd(Big& a, std::uint64_t factor, std::uint64_t addend) {
  U128 carry = addend;
  for (int i = 0; i < a.size; ++i) {
    const U128 product = static_cast<U128>(a.limb[i]) * factor + carry;
    a.limb[i] = static_cast<std::uint64_t>(product);
    carry = product >> 64;
  }
  if (carry != 0) a.limb[a.size++] = static_cast<std::uint64_t>(carry);
}

constexpr int BitLength(const Big& a) {
  return a.size == 0 ? 0 : 64 * a.size - std::countl_zero(a.limb[a.size - 1]);
}

// a = a * 2^bits
constexpr void ShiftLeft(Big& a, int bits) {
  const int words = bits / 64, rest = bits % 64;
  if (a.size == 0) return;
  int top = a.size + words;
  a.limb[top] = 0;
  for (int i = a.size - 1; i >= 0; --i) {
    if (rest != 0) a.limb[i + words + 1] |= a.limb[i] >> (64 - rest);
    a.limb[i + words] = a.limb[i] << rest;
  }
  for (int i = 0; i < words; ++i) a.limb[i] = 0;
  a.size = top + 1;
  Trim(a);
}

// a = floor(a / 2)
constexpr void HalveBig(Big& a) {
  for (int i = 0; i < a.size; ++i) {
    a.limb[i] >>= 1;
    if (i + 1 < a.size) a.limb[i] |= a.limb[i + 1] << 63;
  }
  Trim(a);
}

constexpr bool NotLess(const Big& a, const Big& b) {
  if (a.size != b.size) return a.size > b.size;
  for (int i = a.size - 1; i >= 0; --i)
    if (a.limb[i] != b.limb[i]) return a.limb[i] > b.limb[i];
  return true;
}

// a = a - b, for a >= b
constexpr void Subtract(Big& a, const Big& b) {
  std::uint64_t borrow = 0;
  for (int i = 0; i < a.size; ++i) {
    const std::uint64_t x = a.limb[i], y = i < b.size ? b.limb[i] : 0;
    const std::uint64_t d = x - y - borrow;
    borrow = (x < y || (x == y && borrow != 0)) ? 1 : 0;
    a.limb[i] = d;
  }
  Trim(a);
}

constexpr Big FromWord(std::uint64_t w) {
  Big a;
  a.limb[0] = w;
  a.size = w != 0 ? 1 : 0;
  return a;
}

// floor(numerator / divisor) for a quotient below 2^bits; the numerator
// keeps the remainder.
constexpr U128 SmallQuotient(Big& numerator, Big divisor, int bits) {
  ShiftLeft(divisor, bits - 1);
  U128 quotient = 0;
  for (int i = bits - 1; i >= 0; --i) {
    if (NotLess(numerator, divisor)) {
      Subtract(numerator, divisor);
      quotient |= static_cast<U128>(1) << i;
    }
    HalveBig(divisor);
  }
  return quotient;
}

// ---- tables of the fast way ----

// 5^s for 0 <= s <= 38 (5^38 < 2^89).
struct PowersOfFive {
  U128 power[kGreatestScale + 1];
};
constexpr PowersOfFive MakePowersOfFive() {
  PowersOfFive t{};
  U128 p = 1;
  for (int s = 0; s <= kGreatestScale; ++s, p *= 5) t.power[s] = p;
  return t;
}
constexpr PowersOfFive kPowersOfFive = MakePowersOfFive();

// For 1 <= k <= 74: floor(2^(127 + L) / 5^k) with L the bit length of 5^k,
// so that the reciprocal lies in [2^127, 2^128); and 127 + L.
struct Reciprocals {
  U128 reciprocal[-kLeastScale + 1];
  int shift[-kLeastScale + 1];
};
constexpr Reciprocals MakeReciprocals() {
  Reciprocals t{};
  Big five = FromWord(1);
  for (int k = 1; k <= -kLeastScale; ++k) {
    MulAdd(five, 5, 0);
    const int length = BitLength(five);
    Big numerator = FromWord(1);
    ShiftLeft(numerator, 127 + length);
    t.reciprocal[k] = SmallQuotient(numerator, five, 128);
    t.shift[k] = 127 + length;
  }
  return t;
}
constexpr Reciprocals kReciprocals = MakeReciprocals();

// q * 2^exponent as a double, q in [2^39, 2^40].
double FromSignificand(std::uint64_t q, int exponent) {
  if (q == std::uint64_t(1) << 40) {
    q >>= 1;
    ++exponent;
  }
  const std::uint64_t bits =
      (static_cast<std::uint64_t>(exponent + 39 + 1023) << 52) | ((q - (std::uint64_t(1) << 39)) << 13);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// A 192-bit product m * p, three words, least first.
struct Wide {
  std::uint64_t w0, w1, w2;
};
Wide Multiply(std::uint64_t m, U128 p) {
  const U128 low = static_cast<U128>(m) * static_cast<std::uint64_t>(p);
  const U128 high = static_cast<U128>(m) * static_cast<std::uint64_t>(p >> 64);
  const U128 middle = (low >> 64) + static_cast<std::uint64_t>(high);
  return {static_cast<std::uint64_t>(low), static_cast<std::uint64_t>(middle),
          static_cast<std::uint64_t>(high >> 64) + static_cast<std::uint64_t>(middle >> 64)};
}

// Shifts x left so that its top bit is bit 191 (x != 0); the shift.
int Normalize(Wide& x) {
  int shift = 0;
  while (x.w2 == 0) {  // whole words first
    x.w2 = x.w1;
    x.w1 = x.w0;
    x.w0 = 0;
    shift += 64;
  }
  const int bits = std::countl_zero(x.w2);
  if (bits != 0) {
    x.w2 = (x.w2 << bits) | (x.w1 >> (64 - bits));
    x.w1 = (x.w1 << bits) | (x.w0 >> (64 - bits));
    x.w0 <<= bits;
  }
  return shift + bits;
}

}  // namespace

bool NearestReal6Fast(std::uint64_t m, int scale, double& value) {
  // With x normalised to bits 0..191, the kept significand is bits 152..191
  // and bit 151 decides: a half or more rounds up (a tie away from zero).
  if (scale >= 0) {
    // m * 10^s = m * 5^s * 2^s, all exact.
    Wide x = Multiply(m, kPowersOfFive.power[scale]);
    const int shift = Normalize(x);
    const std::uint64_t q = (x.w2 >> 24) + ((x.w2 >> 23) & 1);
    value = FromSignificand(q, 152 + scale - shift);
    return true;
  }
  // m * 10^-k = m * 2^-k / 5^k, with R = floor(2^b / 5^k) = 2^b / 5^k - d,
  // 0 <= d < 1: x = m' * R falls short of the exact m' * 2^b / 5^k by
  // m' * d < 2^64 (2^65 after the one-bit normalisation). So a set half bit
  // in x is a half or more in the exact value too (round up), and a
  // remainder r below the half bit with r < 2^151 - 2^65 stays below a half
  // in the exact value (round down).
  const int k = -scale;
  const int m_shift = std::countl_zero(m);
  Wide x = Multiply(m << m_shift, kReciprocals.reciprocal[k]);
  // Both factors have their top bit set: the product's is bit 190 or 191.
  const int shift = static_cast<int>(~x.w2 >> 63);
  x.w2 = (x.w2 << shift) | (x.w1 >> (63 - shift) >> 1);
  x.w1 = (x.w1 << shift) | (x.w0 >> (63 - shift) >> 1);
  const bool half = ((x.w2 >> 23) & 1) != 0;
  // Otherwise r >= 2^151 - 2^65, bits 65..150 all ones: undecided.
  if (!half && (x.w2 & 0x7FFFFF) == 0x7FFFFF && (x.w1 >> 1) == (std::uint64_t(1) << 63) - 1) return false;
  const std::uint64_t q = (x.w2 >> 24) + (half ? 1 : 0);
  value = FromSignificand(q, 152 - kReciprocals.shift[k] - k - m_shift - shift);
  return true;
}

double NearestReal6Exact(std::string_view digits, int scale) {
  // numerator / denominator = M * 10^scale exactly.
  Big numerator;
  for (const char c : digits)
    if (c != '.') MulAdd(numerator, 10, static_cast<std::uint64_t>(c - '0'));
  Big denominator = FromWord(1);
  for (int s = 0; s < scale; ++s) MulAdd(numerator, 10, 0);
  for (int s = 0; s > scale; --s) MulAdd(denominator, 10, 0);
  // Align them so that the quotient Q = floor(numerator / denominator)
  // lies in [2^40, 2^42), the value being about Q * 2^exponent.
  int exponent = BitLength(numerator) - BitLength(denominator) - 41;
  if (exponent > 0) {
    ShiftLeft(denominator, exponent);
  } else {
    ShiftLeft(numerator, -exponent);
  }
  const auto quotient = static_cast<std::uint64_t>(SmallQuotient(numerator, denominator, 42));
  // The top 40 bits are kept; the next bit decides, floor(floor(x)/2^j)
  // being floor(x/2^j).
  const int top = 63 - std::countl_zero(quotient);  // 40 or 41
  const std::uint64_t q = (quotient >> (top - 39)) + ((quotient >> (top - 40)) & 1);
  return FromSignificand(q, exponent + top - 39);
}

}  // namespace bp
