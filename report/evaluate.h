// Evaluating a saved network for bpreport with the programs' own forward
// pass (ForwardPass, and MeasureErrors for the differences and the sum of
// their squares): the figures are exact, not re-read from the three
// decimals of vysledek.txt.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "common/network_state.h"
#include "report/run_files.h"
#include "report/units.h"

namespace bp::report {

// The network of setup.txt with the weights of vahy.dat: the state of the
// slope learner when the file holds slopes, of the fixed-slope learners
// otherwise.
class Network {
 public:
  // Reads the weights from `weights`; only the state of the forward pass
  // is allocated.
  Network(const SetupParams& setup, WeightsInput& weights, Language language);

  int inputCount() const { return state_.setup.inputCount; }
  int outputCount() const { return state_.setup.outputCount; }
  bool slopes() const { return slopes_; }

  // The outputs for one pattern's inputs (inputCount values); valid until
  // the next call. Overflow is runtime error 205, as in the programs.
  const double* Outputs(const double* inputs);

  // One pattern with its targets: the outputs, and the differences
  // target - output with the sum of their squares added to `errorSum`.
  void Evaluate(const double* inputs, const double* targets, double& errorSum);
  const double* targets() const { return targets_.data(); }
  const double* outputs() const { return outputs_.data(); }
  const double* errors() const { return errors_.data(); }

 private:
  NetworkState state_;
  bool slopes_;
  std::vector<double> targets_, outputs_, errors_;
};

// One evaluated pattern, numbered from 1.
struct PatternResult {
  std::uint64_t number;
  const double* inputs;
  const double* targets;
  const double* outputs;
  const double* errors;
  double squaredError;  // sum over the outputs of error * error
};

// Evaluates every pattern of the file in its order. A failure of the
// arithmetic is a ReportError naming the file and the pattern.
void EvaluatePatterns(Network& network, PatternSet& file, Language language,
                      const std::function<void(const PatternResult&)>& visit);

// Evaluates every pattern of both sets as EvaluatePatterns does, keeping
// nothing, then rewinds them: a failure is known before anything is written.
void CheckPatterns(Network& network, PatternSet& training, PatternSet& test, Language language);

// The summary shows a confusion table of at most this many classes, and of
// a worst pattern this many targets and outputs.
inline constexpr int kLargestConfusionTable = 20;
inline constexpr std::size_t kShownValues = 10;

// A pattern among the worst of its set, with the values shown.
struct WorstPattern {
  std::uint64_t number = 0;
  double squaredError = 0;
  std::vector<double> targets, outputs;  // the first kShownValues
  bool more = false;                     // the pattern has more outputs
};

// What the summary says of one group of outputs (units.h) in a set.
struct GroupFigures {
  // Its targets name classes (ClassRule): the patterns whose outputs give
  // their class, and a confusion table [target class][class of the
  // outputs] of at most kLargestConfusionTable classes.
  std::uint64_t correct = 0;
  std::vector<std::uint64_t> confusion;
  // A column of numbers: the sums over the patterns of |target - output|
  // and of (target - output)^2, both in the column's units.
  double absoluteSum = 0, squaredSum = 0;
};

// What the summary says of one pattern set.
struct SetFigures {
  std::uint64_t patterns = 0;
  double errorSum = 0;  // the sum of squared errors, summed as in the programs' logging epochs
  double largestError = 0;  // the difference of the largest magnitude
  std::uint64_t largestPattern = 0;
  int largestOutput = 0;  // from 1
  std::uint64_t withinTolerance = 0;  // patterns whose every |error| <= tolerance
  std::vector<GroupFigures> groups;   // one per group of outputs
  std::vector<WorstPattern> worst;  // the largest squared errors first, at most kWorstPatterns
};

inline constexpr std::size_t kWorstPatterns = 5;

// `rules`: one per group, as FindClassRules finds them.
SetFigures MeasureSet(Network& network, PatternSet& file, double tolerance, const std::vector<OutputGroup>& groups,
                      const std::vector<ClassRule>& rules, Language language);

}  // namespace bp::report
