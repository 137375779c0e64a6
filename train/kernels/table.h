// The kernels of one instruction set, by learning rule (the index is the
// LearningRule), for engine.cpp to choose from.
#pragma once

#include <cstdint>

#include "train/engine.h"
#include "train/pattern_source.h"

namespace bp {

struct EngineTable {
  void (*training[3])(NetworkState&, PatternSource&, bool logging, int threads);
  void (*test[3])(NetworkState&, PatternSource&, bool logging, int threads);
  void (*apply[3])(NetworkState&, int threads);
  int (*evaluate[3])(NetworkState&, const PatternBlock&, What& step, int& neuron);
  std::uint8_t (*evaluateOne[3])(NetworkState&, const double* inputs, const double* targets);
  void (*pack)(NetworkState&);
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
