// The one state of a run: the setup, the counters of training, the vectors
// of the pattern on its way through the network, the weights with their
// per-pattern steps and epoch sums, and the files.
//
// Indexes: the documentation counts from 1 (i for an input, 1..inputCount+1
// with the bias input last; j for a hidden neuron, 1..hiddenCount+1 with the
// bias element last; k for an output, 1..outputCount). In memory element 1
// is at offset 0. Matrices are row-major: weight1[i][j] is at
// weight1[(i-1) * hiddenCount + (j-1)], weight2[j][k] at
// weight2[(j-1) * outputCount + (k-1)].
//
// The state is sized once, from setup.txt, before any pattern is read;
// nothing is allocated while a run is under way.
#pragma once

#include <cstdint>
#include <memory>

#include "common/program_traits.h"
#include "common/record_file.h"
#include "common/text_sink.h"

namespace bp {

struct SetupParams {
  std::int16_t inputCount = 0;
  std::int16_t hiddenCount = 0;
  std::int16_t outputCount = 0;
  double tolerance = 0;
  double learningRate = 0;
  std::int16_t reportInterval = 0;  // used as unsigned 16-bit
  std::int32_t epochLimit = 0;
  std::int16_t trendWindow = 0;
};

inline constexpr const char* kSetupTxt = "setup.txt";
inline constexpr const char* kDataTxt = "data.txt";
inline constexpr const char* kDataTestTxt = "datatest.txt";
inline constexpr const char* kDataDat = "data.dat";
inline constexpr const char* kDataTestDat = "datatest.dat";
inline constexpr const char* kVahyDat = "vahy.dat";
inline constexpr const char* kPerformTxt = "perform.txt";
inline constexpr const char* kVysledekTxt = "vysledek.txt";
inline constexpr const char* kV2Txt = "v2.txt";
inline constexpr const char* kV2TestTxt = "v2test.txt";

struct NetworkState {
  explicit NetworkState(LearningRule rule);
  NetworkState(const NetworkState&) = delete;
  NetworkState& operator=(const NetworkState&) = delete;

  // Sizes every vector and matrix from `setup` and allocates the buffers of
  // the files; false when the memory cannot be had. Clears the whole state.
  bool Allocate();

  const LearningRule rule;
  SetupParams setup;
  std::int32_t epoch = 0;
  bool stopFlag = false;
  double errorSum = 0;
  std::uint8_t modeKey = 0;

  // Vectors.
  double* inputs = nullptr;       // [inputCount+1], the last is the bias input -1
  double* targets = nullptr;      // [outputCount]
  double* hiddenNet = nullptr;    // [hiddenCount]
  double* hiddenOut = nullptr;    // [hiddenCount+1], the last is the bias element -1
  double* hiddenBack = nullptr;   // [hiddenCount]
  double* outputNet = nullptr;    // [outputCount]
  double* outputOut = nullptr;    // [outputCount]
  double* outputError = nullptr;  // [outputCount]
  double* slope2 = nullptr;       // [hiddenCount]      slope learner only
  double* slope3 = nullptr;       // [outputCount]      slope learner only
  double* slope2Grad = nullptr;   // [hiddenCount]      slope learner only
  double* slope3Grad = nullptr;   // [outputCount]      slope learner only
  // Working copies of 1 - hiddenOut[j] and 1 - outputOut[k] for one pattern.
  double* hiddenOneMinus = nullptr;  // [hiddenCount]
  double* outputOneMinus = nullptr;  // [outputCount]

  // Matrices.
  double* weight1 = nullptr;      // [inputCount+1][hiddenCount]
  double* weight1Step = nullptr;  // as weight1
  double* weight1Grad = nullptr;  // as weight1, batch rules only
  double* weight2 = nullptr;      // [hiddenCount+1][outputCount]
  double* weight2Step = nullptr;  // as weight2
  double* weight2Grad = nullptr;  // as weight2, batch rules only

  // Files bound to their names; binding opens nothing.
  RecordFile dataFile{kDataDat, Where::kDataDat};
  RecordFile testFile{kDataTestDat, Where::kDataTestDat};
  RecordFile weightsFile{kVahyDat, Where::kVahyDat};
  TextFile performFile{kPerformTxt, Where::kPerformTxt};
  TextFile resultFile{kVysledekTxt, Where::kVysledekTxt};
  TextFile outputFile{kV2Txt, Where::kV2Txt};
  TextFile testOutputFile{kV2TestTxt, Where::kV2TestTxt};

  std::size_t weight1Size() const { return std::size_t(setup.inputCount + 1) * setup.hiddenCount; }
  std::size_t weight2Size() const { return std::size_t(setup.hiddenCount + 1) * setup.outputCount; }

 private:
  struct FreeBlock {
    void operator()(double* block) const;
  };
  std::unique_ptr<double, FreeBlock> block_;
};

}  // namespace bp
