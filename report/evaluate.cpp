/*
 * Runs pattern sets through a loaded network and gathers the figures of the summary.
 * EvaluatePatterns holds the one loop over a set; CheckPatterns and MeasureSet differ in the
 * callback they give it. Network overwrites the same three vectors for each pattern, so the
 * pointers in a PatternResult serve only during the callback, and whatever must last is copied. A
 * set is read from where it stands to its end, and only CheckPatterns rewinds it afterwards.
 */
#include "report/evaluate.h"

#include <algorithm>
#include <cmath>

#include "common/real6.h"
#include "report/language.h"
#include "train/engine.h"

namespace bp::report {
namespace {

}  // namespace

Network::Network(const SetupParams& setup, WeightsInput& weights, Language language)
    : state_(weights.slopes() ? LearningRule::kSlopeBatch : LearningRule::kBatch), slopes_(weights.slopes()) {
  // Set before Allocate, which is told only the use and has to find the sizes in the state.
  state_.setup = setup;
  if (!state_.Allocate(NetworkState::Use::kEvaluation))
    throw ReportError{Say(language,
                          "the " + std::to_string(setup.inputCount) + "-" + std::to_string(setup.hiddenCount) + "-" +
                              std::to_string(setup.outputCount) + " network of setup.txt does not fit in memory",
                          "síť " + std::to_string(setup.inputCount) + "-" + std::to_string(setup.hiddenCount) + "-" +
                              std::to_string(setup.outputCount) + " ze setup.txt se nevejde do paměti")};
  weights.ReadInto(state_);
  // Comes after ReadInto, since it is given nothing but the state that the weights were read into.
  PackWeights(state_);
  const std::size_t out = static_cast<std::size_t>(setup.outputCount);
  targets_.assign(out, 0.0);
  outputs_.assign(out, 0.0);
  errors_.assign(out, 0.0);
}

// The pass also takes targets_ and errors_. Evaluate relies on that for its differences; a direct
// call runs with the targets of the last Evaluate, or the constructor's zeros.
const double* Network::Outputs(const double* inputs) {
  ForwardPattern(state_, inputs, targets_.data(), outputs_.data(), errors_.data());
  return outputs_.data();
}

void Network::Evaluate(const double* inputs, const double* targets, double& errorSum) {
  std::copy(targets, targets + targets_.size(), targets_.begin());
  Outputs(inputs);
  // errorSum += error * error, output by output, as on a logging epoch.
  for (const double e : errors_) errorSum = Checked(errorSum + Checked(e * e, What::kMeasureErrors), What::kMeasureErrors);
}

void EvaluatePatterns(Network& network, PatternSet& file, Language language,
                      const std::function<void(const PatternResult&)>& visit) {
  std::vector<double> inputs(static_cast<std::size_t>(network.inputCount()));
  std::vector<double> targets(static_cast<std::size_t>(network.outputCount()));
  std::uint64_t number = 0;
  // The callback runs inside the try as well, so a RuntimeError from the sums in MeasureSet is
  // also reported with its pattern's number.
  try {
    while (file.Next(inputs.data(), targets.data())) {
      // Counted before the evaluation, so that a failure names the pattern being worked on.
      ++number;
      double squared = 0;
      network.Evaluate(inputs.data(), targets.data(), squared);
      visit({number, inputs.data(), network.targets(), network.outputs(), network.errors(), squared});
    }
  } catch (const RuntimeError& error) {
    throw ReportError{Printable(file.path()) + ": " + Say(language, "pattern ", "vzor ") + std::to_string(number) +
                      ": " +
                      Say(language, "the arithmetic fails as in the programs (", "aritmetika selže jako v programech (") +
                      RuntimeErrorText(error) + ")"};
  }
}

void CheckPatterns(Network& network, PatternSet& training, PatternSet& test, Language language) {
  for (PatternSet* set : {&training, &test}) {
    EvaluatePatterns(network, *set, language, [](const PatternResult&) {});
    set->Rewind();
  }
}

// Gathers everything in a single pass. groups and rules are read with the same index, so they must
// be equally long.
SetFigures MeasureSet(Network& network, PatternSet& file, double tolerance, const std::vector<OutputGroup>& groups,
                      const std::vector<ClassRule>& rules, Language language) {
  const int out = network.outputCount();
  SetFigures f;
  f.groups.resize(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const std::size_t classes = rules[g].classes();
    // A table left empty means none is kept; correct is still counted. Three classes take 9
    // counters, row after row.
    if (classes > 0 && classes <= kLargestConfusionTable) f.groups[g].confusion.assign(classes * classes, 0);
  }
  // Below any magnitude, so the first output is recorded even when its error is 0. A set without
  // patterns keeps largestPattern at 0.
  double largest = -1;
  EvaluatePatterns(network, file, language, [&](const PatternResult& r) {
    ++f.patterns;
    // The set's sum is formed as the programs form it on a logging epoch:
    // every squared difference added in turn.
    for (int k = 0; k < out; ++k)
      f.errorSum = Checked(f.errorSum + Checked(r.errors[k] * r.errors[k], What::kMeasureErrors), What::kMeasureErrors);
    bool within = true;
    for (int k = 0; k < out; ++k) {
      const double magnitude = std::fabs(r.errors[k]);
      // An error exactly equal to the tolerance is still within it.
      if (magnitude > tolerance) within = false;
      if (magnitude > largest) {
        largest = magnitude;
        f.largestError = r.errors[k];
        f.largestPattern = r.number;
        f.largestOutput = k + 1;
      }
    }
    if (within) ++f.withinTolerance;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      const OutputGroup& group = groups[g];
      GroupFigures& figures = f.groups[g];
      const ClassRule& rule = rules[g];
      if (rule.kind != ClassRule::Kind::kNone) {
        const int actual = rule.TargetClass(r.targets + group.first, group.width);
        const int given = rule.OutputClass(r.outputs + group.first, group.width);
        if (actual == given) ++figures.correct;
        // A negative target class has no row and is left out. With three classes, target class 2
        // and output class 1 fall in counter 2 * 3 + 1 = 7.
        if (!figures.confusion.empty() && actual >= 0)
          ++figures.confusion[static_cast<std::size_t>(actual) * rule.classes() + static_cast<std::size_t>(given)];
      }
      if (group.Numeric()) {
        // In the column's units: target and output each turned back.
        const double error = group.Unscaled(r.targets[group.first]) - group.Unscaled(r.outputs[group.first]);
        figures.absoluteSum += std::fabs(error);
        figures.squaredSum += error * error;
      }
    }
    // The worst patterns, largest first; of equals the earlier stays first.
    if (f.worst.size() < kWorstPatterns || r.squaredError > f.worst.back().squaredError) {
      // Finds the first entry smaller than the new one, which keeps the list descending: 4 goes
      // into 9, 4, 1 at position 2, behind its equal.
      auto place = std::upper_bound(f.worst.begin(), f.worst.end(), r.squaredError,
                                    [](double e, const WorstPattern& w) { return e > w.squaredError; });
      WorstPattern w;
      w.number = r.number;
      w.squaredError = r.squaredError;
      // With 12 outputs the first 10 are copied and more is set.
      const std::size_t shown = std::min<std::size_t>(static_cast<std::size_t>(out), kShownValues);
      w.targets.assign(r.targets, r.targets + shown);
      w.outputs.assign(r.outputs, r.outputs + shown);
      w.more = shown < static_cast<std::size_t>(out);
      f.worst.insert(place, std::move(w));
      // The list may reach six for a moment; the smallest then drops out.
      if (f.worst.size() > kWorstPatterns) f.worst.pop_back();
    }
  });
  return f;
}

}  // namespace bp::report
