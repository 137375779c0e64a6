// The exponential of the programs: e^x rounded to the nearest double.
//
// A correctly rounded result is unique, so every machine, every compiler
// and every code path below give the same bits for the same x; the C
// library's exp is not correctly rounded (about 1 call in 1,350 is one unit
// off) and picks a different algorithm on different CPUs, so a training run
// would not give the same weights everywhere.
//
// Results: e^x rounded to nearest, ties to even (a tie never occurs), with
// subnormal results rounded at their own last place; +inf when the rounded
// result is beyond the largest double; +0 when it rounds to 0 (never -0);
// Exp(+-0) = 1 exactly; NaN gives NaN; Exp(+inf) = +inf, Exp(-inf) = +0.
//
// ---------------------------------------------------------------- method
//
// Let N = 256, L = ln 2 / N, u = 2^-53, and |x| >= 2^-54 (below that e^x
// rounds to 1), -745.2 <= x <= 710 (beyond, e^x rounds to +0 or +inf).
//
// Fast path (a few nanoseconds), in two forms: one with fused multiply-adds
// (FMA, one rounding each), one with separate products and sums.
//  1. k = the integer nearest to x * N/ln2 as computed in double (with one
//     or two roundings: |k - x/L| <= 1/2 + 2^-33; |k| < 2^18.1),
//     m = floor(k / N), j = k - N m, so e^x = 2^m * 2^(j/N) * e^r with
//     r = x - k L.
//  2. 2^(j/N) = Th + Tl from a table of 256 double-doubles computed from
//     series at compile time (|error| <= 2^-107); 1 <= Th < 2.
//
// Without FMA:
//  3. r as rh + rl: L = L1 + L2 + L3 with L1, L2 of 34 significant bits
//     (k L1 and k L2 are exact) and |L - L1 - L2 - L3| < 2^-129;
//     a = x - k L1 is exact, rh + rl = a - k L2 exactly (two-sum), then
//     rl -= k L3. So |rh| <= 2^-9.52, |rl| <= 2^-56.9 and
//     |r - rh - rl| <= 2^-108.
//  4. e^r = 1 + rh + w with
//       w = rl + rh rl + rh^2 (1/2 + rh/6 + rh^2/24 + rh^3/120 + rh^4/720)
//     by Horner. Left out: the Taylor terms from r^7 on (<= 2^-79), the
//     terms rh^2 rl/2 and beyond (<= 2^-77) and r's error; together
//     <= 2^-76.5. The rounding of the evaluation: the bracket's Horner
//     value is within 0.501 u of it (its last sum, near 1/2, is rounded by
//     at most 2^-54; the rest is far smaller), and the four operations
//     after it (rh p, + rl, rh (...), + rl) are rounded by at most u
//     relative each: in all <= 2.51 u rh^2 <= 2^-70.7.
//  5. T e^r = Th + Th rh + Th w + Tl (1 + rh + w): Th rh exactly as s + e1
//     (Dekker's two-product), Th + s exactly as hi + e2 (|s| < Th),
//     lo = Th w + ((Tl + Tl (rh + w)) + e1 + e2) with two roundings of at
//     most u |Th w| each and the rest below 2^-100.
//  Bound: |hi + lo - e^x / 2^m| <= eps0 (e^x / 2^m), eps0 = 2^-70.2: the
//  error of w (2^-70.7) and the two roundings of lo (2^-73.04 each),
//  relative to T e^r >= Th (1 - 2^-9.5), and the rest (below 2^-100).
//
// With FMA (a shorter chain of dependent operations):
//  3. L = F1 + F2 + F3, F1 the double nearest to L, F2 the double nearest
//     to L - F1 (|L - F1| < 2^-63.2, |F3| < 2^-118). rh = x - k F1 in one
//     fused operation is exact: F1 lies in [2^-9, 2^-8), so k F1 is a
//     multiple of 2^-61; k != 0 only for |x| > 2^-10, a multiple of 2^-62;
//     and |x - k F1| <= |r| + |k| 2^-63.2 < 2^-9, so it has at most 53
//     significant bits (k = 0 gives rh = x). rl = -k F2 rounded
//     (|rl| <= 2^-45.1, error <= 2^-98.1); with k F3, |r - rh - rl| <= 2^-97.
//     |rh| <= 2^-9.52.
//  4. e^r = e^rh (1 + rl) to within 2^-89 relative (rl^2 and r's error),
//     so T e^r = (Th + Tl') e^rh with Tl' = Th rl + Tl in one rounding
//     (|Tl'| <= 2^-44, error <= 2^-97; Tl rl <= 2^-98 left out).
//  5. e^rh = 1 + rh + w, w = rh^2 P with
//       P = (1/2 + rh/6) + rh^2 ((1/24 + rh/120) + rh^2/720)
//     (Estrin's scheme: the two halves are formed side by side). Left out:
//     the Taylor terms from rh^7 on (<= 2^-78.9). The rounding: rh^2
//     (u relative), 1/2 + rh/6 and the last sum of P (near 1/2, at most
//     2^-54 each), the coefficients and the inner half (below 2^-65 in
//     P), the product rh^2 P (u relative): |w - rh^2 P| <= 2.002 u rh^2
//     <= 2^-71.03.
//  6. (Th + Tl') e^rh = Th + Th rh + (Th + Tl') w + Tl' (1 + rh):
//     hi = Th + Th rh in one rounding; th - hi is exact (hi is within a
//     factor 2 of Th), so e = Th rh + (Th - hi) in one rounding is
//     Th + Th rh - hi to within 2^-105; lo = ((Th + Tl') w +
//     (Tl' + Tl' rh)) + e, with Th + Tl' rounded (by at most 2^-53, times
//     |w| <= 2^-20.03: 2^-73.03), Tl' + Tl' rh rounded once (at most
//     2^-97), the fused sum and the sum with e rounded once each
//     (|lo| < 2^-19: at most 2^-73 each). e comes last: it is the last
//     term to be ready.
//  Bound: |hi + lo - e^x / 2^m| <= eps0 (e^x / 2^m) with eps0 = 2^-70.2:
//  the error of w (2^-71.03, times Th / (T e^r) <= 1.0014), the three
//  roundings of 2^-73 each, the left-out terms (2^-78.9) and the rest
//  (below 2^-88).
//
// In both forms |lo| < 2^-19 and hi >= 0.998.
//
// Rounding test: err = 2^-69 hi. If hi + (lo - err) == hi + (lo + err)
// (each sum rounded twice) that double is the nearest to e^x / 2^m:
// lo - err and lo + err are rounded by at most 2^-73, so
// hi + (lo - err) before its last rounding is at most
// hi + lo - err + 2^-73 <= e^x / 2^m (err >= (eps0 + 2^-72.99) hi:
// 2^-70.2 + 2^-72.99 <= 2^-70.0), and hi + (lo + err) at least e^x / 2^m;
// rounding is monotonic, and both ends of an interval that holds the
// exact value round to it. hi + lo rounded lies between the two ends
// (the rounded lo - err <= lo <= the rounded lo + err), so it is that
// double too, and is the result: one sum after lo rather than two.
// Scaling by 2^m is then exact (or overflows to +inf, as it must).
// Otherwise, and only then, the exact fallback decides.
// The interval is 2^-68 hi wide and the midpoints are 2^-52 h or 2^-53 h
// apart: about one call in 2^15 to 2^16 falls back.
//
// Results below 2^-1021 (m <= -1022) are rounded at the fixed last place
// 2^-1074 instead, from h + l = hi + lo exactly (|l| <= ulp(h)/2, by
// Fast2Sum) and err = 2^-69 hi: Y = (h + l) 2^(m + 1074) < 2^53 is rounded to an
// integer. With q the integer nearest to h 2^(m+1074) (exact), the rest
// d = (h 2^(m+1074) - q) + l 2^(m+1074) lies in [-1, 1]; when
// ||d| - 1/2| > err 2^(m+1074) + 2^-50 (covering d's own rounding), e^x
// rounds to q 2^-1074, or to (q + 1) 2^-1074 or (q - 1) 2^-1074 when |d|
// is above 1/2; otherwise the fallback decides.
//
// Exact fallback (under a microsecond, for the rare undecided calls):
// 256-bit fixed point, standard C++ only. k = floor(x / ln 2) and
// D = x - k ln 2 in [0, ln 2) with ln 2 to 2^-256 (|error of D| < 2^-243);
// e^(D / 2^11) by 18 Taylor terms with every product and coefficient
// truncated at 2^-252 (error < 2^-250.9), then squared 11 times (the
// relative error at most doubles each time, plus 2^-252): |V - e^D| < 2^-238
// for the computed V in [1, 2). The rounding is decided when the bits of V
// below the result's last place are at least 2^-235 away from half of it,
// i.e. for every e^x farther than 2^-183 of its last place from a
// midpoint. The hardest-to-round doubles for e^x found by exhaustive
// searches lie about 2^-59 of a last place from a midpoint
// (x = 0x1.9e9cbbfd6080bp-31: 2^-58.6, which the tests check against
// MPFR), and arguments near 2^-54 come within 2^-56 by construction
// (e^(-2^-54) = 1 - 2^-54 + 2^-109 - ...): a margin of more than 120 bits.
// Were a case ever left undecided, the fallback returns the nearest to V.
//
// Forms: Exp evaluates one double, with FMA where the CPU has it (chosen
// at the first call; the form without FMA uses Dekker's products).
// ExpArray evaluates the same fast path on 2, 4 or 8 lanes at a time
// (the instruction sets of cpu.h), chosen once from the CPU at the first
// call (up to four values take AVX2's four lanes where the CPU has them); each lane the rounding test cannot decide goes to the exact
// fallback on its own, and each argument outside [-707, 709] (beyond the
// range where the lanes' result is a normal double, scaled by adding m to
// its exponent) to the one-double form. Every form gives the bits of Exp.
#pragma once

#include <cstddef>

#include "common/cpu.h"

namespace bp {

// e^x rounded to the nearest double.
double Exp(double x);

// y[c] = Exp(x[c]) for c = 0..n-1, several lanes at a time. y may be x;
// otherwise the arrays do not overlap.
void ExpArray(double* y, const double* x, std::size_t n);

#if defined(__x86_64__)
// Exp on every lane of a vector held in registers, for kernels that keep
// their rows there: the lanes of ExpArray, of each instruction set of
// cpu.h (the processor must have the one called), each lane its fast path
// cannot decide or outside its range taken alone.
LaneVectors<2>::Doubles ExpVector(LaneVectors<2>::Doubles x);
__attribute__((target("avx2,fma"))) LaneVectors<4>::Doubles ExpVector(LaneVectors<4>::Doubles x);
__attribute__((target("avx512f"))) LaneVectors<8>::Doubles ExpVector(LaneVectors<8>::Doubles x);
#endif

// The parts of Exp, for the tests and the benchmark.
namespace exp_detail {

// The fast path alone: true with the result in y, or false when its
// rounding test cannot decide (then only ExpExact can).
bool ExpFast(double x, double& y);

// The exact evaluation alone, for every x. With `decided`: whether its
// 256-bit value was far enough from a midpoint to decide the rounding
// (which the hardest cases known leave it by a margin of 120 bits).
double ExpExact(double x, bool* decided = nullptr);

// The fast path's value before the rounding test: e^x = (h + l) * 2^m to
// within 2^-70.2 h, |l| <= ulp(h)/2; as the one-double form without FMA
// computes it, or with (`fused`, where the CPU has FMA). For
// 2^-54 <= |x|, -745.2 <= x <= 710.
struct FastParts {
  double h, l;
  int m;
};
FastParts ExpFastParts(double x, bool fused = false);

// The forms of the fast path: one double at a time without and with FMA
// (Exp uses the second where the CPU has FMA), and the lanes of ExpArray.
enum class Lanes { kOne, kOneFma, kSse2, kAvx2, kAvx512 };
inline constexpr Lanes kAllLanes[] = {Lanes::kOne, Lanes::kOneFma, Lanes::kSse2, Lanes::kAvx2, Lanes::kAvx512};
const char* LanesName(Lanes lanes);

// Whether this CPU (and build) can run `lanes`; the lanes ExpArray uses.
bool LanesSupported(Lanes lanes);
Lanes ChosenLanes();

// ExpArray on the given form (one that is supported); returns how many
// values went to the exact fallback.
std::size_t ExpArrayOn(Lanes lanes, double* y, const double* x, std::size_t n);

}  // namespace exp_detail
}  // namespace bp
