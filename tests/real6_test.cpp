// The six-byte real: byte layout both ways, rounding to 40 bits, the range
// rule, and round trips over many values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "common/real6.h"

namespace bp {
namespace {

constexpr Place kPlace{Where::kVahyDat, What::kWrite};

Real6Bytes Encode(double x) { return EncodeReal6(x, kPlace); }
double Decode(const Real6Bytes& b) { return DecodeReal6(b.data()); }

std::string Hex(const Real6Bytes& b) {
  char text[3 * 6];
  std::snprintf(text, sizeof text, "%02X %02X %02X %02X %02X %02X", b[0], b[1], b[2], b[3], b[4], b[5]);
  return text;
}

// The runtime error code `encode` raises, or 0 when it returns.
template <typename F>
int ErrorCodeOf(F encode) {
  try {
    encode();
  } catch (const RuntimeError& error) {
    return error.code;
  }
  return 0;
}

// ---- the documented byte examples, both ways ----

struct Golden {
  double value;
  Real6Bytes bytes;
};
void PrintTo(const Golden& c, std::ostream* os) { *os << std::hexfloat << c.value; }

class Real6Golden : public testing::TestWithParam<Golden> {};

TEST_P(Real6Golden, EncodesToTheBytes) {
  EXPECT_EQ(Hex(Encode(GetParam().value)), Hex(GetParam().bytes));
}

TEST_P(Real6Golden, DecodesToTheNearestSixByteReal) {
  EXPECT_EQ(Decode(GetParam().bytes), RoundToReal6Precision(GetParam().value));
}

INSTANTIATE_TEST_SUITE_P(Examples, Real6Golden,
                         testing::Values(Golden{1.0, {0x81, 0x00, 0x00, 0x00, 0x00, 0x00}},
                                         Golden{-1.0, {0x81, 0x00, 0x00, 0x00, 0x00, 0x80}},
                                         Golden{0.5, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00}},
                                         Golden{100.0, {0x87, 0x00, 0x00, 0x00, 0x00, 0x48}},
                                         Golden{0.1, {0x7D, 0xCD, 0xCC, 0xCC, 0xCC, 0x4C}},
                                         // the extremes of the range
                                         Golden{kMaxReal, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
                                         Golden{-kMinReal, {0x01, 0x00, 0x00, 0x00, 0x00, 0x80}}));

TEST(Real6Decode, ExactValues) {
  // 100.0 and 0.5 are exact; 0.1 is the nearest six-byte real, not the double 0.1.
  EXPECT_EQ(Decode({0x87, 0, 0, 0, 0, 0x48}), 100.0);
  EXPECT_EQ(Decode({0x80, 0, 0, 0, 0, 0}), 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", Decode({0x7D, 0xCD, 0xCC, 0xCC, 0xCC, 0x4C}));
  EXPECT_STREQ(text, "0.10000000000002274");
  // The smallest fraction bit is 2^-39 of the leading one.
  EXPECT_EQ(Decode({0x81, 0x01, 0, 0, 0, 0}), 1.0 + 0x1p-39);
}

TEST(Real6Decode, ExponentZeroIsPositiveZeroWhateverTheOtherBytes) {
  for (const Real6Bytes& b : {Real6Bytes{0, 0, 0, 0, 0, 0}, Real6Bytes{0, 0, 0, 0, 0, 0x80},
                              Real6Bytes{0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, Real6Bytes{0, 0x12, 0x34, 0x56, 0x78, 0x9A}}) {
    const double v = Decode(b);
    EXPECT_EQ(v, 0.0) << Hex(b);
    EXPECT_FALSE(std::signbit(v)) << Hex(b);
  }
}

TEST(Real6Encode, ZeroIsSixZeroBytesWhateverItsSign) {
  EXPECT_EQ(Hex(Encode(0.0)), "00 00 00 00 00 00");
  EXPECT_EQ(Hex(Encode(-0.0)), "00 00 00 00 00 00");
}

// ---- rounding to the 40-bit significand ----

struct Rounding {
  const char* name;
  double value;
  double rounded;
};
void PrintTo(const Rounding& c, std::ostream* os) { *os << c.name; }

class Real6Rounding : public testing::TestWithParam<Rounding> {};

TEST_P(Real6Rounding, RoundsToNearestTiesAwayFromZero) {
  const Rounding& c = GetParam();
  EXPECT_EQ(RoundToReal6Precision(c.value), c.rounded);
  EXPECT_EQ(RoundToReal6Precision(-c.value), -c.rounded);
  EXPECT_EQ(Decode(Encode(c.value)), c.rounded);
  EXPECT_EQ(Decode(Encode(-c.value)), -c.rounded);
}

// One unit of the 40-bit significand at 1.0 is 2^-39, so 2^-40 is half a unit.
INSTANTIATE_TEST_SUITE_P(
    Cases, Real6Rounding,
    testing::Values(Rounding{"HalfOverAnEvenSignificandGoesUp", 1.0 + 0x1p-40, 1.0 + 0x1p-39},
                    Rounding{"HalfOverAnOddSignificandGoesUp", 1.0 + 0x1p-39 + 0x1p-40, 1.0 + 0x1p-38},
                    Rounding{"HalfOverTwoUnitsGoesUp", 1.0 + 0x1p-38 + 0x1p-40, 1.0 + 0x1p-38 + 0x1p-39},
                    Rounding{"JustBelowHalfGoesDown", 1.0 + 0x1p-40 - 0x1p-52, 1.0},
                    Rounding{"JustAboveHalfGoesUp", 1.0 + 0x1p-40 + 0x1p-52, 1.0 + 0x1p-39},
                    Rounding{"HalfAtAnotherExponent", 0x1p-20 * (1.0 + 0x1p-40), 0x1p-20 * (1.0 + 0x1p-39)},
                    Rounding{"CarryIntoTheExponent", 2.0 - 0x1p-40, 2.0},
                    Rounding{"FortyBitsAreKept", 1.0 + 0x1p-39 * 12345, 1.0 + 0x1p-39 * 12345}),
    [](const testing::TestParamInfo<Rounding>& info) { return std::string(info.param.name); });

TEST(Real6Encode, CarryIntoTheExponentGivesTheNextPowerOfTwoBytes) {
  EXPECT_EQ(Hex(Encode(2.0 - 0x1p-40)), "82 00 00 00 00 00");
  EXPECT_EQ(Hex(Encode(-(2.0 - 0x1p-40))), "82 00 00 00 00 80");
}

// ---- the range ----

TEST(Real6Encode, OverflowIsRuntimeError205AtTheGivenPlace) {
  try {
    Encode(0x1p127);
    FAIL() << "no overflow";
  } catch (const RuntimeError& error) {
    EXPECT_EQ(error.code, 205);
    EXPECT_EQ(error.place.where, kPlace.where);
    EXPECT_EQ(error.place.what, kPlace.what);
  }
}

TEST(Real6Encode, OverflowBoundary) {
  // One unit at the top exponent is 2^(126-39) = 2^87.
  const double halfUnit = 0x1p86;
  EXPECT_EQ(ErrorCodeOf([] { Encode(kMaxReal); }), 0);
  EXPECT_EQ(ErrorCodeOf([] { Encode(-kMaxReal); }), 0);
  // Rounds down to the largest value.
  EXPECT_EQ(Hex(Encode(kMaxReal + halfUnit - 0x1p74)), "FF FF FF FF FF 7F");
  // Rounds up past the largest value.
  EXPECT_EQ(ErrorCodeOf([&] { Encode(kMaxReal + halfUnit); }), 205);
  EXPECT_EQ(ErrorCodeOf([&] { Encode(-(kMaxReal + halfUnit)); }), 205);
  for (double x : {0x1p127, -0x1p127, 1e39, 1e300, std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()})
    EXPECT_EQ(ErrorCodeOf([&] { Encode(x); }), 205) << x;
}

TEST(Real6Encode, BelowTheSmallestIsZero) {
  for (double x : {0x1p-129, -0x1p-129, 0x1p-128 * (1.0 - 0x1p-39), 1e-300, -1e-300,
                   std::numeric_limits<double>::denorm_min()})
    EXPECT_EQ(Hex(Encode(x)), "00 00 00 00 00 00") << x;
  EXPECT_EQ(Hex(Encode(0x1p-128)), "01 00 00 00 00 00");
  // Rounding comes before the range: this rounds up to 2^-128.
  EXPECT_EQ(Hex(Encode(0x1p-128 * (1.0 - 0x1p-42))), "01 00 00 00 00 00");
}

// ---- round trips ----

TEST(Real6RoundTrip, DecodeOfEncodeIsTheRoundedValue) {
  std::mt19937_64 generator(20240601);
  std::uniform_real_distribution<double> mantissa(1.0, 2.0);
  std::uniform_int_distribution<int> exponent(-128, 126);
  for (int n = 0; n < 100000; ++n) {
    double x = std::ldexp(mantissa(generator), exponent(generator));
    if (n % 2) x = -x;
    const double rounded = RoundToReal6Precision(x);
    if (std::fabs(rounded) > kMaxReal) continue;  // rounded up past the top
    ASSERT_EQ(Decode(Encode(x)), rounded) << std::hexfloat << x;
    // The rounded value is a fixed point.
    ASSERT_EQ(RoundToReal6Precision(rounded), rounded) << std::hexfloat << x;
    ASSERT_LE(std::fabs(rounded - x), std::ldexp(std::fabs(x), -40)) << std::hexfloat << x;
  }
}

TEST(Real6RoundTrip, EncodeOfDecodeGivesTheSameBytes) {
  std::mt19937 generator(852);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int n = 0; n < 100000; ++n) {
    Real6Bytes b;
    for (auto& x : b) x = static_cast<std::uint8_t>(byte(generator));
    if (b[0] == 0) b[0] = 1;
    const double v = Decode(b);
    ASSERT_EQ(RoundToReal6Precision(v), v) << Hex(b);
    ASSERT_EQ(Hex(Encode(v)), Hex(b));
  }
}

// ---- the bit-level rounding and encoding against the plain arithmetic ----

// The rounding and the encoding as first written, in frexp, ldexp and
// floor: the oracle of the bit-level forms.
double PlainRound(double x) {
  if (x == 0.0 || !std::isfinite(x)) return x;
  int exponent;
  const double m = std::frexp(std::fabs(x), &exponent);
  const double rounded = std::ldexp(std::floor(std::ldexp(m, 40) + 0.5), exponent - 40);
  return x < 0 ? -rounded : rounded;
}

// The bytes, or "205" for an overflow.
std::string PlainEncode(double x) {
  Real6Bytes bytes{};
  const double rounded = PlainRound(x);
  const double magnitude = std::fabs(rounded);
  if (magnitude > kMaxReal) return "205";
  if (magnitude >= kMinReal) {
    int exponent;
    const double m = std::frexp(magnitude, &exponent);
    const auto fraction = static_cast<std::uint64_t>(std::ldexp(m, 40)) - (std::uint64_t(1) << 39);
    bytes[0] = static_cast<std::uint8_t>(exponent + 128);
    for (int b = 0; b < 5; ++b) bytes[1 + b] = static_cast<std::uint8_t>(fraction >> (8 * b));
    bytes[5] = static_cast<std::uint8_t>((fraction >> 32) & 0x7F);
    if (rounded < 0) bytes[5] |= 0x80;
  }
  return Hex(bytes);
}

std::string EncodeOrError(double x) {
  try {
    return Hex(Encode(x));
  } catch (const RuntimeError& error) {
    return std::to_string(error.code);
  }
}

TEST(Real6BitLevel, SameAsThePlainArithmetic) {
  std::mt19937_64 generator(40);
  auto check = [](double x) {
    const double plain = PlainRound(x), rounded = RoundToReal6Precision(x);
    ASSERT_EQ(std::memcmp(&plain, &rounded, sizeof plain), 0) << std::hexfloat << x;
    if (!std::isnan(x)) {  // NaN: see below
      ASSERT_EQ(EncodeOrError(x), PlainEncode(x)) << std::hexfloat << x;
    }
  };
  for (int n = 0; n < 300000; ++n) {
    // Any bit pattern: every exponent, subnormals, infinities.
    std::uint64_t bits = generator();
    double x;
    std::memcpy(&x, &bits, sizeof x);
    check(x);
    // Near halfway points and units of the 40-bit significand, and near the
    // ends of the range.
    const int e = static_cast<int>(generator() % 280) - 140;
    const double q = static_cast<double>((std::uint64_t(1) << 40) + (generator() & ((std::uint64_t(1) << 40) - 1)));
    const double y = std::ldexp(q, e - 40);  // a halfway point when q is odd
    for (double z : {y, std::nextafter(y, 0.0), std::nextafter(y, 1e300), -y})
      check(z);
    const double edge = (n & 1) ? kMaxReal + 0x1p86 : kMinReal * (1.0 - 0x1p-41);
    check(((n & 4) ? -1.0 : 1.0) * std::nextafter(edge, (n & 2) ? 0.0 : 1e300));
  }
  // Never a result of the arithmetic; encoded, it is an overflow.
  EXPECT_EQ(EncodeOrError(std::numeric_limits<double>::quiet_NaN()), "205");
}

// ---- the range rule after every result ----

TEST(Real6Range, CheckedRaises205AboveTheLargest) {
  const double justAbove = std::nextafter(kMaxReal, std::numeric_limits<double>::infinity());
  for (double x : {justAbove, -justAbove, 1e39, std::numeric_limits<double>::infinity()}) {
    try {
      Checked(x, What::kApplyGradients);
      FAIL() << x;
    } catch (const RuntimeError& error) {
      EXPECT_EQ(error.code, 205);
      EXPECT_EQ(error.place.where, Where::kArithmetic);
      EXPECT_EQ(error.place.what, What::kApplyGradients);
    }
  }
  EXPECT_EQ(Checked(kMaxReal, What::kApplyGradients), kMaxReal);
  EXPECT_EQ(Checked(-kMaxReal, What::kApplyGradients), -kMaxReal);
}

TEST(Real6Range, TinyAndNegativeZeroBecomePositiveZero) {
  for (double x : {-0.0, 0x1p-129, -0x1p-129, std::nextafter(kMinReal, 0.0), -std::nextafter(kMinReal, 0.0)}) {
    const double c = Checked(x, What::kAccumulate);
    EXPECT_EQ(c, 0.0) << x;
    EXPECT_FALSE(std::signbit(c)) << x;
    bool overflow = false;
    const double r = InRange(x, overflow);
    EXPECT_EQ(r, 0.0) << x;
    EXPECT_FALSE(std::signbit(r)) << x;
    EXPECT_FALSE(overflow);
  }
  // The smallest magnitudes themselves stay.
  EXPECT_EQ(Checked(kMinReal, What::kAccumulate), kMinReal);
  EXPECT_EQ(Checked(-kMinReal, What::kAccumulate), -kMinReal);
  bool overflow = false;
  EXPECT_EQ(InRange(-kMinReal, overflow), -kMinReal);
  EXPECT_EQ(InRange(0.25, overflow), 0.25);
  EXPECT_FALSE(overflow);
}

TEST(Real6Range, InRangeCollectsOverflowAcrossCalls) {
  bool overflow = false;
  InRange(1.0, overflow);
  EXPECT_FALSE(overflow);
  InRange(-std::nextafter(kMaxReal, std::numeric_limits<double>::infinity()), overflow);
  EXPECT_TRUE(overflow);
  InRange(1.0, overflow);  // a later good value does not clear it
  EXPECT_TRUE(overflow);
  overflow = false;
  InRange(kMaxReal, overflow);
  EXPECT_FALSE(overflow);
}

}  // namespace
}  // namespace bp
