// The main routine shared by the three programs: preparation, the mode
// key, the weights, training, the report.
#pragma once

#include "common/console.h"
#include "common/network_state.h"
#include "run/random.h"
#include "train/epoch_reporter.h"

namespace bp {

struct Program {
  LearningRule rule;
  void (*trainNetwork)(NetworkState&, EpochReporter&);
  void (*writeResults)(NetworkState&, Console&);
};

// New learning: weight1 then weight2, row by row, each RandomBelow(100) / 100
// - 0.5; in the slope learner every slope 1.
void DrawInitialWeights(NetworkState& state, Random& random);

// Runs one program from its arguments to its exit code.
int RunProgram(const Program& program, int argc, char** argv);

}  // namespace bp
