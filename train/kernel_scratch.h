// What the kernels keep for themselves of each pattern of a block, laid
// out in the room the state holds for them (NetworkState::blockKernelRoom):
// their notes of the pattern, and for the threads of a batch pass where
// each thread's pieces of the pattern's list of inputs begin. The same
// with every instruction set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/real6.h"
#include "common/network_state.h"
#include "train/pattern_source.h"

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

// What the kernels learn about one pattern of a block on its way (the
// bounds are magnitudes; train/kernels/generic/range_rule.inc says how they
// are used).
struct alignas(64) PatternNotes {
  double inputMin = 0, inputMax = 0;    // smallest non-zero and largest |input|, the bias included
  double step1Max = 0, step2Max = 0;    // bounds of |weight1 step| and |weight2 step|
  double slopeMax = 0;                  // bound of |slope step| (slope learner)
  bool exact1 = false, exact2 = false;  // the steps provably meet no range event
  bool slopeExact = false;              // the slope steps provably meet no range event
  bool outsideTolerance = false;        // an error beyond the tolerance
  std::uint8_t failStep = kNoFail;      // the first step that overflowed
};
static_assert(sizeof(PatternNotes) == NetworkState::kKernelNotesBytes);

// The most threads of a batch pass, and the pieces of the rows of
// weight1Grad each thread's share comes in (train/batch_plan.h).
constexpr int kMaxThreads = 32;
constexpr int kPiecesPerThread = 3;
// Per pattern: where each piece begins in its list of inputs, and its end.
constexpr std::size_t kCutStride = kPiecesPerThread * kMaxThreads + 1;
static_assert(kCutStride * sizeof(std::int32_t) == NetworkState::kKernelCutsBytes);

// The notes of the block's patterns, pattern p's at [p].
inline PatternNotes* BlockNotes(const NetworkState& s) { return static_cast<PatternNotes*>(s.blockKernelRoom); }

// Where the pieces of weight1Grad begin in pattern p's list of inputs: at
// [p * kCutStride + q], q = 0..kPiecesPerThread * threads (batch rules).
inline std::int32_t* BlockInputCuts(const NetworkState& s) {
  return reinterpret_cast<std::int32_t*>(static_cast<char*>(s.blockKernelRoom) +
                                         static_cast<std::size_t>(s.blockCapacity) * sizeof(PatternNotes));
}

// Whether a pattern's first failing step leaves its errors unmeasured: a
// failed read, the forward pass or outputError itself. A pattern whose
// hiddenBack failed (kFailSteps in its notes: the forward kernels form it)
// has its errors measured and summed first, as the plain loops do.
inline bool ErrorsUnknown(std::uint8_t step) { return step != kNoFail && step != kFailSteps; }

// Runtime error 205 at the first failing step of a pattern's arithmetic
// (`steps` for the steps).
[[noreturn]] inline void RaiseStepOverflow(std::uint8_t step, What steps) {
  switch (step) {
    case kFailHidden:
      RaiseOverflow(What::kForwardHidden);
    case kFailOutput:
      RaiseOverflow(What::kForwardOutput);
    case kFailMeasure:
      RaiseOverflow(What::kMeasureErrors);
    default:
      RaiseOverflow(steps);
  }
}

// The runtime error of the first failing step of a pattern: the read
// error of the pattern file, or 205 at the step.
[[noreturn]] inline void RaiseStep(PatternSource& source, std::uint8_t step, What steps) {
  if (step == kFailRead) source.RaiseReadFault();
  RaiseStepOverflow(step, steps);
}

}  // namespace bp
