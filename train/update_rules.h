// The update rules beside the plain one, and what --keep-best keeps. The
// kernels apply the rules (ApplyGradients and the online steps of
// train/engine.h, in train/kernels/generic/update.inc and online_steps.inc),
// in the order written here.
//
// The state of a rule lives with the network's state (common/network_state.h:
// weight1Change ... slope3Sign, in the kernels' layout) and between runs in
// vahy.state (common/state_file.h). The formulas, in the order they are
// computed, every result put through the range rule of the six-byte real
// (an overflow is runtime error 205 at the rule's place):
//
// Momentum M, batch rules, at the end of the epoch, in the order of
// ApplyGradients (weight1 rows i outside, columns j inside; then weight2;
// then slope2 and slope3):
//   change[i][j] := (weight1Grad[i][j] * learningRate) + (M * change[i][j])
//   weight1[i][j] := weight1[i][j] + change[i][j]
//   slope change[j] := ((slope2Grad[j] * learningRate) / 10) + (M * change[j])
//   slope2[j] := slope2[j] + change[j]
// Online rule, within ApplyPatternSteps, right after each step:
//   change[i][j] := (weight1Step[i][j] * learningRate) + (M * change[i][j])
//   weight1[i][j] := weight1[i][j] + change[i][j]
// Every change starts at 0.
//
// iRprop-, batch rules, at the end of the epoch in the same order, for each
// weight (and slope) w with its summed step G (weight1Grad[i][j]; the steps
// are added, so G points the way the error falls), its step size D and the
// sign S of the summed step of its last change (-1, 0 or 1); sign(G) is
// -1, 0 or 1 and the signs are compared, not multiplied:
//   S and sign(G) the same, not 0:  D := D * increase; if D > most, D := most;
//                                   w := w + D (G > 0) or w - D (G < 0); S := sign(G)
//   S and sign(G) opposite:         D := D * decrease; if D < least, D := least;
//                                   w unchanged; S := 0
//   otherwise (S or G is 0):        w := w + D (G > 0), w - D (G < 0), w (G = 0);
//                                   S := sign(G)
// Every D starts at `first`, every S at 0; learningRate plays no part.
#pragma once

#include <cstddef>

#include "common/network_state.h"

namespace bp {

// The learnt values and the rule's state as arrays in the kernels' layout:
// packedWeight1, packedWeight2, the slopes (slope learner), the changes
// and the signs (as far as the rule has them). `kept` holds them in this
// order.
struct LearntArray {
  double* values;
  std::size_t count;
};
// The values, the changes (or steps) and the signs of four blocks.
inline constexpr int kLearntArrays = 12;
int LearntArrays(NetworkState& s, LearntArray (&arrays)[kLearntArrays]);

// The rule's state afresh: every change 0 (momentum), every step `first`
// and every sign 0 (RPROP); the padding 0.
void StartRuleState(NetworkState& s);

// --keep-best: the learnt values and the rule's state into `kept`, and back.
void KeepLearnt(NetworkState& s);
void RestoreLearnt(NetworkState& s);

}  // namespace bp
