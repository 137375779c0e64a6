// The per-pattern kernels of the three learning rules against the plain
// reference model: every double bit for bit on many random networks of
// every size, a hand-checked small network, the gradient they follow, the
// saturated and overflowing neuron, and the trend window.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/network_state.h"
#include "support/reference.h"
#include "train/kernels.h"
#include "train/train_network.h"

namespace bp {
namespace {

using ref::Rule;

constexpr Rule kRules[] = {Rule::kSlopeBatch, Rule::kBatch, Rule::kOnline};

LearningRule ProductRule(Rule rule) {
  switch (rule) {
    case Rule::kSlopeBatch:
      return LearningRule::kSlopeBatch;
    case Rule::kBatch:
      return LearningRule::kBatch;
    case Rule::kOnline:
      break;
  }
  return LearningRule::kOnline;
}

// ------------------------------------------------ reference <-> product state

void CopyVector(double* to, const ref::Vector& from, int count) {
  for (int x = 1; x <= count; ++x) to[x - 1] = from[x];
}

void CopyMatrix(double* to, const ref::Matrix& from, int rows, int columns) {
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= columns; ++c) to[static_cast<std::size_t>(r - 1) * columns + (c - 1)] = from[r][c];
}

// Copies every field of the reference network into the product's state.
void ToState(const ref::Network& n, NetworkState& s) {
  const int in = n.setup.inputCount, hid = n.setup.hiddenCount, out = n.setup.outputCount;
  s.epoch = n.epoch;
  s.stopFlag = n.stopFlag;
  s.errorSum = n.errorSum;
  CopyVector(s.inputs, n.inputs, in + 1);
  CopyVector(s.targets, n.targets, out);
  CopyVector(s.hiddenNet, n.hiddenNet, hid);
  CopyVector(s.hiddenOut, n.hiddenOut, hid + 1);
  CopyVector(s.hiddenBack, n.hiddenBack, hid);
  CopyVector(s.outputNet, n.outputNet, out);
  CopyVector(s.outputOut, n.outputOut, out);
  CopyVector(s.outputError, n.outputError, out);
  if (ref::HasSlopes(n.rule)) {
    CopyVector(s.slope2, n.slope2, hid);
    CopyVector(s.slope3, n.slope3, out);
    CopyVector(s.slope2Grad, n.slope2Grad, hid);
    CopyVector(s.slope3Grad, n.slope3Grad, out);
  }
  CopyMatrix(s.weight1, n.weight1, in + 1, hid);
  CopyMatrix(s.weight1Step, n.weight1Step, in + 1, hid);
  CopyMatrix(s.weight2, n.weight2, hid + 1, out);
  CopyMatrix(s.weight2Step, n.weight2Step, hid + 1, out);
  if (ref::IsBatch(n.rule)) {
    CopyMatrix(s.weight1Grad, n.weight1Grad, in + 1, hid);
    CopyMatrix(s.weight2Grad, n.weight2Grad, hid + 1, out);
  }
}

std::unique_ptr<NetworkState> MakeState(const ref::Network& n) {
  auto s = std::make_unique<NetworkState>(ProductRule(n.rule));
  s->setup.inputCount = static_cast<std::int16_t>(n.setup.inputCount);
  s->setup.hiddenCount = static_cast<std::int16_t>(n.setup.hiddenCount);
  s->setup.outputCount = static_cast<std::int16_t>(n.setup.outputCount);
  s->setup.tolerance = n.setup.tolerance;
  s->setup.learningRate = n.setup.learningRate;
  s->setup.reportInterval = static_cast<std::int16_t>(n.setup.reportInterval);
  s->setup.epochLimit = n.setup.epochLimit;
  s->setup.trendWindow = n.setup.trendWindow;
  if (!s->Allocate()) throw std::bad_alloc();
  ToState(n, *s);
  return s;
}

bool SameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

void DiffVector(std::ostringstream& diff, const char* name, const double* product, const ref::Vector& expected,
                int count) {
  for (int x = 1; x <= count; ++x)
    if (!SameBits(product[x - 1], expected[x]))
      diff << name << "[" << x << "] = " << product[x - 1] << ", reference " << expected[x] << "\n";
}

void DiffMatrix(std::ostringstream& diff, const char* name, const double* product, const ref::Matrix& expected,
                int rows, int columns) {
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= columns; ++c) {
      const double p = product[static_cast<std::size_t>(r - 1) * columns + (c - 1)];
      if (!SameBits(p, expected[r][c]))
        diff << name << "[" << r << "][" << c << "] = " << p << ", reference " << expected[r][c] << "\n";
    }
}

// Every field, bit for bit; empty when the two agree.
std::string Differences(const NetworkState& s, const ref::Network& n) {
  const int in = n.setup.inputCount, hid = n.setup.hiddenCount, out = n.setup.outputCount;
  std::ostringstream diff;
  diff.precision(17);
  if (s.stopFlag != n.stopFlag) diff << "stopFlag = " << s.stopFlag << ", reference " << n.stopFlag << "\n";
  if (!SameBits(s.errorSum, n.errorSum)) diff << "errorSum = " << s.errorSum << ", reference " << n.errorSum << "\n";
  DiffVector(diff, "inputs", s.inputs, n.inputs, in + 1);
  DiffVector(diff, "targets", s.targets, n.targets, out);
  DiffVector(diff, "hiddenNet", s.hiddenNet, n.hiddenNet, hid);
  DiffVector(diff, "hiddenOut", s.hiddenOut, n.hiddenOut, hid + 1);
  DiffVector(diff, "hiddenBack", s.hiddenBack, n.hiddenBack, hid);
  DiffVector(diff, "outputNet", s.outputNet, n.outputNet, out);
  DiffVector(diff, "outputOut", s.outputOut, n.outputOut, out);
  DiffVector(diff, "outputError", s.outputError, n.outputError, out);
  if (ref::HasSlopes(n.rule)) {
    DiffVector(diff, "slope2", s.slope2, n.slope2, hid);
    DiffVector(diff, "slope3", s.slope3, n.slope3, out);
    DiffVector(diff, "slope2Grad", s.slope2Grad, n.slope2Grad, hid);
    DiffVector(diff, "slope3Grad", s.slope3Grad, n.slope3Grad, out);
  }
  DiffMatrix(diff, "weight1", s.weight1, n.weight1, in + 1, hid);
  DiffMatrix(diff, "weight1Step", s.weight1Step, n.weight1Step, in + 1, hid);
  DiffMatrix(diff, "weight2", s.weight2, n.weight2, hid + 1, out);
  DiffMatrix(diff, "weight2Step", s.weight2Step, n.weight2Step, hid + 1, out);
  if (ref::IsBatch(n.rule)) {
    DiffMatrix(diff, "weight1Grad", s.weight1Grad, n.weight1Grad, in + 1, hid);
    DiffMatrix(diff, "weight2Grad", s.weight2Grad, n.weight2Grad, hid + 1, out);
  }
  std::string text = diff.str();
  if (text.size() > 4000) text = text.substr(0, 4000) + "...\n";
  return text;
}

// The product's kernels of a rule.
void ProductForward(NetworkState& s, Rule rule) {
  if (ref::HasSlopes(rule)) {
    ForwardPass<true>(s);
  } else {
    ForwardPass<false>(s);
  }
}

void ProductBackPropagate(NetworkState& s, Rule rule) {
  switch (rule) {
    case Rule::kSlopeBatch:
      BackPropagate<true, false>(s);
      break;
    case Rule::kBatch:
      BackPropagate<false, false>(s);
      break;
    case Rule::kOnline:
      BackPropagate<false, true>(s);
      break;
  }
}

void ReferenceBackPropagate(ref::Network& n) {
  if (ref::IsBatch(n.rule)) {
    ref::AccumulateGradients(n);
  } else {
    ref::ApplyPatternSteps(n);
  }
}

void ProductApply(NetworkState& s, Rule rule) {
  if (ref::HasSlopes(rule)) {
    ApplyGradients<true>(s);
  } else {
    ApplyGradients<false>(s);
  }
}

void ProductClear(NetworkState& s, Rule rule) {
  if (ref::HasSlopes(rule)) {
    ClearGradients<true>(s);
  } else {
    ClearGradients<false>(s);
  }
}

// ---------------------------------------------------------- random networks

struct Shape {
  const char* name;
  int inputs, hidden, outputs;
  double scale;  // magnitude of weights; large values saturate the neurons
};

void PrintTo(const Shape& shape, std::ostream* os) { *os << shape.name; }

class Draw {
 public:
  explicit Draw(std::uint64_t seed) : g_(seed) {}
  double Uniform(double low, double high) { return std::uniform_real_distribution<double>(low, high)(g_); }
  bool OneIn(unsigned n) { return g_() % n == 0; }
  // Mostly uniform in [-scale, scale]; now and then 0, or a value near the
  // smallest real whose products fall below it.
  double Value(double scale) {
    if (OneIn(19)) return 0.0;
    if (OneIn(19)) return (OneIn(2) ? -1.0 : 1.0) * std::ldexp(Uniform(1.0, 2.0), -128 + static_cast<int>(g_() % 12));
    return Uniform(-scale, scale);
  }
  double Slope() {
    if (OneIn(13)) return 0.0;
    if (OneIn(7)) return Uniform(-1.5, -0.1);
    return Uniform(0.2, 2.5);
  }

 private:
  std::mt19937_64 g_;
};

ref::Setup SetupOf(const Shape& shape, Draw& d) {
  ref::Setup s;
  s.inputCount = shape.inputs;
  s.hiddenCount = shape.hidden;
  s.outputCount = shape.outputs;
  s.tolerance = d.Uniform(0.0, 0.5);
  s.learningRate = d.Uniform(0.05, 2.0);
  s.reportInterval = 1;
  return s;
}

// A network with every field set: weights, slopes, a pattern, accumulators
// that already hold sums, and the forward values and errors of the pattern.
ref::Network RandomNetwork(Rule rule, const Shape& shape, Draw& d) {
  ref::Network n(rule, SetupOf(shape, d));
  const int in = shape.inputs, hid = shape.hidden, out = shape.outputs;
  for (int i = 1; i <= in + 1; ++i)
    for (int j = 1; j <= hid; ++j) {
      n.weight1[i][j] = d.Value(shape.scale);
      n.weight1Grad[i][j] = d.Value(1.0);
    }
  for (int j = 1; j <= hid + 1; ++j)
    for (int k = 1; k <= out; ++k) {
      n.weight2[j][k] = d.Value(shape.scale);
      n.weight2Grad[j][k] = d.Value(1.0);
    }
  if (ref::HasSlopes(rule)) {
    for (int j = 1; j <= hid; ++j) {
      n.slope2[j] = d.Slope();
      n.slope2Grad[j] = d.Value(1.0);
    }
    for (int k = 1; k <= out; ++k) {
      n.slope3[k] = d.Slope();
      n.slope3Grad[k] = d.Value(1.0);
    }
  }
  for (int i = 1; i <= in; ++i) n.inputs[i] = d.Value(1.0);
  for (int k = 1; k <= out; ++k) n.targets[k] = d.OneIn(5) ? d.Uniform(-2.0, 3.0) : d.Uniform(0.0, 1.0);
  n.errorSum = d.Uniform(0.0, 10.0);
  n.stopFlag = d.OneIn(2);
  ref::ForwardPass(n);
  ref::MeasureErrors(n, true, false);
  return n;
}

const Shape kShapes[] = {
    {"OnlyBias", 0, 0, 1, 1.0},       {"NoInputs", 0, 4, 3, 1.0},      {"NoHidden", 5, 0, 2, 1.0},
    {"NoOutputs", 3, 4, 0, 1.0},      {"OneOneOne", 1, 1, 1, 1.0},     {"TwoThreeOne", 2, 3, 1, 1.0},
    {"Odd", 7, 5, 3, 1.5},            {"Saturating", 6, 9, 4, 40.0},   {"Wide", 37, 45, 29, 0.5},
    {"Large", 100, 80, 60, 0.3},
};

constexpr int kTrials = 6;

class KernelIdentity : public ::testing::TestWithParam<Shape> {
 protected:
  // Runs `check` on fresh random networks of every rule.
  void ForEachNetwork(const std::function<void(Rule, ref::Network&, NetworkState&)>& check) {
    std::uint64_t seed = std::hash<std::string>{}(GetParam().name);
    for (Rule rule : kRules)
      for (int trial = 0; trial < kTrials; ++trial) {
        SCOPED_TRACE(std::string(ref::ProgramName(rule)) + " trial " + std::to_string(trial));
        Draw d(++seed);
        ref::Network n = RandomNetwork(rule, GetParam(), d);
        auto s = MakeState(n);
        check(rule, n, *s);
      }
  }
};

TEST_P(KernelIdentity, ForwardPass) {
  ForEachNetwork([](Rule rule, ref::Network& n, NetworkState& s) {
    // Fresh forward values: clear what the reference left so nothing passes by accident.
    for (int j = 0; j < n.setup.hiddenCount; ++j) s.hiddenNet[j] = s.hiddenOut[j] = 7.0;
    for (int k = 0; k < n.setup.outputCount; ++k) s.outputNet[k] = s.outputOut[k] = 7.0;
    ref::ForwardPass(n);
    ProductForward(s, rule);
    EXPECT_EQ(Differences(s, n), "");
  });
}

// The report computes the output neurons one at a time after the hidden layer.
TEST_P(KernelIdentity, HiddenLayerThenOutputNeuronByNeuron) {
  ForEachNetwork([](Rule rule, ref::Network& n, NetworkState& s) {
    for (int k = 0; k < n.setup.outputCount; ++k) s.outputNet[k] = s.outputOut[k] = 7.0;
    ref::ForwardPass(n);
    if (ref::HasSlopes(rule)) {
      ForwardHidden<true>(s);
      for (int k = 0; k < n.setup.outputCount; ++k) ForwardOutputNeuron<true>(s, k);
    } else {
      ForwardHidden<false>(s);
      for (int k = 0; k < n.setup.outputCount; ++k) ForwardOutputNeuron<false>(s, k);
    }
    EXPECT_EQ(Differences(s, n), "");
  });
}

TEST_P(KernelIdentity, MeasureErrorsWithEveryFlag) {
  ForEachNetwork([](Rule, ref::Network& n, NetworkState& s) {
    for (bool testTolerance : {false, true})
      for (bool logging : {false, true})
        for (bool stopBefore : {false, true}) {
          SCOPED_TRACE(::testing::Message() << "testTolerance " << testTolerance << " logging " << logging
                                            << " stopFlag before " << stopBefore);
          n.stopFlag = stopBefore;
          ToState(n, s);
          ref::Network expected = n;
          ref::MeasureErrors(expected, testTolerance, logging);
          MeasureErrors(s, testTolerance, logging);
          EXPECT_EQ(Differences(s, expected), "");
        }
  });
}

TEST_P(KernelIdentity, BackPropagate) {
  ForEachNetwork([](Rule rule, ref::Network& n, NetworkState& s) {
    ReferenceBackPropagate(n);
    ProductBackPropagate(s, rule);
    EXPECT_EQ(Differences(s, n), "");
  });
}

TEST_P(KernelIdentity, ApplyGradients) {
  ForEachNetwork([](Rule rule, ref::Network& n, NetworkState& s) {
    if (!ref::IsBatch(rule)) return;  // the online rule changes weights per pattern
    ref::ApplyGradients(n);
    ProductApply(s, rule);
    EXPECT_EQ(Differences(s, n), "");
  });
}

TEST_P(KernelIdentity, ClearGradientsLeavesPositiveZeros) {
  ForEachNetwork([](Rule rule, ref::Network& n, NetworkState& s) {
    if (!ref::IsBatch(rule)) return;
    ref::ClearGradients(n);
    ProductClear(s, rule);
    EXPECT_EQ(Differences(s, n), "");
  });
}

// Several patterns through the kernels in one state, as an epoch runs them,
// compared after every step; nothing is copied in between, so a kernel that
// leans on what an earlier one left behind shows here.
TEST_P(KernelIdentity, WholeEpochInLockStep) {
  ForEachNetwork([](Rule rule, ref::Network& n, NetworkState& s) {
    Draw d(std::hash<int>{}(n.setup.inputCount * 1000 + n.setup.hiddenCount) + 17);
    n.stopFlag = true;
    n.errorSum = 0;
    ToState(n, s);
    if (ref::IsBatch(rule)) {
      ref::ClearGradients(n);
      ProductClear(s, rule);
    }
    for (int pattern = 0; pattern < 5; ++pattern) {
      SCOPED_TRACE("pattern " + std::to_string(pattern));
      for (int i = 1; i <= n.setup.inputCount; ++i) s.inputs[i - 1] = n.inputs[i] = d.Value(1.0);
      for (int k = 1; k <= n.setup.outputCount; ++k) s.targets[k - 1] = n.targets[k] = d.Uniform(0.0, 1.0);
      ref::ForwardPass(n);
      ProductForward(s, rule);
      ref::MeasureErrors(n, true, true);
      MeasureErrors(s, true, true);
      ReferenceBackPropagate(n);
      ProductBackPropagate(s, rule);
      ASSERT_EQ(Differences(s, n), "");
    }
    if (ref::IsBatch(rule)) {
      ref::ApplyGradients(n);
      ProductApply(s, rule);
    }
    EXPECT_EQ(Differences(s, n), "");
  });
}

INSTANTIATE_TEST_SUITE_P(Shapes, KernelIdentity, ::testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

// --------------------------------------------------------- a net by hand

const double kLn3 = std::log(3.0);

// A 2-3-1 network whose neurons sit at f(ln 3) = 0.75, f(-ln 3) = 0.25 and
// f(0) = 0.5, for the pattern (ln 3, 0.5) -> 1. Index 0 is unused.
ref::Network HandNetwork(Rule rule) {
  ref::Setup setup;
  setup.inputCount = 2;
  setup.hiddenCount = 3;
  setup.outputCount = 1;
  setup.tolerance = 0.1;
  setup.learningRate = 0.5;
  ref::Network n(rule, setup);
  n.inputs = {0, kLn3, 0.5, -1.0};
  n.targets = {0, 1.0};
  n.weight1 = {{}, {0, 1, -1, 0}, {0, 0, 0, 2}, {0, 0, 0, 1}};
  n.weight2 = {{}, {0, 2}, {0, 2}, {0, 0}, {0, 2 - kLn3}};
  n.slope2 = {0, 1, 1, 1};
  n.slope3 = {0, 1};
  n.stopFlag = true;
  return n;
}

TEST(KernelByHand, FixedSlopeForwardErrorAndSteps) {
  ref::Network n = HandNetwork(Rule::kBatch);
  auto state = MakeState(n);
  NetworkState& s = *state;
  ForwardPass<false>(s);
  // hiddenNet = (1*ln3 + 0*0.5 + 0*-1, -1*ln3 + 0 + 0, 0*ln3 + 2*0.5 + 1*-1) = (ln3, -ln3, 0)
  EXPECT_NEAR(s.hiddenNet[0], kLn3, 1e-15);
  EXPECT_NEAR(s.hiddenNet[1], -kLn3, 1e-15);
  EXPECT_EQ(s.hiddenNet[2], 0.0);
  // hiddenOut = 1/(exp(-net)+1) = (1/(1/3+1), 1/(3+1), 1/(1+1)) = (0.75, 0.25, 0.5)
  EXPECT_NEAR(s.hiddenOut[0], 0.75, 1e-15);
  EXPECT_NEAR(s.hiddenOut[1], 0.25, 1e-15);
  EXPECT_EQ(s.hiddenOut[2], 0.5);
  EXPECT_EQ(s.hiddenOut[3], -1.0);  // the bias element is never written
  // outputNet = 2*0.75 + 2*0.25 + 0*0.5 + (2-ln3)*-1 = ln3, outputOut = 0.75
  EXPECT_NEAR(s.outputNet[0], kLn3, 1e-15);
  EXPECT_NEAR(s.outputOut[0], 0.75, 1e-15);

  s.errorSum = 0;
  MeasureErrors(s, true, true);
  // outputError = 1 - 0.75 = 0.25 > tolerance 0.1; errorSum = 0.25^2
  EXPECT_NEAR(s.outputError[0], 0.25, 1e-15);
  EXPECT_FALSE(s.stopFlag);
  EXPECT_NEAR(s.errorSum, 0.0625, 1e-15);

  ClearGradients<false>(s);
  BackPropagate<false, false>(s);
  // d = o(1-o)e = 0.75*0.25*0.25 = 0.046875
  // hiddenBack = weight2[j]*d = (2d, 2d, 0) = (0.09375, 0.09375, 0)
  EXPECT_NEAR(s.hiddenBack[0], 0.09375, 1e-15);
  EXPECT_NEAR(s.hiddenBack[1], 0.09375, 1e-15);
  EXPECT_EQ(s.hiddenBack[2], 0.0);
  // weight2Step = hiddenOut[j]*d = (0.75d, 0.25d, 0.5d, -d)
  const double w2Step[] = {0.03515625, 0.01171875, 0.0234375, -0.046875};
  for (int j = 0; j < 4; ++j) EXPECT_NEAR(s.weight2Step[j], w2Step[j], 1e-15) << "j " << j + 1;
  // weight1Step[i][j] = x[i] * h(1-h) * back[j]; h(1-h) = 0.1875 for the
  // first two neurons, so x[i] * 0.017578125; the third neuron gets nothing.
  const double x[] = {kLn3, 0.5, -1.0};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(s.weight1Step[i * 3 + 0], x[i] * 0.017578125, 1e-15) << "i " << i + 1;
    EXPECT_NEAR(s.weight1Step[i * 3 + 1], x[i] * 0.017578125, 1e-15) << "i " << i + 1;
    EXPECT_EQ(s.weight1Step[i * 3 + 2], 0.0) << "i " << i + 1;
    EXPECT_FALSE(std::signbit(s.weight1Step[i * 3 + 2])) << "a negative zero, i " << i + 1;
  }
  // One pattern: the sums are the steps; the update adds half of them.
  ApplyGradients<false>(s);
  EXPECT_NEAR(s.weight2[3], (2 - kLn3) - 0.5 * 0.046875, 1e-15);
  EXPECT_NEAR(s.weight1[0], 1 + 0.5 * kLn3 * 0.017578125, 1e-15);
  EXPECT_NEAR(s.weight1[7], 0 + 0.5 * -0.017578125, 1e-15);
}

// The same net with slopes: weight1 column 1 halved and slope2[1] = 2,
// weight2 halved and slope3[1] = 2, so every neuron sees the same argument.
TEST(KernelByHand, SlopesScaleTheArgumentAndTheSteps) {
  ref::Network n = HandNetwork(Rule::kSlopeBatch);
  n.weight1[1][1] = 0.5;
  n.slope2[1] = 2;
  n.weight2 = {{}, {0, 1}, {0, 1}, {0, 0}, {0, 1 - kLn3 / 2}};
  n.slope3[1] = 2;
  auto state = MakeState(n);
  NetworkState& s = *state;
  ForwardPass<true>(s);
  // hiddenNet[1] = 0.5*ln3, times slope 2 gives ln3 -> 0.75
  EXPECT_NEAR(s.hiddenNet[0], kLn3 / 2, 1e-15);
  EXPECT_NEAR(s.hiddenOut[0], 0.75, 1e-15);
  // outputNet = 1*0.75 + 1*0.25 + 0 + (1-ln3/2)*-1 = ln3/2, times 2 -> 0.75
  EXPECT_NEAR(s.outputNet[0], kLn3 / 2, 1e-15);
  EXPECT_NEAR(s.outputOut[0], 0.75, 1e-15);
  MeasureErrors(s, true, false);
  ClearGradients<true>(s);
  BackPropagate<true, false>(s);
  // d = o(1-o)e = 0.046875, times slope3 = 0.09375
  // hiddenBack = weight2[j] * 0.09375 = (0.09375, 0.09375, 0)
  EXPECT_NEAR(s.hiddenBack[0], 0.09375, 1e-15);
  // weight2Step = hiddenOut[j] * 0.09375 = (0.0703125, 0.0234375, 0.046875, -0.09375)
  EXPECT_NEAR(s.weight2Step[0], 0.0703125, 1e-15);
  EXPECT_NEAR(s.weight2Step[3], -0.09375, 1e-15);
  // weight1Step[i][1] = x[i] * 0.1875 * 0.09375 * slope2[1] = x[i] * 0.03515625
  // weight1Step[i][2] = x[i] * 0.1875 * 0.09375 * 1 = x[i] * 0.017578125
  EXPECT_NEAR(s.weight1Step[3 * 1 + 0], 0.5 * 0.03515625, 1e-15);
  EXPECT_NEAR(s.weight1Step[3 * 2 + 0], -0.03515625, 1e-15);
  EXPECT_NEAR(s.weight1Step[3 * 1 + 1], 0.5 * 0.017578125, 1e-15);
  // slope2 step = back * h(1-h) * net = 0.09375 * 0.1875 * ln3/2
  // slope3 step = e * o(1-o) * outputNet = 0.046875 * ln3/2 (no slope in it)
  EXPECT_NEAR(s.slope2Grad[0], 0.017578125 * kLn3 / 2, 1e-15);
  EXPECT_NEAR(s.slope3Grad[0], 0.046875 * kLn3 / 2, 1e-15);
  // Update at rate 0.5: weights by half the sum, slopes by a tenth of that.
  ApplyGradients<true>(s);
  EXPECT_NEAR(s.slope2[0], 2 + 0.5 * 0.017578125 * kLn3 / 2 / 10, 1e-15);
  EXPECT_NEAR(s.slope3[0], 2 + 0.5 * 0.046875 * kLn3 / 2 / 10, 1e-15);
  EXPECT_NEAR(s.weight2[0], 1 + 0.5 * 0.0703125, 1e-15);
}

// --------------------------------------------------- the gradient followed

// E = 1/2 * sum over the patterns and outputs of (target - output)^2.
double HalfSquaredError(ref::Network n, const std::vector<ref::Pattern>& patterns) {
  double e = 0;
  for (const ref::Pattern& p : patterns) {
    for (int i = 1; i <= n.setup.inputCount; ++i) n.inputs[i] = p.inputs[i - 1];
    for (int k = 1; k <= n.setup.outputCount; ++k) n.targets[k] = p.targets[k - 1];
    ref::ForwardPass(n);
    for (int k = 1; k <= n.setup.outputCount; ++k) e += 0.5 * (n.targets[k] - n.outputOut[k]) * (n.targets[k] - n.outputOut[k]);
  }
  return e;
}

class KernelGradient : public ::testing::TestWithParam<Rule> {};

// Every weight changes by learningRate times -dE/dw (and, with slopes, every
// slope by a tenth of learningRate times -dE/dslope), with E over the
// patterns of the epoch in the batch rules and over the one pattern in the
// online rule; checked against central differences.
TEST_P(KernelGradient, StepsAreTheDescentDirectionOfHalfTheSquaredError) {
  const Rule rule = GetParam();
  Draw d(4242);
  ref::Setup setup;
  setup.inputCount = 3;
  setup.hiddenCount = 4;
  setup.outputCount = 2;
  setup.learningRate = 0.5;
  ref::Network n(rule, setup);
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 4; ++j) n.weight1[i][j] = d.Uniform(-1.5, 1.5);
  for (int j = 1; j <= 5; ++j)
    for (int k = 1; k <= 2; ++k) n.weight2[j][k] = d.Uniform(-1.5, 1.5);
  for (int j = 1; j <= 4; ++j) n.slope2[j] = ref::HasSlopes(rule) ? d.Uniform(0.5, 1.5) : 1.0;
  for (int k = 1; k <= 2; ++k) n.slope3[k] = ref::HasSlopes(rule) ? d.Uniform(0.5, 1.5) : 1.0;
  std::vector<ref::Pattern> patterns;
  for (int p = 0; p < (ref::IsBatch(rule) ? 3 : 1); ++p)
    patterns.push_back({{d.Uniform(-1, 1), d.Uniform(-1, 1), d.Uniform(-1, 1)}, {d.Uniform(0, 1), d.Uniform(0, 1)}});

  // The product's change of every parameter over the epoch.
  auto state = MakeState(n);
  NetworkState& s = *state;
  if (ref::IsBatch(rule)) ProductClear(s, rule);
  for (const ref::Pattern& p : patterns) {
    for (int i = 0; i < 3; ++i) s.inputs[i] = p.inputs[i];
    for (int k = 0; k < 2; ++k) s.targets[k] = p.targets[k];
    ProductForward(s, rule);
    MeasureErrors(s, true, false);
    ProductBackPropagate(s, rule);
  }
  if (ref::IsBatch(rule)) ProductApply(s, rule);

  struct Parameter {
    std::string name;
    double* in_reference;
    double before, after;
    double scale;  // change = learningRate / scale * (-dE/dp)
  };
  std::vector<Parameter> parameters;
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 4; ++j)
      parameters.push_back({"weight1[" + std::to_string(i) + "][" + std::to_string(j) + "]", &n.weight1[i][j],
                            n.weight1[i][j], s.weight1[(i - 1) * 4 + (j - 1)], 1.0});
  for (int j = 1; j <= 5; ++j)
    for (int k = 1; k <= 2; ++k)
      parameters.push_back({"weight2[" + std::to_string(j) + "][" + std::to_string(k) + "]", &n.weight2[j][k],
                            n.weight2[j][k], s.weight2[(j - 1) * 2 + (k - 1)], 1.0});
  if (ref::HasSlopes(rule)) {
    for (int j = 1; j <= 4; ++j)
      parameters.push_back({"slope2[" + std::to_string(j) + "]", &n.slope2[j], n.slope2[j], s.slope2[j - 1], 10.0});
    for (int k = 1; k <= 2; ++k)
      parameters.push_back({"slope3[" + std::to_string(k) + "]", &n.slope3[k], n.slope3[k], s.slope3[k - 1], 10.0});
  }

  int sizeable = 0;
  for (const Parameter& p : parameters) {
    const double h = 1e-6;
    *p.in_reference = p.before + h;
    const double up = HalfSquaredError(n, patterns);
    *p.in_reference = p.before - h;
    const double down = HalfSquaredError(n, patterns);
    *p.in_reference = p.before;
    const double descent = -(up - down) / (2 * h);
    const double step = (p.after - p.before) * p.scale / setup.learningRate;
    EXPECT_NEAR(step, descent, 1e-7 + 1e-5 * std::fabs(descent)) << p.name;
    if (std::fabs(descent) > 1e-3) ++sizeable;
  }
  // Not vacuous: most parameters have a gradient well away from zero.
  EXPECT_GE(sizeable, static_cast<int>(parameters.size()) / 2);
}

INSTANTIATE_TEST_SUITE_P(Rules, KernelGradient, ::testing::ValuesIn(kRules),
                         [](const auto& info) { return std::string(ref::ProgramName(info.param)); });

// ------------------------------------------------------------ edge cases

// A 0-0-1 network: the output neuron sees only the bias element -1, so
// outputNet = -weight2[1][1].
std::unique_ptr<NetworkState> BiasOnly(Rule rule, double net, double slope = 1.0) {
  ref::Setup setup;
  setup.outputCount = 1;
  ref::Network n(rule, setup);
  n.weight2[1][1] = -net;
  n.slope3[1] = slope;
  return MakeState(n);
}

TEST(KernelEdge, ZeroSlopeGivesOneHalfWhateverTheInputs) {
  Draw d(7);
  const Shape shape{"", 4, 5, 3, 20.0};
  ref::Network n = RandomNetwork(Rule::kSlopeBatch, shape, d);
  for (int j = 1; j <= 5; ++j) n.slope2[j] = 0;
  for (int k = 1; k <= 3; ++k) n.slope3[k] = 0;
  auto s = MakeState(n);
  ForwardPass<true>(*s);
  for (int j = 0; j < 5; ++j) EXPECT_EQ(s->hiddenOut[j], 0.5) << j;
  for (int k = 0; k < 3; ++k) EXPECT_EQ(s->outputOut[k], 0.5) << k;
  EXPECT_EQ(s->hiddenOut[5], -1.0);
}

TEST(KernelEdge, ZeroNetGivesOneHalfAndNoNegativeZero) {
  for (Rule rule : {Rule::kSlopeBatch, Rule::kBatch}) {
    // Every weight 0: each product 0 * x (x < 0 included) and each net is +0.
    ref::Setup setup;
    setup.inputCount = 2;
    setup.hiddenCount = 2;
    setup.outputCount = 1;
    ref::Network n(rule, setup);
    n.inputs = {0, -3.0, 2.0, -1.0};
    n.slope2 = {0, 1.5, -2.0};
    n.slope3 = {0, -1.0};
    auto s = MakeState(n);
    ProductForward(*s, rule);
    for (int j = 0; j < 2; ++j) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(s->hiddenNet[j]), 0u) << j;
      EXPECT_EQ(s->hiddenOut[j], 0.5);
    }
    EXPECT_EQ(std::bit_cast<std::uint64_t>(s->outputNet[0]), 0u);
    EXPECT_EQ(s->outputOut[0], 0.5);
  }
}

struct ToleranceCase {
  const char* name;
  double target, output, tolerance;
  bool clears;
};

void PrintTo(const ToleranceCase& c, std::ostream* os) { *os << c.name; }

class KernelTolerance : public ::testing::TestWithParam<ToleranceCase> {};

TEST_P(KernelTolerance, OnlyAnErrorBeyondToleranceClearsStopFlag) {
  const ToleranceCase& c = GetParam();
  auto s = BiasOnly(Rule::kBatch, 0.0);
  s->setup.tolerance = c.tolerance;
  s->targets[0] = c.target;
  s->outputOut[0] = c.output;
  s->stopFlag = true;
  MeasureErrors(*s, true, false);
  EXPECT_EQ(s->stopFlag, !c.clears);
  // The test pass never touches the verdict.
  s->stopFlag = true;
  MeasureErrors(*s, false, false);
  EXPECT_TRUE(s->stopFlag);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KernelTolerance,
    ::testing::Values(ToleranceCase{"ExactlyToleranceAbove", 1.0, 0.75, 0.25, false},
                      ToleranceCase{"ExactlyToleranceBelow", 0.5, 0.75, 0.25, false},
                      ToleranceCase{"JustBeyondAbove", 1.0, 0.75, std::nextafter(0.25, 0.0), true},
                      ToleranceCase{"JustBeyondBelow", 0.5, 0.75, std::nextafter(0.25, 0.0), true},
                      ToleranceCase{"ZeroErrorZeroTolerance", 0.75, 0.75, 0.0, false},
                      ToleranceCase{"NegativeToleranceClearsOnZeroError", 0.75, 0.75, -0.5, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KernelEdge, WithoutLoggingErrorSumStaysExactly) {
  auto s = BiasOnly(Rule::kBatch, 0.0);
  s->targets[0] = 123.0;  // a huge error
  s->outputOut[0] = 0.5;
  const double before = 0.1 + 1e-17 * 3;  // any odd value
  s->errorSum = before;
  s->stopFlag = false;
  MeasureErrors(*s, false, false);
  EXPECT_TRUE(SameBits(s->errorSum, before));
  EXPECT_FALSE(s->stopFlag);  // and nothing sets the verdict to true
  MeasureErrors(*s, true, true);
  EXPECT_EQ(s->errorSum, before + 122.5 * 122.5);
}

struct SaturationCase {
  const char* name;
  double net, slope;
  // The output must be exactly `exact`, or (exact < 0) lie within
  // [low, high].
  double exact, low, high;
};

void PrintTo(const SaturationCase& c, std::ostream* os) { *os << c.name; }

class KernelSaturation : public ::testing::TestWithParam<SaturationCase> {};

// A saturated neuron gives about 0 or exactly 1 and never ends the run.
TEST_P(KernelSaturation, LogisticNeverFails) {
  const SaturationCase& c = GetParam();
  for (Rule rule : {Rule::kSlopeBatch, Rule::kBatch}) {
    if (!ref::HasSlopes(rule) && c.slope != 1.0) continue;
    SCOPED_TRACE(ref::ProgramName(rule));
    auto s = BiasOnly(rule, c.net, c.slope);
    ASSERT_NO_THROW(ProductForward(*s, rule));
    const double out = s->outputOut[0];
    if (c.exact >= 0) {
      EXPECT_TRUE(SameBits(out, c.exact)) << out;
    } else {
      EXPECT_GE(out, c.low);
      EXPECT_LE(out, c.high);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KernelSaturation,
    ::testing::Values(
        // f(88) = 1 / (exp(-88) + 1) rounds to 1; f(-88) = about exp(-88) = 6.05e-39, still a real
        SaturationCase{"Plus88", 88.0, 1.0, 1.0, 0, 0}, SaturationCase{"Minus88", -88.0, 1.0, -1, 6.0e-39, 6.1e-39},
        // 127 ln 2 = 88.0297: the exponential of the magnitude is beyond the largest real
        SaturationCase{"Plus88_03", 88.03, 1.0, 1.0, 0, 0},
        SaturationCase{"Minus88_03", -88.03, 1.0, -1, 5.8e-39, 5.9e-39},
        // exp(-89) = 2.2e-39 is below the smallest real 2.94e-39: +0
        SaturationCase{"Minus89", -89.0, 1.0, 0.0, 0, 0},
        SaturationCase{"Plus1000", 1000.0, 1.0, 1.0, 0, 0}, SaturationCase{"Minus1000", -1000.0, 1.0, 0.0, 0, 0},
        SaturationCase{"Minus1e30", -1e30, 1.0, 0.0, 0, 0}, SaturationCase{"Plus1e30", 1e30, 1.0, 1.0, 0, 0},
        // slope * net does the same
        SaturationCase{"SteepSlope", 1.0, 1000.0, 1.0, 0, 0},
        SaturationCase{"SteepNegativeSlope", 1.0, -1000.0, 0.0, 0, 0},
        SaturationCase{"SlopeTimesNet88", 44.0, -2.0, -1, 6.0e-39, 6.1e-39}),
    [](const auto& info) { return std::string(info.param.name); });

// The error code a call ends the run with, or 0 when it returns.
int ErrorCodeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const RuntimeError& error) {
    return error.code;
  }
  return 0;
}

struct OverflowCase {
  const char* name;
  Rule rule;
  std::function<void(ref::Network&)> arrange;  // on a 1-1-1 network
  std::function<void(NetworkState&)> call;
  std::function<void(ref::Network&)> reference;
};

void PrintTo(const OverflowCase& c, std::ostream* os) { *os << c.name; }

class KernelOverflow : public ::testing::TestWithParam<OverflowCase> {};

// A result beyond the largest real ends the run with runtime error 205;
// the reference agrees that it is an overflow.
TEST_P(KernelOverflow, ResultBeyondTheLargestRealIsError205) {
  const OverflowCase& c = GetParam();
  ref::Setup setup;
  setup.inputCount = 1;
  setup.hiddenCount = 1;
  setup.outputCount = 1;
  setup.learningRate = 0.5;
  ref::Network n(c.rule, setup);
  n.weight1 = {{}, {0, 0.5}, {0, 0.25}};
  n.weight2 = {{}, {0, 0.5}, {0, 0.25}};
  n.slope2 = {0, 1.0};
  n.slope3 = {0, 1.0};
  n.inputs[1] = 0.5;
  n.targets[1] = 1.0;
  n.hiddenOut[1] = 0.5;
  n.outputOut[1] = 0.5;
  n.outputError[1] = 0.5;
  c.arrange(n);
  auto s = MakeState(n);
  EXPECT_EQ(ErrorCodeOf([&] { c.call(*s); }), 205);
  EXPECT_THROW(c.reference(n), ref::Overflow);
}

const double kBig = 1e30;

INSTANTIATE_TEST_SUITE_P(
    Cases, KernelOverflow,
    ::testing::Values(
        OverflowCase{"HiddenProduct", Rule::kBatch, [](ref::Network& n) { n.weight1[1][1] = kBig; n.inputs[1] = 1e10; },
                     [](NetworkState& s) { ForwardPass<false>(s); }, [](ref::Network& n) { ref::ForwardPass(n); }},
        OverflowCase{"HiddenSum", Rule::kBatch,
                     // 1e38 * 1 + -1.5e38 * -1 = 2.5e38
                     [](ref::Network& n) { n.weight1[1][1] = 1e38; n.inputs[1] = 1.0; n.weight1[2][1] = -1.5e38; },
                     [](NetworkState& s) { ForwardPass<false>(s); }, [](ref::Network& n) { ref::ForwardPass(n); }},
        OverflowCase{"SlopeTimesNet", Rule::kSlopeBatch,
                     [](ref::Network& n) { n.weight1[1][1] = 1e20; n.inputs[1] = 1.0; n.slope2[1] = 1e20; },
                     [](NetworkState& s) { ForwardPass<true>(s); }, [](ref::Network& n) { ref::ForwardPass(n); }},
        OverflowCase{"OutputSum", Rule::kBatch,
                     // hiddenOut 1 (saturated); 1.7e38 * 1 + -1.7e38 * -1
                     [](ref::Network& n) { n.weight1[1][1] = 1000; n.weight2[1][1] = 1.7e38; n.weight2[2][1] = -1.7e38; },
                     [](NetworkState& s) { ForwardPass<false>(s); }, [](ref::Network& n) { ref::ForwardPass(n); }},
        OverflowCase{"OutputNeuronAlone", Rule::kBatch,
                     // 1.5e38 * hiddenOut + -1.5e38 * -1, with hiddenOut 1 as left, or the 0.5
                     // the reference computes afresh
                     [](ref::Network& n) { n.weight2[1][1] = 1.5e38; n.hiddenOut[1] = 1.0; n.weight2[2][1] = -1.5e38; },
                     [](NetworkState& s) { ForwardOutputNeuron<false>(s, 0); },
                     [](ref::Network& n) { ref::ForwardPass(n); }},
        OverflowCase{"SquaredError", Rule::kBatch, [](ref::Network& n) { n.targets[1] = 1e20; },
                     [](NetworkState& s) { MeasureErrors(s, false, true); },
                     [](ref::Network& n) { ref::MeasureErrors(n, false, true); }},
        OverflowCase{"HiddenBack", Rule::kSlopeBatch,
                     // ((1e30 * 0.5) * 0.5) * 1e20 = 2.5e49
                     [](ref::Network& n) { n.weight2[1][1] = kBig; n.outputError[1] = 1e20; },
                     [](NetworkState& s) { BackPropagate<true, false>(s); },
                     [](ref::Network& n) { ref::AccumulateGradients(n); }},
        OverflowCase{"WeightStepTimesSlope", Rule::kSlopeBatch,
                     // weight2Step = ((-1 * 0.5) * 0.5) * 1e20 * slope 1e20
                     [](ref::Network& n) { n.weight2[1][1] = 0; n.outputError[1] = 1e20; n.slope3[1] = 1e20; },
                     [](NetworkState& s) { BackPropagate<true, false>(s); },
                     [](ref::Network& n) { ref::AccumulateGradients(n); }},
        OverflowCase{"Accumulator", Rule::kBatch,
                     // weight2Grad[1][1] = 1.6e38 + ((0.5 * 0.5) * 0.5) * 1e38 = 1.725e38
                     [](ref::Network& n) { n.weight2[1][1] = 0; n.outputError[1] = 1e38; n.weight2Grad[1][1] = 1.6e38; },
                     [](NetworkState& s) { BackPropagate<false, false>(s); },
                     [](ref::Network& n) { ref::AccumulateGradients(n); }},
        OverflowCase{"OnlineStepTimesRate", Rule::kOnline,
                     // weight2Step[1][1] = ((0.5 * 0.5) * 0.5) * 1e20, times rate 1e30; as a batch
                     // step it fits
                     [](ref::Network& n) { n.weight2[1][1] = 0; n.outputError[1] = 1e20; n.setup.learningRate = kBig; },
                     [](NetworkState& s) { BackPropagate<false, true>(s); },
                     [](ref::Network& n) { ref::ApplyPatternSteps(n); }},
        OverflowCase{"ApplyGradients", Rule::kBatch,
                     [](ref::Network& n) { n.weight2Grad[2][1] = 1e38; n.setup.learningRate = 10; },
                     [](NetworkState& s) { ApplyGradients<false>(s); }, [](ref::Network& n) { ref::ApplyGradients(n); }},
        OverflowCase{"ApplySlopes", Rule::kSlopeBatch,
                     [](ref::Network& n) { n.slope3Grad[1] = 1e37; n.setup.learningRate = 1000; },
                     [](NetworkState& s) { ApplyGradients<true>(s); },
                     [](ref::Network& n) { ref::ApplyGradients(n); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KernelEdge, TheLargestRealItselfIsNoOverflow) {
  ref::Setup setup;
  setup.inputCount = 1;
  setup.hiddenCount = 1;
  setup.outputCount = 1;
  ref::Network n(Rule::kBatch, setup);
  n.weight1[1][1] = ref::kLargest;
  n.inputs[1] = 1.0;  // net = largest * 1 + 0 * -1
  auto s = MakeState(n);
  ASSERT_EQ(ErrorCodeOf([&] { ForwardPass<false>(*s); }), 0);
  EXPECT_EQ(s->hiddenNet[0], ref::kLargest);
  EXPECT_EQ(s->hiddenOut[0], 1.0);
  // One step further (the next double above) is beyond it.
  s->weight1[1] = -0x1p74;  // bias weight times -1 adds 2^74
  EXPECT_EQ(ErrorCodeOf([&] { ForwardPass<false>(*s); }), 205);
}

TEST(KernelEdge, ProductsBelowTheSmallestRealBecomePositiveZero) {
  ref::Setup setup;
  setup.inputCount = 1;
  setup.hiddenCount = 1;
  setup.outputCount = 1;
  ref::Network n(Rule::kBatch, setup);
  n.weight1[1][1] = 0x1p-100;
  n.inputs[1] = -0x1p-30;  // the product -2^-130 becomes +0, the bias weight is 0
  auto s = MakeState(n);
  ForwardPass<false>(*s);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(s->hiddenNet[0]), 0u);
  EXPECT_EQ(s->hiddenOut[0], 0.5);
}

// ------------------------------------------------------------ trend window

TEST(TrainTrend, WorkedWindowsOfThree) {
  // 3, 2, 1: 3 * (1*3 + 2*2 + 3*1) - 6 * 6 = -6; 1, 2, 3: 3 * 14 - 36 = 6.
  TrendWindow falling(3);
  EXPECT_EQ(falling.indexSum, 6);
  for (double e : {3.0, 2.0}) EXPECT_FALSE(falling.Rising(e));
  EXPECT_FALSE(falling.Rising(1.0));
  EXPECT_EQ(falling.Numerator(), -6.0);
  TrendWindow rising(3);
  for (double e : {1.0, 2.0}) EXPECT_FALSE(rising.Rising(e));  // the initial values still dominate
  EXPECT_TRUE(rising.Rising(3.0));
  EXPECT_EQ(rising.Numerator(), 6.0);
}

TEST(TrainTrend, WindowOfOneNeverRisesAndZerosDoNot) {
  TrendWindow one(1);
  for (double e : {0.0, 5.0, 1e30, 2.0}) {
    EXPECT_FALSE(one.Rising(e));
    EXPECT_EQ(one.Numerator(), 0.0);
  }
  TrendWindow zeros(4);
  for (int epoch = 0; epoch < 4; ++epoch) EXPECT_FALSE(zeros.Rising(0.0));
  EXPECT_EQ(zeros.Numerator(), 0.0);
}

class TrainTrendWindows : public ::testing::TestWithParam<int> {};

TEST_P(TrainTrendWindows, NumeratorMatchesReferenceBitForBit) {
  const int window = GetParam();
  TrendWindow product(static_cast<std::int16_t>(window));
  ref::Trend reference(window);
  EXPECT_EQ(product.indexSum, reference.indexSum);
  Draw d(static_cast<std::uint64_t>(window) * 31);
  double level = 50;
  for (int epoch = 0; epoch < 3 * window + 20; ++epoch) {
    level *= d.Uniform(0.9, 1.08);
    const double e = d.OneIn(9) ? 0.0 : level;
    const bool rising = product.Rising(e);
    const double numerator = reference.Push(e);
    ASSERT_TRUE(SameBits(product.Numerator(), numerator)) << "epoch " << epoch;
    ASSERT_EQ(rising, numerator > 0) << "epoch " << epoch;
  }
}

INSTANTIATE_TEST_SUITE_P(Windows, TrainTrendWindows, ::testing::Values(1, 2, 3, 7, 40, 41));

// -------------------------------------------------------- the reference itself

TEST(Reference, RangeRule) {
  EXPECT_EQ(ref::InRange(ref::kLargest), ref::kLargest);
  EXPECT_THROW(ref::Mul(ref::kLargest, 1.0 + 0x1p-52), ref::Overflow);
  EXPECT_THROW(ref::Add(-ref::kLargest, -0x1p74), ref::Overflow);
  EXPECT_EQ(ref::Mul(0x1p-64, 0x1p-64), 0x1p-128);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(ref::Mul(-0x1p-64, 0x1p-65)), 0u);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(ref::Mul(-1.0, 0.0)), 0u);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(ref::Neg(0.0)), 0u);
  EXPECT_EQ(ref::Logistic(-1e6), 1.0);
  EXPECT_EQ(ref::Logistic(1e6), 0.0);
}

TEST(Reference, RoundingToSixBytes) {
  EXPECT_EQ(ref::RoundToSixByte(0.1), 0.10000000000002274);
  EXPECT_EQ(ref::RoundToSixByte(-0.1), -0.10000000000002274);
  EXPECT_EQ(ref::RoundToSixByte(100.0), 100.0);
  EXPECT_EQ(ref::RoundToSixByte(1.0 + 0x1p-40), 1.0 + 0x1p-39);  // a tie goes up in magnitude
  EXPECT_EQ(ref::RoundToSixByte(1.0 + 0x1p-41), 1.0);
  EXPECT_EQ(ref::RoundToSixByte(2.0 - 0x1p-41), 2.0);
}

}  // namespace
}  // namespace bp
