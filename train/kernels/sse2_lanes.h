// The lanes of SSE2: two doubles a vector. Every primitive of the kernels
// that differs from one instruction set to another; the generic kernels
// (generic/kernels.inc) are written on these. Included inside the set's
// namespace by sse2.cpp.
namespace {

constexpr int W = 2;
#include "train/kernels/generic/lane_types.inc"

// The most vectors of a panel of steps, whose factors stay in registers
// while its rows go by: of the 16 registers.
template <bool kSlopes>
constexpr int kStepPanelMost = 4;

// x in every lane (a broadcast: adding x to a zero vector would be an
// addition the compiler must keep, as 0 + -0 is +0).
inline Doubles Splat(double x) { return reinterpret_cast<Doubles>(_mm_set1_pd(x)); }

// The smaller and the larger of each lane (no NaN here).
inline Doubles Min(Doubles a, Doubles b) {
  return reinterpret_cast<Doubles>(_mm_min_pd(reinterpret_cast<__m128d>(a), reinterpret_cast<__m128d>(b)));
}
inline Doubles Max(Doubles a, Doubles b) {
  return reinterpret_cast<Doubles>(_mm_max_pd(reinterpret_cast<__m128d>(a), reinterpret_cast<__m128d>(b)));
}

// Whether any lane of a mask is set; the lanes that are, as bits.
inline bool Any(Mask m) { return _mm_movemask_pd(reinterpret_cast<__m128d>(m)) != 0 || (m[0] | m[1]) != 0; }
inline unsigned LaneBits(Mask m) { return static_cast<unsigned>(_mm_movemask_pd(reinterpret_cast<__m128d>(m))); }

// Lane r < n: record r from `records` (six bytes apart) in its low six
// bytes; the other lanes 0. Nothing beyond the n records is read (`wide`,
// which allows more, gains nothing here).
inline Words RecordLanes(const std::uint8_t* records, int n, bool) {
  Words v{};
  for (int r = 0; r < n; ++r) {
    std::uint64_t q = 0;
    std::memcpy(&q, records + 6 * r, 6);
    v[r] = q;
  }
  return v;
}

// SSE2 cannot compress a vector: the caller takes its lanes one by one.
inline bool CompressNonZero(Doubles, unsigned, int, double*, std::int32_t*) { return false; }

}  // namespace
