// The kernels built for every x86-64 processor (SSE2).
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

#pragma GCC push_options

#define BP_ISA sse2
#define BP_LANES 2
#include "train/engine_kernels.inc"
#pragma GCC pop_options
