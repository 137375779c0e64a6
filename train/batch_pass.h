// The batch rules' passes over blocks of patterns on the threads: the
// blocks read, planned (batch_plan.h), claimed and settled here, the same
// with every instruction set; the arithmetic of each block (its patterns
// forward, the sums of its steps) by the kernels of the set in use, through
// their BatchKernels (kernels/generic/batch_kernels.inc, where a pass
// begins: a tiny network's pass first, kernels/generic/tiny_path.inc).
#pragma once

#include <cstdint>
#include <exception>

#include "common/network_state.h"
#include "train/batch_plan.h"
#include "train/kernel_scratch.h"
#include "train/pattern_source.h"

namespace bp {

// Written by its thread for every block before it is read (left
// uninitialised: a pass starts without clearing room for every thread).
struct alignas(64) ThreadSlot {
  int failPattern;  // the first pattern whose steps overflowed in this thread's share, or count
  // The non-zero inputs of each band in the patterns this thread took
  // forward, of the last two blocks by turns.
  int bandCount[2][kBands];
};

// What a thread learns of a block after its forward pass, for its sums.
struct BlockFigures {
  int patterns;                  // those to sum: the patterns before the block's first failing one
  std::uint8_t failStep;         // the step at which pattern `patterns` failed, when it is in the block
  double step1, step2, slope;    // the block's largest bounds of the steps
  bool sums1, sums2, sumsSlope;  // the block's sums provably stay in range
};

struct BatchPass;

// The kernels of one instruction set and learning rule that a batch pass
// runs.
struct BatchKernels {
  int lanes;  // the doubles of a vector
  // Units [first, end) of the block forward (a unit: a pattern, or a group
  // of `lanes` patterns where the network takes them in the lanes); in
  // training a pattern's non-zero inputs counted by band into `counted`
  // and where the plan's pieces begin in its list noted.
  void (*forward)(BatchPass&, const BlockPlan&, const PatternBlock&, int first, int end, int threads, int* counted);
  // Piece q of weight1Grad's rows, and with a thread's first piece its
  // panels or rows of weight2Grad (and slope2Grad), summed through the
  // block's patterns in order: the first pattern whose steps overflow, or
  // figures.patterns.
  int (*sumShare)(NetworkState&, const BlockPlan&, const BlockFigures&, int q);
  // The sums in order: errorSum, the tolerance verdict, slope3Grad
  // (pass.measureFail and pass.slopeFail).
  void (*inOrderShare)(NetworkState&, BatchPass&, const BlockFigures&, int count);
};

struct BatchPass {
  NetworkState* s = nullptr;
  PatternSource* source = nullptr;
  const BatchKernels* kernels = nullptr;
  bool training = false;
  bool logging = false;
  // The block under way and the next one, by turns: thread 0 reads the
  // next while the block's sums are formed (its records are no longer
  // needed then).
  PatternBlock blocks[2];
  bool sourceFailed = false;
  std::exception_ptr sourceError;
  // Bounds of |weight1Grad| and |weight2Grad| before the block.
  double grad1Bound = 0, grad2Bound = 0, slopeGradBound = 0;
  // The first failure found so far: pattern number in the pass and step.
  bool abort = false;
  std::int64_t failPattern = 0;
  std::uint8_t failStep = kNoFail;
  std::int64_t done = 0;  // patterns of the finished blocks
  // The findings of the sums in order of the block under way.
  int measureFail = 0, slopeFail = 0;
  ThreadSlot slots[kMaxThreads];
  // A thread's work of a block, taken by the thread itself first and then
  // by any thread that has run out of its own: the next group of its
  // patterns forward, and whether each later piece of its sums is taken.
  // Thread 0 sets them back while the other kind is under way; they are
  // set before the pass for the threads it uses only (taken as atomics).
  struct alignas(64) Claims {
    int forward;
    bool taken[kPieces];
  };
  Claims claims[kMaxThreads];
};

// The blocks of a training pass (the steps summed into the accumulators)
// or of a test pass of a batch rule, on `threads` threads (BatchThreads).
// `unbounded`: the accumulators hold sums that nothing of this pass bounds
// (a tiny network's pass handed on), so that their sums go under the rule.
void RunBlocks(NetworkState& s, PatternSource& source, bool training, bool logging, int threads, bool unbounded,
               const BatchKernels& kernels);

// After a training pass whose weight2 steps were summed transposed
// (StepsTransposed): weight2Grad from weight2GradT.
void GatherTransposedSums(NetworkState& s);

// How many threads pay for a batch pass: `limit` > 0 asks for that many,
// < 0 for as many as pay, up to -limit.
int BatchThreads(const NetworkState& s, int limit);

}  // namespace bp
