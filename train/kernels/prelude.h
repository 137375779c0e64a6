// Every header the kernels of an instruction set need, included by its
// translation unit before the set's target is turned on, so that only the
// kernels themselves are built for it.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <utility>

#include <immintrin.h>

#include "common/cpu.h"
#include "common/exp.h"
#include "common/network_state.h"
#include "common/real6.h"
#include "train/accumulators.h"
#include "train/batch_pass.h"
#include "train/kernel_paths.h"
#include "train/kernel_scratch.h"
#include "train/range_rule.h"
#include "train/resumed_source.h"
#include "train/kernels/table.h"
#include "train/worker_pool.h"
