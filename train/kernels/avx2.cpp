// The kernels for processors with AVX2 and FMA: the generic kernels on the lanes of
// avx2_lanes.h.
#include "train/kernels/prelude.h"

#if defined(__clang__)  // the fuzzing build
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace bp::avx2 {
#include "train/kernels/avx2_lanes.h"
#include "train/kernels/generic/kernels.inc"
}  // namespace bp::avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
