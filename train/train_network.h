// The epoch loop of the three learning rules: training pass, test pass,
// update, training log, progress line and the stopping rules.
#pragma once

#include "common/network_state.h"
#include "common/program_traits.h"
#include "train/epoch_reporter.h"

namespace bp {

// Runs epochs until a stopping rule holds, or a key waits at the end of a
// logging epoch (the key stays unread). Every epoch's figures go to
// `reporter`, after the training pass and after the test pass.
template <LearningRule kRule>
void TrainNetwork(NetworkState& state, EpochReporter& reporter);

// The trend rule's window over the test error sums of logging epochs.
struct TrendWindow {
  explicit TrendWindow(std::int16_t length);
  // Shifts `testErrorSum` in and returns trendNumerator > 0.
  bool Rising(double testErrorSum);
  double Numerator() const { return trendNumerator; }

  int length;
  std::uint16_t indexSum = 0;
  double errorHistory[kMaxHistoryCapacity] = {};
  double trendNumerator = 0;
};

}  // namespace bp
