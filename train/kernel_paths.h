// Which way through the kernels a network takes, by its shape; the same
// with every instruction set.
#pragma once

#include "common/network_state.h"

namespace bp {

// Small networks take their patterns W at a time, one in each lane of the
// vectors (see ForwardLanes).
constexpr int kLanesMaxRows = 64;

// Whether a network's passes take their patterns in the lanes.
inline bool UsesLanes(const NetworkState& s) {
  return s.setup.inputCount < kLanesMaxRows && s.hiddenStride <= kLanesMaxRows && s.outputStride <= kLanesMaxRows;
}

// The most accumulators (weights and slopes) of a tiny network. Beyond some
// 40 the block passes, with neurons in the lanes and the rule proven idle
// for most of the arithmetic, are as fast even for a pass of a few
// patterns, and faster for many.
constexpr int kTinyMost = 40;

inline int TinyAccumulators(const NetworkState& s) {
  const int in = s.setup.inputCount, hid = s.setup.hiddenCount, out = s.setup.outputCount;
  return (in + 1) * hid + (hid + 1) * out + (HasSlopes(s.rule) ? hid + out : 0);
}

inline bool TakesTiny(const NetworkState& s) { return UsesLanes(s) && TinyAccumulators(s) <= kTinyMost; }

}  // namespace bp
