// What the epoch loop hands on to the world outside training: the figures of
// every epoch's progress line and the test for a waiting key. The programs
// show them on the console (run/); a test or a benchmark drives the loop with
// a reporter of its own.
#pragma once

#include <cstdint>
#include <string_view>

namespace bp {

// Either pass call may end the run by throwing (the console does so when
// Ctrl-C was pressed); nothing of the epoch is undone.
class EpochReporter {
 public:
  // After the training pass of every epoch: the epoch, its training error
  // sum as text (a real of width 0 with 3 decimals), and whether it is a
  // logging epoch (the others' sums are 0 by definition).
  virtual void TrainingPassDone(std::int32_t epoch, std::string_view trainingSum, bool logging) = 0;
  // After the test pass of the same epoch: its test error sum, as text.
  virtual void TestPassDone(std::string_view testSum) = 0;
  // Asked at the end of logging epochs only: true when a key is waiting; the
  // key stays unread.
  virtual bool KeyWaiting() = 0;

 protected:
  ~EpochReporter() = default;
};

}  // namespace bp
