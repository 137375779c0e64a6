#include "train/update_rules.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "common/real6.h"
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

// change := (G * learningRate) + (M * change), for a slope
// ((G * learningRate) / 10) + (M * change); w := w + change.
void MomentumBlock(const Block& b, double rate, double momentum) {
  constexpr What kPlace = What::kMomentumUpdate;
  for (std::size_t r = 0; r < b.rows; ++r)
    for (std::size_t c = 0; c < b.columns; ++c) {
      const std::size_t x = r * b.stride + c;
      double step = Checked(b.sums[x] * rate, kPlace);
      if (b.slope) step = Checked(step / 10.0, kPlace);
      const double change = Checked(step + Checked(momentum * b.changes[x], kPlace), kPlace);
      b.values[x] = Checked(b.values[x] + change, kPlace);
      b.changes[x] = change;
    }
}

// iRprop- (update_rules.h): D in `changes`, S in `signs`.
void RpropBlock(const Block& b, const TrainingOptions& t) {
  constexpr What kPlace = What::kRpropUpdate;
  for (std::size_t r = 0; r < b.rows; ++r)
    for (std::size_t c = 0; c < b.columns; ++c) {
      const std::size_t x = r * b.stride + c;
      const double g = b.sums[x];
      const double sign = g > 0.0 ? 1.0 : g < 0.0 ? -1.0 : 0.0;
      double& step = b.changes[x];
      double& last = b.signs[x];
      if (last != 0.0 && last == -sign) {
        step = Checked(step * t.decrease, kPlace);
        if (step < t.least) step = t.least;
        last = 0.0;
        continue;
      }
      if (last != 0.0 && last == sign) {
        step = Checked(step * t.increase, kPlace);
        if (step > t.most) step = t.most;
      }
      if (sign > 0.0) b.values[x] = Checked(b.values[x] + step, kPlace);
      if (sign < 0.0) b.values[x] = Checked(b.values[x] - step, kPlace);
      last = sign;
    }
}

}  // namespace

int LearntArrays(NetworkState& s, LearntArray (&arrays)[kLearntArrays]) {
  Block blocks[4];
  const int n = Blocks(s, blocks);
  int count = 0;
  for (int b = 0; b < n; ++b) arrays[count++] = {blocks[b].values, blocks[b].rows * blocks[b].stride};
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
    for (std::size_t r = 0; r < b.rows; ++r) std::fill_n(b.changes + r * b.stride, b.columns, s.training.first);
  }
}

void ApplyUpdate(NetworkState& s) {
  const TrainingOptions& t = s.training;
  if (t.update == UpdateRule::kPlain) {
    ApplyGradients(s);
    return;
  }
  Block blocks[4];
  const int n = Blocks(s, blocks);
  for (int b = 0; b < n; ++b) {
    if (t.update == UpdateRule::kMomentum) {
      MomentumBlock(blocks[b], s.setup.learningRate, t.momentum);
    } else {
      RpropBlock(blocks[b], t);
    }
  }
  // The kernels' copies and bounds of the new weights.
  UnpackWeights(s);
  PackWeights(s);
}

void OnlineMomentumPass(NetworkState& s, PatternSource& patterns, bool logging) {
  const int in = s.setup.inputCount, hid = s.setup.hiddenCount, out = s.setup.outputCount;
  const std::size_t hs = static_cast<std::size_t>(s.hiddenStride), os = static_cast<std::size_t>(s.outputStride);
  const std::size_t stride = static_cast<std::size_t>(in + out) * 6;
  const double rate = s.setup.learningRate, momentum = s.training.momentum;
  constexpr What kPlace = What::kMomentumSteps;
  // The weights change in weight1 and weight2, and each pattern goes forward
  // with them packed: the kernels' layout and bounds.
  UnpackWeights(s);
  double* outputs = s.blockOutputOut + os;  // rows 1 of the block, as scratch
  double* errors = s.blockOutputError + os;
  double* hiddenBack = s.blockHiddenBack + hs;
  for (;;) {
    const PatternBlock block = patterns.Next(s.blockCapacity);
    if (block.count == 0) break;
    for (int p = 0; p < block.count; ++p) {
      const std::uint8_t* records = block.records + static_cast<std::size_t>(p) * stride;
      for (int i = 0; i < in; ++i) s.inputs[i] = DecodeReal6(records + 6 * i);
      for (int k = 0; k < out; ++k) s.targets[k] = DecodeReal6(records + 6 * (in + k));
      std::atomic_signal_fence(std::memory_order_seq_cst);
      if (block.readFault != nullptr && *block.readFault != 0) patterns.RaiseReadFault();
      ForwardPattern(s, s.inputs, s.targets, outputs, errors);
      for (int k = 0; k < out; ++k) {
        if (std::fabs(errors[k]) > s.setup.tolerance) s.stopFlag = false;
        if (logging) s.errorSum = Checked(s.errorSum + Checked(errors[k] * errors[k], What::kMeasureErrors),
                                          What::kMeasureErrors);
      }
      const double* h = s.blockHiddenOut;  // row 0, the bias element -1 at hid
      // hiddenBack[j] = sum over k of ((weight2[j][k] * o[k]) * (1 - o[k])) * e[k]
      for (int j = 0; j < hid; ++j) {
        double back = 0.0;
        for (int k = 0; k < out; ++k) {
          const double o = outputs[k];
          back = Checked(back + Checked(Checked(Checked(s.weight2[j * out + k] * o, kPlace) * Checked(1.0 - o, kPlace),
                                                kPlace) * errors[k], kPlace), kPlace);
        }
        hiddenBack[j] = back;
      }
      auto change = [&](double& w, double& c, double step) {
        c = Checked(Checked(step * rate, kPlace) + Checked(momentum * c, kPlace), kPlace);
        w = Checked(w + c, kPlace);
      };
      for (int i = 0; i <= in; ++i)
        for (int j = 0; j < hid; ++j) {
          const double x = i < in ? s.inputs[i] : -1.0;
          const double step =
              Checked(Checked(Checked(x * h[j], kPlace) * Checked(1.0 - h[j], kPlace), kPlace) * hiddenBack[j], kPlace);
          change(s.weight1[i * hid + j], s.weight1Change[i * hs + j], step);
        }
      for (int j = 0; j <= hid; ++j)
        for (int k = 0; k < out; ++k) {
          const double o = outputs[k];
          const double step =
              Checked(Checked(Checked(h[j] * o, kPlace) * Checked(1.0 - o, kPlace), kPlace) * errors[k], kPlace);
          change(s.weight2[j * out + k], s.weight2Change[j * os + k], step);
        }
      PackWeights(s);
    }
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
  UnpackWeights(s);
  PackWeights(s);
}

}  // namespace bp
