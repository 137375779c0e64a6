// Reals read from text are rounded once, from the exact decimal value of the
// token to the nearest six-byte real: hard cases by their bytes, and the
// reader against the exact GMP model (support/exact_decimal.h) on millions
// of random tokens, most of them built to be hard (near and at halfway
// points, long digit strings, every exponent form, the range edges).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "common/real6.h"
#include "run/decimal_real.h"
#include "run/pattern_text.h"
#include "run/text_reader.h"
#include "support/e2e.h"
#include "support/exact_decimal.h"

namespace bp {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int kRounds = 1;  // the checked build runs a tenth of the tokens
#else
constexpr int kRounds = 10;
#endif

std::string Hex(const Real6Bytes& b) {
  std::string text;
  for (std::uint8_t byte : b) {
    char two[4];
    std::snprintf(two, sizeof two, "%s%02X", text.empty() ? "" : " ", byte);
    text += two;
  }
  return text;
}

std::string RecordOf(double value) { return Hex(EncodeReal6(value, {Where::kArithmetic, What::kEncodeReal})); }

// ---- hard cases, by the record they give ----

struct HardCase {
  const char* name;
  std::string token;
  const char* record;  // nullptr: runtime error 106 (out of range)
};
void PrintTo(const HardCase& c, std::ostream* os) { *os << c.name << " \"" << c.token << '"'; }

class DecimalRealHard : public testing::TestWithParam<HardCase> {};

TEST_P(DecimalRealHard, GivesItsRecord) {
  const HardCase& c = GetParam();
  double value = 12345, exact = 12345;
  const bool valid = ParseReal(c.token, value);
  ASSERT_EQ(test::ExactReal(c.token, exact), c.record != nullptr) << "the model";
  ASSERT_EQ(valid, c.record != nullptr);
  if (!valid) return;
  EXPECT_EQ(RecordOf(value), c.record) << std::hexfloat << value;
  EXPECT_EQ(RecordOf(exact), c.record) << "the model: " << std::hexfloat << exact;
}

// 1 + 2^-40, halfway between 1 and the next six-byte real 1 + 2^-39.
const std::string kTieAfterOne = "1.0000000000009094947017729282379150390625";
// 2^39 + 1/2, halfway between two integers of 40 bits.
const std::string kTieShort = "549755813888.5";
// The largest real (2 - 2^-39) * 2^126, and the halfway point above it,
// 2^127 - 2^86, which rounds to 2^127.
const std::string kLargest = "170141183460314489226776631181521715200";
const std::string kTieAboveLargest = "170141183460391860479231967448702910464";
// 2^-128 and the halfway point below it, 2^-128 - 2^-169, cut to the 35
// digits the least scale leaves.
const std::string kSmallest = "2.9387358770557187699218413430556141e-39";
const std::string kTieBelowSmallest = "2.9387358770543823875667952452325439e-39";

INSTANTIATE_TEST_SUITE_P(
    Tokens, DecimalRealHard,
    testing::Values(
        // Rounded once; through a double they would land one unit off.
        HardCase{"Example1", "9.340913", "84 9C 30 61 74 15"},
        HardCase{"Example2", "709.651399069", "8A B8 85 B0 69 31"},
        HardCase{"Example3", "0.0000335531", "72 44 E6 5D BB 0C"},
        // Exact ties go away from zero; a hair below or above them decides.
        HardCase{"TieAfterOne", kTieAfterOne, "81 01 00 00 00 00"},
        HardCase{"NegativeTieAfterOne", "-" + kTieAfterOne, "81 01 00 00 00 80"},
        HardCase{"BelowTieAfterOne", "1.00000000000090949470177292823791503906249999999999999", "81 00 00 00 00 00"},
        HardCase{"AboveTieAfterOne", "1.00000000000090949470177292823791503906250000000000001", "81 01 00 00 00 00"},
        HardCase{"TieAfterOneAsInteger", "10000000000009094947017729282379150390625e-40", "81 01 00 00 00 00"},
        HardCase{"NineteenDigitsBelowTie", "1.000000000000909494", "81 00 00 00 00 00"},
        HardCase{"NineteenDigitsAboveTie", "1.000000000000909495", "81 01 00 00 00 00"},
        HardCase{"ShortTie", kTieShort, "A8 01 00 00 00 00"},
        HardCase{"ShortTieNegative", "-" + kTieShort, "A8 01 00 00 00 80"},
        HardCase{"ShortBelowTie", "549755813888.4999999", "A8 00 00 00 00 00"},
        HardCase{"ShortAboveTie", "549755813888.5000001", "A8 01 00 00 00 00"},
        HardCase{"ShortTieAsExponent", "5497558138885e-1", "A8 01 00 00 00 00"},
        HardCase{"ShortTieWithHexExponent", "5497558138885E-$1", "A8 01 00 00 00 00"},
        HardCase{"IntegerTie", "1099511627777", "A9 01 00 00 00 00"},  // 2^40 + 1 between 2^40 and 2^40 + 2
        HardCase{"IntegerBelowTie", "1099511627776.9999999", "A9 00 00 00 00 00"},
        // The top of the range: the largest real, the tie above it (which
        // rounds to 2^127, out of range) and just below that tie.
        HardCase{"Largest", kLargest, "FF FF FF FF FF 7F"},
        HardCase{"NegativeLargest", "-" + kLargest, "FF FF FF FF FF FF"},
        HardCase{"LargestAsExponent", "1.70141183460314489226776631181521715200e38", "FF FF FF FF FF 7F"},
        HardCase{"BelowTieAboveLargest", "170141183460391860479231967448702910463", "FF FF FF FF FF 7F"},
        HardCase{"TieAboveLargest", kTieAboveLargest, nullptr},
        HardCase{"NegativeTieAboveLargest", "-" + kTieAboveLargest, nullptr},
        HardCase{"TwoToThe127Less1", "170141183460469231731687303715884105727", nullptr},
        // The bottom: 2^-128 and values that round up to it are kept; below
        // the halfway point under it the value is zero.
        HardCase{"Smallest", kSmallest, "01 00 00 00 00 00"},
        HardCase{"SmallestShort", "2.9387358770557188e-39", "01 00 00 00 00 00"},
        HardCase{"JustBelowTieBelowSmallest", kTieBelowSmallest, "00 00 00 00 00 00"},
        HardCase{"JustAboveTieBelowSmallest", "2.9387358770543823875667952452325440e-39", "01 00 00 00 00 00"},
        HardCase{"FarBelowSmallest", "2.9387e-39", "00 00 00 00 00 00"},
        HardCase{"NegativeBelowSmallest", "-2.9387e-39", "00 00 00 00 00 00"},
        HardCase{"AtTheLeastScale", "2938735877055.71876992184134305561419e-51", "01 00 00 00 00 00"},
        HardCase{"BeyondTheLeastScale", "2938735877055.718769921841343055614194e-51", nullptr},
        // Leading zeros are no digits of M; a long token of them is exact.
        HardCase{"ManyLeadingZeros", "000000000000000000000000000000000000000000000000000000009.340913",
                 "84 9C 30 61 74 15"},
        HardCase{"LeadingZerosAfterPoint", "0.00000000000000000000000000000000000000000000000000000000001e20",
                 "00 00 00 00 00 00"},
        // 19 digits (the fast way), 20 and more (the exact way).
        HardCase{"NineteenDigits", "9999999999999999999", "C0 8A 04 23 C7 0A"},
        HardCase{"TwentyDigits", "18446744073709551615", "C1 00 00 00 00 00"},
        HardCase{"TwentyDigitsScaled", "18446744073709551615e-19", "81 B7 7D 4A 1E 6C"},
        HardCase{"SixtyFourBytes", "12345678901234567890123456789012345678.1234567890123456789012345",
                 "FC 00 6F 0F 9B 14"},
        // Exact binary fractions, as the patterns hold them.
        HardCase{"PowerOfTwo", "0.0078125", "7A 00 00 00 00 00"},
        HardCase{"KOver256", "0.34765625", "7F 00 00 00 00 32"}),
    [](const testing::TestParamInfo<HardCase>& info) { return std::string(info.param.name); });

// ---- the reader against the exact model ----

// Counts the tokens and their disagreements; prints the first few.
struct Tally {
  long tokens = 0, valid = 0, fallbacks = 0, failures = 0;
  void Check(const std::string& token) {
    ++tokens;
    double value = 12345, exact = 12345;
    const bool ok = ParseReal(token, value);
    const bool exact_ok = test::ExactReal(token, exact);
    valid += exact_ok;
    if (ok == exact_ok && (!ok || (value == exact && !std::signbit(value) == !std::signbit(exact)))) return;
    if (++failures <= 10)
      ADD_FAILURE() << '"' << token << "\": read " << (ok ? "" : "(invalid) ") << std::hexfloat << value
                    << ", exactly " << (exact_ok ? "" : "(invalid) ") << exact;
  }
};

class Tokens {
 public:
  explicit Tokens(std::uint64_t seed) : random_(seed) {}

  int Below(int n) { return static_cast<int>(random_() % static_cast<std::uint64_t>(n)); }
  bool OneIn(int n) { return Below(n) == 0; }
  char Digit() {
    // Runs of 9 and 0 make carries and near-ties.
    switch (Below(4)) {
      case 0: return '9';
      case 1: return '0';
      default: return static_cast<char>('0' + Below(10));
    }
  }
  std::string Digits(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(Digit());
    return s;
  }
  std::string Sign() { return OneIn(3) ? (OneIn(2) ? "-" : "+") : ""; }

  // "e" or "E", then the exponent in any form of the integer reader.
  std::string Exponent(int x) {
    std::string text = OneIn(2) ? "e" : "E";
    const bool hex = OneIn(6);
    if (x < 0) {
      text += "-";
    } else if (OneIn(4)) {
      text += "+";
    }
    const int magnitude = std::abs(x);
    char number[16];
    if (hex) {
      std::snprintf(number, sizeof number, OneIn(2) ? "$%X" : "$%x", magnitude);
    } else {
      std::snprintf(number, sizeof number, "%0*d", 1 + (OneIn(8) ? Below(3) : 0), magnitude);
    }
    return text + number;
  }

  // A token of random digits in any of the forms.
  std::string AnyForm() {
    std::string token = Sign() + std::string(OneIn(5) ? Below(6) : 0, '0') + Digits(Below(24));
    if (!OneIn(3)) token += "." + Digits(Below(OneIn(8) ? 60 : 20));
    if (!OneIn(3)) token += Exponent(Below(150) - 75);
    return token;
  }

  // The decimal digits of x (exact) cut to n digits, then nudged: kept as
  // they are, the last digit raised by one, or followed by a run of nines
  // or zeros and a last digit. Written with the point at a random place
  // and the exponent that makes the value right.
  std::string Around(double x) {
    const test::Decimal d = test::ExactDecimal(x);
    const int n = 1 + Below(std::min<int>(static_cast<int>(d.digits.size()) + 3, 62));
    std::string digits = d.digits.substr(0, std::min<std::size_t>(n, d.digits.size()));
    digits.resize(n, '0');
    switch (Below(4)) {
      case 0:
        break;
      case 1: {  // up by one in the last digit
        int i = n - 1;
        while (i >= 0 && digits[i] == '9') digits[i--] = '0';
        if (i < 0) return "";  // carried past the first digit: skip
        ++digits[i];
        break;
      }
      case 2:
        digits += std::string(Below(10), '9') + static_cast<char>('1' + Below(9));
        break;
      default:
        digits += std::string(Below(10), '0') + static_cast<char>('1' + Below(9));
        break;
    }
    // |token| = 0.digits * 10^d.exponent: with p digits before the point
    // the exponent is d.exponent - p.
    const int length = static_cast<int>(digits.size());
    int p = Below(length + 1);
    int x10 = d.exponent - p;
    if (x10 > 63 || x10 < -63) {  // put the point where the exponent fits
      p = std::clamp(d.exponent - (x10 > 63 ? 63 : -63), 0, length);
      x10 = d.exponent - p;
    }
    std::string token = (x < 0 ? "-" : Sign()) + digits.substr(0, p) + "." + digits.substr(p);
    if (p == length && OneIn(2)) token.pop_back();  // "123" rather than "123."
    if (x10 != 0 || OneIn(2)) token += Exponent(x10);
    return token;
  }

  // A halfway point between two six-byte reals, or a six-byte real, at a
  // random place of the range (and a little beyond it).
  double HalfwayOrReal() {
    const std::uint64_t q = (std::uint64_t(1) << 39) + (random_() & ((std::uint64_t(1) << 39) - 1));
    const int e = Below(262) - 170;  // q * 2^(e-39): about 2^-170 to 2^92
    const bool halfway = !OneIn(4);
    return std::ldexp(static_cast<double>(2 * q + (halfway ? 1 : 0)), e - 40);
  }

 private:
  std::mt19937_64 random_;
};

TEST(DecimalRealDifferential, RandomTokensOfEveryForm) {
  Tally tally;
  Tokens tokens(1);
  for (int n = 0; n < 100000 * kRounds; ++n) tally.Check(tokens.AnyForm());
  EXPECT_EQ(tally.failures, 0) << "of " << tally.tokens;
  EXPECT_GT(tally.valid, tally.tokens / 3);
}

TEST(DecimalRealDifferential, TokensAtAndNearHalfwayPoints) {
  Tally tally;
  Tokens tokens(2);
  long fast_undecided = 0;
  for (int n = 0; n < 40000 * kRounds; ++n) {
    const double x = tokens.HalfwayOrReal();
    for (int t = 0; t < 4; ++t) {
      const std::string token = tokens.Around(x);
      if (token.empty()) continue;
      tally.Check(token);
    }
    // The exact halfway point, whole, when it has at most 19 digits: the
    // fast way must hand it on.
    const test::Decimal d = test::ExactDecimal(x);
    if (d.digits.size() <= 19) {
      const int scale = d.exponent - static_cast<int>(d.digits.size());
      if (scale >= kLeastScale && scale < 0) {
        double value;
        fast_undecided += !NearestReal6Fast(std::stoull(d.digits), scale, value);
      }
    }
  }
  EXPECT_EQ(tally.failures, 0) << "of " << tally.tokens;
  EXPECT_GT(tally.valid, tally.tokens / 2);
  EXPECT_GT(fast_undecided, 0) << "no halfway point reached the exact way";
}

TEST(DecimalRealDifferential, TokensAtTheRangeEdges) {
  Tally tally;
  Tokens tokens(3);
  const double edges[] = {kMaxReal, 0x1p127 - 0x1p86, 0x1p127, kMinReal, 0x1p-128 - 0x1p-169,
                          0x1p-128 - 0x1p-168, 0x1p-128 + 0x1p-167};
  for (int n = 0; n < 2000 * kRounds; ++n)
    for (double x : edges) {
      const std::string token = tokens.Around(tokens.OneIn(2) ? x : -x);
      if (!token.empty()) tally.Check(token);
    }
  EXPECT_EQ(tally.failures, 0) << "of " << tally.tokens;
}

// ---- the block conversion's way (run/pattern_text.h) ----

// Tokens of the forms the block conversion takes without the reader (a
// point among at most 19 digits, no exponent; the commonest, a digit, a
// point and eight digits), at, and within a unit of a double of, halfway
// points and reals of every binade those forms reach, both signs: each
// record that of the exact model. Where the quotient of the digits by a
// power of ten falls on a halfway point itself, the exact value may lie on
// either side of it or on it: those tokens must come, and come right.
TEST(DecimalRealDifferential, BlockConversionAtAndNearHalfwayPoints) {
  Tokens tokens(5);
  long checked = 0, landed = 0, failures = 0;
  std::vector<std::string> batch;
  auto scan = [&] {
    std::string text;
    for (const std::string& token : batch) text += token + " ";
    std::vector<std::uint8_t> records(6 * batch.size() + 8);
    const TextScan got = ScanPatternText(text.data(), text.size(), true, records.data(), batch.size());
    ASSERT_EQ(got.stop, ScanStop::kNone);
    ASSERT_EQ(got.values, batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
      double exact, read;
      ASSERT_TRUE(test::ExactReal(batch[i], exact)) << batch[i];
      ASSERT_TRUE(ParseReal(batch[i], read)) << batch[i];
      Real6Bytes record;
      std::copy_n(records.data() + 6 * i, 6, record.begin());
      ++checked;
      if (Hex(record) != RecordOf(exact) || RecordOf(read) != RecordOf(exact))
        if (++failures <= 10)
          ADD_FAILURE() << '"' << batch[i] << "\": " << Hex(record) << ", read " << RecordOf(read) << ", exactly "
                        << RecordOf(exact);
    }
    batch.clear();
  };
  for (int n = 0; n < 40000 * kRounds; ++n) {
    // q * 2^(e-39) from about 2^-60 to 2^62, or from 1 to 8 (the commonest
    // form), a halfway point three times in four.
    const std::uint64_t q = (std::uint64_t{1} << 39) + (std::uint64_t(tokens.Below(1 << 30)) << 9 | tokens.Below(512));
    const int e = tokens.OneIn(3) ? tokens.Below(3) : tokens.Below(122) - 60;
    const double x = std::ldexp(static_cast<double>(2 * q + (tokens.OneIn(4) ? 0 : 1)), e - 40);
    const test::Decimal d = test::ExactDecimal(x);
    // Its first digits, as they are, or one up or down in the last.
    const int most = d.exponent <= 0 ? 18 + d.exponent : 19;
    if (most < 1) continue;
    const int count = std::min<int>(most, tokens.OneIn(2) ? most : 1 + tokens.Below(most));
    std::string digits = d.digits.substr(0, std::min<std::size_t>(count, d.digits.size()));
    digits.resize(count, '0');
    const int nudge = tokens.Below(3);
    int i = count - 1;
    if (nudge == 1) {
      while (i >= 0 && digits[i] == '9') digits[i--] = '0';
      if (i < 0) continue;
      ++digits[i];
    } else if (nudge == 2) {
      while (i >= 0 && digits[i] == '0') digits[i--] = '9';
      if (i < 0) continue;
      --digits[i];
    }
    // The point where the value puts it: "0.000ddd", "ddd.ddd" or "ddd000.".
    std::string token = x < 0 || tokens.OneIn(2) ? "-" : tokens.OneIn(4) ? "+" : "";
    if (d.exponent <= 0) {
      token += "0." + std::string(-d.exponent, '0') + digits;
    } else if (d.exponent < count) {
      token += digits.substr(0, d.exponent) + "." + digits.substr(d.exponent);
    } else {
      if (d.exponent > 19) continue;
      token += digits + std::string(d.exponent - count, '0') + ".";
    }
    // The quotient the way takes first, and whether it is a halfway point.
    std::uint64_t m = 0;
    int scale = 0;
    bool point = false;
    for (char c : token) {
      if (c == '.') point = true;
      if (c >= '0' && c <= '9') {
        m = m * 10 + static_cast<unsigned>(c - '0');
        scale -= point;
      }
    }
    if (m != 0 && m < (std::uint64_t{1} << 53) && scale >= -22) {
      double ten = 1;  // 10^-scale, exact
      for (int k = 0; k < -scale; ++k) ten *= 10;
      landed += (std::bit_cast<std::uint64_t>(static_cast<double>(m) / ten) & 0x1FFF) == 0x1000;
    }
    batch.push_back(token);
    if (batch.size() == 1000) scan();
  }
  if (!batch.empty()) scan();
  EXPECT_EQ(failures, 0) << "of " << checked;
  EXPECT_GT(landed, checked / 1000) << "too few quotients fell on a halfway point";
  std::cout << "[ decimal  ] " << checked << " tokens, " << landed << " quotients on a halfway point\n";
}

// Both ways of the conversion alone, on the same digits and scales: the
// exact way is the one that decides every hard case.
TEST(DecimalRealDifferential, TheExactWayAlone) {
  Tokens tokens(4);
  long failures = 0;
  for (int n = 0; n < 30000 * kRounds; ++n) {
    const double x = std::fabs(tokens.HalfwayOrReal());
    const test::Decimal d = test::ExactDecimal(x);
    std::string digits = d.digits.substr(0, 1 + tokens.Below(static_cast<int>(std::min<std::size_t>(d.digits.size(), 120))));
    if (tokens.OneIn(3)) digits += tokens.Digits(tokens.Below(40));
    const int scale = d.exponent - static_cast<int>(digits.size());
    if (scale < kLeastScale || scale > kGreatestScale) continue;
    const double exact = test::ExactNearest40(digits, scale);
    const double value = NearestReal6Exact(digits, scale);
    double fast;
    if (value != exact || (digits.size() <= 19 && NearestReal6Fast(std::stoull(digits), scale, fast) && fast != exact))
      if (++failures <= 10) ADD_FAILURE() << digits << "e" << scale << std::hexfloat << ": " << value << " not " << exact;
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace bp
