// Fuzz target: the six-byte codec, against a model written from the format's
// rules with frexp and integers (none of the codec's bit tricks).
//
// Input: 8 bytes, the bits of a double x (any: zeros, subnormals,
// infinities, NaNs), then 6 bytes of a record.
// - EncodeReal6(x): |x| rounded to 40 bits, halfway away from zero; a
//   rounded magnitude above (2 - 2^-39) * 2^126 (and inf, NaN) is runtime
//   error 205 at the place given, one below 2^-128 six zero bytes; never a
//   negative zero. DecodeReal6 of the record gives back the rounded value.
// - RoundToReal6Precision(x): the same rounding, no range.
// - InRange and Checked: the range rule on x itself.
// - DecodeReal6 of any record: exact, +0 when byte 0 is 0; encoding it again
//   gives the same six bytes (six zero bytes for a zero).
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/real6.h"
#include "fuzz/fuzz_support.h"

namespace bp::fuzz {
namespace {

using Bits = std::uint64_t;

constexpr Place kPlace{Where::kArithmetic, What::kEncodeReal};

std::string Hex(const Real6Bytes& b) {
  char text[32];
  std::snprintf(text, sizeof text, "%02X %02X %02X %02X %02X %02X", b[0], b[1], b[2], b[3], b[4], b[5]);
  return text;
}

// |x| (finite, not 0) rounded to a 40-bit significand q * 2^(e-40), q in
// [2^39, 2^40).
void Round40(double x, std::uint64_t& q, int& e) {
  const double m = std::frexp(std::fabs(x), &e);  // |x| = m * 2^e, 1/2 <= m < 1
  const auto significand = static_cast<std::uint64_t>(std::ldexp(m, 53));  // exact, below 2^53
  q = (significand + (std::uint64_t(1) << 12)) >> 13;  // to 40 bits, a half up
  if (q == std::uint64_t(1) << 40) {
    q >>= 1;
    ++e;
  }
}

void CheckEncode(double x) {
  const Bits bits = std::bit_cast<Bits>(x);
  // The model: the rounded value, and the record or the error.
  bool overflow = !std::isfinite(x);
  double rounded = x;  // RoundToReal6Precision keeps 0, inf and NaN
  Real6Bytes record{};
  if (std::isfinite(x) && x != 0) {
    std::uint64_t q;
    int e;
    Round40(x, q, e);
    rounded = std::copysign(std::ldexp(static_cast<double>(q), e - 40), x);
    // q * 2^(e-40) = (q / 2^39) * 2^(e-1): the six-byte exponent is e - 1.
    const int biased = e - 1 + 129;
    overflow = biased > 255;
    if (!overflow && biased >= 1) {
      const std::uint64_t fraction = q - (std::uint64_t(1) << 39);
      record[0] = static_cast<std::uint8_t>(biased);
      for (int b = 1; b <= 5; ++b) record[b] = static_cast<std::uint8_t>(fraction >> (8 * (b - 1)));
      if (std::signbit(x)) record[5] |= 0x80;
    }
  }

  const double actual = RoundToReal6Precision(x);
  if (std::isnan(x) ? !std::isnan(actual) : std::bit_cast<Bits>(actual) != std::bit_cast<Bits>(rounded))
    Fail("RoundToReal6Precision(%a) = %a, the model %a", x, actual, rounded);

  Real6Bytes encoded{};
  const Outcome outcome = OutcomeOf([&] { encoded = EncodeReal6(x, kPlace); });
  const Outcome expected = overflow ? Outcome{kFloatingPointOverflow, kPlace} : Outcome{};
  if (!(outcome == expected))
    Fail("EncodeReal6(%a, bits %016llX): %s, the model %s", x, static_cast<unsigned long long>(bits),
         Describe(outcome).c_str(), Describe(expected).c_str());
  if (overflow) return;
  if (encoded != record) Fail("EncodeReal6(%a) = %s, the model %s", x, Hex(encoded).c_str(), Hex(record).c_str());
  // Back: the rounded value, or +0 for what became zero.
  const double back = DecodeReal6(encoded.data());
  const double value = record[0] == 0 ? 0.0 : rounded;
  if (std::bit_cast<Bits>(back) != std::bit_cast<Bits>(value))
    Fail("DecodeReal6(EncodeReal6(%a)) = %a, the model %a", x, back, value);
}

void CheckRange(double x) {
  const double a = std::fabs(x);
  const bool beyond = a > kMaxReal;  // NaN is not beyond; inf is
  const double expected = a < kMinReal ? 0.0 : x;
  bool overflow = false;
  const double inRange = InRange(x, overflow);
  if (overflow != beyond) Fail("InRange(%a) says overflow %d, the model %d", x, overflow, beyond);
  if (!beyond && !std::isnan(x) && std::bit_cast<Bits>(inRange) != std::bit_cast<Bits>(expected))
    Fail("InRange(%a) = %a, the model %a", x, inRange, expected);
  double checked = 0;
  const Outcome outcome = OutcomeOf([&] { checked = Checked(x, What::kAccumulate); });
  const Outcome overflowAt{kFloatingPointOverflow, {Where::kArithmetic, What::kAccumulate}};
  if (!(outcome == (beyond ? overflowAt : Outcome{})))
    Fail("Checked(%a): %s, the model %s", x, Describe(outcome).c_str(), beyond ? "205" : "no error");
  if (!beyond && !std::isnan(x) && std::bit_cast<Bits>(checked) != std::bit_cast<Bits>(expected))
    Fail("Checked(%a) = %a, the model %a", x, checked, expected);
}

void CheckDecode(const Real6Bytes& record) {
  const double expected = DecodeByTheRules(record.data());
  const double value = DecodeReal6(record.data());
  if (std::bit_cast<Bits>(value) != std::bit_cast<Bits>(expected))
    Fail("DecodeReal6(%s) = %a, the model %a", Hex(record).c_str(), value, expected);
  Real6Bytes again{};
  const Outcome outcome = OutcomeOf([&] { again = EncodeReal6(value, kPlace); });
  if (outcome.code != 0) Fail("EncodeReal6(DecodeReal6(%s)): %s", Hex(record).c_str(), Describe(outcome).c_str());
  const Real6Bytes same = record[0] == 0 ? Real6Bytes{} : record;
  if (again != same)
    Fail("EncodeReal6(DecodeReal6(%s)) = %s, the model %s", Hex(record).c_str(), Hex(again).c_str(),
         Hex(same).c_str());
}

}  // namespace
}  // namespace bp::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace bp::fuzz;
  Input in(data, size);
  const double x = std::bit_cast<double>(in.Bits(8));
  CheckEncode(x);
  CheckRange(x);
  bp::Real6Bytes record;
  for (auto& byte : record) byte = in.Byte();
  CheckDecode(record);
  return 0;
}
