/*
 * Lays the learnt values and the update rule's state out as a fixed sequence of arrays, so that
 * starting, keeping and restoring them walk the same memory. Blocks describes each matrix, and
 * LearntArrays flattens those descriptions into pointer and length pairs. KeepLearnt and
 * RestoreLearnt rely on getting the same sequence both times, as the copy carries no lengths or
 * tags.
 */
#include "train/update_rules.h"

#include <algorithm>

#include "train/engine.h"

namespace bp {
namespace {

// One block of learnt values in the kernels' layout: `rows` rows of
// `stride` doubles, the first `columns` of each real, with their summed
// steps, changes (or steps) and signs at the same places.
struct Block {
  double* values;
  const double* sums;
  double* changes;
  double* signs;
  std::size_t rows, stride, columns;
  bool slope;  // a slope: its step is a tenth of learningRate's
};

// Returns 2, or 4 with slopes; entries past that stay unset. With 2 inputs, 3 hidden neurons and a
// stride of 4, the first block is 3 rows of 4 doubles, 9 of the 12 real.
int Blocks(NetworkState& s, Block (&blocks)[4]) {
  const std::size_t in1 = static_cast<std::size_t>(s.setup.inputCount) + 1;
  const std::size_t hid = static_cast<std::size_t>(s.setup.hiddenCount), out = static_cast<std::size_t>(s.setup.outputCount);
  const std::size_t hs = static_cast<std::size_t>(s.hiddenStride), os = static_cast<std::size_t>(s.outputStride);
  int n = 0;
  blocks[n++] = {s.packedWeight1, s.weight1Grad, s.weight1Change, s.weight1Sign, in1, hs, hid, false};
  blocks[n++] = {s.packedWeight2, s.weight2Grad, s.weight2Change, s.weight2Sign, hid + 1, os, out, false};
  if (HasSlopes(s.rule)) {
    blocks[n++] = {s.slope2, s.slope2Grad, s.slope2Change, s.slope2Sign, 1, hs, hid, true};
    blocks[n++] = {s.slope3, s.slope3Grad, s.slope3Change, s.slope3Sign, 1, os, out, true};
  }
  return n;
}

}  // namespace

int LearntArrays(NetworkState& s, LearntArray (&arrays)[kLearntArrays]) {
  Block blocks[4];
  const int n = Blocks(s, blocks);
  int count = 0;
  for (int b = 0; b < n; ++b) arrays[count++] = {blocks[b].values, blocks[b].rows * blocks[b].stride};
  // Null arrays are skipped; the summed steps are left out. Counts include the padding.
  for (double* Block::*field : {&Block::changes, &Block::signs})
    for (int b = 0; b < n; ++b)
      if (blocks[b].*field != nullptr) arrays[count++] = {blocks[b].*field, blocks[b].rows * blocks[b].stride};
  return count;
}

void StartRuleState(NetworkState& s) {
  if (!s.training.HasRuleState()) return;
  const bool rprop = s.training.update == UpdateRule::kRprop;
  Block blocks[4];
  const int n = Blocks(s, blocks);
  for (int i = 0; i < n; ++i) {
    const Block& b = blocks[i];
    std::fill_n(b.changes, b.rows * b.stride, 0.0);
    if (!rprop) continue;
    std::fill_n(b.signs, b.rows * b.stride, 0.0);
    // Only real columns get the first step: 3 columns in a stride of 4 give first, first, first,
    // 0.
    for (std::size_t r = 0; r < b.rows; ++r) std::fill_n(b.changes + r * b.stride, b.columns, s.training.first);
  }
}

void KeepLearnt(NetworkState& s) {
  LearntArray arrays[kLearntArrays];
  const int n = LearntArrays(s, arrays);
  double* to = s.kept;
  for (int a = 0; a < n; ++a) to = std::copy_n(arrays[a].values, arrays[a].count, to);
}

void RestoreLearnt(NetworkState& s) {
  LearntArray arrays[kLearntArrays];
  const int n = LearntArrays(s, arrays);
  const double* from = s.kept;
  for (int a = 0; a < n; ++a) {
    std::copy_n(from, arrays[a].count, arrays[a].values);
    from += arrays[a].count;
  }
  // Unpacking comes first, since packing would overwrite the restored weights with the older
  // unpacked ones.
  UnpackWeights(s);
  PackWeights(s);
}

}  // namespace bp
