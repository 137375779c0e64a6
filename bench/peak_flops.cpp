// bp_peak: the multiply-and-add peak of one core in double precision, for
// the benchmark's share of the peak.
//
//   bp_peak [seconds per kernel, default 0.2]
//
// Each kernel keeps independent chains of vector multiplications and of
// vector additions in registers (or, fused, of multiply-adds), as many as
// the registers hold, to fill the pipelines whatever their latencies; it
// prints one line
// per kernel the processor runs, "<kernel> <GFLOP/s>", counting a lane of a
// multiplication or an addition as one FLOP and of a fused multiply-add as
// two. The programs may not fuse a multiplication with an addition, so
// "mul+add" lines are their peak; "fma" lines are shown beside them.
// Run it on one CPU (taskset) and with the machine otherwise idle.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

volatile double gOne = 1.0;  // read at run time, so that nothing folds away
volatile double gZero = 0.0;
volatile double gSink = 0.0;

// Independent chains of multiplications and of additions: with 16 vector
// registers (SSE2, AVX2) seven of each and the two constants; with 32
// (AVX-512) twelve of each.
// Scalar: SLP vectorisation would pack the chains into vectors.
__attribute__((optimize("no-tree-vectorize", "no-tree-slp-vectorize"))) double ScalarMulAdd(long rounds) {
  double m[7], a[7];
  const double f = gOne, g = gZero;
  for (int c = 0; c < 7; ++c) m[c] = a[c] = 1.0 + c;
  for (long r = 0; r < rounds; ++r) {
#pragma GCC unroll 7
    for (int c = 0; c < 7; ++c) {
      m[c] = m[c] * f;
      a[c] = a[c] + g;
    }
  }
  double sum = 0;
  for (int c = 0; c < 7; ++c) sum += m[c] + a[c];
  return sum;
}

#if defined(__x86_64__)

double Sse2MulAdd(long rounds) {
  __m128d m[7], a[7];
  const __m128d f = _mm_set1_pd(gOne), g = _mm_set1_pd(gZero);
  for (int c = 0; c < 7; ++c) m[c] = a[c] = _mm_set1_pd(1.0 + c);
  for (long r = 0; r < rounds; ++r) {
#pragma GCC unroll 7
    for (int c = 0; c < 7; ++c) {
      m[c] = _mm_mul_pd(m[c], f);
      a[c] = _mm_add_pd(a[c], g);
    }
  }
  __m128d sum = _mm_setzero_pd();
  for (int c = 0; c < 7; ++c) sum = _mm_add_pd(sum, _mm_add_pd(m[c], a[c]));
  return _mm_cvtsd_f64(sum);
}

__attribute__((target("avx2"))) double Avx2MulAdd(long rounds) {
  __m256d m[7], a[7];
  const __m256d f = _mm256_set1_pd(gOne), g = _mm256_set1_pd(gZero);
  for (int c = 0; c < 7; ++c) m[c] = a[c] = _mm256_set1_pd(1.0 + c);
  for (long r = 0; r < rounds; ++r) {
#pragma GCC unroll 7
    for (int c = 0; c < 7; ++c) {
      m[c] = _mm256_mul_pd(m[c], f);
      a[c] = _mm256_add_pd(a[c], g);
    }
  }
  __m256d sum = _mm256_setzero_pd();
  for (int c = 0; c < 7; ++c) sum = _mm256_add_pd(sum, _mm256_add_pd(m[c], a[c]));
  return _mm256_cvtsd_f64(sum);
}

__attribute__((target("avx2,fma"))) double Avx2Fma(long rounds) {
  __m256d m[12];
  const __m256d f = _mm256_set1_pd(gOne), g = _mm256_set1_pd(gZero);
  for (int c = 0; c < 12; ++c) m[c] = _mm256_set1_pd(1.0 + c);
  for (long r = 0; r < rounds; ++r) {
#pragma GCC unroll 12
    for (int c = 0; c < 12; ++c) m[c] = _mm256_fmadd_pd(m[c], f, g);
  }
  __m256d sum = _mm256_setzero_pd();
  for (int c = 0; c < 12; ++c) sum = _mm256_add_pd(sum, m[c]);
  return _mm256_cvtsd_f64(sum);
}

__attribute__((target("avx512f"))) double Lanes(__m512d v) {
  alignas(64) double lane[8];
  _mm512_store_pd(lane, v);
  double sum = 0;
  for (double x : lane) sum += x;
  return sum;
}

__attribute__((target("avx512f"))) double Avx512MulAdd(long rounds) {
  __m512d m[12], a[12];
  const __m512d f = _mm512_set1_pd(gOne), g = _mm512_set1_pd(gZero);
  for (int c = 0; c < 12; ++c) m[c] = a[c] = _mm512_set1_pd(1.0 + c);
  for (long r = 0; r < rounds; ++r) {
#pragma GCC unroll 12
    for (int c = 0; c < 12; ++c) {
      m[c] = _mm512_mul_pd(m[c], f);
      a[c] = _mm512_add_pd(a[c], g);
    }
  }
  __m512d sum = _mm512_setzero_pd();
  for (int c = 0; c < 12; ++c) sum = _mm512_add_pd(sum, _mm512_add_pd(m[c], a[c]));
  return Lanes(sum);
}

__attribute__((target("avx512f"))) double Avx512Fma(long rounds) {
  __m512d m[16];
  const __m512d f = _mm512_set1_pd(gOne), g = _mm512_set1_pd(gZero);
  for (int c = 0; c < 16; ++c) m[c] = _mm512_set1_pd(1.0 + c);
  for (long r = 0; r < rounds; ++r) {
#pragma GCC unroll 16
    for (int c = 0; c < 16; ++c) m[c] = _mm512_fmadd_pd(m[c], f, g);
  }
  __m512d sum = _mm512_setzero_pd();
  for (int c = 0; c < 16; ++c) sum = _mm512_add_pd(sum, m[c]);
  return Lanes(sum);
}

#endif

struct Kernel {
  const char* name;
  double (*run)(long rounds);
  double flopsPerRound;
  bool available;
};

// The best of three timings of `seconds` each, in GFLOP/s.
double Measure(const Kernel& kernel, double seconds) {
  using Clock = std::chrono::steady_clock;
  long rounds = 1000;
  for (;;) {  // grow until one call takes a tenth of the time asked
    const auto start = Clock::now();
    gSink = gSink + kernel.run(rounds);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    if (took > seconds / 10) {
      rounds = static_cast<long>(rounds * (seconds / took)) + 1;
      break;
    }
    rounds *= 4;
  }
  double best = 0;
  for (int repeat = 0; repeat < 3; ++repeat) {
    const auto start = Clock::now();
    gSink = gSink + kernel.run(rounds);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    const double rate = kernel.flopsPerRound * static_cast<double>(rounds) / took / 1e9;
    if (rate > best) best = rate;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 0.2;
  if (!(seconds > 0)) {
    std::fprintf(stderr, "usage: bp_peak [seconds per kernel]\n");
    return 2;
  }
#if defined(__x86_64__)
  __builtin_cpu_init();
  const bool avx2 = __builtin_cpu_supports("avx2");
  const bool fma = avx2 && __builtin_cpu_supports("fma");
  const bool avx512 = __builtin_cpu_supports("avx512f");
  const Kernel kernels[] = {
      {"scalar-mul+add", ScalarMulAdd, 14, true},
      {"sse2-mul+add", Sse2MulAdd, 28, true},
      {"avx2-mul+add", Avx2MulAdd, 56, avx2},
      {"avx2-fma", Avx2Fma, 96, fma},
      {"avx512-mul+add", Avx512MulAdd, 192, avx512},
      {"avx512-fma", Avx512Fma, 256, avx512},
  };
#else
  const Kernel kernels[] = {{"scalar-mul+add", ScalarMulAdd, 14, true}};
#endif
  for (const Kernel& kernel : kernels)
    if (kernel.available) std::printf("%s %.2f\n", kernel.name, Measure(kernel, seconds));
  return 0;
}
