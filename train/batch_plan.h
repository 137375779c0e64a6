// How the work of a block is shared out among the threads of a batch pass,
// the same with every instruction set (tests/batch_plan_test.cpp checks its
// invariants).
//
// The patterns of a block go forward in whole units (a pattern, or a group
// of patterns in the lanes), each thread its own share of them first
// (ForwardShare), claimed kForwardClaim units at a time, then what is left
// of the others'. Then every accumulator is summed by one thread, through
// the block's patterns in order: the plan of the block (PlanBlock) gives
// each thread whole accumulators, the sums in order (errorSum, the
// tolerance verdict, slope3Grad) to one, slope2Grad to one, panels or rows
// of weight2Grad and rows of weight1Grad to each; a thread's rows of
// weight1Grad come in kPieces pieces, the later ones for a thread done
// early to take whole.
#pragma once

#include <cstdint>

#include "train/kernel_scratch.h"

namespace bp {

// The non-zero inputs of a block are counted in up to this many bands of
// inputs, by which the rows of weight1Grad are shared out.
constexpr int kBands = 128;
// The forward pass is claimed this many patterns at a time.
constexpr int kForwardClaim = 4;
// A thread's rows of weight1Grad come in this many pieces, the later ones
// for any thread to take; where each begins, in shares of the thread's work.
constexpr int kPieces = kPiecesPerThread;
constexpr double kPieceStart[kPieces] = {0.0, 0.6, 0.8};

// The bands of the inputs (the bias input last): 2^shift inputs each, the
// fewest that make at most kBands bands.
inline int BandShift(int inputCount) {
  int shift = 0;
  while ((inputCount >> shift) >= kBands) ++shift;
  return shift;
}
// The first input of band b (the last band ends at inputCount + 1).
inline int BandFirst(int b, int in1, int shift) {
  const int first = b << shift;
  return first < in1 ? first : in1;
}

// Thread u's own units of the forward pass: [first, end) of `units`.
inline void ForwardShare(int units, int threads, int u, int& first, int& end) {
  first = units * u / threads;
  end = units * (u + 1) / threads;
}

// What the plan of a block depends on besides its patterns.
struct PlanShape {
  int inputCount, hiddenCount, outputCount, outputStride;
  int lanes;          // the doubles of a vector
  bool training;      // a training pass (else only the sums in order)
  bool logging;       // errorSum is summed
  bool slopes;        // the slope learner's training: slope2Grad and slope3Grad
  bool transposed;    // weight2Grad summed transposed, in panels of eight hidden neurons
};

// How a block's sums are shared out. The sums are laid out in a line, each
// part with its work (in vectors of steps): the sums in order, slope2Grad,
// weight2Grad by panels of eight hidden neurons (summed transposed) or by
// rows, weight1Grad by bands of its rows (as many steps as the band has
// non-zero inputs, as counted in the block before; in the first block of
// a pass, and where every input is kept, every input). The line is cut
// into as many equal stretches as there are threads, each part going to
// the thread whose stretch holds its middle; a thread's rows of weight1Grad
// are cut into kPieces pieces at kPieceStart of its work, the later ones
// for another thread to take when it is done first (a thread held up by
// other work on its CPU). Every thread plans the same from the same
// figures before the block goes forward, so that the forward pass can note
// where each piece of weight1Grad begins in each pattern's list of inputs;
// a thread's rows stay much the same from block to block (and in its
// cache).
struct BlockPlan {
  bool shared;                           // more than one thread
  int inOrder, slope2;                   // the threads of the sums in order and of slope2Grad (-1: none)
  int w2Cut[kMaxThreads + 1];            // thread t: weight2Grad's panels or rows [w2Cut[t], w2Cut[t+1])
  int w1Cut[kPieces * kMaxThreads + 1];  // piece q (thread q / kPieces): weight1Grad's rows [w1Cut[q], w1Cut[q+1])
};

// The plan of a block of `count` patterns on `threads` threads (1 to
// kMaxThreads). `bandNonZero`: the non-zero inputs of each band in the
// block before, or null to count every input of every pattern.
void PlanBlock(const PlanShape& shape, int count, int threads, const int* bandNonZero, BlockPlan& plan);

// The first place in a pattern's list of inputs (ascending) whose input is
// at least i (a search without branches on the data).
inline int ListPlace(const std::int32_t* index, int n, int i) {
  if (n == 0) return 0;
  const std::int32_t* base = index;
  while (n > 1) {
    const int half = n / 2;
    base = base[half] < i ? base + half : base;
    n -= half;
  }
  return static_cast<int>(base - index) + (*base < i ? 1 : 0);
}

// Where each piece of weight1Grad begins in a pattern's list of `listed`
// inputs: cuts[q], q = 0..kPieces * threads (the last its end).
inline void NoteCuts(const BlockPlan& plan, int threads, const std::int32_t* index, int listed, std::int32_t* cuts) {
  cuts[0] = 0;
  for (int q = 1; q < kPieces * threads; ++q) cuts[q] = ListPlace(index, listed, plan.w1Cut[q]);
  cuts[kPieces * threads] = listed;
}

}  // namespace bp
