// The lanes of AVX-512: eight doubles a vector. Every primitive of the
// kernels that differs from one instruction set to another; the generic
// kernels (generic/kernels.inc) are written on these. Included inside the
// set's namespace by avx512.cpp.
namespace {

constexpr int W = 8;
#include "train/kernels/generic/lane_types.inc"

// The most vectors of a panel of steps, whose factors (three, four with
// the slopes) stay in registers while its rows go by: of the 32 registers.
template <bool kSlopes>
constexpr int kStepPanelMost = kSlopes ? 5 : 7;

// x in every lane (a broadcast: adding x to a zero vector would be an
// addition the compiler must keep, as 0 + -0 is +0).
inline Doubles Splat(double x) { return reinterpret_cast<Doubles>(_mm512_set1_pd(x)); }

// The smaller and the larger of each lane (no NaN here).
inline Doubles Min(Doubles a, Doubles b) {
  const __m512d x = reinterpret_cast<__m512d>(a);
  return reinterpret_cast<Doubles>(_mm512_mask_min_pd(x, 0xFF, x, reinterpret_cast<__m512d>(b)));
}
inline Doubles Max(Doubles a, Doubles b) {
  const __m512d x = reinterpret_cast<__m512d>(a);
  return reinterpret_cast<Doubles>(_mm512_mask_max_pd(x, 0xFF, x, reinterpret_cast<__m512d>(b)));
}

// Whether any lane of a mask is set; the lanes that are, as bits.
inline bool Any(Mask m) {
  const __m512i v = reinterpret_cast<__m512i>(m);
  return _mm512_test_epi64_mask(v, v) != 0;
}
inline unsigned LaneBits(Mask m) {
  const __m512i v = reinterpret_cast<__m512i>(m);
  return _mm512_test_epi64_mask(v, v);
}

// Lane r < n: record r from `records` (six bytes apart) in its low six
// bytes; the other lanes 0. Nothing beyond the n records is read, unless
// `wide` says that 8 * W bytes may be read: the masked loads take the
// whole 32-bit elements of the records (6n bytes are 3n / 2 of them), and
// the last two bytes of an odd number of records come on their own, so
// that a record file's last record is read up to its last byte and no
// further.
inline Words RecordLanes(const std::uint8_t* records, int n, bool wide) {
  const int dwords = 3 * n / 2;  // whole 32-bit elements
  __m512i d;
  if (wide) {
    d = _mm512_loadu_si512(records);
  } else {
    d = _mm512_maskz_loadu_epi32(static_cast<__mmask16>((1u << dwords) - 1), records);
    if (n & 1) {
      std::uint16_t last;
      std::memcpy(&last, records + 6 * n - 2, 2);
      d = _mm512_mask_set1_epi32(d, static_cast<__mmask16>(1u << dwords), last);
    }
  }
  // qword r: the dwords from floor(1.5 r) on, shifted right by 16 bits for odd r
  const __m512i pairs =
      _mm512_maskz_permutexvar_epi32(0xFFFF, _mm512_set_epi32(11, 10, 10, 9, 8, 7, 7, 6, 5, 4, 4, 3, 2, 1, 1, 0), d);
  return reinterpret_cast<Words>(_mm512_maskz_srlv_epi64(static_cast<__mmask8>((1u << n) - 1), pairs,
                                                         _mm512_set_epi64(16, 0, 16, 0, 16, 0, 16, 0)));
}

// The lanes of x set in `bits` packed to the front of value[], their
// inputs c0 + lane to the front of index[], each written as a whole vector
// (the places after the packed ones are free). True where the set can
// compress; otherwise false, and the caller takes the lanes one by one.
inline bool CompressNonZero(Doubles x, unsigned bits, int c0, double* value, std::int32_t* index) {
  const __mmask8 keep = static_cast<__mmask8>(bits);
  _mm512_storeu_pd(value, _mm512_maskz_compress_pd(keep, reinterpret_cast<__m512d>(x)));
  const __m512i inputs =
      _mm512_add_epi32(_mm512_set1_epi32(c0), _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 0, 0, 0, 0));
  _mm512_mask_storeu_epi32(index, 0xFF, _mm512_maskz_compress_epi32(keep, inputs));
  return true;
}

}  // namespace
