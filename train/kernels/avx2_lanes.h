// The lanes of AVX2: four doubles a vector. Every primitive of the kernels
// that differs from one instruction set to another; the generic kernels
// (generic/kernels.inc) are written on these. Included inside the set's
// namespace by avx2.cpp.
namespace {

constexpr int W = 4;
#include "train/kernels/generic/lane_types.inc"

// The most vectors of a panel of steps, whose factors stay in registers
// while its rows go by: of the 16 registers.
template <bool kSlopes>
constexpr int kStepPanelMost = 4;

// x in every lane (a broadcast: adding x to a zero vector would be an
// addition the compiler must keep, as 0 + -0 is +0).
inline Doubles Splat(double x) { return reinterpret_cast<Doubles>(_mm256_set1_pd(x)); }

// The smaller and the larger of each lane (no NaN here).
inline Doubles Min(Doubles a, Doubles b) {
  return reinterpret_cast<Doubles>(_mm256_min_pd(reinterpret_cast<__m256d>(a), reinterpret_cast<__m256d>(b)));
}
inline Doubles Max(Doubles a, Doubles b) {
  return reinterpret_cast<Doubles>(_mm256_max_pd(reinterpret_cast<__m256d>(a), reinterpret_cast<__m256d>(b)));
}

// Whether any lane of a mask is set; the lanes that are, as bits.
inline bool Any(Mask m) {
  const __m256i v = reinterpret_cast<__m256i>(m);
  return _mm256_testz_si256(v, v) == 0;
}
inline unsigned LaneBits(Mask m) { return static_cast<unsigned>(_mm256_movemask_pd(reinterpret_cast<__m256d>(m))); }

// Lane r < n: record r from `records` (six bytes apart) in its low six
// bytes; the other lanes 0. Nothing beyond the n records is read, unless
// `wide` says that 8 * W bytes may be read: the masked loads take the
// whole 32-bit elements of the records (6n bytes are 3n / 2 of them), and
// the last two bytes of an odd number of records come on their own, so
// that a record file's last record is read up to its last byte and no
// further.
inline Words RecordLanes(const std::uint8_t* records, int n, bool wide) {
  const int dwords = 3 * n / 2;  // whole 32-bit elements
  __m256i d;
  if (wide) {
    d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(records));
  } else {
    const __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    d = _mm256_maskload_epi32(reinterpret_cast<const int*>(records), _mm256_cmpgt_epi32(_mm256_set1_epi32(dwords), index));
    if (n & 1) {
      std::uint16_t last;
      std::memcpy(&last, records + 6 * n - 2, 2);
      const __m256i at = _mm256_cmpeq_epi32(_mm256_set1_epi32(dwords), index);
      d = _mm256_or_si256(d, _mm256_and_si256(at, _mm256_set1_epi32(last)));
    }
  }
  const __m256i pairs = _mm256_permutevar8x32_epi32(d, _mm256_setr_epi32(0, 1, 1, 2, 3, 4, 4, 5));
  const __m256i q = _mm256_srlv_epi64(pairs, _mm256_setr_epi64x(0, 16, 0, 16));
  const __m256i keep = _mm256_cmpgt_epi64(_mm256_set1_epi64x(n), _mm256_setr_epi64x(0, 1, 2, 3));
  return reinterpret_cast<Words>(_mm256_and_si256(q, keep));
}

// AVX2 cannot compress a vector: the caller takes its lanes one by one.
inline bool CompressNonZero(Doubles, unsigned, int, double*, std::int32_t*) { return false; }

}  // namespace
