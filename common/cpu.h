// The processor: the instruction sets the programs have code of their own
// for, found once, and the vectors of doubles of each.
//
// Every set gives the same bits (the kernels and the exponential are exact
// whatever the lanes); a wider one only takes more values at a time. AVX2
// here always means AVX2 with FMA: the exponential's lanes of four use
// fused multiply-adds, so a processor with AVX2 but no FMA runs SSE2.
// AVX-512 means AVX-512F, which brings both.
#pragma once

namespace bp {

enum class Isa { kSse2, kAvx2, kAvx512 };
inline constexpr Isa kAllIsas[] = {Isa::kSse2, Isa::kAvx2, Isa::kAvx512};

// "SSE2", "AVX2", "AVX-512".
const char* IsaName(Isa isa);
// Whether this processor runs `isa` (SSE2: every x86-64 processor).
bool IsaAvailable(Isa isa);
// The widest set this processor runs.
Isa WidestIsa();
// Whether this processor has FMA, which the one-value exponential takes
// where it can (the same bits either way).
bool CpuHasFma();

// The vectors of a set of `kLanes` lanes (2 for SSE2, 4 for AVX2, 8 for
// AVX-512; GCC's vector extension): doubles, the masks of their
// comparisons (every bit of a lane set or clear) and unsigned 64-bit words.
// The kernels work on them and hand them to the exponential's lanes
// (ExpVector in exp.h) as they are.
template <int kLanes>
struct LaneVectors {
  typedef double Doubles __attribute__((vector_size(kLanes * 8), may_alias));
  typedef long long Mask __attribute__((vector_size(kLanes * 8), may_alias));
  typedef unsigned long long Words __attribute__((vector_size(kLanes * 8), may_alias));
};

}  // namespace bp
