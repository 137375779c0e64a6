// The kernels of one instruction set, by learning rule (the index is the
// LearningRule), for engine.cpp to choose from.
#pragma once

#include <cstdint>

#include "train/engine.h"

namespace bp {

// The steps of a pattern that can fail, in the order the plain loops take
// them: its read, the hidden layer, the output layer, the error
// measurement, the steps.
enum FailStep : std::uint8_t {
  kNoFail = 0,
  kFailRead = 1,
  kFailHidden = 2,
  kFailOutput = 3,
  kFailMeasure = 4,
  kFailSteps = 5,
};

struct EngineTable {
  void (*training[3])(NetworkState&, PatternSource&, bool logging, int threads);
  void (*test[3])(NetworkState&, PatternSource&, bool logging, int threads);
  void (*apply[3])(NetworkState&, int threads);
  int (*evaluate[3])(NetworkState&, const PatternBlock&, What& step, int& neuron);
  std::uint8_t (*evaluateOne[3])(NetworkState&, const double* inputs, const double* targets);
  void (*pack)(NetworkState&);
  // The threads a batch pass uses: `limit` > 0 that many, < 0 as many as
  // pay up to -limit.
  int (*threads)(const NetworkState&, int limit);
};

namespace sse2 {
extern const EngineTable kTable;
}
namespace avx2 {
extern const EngineTable kTable;
}
namespace avx512 {
extern const EngineTable kTable;
}

}  // namespace bp
