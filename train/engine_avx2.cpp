// The kernels built for processors with AVX2.
// Every header comes first, so that only the kernels themselves take the
// instruction set.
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

#pragma GCC push_options
#pragma GCC target("avx2")
#define BP_ISA avx2
#define BP_LANES 4
#include "train/engine_kernels.inc"
#pragma GCC pop_options
