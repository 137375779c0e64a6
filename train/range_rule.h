// The thresholds under which the kernels' bounds prove the range rule of
// the six-byte real idle, the same with every instruction set; why they
// suffice is written beside the bounds, in kernels/generic/range_rule.inc.
#pragma once

#include "common/real6.h"

namespace bp {

// A result below this is not flagged; a quarter of the largest real leaves
// room for the rounding of the bounds themselves.
constexpr double kSafeMax = kMaxReal / 4;
// Every non-zero term of a sum at least this large keeps every sum clear of
// the flush to zero.
constexpr double kSafeMin = 0x1p-75;

}  // namespace bp
