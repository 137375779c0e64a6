/*
 * Routes the work on a network to the kernels of one instruction set: each call picks a table by
 * the active set and, where the learning rule matters, an entry of it by the state's rule. The
 * active set and the thread limit are shared by all networks and last from call to call. The
 * accumulators are cleared here, while the passes and the applying of gradients run in the
 * kernels.
 */
#include "train/engine.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>

#include "common/real6.h"
#include "train/batch_pass.h"
#include "train/kernel_scratch.h"
#include "train/kernels/table.h"
#include "train/worker_pool.h"

namespace bp {
namespace {

const EngineTable* TableOf(Isa isa) {
  switch (isa) {
    case Isa::kAvx512:
      return &avx512::kTable;
    case Isa::kAvx2:
      return &avx2::kTable;
    case Isa::kSse2:
      break;
  }
  return &sse2::kTable;
}

Isa active = WidestIsa();
int threadLimit = 0;

const EngineTable& Table() { return *TableOf(active); }
// The rule's numeric value is the index into the table's arrays, so their entries must stand in
// the order of the enumerators.
std::size_t Rule(const NetworkState& s) { return static_cast<std::size_t>(s.rule); }
// A negative count asks for as many threads as pay, up to its magnitude.
int Threads() { return threadLimit > 0 ? threadLimit : -WorkerPool::Get().Size(); }

}  // namespace

Isa ActiveIsa() { return active; }
// A set this machine lacks gives way to the widest one it has, without an error.
void UseIsa(Isa isa) { active = IsaAvailable(isa) ? isa : WidestIsa(); }
void SetThreads(int threads) {
  threadLimit = threads;
  if (threads > 0 && !WorkerPool::Get().Start(threads)) throw std::bad_alloc();
}

// The negative limit makes BatchThreads weigh the network's size, up to one thread per CPU; the
// pool's size then caps later passes through Threads().
bool StartThreads(const NetworkState& s) noexcept {
  if (!HasAccumulators(s.rule)) return true;
  return WorkerPool::Get().Start(BatchThreads(s, -WorkerPool::Cpus()));
}

void PackWeights(NetworkState& s) { Table().pack(s); }

// Drops the padding of the rows: with hid 5 and hs 8, row 2 is read from 16 and written at 10.
void UnpackWeights(NetworkState& s) {
  const std::size_t in1 = static_cast<std::size_t>(s.setup.inputCount) + 1, hid = s.setup.hiddenCount;
  const std::size_t out = s.setup.outputCount, hs = s.hiddenStride, os = s.outputStride;
  for (std::size_t i = 0; i < in1; ++i) std::copy_n(s.packedWeight1 + i * hs, hid, s.weight1 + i * hid);
  for (std::size_t j = 0; j <= hid; ++j) std::copy_n(s.packedWeight2 + j * os, out, s.weight2 + j * out);
}

void ClearGradients(NetworkState& s) {
  if (!HasAccumulators(s.rule)) return;
  std::fill_n(s.weight1Grad, (static_cast<std::size_t>(s.setup.inputCount) + 1) * s.hiddenStride, 0.0);
  std::fill_n(s.weight2Grad, (static_cast<std::size_t>(s.setup.hiddenCount) + 1) * s.outputStride, 0.0);
  // Cleared along with weight2Grad, since which of the two a pass sums into depends on the vector
  // width.
  std::fill_n(s.weight2GradT, static_cast<std::size_t>(s.setup.outputCount) * s.hiddenStride, 0.0);
  if (HasSlopes(s.rule)) {
    std::fill_n(s.slope2Grad, s.hiddenStride, 0.0);
    std::fill_n(s.slope3Grad, s.outputStride, 0.0);
  }
}

namespace {

// A pass of a few patterns: with the patterns in the lanes, AVX-512 would
// leave half of its lanes empty where AVX2 fills them (the same results).
const EngineTable& PassTable(const PatternSource& patterns) {
  static const bool avx2 = IsaAvailable(Isa::kAvx2);
  if (active == Isa::kAvx512 && avx2 && patterns.PatternsLeft() <= 4) return avx2::kTable;
  return Table();
}

}  // namespace

void TrainingPass(NetworkState& s, PatternSource& patterns, bool logging) {
  PassTable(patterns).training[Rule(s)](s, patterns, logging, Threads());
}

void TestPass(NetworkState& s, PatternSource& patterns, bool logging) {
  PassTable(patterns).test[Rule(s)](s, patterns, logging, Threads());
}

void ApplyGradients(NetworkState& s) { Table().apply[Rule(s)](s, Threads()); }

void ForwardPattern(NetworkState& s, const double* inputs, const double* targets, double* outputs, double* errors) {
  // (the report's pass forms no steps: the forward pass and the errors fail alone)
  const std::uint8_t step = Table().evaluateOne[Rule(s)](s, inputs, targets);
  // Comes before the copies, so that a failure is raised ahead of any write to outputs or errors.
  if (step != kNoFail) RaiseStepOverflow(step, What::kMeasureErrors);
  const std::size_t out = static_cast<std::size_t>(s.setup.outputCount);
  std::copy_n(s.blockOutputOut, out, outputs);
  std::copy_n(s.blockOutputError, out, errors);
}

// Unlike ForwardPattern, raises nothing itself: step and neuron go back to the caller as the
// kernel leaves them.
int EvaluateBlock(NetworkState& s, const PatternBlock& block, What& step, int& neuron) {
  return Table().evaluate[Rule(s)](s, block, step, neuron);
}

}  // namespace bp
