// The kernels of the three learning rules, on blocks of patterns.
//
// Exactness. A pass takes the patterns of a pattern file block by block,
// straight from their six-byte records. Each pattern goes through the
// network as the plain loops of the learning rules take it, one operation
// after the other in the written order, every result put through the range
// rule of the six-byte real; the kernels only run many independent sums
// side by side (several neurons in the lanes of a vector, several patterns
// in the lanes of a vector or on several threads), so every single sum
// keeps its terms in their order and every value comes out bit for bit as
// the plain loops give it (tests/kernels_test.cpp proves it against the
// plain reference of tests/support/reference.cpp). Which path a network
// takes is decided by its shape (train/kernel_paths.h).
//
// A pattern at a time (kernels/generic/pattern_path.inc). A large network
// (64 inputs or more, or more than 63 hidden neurons or 64 outputs) takes
// a pattern at a time, its neurons in the lanes of the vectors; only the
// non-zero inputs of a pattern are kept and looped over (a zero input adds
// nothing: its products are zeros and adding a zero changes no sum;
// records never hold -0). Its values go to its rows of the block buffers,
// from which the steps are summed pattern by pattern (step_sums.inc).
//
// Patterns in the lanes (lanes_path.inc). A small network takes W patterns
// at once (W the lanes of a vector: 8, 4 or 2), pattern l in lane l of
// every vector, so that each neuron's sum is formed lane by lane in its
// order and the lanes are full however few the neurons; every input is
// kept. Its values go to the patterns' rows by transposing W x W tiles.
//
// Tiny networks (tiny_path.inc). A network of at most 40 weights and
// slopes (2-3-1 has 13), whose passes of a few patterns would spend their
// time on what a block costs, sums its steps straight from the lanes: the
// steps of W accumulators transposed into W vectors, a pattern's steps in
// each, added in pattern order, every result put through the range rule;
// a group of patterns reaches the state only when it went through without
// an overflow, and a group that overflowed goes on, with the rest of the
// pass, the way of the blocks.
//
// The online rule (online_pass.inc, online_steps.inc). It changes the
// weights after every pattern and runs on one thread; its test pass, which
// changes nothing, takes a small network's patterns in the lanes too.
// Where the hidden neurons with the bias element fill one vector and so do
// the outputs (online_one_vector.inc), each training pattern, which waits
// on the weights the one before it changed, goes from its sums to its
// steps in registers (with the layers' exponentials a vector at a time),
// and the next pattern's records are decoded while it is trained.
//
// The range rule (train/range_rule.h, kernels/generic/range_rule.inc,
// where the proof is). The rule changes a result only when it is beyond
// the largest real (runtime error 205) or non-zero and below 2^-128 (it
// becomes +0). For every pattern the kernels bound every product and sum
// of the long loops from the magnitudes of its values and the bounds of
// the weights; where the bounds prove the rule idle those loops run
// without it, otherwise they apply it to every result. A flag names its
// pattern and its step, so a failing block ends the run with runtime error
// 205 at the first failing operation of the plain loops: the earliest
// pattern, and within it the hidden layer, the output layer, the error
// measurement (the squared errors summed included, though the forward
// kernels form hiddenBack before they are summed), the steps.
//
// The threads (train/batch_pass.h, train/batch_plan.h). In the batch
// passes each block's patterns are shared out for the forward pass, the
// error measurement and hiddenBack (a thread owns whole patterns, the same
// ones block after block, so that their rows stay in its cache); then each
// thread takes the whole block, pattern by pattern in order, through its
// own accumulators: a range of rows of weight1Grad (each thread's range
// holds about as many of the block's non-zero inputs, as counted in the
// block before, and the forward pass notes where each range begins in
// every pattern's list of inputs), panels of weight2Grad, and for one
// thread errorSum and the slope3 sums in order. A thread done early takes
// what is left of another's patterns or the later pieces of another's
// rows, so that a thread held up by other work on its CPU does not hold up
// the block; whoever takes it, every accumulator takes its terms in
// pattern order. Thread 0 reads the next block while the sums are formed:
// two barriers a block. ApplyGradients shares the weight1 update out by
// rows. The threads are started with the state (StartThreads).
//
// Page faults (train/file_patterns.h, kernels/generic/records.inc). A read
// of a pattern file that fails (a page of its mapping gone) is the first
// step of its pattern: the patterns before it are taken as the plain loops
// take them, and the run ends with the read error. The records are read up
// to the last byte of the last one and never further, with every
// instruction set (RecordLanes in each set's lanes header).
//
// Instruction sets (common/cpu.h, train/kernels/). The same generic code
// (kernels/generic/) is built for SSE2, AVX2 and AVX-512, each on its own
// lanes header, into every program; the widest the processor has is used
// (a pass of at most four patterns takes AVX2, whose lanes it fills).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/cpu.h"
#include "common/network_state.h"
#include "train/pattern_source.h"

namespace bp {

// Copies weight1 and weight2 into the kernels' layout and sets the bounds;
// before a training or evaluation.
void PackWeights(NetworkState& s);
// Copies the kernels' weights back into weight1 and weight2.
void UnpackWeights(NetworkState& s);

// weight1Grad[i][j] (from 0) as the kernels keep it.
inline double Weight1Grad(const NetworkState& s, int i, int j) {
  return s.weight1Grad[static_cast<std::size_t>(i) * static_cast<std::size_t>(s.hiddenStride) +
                       static_cast<std::size_t>(j)];
}

// ClearGradients: weight1Grad, weight2Grad (and slope2Grad, slope3Grad) := 0.
void ClearGradients(NetworkState& s);

// The training pass of an epoch: every pattern forward, its errors measured
// (the tolerance test clears stopFlag; on a logging epoch errorSum sums the
// squared errors) and its steps, summed into the accumulators (batch rules)
// or applied to the weights at once (online rule; with --momentum the
// changes of train/update_rules.h).
void TrainingPass(NetworkState& s, PatternSource& patterns, bool logging);

// The test pass: every pattern forward and its errors measured, no
// tolerance test, nothing learnt.
void TestPass(NetworkState& s, PatternSource& patterns, bool logging);

// ApplyGradients (batch rules), at the end of an epoch:
//   weight1[i][j] += weight1Grad[i][j] * learningRate, weight2 likewise,
//   slope2[j] += (slope2Grad[j] * learningRate) / 10, slope3 likewise;
// or with --momentum or --rprop the update of train/update_rules.h.
void ApplyGradients(NetworkState& s);

// One pattern through the network for a reader of its own (bpreport):
// inputs[0..inputCount-1] forward, as the plain loops take them, then
// errors[k] = targets[k] - outputs[k] for k = 0..outputCount-1. The weights
// are those packed by PackWeights. An overflow is runtime error 205 at its
// step.
void ForwardPattern(NetworkState& s, const double* inputs, const double* targets, double* outputs, double* errors);

// The forward pass of a block for the report: targets into blockTargets,
// outputs into blockOutputOut (pattern p's row at p * outputStride). When a
// pattern overflows, returns its index and sets `step` (What::kForwardHidden
// or kForwardOutput) and `neuron` (the first output neuron that fails);
// a pattern that met a failed page of its file sets `step` to What::kRead;
// otherwise returns block.count.
int EvaluateBlock(NetworkState& s, const PatternBlock& block, What& step, int& neuron);

// Starts the threads the batch passes of this run will use, with the
// state at start-up: as many as pay for the network, up to the CPUs the
// process may use (none for the online rule). False when the memory for
// them cannot be had.
bool StartThreads(const NetworkState& s) noexcept;

// For tests and benchmarks: the instruction set of the kernels (the
// widest the processor has unless told) and the thread count.
Isa ActiveIsa();
void UseIsa(Isa isa);  // must be available
// The threads of a batch pass: 0 (the default) as many as pay, up to the
// CPUs the process may use; n > 0 exactly n, as far as the block and the
// hidden layer's vectors allow (more than the CPUs too).
void SetThreads(int threads);

}  // namespace bp
