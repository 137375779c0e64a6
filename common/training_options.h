// The training options of the command line (run/options.h) as the run
// uses them: a validation set, the best weights kept, an epoch cap and the
// two update rules beside the plain one. Each is off by default, and off it
// changes nothing of a run.
#pragma once

#include <cstdint>

namespace bp {

// How the weights (and the slopes) change at the end of a batch epoch, or
// after every pattern in the online rule. man/bptrain.1.in gives each
// rule's formulas in the order they are computed.
enum class UpdateRule : std::uint8_t {
  kPlain,     // the steps times learningRate
  kMomentum,  // and momentum times the previous change
  kRprop,     // iRprop- on the epoch's summed steps (batch rules only)
};

struct TrainingOptions {
  // datavalid.dat is the validation set: measured on every logging epoch,
  // logged to performv.txt, watched by the trend rule and by keepBest.
  bool validation = false;
  // At the end the weights of the logging epoch with the lowest watched
  // error sum (validation, or test without a validation set) are restored.
  bool keepBest = false;
  // Training ends after epoch maxEpochs at the latest; 0 for no cap.
  std::int32_t maxEpochs = 0;

  UpdateRule update = UpdateRule::kPlain;
  double momentum = 0;  // kMomentum: 0 < momentum < 1
  // kRprop: a step grows by `increase` while its summed step keeps its
  // sign and shrinks by `decrease` when the sign changes, kept within
  // [least, most]; every step starts at `first`. The defaults are those
  // of the values "1.2", "0.5", "0.1", "0.000001" and "50" read as reals
  // of data.txt (run/options.cpp sets them).
  double increase = 0, decrease = 0, first = 0, least = 0, most = 0;

  // The state of the update rule lives in vahy.state.
  bool HasRuleState() const { return update != UpdateRule::kPlain; }
};

}  // namespace bp
