// The kernels built for processors with AVX2.
// Every header comes first, so that only the kernels themselves take the
// instruction set.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <utility>

#include <immintrin.h>

#include "common/exp.h"
#include "common/network_state.h"
#include "common/real6.h"
#include "train/engine_table.h"
#include "train/worker_pool.h"

#if defined(__clang__)  // the fuzzing build
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#define BP_ISA avx2
#define BP_LANES 4
#include "train/engine_kernels.inc"
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
