/*
 * Works out in memory, with plain loops, what a run of the three learning programs must show, log
 * and save. A run fills a Network with weights, an update rule and that rule's state, trains it if
 * asked, then reports; ExpectedRun lets exceptions out, while ExpectedOutcome turns an overflow or
 * too few weights into an exit code and an error line. The arithmetic goes through helpers that
 * check the range after each operation and throw Overflow with the step held in a file-wide
 * variable, so the stages of a run set that variable before they compute and two threads must not
 * run this at once.
 */
#include "support/reference.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "common/cp852.h"
#include "common/exp.h"
#include "common/real6.h"
#include "common/text_form.h"
#include "support/exact_decimal.h"

namespace bp::ref {

const char* ProgramName(Rule rule) {
  switch (rule) {
    case Rule::kSlopeBatch:
      return "bpslope";
    case Rule::kBatch:
      return "bpbatch";
    case Rule::kOnline:
      return "bponline";
  }
  return "";
}

// ---------------------------------------------------------------- arithmetic

namespace {
// The step under way, for the Overflow it may throw.
Step current = Step::kForwardHidden;
}  // namespace

// An infinite x also exceeds kLargest and throws. A result too small in magnitude becomes +0.0,
// and so does -0.0, which keeps negative zero out of the sums.
double InRange(double x) {
  const double magnitude = std::fabs(x);
  if (magnitude > kLargest) throw Overflow{current};
  if (magnitude < kSmallest) return 0.0;
  return x;
}

// Each operation is checked by itself, so the grouping of the calls in a formula is part of the
// result: a product too large halfway throws even when a later factor would bring it back into
// range.
double Add(double a, double b) { return InRange(a + b); }
double Sub(double a, double b) { return InRange(a - b); }
double Mul(double a, double b) { return InRange(a * b); }
double Div(double a, double b) { return InRange(a / b); }
double Neg(double a) { return InRange(-a); }

// Takes the weighted sum already negated: argument 0 gives 1 / (1 + 1) = 0.5. An infinite
// exponential gives 1 / infinity = 0 rather than an overflow, because only the quotient is
// checked.
double Logistic(double argument) {
  const double e = Exp(argument);  // may be beyond the range, or infinite
  return InRange(1.0 / (e + 1.0));
}

// Keeps 40 significant bits without applying any range. For 0.1 the fraction is 0.8 and the
// exponent -3; 0.8 * 2^40 = 879609302220.8 is rounded to 879609302221 and scaled back by 2^-43.
double RoundToSixByte(double x) {
  if (x == 0.0) return 0.0;
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(x), &exponent);  // in [0.5, 1)
  // fraction * 2^40 lies in [2^39, 2^40): the 40 bits to keep are its
  // integer part; adding one half and truncating rounds ties upwards in
  // magnitude, and every step is exact in a double.
  const double scaled = std::ldexp(fraction, 40);
  // Rounding up may reach 2^40 itself; scaling then gives the next power of two, so no
  // renormalising is needed.
  const double kept = std::floor(scaled + 0.5);
  const double magnitude = std::ldexp(kept, exponent - 40);
  return x < 0 ? -magnitude : magnitude;
}

UpdateRule DefaultRprop() {
  UpdateRule rule;
  rule.update = Update::kRprop;
  double* fields[] = {&rule.increase, &rule.decrease, &rule.first, &rule.least, &rule.most};
  const char* texts[] = {"1.2", "0.5", "0.1", "0.000001", "50"};
  for (int f = 0; f < 5; ++f)
    if (!test::ExactReal(texts[f], *fields[f])) throw std::logic_error("a default of --rprop");
  return rule;
}

// Values beyond the end of the list read as "0" and those after the eighth are ignored. A text
// that matches no number form throws invalid_argument, which makes a mistake in a test show at
// once.
Setup SetupFromText(const std::vector<std::string>& values) {
  // Each value is one whole token, read exactly (support/exact_decimal.h).
  auto text = [&](std::size_t line) { return line < values.size() ? values[line] : std::string("0"); };
  auto integer = [&](std::size_t line) {
    std::int32_t value;
    if (!test::ExactInteger(text(line), value)) throw std::invalid_argument("not an integer: " + text(line));
    return value;
  };
  auto real = [&](std::size_t line) {
    double value;
    if (!test::ExactReal(text(line), value)) throw std::invalid_argument("not a real: " + text(line));
    return value;
  };
  Setup s;
  // The casts keep the low 16 bits, so a count of 65537 becomes 1. The report interval is
  // unsigned: -1 becomes 65535, and 65536 becomes 0, which Train refuses.
  s.inputCount = static_cast<std::int16_t>(integer(0));
  s.hiddenCount = static_cast<std::int16_t>(integer(1));
  s.outputCount = static_cast<std::int16_t>(integer(2));
  s.tolerance = real(3);
  s.learningRate = real(4);
  s.reportInterval = static_cast<std::uint16_t>(integer(5));
  s.epochLimit = static_cast<std::int32_t>(integer(6));
  s.trendWindow = static_cast<std::int16_t>(integer(7));
  return s;
}

// ------------------------------------------------------------------ network

namespace {

// One row and one column more than asked, so that indices run from 1 to the count; index 0 stays
// unused.
Matrix MakeMatrix(int rows, int columns) {
  return Matrix(static_cast<std::size_t>(rows) + 1, Vector(static_cast<std::size_t>(columns) + 1, 0.0));
}

Vector MakeVector(int size) { return Vector(static_cast<std::size_t>(size) + 1, 0.0); }

// The output of a neuron of the network's kind from its weighted sum.
double NeuronOutput(const Network& n, double slope, double net) {
  // The negated slope is multiplied by the sum with a range check, so a large slope can overflow
  // here, before the exponential. Networks without slopes skip that product.
  if (HasSlopes(n.rule)) return Logistic(Mul(Neg(slope), net));
  return Logistic(Neg(net));
}

}  // namespace

// Sizes the arrays and leaves the weights and slopes at 0; LoadWeightRecords must fill them before
// a pass means anything.
Network::Network(Rule r, const Setup& s) : rule(r), setup(s) {
  const int in = s.inputCount, hid = s.hiddenCount, out = s.outputCount;
  // One cell more than the inputs, for the constant that feeds the threshold weights; hiddenOut
  // has such a cell too.
  inputs = MakeVector(in + 1);
  targets = MakeVector(out);
  hiddenNet = MakeVector(hid);
  hiddenOut = MakeVector(hid + 1);
  hiddenBack = MakeVector(hid);
  outputNet = MakeVector(out);
  outputOut = MakeVector(out);
  outputError = MakeVector(out);
  slope2 = MakeVector(hid);
  slope3 = MakeVector(out);
  slope2Grad = MakeVector(hid);
  slope3Grad = MakeVector(out);
  weight1 = MakeMatrix(in + 1, hid);
  weight1Step = MakeMatrix(in + 1, hid);
  weight1Grad = MakeMatrix(in + 1, hid);
  weight2 = MakeMatrix(hid + 1, out);
  weight2Step = MakeMatrix(hid + 1, out);
  weight2Grad = MakeMatrix(hid + 1, out);
  // These have the shape of the values they belong to, since EachLearnt walks them side by side.
  // StartRuleState gives them their starting contents.
  weight1Change = weight1Sign = MakeMatrix(in + 1, hid);
  weight2Change = weight2Sign = MakeMatrix(hid + 1, out);
  slope2Change = slope2Sign = MakeVector(hid);
  slope3Change = slope3Sign = MakeVector(out);
  // A constant input of -1 makes the last row of each weight matrix a threshold that is subtracted
  // from the sum. Nothing later writes these two cells.
  inputs[in + 1] = -1.0;
  hiddenOut[hid + 1] = -1.0;
}

namespace {

// Uses the inputs that LoadPattern has set. The sum grows in ascending i and is checked after each
// term, so another order could round differently or overflow elsewhere.
void HiddenLayer(Network& n) {
  const int in = n.setup.inputCount, hid = n.setup.hiddenCount;
  current = Step::kForwardHidden;
  for (int j = 1; j <= hid; ++j) {
    n.hiddenNet[j] = 0;
    for (int i = 1; i <= in + 1; ++i) n.hiddenNet[j] = Add(n.hiddenNet[j], Mul(n.weight1[i][j], n.inputs[i]));
    n.hiddenOut[j] = NeuronOutput(n, n.slope2[j], n.hiddenNet[j]);
  }
}

// Handles a single output so that Evaluate can write its row before the next one is computed.
// HiddenLayer must have run for the same pattern.
void OutputNeuron(Network& n, int k) {
  current = Step::kForwardOutput;
  n.outputNet[k] = 0;
  for (int j = 1; j <= n.setup.hiddenCount + 1; ++j)
    n.outputNet[k] = Add(n.outputNet[k], Mul(n.weight2[j][k], n.hiddenOut[j]));
  n.outputOut[k] = NeuronOutput(n, n.slope3[k], n.outputNet[k]);
}

}  // namespace

void ForwardPass(Network& n) {
  HiddenLayer(n);
  for (int k = 1; k <= n.setup.outputCount; ++k) OutputNeuron(n, k);
}

// The stop flag is only ever lowered here, so the caller raises it before the first pattern; an
// error equal to the tolerance still passes. Without logging the squares are not summed and
// errorSum keeps its value.
void MeasureErrors(Network& n, bool testTolerance, bool logging) {
  current = Step::kMeasureErrors;
  for (int k = 1; k <= n.setup.outputCount; ++k) {
    n.outputError[k] = Sub(n.targets[k], n.outputOut[k]);
    if (testTolerance && std::fabs(n.outputError[k]) > n.setup.tolerance) n.stopFlag = false;
    if (logging) n.errorSum = Add(n.errorSum, Mul(n.outputError[k], n.outputError[k]));
  }
}

// Needed before the first pattern of a batch epoch, because AccumulateGradients adds to the sums.
// The per-pattern step arrays are overwritten each time and need no clearing.
void ClearGradients(Network& n) {
  const int in = n.setup.inputCount, hid = n.setup.hiddenCount, out = n.setup.outputCount;
  for (int i = 1; i <= in + 1; ++i)
    for (int j = 1; j <= hid; ++j) n.weight1Grad[i][j] = 0;
  for (int j = 1; j <= hid + 1; ++j)
    for (int k = 1; k <= out; ++k) n.weight2Grad[j][k] = 0;
  if (HasSlopes(n.rule)) {
    for (int j = 1; j <= hid; ++j) n.slope2Grad[j] = 0;
    for (int k = 1; k <= out; ++k) n.slope3Grad[k] = 0;
  }
}

namespace {

// hiddenBack[j] = sum over k of (((weight2[j][k] * o[k]) * (1 - o[k])) * e[k]) [* slope3[k]]
void FeedBack(Network& n) {
  const bool slopes = HasSlopes(n.rule);
  // Ends at hiddenCount: the constant cell after the hidden neurons has no incoming weights, so no
  // error is fed back to it.
  for (int j = 1; j <= n.setup.hiddenCount; ++j) {
    n.hiddenBack[j] = 0;
    for (int k = 1; k <= n.setup.outputCount; ++k) {
      double term = Mul(Mul(Mul(n.weight2[j][k], n.outputOut[k]), Sub(1.0, n.outputOut[k])), n.outputError[k]);
      if (slopes) term = Mul(term, n.slope3[k]);
      n.hiddenBack[j] = Add(n.hiddenBack[j], term);
    }
  }
}

// Needs hiddenBack from FeedBack for the same pattern. With input 1, hidden output 0.5 and fed
// back error 0.2 the step is 1 * 0.5 * 0.5 * 0.2 = 0.05, before any slope.
double Weight1Step(const Network& n, int i, int j) {
  double step = Mul(Mul(Mul(n.inputs[i], n.hiddenOut[j]), Sub(1.0, n.hiddenOut[j])), n.hiddenBack[j]);
  if (HasSlopes(n.rule)) step = Mul(step, n.slope2[j]);
  return step;
}

// The error is target minus output, so the step is to be added to the weight. For j = hiddenCount
// + 1 hiddenOut is -1, and the threshold moves the opposite way.
double Weight2Step(const Network& n, int j, int k) {
  double step = Mul(Mul(Mul(n.hiddenOut[j], n.outputOut[k]), Sub(1.0, n.outputOut[k])), n.outputError[k]);
  if (HasSlopes(n.rule)) step = Mul(step, n.slope3[k]);
  return step;
}

}  // namespace

// Adds one pattern's steps to the sums and leaves weights and slopes alone, so the patterns of a
// batch epoch are all measured on the same network. ForwardPass and MeasureErrors must come first.
void AccumulateGradients(Network& n) {
  const int in = n.setup.inputCount, hid = n.setup.hiddenCount, out = n.setup.outputCount;
  current = Step::kSteps;
  FeedBack(n);
  for (int i = 1; i <= in + 1; ++i)
    for (int j = 1; j <= hid; ++j) {
      n.weight1Step[i][j] = Weight1Step(n, i, j);
      n.weight1Grad[i][j] = Add(n.weight1Grad[i][j], n.weight1Step[i][j]);
    }
  for (int j = 1; j <= hid + 1; ++j)
    for (int k = 1; k <= out; ++k) {
      n.weight2Step[j][k] = Weight2Step(n, j, k);
      n.weight2Grad[j][k] = Add(n.weight2Grad[j][k], n.weight2Step[j][k]);
    }
  // The neuron's output depends on slope times sum, so the derivative by the slope has the
  // weighted sum as its last factor, where a weight's step has its input.
  if (HasSlopes(n.rule)) {
    for (int j = 1; j <= hid; ++j)
      n.slope2Grad[j] = Add(n.slope2Grad[j],
                            Mul(Mul(Mul(n.hiddenBack[j], n.hiddenOut[j]), Sub(1.0, n.hiddenOut[j])), n.hiddenNet[j]));
    for (int k = 1; k <= out; ++k)
      n.slope3Grad[k] = Add(n.slope3Grad[k], Mul(Mul(Mul(n.outputError[k], n.outputOut[k]),
                                                     Sub(1.0, n.outputOut[k])),
                                                 n.outputNet[k]));
  }
}

namespace {

// momentum: change := (step * learningRate) + (M * change), for a slope
// ((step * learningRate) / 10) + (M * change); value := value + change.
void MomentumChange(const Network& n, double& value, double& change, double step, bool slope) {
  // With step 0.5, rate 0.2, momentum 0.9 and a last change of 0.1, a weight changes by 0.1 + 0.09
  // = 0.19, a slope by 0.01 + 0.09 = 0.1. Only the new part is divided by 10.
  double scaled = Mul(step, n.setup.learningRate);
  if (slope) scaled = Div(scaled, 10.0);
  change = Add(scaled, Mul(n.update.momentum, change));
  value = Add(value, change);
}

// iRprop-: the step D and the sign S of a value with the summed step G.
void RpropChange(const Network& n, double& value, double& step, double& sign, double sum) {
  // Only the sign of the sum counts; its size and the learning rate play no part. With a step of
  // 0.1 and the default factors, the same sign twice makes it 0.12 and a change of sign makes it
  // 0.05.
  const UpdateRule& u = n.update;
  const double g = sum > 0 ? 1.0 : sum < 0 ? -1.0 : 0.0;
  if (sign != 0 && sign == g) {
    step = Mul(step, u.increase);
    if (step > u.most) step = u.most;
  } else if (sign != 0 && sign == -g) {
    step = Mul(step, u.decrease);
    if (step < u.least) step = u.least;
    // After a change of sign the value stays where it is. The cleared sign makes the next sum
    // count as a first one, which moves the value by the reduced step without adjusting it again.
    sign = 0;
    return;
  }
  if (g > 0) value = Add(value, step);
  if (g < 0) value = Sub(value, step);
  // A sum of exactly 0 moves nothing and stores 0, so the next step size is not adjusted either.
  sign = g;
}

// Every value of the network with its summed step and its state, in the
// order of the update: weight1, weight2, then the slopes.
template <typename Visit>
void EachLearnt(Network& n, Visit visit) {
  // WeightRecords uses the same order, so record n of the rule's state belongs to weight record n.
  // The order also decides which value overflows first. The last argument tells the visitor
  // whether the value is a slope.
  const int in = n.setup.inputCount, hid = n.setup.hiddenCount, out = n.setup.outputCount;
  for (int i = 1; i <= in + 1; ++i)
    for (int j = 1; j <= hid; ++j)
      visit(n.weight1[i][j], n.weight1Grad[i][j], n.weight1Change[i][j], n.weight1Sign[i][j], false);
  for (int j = 1; j <= hid + 1; ++j)
    for (int k = 1; k <= out; ++k)
      visit(n.weight2[j][k], n.weight2Grad[j][k], n.weight2Change[j][k], n.weight2Sign[j][k], false);
  if (!HasSlopes(n.rule)) return;
  for (int j = 1; j <= hid; ++j) visit(n.slope2[j], n.slope2Grad[j], n.slope2Change[j], n.slope2Sign[j], true);
  for (int k = 1; k <= out; ++k) visit(n.slope3[k], n.slope3Grad[k], n.slope3Change[k], n.slope3Sign[k], true);
}

}  // namespace

// The change arrays hold the last change under momentum, starting at 0, but the step size under
// Rprop, starting at its first step. The update rule must therefore be set before this call.
void StartRuleState(Network& n) {
  const bool rprop = n.update.update == Update::kRprop;
  EachLearnt(n, [&](double&, double&, double& change, double& sign, bool) {
    change = rprop ? n.update.first : 0.0;
    sign = 0.0;
  });
}

// Momentum gives one record for each learnt value; Rprop gives all the step sizes and then all the
// signs. A 2-3-1 network without slopes has 9 + 4 = 13 weights, hence 13 or 26 records.
std::vector<double> RuleStateRecords(const Network& n) {
  std::vector<double> changes, signs;
  // The const_cast only lets the shared walk be used; this visitor reads and changes nothing.
  EachLearnt(const_cast<Network&>(n), [&](double&, double&, double& change, double& sign, bool) {
    changes.push_back(change);
    signs.push_back(sign);
  });
  if (n.update.update == Update::kRprop) changes.insert(changes.end(), signs.begin(), signs.end());
  return changes;
}

// Counts the values first, so records of a wrong size throw before anything in the network is
// changed.
void LoadRuleStateRecords(Network& n, const std::vector<double>& records) {
  std::size_t values = 0;
  EachLearnt(n, [&](double&, double&, double&, double&, bool) { ++values; });
  const bool rprop = n.update.update == Update::kRprop;
  if (records.size() != values * (rprop ? 2 : 1)) throw std::invalid_argument("rule state of another size");
  std::size_t next = 0;
  EachLearnt(n, [&](double&, double&, double& change, double& sign, bool) {
    change = records[next];
    // The signs start after the last step size, at offset values.
    if (rprop) sign = records[values + next];
    ++next;
  });
}

// Ends a batch epoch by moving the values by the summed steps. The plain rule falls through to the
// loops at the end, which keep the order weight1, weight2, slopes.
void ApplyGradients(Network& n) {
  const int in = n.setup.inputCount, hid = n.setup.hiddenCount, out = n.setup.outputCount;
  if (n.update.update == Update::kMomentum) {
    current = Step::kMomentum;
    EachLearnt(n, [&](double& value, double& sum, double& change, double&, bool slope) {
      MomentumChange(n, value, change, sum, slope);
    });
    return;
  }
  if (n.update.update == Update::kRprop) {
    current = Step::kRprop;
    EachLearnt(n, [&](double& value, double& sum, double& step, double& sign, bool) {
      RpropChange(n, value, step, sign, sum);
    });
    return;
  }
  current = Step::kApplyGradients;
  const double rate = n.setup.learningRate;
  for (int i = 1; i <= in + 1; ++i)
    for (int j = 1; j <= hid; ++j) n.weight1[i][j] = Add(n.weight1[i][j], Mul(n.weight1Grad[i][j], rate));
  for (int j = 1; j <= hid + 1; ++j)
    for (int k = 1; k <= out; ++k) n.weight2[j][k] = Add(n.weight2[j][k], Mul(n.weight2Grad[j][k], rate));
  if (HasSlopes(n.rule)) {
    // The rate is applied before the division by 10, and each result is range checked, so the two
    // must not be merged into one factor.
    for (int j = 1; j <= hid; ++j) n.slope2[j] = Add(n.slope2[j], Div(Mul(n.slope2Grad[j], rate), 10.0));
    for (int k = 1; k <= out; ++k) n.slope3[k] = Add(n.slope3[k], Div(Mul(n.slope3Grad[k], rate), 10.0));
  }
}

// Learns from a single pattern at once, for the online program. Slopes are not touched, and a rule
// other than momentum is applied as the plain step.
void ApplyPatternSteps(Network& n) {
  const int in = n.setup.inputCount, hid = n.setup.hiddenCount, out = n.setup.outputCount;
  const bool momentum = n.update.update == Update::kMomentum;
  current = momentum ? Step::kMomentum : Step::kSteps;
  const double rate = n.setup.learningRate;
  FeedBack(n);  // from weight2 as it stood before this pattern
  for (int i = 1; i <= in + 1; ++i)
    for (int j = 1; j <= hid; ++j) {
      // Steps are computed from inputs, outputs, errors and hiddenBack, not from the weights, so
      // changing a weight at once does not alter the remaining steps of this pattern.
      n.weight1Step[i][j] = Weight1Step(n, i, j);
      if (momentum) {
        MomentumChange(n, n.weight1[i][j], n.weight1Change[i][j], n.weight1Step[i][j], false);
      } else {
        n.weight1[i][j] = Add(n.weight1[i][j], Mul(n.weight1Step[i][j], rate));
      }
    }
  for (int j = 1; j <= hid + 1; ++j)
    for (int k = 1; k <= out; ++k) {
      n.weight2Step[j][k] = Weight2Step(n, j, k);
      if (momentum) {
        MomentumChange(n, n.weight2[j][k], n.weight2Change[j][k], n.weight2Step[j][k], false);
      } else {
        n.weight2[j][k] = Add(n.weight2[j][k], Mul(n.weight2Step[j][k], rate));
      }
    }
}

// A 2-3-1 network gives 13 records, and 3 + 1 more when it has slopes. LoadWeightRecords reads the
// same order, so the two must change together.
std::vector<double> WeightRecords(const Network& n) {
  const int in = n.setup.inputCount, hid = n.setup.hiddenCount, out = n.setup.outputCount;
  std::vector<double> records;
  for (int i = 1; i <= in + 1; ++i)
    for (int j = 1; j <= hid; ++j) records.push_back(n.weight1[i][j]);
  for (int j = 1; j <= hid + 1; ++j)
    for (int k = 1; k <= out; ++k) records.push_back(n.weight2[j][k]);
  if (HasSlopes(n.rule)) {
    for (int j = 1; j <= hid; ++j) records.push_back(n.slope2[j]);
    for (int k = 1; k <= out; ++k) records.push_back(n.slope3[k]);
  }
  return records;
}

// Throws when the records run out, with the values before that point already replaced. Records
// left over at the end are ignored.
void LoadWeightRecords(Network& n, const std::vector<double>& records) {
  const int in = n.setup.inputCount, hid = n.setup.hiddenCount, out = n.setup.outputCount;
  std::size_t next = 0;
  auto take = [&]() {
    if (next >= records.size()) throw std::invalid_argument("too few weight records");
    return records[next++];
  };
  for (int i = 1; i <= in + 1; ++i)
    for (int j = 1; j <= hid; ++j) n.weight1[i][j] = take();
  for (int j = 1; j <= hid + 1; ++j)
    for (int k = 1; k <= out; ++k) n.weight2[j][k] = take();
  if (HasSlopes(n.rule)) {
    for (int j = 1; j <= hid; ++j) n.slope2[j] = take();
    for (int k = 1; k <= out; ++k) n.slope3[k] = take();
  }
}

// -------------------------------------------------------------------- trend

Trend::Trend(int w) : window(w), errorHistory(w > 0 ? static_cast<std::size_t>(w) + 1 : 1, 0.0) {
  // The history starts full of huge errors, so the first real sums look like a steep fall and the
  // trend cannot stop the run before the window has filled.
  for (int i = 1; i <= window; ++i) {
    // The sum is kept modulo 2^16: for a window of 362 the sum 65703 becomes 167.
    indexSum = static_cast<std::uint16_t>(indexSum + i);
    errorHistory[i] = Div(2147483647.0, static_cast<double>(window));
  }
}

// Returns the numerator of the least-squares slope over the window; above 0 means the error is
// rising. For 0.5, 0.4, 0.3 it is 3 * 2.2 - 6 * 1.2 = -0.6. Needs a window above 0, which Train
// checks.
double Trend::Push(double testErrorSum) {
  current = Step::kTrend;
  for (int i = 2; i <= window; ++i) errorHistory[i - 1] = errorHistory[i];
  errorHistory[window] = testErrorSum;
  double historySum = 0, weightedHistorySum = 0;
  for (int i = 1; i <= window; ++i) {
    historySum = Add(historySum, errorHistory[i]);
    weightedHistorySum = Add(weightedHistorySum, Mul(static_cast<double>(i), errorHistory[i]));
  }
  return Sub(Mul(static_cast<double>(window), weightedHistorySum), Mul(static_cast<double>(indexSum), historySum));
}

// ---------------------------------------------------------------- whole run

namespace {

const std::string kCrLf = "\r\n";

std::string Real(double value, int width) {
  std::string text;
  AppendReal(text, value, width, 3);
  return text;
}

std::string Integer(std::int32_t value, int width) {
  std::string text;
  AppendInteger(text, value, width);
  return text;
}

// Patterns count from 0 and the network's arrays from 1. Values are rounded to 40 bits on the way
// in, and a pattern with too few of them throws out_of_range.
void LoadPattern(Network& n, const Pattern& p) {
  for (int i = 1; i <= n.setup.inputCount; ++i) n.inputs[i] = RoundToSixByte(p.inputs.at(i - 1));
  for (int k = 1; k <= n.setup.outputCount; ++k) n.targets[k] = RoundToSixByte(p.targets.at(k - 1));
}

// A set's error sum as the log of its program writes it: the sum, a TAB in
// bpbatch and bponline, CR LF.
std::string LogLine(const Network& n, double sum) { return Real(sum, 0) + (HasSlopes(n.rule) ? "" : "\t") + kCrLf; }

// Runs epochs until a stop rule holds and leaves in n the last network, or the best one under
// keepBest. Texts go straight into out, so they survive when an overflow ends the run.
void Train(Network& n, const RunInput& input, RunOutput& out) {
  const Setup& s = n.setup;
  const bool batch = IsBatch(n.rule);
  // The interval is the divisor of the remainder that picks the logging epochs.
  if (s.reportInterval == 0) throw std::invalid_argument("reportInterval 0 has no logging epochs");
  Trend trend(s.trendWindow);
  Network kept(n.rule, n.setup);
  for (;;) {
    n.epoch = n.epoch + 1;
    // Makes a run that no stop rule ends fail in the test instead of hanging it.
    if (n.epoch > input.epochCap) throw RunsForever{};
    const bool logging = static_cast<std::uint32_t>(n.epoch) % s.reportInterval == 0;
    n.stopFlag = true;
    if (batch) ClearGradients(n);
    n.errorSum = 0;

    for (const Pattern& p : input.train) {
      LoadPattern(n, p);
      ForwardPass(n);
      MeasureErrors(n, true, logging);
      if (batch) {
        // Batch weights stay as they are until after the test pass, so both sums of an epoch
        // describe the same weights. In the online case the test pass already sees the weights
        // changed by this epoch.
        AccumulateGradients(n);
      } else {
        ApplyPatternSteps(n);
      }
    }
    // Is 0 on epochs without logging, since MeasureErrors summed nothing.
    out.trainSums.push_back(n.errorSum);
    if (logging) out.perform += Real(n.errorSum, 0) + "\t";
    out.screen += "\r" + Integer(n.epoch, 0) + "   " + Real(n.errorSum, 0) + "   ";
    n.errorSum = 0;

    for (const Pattern& p : input.test) {
      LoadPattern(n, p);
      ForwardPass(n);
      MeasureErrors(n, false, logging);
    }
    const double testSum = n.errorSum;
    out.testSums.push_back(testSum);
    // The validation set: measured on logging epochs, with the weights of
    // the test pass; then it is the error the trend rule and --keep-best watch.
    double watched = testSum;
    if (input.validate && logging) {
      n.errorSum = 0;
      for (const Pattern& p : input.validation) {
        LoadPattern(n, p);
        ForwardPass(n);
        MeasureErrors(n, false, true);
      }
      watched = n.errorSum;
      // Puts the test sum back, so that validating leaves no trace in the network's state.
      n.errorSum = testSum;
    }
    // On logging epochs the trend replaces the tolerance verdict; on the others, with a window
    // above 0, the tolerance verdict stands.
    if (logging && s.trendWindow > 0) n.stopFlag = trend.Push(watched) > 0;
    if (logging && input.validate) out.performv += LogLine(n, watched);
    if (logging) out.perform += LogLine(n, testSum);
    out.screen += Real(testSum, 0) + "   ";
    // Strictly smaller, so of equal sums the earliest epoch is kept. The copy is taken before
    // ApplyGradients because the watched sum was measured with the weights as they are here.
    if (input.keepBest && logging && (out.bestEpoch == 0 || watched < out.bestSum)) {
      kept = n;  // the weights, the slopes and the rule's state of this epoch
      out.bestEpoch = n.epoch;
      out.bestSum = watched;
    }

    if (batch) ApplyGradients(n);
    // Without a window the epoch count alone decides and overrides the tolerance: a limit of 100
    // stops after epoch 101. The update above has then been applied, in the last epoch as well.
    if (s.trendWindow == 0) n.stopFlag = n.epoch > s.epochLimit;
    if (input.maxEpochs > 0 && n.epoch >= input.maxEpochs) n.stopFlag = true;
    // A waiting key is noticed only on logging epochs.
    if (n.stopFlag || (logging && input.keyWaiting)) break;
  }
  if (out.bestEpoch > 0) {
    const std::int32_t epochs = n.epoch;  // the report counts the run's epochs
    n = kept;
    n.epoch = epochs;
  }
}

// Each output's row as soon as the output is known, its difference last.
void Evaluate(Network& n, const std::vector<Pattern>& patterns, std::string& report, std::string& dump) {
  for (const Pattern& p : patterns) {
    LoadPattern(n, p);
    HiddenLayer(n);
    for (int k = 1; k <= n.setup.outputCount; ++k) {
      OutputNeuron(n, k);
      report += Real(n.targets[k], 7) + "\t" + Real(n.outputOut[k], 7) + "\t";
      // OutputNeuron has set the step to its own, so it is set again for the difference; otherwise
      // an overflow here would be reported at the wrong place.
      current = Step::kMeasureErrors;
      report += Real(Sub(n.targets[k], n.outputOut[k]), 7) + kCrLf;
      dump += Real(n.outputOut[k], 7) + "\t";
    }
    dump += kCrLf;
  }
}

// Appends directly to out, so an overflow in Evaluate leaves the rows written so far, with the
// weight bytes still empty and saved not yet set.
void Report(Network& n, const RunInput& input, RunOutput& out) {
  const int in = n.setup.inputCount, hid = n.setup.hiddenCount, outputs = n.setup.outputCount;
  out.reported = true;
  std::string& r = out.vysledek;
  r += Cp852("Výsledek učení neuronové sítě") + kCrLf + kCrLf;
  for (int i = 1; i <= in + 1; ++i)
    for (int j = 1; j <= hid; ++j)
      r += Cp852("váha 1 ") + Integer(i, 3) + Integer(j, 3) + "\t" + Real(n.weight1[i][j], 7) + kCrLf;
  for (int j = 1; j <= hid + 1; ++j)
    for (int k = 1; k <= outputs; ++k)
      r += Cp852("váha 2 ") + Integer(j, 3) + Integer(k, 3) + "\t" + Real(n.weight2[j][k], 7) + kCrLf;
  if (HasSlopes(n.rule)) {
    r += kCrLf;
    for (int j = 1; j <= hid; ++j) r += "slope 2 " + Integer(j, 3) + "\t" + Real(n.slope2[j], 7) + kCrLf;
    for (int k = 1; k <= outputs; ++k) r += "slope 3 " + Integer(k, 3) + "\t" + Real(n.slope3[k], 7) + kCrLf;
  }
  r += Cp852("Trénovací data") + kCrLf;
  Evaluate(n, input.train, r, out.v2);
  r += Cp852("Testovací data") + kCrLf;
  Evaluate(n, input.test, r, out.v2test);
  r += kCrLf + Cp852("Váhy byly změněny ") + Integer(n.epoch, 0) + Cp852(" krát.") + kCrLf;

  if (n.rule != Rule::kOnline) out.screen += kCrLf;
  out.screen += Cp852("Výsledek je v souboru \"vysledek.txt\".") + kCrLf;

  out.finalWeights = WeightRecords(n);
  for (double w : out.finalWeights) {
    const Real6Bytes bytes = EncodeReal6(w, {Where::kVahyDat, What::kWrite});
    out.vahy.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  out.saved = true;
  out.epochs = n.epoch;
  // The state bytes carry a digest of the weight bytes, so this must follow the loop that encodes
  // them.
  if (input.learn && n.update.update != Update::kPlain) {
    out.finalRuleState = RuleStateRecords(n);
    out.state = StateFileBytes(n.rule, n.setup, n.update.update, out.finalRuleState, out.vahy);
  }
}

// The network of a run: its weights, update rule and the rule's state.
void StartNetwork(Network& n, const RunInput& input) {
  // The rule must be in place before its state is started, and the start values before they are
  // replaced by given records. An empty ruleState means a fresh start.
  LoadWeightRecords(n, input.weights);
  n.update = input.update;
  StartRuleState(n);
  if (!input.ruleState.empty()) LoadRuleStateRecords(n, input.ruleState);
}

}  // namespace

RunOutput ExpectedRun(const RunInput& input) {
  Network n(input.rule, input.setup);
  StartNetwork(n, input);
  RunOutput out;
  if (input.learn) Train(n, input, out);
  Report(n, input, out);
  return out;
}

// On failure the result still holds the texts gathered up to that point. RunsForever and Train's
// refusal of a report interval of 0 are not caught and reach the caller.
RunOutput ExpectedOutcome(const RunInput& input) {
  Network n(input.rule, input.setup);
  RunOutput out;
  auto fail = [&](int code, unsigned where, unsigned what) {
    char line[64];
    // Code 205 with 0x0010 and 0x0109 reads "Runtime error 205 at 0010:0109."
    std::snprintf(line, sizeof line, "Runtime error %03d at %04X:%04X.", code, where, what);
    out.exitCode = code;
    out.errorLine = line;
    out.screen += out.errorLine + kCrLf;
    out.epochs = n.epoch;
    return out;
  };
  try {
    StartNetwork(n, input);
  } catch (const std::invalid_argument&) {
    return fail(100, 0x0006, 0x0003);  // vahy.dat ends before the network's last value
  }
  try {
    if (input.learn) Train(n, input, out);
    Report(n, input, out);
  } catch (const Overflow& overflow) {
    // Indexed by the value of Step, so its order and this table must change together. Two steps
    // have a place of their own in the online program, set below.
    static constexpr unsigned kPlaces[] = {0x0104, 0x0105, 0x0106, 0x0107, 0x0108, 0x010A, 0x010B, 0x010D};
    unsigned place = kPlaces[static_cast<int>(overflow.step)];
    if (!IsBatch(n.rule) && overflow.step == Step::kSteps) place = 0x0109;
    if (!IsBatch(n.rule) && overflow.step == Step::kMomentum) place = 0x010C;
    return fail(205, 0x0010, place);
  }
  return out;
}

// 12:30:15.50 gives 0x0F32 in the high half and 0x0C1E in the low, together 0x0F320C1E.
std::uint32_t ClockState(int hour, int minute, int second, int hundredths) {
  // (second * 256 + hundredths) in the high half, (hour * 256 + minute) in the low
  return (static_cast<std::uint32_t>(second * 256 + hundredths) << 16) | static_cast<std::uint32_t>(hour * 256 + minute);
}

// From state 0 the first state is 1 and gives -0.5; the second is 134775814, whose high half 2056
// leaves 56 and gives 0.06. Weights lie in -0.5 to 0.49. Records come in the order
// LoadWeightRecords reads.
std::vector<double> DrawnWeights(Rule rule, const Setup& setup, std::uint32_t state) {
  const int in = setup.inputCount, hid = setup.hiddenCount, out = setup.outputCount;
  std::vector<double> records;
  // state := state * 134775813 + 1 (mod 2^32); each weight (state >> 16) mod 100, / 100, - 0.5
  for (int w = 0; w < (in + 1) * hid + (hid + 1) * out; ++w) {
    // Unsigned 32-bit arithmetic wraps, which is the modulus of the generator.
    state = state * 134775813u + 1u;
    records.push_back(Sub(Div(static_cast<double>((state >> 16) % 100u), 100.0), 0.5));
  }
  // Slopes start at 1 and draw nothing, so the same state gives the same weights with or without
  // them.
  if (HasSlopes(rule)) records.insert(records.end(), static_cast<std::size_t>(hid + out), 1.0);
  return records;
}

// The header takes 8 + 2 + 6 + 8 = 24 bytes and each record 8, so 13 momentum records make 128
// bytes. The plain rule has no code of its own; Report does not call this for it.
std::string StateFileBytes(Rule rule, const Setup& setup, Update update, const std::vector<double>& records,
                           const std::string& vahy) {
  // "BPSTATE1", the program, the rule, the three counts (16 bits), the
  // digest of vahy.dat (FNV-1a, 64 bits), the records as doubles; every
  // number least significant byte first.
  std::string bytes = "BPSTATE1";
  bytes += static_cast<char>(rule == Rule::kSlopeBatch ? 1 : rule == Rule::kBatch ? 2 : 3);
  bytes += static_cast<char>(update == Update::kRprop ? 2 : 1);
  auto put = [&](std::uint64_t v, int size) {
    // Shifting out each byte gives the same file whatever the byte order of the machine.
    for (int b = 0; b < size; ++b) bytes += static_cast<char>((v >> (8 * b)) & 0xFF);
  };
  for (int count : {setup.inputCount, setup.hiddenCount, setup.outputCount}) put(static_cast<std::uint64_t>(count), 2);
  std::uint64_t digest = 14695981039346656037u;
  for (char c : vahy) {
    // The cast matters where char is signed: a byte above 0x7F would otherwise be widened with
    // ones and disturb the upper bits of the digest.
    digest ^= static_cast<unsigned char>(c);
    digest *= 1099511628211u;
  }
  put(digest, 8);
  for (double v : records) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    put(bits, 8);
  }
  return bytes;
}

// Writes a pattern a line, inputs before targets, with one space between numbers. Seventeen
// significant digits are enough to tell any two doubles apart; 0.1 appears as 0.10000000000000001.
std::string PatternText(const std::vector<Pattern>& patterns) {
  std::string text;
  for (const Pattern& p : patterns) {
    std::string line;
    for (const std::vector<double>* values : {&p.inputs, &p.targets})
      for (double v : *values) {
        char number[32];
        std::snprintf(number, sizeof number, "%.17g", v);
        line += (line.empty() ? "" : " ") + std::string(number);
      }
    text += line + "\r\n";
  }
  return text;
}

}  // namespace bp::ref
