// A slow, exact model of how number tokens read, for the tests and the fuzz
// targets: written straight from the rules of the token forms with GMP's big
// integers, none of the product's code. Every function takes any bytes of
// any length.
//
// Integer form: optional sign, then decimal digits or "$" and hexadecimal
// digits; a decimal magnitude below 2^31, a hexadecimal one below 2^32 (the
// sign negates the 32-bit value).
//
// Real form: optional sign; digits, optionally "." and digits, or "." and
// digits (each run possibly empty, not both); optionally "E" or "e" and an
// integer of the integer form in -63..63. M (all the digits) * 10^(X - F)
// (F the digits after the point), the scale X - F in -74..38, is rounded to
// the nearest 40-bit significand, exactly halfway away from zero; a rounded
// value beyond (2 - 2^-39) * 2^126 is out of range, one below 2^-128 is 0,
// and there is no -0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bp::test {

// False when the token does not match its form or is out of range.
bool ExactInteger(std::string_view token, std::int32_t& value);
bool ExactReal(std::string_view token, double& value);

// The decimal M * 10^scale (digits of M, most significant first, M > 0)
// rounded to the nearest 40-bit significand, no range applied.
double ExactNearest40(std::string_view digits, int scale);

// The exact decimal expansion of a finite double: its digits (no leading or
// trailing zeros) and the exponent e with |x| = 0.D1D2... * 10^e. x != 0.
struct Decimal {
  std::string digits;
  int exponent = 0;
};
Decimal ExactDecimal(double x);

}  // namespace bp::test
