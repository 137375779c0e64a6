// The exact text forms of strings, characters, integers and reals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <random>
#include <string>
#include <string_view>

#include "common/real6.h"
#include "common/text_form.h"
#include "support/exact_decimal.h"

namespace bp {
namespace {

// The fixed form without padding, e.g. FormatReal(-0.0004, 3) == "-0.000".
std::string FormatReal(double value, int decimals) {
  std::string text;
  AppendReal(text, value, 0, decimals);
  return text;
}

// ---- real, width 7, 3 decimals: the documented examples ----

struct Width7 {
  double value;
  const char* text;
  int blanks;
};
void PrintTo(const Width7& c, std::ostream* os) { *os << c.text; }

class TextFormWidth7 : public testing::TestWithParam<Width7> {};

TEST_P(TextFormWidth7, PadsTheFixedFormOnTheLeft) {
  const Width7& c = GetParam();
  // The values as the system holds them: six-byte reals.
  const double held = RoundToReal6Precision(c.value);
  std::string out = "|";  // items are appended after what is there
  AppendReal(out, held, 7, 3);
  EXPECT_EQ(out, "|" + std::string(c.blanks, ' ') + c.text);
  std::string bare;
  AppendReal(bare, held, 0, 3);
  EXPECT_EQ(bare, c.text);
  EXPECT_EQ(FormatReal(held, 3), c.text);
}

INSTANTIATE_TEST_SUITE_P(Examples, TextFormWidth7,
                         testing::Values(Width7{0.0, "0.000", 2}, Width7{0.5, "0.500", 2},
                                         Width7{-0.3, "-0.300", 1}, Width7{0.12345, "0.123", 2},
                                         Width7{-0.0004, "-0.000", 1}, Width7{0.0006, "0.001", 2},
                                         Width7{0.00049, "0.000", 2}, Width7{0.0625, "0.063", 2},
                                         Width7{0.9996, "1.000", 2}, Width7{9.9996, "10.000", 1},
                                         Width7{123.4567, "123.457", 0}, Width7{-12.3456, "-12.346", 0},
                                         Width7{-1234.5678, "-1234.568", 0},
                                         Width7{123456789.0123, "123456789.010", 0}));

// ---- other reals, by value as held and decimals ----

struct RealForm {
  const char* name;
  double value;
  int decimals;
  const char* text;
};
void PrintTo(const RealForm& c, std::ostream* os) { *os << c.name; }

class TextFormReal : public testing::TestWithParam<RealForm> {};

TEST_P(TextFormReal, FixedForm) {
  EXPECT_EQ(FormatReal(GetParam().value, GetParam().decimals), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextFormReal,
    testing::Values(
        // Ties round up in magnitude on the digits of the value as held.
        RealForm{"TieUp", 0.1875, 3, "0.188"}, RealForm{"NegativeTieUp", -0.0625, 3, "-0.063"},
        // The six-byte 2.0005 lies just below 2.0005, the double just above.
        RealForm{"SixByteBelowTie", 0x1.0010624dd2p1, 3, "2.000"}, RealForm{"DoubleAboveTie", 2.0005, 3, "2.001"},
        RealForm{"SixByteTinyBelowTie", 0x1.0624dd2f1ap-11, 3, "0.000"}, RealForm{"DoubleTinyTie", 0.0005, 3, "0.001"},
        // Zero is never negative; a tiny negative value keeps its sign.
        RealForm{"NegativeZero", -0.0, 3, "0.000"}, RealForm{"TinyPositive", 1e-30, 3, "0.000"},
        RealForm{"TinyNegative", -1e-30, 3, "-0.000"},
        // The twelve digits are truncated, not rounded: 0.99949999999999994...
        // has the digits 999499999999, while the double 0.9995 is 0.99950000000000005...
        RealForm{"TwelveDigitsTruncated", 0.9994999999999999, 3, "0.999"},
        RealForm{"JustAboveTie", 0.9995, 3, "1.000"},
        // 20404978.3804999999701976... : seventeen digits rounded would read
        // 20404978.3805000, but the twelfth digit as held is a 4.
        RealForm{"TwelfthDigitJustBelowTie", 20404978.3805, 3, "20404978.380"},
        RealForm{"TwelfthDigitAboveTie", 20404978.3806, 3, "20404978.381"},
        // Eleven significant digits at most, zeros after them.
        RealForm{"ElevenDigitsThenZeros", 12345678901234567890.0, 3, "12345678901000000000.000"},
        RealForm{"PowerOfTen", 1e20, 3, "100000000000000000000.000"},
        RealForm{"NegativePowerOfTen", -1e20, 3, "-100000000000000000000.000"},
        RealForm{"Largest", kMaxReal, 3, "170141183460000000000000000000000000000.000"},
        // The twelfth digit rounds the eleventh, and the carry runs past the first.
        RealForm{"CarryFromTheTwelfthDigit", 99999999.9996, 3, "100000000.000"},
        // Other counts of decimals.
        RealForm{"NoDecimalsNoFullStop", 123.456, 0, "123"}, RealForm{"NoDecimalsTie", 2.5, 0, "3"},
        RealForm{"NoDecimalsCarry", 999.5, 0, "1000"}, RealForm{"NoDecimalsHalf", 0.5, 0, "1"},
        RealForm{"NoDecimalsNegativeToZero", -0.4, 0, "-0"}, RealForm{"NoDecimalsZero", 0.0, 0, "0"},
        RealForm{"OneDecimalFirstDigitRounds", 0.05, 1, "0.1"},
        RealForm{"OneDecimalFirstDigitDropped", 0.04, 1, "0.0"},
        RealForm{"OneDecimalTooSmall", 0.004, 1, "0.0"},
        RealForm{"FiveDecimalsFromTruncatedDigits", 3.14159, 5, "3.14159"},
        RealForm{"ElevenDecimals", 1.0 / 3.0, 11, "0.33333333333"},
        RealForm{"TwelveDecimalsAreEleven", 1.0 / 3.0, 12, "0.33333333333"},
        RealForm{"FortyDecimalsAreEleven", 1.0 / 3.0, 40, "0.33333333333"},
        RealForm{"ElevenDecimalsRoundUp", 0.3, 11, "0.30000000000"},
        RealForm{"ElevenDecimalsLeadingZeros", 1e-5, 11, "0.00001000000"},
        RealForm{"ElevenDecimalsZero", 0.0, 11, "0.00000000000"}),
    [](const testing::TestParamInfo<RealForm>& info) { return std::string(info.param.name); });

TEST(TextFormReal, SixByteValuesOfTheTieExamples) {
  // The six-byte values that the cases above name by their bits.
  EXPECT_EQ(RoundToReal6Precision(2.0005), 0x1.0010624dd2p1);
  EXPECT_EQ(RoundToReal6Precision(0.0005), 0x1.0624dd2f1ap-11);
}

// ---- the digits against the exact expansion ----

// The fixed form of reals from the exact decimal expansion of the value
// (GMP, support/exact_decimal.h), by the rule itself in integers: the
// first twelve significant digits truncated, T, so that the value as held
// is T * 10^(e - 12) (|value| = 0.D1D2... * 10^e); that rounded half away
// from zero at the last shown place, 10^-decimals or the eleventh
// significant digit's place 10^(e - 11), whichever is larger.
void ExactAppendReal(std::string& out, double value, int width, int decimals) {
  const int d = std::clamp(decimals, 0, 11);
  std::string units = "0";  // the magnitude shown, in units of 10^-d
  if (value != 0.0) {
    const test::Decimal x = test::ExactDecimal(value);
    const std::uint64_t t = std::stoull((x.digits + std::string(12, '0')).substr(0, 12));
    const int place = std::max(-d, x.exponent - 11);
    const int drop = place - (x.exponent - 12);  // the digits of T below the place, at least 1
    std::uint64_t kept = 0;                      // T / 10^drop rounded half up
    if (drop < 13) {
      std::uint64_t power = 1;
      for (int i = 0; i < drop; ++i) power *= 10;
      kept = (t + power / 2) / power;
    }
    if (kept != 0) units = std::to_string(kept) + std::string(static_cast<std::size_t>(place + d), '0');
  }
  if (units.size() < static_cast<std::size_t>(d) + 1) units.insert(0, static_cast<std::size_t>(d) + 1 - units.size(), '0');
  std::string text = std::signbit(value) && value != 0.0 ? "-" : "";
  text += units.substr(0, units.size() - static_cast<std::size_t>(d));
  if (d > 0) text += "." + units.substr(units.size() - static_cast<std::size_t>(d));
  if (width > static_cast<int>(text.size())) out.append(static_cast<std::size_t>(width) - text.size(), ' ');
  out += text;
}

class TextFormRealDifferential : public testing::Test {
 protected:
  std::mt19937_64 random{2005};
  long failures = 0;

  void Check(double value) {
    const int decimals = random() % 4 == 0 ? static_cast<int>(random() % 13) : 3;
    const int width = static_cast<int>(random() % 8 == 0 ? random() % 40 : random() % 10);
    std::string got = "|", expected = "|";
    AppendReal(got, value, width, decimals);
    ExactAppendReal(expected, value, width, decimals);
    // PutReal into a buffer gives the same item.
    char buffer[kRealFormMost + 40];
    const char* const end = PutReal(buffer, value, width, decimals);
    if (std::string_view(buffer, static_cast<std::size_t>(end - buffer)) != std::string_view(got).substr(1))
      got += " (PutReal: " + std::string(buffer, static_cast<std::size_t>(end - buffer)) + ")";
    if (got != expected && ++failures <= 10)
      ADD_FAILURE() << std::hexfloat << value << " (" << std::defaultfloat << std::setprecision(17) << value
                    << "), " << decimals << " decimals, width " << width << ": " << got << " not " << expected;
  }
  // value and the doubles up to three steps on either side of it
  void CheckAround(double value) {
    double up = value, down = value;
    Check(value);
    for (int i = 0; i < 3; ++i) {
      Check(up = std::nextafter(up, HUGE_VAL));
      Check(down = std::nextafter(down, -HUGE_VAL));
    }
  }
  double Uniform() { return std::uniform_real_distribution<double>(1.0, 2.0)(random); }
};

TEST_F(TextFormRealDifferential, DoublesAndSixByteRealsOverTheRange) {
  for (int n = 0; n < 400000; ++n) {
    const double x = std::ldexp(Uniform(), static_cast<int>(random() % 255) - 128) * (random() % 2 ? -1 : 1);
    Check(x);
    Check(RoundToReal6Precision(x));
  }
  Check(kMaxReal);
  Check(-kMaxReal);
  Check(kMinReal);
  CheckAround(0x1p127);
  CheckAround(0x1p-128);
  EXPECT_EQ(failures, 0);
}

TEST_F(TextFormRealDifferential, DigitsAfterTheTwelfthAllNinesOrZeros) {
  // The doubles next to D1...Dk * 10^x, k <= 12: the digits after the
  // twelfth are 999... just below it and 000... at and above it.
  for (int n = 0; n < 60000; ++n) {
    const int count = 1 + static_cast<int>(random() % 12);
    std::string text = std::to_string(1 + random() % 9);
    for (int i = 1; i < count; ++i) text += static_cast<char>('0' + random() % 10);
    text += "e" + std::to_string(static_cast<int>(random() % 78) - 39 - count + 1);
    const double x = std::strtod(text.c_str(), nullptr);
    CheckAround(x);
    CheckAround(RoundToReal6Precision(x));
  }
  EXPECT_EQ(failures, 0);
}

TEST_F(TextFormRealDifferential, ExactDecimalsAndTiesOfTheShownDigits) {
  // Binary fractions with short exact expansions (0.0625, 0.1875, ...).
  for (int k = 1; k < 4096; ++k)
    for (int shift = 0; shift <= 24; ++shift) {
      Check(std::ldexp(k, -shift));
      Check(-std::ldexp(k, -shift));
    }
  // Halfway points of the last shown decimal, e.g. 2.0005, as doubles and
  // as six-byte reals, and their neighbours.
  for (int n = 0; n < 30000; ++n) {
    const double x = (static_cast<double>(random() % 100000000) + 0.5) / 1000.0;
    CheckAround(x);
    CheckAround(RoundToReal6Precision(x));
  }
  EXPECT_EQ(failures, 0);
}

// ---- integers ----

struct IntegerForm {
  std::int32_t value;
  int width;
  const char* text;
};
void PrintTo(const IntegerForm& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class TextFormInteger : public testing::TestWithParam<IntegerForm> {};

TEST_P(TextFormInteger, DecimalPaddedOnTheLeft) {
  std::string out = "|";
  AppendInteger(out, GetParam().value, GetParam().width);
  EXPECT_EQ(out, std::string("|") + GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, TextFormInteger,
                         testing::Values(IntegerForm{1, 3, "  1"}, IntegerForm{40, 3, " 40"},
                                         IntegerForm{0, 0, "0"}, IntegerForm{123456, 0, "123456"},
                                         IntegerForm{123, 3, "123"}, IntegerForm{1234, 3, "1234"},
                                         IntegerForm{-5, 3, " -5"}, IntegerForm{-10, 0, "-10"},
                                         IntegerForm{7, -4, "7"},
                                         IntegerForm{2147483647, 0, "2147483647"},
                                         IntegerForm{-2147483647 - 1, 0, "-2147483648"},
                                         IntegerForm{-2147483647 - 1, 12, " -2147483648"}));

// ---- strings and characters ----

TEST(TextFormString, PaddedNeverCut) {
  std::string out;
  AppendString(out, "abc", 5);
  EXPECT_EQ(out, "  abc");
  out.clear();
  AppendString(out, "abc", 2);
  EXPECT_EQ(out, "abc");
  out.clear();
  AppendString(out, "abc", -3);
  EXPECT_EQ(out, "abc");
  out.clear();
  AppendString(out, "", 3);
  EXPECT_EQ(out, "   ");
  // Code page 852 bytes go out as they are and count one each.
  out.clear();
  AppendString(out, "V\xEC" "t\xA8", 6);
  EXPECT_EQ(out, "  V\xEC" "t\xA8");
}

TEST(TextFormString, CharactersAndLineEnd) {
  std::string out;
  AppendChar(out, kTab, 0);
  AppendChar(out, 'N', 3);
  AppendChar(out, '\0', 0);
  out.append(kLineEnd);
  EXPECT_EQ(out, std::string("\t  N\0\r\n", 7));
}

}  // namespace
}  // namespace bp
