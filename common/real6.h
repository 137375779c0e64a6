// The six-byte real: the number type of every file and every result.
//
// Byte layout (byte 0 first in memory and in files):
//   byte 0     exponent e, unsigned, biased by 129; e = 0 means zero
//   bytes 1-4  fraction bits 0..31, least significant byte first
//   byte 5     bits 0..6: fraction bits 32..38; bit 7: sign (1 = negative)
// value = (-1)^s * 2^(e-129) * (1 + f / 2^39)
//
// Examples: 1.0 = 81 00 00 00 00 00, -1.0 = 81 00 00 00 00 80,
//           0.5 = 80 00 00 00 00 00, 100.0 = 87 00 00 00 00 48,
//           0.1 = 7D CD CC CC CC 4C.
//
// Values are held as doubles. After every arithmetic result the range
// rule of the format applies (see Checked below): a magnitude above
// kMaxReal ends the run with runtime error 205, a non-zero magnitude below
// kMinReal becomes +0, and there is no negative zero.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/errors.h"

namespace bp {

using Real6Bytes = std::array<std::uint8_t, 6>;

// (2 - 2^-39) * 2^126 and 2^-128.
inline constexpr double kMaxReal = 0x1.fffffffffep126;
inline constexpr double kMinReal = 0x1p-128;

namespace real6_detail {
inline constexpr std::uint64_t kSignBit = std::uint64_t(1) << 63;
// Half a unit of the 40-bit significand in a double's bits, and the 13 bits
// of its 52-bit fraction that lie below that unit.
inline constexpr std::uint64_t kHalfUnit = std::uint64_t(1) << 12;
inline constexpr std::uint64_t kBelowUnit = (std::uint64_t(1) << 13) - 1;
// The magnitude of a normal double rounded to the nearest 40-bit
// significand, ties away from zero: adding half a unit to the bits and
// clearing the bits below the unit; a carry runs into the exponent as it
// should (1.11...1 becomes 10.0).
constexpr std::uint64_t RoundedMagnitude(std::uint64_t magnitude) { return (magnitude + kHalfUnit) & ~kBelowUnit; }
}  // namespace real6_detail

// Rounds |x| to the nearest 40-bit significand, ties away from zero.
// The result may be 2^127 (beyond kMaxReal) or below kMinReal; the caller
// applies the range. Zero, infinities and NaN stay as they are.
inline double RoundToReal6Precision(double x) {
  using namespace real6_detail;
  const auto bits = std::bit_cast<std::uint64_t>(x);
  const std::uint64_t magnitude = bits & ~kSignBit;
  if (magnitude >= 0x7FF0000000000000u || magnitude == 0) return x;
  if (magnitude < 0x0010000000000000u) return RoundToReal6Precision(x * 0x1p64) * 0x1p-64;  // subnormal: exact scaling
  return std::bit_cast<double>(RoundedMagnitude(magnitude) | (bits & kSignBit));
}

// Encodes x: rounding to 40 bits, overflow is runtime error 205 at `place`
// (also for infinities and NaN), underflow gives six zero bytes.
inline Real6Bytes EncodeReal6(double x, Place place) {
  using namespace real6_detail;
  const auto bits = std::bit_cast<std::uint64_t>(x);
  // Positive doubles are ordered as their bits.
  const std::uint64_t rounded = RoundedMagnitude(bits & ~kSignBit);
  if (rounded > std::bit_cast<std::uint64_t>(kMaxReal)) RaiseRuntimeError(kFloatingPointOverflow, place);
  Real6Bytes bytes{};
  if (rounded < std::bit_cast<std::uint64_t>(kMinReal)) return bytes;  // zero, also for -0
  // The six bytes as one word, byte 0 lowest: the exponent (double bias
  // 1023, six-byte bias 129), the 39 fraction bits, the sign.
  const std::uint64_t word = ((rounded >> 52) - 894) | (((rounded >> 13) & ((std::uint64_t(1) << 39) - 1)) << 8) |
                             ((bits & kSignBit) >> 16);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(bytes.data(), &word, bytes.size());  // whole stores, not six byte stores
  } else {
    for (int b = 0; b < 6; ++b) bytes[b] = static_cast<std::uint8_t>(word >> (8 * b));
  }
  return bytes;
}

// Exact decoding: every six-byte real is a double.
inline double DecodeReal6(const std::uint8_t* b) {
  const unsigned e = b[0];
  if (e == 0) return 0.0;
  const std::uint64_t fraction = std::uint64_t(b[1]) | (std::uint64_t(b[2]) << 8) |
                                 (std::uint64_t(b[3]) << 16) | (std::uint64_t(b[4]) << 24) |
                                 (std::uint64_t(b[5] & 0x7F) << 32);
  const std::uint64_t sign = std::uint64_t(b[5] >> 7) << 63;
  // Double exponent bias 1023: e - 129 + 1023 = e + 894, always normal.
  const std::uint64_t bits = sign | (std::uint64_t(e + 894) << 52) | (fraction << 13);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

[[noreturn]] [[gnu::cold]] void RaiseOverflow(What step);

// The range rule, branch-free so that loops over neurons vectorise:
// `overflow` collects whether any result was beyond kMaxReal; the caller
// tests it once after the loop and raises runtime error 205. Tiny results
// and -0 become +0.
inline double InRange(double v, bool& overflow) {
  const double a = std::fabs(v);
  overflow |= a > kMaxReal;
  return a < kMinReal ? 0.0 : v;
}

// The range rule for a single result outside the per-neuron loops.
inline double Checked(double v, What step) {
  const double a = std::fabs(v);
  if (a > kMaxReal) [[unlikely]]
    RaiseOverflow(step);
  return a < kMinReal ? 0.0 : v;
}

}  // namespace bp
