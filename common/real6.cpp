#include "common/real6.h"

namespace bp {

double RoundToReal6Precision(double x) {
  if (x == 0.0 || !std::isfinite(x)) return x;
  int exponent;
  const double m = std::frexp(std::fabs(x), &exponent);  // m in [0.5, 1)
  // The 40-bit significand as an integer in [2^39, 2^40); the double holds
  // it with 13 bits to spare, so adding one half and taking the floor is
  // exact and rounds ties away from zero.
  const double significand = std::floor(std::ldexp(m, 40) + 0.5);
  const double rounded = std::ldexp(significand, exponent - 40);
  return x < 0 ? -rounded : rounded;
}

Real6Bytes EncodeReal6(double x, Place place) {
  Real6Bytes bytes{};
  const double rounded = RoundToReal6Precision(x);
  const double magnitude = std::fabs(rounded);
  if (magnitude > kMaxReal) RaiseRuntimeError(kFloatingPointOverflow, place);
  if (magnitude < kMinReal) return bytes;  // zero, also for -0
  int exponent;
  const double m = std::frexp(magnitude, &exponent);  // magnitude = m * 2^exponent
  // 2^(e-129) * (1 + f/2^39) with 1 + f/2^39 = 2m, so e = exponent + 128.
  const auto fraction = static_cast<std::uint64_t>(std::ldexp(m, 40)) - (std::uint64_t(1) << 39);
  bytes[0] = static_cast<std::uint8_t>(exponent + 128);
  for (int b = 0; b < 5; ++b) bytes[1 + b] = static_cast<std::uint8_t>(fraction >> (8 * b));
  bytes[5] = static_cast<std::uint8_t>((fraction >> 32) & 0x7F);
  if (rounded < 0) bytes[5] |= 0x80;
  return bytes;
}

void RaiseOverflow(What step) { RaiseRuntimeError(kFloatingPointOverflow, {Where::kArithmetic, step}); }

}  // namespace bp
