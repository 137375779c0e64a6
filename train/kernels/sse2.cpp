// The kernels for every x86-64 processor: the generic kernels on the lanes
// of SSE2 (sse2_lanes.h).
#include "train/kernels/prelude.h"

#pragma GCC push_options
namespace bp::sse2 {
#include "train/kernels/sse2_lanes.h"
#include "train/kernels/generic/kernels.inc"
}  // namespace bp::sse2
#pragma GCC pop_options
