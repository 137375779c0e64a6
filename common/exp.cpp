// The correctly rounded exponential: the fast path (exp_lanes.inc, once
// for one double and once for each lane width), the exact fallback in
// 256-bit fixed point, and the choice of lanes. The method and its error
// bounds are written down in exp.h.
#include "common/exp.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace bp {
namespace {

// ------------------------------------------------------------ fixed point
//
// An unsigned integer of N 64-bit limbs (limb 0 the lowest), read as a
// fixed-point number by the code that uses it. Everything is constexpr:
// the constants below are computed from their series by the compiler.

__extension__ typedef unsigned __int128 Wide;

template <int N>
struct Fixed {
  std::uint64_t limb[N] = {};
};

using F4 = Fixed<4>;

template <int N>
constexpr bool BitOf(const Fixed<N>& a, int bit) {
  return ((a.limb[bit >> 6] >> (bit & 63)) & 1) != 0;
}

template <int N>
constexpr Fixed<N> PowerOfTwo(int bit) {
  Fixed<N> a;
  a.limb[bit >> 6] = std::uint64_t(1) << (bit & 63);
  return a;
}

template <int N>
constexpr bool IsZero(const Fixed<N>& a) {
  for (int i = 0; i < N; ++i)
    if (a.limb[i] != 0) return false;
  return true;
}

template <int N>
constexpr bool Less(const Fixed<N>& a, const Fixed<N>& b) {
  for (int i = N - 1; i >= 0; --i)
    if (a.limb[i] != b.limb[i]) return a.limb[i] < b.limb[i];
  return false;
}

// a + b and a - b modulo 2^(64 N).
template <int N>
constexpr Fixed<N> Add(const Fixed<N>& a, const Fixed<N>& b) {
  Fixed<N> s;
  std::uint64_t carry = 0;
  for (int i = 0; i < N; ++i) {
    const Wide t = Wide(a.limb[i]) + b.limb[i] + carry;
    s.limb[i] = static_cast<std::uint64_t>(t);
    carry = static_cast<std::uint64_t>(t >> 64);
  }
  return s;
}

template <int N>
constexpr Fixed<N> Sub(const Fixed<N>& a, const Fixed<N>& b) {
  Fixed<N> d;
  std::uint64_t borrow = 0;
  for (int i = 0; i < N; ++i) {
    const Wide t = Wide(a.limb[i]) - b.limb[i] - borrow;
    d.limb[i] = static_cast<std::uint64_t>(t);
    borrow = (t >> 64) != 0 ? 1 : 0;
  }
  return d;
}

template <int N>
constexpr Fixed<N> ShiftRight(const Fixed<N>& a, int bits) {
  Fixed<N> r;
  const int limbs = bits >> 6, rest = bits & 63;
  for (int i = 0; i + limbs < N; ++i) {
    std::uint64_t v = a.limb[i + limbs] >> rest;
    if (rest != 0 && i + limbs + 1 < N) v |= a.limb[i + limbs + 1] << (64 - rest);
    r.limb[i] = v;
  }
  return r;
}

template <int N>
constexpr Fixed<N> ShiftLeft(const Fixed<N>& a, int bits) {
  Fixed<N> r;
  const int limbs = bits >> 6, rest = bits & 63;
  for (int i = N - 1; i >= limbs; --i) {
    std::uint64_t v = a.limb[i - limbs] << rest;
    if (rest != 0 && i - limbs - 1 >= 0) v |= a.limb[i - limbs - 1] >> (64 - rest);
    r.limb[i] = v;
  }
  return r;
}

// The bits of a below `bits`.
template <int N>
constexpr Fixed<N> LowBits(Fixed<N> a, int bits) {
  for (int i = 0; i < N; ++i) {
    const int from = i * 64;
    if (bits <= from) {
      a.limb[i] = 0;
    } else if (bits < from + 64) {
      a.limb[i] &= (std::uint64_t(1) << (bits - from)) - 1;
    }
  }
  return a;
}

// floor(a / d).
template <int N>
constexpr Fixed<N> DivideSmall(const Fixed<N>& a, std::uint64_t d) {
  Fixed<N> q;
  std::uint64_t rest = 0;
  for (int i = N - 1; i >= 0; --i) {
    const Wide t = (Wide(rest) << 64) | a.limb[i];
    q.limb[i] = static_cast<std::uint64_t>(t / d);
    rest = static_cast<std::uint64_t>(t % d);
  }
  return q;
}

// floor(a * b / 2^bits), which must fit in N limbs.
template <int N>
constexpr Fixed<N> MultiplyShift(const Fixed<N>& a, const Fixed<N>& b, int bits) {
  Fixed<2 * N> p;
  for (int i = 0; i < N; ++i) {
    std::uint64_t carry = 0;
    for (int j = 0; j < N; ++j) {
      const Wide t = Wide(a.limb[i]) * b.limb[j] + p.limb[i + j] + carry;
      p.limb[i + j] = static_cast<std::uint64_t>(t);
      carry = static_cast<std::uint64_t>(t >> 64);
    }
    p.limb[i + N] = carry;
  }
  const Fixed<2 * N> shifted = ShiftRight(p, bits);
  Fixed<N> r;
  for (int i = 0; i < N; ++i) r.limb[i] = shifted.limb[i];
  return r;
}

constexpr double Pow2(int e) {  // 2^e for a normal e
  return std::bit_cast<double>(static_cast<std::uint64_t>(e + 1023) << 52);
}

// a * 2^scale rounded to the nearest double (a below 2^256, the result normal).
constexpr double ToDouble(const F4& a, int scale) {
  int top = 255;
  while (top >= 0 && !BitOf(a, top)) --top;
  if (top < 64) return static_cast<double>(a.limb[0]) * Pow2(scale);
  // 64 leading bits and a sticky bit for the rest: one rounding, to 53 bits.
  const std::uint64_t chunk = ShiftRight(a, top - 63).limb[0] | (IsZero(LowBits(a, top - 63)) ? 0 : 1);
  return static_cast<double>(chunk) * Pow2(top - 63 + scale);
}

// ---------------------------------------------------------------- constants

// ln 2 = sum over n >= 1 of 1 / (n 2^n), in 320 bits: every term truncated
// (an error below 2^-311 in all), then 256 of them kept.
constexpr Fixed<5> Ln2Wide() {
  Fixed<5> sum;
  for (int n = 1; n < 320; ++n) sum = Add(sum, DivideSmall(PowerOfTwo<5>(320 - n), static_cast<std::uint64_t>(n)));
  return sum;
}
constexpr Fixed<5> kLn2Wide = Ln2Wide();

constexpr F4 Ln2() {
  const Fixed<5> top = ShiftRight(kLn2Wide, 64);
  F4 a;
  for (int i = 0; i < 4; ++i) a.limb[i] = top.limb[i];
  return a;
}
constexpr F4 kLn2 = Ln2();                     // ln 2 in units of 2^-256, |error| < 2^-256
constexpr F4 kLn2Fine = ShiftRight(kLn2, 11);  // ln 2 in units of 2^-245

// Values near 1 are held in units of 2^-252 (four integer bits).
constexpr int kPoint = 252;
constexpr F4 kOne = PowerOfTwo<4>(kPoint);

// floor(2^252 / n!), n = 0..kTerms-1 (nested floors of integers are exact).
constexpr int kTerms = 24;
constexpr std::array<F4, kTerms> InverseFactorials() {
  std::array<F4, kTerms> c{};
  c[0] = kOne;
  for (int n = 1; n < kTerms; ++n) c[n] = DivideSmall(c[n - 1], static_cast<std::uint64_t>(n));
  return c;
}
constexpr std::array<F4, kTerms> kInverseFactorial = InverseFactorials();

// e^t for t (in units of 2^-256) below 2^-8, by `terms` Taylor terms in
// Horner's form; every product and coefficient truncated. Units of 2^-252.
constexpr F4 ExpSmall(const F4& t, int terms) {
  F4 v = kInverseFactorial[terms - 1];
  for (int n = terms - 2; n >= 0; --n) v = Add(MultiplyShift(v, t, 256), kInverseFactorial[n]);
  return v;
}

// The table: 2^(j/256) = kExp2[2j] + kExp2[2j+1], j = 0..255, each part
// rounded to nearest: the first to 53 bits of 2^(j/256), the second to 53
// bits of the rest. 2^(j/256) = (e^(ln2/256))^j, each product truncated
// (an error below 2^-240, far below the 2^-107 the table keeps).
constexpr int kTableBits = 8;
constexpr int kTableSize = 1 << kTableBits;

constexpr std::array<double, 2> DoubleDouble(const F4& v) {  // 1 <= v < 2
  std::uint64_t significand = ShiftRight(v, kPoint - 52).limb[0];
  const bool half = BitOf(v, kPoint - 53);
  const bool below = !IsZero(LowBits(v, kPoint - 53));
  if (half && (below || (significand & 1) != 0)) ++significand;
  const F4 high = ShiftLeft(F4{{significand, 0, 0, 0}}, kPoint - 52);
  const bool negative = Less(v, high);
  const double rest = ToDouble(negative ? Sub(high, v) : Sub(v, high), -kPoint);
  return {static_cast<double>(significand) * Pow2(-52), negative ? -rest : rest};
}

constexpr std::array<double, 2 * kTableSize> Exp2Table() {
  std::array<double, 2 * kTableSize> table{};
  const F4 step = ExpSmall(ShiftRight(kLn2, kTableBits), kTerms);
  F4 v = kOne;
  for (int j = 0; j < kTableSize; ++j) {
    const std::array<double, 2> parts = DoubleDouble(v);
    table[2 * j] = parts[0];
    table[2 * j + 1] = parts[1];
    v = MultiplyShift(v, step, kPoint);
  }
  return table;
}
alignas(64) constexpr std::array<double, 2 * kTableSize> kExp2 = Exp2Table();

// The bits b_from .. b_(from+count-1) of ln 2 = 0.b1 b2 b3 ... (binary).
constexpr std::uint64_t Ln2Bits(int from, int count) {
  return ShiftRight(kLn2Wide, 320 - (from + count - 1)).limb[0] & ((std::uint64_t(1) << count) - 1);
}

// The fast path's constants (exp.h): N/ln2, and L = ln2/N = kL1 + kL2 + kL3.
constexpr double kInvL = 0x1.71547652b82fep+8;  // 256 / ln 2 = 256 log2(e), rounded
constexpr double kL1 = static_cast<double>(Ln2Bits(1, 34)) * Pow2(-34 - kTableBits);
constexpr double kL2 = static_cast<double>(Ln2Bits(35, 34)) * Pow2(-68 - kTableBits);
constexpr double kL3 = static_cast<double>(Ln2Bits(69, 53)) * Pow2(-121 - kTableBits);
// With FMA, L = kF1 + kF2 + a rest below 2^-118: kF1 the double nearest
// to L, kF2 the double nearest to L - kF1 (|L - kF1| < 2^-63.2).
constexpr double kF1 = static_cast<double>(Ln2Bits(1, 53)) * Pow2(-53 - kTableBits);
constexpr double kF2 = static_cast<double>(Ln2Bits(56, 53) + Ln2Bits(109, 1)) * Pow2(-108 - kTableBits);
static_assert(Ln2Bits(54, 1) == 0 && Ln2Bits(54, 2) == 0 && Ln2Bits(56, 1) == 1,
              "kF1: ln 2 rounds down at 53 bits, and its rest starts at bit 56");
static_assert(kF1 == 0x1.62e42fefa39efp-9 && kF2 == 0x1.abc9e3b39803fp-64);
constexpr double kShifter = 0x1.8p52;
constexpr std::uint64_t kShifterBits = 0x4338000000000000;
constexpr double kC3 = 1.0 / 6, kC4 = 1.0 / 24, kC5 = 1.0 / 120, kC6 = 1.0 / 720;

constexpr double kFastError = 0x1p-69;  // the rounding test's err / h
constexpr double kTiny = 0x1p-54;       // below: e^x rounds to 1
constexpr double kLow = -745.2, kHigh = 710.0;         // beyond: +0 and +inf
constexpr double kLanesLow = -707.0, kLanesHigh = 709.0;  // the lanes' normal results
constexpr double kInfinity = std::numeric_limits<double>::infinity();

}  // namespace

// ------------------------------------------------------------ exact fallback

double exp_detail::ExpExact(double x, bool* decided) {
  if (decided != nullptr) *decided = true;
  if (x != x) return x + x;
  if (x > kHigh) return kInfinity;
  if (x < kLow) return 0.0;
  if (std::fabs(x) < kTiny) return 1.0;

  // d = x in units of 2^-245, two's complement (|x| < 2^10): |x| =
  // significand * 2^exponent exactly, with exponent >= -106.
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  const std::uint64_t significand = (bits & ((std::uint64_t(1) << 52) - 1)) | (std::uint64_t(1) << 52);
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF) - 1075;
  F4 d = ShiftLeft(F4{{significand, 0, 0, 0}}, 245 + exponent);
  if (x < 0) d = Sub(F4{}, d);

  // D = x - k ln2 in [0, ln 2), k = floor(x / ln 2).
  int k = static_cast<int>(std::floor(x * 1.4426950408889634));
  const F4 kLn2Multiple = MultiplyShift(kLn2, F4{{static_cast<std::uint64_t>(k < 0 ? -k : k), 0, 0, 0}}, 11);
  d = k < 0 ? Add(d, kLn2Multiple) : Sub(d, kLn2Multiple);
  while (BitOf(d, 255)) {  // negative
    d = Add(d, kLn2Fine);
    --k;
  }
  while (!Less(d, kLn2Fine)) {
    d = Sub(d, kLn2Fine);
    ++k;
  }

  // The same bits are t = D / 2^11 in units of 2^-256: e^D = (e^t)^(2^11).
  F4 v = ExpSmall(d, 18);
  for (int n = 0; n < 11; ++n) v = MultiplyShift(v, v, kPoint);

  // e^x = v 2^(k - 252), v in [1, 2): round at the result's last place,
  // the bit `place` of v (53 bits, or the fixed place 2^-1074 below 2^-1022).
  int top = 255;
  while (top > 0 && !BitOf(v, top)) --top;
  int resultExponent = k + top - kPoint;
  const int place = std::max(top - 52, kPoint - 1074 - k);
  if (place > 255) return 0.0;
  std::uint64_t result = ShiftRight(v, place).limb[0];
  // Round v to nearest. The exact e^x rounds the same way when the bits
  // below the half bit keep 2^17 units from crossing it (v's error is
  // below 2^14 units, see exp.h).
  const bool up = BitOf(v, place - 1);
  if (decided != nullptr) {
    const F4 below = LowBits(v, place - 1), margin = PowerOfTwo<4>(17);
    *decided = up ? !Less(below, margin) : Less(below, Sub(PowerOfTwo<4>(place - 1), margin));
  }
  if (up) ++result;

  if (resultExponent < -1022) return std::bit_cast<double>(result);  // subnormal (or 2^-1022)
  if ((result >> 53) != 0) {
    result >>= 1;
    ++resultExponent;
  }
  if (resultExponent > 1023) return kInfinity;
  return std::bit_cast<double>((static_cast<std::uint64_t>(resultExponent + 1023) << 52) |
                               (result & ((std::uint64_t(1) << 52) - 1)));
}

// ------------------------------------------------------------ one double

namespace {

using exp_detail::ExpExact;

namespace one {

#define BP_LANE inline __attribute__((always_inline))
#define BP_EXP_TARGET
#define BP_EXP_FUSED 0
#define BP_EXP_VECTOR 0

using Vd = double;
using Vi = std::uint64_t;
BP_LANE Vd Set(double a) { return a; }
BP_LANE Vi SetI(std::uint64_t a) { return a; }
BP_LANE Vd Add(Vd a, Vd b) { return a + b; }
BP_LANE Vd Sub(Vd a, Vd b) { return a - b; }
BP_LANE Vd Mul(Vd a, Vd b) { return a * b; }
BP_LANE Vd MulAdd(Vd a, Vd b, Vd c) { return a * b + c; }  // two roundings: no contraction
BP_LANE Vi AsInt(Vd a) { return std::bit_cast<Vi>(a); }
BP_LANE Vi AndI(Vi a, Vi b) { return a & b; }
template <int kBits>
BP_LANE Vi ShiftLeftI(Vi a) { return a << kBits; }
BP_LANE Vd Gather(const double* table, Vi index) { return table[index]; }

#include "common/exp_lanes.inc"

#undef BP_LANE
#undef BP_EXP_TARGET
#undef BP_EXP_FUSED
#undef BP_EXP_VECTOR

}  // namespace one

#if defined(__x86_64__)

// One double with FMA: fewer operations, the same bits.
namespace one_fma {

#define BP_EXP_TARGET __attribute__((target("fma")))
#define BP_LANE BP_EXP_TARGET inline __attribute__((always_inline))
#define BP_EXP_FUSED 1
#define BP_EXP_VECTOR 0

using Vd = double;
using Vi = std::uint64_t;
BP_LANE Vd Set(double a) { return a; }
BP_LANE Vi SetI(std::uint64_t a) { return a; }
BP_LANE Vd Add(Vd a, Vd b) { return a + b; }
BP_LANE Vd Sub(Vd a, Vd b) { return a - b; }
BP_LANE Vd Mul(Vd a, Vd b) { return a * b; }
BP_LANE Vd MulAdd(Vd a, Vd b, Vd c) { return __builtin_fma(a, b, c); }
BP_LANE Vi AsInt(Vd a) { return std::bit_cast<Vi>(a); }
BP_LANE Vi AndI(Vi a, Vi b) { return a & b; }
template <int kBits>
BP_LANE Vi ShiftLeftI(Vi a) { return a << kBits; }
BP_LANE Vd Gather(const double* table, Vi index) { return table[index]; }

#include "common/exp_lanes.inc"

#undef BP_LANE
#undef BP_EXP_TARGET
#undef BP_EXP_FUSED
#undef BP_EXP_VECTOR

}  // namespace one_fma

// An argument outside the lanes' range, on its own.
double ExpCounted(double x, std::size_t& fallbacks) {
  double y;
  if (one::Fast(x, y)) return y;
  ++fallbacks;
  return ExpExact(x);
}

// ------------------------------------------------------------ SSE2 lanes

namespace sse2 {

#define BP_LANE inline __attribute__((always_inline))
#define BP_EXP_TARGET
#define BP_EXP_FUSED 0
#define BP_EXP_VECTOR 1

using Vd = __m128d;
using Vi = __m128i;
using Mask = __m128d;
constexpr int kLanes = 2;
BP_LANE Vd Set(double a) { return _mm_set1_pd(a); }
BP_LANE Vi SetI(std::uint64_t a) { return _mm_set1_epi64x(static_cast<long long>(a)); }
BP_LANE Vd Load(const double* p) { return _mm_loadu_pd(p); }
BP_LANE void Store(double* p, Vd a) { _mm_storeu_pd(p, a); }
BP_LANE Vd Add(Vd a, Vd b) { return _mm_add_pd(a, b); }
BP_LANE Vd Sub(Vd a, Vd b) { return _mm_sub_pd(a, b); }
BP_LANE Vd Mul(Vd a, Vd b) { return _mm_mul_pd(a, b); }
BP_LANE Vd MulAdd(Vd a, Vd b, Vd c) { return _mm_add_pd(_mm_mul_pd(a, b), c); }
BP_LANE Vi AsInt(Vd a) { return _mm_castpd_si128(a); }
BP_LANE Vd AsDouble(Vi a) { return _mm_castsi128_pd(a); }
BP_LANE Vi AndI(Vi a, Vi b) { return _mm_and_si128(a, b); }
BP_LANE Vi AddI(Vi a, Vi b) { return _mm_add_epi64(a, b); }
template <int kBits>
BP_LANE Vi ShiftLeftI(Vi a) { return _mm_slli_epi64(a, kBits); }
template <int kBits>
BP_LANE Vi ShiftRightI(Vi a) { return _mm_srli_epi64(a, kBits); }
BP_LANE Vd Gather(const double* table, Vi index) {
  const long long i0 = _mm_cvtsi128_si64(index), i1 = _mm_cvtsi128_si64(_mm_unpackhi_epi64(index, index));
  return _mm_set_pd(table[i1], table[i0]);
}
BP_LANE Mask Less(Vd a, Vd b) { return _mm_cmplt_pd(a, b); }
BP_LANE Mask LessEq(Vd a, Vd b) { return _mm_cmple_pd(a, b); }
BP_LANE Mask GreaterEq(Vd a, Vd b) { return _mm_cmpge_pd(a, b); }
BP_LANE Mask Equal(Vd a, Vd b) { return _mm_cmpeq_pd(a, b); }
BP_LANE Mask Both(Mask a, Mask b) { return _mm_and_pd(a, b); }
BP_LANE unsigned Bits(Mask a) { return static_cast<unsigned>(_mm_movemask_pd(a)); }
BP_LANE Vd Select(Mask m, Vd yes, Vd no) { return _mm_or_pd(_mm_and_pd(m, yes), _mm_andnot_pd(m, no)); }
BP_LANE Vd Abs(Vd a) { return _mm_and_pd(a, _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF))); }

#include "common/exp_lanes.inc"

#undef BP_LANE
#undef BP_EXP_TARGET
#undef BP_EXP_FUSED
#undef BP_EXP_VECTOR

}  // namespace sse2

// ------------------------------------------------------------ AVX2 lanes

namespace avx2 {

#define BP_EXP_TARGET __attribute__((target("avx2,fma")))
#define BP_LANE BP_EXP_TARGET inline __attribute__((always_inline))
#define BP_EXP_FUSED 1
#define BP_EXP_VECTOR 1

using Vd = __m256d;
using Vi = __m256i;
using Mask = __m256d;
constexpr int kLanes = 4;
BP_LANE Vd Set(double a) { return _mm256_set1_pd(a); }
BP_LANE Vi SetI(std::uint64_t a) { return _mm256_set1_epi64x(static_cast<long long>(a)); }
BP_LANE Vd Load(const double* p) { return _mm256_loadu_pd(p); }
BP_LANE void Store(double* p, Vd a) { _mm256_storeu_pd(p, a); }
BP_LANE Vd Add(Vd a, Vd b) { return _mm256_add_pd(a, b); }
BP_LANE Vd Sub(Vd a, Vd b) { return _mm256_sub_pd(a, b); }
BP_LANE Vd Mul(Vd a, Vd b) { return _mm256_mul_pd(a, b); }
BP_LANE Vd MulAdd(Vd a, Vd b, Vd c) { return _mm256_fmadd_pd(a, b, c); }
BP_LANE Vi AsInt(Vd a) { return _mm256_castpd_si256(a); }
BP_LANE Vd AsDouble(Vi a) { return _mm256_castsi256_pd(a); }
BP_LANE Vi AndI(Vi a, Vi b) { return _mm256_and_si256(a, b); }
BP_LANE Vi AddI(Vi a, Vi b) { return _mm256_add_epi64(a, b); }
template <int kBits>
BP_LANE Vi ShiftLeftI(Vi a) { return _mm256_slli_epi64(a, kBits); }
template <int kBits>
BP_LANE Vi ShiftRightI(Vi a) { return _mm256_srli_epi64(a, kBits); }
BP_LANE Vd Gather(const double* table, Vi index) { return _mm256_i64gather_pd(table, index, 8); }
BP_LANE Mask Less(Vd a, Vd b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
BP_LANE Mask LessEq(Vd a, Vd b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
BP_LANE Mask GreaterEq(Vd a, Vd b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
BP_LANE Mask Equal(Vd a, Vd b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
BP_LANE Mask Both(Mask a, Mask b) { return _mm256_and_pd(a, b); }
BP_LANE unsigned Bits(Mask a) { return static_cast<unsigned>(_mm256_movemask_pd(a)); }
BP_LANE Vd Select(Mask m, Vd yes, Vd no) { return _mm256_blendv_pd(no, yes, m); }
BP_LANE Vd Abs(Vd a) { return _mm256_and_pd(a, _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF))); }

#include "common/exp_lanes.inc"

#undef BP_LANE
#undef BP_EXP_TARGET
#undef BP_EXP_FUSED
#undef BP_EXP_VECTOR

}  // namespace avx2

// ------------------------------------------------------------ AVX-512 lanes

namespace avx512 {

#define BP_EXP_TARGET __attribute__((target("avx512f")))
#define BP_LANE BP_EXP_TARGET inline __attribute__((always_inline))
#define BP_EXP_FUSED 1
#define BP_EXP_VECTOR 1

using Vd = __m512d;
using Vi = __m512i;
using Mask = __mmask8;
constexpr int kLanes = 8;
BP_LANE Vd Set(double a) { return _mm512_set1_pd(a); }
BP_LANE Vi SetI(std::uint64_t a) { return _mm512_set1_epi64(static_cast<long long>(a)); }
BP_LANE Vd Load(const double* p) { return _mm512_loadu_pd(p); }
BP_LANE void Store(double* p, Vd a) { _mm512_storeu_pd(p, a); }
BP_LANE Vd Add(Vd a, Vd b) { return _mm512_add_pd(a, b); }
BP_LANE Vd Sub(Vd a, Vd b) { return _mm512_sub_pd(a, b); }
BP_LANE Vd Mul(Vd a, Vd b) { return _mm512_mul_pd(a, b); }
BP_LANE Vd MulAdd(Vd a, Vd b, Vd c) { return _mm512_fmadd_pd(a, b, c); }
BP_LANE Vi AsInt(Vd a) { return _mm512_castpd_si512(a); }
BP_LANE Vd AsDouble(Vi a) { return _mm512_castsi512_pd(a); }
BP_LANE Vi AndI(Vi a, Vi b) { return _mm512_and_si512(a, b); }
BP_LANE Vi AddI(Vi a, Vi b) { return _mm512_add_epi64(a, b); }
template <int kBits>
BP_LANE Vi ShiftLeftI(Vi a) { return _mm512_maskz_slli_epi64(0xFF, a, kBits); }
template <int kBits>
BP_LANE Vi ShiftRightI(Vi a) { return _mm512_maskz_srli_epi64(0xFF, a, kBits); }
// The masked forms: the plain ones start from an undefined vector, which
// GCC 12 reports as maybe uninitialised.
BP_LANE Vd Gather(const double* table, Vi index) {
  return _mm512_mask_i64gather_pd(_mm512_setzero_pd(), 0xFF, index, table, 8);
}
BP_LANE Mask Less(Vd a, Vd b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
BP_LANE Mask LessEq(Vd a, Vd b) { return _mm512_cmp_pd_mask(a, b, _CMP_LE_OQ); }
BP_LANE Mask GreaterEq(Vd a, Vd b) { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ); }
BP_LANE Mask Equal(Vd a, Vd b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
BP_LANE Mask Both(Mask a, Mask b) { return static_cast<Mask>(a & b); }
BP_LANE unsigned Bits(Mask a) { return a; }
BP_LANE Vd Select(Mask m, Vd yes, Vd no) { return _mm512_mask_blend_pd(m, no, yes); }
BP_LANE Vd Abs(Vd a) { return _mm512_abs_pd(a); }

#include "common/exp_lanes.inc"

#undef BP_LANE
#undef BP_EXP_TARGET
#undef BP_EXP_FUSED
#undef BP_EXP_VECTOR

}  // namespace avx512

#endif  // __x86_64__

using Runner = std::size_t (*)(double*, const double*, std::size_t);

Runner RunnerOf(exp_detail::Lanes lanes) {
  switch (lanes) {
    case exp_detail::Lanes::kOne:
      break;
#if defined(__x86_64__)
    case exp_detail::Lanes::kOneFma:
      return one_fma::Run;
    case exp_detail::Lanes::kSse2:
      return sse2::Run;
    case exp_detail::Lanes::kAvx2:
      return avx2::Run;
    case exp_detail::Lanes::kAvx512:
      return avx512::Run;
#else
    default:
      break;
#endif
  }
  return one::Run;
}

bool FusedOne() { return exp_detail::LanesSupported(exp_detail::Lanes::kOneFma); }

// Exp calls through a pointer that starts at a resolver: the first call
// picks the one-double form for the CPU and stores it (constant
// initialisation: it works whenever the first call comes).
using ExpFunction = double (*)(double);
double ResolveExp(double x);
std::atomic<ExpFunction> g_exp{ResolveExp};

double ResolveExp(double x) {
#if defined(__x86_64__)
  const ExpFunction chosen = FusedOne() ? one_fma::ExpOne : one::ExpOne;
#else
  const ExpFunction chosen = one::ExpOne;
#endif
  g_exp.store(chosen, std::memory_order_relaxed);
  return chosen(x);
}

}  // namespace

double Exp(double x) { return g_exp.load(std::memory_order_relaxed)(x); }

void ExpArray(double* y, const double* x, std::size_t n) {
  static const Runner run = RunnerOf(exp_detail::ChosenLanes());
  // Up to four values: AVX2's four lanes, where a vector of eight would
  // leave half of its lanes empty at a greater cost.
  static const Runner few =
      exp_detail::LanesSupported(exp_detail::Lanes::kAvx2) ? RunnerOf(exp_detail::Lanes::kAvx2) : run;
  (n <= 4 ? few : run)(y, x, n);
}

#if defined(__x86_64__)
LaneVectors<2>::Doubles ExpVector(LaneVectors<2>::Doubles x) {
  return reinterpret_cast<LaneVectors<2>::Doubles>(sse2::InRegisters(reinterpret_cast<__m128d>(x)));
}
__attribute__((target("avx2,fma"))) LaneVectors<4>::Doubles ExpVector(LaneVectors<4>::Doubles x) {
  return reinterpret_cast<LaneVectors<4>::Doubles>(avx2::InRegisters(reinterpret_cast<__m256d>(x)));
}
__attribute__((target("avx512f"))) LaneVectors<8>::Doubles ExpVector(LaneVectors<8>::Doubles x) {
  return reinterpret_cast<LaneVectors<8>::Doubles>(avx512::InRegisters(reinterpret_cast<__m512d>(x)));
}
#endif

bool exp_detail::ExpFast(double x, double& y) {
#if defined(__x86_64__)
  if (FusedOne()) return one_fma::Fast(x, y);
#endif
  return one::Fast(x, y);
}

exp_detail::FastParts exp_detail::ExpFastParts(double x, bool fused) {
  one::Parts f = one::PartsOf(x);
#if defined(__x86_64__)
  if (fused) {
    const one_fma::Parts g = one_fma::PartsOf(x);
    f = {g.hi, g.lo, g.shifted};
  }
#else
  (void)fused;
#endif
  const double h = f.hi + f.lo, l = f.lo - (h - f.hi);  // h + l = hi + lo exactly
  return {h, l, static_cast<int>(static_cast<std::int64_t>(f.shifted - kShifterBits) >> kTableBits)};
}

const char* exp_detail::LanesName(Lanes lanes) {
  switch (lanes) {
    case Lanes::kOne:
      return "one";
    case Lanes::kOneFma:
      return "one_fma";
    case Lanes::kSse2:
      return "sse2";
    case Lanes::kAvx2:
      return "avx2";
    case Lanes::kAvx512:
      return "avx512";
  }
  return "";
}

bool exp_detail::LanesSupported(Lanes lanes) {
#if defined(__x86_64__)
  switch (lanes) {
    case Lanes::kOne:
      break;
    case Lanes::kOneFma:
      return CpuHasFma();
    case Lanes::kSse2:
      return IsaAvailable(Isa::kSse2);
    case Lanes::kAvx2:
      return IsaAvailable(Isa::kAvx2);
    case Lanes::kAvx512:
      return IsaAvailable(Isa::kAvx512);
  }
  return true;
#else
  return lanes == Lanes::kOne;
#endif
}

exp_detail::Lanes exp_detail::ChosenLanes() {
  static const Lanes chosen = LanesSupported(Lanes::kAvx512) ? Lanes::kAvx512
                              : LanesSupported(Lanes::kAvx2) ? Lanes::kAvx2
                              : LanesSupported(Lanes::kSse2) ? Lanes::kSse2
                                                             : Lanes::kOne;
  return chosen;
}

std::size_t exp_detail::ExpArrayOn(Lanes lanes, double* y, const double* x, std::size_t n) {
  return RunnerOf(LanesSupported(lanes) ? lanes : Lanes::kOne)(y, x, n);
}

}  // namespace bp
