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
#include "common/training_options.h"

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
inline constexpr const char* kDataValidDat = "datavalid.dat";
inline constexpr const char* kPerformVTxt = "performv.txt";
inline constexpr const char* kVahyState = "vahy.state";

// Keys N and P: a run that learns (any other key only evaluates).
inline bool LearningKey(std::uint8_t key) { return key == 'N' || key == 'n' || key == 'P' || key == 'p'; }

// The report's texts go to their files in blocks of this size.
inline constexpr std::size_t kReportBlock = 65536;

// Bounds of the weights for one epoch (batch) or one pattern (online).
struct WeightBounds {
  double weight1Min = 0;  // smallest non-zero |weight1|
  double weight1Sum = 0;  // largest sum of |weight1| into one hidden neuron
  double weight1Max = 0;  // largest |weight1|
  double weight2Min = 0, weight2Sum = 0, weight2Max = 0;
  // With --momentum: the smallest non-zero and the largest |change|.
  double change1Min = 0, change1Max = 0, change2Min = 0, change2Max = 0;
};

struct NetworkState {
  explicit NetworkState(LearningRule rule);
  NetworkState(const NetworkState&) = delete;
  NetworkState& operator=(const NetworkState&) = delete;

  // What the state is for: a run, or only the forward pass of saved weights
  // (bpreport), which needs neither the accumulators of the batch rules nor
  // the buffers of the state's files.
  enum class Use { kRun, kEvaluation };

  // Sizes every vector and matrix from `setup` and allocates the buffers of
  // the files; false when the memory cannot be had. Clears the whole state.
  bool Allocate(Use use = Use::kRun);

  const LearningRule rule;
  SetupParams setup;
  std::int32_t epoch = 0;
  bool stopFlag = false;
  double errorSum = 0;
  std::uint8_t modeKey = 0;

  // One pattern: the staging area of the conversion, with the bias input.
  // The trainer and the report work on blocks of patterns (below).
  double* inputs = nullptr;   // [inputCount+1], the last is the bias input -1
  double* targets = nullptr;  // [outputCount]

  // The weights as the weights file holds them: weight1[i][j] at
  // weight1[(i-1) * hiddenCount + (j-1)], weight2[j][k] at
  // weight2[(j-1) * outputCount + (k-1)]. The slopes (slope learner only)
  // have room for hiddenStride and outputStride elements, the rest 0.
  double* weight1 = nullptr;  // [inputCount+1][hiddenCount]
  double* weight2 = nullptr;  // [hiddenCount+1][outputCount]
  double* slope2 = nullptr;   // [hiddenCount]
  double* slope3 = nullptr;   // [outputCount]

  // The kernels' layout: every row padded with zeros to a whole number of
  // vectors. hiddenStride holds the hidden neurons and the bias element
  // (hiddenCount+1, rounded up to a multiple of 8), outputStride the
  // outputs. The trainer copies weight1 and weight2 in at its start and out
  // at its end; the report copies them in.
  int hiddenStride = 0;
  int outputStride = 0;
  double* packedWeight1 = nullptr;  // [inputCount+1][hiddenStride]
  double* packedWeight2 = nullptr;  // [hiddenCount+1][outputStride]
  double* weight2T = nullptr;       // [outputCount][hiddenStride], weight2 transposed, bias row left out
  // weight1Grad is kept row by row (the threads of a batch pass share it
  // out by rows: whole rows of hiddenStride doubles, each in memory of its
  // own). weight2GradT, which they share out by columns, is kept in panels
  // of eight columns, each panel's rows one after the other:
  // weight2GradT[k][j] at weight2GradT[((j / 8) * outputCount + k) * 8 + j % 8].
  double* weight1Grad = nullptr;    // [inputCount+1][hiddenStride], batch rules only
  double* weight2Grad = nullptr;    // [hiddenCount+1][outputStride], batch rules only
  double* weight2GradT = nullptr;   // [outputCount][hiddenStride], weight2Grad transposed, as the kernels may sum it
  double* slope2Grad = nullptr;     // [hiddenStride], slope learner only
  double* slope3Grad = nullptr;     // [outputStride], slope learner only

  // A block of up to blockCapacity patterns on their way through the
  // network, pattern p's row at p * stride. The inputs are kept as the list
  // of the non-zero ones (index and value, the bias input last): a zero
  // input adds nothing to any sum.
  int blockCapacity = 0;
  int* blockInputCount = nullptr;        // [blockCapacity]
  std::int32_t* blockInputIndex = nullptr;  // [blockCapacity][inputCount+1]
  double* blockInputValue = nullptr;     // [blockCapacity][inputCount+1]
  double* blockTargets = nullptr;        // [blockCapacity][outputStride]
  double* blockHiddenNet = nullptr;      // [blockCapacity][hiddenStride]
  double* blockHiddenOut = nullptr;      // [blockCapacity][hiddenStride], element hiddenCount is -1
  double* blockHiddenOneMinus = nullptr; // [blockCapacity][hiddenStride], 1 - hiddenOut
  double* blockHiddenBack = nullptr;     // [blockCapacity][hiddenStride]
  double* blockOutputNet = nullptr;      // [blockCapacity][outputStride]
  double* blockOutputOut = nullptr;      // [blockCapacity][outputStride]
  double* blockOutputOneMinus = nullptr; // [blockCapacity][outputStride], 1 - outputOut
  double* blockOutputError = nullptr;    // [blockCapacity][outputStride]
  // Room the kernels keep for themselves with the block, laid out by them
  // (train/kernel_scratch.h, which checks that it fits): kKernelNotesBytes
  // a pattern for their notes of it, and with the accumulators of the batch
  // rules kKernelCutsBytes more a pattern for their threads' shares of it.
  static constexpr std::size_t kKernelNotesBytes = 64, kKernelCutsBytes = 388;
  void* blockKernelRoom = nullptr;
  // One pattern's records, for a pattern too large to be read in one piece.
  std::uint8_t* patternRecords = nullptr;  // [(inputCount + outputCount) * 6]

  // The training options of the run, set before Allocate, which allocates
  // what they need (nothing when they are off).
  TrainingOptions training;
  // The state of the update rule, in the kernels' layout (the padding 0),
  // with --momentum or --rprop: the previous change of every weight and
  // slope (momentum), or its step (RPROP); with --rprop also the sign of
  // the summed step of its last change, -1, 0 or 1.
  double* weight1Change = nullptr;  // [inputCount+1][hiddenStride]
  double* weight2Change = nullptr;  // [hiddenCount+1][outputStride]
  double* slope2Change = nullptr;   // [hiddenStride], slope learner only
  double* slope3Change = nullptr;   // [outputStride], slope learner only
  double* weight1Sign = nullptr;    // [inputCount+1][hiddenStride], RPROP only
  double* weight2Sign = nullptr;    // [hiddenCount+1][outputStride], RPROP only
  double* slope2Sign = nullptr;     // [hiddenStride], RPROP and slope learner only
  double* slope3Sign = nullptr;     // [outputStride], RPROP and slope learner only
  // --keep-best: the learnt values (packedWeight1, packedWeight2, the slopes
  // and the rule's state, one after the other) of the best logging epoch so
  // far, that epoch (0: none yet) and its watched error sum.
  double* kept = nullptr;
  std::int32_t bestEpoch = 0;
  double bestErrorSum = 0;
  // Bounds of the weights, by which the kernels prove a pattern free of
  // range events (train/engine.h).
  WeightBounds bounds;

  // Files bound to their names; binding opens nothing.
  RecordFile dataFile{kDataDat, Where::kDataDat};
  RecordFile testFile{kDataTestDat, Where::kDataTestDat};
  RecordFile weightsFile{kVahyDat, Where::kVahyDat};
  TextFile performFile{kPerformTxt, Where::kPerformTxt};
  // The report's texts go to their files in blocks of 64 KiB.
  TextFile resultFile{kVysledekTxt, Where::kVysledekTxt, kReportBlock};
  TextFile outputFile{kV2Txt, Where::kV2Txt, kReportBlock};
  TextFile testOutputFile{kV2TestTxt, Where::kV2TestTxt, kReportBlock};
  // With the training options that need them.
  RecordFile validFile{kDataValidDat, Where::kDataValidDat};
  TextFile validPerformFile{kPerformVTxt, Where::kPerformVTxt};
  RecordFile stateFile{kVahyState, Where::kVahyState};

  std::size_t weight1Size() const { return std::size_t(setup.inputCount + 1) * setup.hiddenCount; }
  std::size_t weight2Size() const { return std::size_t(setup.hiddenCount + 1) * setup.outputCount; }

 private:
  struct FreeBlock {
    void operator()(void* block) const;
  };
  std::unique_ptr<void, FreeBlock> block_;
};

}  // namespace bp
