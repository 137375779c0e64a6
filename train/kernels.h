// The per-pattern steps of the three learning rules.
//
// Every sum and product is formed in the order written in the comments,
// each result rounded by the range rule of the six-byte real (real6.h).
// Loops that run over neurons in the inner loop keep, for every single
// neuron, the order of its own terms, so their results are bit-identical
// to the plain loops with the neuron outside (tests/kernels_test.cpp
// proves it against a plain reference).
#pragma once

#include <algorithm>
#include <cmath>

#include "common/exp.h"
#include "common/network_state.h"
#include "common/real6.h"

namespace bp {

// y[c] += a[c] * x, c = 0..n-1.
inline void AddScaled(double* y, const double* a, double x, std::size_t n, bool& overflow) {
  for (std::size_t c = 0; c < n; ++c) y[c] = InRange(y[c] + InRange(a[c] * x, overflow), overflow);
}

// net[c] = sum over r of w[r][c] * x[r], r ascending, for c = 0..cols-1.
// w is (rows, cols) row-major; net is (cols).
inline void WeightedSums(double* net, const double* w, const double* x, int rows, int cols, What step) {
  std::fill_n(net, cols, 0.0);
  bool overflow = false;
  for (int r = 0; r < rows; ++r) AddScaled(net, w + static_cast<std::size_t>(r) * cols, x[r], cols, overflow);
  if (overflow) RaiseOverflow(step);
}

// out[c] = f(slope[c] * net[c]) for c = 0..n-1, formed as
// 1 / (exp((-slope[c]) * net[c]) + 1); without slopes 1 / (exp(-net[c]) + 1).
// Exp is correctly rounded (common/exp.h), so the result is the same on
// every machine. The exponential itself is not range-checked: a saturated
// neuron gives about 0 or exactly 1 instead of failing.
template <bool kSlopes>
inline void Activate(double* out, const double* net, const double* slope, int n, What step) {
  for (int c = 0; c < n; ++c) {
    const double argument = kSlopes ? Checked(-slope[c] * net[c], step) : -net[c];
    out[c] = Checked(1.0 / (Exp(argument) + 1.0), step);
  }
}

// ForwardPass, hidden layer:
//   hiddenNet[j] = sum over i = 1..inputCount+1 of weight1[i][j] * inputs[i]
//   hiddenOut[j] = f(slope2[j] * hiddenNet[j])            j = 1..hiddenCount
template <bool kSlopes>
inline void ForwardHidden(NetworkState& s) {
  const int rows = s.setup.inputCount + 1, hid = s.setup.hiddenCount;
  WeightedSums(s.hiddenNet, s.weight1, s.inputs, rows, hid, What::kForwardHidden);
  Activate<kSlopes>(s.hiddenOut, s.hiddenNet, s.slope2, hid, What::kForwardHidden);
}

// ForwardPass, one output neuron k (0-based), in the plain order:
//   outputNet[k] = sum over j = 1..hiddenCount+1 of weight2[j][k] * hiddenOut[j]
//   outputOut[k] = f(slope3[k] * outputNet[k])
template <bool kSlopes>
inline void ForwardOutputNeuron(NetworkState& s, int k) {
  const int rows = s.setup.hiddenCount + 1, out = s.setup.outputCount;
  double net = 0.0;
  for (int j = 0; j < rows; ++j)
    net = Checked(net + Checked(s.weight2[static_cast<std::size_t>(j) * out + k] * s.hiddenOut[j],
                                What::kForwardOutput),
                  What::kForwardOutput);
  s.outputNet[k] = net;
  Activate<kSlopes>(s.outputOut + k, s.outputNet + k, kSlopes ? s.slope3 + k : nullptr, 1,
                    What::kForwardOutput);
}

// ForwardPass: all hidden outputs, then all output neurons.
template <bool kSlopes>
inline void ForwardPass(NetworkState& s) {
  ForwardHidden<kSlopes>(s);
  const int rows = s.setup.hiddenCount + 1, out = s.setup.outputCount;
  WeightedSums(s.outputNet, s.weight2, s.hiddenOut, rows, out, What::kForwardOutput);
  Activate<kSlopes>(s.outputOut, s.outputNet, s.slope3, out, What::kForwardOutput);
}

// MeasureErrors:
//   outputError[k] = targets[k] - outputOut[k]
//   training pass: |outputError[k]| > tolerance clears stopFlag
//   logging epoch: errorSum += outputError[k] * outputError[k]
inline void MeasureErrors(NetworkState& s, bool testTolerance, bool logging) {
  const int out = s.setup.outputCount;
  for (int k = 0; k < out; ++k) {
    const double error = Checked(s.targets[k] - s.outputOut[k], What::kMeasureErrors);
    s.outputError[k] = error;
    if (testTolerance && std::fabs(error) > s.setup.tolerance) s.stopFlag = false;
    if (logging) s.errorSum = Checked(s.errorSum + Checked(error * error, What::kMeasureErrors), What::kMeasureErrors);
  }
}

// ClearGradients: weight1Grad, weight2Grad (and slope2Grad, slope3Grad) := 0.
template <bool kSlopes>
inline void ClearGradients(NetworkState& s) {
  std::fill_n(s.weight1Grad, s.weight1Size(), 0.0);
  std::fill_n(s.weight2Grad, s.weight2Size(), 0.0);
  if constexpr (kSlopes) {
    std::fill_n(s.slope2Grad, s.setup.hiddenCount, 0.0);
    std::fill_n(s.slope3Grad, s.setup.outputCount, 0.0);
  }
}

// One row of weight steps, c = 0..n-1:
//   step[c] = (((x * a[c]) * b[c]) * e[c]) [* f[c]]
// then, online, target[c] += step[c] * rate (the weights themselves), or in
// a batch target[c] += step[c] (the epoch's sums).
template <bool kSlopes, bool kOnline>
inline void StepRow(double* step, double* target, double x, const double* a, const double* b, const double* e,
                    const double* f, int n, double rate, bool& overflow) {
  for (int c = 0; c < n; ++c) {
    double d = InRange(InRange(InRange(x * a[c], overflow) * b[c], overflow) * e[c], overflow);
    if constexpr (kSlopes) d = InRange(d * f[c], overflow);
    step[c] = d;
  }
  if constexpr (kOnline) {
    AddScaled(target, step, rate, static_cast<std::size_t>(n), overflow);
  } else {
    for (int c = 0; c < n; ++c) target[c] = InRange(target[c] + step[c], overflow);
  }
}

// sum[c] += ((a[c] * b[c]) * e[c]) * f[c], c = 0..n-1 (the slope steps).
inline void AddProducts(double* sum, const double* a, const double* b, const double* e, const double* f, int n,
                        bool& overflow) {
  for (int c = 0; c < n; ++c)
    sum[c] = InRange(sum[c] + InRange(InRange(InRange(a[c] * b[c], overflow) * e[c], overflow) * f[c], overflow),
                     overflow);
}

// The back-propagated steps of one training pattern, after its ForwardPass
// and MeasureErrors. With kOnline every step changes its weight at once
// (ApplyPatternSteps); otherwise it is added to the epoch's sums
// (AccumulateGradients). Slope factors only with kSlopes.
//
//   hiddenBack[j] = sum over k of (((weight2[j][k] * outputOut[k]) * (1 - outputOut[k]))
//                                   * outputError[k]) [* slope3[k]]
//   weight1Step[i][j] = (((inputs[i] * hiddenOut[j]) * (1 - hiddenOut[j])) * hiddenBack[j]) [* slope2[j]]
//   weight2Step[j][k] = (((hiddenOut[j] * outputOut[k]) * (1 - outputOut[k])) * outputError[k]) [* slope3[k]]
//   slope2 step[j] = ((hiddenBack[j] * hiddenOut[j]) * (1 - hiddenOut[j])) * hiddenNet[j]
//   slope3 step[k] = ((outputError[k] * outputOut[k]) * (1 - outputOut[k])) * outputNet[k]
// hiddenBack uses weight2 as it stood before the pattern; (1 - x) is formed
// once per neuron and pattern, the same operation every use would repeat.
template <bool kSlopes, bool kOnline>
inline void BackPropagate(NetworkState& s) {
  const int in1 = s.setup.inputCount + 1, hid = s.setup.hiddenCount, hid1 = hid + 1,
            out = s.setup.outputCount;
  const double rate = s.setup.learningRate;
  bool overflow = false;
  const What step = kOnline ? What::kPatternSteps : What::kAccumulate;

  double* const om = s.outputOneMinus;
  for (int k = 0; k < out; ++k) om[k] = InRange(1.0 - s.outputOut[k], overflow);
  double* const hm = s.hiddenOneMinus;
  for (int j = 0; j < hid; ++j) hm[j] = InRange(1.0 - s.hiddenOut[j], overflow);

  // hiddenBack[j] += (((weight2[j][k] * outputOut[k]) * om[k]) * outputError[k]) [* slope3[k]]
  for (int j = 0; j < hid; ++j) {
    const double* w2j = s.weight2 + static_cast<std::size_t>(j) * out;
    double back = 0.0;
    for (int k = 0; k < out; ++k) {
      double term = InRange(InRange(InRange(w2j[k] * s.outputOut[k], overflow) * om[k], overflow) *
                                s.outputError[k],
                            overflow);
      if constexpr (kSlopes) term = InRange(term * s.slope3[k], overflow);
      back = InRange(back + term, overflow);
    }
    s.hiddenBack[j] = back;
  }

  // weight1Step[i][j] = (((inputs[i] * hiddenOut[j]) * hm[j]) * hiddenBack[j]) [* slope2[j]]
  for (int i = 0; i < in1; ++i) {
    const std::size_t row = static_cast<std::size_t>(i) * hid;
    StepRow<kSlopes, kOnline>(s.weight1Step + row, (kOnline ? s.weight1 : s.weight1Grad) + row, s.inputs[i],
                              s.hiddenOut, hm, s.hiddenBack, s.slope2, hid, rate, overflow);
  }
  // weight2Step[j][k] = (((hiddenOut[j] * outputOut[k]) * om[k]) * outputError[k]) [* slope3[k]]
  for (int j = 0; j < hid1; ++j) {
    const std::size_t row = static_cast<std::size_t>(j) * out;
    StepRow<kSlopes, kOnline>(s.weight2Step + row, (kOnline ? s.weight2 : s.weight2Grad) + row, s.hiddenOut[j],
                              s.outputOut, om, s.outputError, s.slope3, out, rate, overflow);
  }

  if constexpr (kSlopes) {
    // slope2Grad[j] += ((hiddenBack[j] * hiddenOut[j]) * hm[j]) * hiddenNet[j]
    AddProducts(s.slope2Grad, s.hiddenBack, s.hiddenOut, hm, s.hiddenNet, hid, overflow);
    // slope3Grad[k] += ((outputError[k] * outputOut[k]) * om[k]) * outputNet[k]
    AddProducts(s.slope3Grad, s.outputError, s.outputOut, om, s.outputNet, out, overflow);
  }
  if (overflow) RaiseOverflow(step);
}

// ApplyGradients, at the end of a batch epoch:
//   weight1[i][j] += weight1Grad[i][j] * learningRate
//   weight2[j][k] += weight2Grad[j][k] * learningRate
//   slope2[j] += (slope2Grad[j] * learningRate) / 10, slope3[k] likewise
template <bool kSlopes>
inline void ApplyGradients(NetworkState& s) {
  const double rate = s.setup.learningRate;
  bool overflow = false;
  AddScaled(s.weight1, s.weight1Grad, rate, s.weight1Size(), overflow);
  AddScaled(s.weight2, s.weight2Grad, rate, s.weight2Size(), overflow);
  if constexpr (kSlopes) {
    auto slopes = [&](double* slope, const double* g, int n) {
      for (int x = 0; x < n; ++x)
        slope[x] = InRange(slope[x] + InRange(InRange(g[x] * rate, overflow) / 10.0, overflow), overflow);
    };
    slopes(s.slope2, s.slope2Grad, s.setup.hiddenCount);
    slopes(s.slope3, s.slope3Grad, s.setup.outputCount);
  }
  if (overflow) RaiseOverflow(What::kApplyGradients);
}

}  // namespace bp
