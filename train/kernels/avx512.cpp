// The kernels for processors with AVX-512F: the generic kernels on the lanes of
// avx512_lanes.h.
#include "train/kernels/prelude.h"

#if defined(__clang__)  // the fuzzing build
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f")
#endif
namespace bp::avx512 {
#include "train/kernels/avx512_lanes.h"
#include "train/kernels/generic/kernels.inc"
}  // namespace bp::avx512
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
