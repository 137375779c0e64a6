#include "support/exact_decimal.h"

#include <gmp.h>

#include <cmath>
#include <cstdlib>

namespace bp::test {
namespace {

// An mpz_t that frees itself.
struct Z {
  Z() { mpz_init(v); }
  explicit Z(unsigned long n) { mpz_init_set_ui(v, n); }
  Z(const Z&) = delete;
  Z& operator=(const Z&) = delete;
  ~Z() { mpz_clear(v); }
  operator mpz_ptr() { return v; }
  mpz_t v;
};

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDecimalDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// A run of digits of `base` as a big integer; false when `text` is empty or
// holds anything else.
bool BigFromDigits(std::string_view text, int base, Z& out) {
  if (text.empty()) return false;
  for (char c : text)
    if (base == 10 ? !IsDecimalDigit(c) : !IsHexDigit(c)) return false;
  const std::string copy(text);
  return mpz_set_str(out, copy.c_str(), base) == 0;
}

}  // namespace

bool ExactInteger(std::string_view token, std::int32_t& value) {
  bool negative = false;
  if (!token.empty() && (token[0] == '+' || token[0] == '-')) {
    negative = token[0] == '-';
    token.remove_prefix(1);
  }
  Z magnitude;
  unsigned long limit;  // the magnitude must stay below it
  if (!token.empty() && token[0] == '$') {
    if (!BigFromDigits(token.substr(1), 16, magnitude)) return false;
    limit = 1ul << 32;
  } else {
    if (!BigFromDigits(token, 10, magnitude)) return false;
    limit = 1ul << 31;
  }
  if (mpz_cmp_ui(magnitude.v, limit) >= 0) return false;
  std::uint32_t bits = static_cast<std::uint32_t>(mpz_get_ui(magnitude));
  if (negative) bits = ~bits + 1;  // negated as a 32-bit value
  value = static_cast<std::int32_t>(bits);
  return true;
}

double ExactNearest40(std::string_view digits, int scale) {
  // v = n / d exactly.
  Z n, d(1), ten(10);
  const std::string copy(digits);
  mpz_set_str(n, copy.c_str(), 10);
  Z power;
  mpz_pow_ui(power, ten, static_cast<unsigned long>(std::abs(scale)));
  if (scale >= 0) {
    mpz_mul(n, n, power);
  } else {
    mpz_mul(d, d, power);
  }
  // e with 2^e <= v < 2^(e+1): compare n with d * 2^e.
  long e = static_cast<long>(mpz_sizeinbase(n, 2)) - static_cast<long>(mpz_sizeinbase(d, 2));
  auto at_least = [&](long exponent) {  // v >= 2^exponent
    Z left, right;
    mpz_set(left, n);
    mpz_set(right, d);
    if (exponent >= 0) {
      mpz_mul_2exp(right, right, static_cast<unsigned long>(exponent));
    } else {
      mpz_mul_2exp(left, left, static_cast<unsigned long>(-exponent));
    }
    return mpz_cmp(left, right) >= 0;
  };
  while (!at_least(e)) --e;
  while (at_least(e + 1)) ++e;
  // s = v * 2^(39 - e) lies in [2^39, 2^40); q = floor(s + 1/2) rounds a
  // half away from zero (the value is positive).
  const long shift = 39 - e;
  Z num, den;
  mpz_set(num, n);
  mpz_set(den, d);
  if (shift >= 0) {
    mpz_mul_2exp(num, num, static_cast<unsigned long>(shift));
  } else {
    mpz_mul_2exp(den, den, static_cast<unsigned long>(-shift));
  }
  // floor((2 num + den) / (2 den))
  mpz_mul_2exp(num, num, 1);
  mpz_add(num, num, den);
  mpz_mul_2exp(den, den, 1);
  Z q;
  mpz_fdiv_q(q, num, den);
  return std::ldexp(static_cast<double>(mpz_get_ui(q)), static_cast<int>(e - 39));
}

bool ExactReal(std::string_view token, double& value) {
  bool negative = false;
  if (!token.empty() && (token[0] == '+' || token[0] == '-')) {
    negative = token[0] == '-';
    token.remove_prefix(1);
  }
  // The mantissa ends at the exponent letter or at the end.
  const std::size_t letter = token.find_first_of("Ee");
  const std::string_view mantissa = token.substr(0, letter);
  std::int32_t exponent = 0;
  if (letter != std::string_view::npos) {
    if (!ExactInteger(token.substr(letter + 1), exponent) || exponent < -63 || exponent > 63) return false;
  }
  const std::size_t point = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
  if (point == std::string_view::npos && whole.empty()) return false;  // no digit and no point
  for (std::string_view run : {whole, fraction})
    for (char c : run)
      if (!IsDecimalDigit(c)) return false;  // also a second point
  const long scale = exponent - static_cast<long>(fraction.size());
  if (scale < -74 || scale > 38) return false;
  std::string digits = std::string(whole) + std::string(fraction);
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) {
    value = 0.0;
    return true;
  }
  const double magnitude = ExactNearest40(std::string_view(digits).substr(first), static_cast<int>(scale));
  if (magnitude > 0x1.fffffffffep126) return false;
  if (magnitude < 0x1p-128) {
    value = 0.0;
    return true;
  }
  value = negative ? -magnitude : magnitude;
  return true;
}

Decimal ExactDecimal(double x) {
  // |x| = m * 2^e exactly with an integer m.
  int e;
  const double fraction = std::frexp(std::fabs(x), &e);
  Z m, ten(10), power;
  mpz_set_d(m, std::ldexp(fraction, 53));
  e -= 53;
  // |x| = m * 2^e = m * 5^-e / 10^-e for e < 0.
  int decimal_shift = 0;  // |x| = m * 10^decimal_shift
  if (e >= 0) {
    mpz_mul_2exp(m, m, static_cast<unsigned long>(e));
  } else {
    mpz_ui_pow_ui(power, 5, static_cast<unsigned long>(-e));
    mpz_mul(m, m, power);
    decimal_shift = e;
  }
  char* text = mpz_get_str(nullptr, 10, m);
  std::string digits = text;
  void (*release)(void*, std::size_t);
  mp_get_memory_functions(nullptr, nullptr, &release);
  release(text, digits.size() + 1);
  Decimal d;
  d.exponent = static_cast<int>(digits.size()) + decimal_shift;
  digits.erase(digits.find_last_not_of('0') + 1);
  d.digits = digits;
  return d;
}

}  // namespace bp::test
