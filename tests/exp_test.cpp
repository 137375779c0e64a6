// The correctly rounded exponential against MPFR: millions of arguments
// over the whole range the sigmoid meets, near 0 and at both ends; pinned
// results at the edges; arguments built or searched so that the fast path
// must fall back; the fast path's error bound; and every form of ExpArray
// and of ExpVector equal to Exp lane by lane.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/exp.h"

namespace bp {
namespace {

using exp_detail::Lanes;

// The sanitizer build checks one argument in kThin of the long runs.
#if defined(BP_SANITIZED)
constexpr int kThin = 5;
#else
constexpr int kThin = 1;
#endif

constexpr double kInf = std::numeric_limits<double>::infinity();

bool SameBits(double a, double b) {
  if (a != a && b != b) return true;  // any NaN
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

std::string Hex(double x) {
  char text[40];
  std::snprintf(text, sizeof text, "%a", x);
  return text;
}

// ------------------------------------------------------------------ MPFR

class Mpfr {
 public:
  Mpfr() {
    mpfr_init2(rounded_, 53);
    mpfr_init2(wide_, 400);
    mpfr_init2(other_, 400);
  }
  ~Mpfr() {
    mpfr_clear(rounded_);
    mpfr_clear(wide_);
    mpfr_clear(other_);
  }
  Mpfr(const Mpfr&) = delete;
  Mpfr& operator=(const Mpfr&) = delete;

  // e^x rounded to the nearest double, subnormal results at 2^-1074,
  // +inf beyond the largest double.
  double Exp(double x) {
    mpfr_set_emin(-1073);
    mpfr_set_emax(1024);
    mpfr_set_d(rounded_, x, MPFR_RNDN);  // exact
    int inexact = mpfr_exp(rounded_, rounded_, MPFR_RNDN);
    inexact = mpfr_subnormalize(rounded_, inexact, MPFR_RNDN);
    const double y = mpfr_get_d(rounded_, MPFR_RNDN);
    WideRange();
    return y;
  }

  // log2 of the distance from e^x to the nearest midpoint between two
  // doubles, in units of the result's last place (at most 1/2, so -1).
  double MidpointDistance(double x) {
    WideRange();
    mpfr_set_d(wide_, x, MPFR_RNDN);
    mpfr_exp(wide_, wide_, MPFR_RNDN);
    const long lastPlace = std::max<long>(mpfr_get_exp(wide_) - 53, -1074);
    mpfr_mul_2si(wide_, wide_, -lastPlace, MPFR_RNDN);
    mpfr_frac(wide_, wide_, MPFR_RNDN);
    mpfr_sub_d(wide_, wide_, 0.5, MPFR_RNDN);
    return std::log2(std::fabs(mpfr_get_d(wide_, MPFR_RNDN)));
  }

  // log2 of |h + l - e^x / 2^m| / (e^x / 2^m) for the fast path's parts.
  double PartsError(double x, const exp_detail::FastParts& parts) {
    WideRange();
    mpfr_set_d(wide_, x, MPFR_RNDN);
    mpfr_exp(wide_, wide_, MPFR_RNDN);
    mpfr_mul_2si(wide_, wide_, -parts.m, MPFR_RNDN);
    mpfr_set_d(other_, parts.h, MPFR_RNDN);
    mpfr_add_d(other_, other_, parts.l, MPFR_RNDN);
    mpfr_sub(other_, other_, wide_, MPFR_RNDN);
    mpfr_div(other_, other_, wide_, MPFR_RNDN);
    const double error = std::fabs(mpfr_get_d(other_, MPFR_RNDN));
    return error == 0 ? -1000.0 : std::log2(error);
  }

 private:
  static void WideRange() {
    mpfr_set_emin(mpfr_get_emin_min());
    mpfr_set_emax(mpfr_get_emax_max());
  }
  mpfr_t rounded_, wide_, other_;
};

// ------------------------------------------------------------ arguments

class Draw {
 public:
  explicit Draw(std::uint64_t seed) : g_(seed) {}
  double Uniform(double lo, double hi) { return lo + (hi - lo) * (static_cast<double>(g_() >> 11) * 0x1p-53); }
  // A random sign and significand with its exponent uniform in [lo, hi].
  double LogMagnitude(int lo, int hi) {
    const std::uint64_t bits = g_();
    const int exponent = lo + static_cast<int>(bits % static_cast<std::uint64_t>(hi - lo + 1));
    const double significand = 1.0 + static_cast<double>(g_() >> 12) * 0x1p-52;
    return ((bits >> 63) != 0 ? -1.0 : 1.0) * std::ldexp(significand, exponent);
  }

 private:
  std::mt19937_64 g_;
};

std::vector<Lanes> SupportedForms() {
  std::vector<Lanes> forms;
  for (Lanes lanes : exp_detail::kAllLanes)
    if (exp_detail::LanesSupported(lanes)) forms.push_back(lanes);
  return forms;
}

#if defined(__x86_64__)
// ExpVector on x[0..n-1] (n the lanes of the vector form) into y.
void ExpVectorOn(Lanes lanes, const double* x, double* y);
__attribute__((target("avx2,fma"))) void ExpVector4(const double* x, double* y) {
  LaneVectors<4>::Doubles v;
  std::memcpy(&v, x, sizeof v);
  v = ExpVector(v);
  std::memcpy(y, &v, sizeof v);
}
__attribute__((target("avx512f"))) void ExpVector8(const double* x, double* y) {
  LaneVectors<8>::Doubles v;
  std::memcpy(&v, x, sizeof v);
  v = ExpVector(v);
  std::memcpy(y, &v, sizeof v);
}
void ExpVectorOn(Lanes lanes, const double* x, double* y) {
  if (lanes == Lanes::kAvx2) return ExpVector4(x, y);
  if (lanes == Lanes::kAvx512) return ExpVector8(x, y);
  LaneVectors<2>::Doubles v;
  std::memcpy(&v, x, sizeof v);
  v = ExpVector(v);
  std::memcpy(y, &v, sizeof v);
}
#endif

// Mismatches of y against `expected`, the first few in words.
class Mismatches {
 public:
  void Check(const char* what, double x, double got, double expected) {
    if (SameBits(got, expected)) return;
    if (++count_ <= 8) text_ << what << "(" << Hex(x) << ") = " << Hex(got) << ", correctly rounded " << Hex(expected) << "\n";
  }
  std::string Report() const {
    return count_ == 0 ? "" : text_.str() + std::to_string(count_) + " mismatches";
  }

 private:
  int count_ = 0;
  std::ostringstream text_;
};

// Every form of ExpArray on x against y, lane by lane.
std::string CheckForms(const std::vector<double>& x, const std::vector<double>& y) {
  Mismatches m;
  std::vector<double> out(x.size());
  for (Lanes lanes : SupportedForms()) {
    exp_detail::ExpArrayOn(lanes, out.data(), x.data(), x.size());
    for (std::size_t c = 0; c < x.size(); ++c) m.Check(exp_detail::LanesName(lanes), x[c], out[c], y[c]);
  }
  return m.Report();
}

// -------------------------------------------------------- pinned results

struct Pinned {
  const char* what;
  double x, expected;
};

void PrintTo(const Pinned& p, std::ostream* os) { *os << p.what << " " << Hex(p.x); }

class ExpPinned : public ::testing::TestWithParam<Pinned> {};

TEST_P(ExpPinned, GivesTheCorrectlyRoundedBits) {
  const Pinned& p = GetParam();
  Mpfr mpfr;
  ASSERT_TRUE(SameBits(mpfr.Exp(p.x), p.expected)) << "the table disagrees with MPFR";
  EXPECT_TRUE(SameBits(Exp(p.x), p.expected)) << Hex(Exp(p.x));
  EXPECT_TRUE(SameBits(exp_detail::ExpExact(p.x), p.expected)) << Hex(exp_detail::ExpExact(p.x));
  EXPECT_EQ(CheckForms({p.x}, {p.expected}), "");
}

INSTANTIATE_TEST_SUITE_P(
    Edges, ExpPinned,
    ::testing::Values(Pinned{"PlusZero", 0.0, 1.0}, Pinned{"MinusZero", -0.0, 1.0},
                      Pinned{"PlusInfinity", kInf, kInf}, Pinned{"MinusInfinityIsPlusZero", -kInf, 0.0},
                      Pinned{"SmallestSubnormal", 0x1p-1074, 1.0}, Pinned{"MinusSmallestSubnormal", -0x1p-1074, 1.0},
                      Pinned{"JustBelowTheTinyBound", 0x1.fffffffffffffp-55, 1.0},
                      // e^(2^-53) = 1 + 2^-53 + 2^-107 + ...: just above a midpoint
                      Pinned{"TwoToMinus53", 0x1p-53, 0x1.0000000000001p+0},
                      // e^(-2^-54) = 1 - 2^-54 + 2^-109 - ...: just above a midpoint
                      Pinned{"MinusTwoToMinus54", -0x1p-54, 1.0}, Pinned{"One", 1.0, 0x1.5bf0a8b145769p+1},
                      Pinned{"MinusOne", -1.0, 0x1.78b56362cef38p-2},
                      Pinned{"LargestFinite", 0x1.62e42fefa39efp+9, 0x1.fffffffffff2ap+1023},
                      Pinned{"FirstOverflow", 0x1.62e42fefa39f0p+9, kInf},
                      Pinned{"LastNormal", -0x1.6232bdd7abcd2p+9, 0x1.000000000007cp-1022},
                      Pinned{"FirstSubnormal", -0x1.6232bdd7abcd3p+9, 0x0.ffffffffffe7cp-1022},
                      Pinned{"SmallestSubnormalResult", -0x1.74910d52d3051p+9, 0x1p-1074},
                      Pinned{"FirstZero", -0x1.74910d52d3052p+9, 0.0}, Pinned{"Beyond", -1e300, 0.0},
                      Pinned{"FarBeyond", 1e300, kInf}),
    [](const ::testing::TestParamInfo<Pinned>& info) { return std::string(info.param.what); });

TEST(Exp, NaNGivesNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(std::isnan(Exp(nan)));
  EXPECT_TRUE(std::isnan(Exp(-nan)));
  EXPECT_TRUE(std::isnan(exp_detail::ExpExact(nan)));
  std::vector<double> x(9, nan), y(9);
  for (Lanes lanes : SupportedForms()) {
    exp_detail::ExpArrayOn(lanes, y.data(), x.data(), x.size());
    for (double v : y) EXPECT_TRUE(std::isnan(v)) << exp_detail::LanesName(lanes);
  }
}

// Runs of consecutive doubles across every boundary of the method: the
// overflow and underflow thresholds, the last normal result, the bounds of
// the fast path and of the lanes, the tiny bound, and the points where the
// reduction's k changes.
TEST(Exp, ConsecutiveDoublesAcrossEveryBoundary) {
  std::vector<double> centres = {0x1.62e42fefa39efp+9, -0x1.74910d52d3051p+9, -0x1.6232bdd7abcd2p+9,
                                 -745.2,  710.0,  -707.0,  709.0,  0x1p-54, -0x1p-54, 0x1p-53};
  for (int i = -20; i <= 20; ++i) centres.push_back((i + 0.5) * (0x1.62e42fefa39efp-1 / 256));
  for (int i = -1077; i <= 1025; i += 37) centres.push_back((i + 0.5) * 0x1.62e42fefa39efp-1);
  std::vector<double> x;
  for (double centre : centres) {
    double below = centre, above = centre;
    for (int n = 0; n < 300; ++n) {
      x.push_back(below);
      x.push_back(above);
      below = std::nextafter(below, -kInf);
      above = std::nextafter(above, kInf);
    }
  }
  Mpfr mpfr;
  Mismatches m;
  std::vector<double> y;
  for (double v : x) {
    y.push_back(mpfr.Exp(v));
    m.Check("Exp", v, Exp(v), y.back());
    m.Check("ExpExact", v, exp_detail::ExpExact(v), y.back());
  }
  EXPECT_EQ(m.Report(), "");
  EXPECT_EQ(CheckForms(x, y), "");
}

// ------------------------------------------------------------ long runs

struct Range {
  const char* name;
  double lo, hi;       // uniform in [lo, hi], or with logMagnitude the exponent's range
  int count;
  bool logMagnitude;
};

void PrintTo(const Range& r, std::ostream* os) { *os << r.name; }

class ExpRange : public ::testing::TestWithParam<Range> {};

// Exp against MPFR on every argument, the fallback alone on every fourth,
// the fast path's error bound on every sixteenth, and every form of
// ExpArray on all of them.
TEST_P(ExpRange, MatchesMpfr) {
  const Range& r = GetParam();
  Draw draw(std::hash<std::string>{}(r.name));
  std::vector<double> x;
  for (int n = 0; n < r.count / kThin; ++n)
    x.push_back(r.logMagnitude ? draw.LogMagnitude(static_cast<int>(r.lo), static_cast<int>(r.hi))
                               : draw.Uniform(r.lo, r.hi));
  Mpfr mpfr;
  Mismatches m;
  std::vector<double> y(x.size());
  std::size_t fallbacks = 0, undecided = 0;
  double worst = -1000.0;  // log2 of the largest relative error of the fast path's parts
  const bool fma = exp_detail::LanesSupported(Lanes::kOneFma);
  for (std::size_t n = 0; n < x.size(); ++n) {
    const double v = x[n];
    y[n] = mpfr.Exp(v);
    m.Check("Exp", v, Exp(v), y[n]);
    double fast;
    if (exp_detail::ExpFast(v, fast)) {
      m.Check("ExpFast", v, fast, y[n]);
    } else {
      ++fallbacks;
    }
    if (n % 4 == 0) {
      bool decided = false;
      m.Check("ExpExact", v, exp_detail::ExpExact(v, &decided), y[n]);
      if (!decided) ++undecided;
    }
    if (n % 16 == 0 && std::fabs(v) >= 0x1p-54 && v >= -745.2 && v <= 710.0) {
      worst = std::max(worst, mpfr.PartsError(v, exp_detail::ExpFastParts(v, false)));
      if (fma) worst = std::max(worst, mpfr.PartsError(v, exp_detail::ExpFastParts(v, true)));
    }
  }
  EXPECT_EQ(m.Report(), "");
  EXPECT_EQ(undecided, 0u);
  EXPECT_LE(worst, -70.2) << "the fast path's error bound does not hold";
  EXPECT_EQ(CheckForms(x, y), "");
  RecordProperty("arguments", static_cast<int>(x.size()));
  RecordProperty("fast_path_fallbacks", static_cast<int>(fallbacks));
  RecordProperty("worst_fast_path_error_log2", std::to_string(worst));
}

INSTANTIATE_TEST_SUITE_P(Arguments, ExpRange,
                         ::testing::Values(Range{"Sigmoid", -90.0, 90.0, 2000000, false},
                                           Range{"Whole", -750.0, 750.0, 600000, false},
                                           Range{"FarBeyond", -1e5, 1e5, 20000, false},
                                           Range{"NearZero", -1074, -1, 600000, true},
                                           Range{"Top", 708.0, 710.5, 200000, false},
                                           Range{"Bottom", -746.0, -707.0, 400000, false}),
                         [](const ::testing::TestParamInfo<Range>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ hard cases

// Arguments whose e^x lies within 2^-19 of its last place from a midpoint:
// the rounding test (err = 2^-69 h against an error of at most 2^-70.2 h)
// must send every one of them to the fallback.
std::vector<double> HardCases() {
  std::vector<double> cases = {
      // Found by a search of a few billion random arguments through the
      // fast path, checked with MPFR (distance about 2^-23 to 2^-30).
      0x1.9334e8007ff8p+4, 0x1.61b2061dee89ap+6, 0x1.184ba35672d86p+6, 0x1.bcc8826487a2p+1, -0x1.bef5a8cb15018p+4,
      -0x1.3618a619d8d0cp+4, 0x1.9dddf48ad68p+4, 0x1.4d8201002149p+3, -0x1.3bb074d7c12c5p+6, 0x1.2dbaed6c6e482p+5,
      -0x1.85116f8ea4b6p+3, -0x1.9e54fe21ac83p+3, 0x1.530111765efd6p+9, -0x1.4beace94d4abp+5, 0x1.32b510447d85p+8,
      -0x1.a964833341128p+6, 0x1.5331d0916877p+7, -0x1.3493021afc7b5p+9, 0x1.626f90cf7ed62p+9, 0x1.51bc321a9a814p+8,
      0x1.bc724357e2a5p+8, 0x1.3f18324d7ae92p+9, -0x1.a38000000cc65p-45, -0x1.e820000003c95p-43,
      0x1.94f31d3abee94p-21, -0x1.600000070a92ep-51, -0x1.000000456858ap-54, -0x1.914fa000275dep-35,
      0x1.ffffff36fd00cp-54, -0x1.067382f0d10a3p-27,
      // A result just below 2^-1021, rounded at the fixed last place.
      -0x1.6236ef2136cd7p+9,
      // The hardest case known: 59 equal bits after the rounding bit.
      0x1.9e9cbbfd6080bp-31,
      // 1 + x a midpoint, e^x above it by about x^2/2.
      0x1p-53, -0x1p-54};
  for (std::uint64_t i = 0; i < 48; ++i) {
    const double odd = static_cast<double>(2 * ((i * 1297) % 32768) + 1);  // below 2^16
    cases.push_back(odd * 0x1p-53);   // 1 + x is the midpoint above 1 + (odd - 1) 2^-53
    cases.push_back(-odd * 0x1p-54);  // 1 - x is the midpoint below 1 - (odd - 1) 2^-54
  }
  return cases;
}

TEST(ExpHardCases, EveryFastFormFallsBackAndTheFallbackDecides) {
  const std::vector<double> x = HardCases();
  Mpfr mpfr;
  Mismatches m;
  std::vector<double> y;
  for (double v : x) {
    ASSERT_LT(mpfr.MidpointDistance(v), -19.0) << Hex(v) << " is not a hard case";
    y.push_back(mpfr.Exp(v));
    double fast;
    EXPECT_FALSE(exp_detail::ExpFast(v, fast)) << Hex(v) << ": the rounding test decided a hard case";
    m.Check("Exp", v, Exp(v), y.back());
    bool decided = false;
    m.Check("ExpExact", v, exp_detail::ExpExact(v, &decided), y.back());
    EXPECT_TRUE(decided) << Hex(v);
  }
  EXPECT_LT(mpfr.MidpointDistance(0x1.9e9cbbfd6080bp-31), -58.0);
  EXPECT_EQ(m.Report(), "");

  // Each form counts every hard case as a fallback, alone and among easy
  // arguments, unaligned and at odd lengths.
  Draw draw(7);
  std::vector<double> mixed, expected;
  std::size_t hard = 0;
  for (std::size_t n = 0; n < 6 * x.size() + 3; ++n) {
    if (n % 6 == 5) {
      mixed.push_back(x[hard]);
      expected.push_back(y[hard++]);
    } else {
      mixed.push_back(draw.Uniform(-20.0, 20.0));
      expected.push_back(mpfr.Exp(mixed.back()));
    }
  }
  for (Lanes lanes : SupportedForms()) {
    SCOPED_TRACE(exp_detail::LanesName(lanes));
    std::vector<double> out(x.size());
    EXPECT_EQ(exp_detail::ExpArrayOn(lanes, out.data(), x.data(), x.size()), x.size());
    for (std::size_t c = 0; c < x.size(); ++c) m.Check("alone", x[c], out[c], y[c]);
    out.assign(mixed.size() + 1, 0.0);
    EXPECT_GE(exp_detail::ExpArrayOn(lanes, out.data() + 1, mixed.data(), mixed.size()), hard);
    for (std::size_t c = 0; c < mixed.size(); ++c) m.Check("mixed", mixed[c], out[c + 1], expected[c]);
  }
  EXPECT_EQ(m.Report(), "");
}

// ------------------------------------------------------------ the forms

// Every form gives the bits of Exp for every length (odd ones, tails
// shorter than a vector), at every alignment, in place, and writes nothing
// outside y[0..n-1].
TEST(ExpLanes, EveryFormGivesTheBitsOfExpLaneByLane) {
  ASSERT_TRUE(exp_detail::LanesSupported(Lanes::kOne));
#if defined(__x86_64__)
  ASSERT_TRUE(exp_detail::LanesSupported(Lanes::kSse2));
#endif
  Draw draw(11);
  std::vector<double> pool = HardCases();
  for (double v : {0.0, -0.0, kInf, -kInf, std::numeric_limits<double>::quiet_NaN(), 0x1p-1074, -0x1p-60, 700.0,
                   -720.0, 709.5, -708.0, 1e6, -1e6, 0x1.62e42fefa39f0p+9, -0x1.74910d52d3052p+9})
    pool.push_back(v);
  for (int n = 0; n < 400; ++n) {
    pool.push_back(draw.Uniform(-40.0, 40.0));
    pool.push_back(draw.Uniform(-800.0, 800.0));
    pool.push_back(draw.LogMagnitude(-80, 2));
  }
  std::shuffle(pool.begin(), pool.end(), std::mt19937_64(3));
  std::vector<double> expected(pool.size());
  for (std::size_t c = 0; c < pool.size(); ++c) expected[c] = Exp(pool[c]);

  Mismatches m;
  std::vector<std::string> forms;
  constexpr double kGuard = -12345.0;
  for (Lanes lanes : SupportedForms()) {
    forms.push_back(exp_detail::LanesName(lanes));
    for (std::size_t length = 0; length <= 40; ++length) {
      for (std::size_t offset = 0; offset < 8; ++offset) {
        const std::size_t start = (length * 7 + offset * 13) % (pool.size() - length);
        std::vector<double> out(length + 16, kGuard);
        exp_detail::ExpArrayOn(lanes, out.data() + offset, pool.data() + start, length);
        for (std::size_t c = 0; c < length; ++c)
          m.Check(exp_detail::LanesName(lanes), pool[start + c], out[offset + c], expected[start + c]);
        for (std::size_t c = 0; c < out.size(); ++c)
          if (c < offset || c >= offset + length) m.Check("outside y", 0.0, out[c], kGuard);
        std::vector<double> inPlace(length + 16, kGuard);
        std::copy_n(pool.begin() + static_cast<std::ptrdiff_t>(start), length, inPlace.begin() + 8);
        exp_detail::ExpArrayOn(lanes, inPlace.data() + 8, inPlace.data() + 8, length);
        for (std::size_t c = 0; c < length; ++c)
          m.Check("in place", pool[start + c], inPlace[8 + c], expected[start + c]);
        for (std::size_t c = 8 + length; c < inPlace.size(); ++c) m.Check("outside y", 0.0, inPlace[c], kGuard);
      }
    }
  }
#if defined(__x86_64__)
  // ExpVector, a vector in registers, on every vector form the CPU has.
  for (Lanes lanes : {Lanes::kSse2, Lanes::kAvx2, Lanes::kAvx512}) {
    if (!exp_detail::LanesSupported(lanes)) continue;
    const std::size_t width = lanes == Lanes::kSse2 ? 2 : lanes == Lanes::kAvx2 ? 4 : 8;
    double y[8];
    for (std::size_t start = 0; start + width <= pool.size(); start += width) {
      ExpVectorOn(lanes, pool.data() + start, y);
      for (std::size_t c = 0; c < width; ++c) m.Check("ExpVector", pool[start + c], y[c], expected[start + c]);
    }
  }
#endif
  std::vector<double> out(pool.size());
  ExpArray(out.data(), pool.data(), pool.size());
  for (std::size_t c = 0; c < pool.size(); ++c) m.Check("ExpArray", pool[c], out[c], expected[c]);
  // A few values take lanes of their own.
  for (std::size_t length = 1; length <= 9; ++length)
    for (std::size_t start = 0; start + length <= pool.size(); start += length) {
      ExpArray(out.data(), pool.data() + start, length);
      for (std::size_t c = 0; c < length; ++c) m.Check("ExpArray, few", pool[start + c], out[c], expected[start + c]);
    }
  EXPECT_EQ(m.Report(), "");
  std::string list;
  for (const std::string& f : forms) list += (list.empty() ? "" : " ") + f;
  RecordProperty("forms", list);
  RecordProperty("chosen", exp_detail::LanesName(exp_detail::ChosenLanes()));
}

// Why the programs have an exponential of their own: the C library's is
// not correctly rounded (about one call in 1,350 is one unit off here) and
// differs between CPUs. The suite does not depend on it: this checks only
// that every difference is at most one unit, i.e. that the harness
// compares what it should.
TEST(Exp, TheCLibraryIsOffByAtMostOneUnitWhereExpIsExact) {
  Draw draw(5);
  Mpfr mpfr;
  int libraryOff = 0, ours = 0;
  const int count = 200000 / kThin;
  for (int n = 0; n < count; ++n) {
    const double v = draw.Uniform(-90.0, 90.0);
    const double y = mpfr.Exp(v), library = std::exp(v);
    if (!SameBits(library, y)) {
      ++libraryOff;
      EXPECT_TRUE(SameBits(library, std::nextafter(y, kInf)) || SameBits(library, std::nextafter(y, -kInf)))
          << Hex(v);
    }
    if (!SameBits(Exp(v), y)) ++ours;
  }
  EXPECT_EQ(ours, 0);
  RecordProperty("c_library_off", libraryOff);
  std::printf("std::exp is one unit off in %d of %d calls, Exp in %d\n", libraryOff, count, ours);
}

}  // namespace
}  // namespace bp
