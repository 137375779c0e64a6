// Decimal numbers rounded once to the six-byte real's precision.
//
// A real token stands for the exact decimal value M * 10^scale (M all its
// digits as one integer). It is rounded once, straight from that exact value
// to the nearest 40-bit significand, a value exactly halfway rounded away
// from zero; no double (or other intermediate rounding) stands between.
//
// Two ways give the same result:
// - the fast one, for M below 2^64 and every scale the form allows, works
//   in 64 x 128-bit products: exact for scales >= 0; for negative scales it
//   multiplies by a reciprocal of 5^k truncated to 128 bits, which falls
//   short of the exact product by less than 2^-87 of a significand unit, so
//   the result is undecided only when the value lies that close below a
//   halfway point (the exact ties and the rarest near-ties), and then it
//   says so;
// - the exact one divides big integers and takes any count of digits.
//
// Both return the magnitude as a double (every 40-bit significand is a
// double); the caller applies the six-byte range. The result is never 0.
#pragma once

#include <cstdint>
#include <string_view>

namespace bp {

// The least and greatest scale of a real token.
inline constexpr int kLeastScale = -74;
inline constexpr int kGreatestScale = 38;

// M * 10^scale rounded to 40 bits, for 0 < m and kLeastScale <= scale <=
// kGreatestScale; false when the value lies too near a halfway point to
// decide here (then the exact way decides).
bool NearestReal6Fast(std::uint64_t m, int scale, double& value);

// The same for M given by its decimal digits, most significant first, with
// at most one full stop among them that is skipped; M > 0, at most
// kExactDigits digits after the leading zeros, kLeastScale <= scale <=
// kGreatestScale.
inline constexpr int kExactDigits = 240;
double NearestReal6Exact(std::string_view digits, int scale);

}  // namespace bp
