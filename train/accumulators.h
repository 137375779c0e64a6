// The accumulators of the batch rules as the kernels keep them: weight1Grad
// row by row, weight2Grad by rows or, summed transposed, weight2GradT in
// panels of eight columns (network_state.h). The same with every
// instruction set.
#pragma once

#include <cstddef>

#include "common/network_state.h"

namespace bp {

// The accumulators' layout: element (row, column) at
//   base + (column / 8) * panelStride + column % 8 + row * rowStride,
// row by row (panelStride 8, rowStride the width) or in panels of eight
// columns, each panel's rows one after the other (rowStride 8), so that the
// columns of one thread lie in memory of their own.
struct Layout {
  double* base;
  std::size_t panelStride, rowStride;
  double* Column(int column) const {
    const std::size_t c = static_cast<std::size_t>(column);
    return base + c / 8 * panelStride + c % 8;
  }
};

// weight1Grad is kept row by row, weight2GradT in panels (network_state.h).
inline Layout Weight1GradLayout(const NetworkState& s) {
  return {s.weight1Grad, 8, static_cast<std::size_t>(s.hiddenStride)};
}
inline Layout Weight2GradTLayout(const NetworkState& s) {
  return {s.weight2GradT, static_cast<std::size_t>(s.setup.outputCount) * 8, 8};
}

// Whether the weight2 steps take fewer vectors of `lanes` doubles summed
// transposed (hidden neurons in the lanes) than by rows (outputs in the
// lanes): then the batch passes sum them into weight2GradT.
inline bool StepsTransposed(const NetworkState& s, int lanes) {
  const int hid1 = s.setup.hiddenCount + 1, out = s.setup.outputCount;
  return out * ((hid1 + lanes - 1) / lanes) < hid1 * ((out + lanes - 1) / lanes);
}

}  // namespace bp
