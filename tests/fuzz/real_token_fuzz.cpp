// Fuzz target: the real token form. ParseReal against the exact model
// (GMP): the same verdict and the same bits, so also never a -0.
//
// Input: a first byte whose low bit chooses how the token is made.
// - 0: the rest of the input is the token, as it is.
// - 1: a token built at or near a halfway point between two neighbouring
//   six-byte reals (or at one of them), where a wrong rounding shows; the
//   bytes after the first one say which point, how near, and in which
//   spelling (point, exponent, zeros, sign).
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "run/text_reader.h"
#include "support/exact_decimal.h"

namespace bp::fuzz {
namespace {

// Adds one unit in the last place of the decimal digits 0.D * 10^e.
void AddUnit(std::string& digits, int& e) {
  for (std::size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return;
    }
    digits[i] = '0';
  }
  digits.insert(digits.begin(), '1');
  ++e;
}

// Takes one unit in the last place away (the digits stay positive: the
// last digit of an exact expansion is never 0, a rounded one may be).
void SubtractUnit(std::string& digits) {
  for (std::size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '0') {
      --digits[i];
      return;
    }
    digits[i] = '9';
  }
}

// 0.D * 10^e spelt as a token; `form` picks the spelling, `power` the
// exponent written.
std::string Spell(const std::string& digits, int e, std::uint8_t form, std::uint8_t power) {
  const bool exponent = (form & 1) != 0;
  const int x = exponent ? static_cast<int>(power % 139) - 69 : 0;  // a little beyond -63..63
  const int before = e - x;  // digits before the point
  const int length = static_cast<int>(digits.size());
  std::string token;
  if ((form & 2) != 0) token += (form & 4) != 0 ? "-" : "+";
  if ((form & 8) != 0) token += "00";
  if (before <= 0) {
    token += (form & 16) != 0 ? "0." : ".";
    token.append(static_cast<std::size_t>(-before), '0');
    token += digits;
  } else if (before >= length) {
    token += digits;
    token.append(static_cast<std::size_t>(before - length), '0');
    if ((form & 16) != 0) token += ".";
  } else {
    token += digits.substr(0, static_cast<std::size_t>(before)) + "." + digits.substr(static_cast<std::size_t>(before));
  }
  if ((form & 32) != 0 && token.find('.') != std::string::npos) token += "000";
  if (exponent) {
    token += (form & 64) != 0 ? "E" : "e";
    if (x < 0) {
      token += "-";
    } else if ((form & 4) != 0) {
      token += "+";
    }
    char magnitude[16];
    std::snprintf(magnitude, sizeof magnitude, (form & 128) != 0 ? "$%X" : "%d", static_cast<unsigned>(std::abs(x)));
    token += magnitude;
  }
  return token;
}

std::string BuiltToken(Input& in) {
  const std::uint64_t q = (std::uint64_t(1) << 39) | (in.Bits(5) & ((std::uint64_t(1) << 39) - 1));
  const int exponent = static_cast<int>(in.Bits(2) % 280) - 145;  // -128..126 and beyond both ends
  const std::uint8_t kind = in.Byte(), keep = in.Byte(), count = in.Byte(), form = in.Byte(), power = in.Byte();
  // The halfway point above q * 2^(exponent-39), or that real itself: at
  // most 41 bits, so a double.
  const double anchor = (kind & 8) != 0 ? std::ldexp(static_cast<double>(q), exponent - 39)
                                        : std::ldexp(static_cast<double>(2 * q + 1), exponent - 40);
  const test::Decimal exact = test::ExactDecimal(anchor);
  std::string digits = exact.digits;
  int e = exact.exponent;
  const std::size_t kept = 1 + keep % 64;
  switch (kind & 7) {
    case 0:  // exactly
      break;
    case 1:  // cut short: just below, unless only zeros went
      if (digits.size() > kept) digits.resize(kept);
      break;
    case 2:  // cut short, one unit up: just above
      if (digits.size() > kept) digits.resize(kept);
      AddUnit(digits, e);
      break;
    case 3:  // a little above
      digits += std::string(count % 48, '0') + "1";
      break;
    case 4:  // a little below
      SubtractUnit(digits);
      digits += std::string(count % 48, '9');
      break;
    case 5:  // cut short, then rounded to nearest by hand (a near-tie)
      if (digits.size() > kept) {
        const bool up = digits[kept] >= '5';
        digits.resize(kept);
        if (up) AddUnit(digits, e);
      }
      break;
    default: {  // any continuation
      const std::string_view rest = in.Rest();
      for (std::size_t i = 0; i < rest.size() && i < 200; ++i)
        digits.push_back(static_cast<char>('0' + static_cast<unsigned char>(rest[i]) % 10));
      break;
    }
  }
  return Spell(digits, e, form, power);
}

void Compare(std::string_view token) {
  double value = 12345, exact = 54321;
  const bool valid = ParseReal(token, value);
  if (valid != test::ExactReal(token, exact))
    Fail("token %s: ParseReal %s it, the exact model does not", Quoted(token).c_str(), valid ? "accepts" : "refuses");
  if (valid && std::bit_cast<std::uint64_t>(value) != std::bit_cast<std::uint64_t>(exact))
    Fail("token %s: ParseReal %a, the exact model %a", Quoted(token).c_str(), value, exact);
}

}  // namespace
}  // namespace bp::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace bp::fuzz;
  Input in(data, size);
  if ((in.Byte() & 1) == 0) {
    Compare(in.Rest());
  } else {
    Compare(BuiltToken(in));
  }
  return 0;
}
