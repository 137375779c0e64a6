#include "train/batch_pass.h"

#include <atomic>
#include <cstddef>
#include <limits>

#include "train/accumulators.h"
#include "train/kernel_paths.h"
#include "train/range_rule.h"
#include "train/worker_pool.h"

namespace bp {
namespace {

// The block's largest bounds of the steps.
inline void BlockStepBounds(const NetworkState& s, int count, double& step1, double& step2, double& slope) {
  step1 = step2 = slope = 0.0;
  for (int p = 0; p < count; ++p) {
    const PatternNotes& n = BlockNotes(s)[p];
    step1 = n.step1Max > step1 ? n.step1Max : step1;
    step2 = n.step2Max > step2 ? n.step2Max : step2;
    slope = n.slopeMax > slope ? n.slopeMax : slope;
  }
}

// What a thread learns of a block after its forward pass.
void Figures(const NetworkState& s, const BatchPass& pass, int count, BlockFigures& f) {
  f.patterns = count;
  f.failStep = kNoFail;
  for (int p = 0; p < count; ++p)
    if (BlockNotes(s)[p].failStep != kNoFail) {
      f.patterns = p;
      f.failStep = BlockNotes(s)[p].failStep;
      break;
    }
  BlockStepBounds(s, count, f.step1, f.step2, f.slope);
  f.sums1 = pass.grad1Bound + static_cast<double>(count) * f.step1 <= kSafeMax;
  f.sums2 = pass.grad2Bound + static_cast<double>(count) * f.step2 <= kSafeMax;
  f.sumsSlope = pass.slopeGradBound + static_cast<double>(count) * f.slope <= kSafeMax;
}

// After a block (thread 0, every thread past the block's sums; from
// figures of the block taken before, as the others may already be on to
// the next one): the block's first failure, the earliest pattern and within
// it the earliest step.
void SettleBlock(BatchPass& pass, int threads, int count, const BlockFigures& f) {
  int best = count;
  std::uint8_t step = kNoFail;
  auto consider = [&](int p, std::uint8_t st) {
    if (p < best || (p == best && st < step)) {
      best = p;
      step = st;
    }
  };
  if (f.patterns < count) consider(f.patterns, f.failStep);
  if (pass.measureFail < count) consider(pass.measureFail, kFailMeasure);
  if (pass.training) {
    if (pass.slopeFail < count) consider(pass.slopeFail, kFailSteps);
    for (int t = 0; t < threads; ++t)
      if (pass.slots[t].failPattern < count) consider(pass.slots[t].failPattern, kFailSteps);
  }
  if (step != kNoFail) {
    pass.abort = true;
    pass.failPattern = pass.done + best;
    pass.failStep = step;
  }
  pass.grad1Bound = pass.grad1Bound + static_cast<double>(count) * f.step1;
  pass.grad2Bound = pass.grad2Bound + static_cast<double>(count) * f.step2;
  pass.slopeGradBound = pass.slopeGradBound + static_cast<double>(count) * f.slope;
  pass.done += count;
}

// Per block: every thread plans the sums, then takes its patterns forward
// (the same ones block after block, so that their rows of the block
// buffers stay in its cache); a barrier; each thread its share of the
// sums while thread 0 reads the next block; a barrier; then thread 0
// settles the block while the others go on to the next.
// (kOneThread: the same on one thread, with what concerns several left out.)
template <bool kOneThread>
void BatchJob(void* context, int t, int threadCount) {
  const int threads = kOneThread ? 1 : threadCount;
  BatchPass& pass = *static_cast<BatchPass*>(context);
  NetworkState& s = *pass.s;
  WorkerPool& pool = WorkerPool::Get();
  ThreadSlot& slot = pass.slots[t];
  const BatchKernels& kernels = *pass.kernels;
  const bool lanes = UsesLanes(s);
  const int shift = BandShift(s.setup.inputCount), bands = (s.setup.inputCount >> shift) + 1;
  const PlanShape shape{s.setup.inputCount,
                        s.setup.hiddenCount,
                        s.setup.outputCount,
                        s.outputStride,
                        kernels.lanes,
                        pass.training,
                        pass.logging,
                        HasSlopes(s.rule) && pass.training,
                        StepsTransposed(s, kernels.lanes)};
  int bandNonZero[kBands];
  auto next = [&](PatternBlock& block) {
    block = PatternBlock{};
    if (pass.sourceFailed) return;
    try {
      block = pass.source->Next(s.blockCapacity);
    } catch (...) {
      pass.sourceFailed = true;
      pass.sourceError = std::current_exception();
    }
  };
  if (t == 0) next(pass.blocks[0]);
  if (threads > 1) pool.Barrier();
  BlockPlan plan;
  BlockFigures figures;
  for (int turn = 0, blocks = 0;; turn ^= 1, ++blocks) {
    const PatternBlock block = pass.blocks[turn];
    const int count = block.count;
    if (count == 0) return;
    // The non-zero inputs of the block before, by band, where a pattern
    // keeps only those (in the first block, every input counts).
    const bool counts = pass.training && !lanes && blocks > 0;
    for (int b = 0; b < bands && counts; ++b) {
      int sum = 0;
      for (int u = 0; u < threads; ++u) sum += pass.slots[u].bandCount[turn ^ 1][b];
      bandNonZero[b] = sum;
    }
    PlanBlock(shape, count, threads, counts ? bandNonZero : nullptr, plan);
    // Forward: whole patterns (whole groups in the lanes), each thread its
    // own first and then what is left of the others'; in training each
    // thread counts the non-zero inputs of its patterns by band and notes
    // where the pieces of the sums begin in their lists.
    const int units = lanes ? (count + kernels.lanes - 1) / kernels.lanes : count;
    // (One thread claims its patterns all at once.)
    const int claim = threads == 1 ? units : lanes ? 1 : kForwardClaim;
    int* counted = slot.bandCount[turn];
    if (pass.training && !lanes)
      for (int b = 0; b < bands; ++b) counted[b] = 0;
    // (One thread takes its patterns without claims.)
    auto claimed = [&](int u) {
      return threads == 1 ? 0 : std::atomic_ref<int>(pass.claims[u].forward).fetch_add(1, std::memory_order_relaxed);
    };
    for (int k = 0; k < threads; ++k) {
      const int u = t + k < threads ? t + k : t + k - threads;
      int first, end;
      ForwardShare(units, threads, u, first, end);
      for (int c = first + claim * claimed(u); c < end; c = threads == 1 ? end : first + claim * claimed(u)) {
        const int stop = c + claim < end ? c + claim : end;
        kernels.forward(pass, plan, block, c, stop, threads, counted);
      }
    }
    if (threads > 1) pool.Barrier();
    if (pass.abort) return;  // an earlier block failed
    if (t == 0) {
      for (int u = 0; u < threads && threads > 1; ++u)
        std::atomic_ref<int>(pass.claims[u].forward).store(0, std::memory_order_relaxed);
      next(pass.blocks[turn ^ 1]);
    }
    Figures(s, pass, count, figures);
    // The sums: this thread's first piece, then its later pieces not yet
    // taken, then the others' (from their last, as their threads take
    // theirs from the first).
    slot.failPattern = count;
    if (pass.training) {
      int fail = kernels.sumShare(s, plan, figures, kPieces * t);
      for (int k = 0; k < threads && threads > 1; ++k) {
        const int u = t + k < threads ? t + k : t + k - threads;
        for (int j = 1; j < kPieces; ++j) {
          const int piece = k == 0 ? j : kPieces - j;
          if (std::atomic_ref<bool>(pass.claims[u].taken[piece]).exchange(true, std::memory_order_relaxed)) continue;
          const int p = kernels.sumShare(s, plan, figures, kPieces * u + piece);
          fail = p < fail ? p : fail;
        }
      }
      slot.failPattern = fail;
    }
    if (plan.inOrder == t) kernels.inOrderShare(s, pass, figures, count);
    if (threads > 1) pool.Barrier();
    if (t == 0)
      for (int u = 0; u < threads && threads > 1; ++u)
        for (int j = 1; j < kPieces; ++j) std::atomic_ref<bool>(pass.claims[u].taken[j]).store(false, std::memory_order_relaxed);
    if (t == 0) SettleBlock(pass, threads, count, figures);
  }
}

}  // namespace

void RunBlocks(NetworkState& s, PatternSource& source, bool training, bool logging, int threads, bool unbounded,
               const BatchKernels& kernels) {
  BatchPass pass;
  pass.s = &s;
  pass.source = &source;
  pass.training = training;
  pass.logging = logging;
  pass.kernels = &kernels;
  if (unbounded) pass.grad1Bound = pass.grad2Bound = pass.slopeGradBound = std::numeric_limits<double>::infinity();
  if (threads == 1) {
    BatchJob<true>(&pass, 0, 1);
  } else {
    for (int t = 0; t < threads; ++t) pass.claims[t] = {};
    WorkerPool::Get().Run(threads, &BatchJob<false>, &pass);
  }
  if (pass.abort) RaiseStep(source, pass.failStep, What::kAccumulate);
  if (pass.sourceFailed) std::rethrow_exception(pass.sourceError);
}

void GatherTransposedSums(NetworkState& s) {
  const int hid = s.setup.hiddenCount, out = s.setup.outputCount, os = s.outputStride;
  const Layout gradT = Weight2GradTLayout(s);
  for (int j = 0; j <= hid; ++j)
    for (int k = 0; k < out; ++k)
      s.weight2Grad[static_cast<std::size_t>(j) * os + k] = gradT.Column(j)[static_cast<std::size_t>(k) * 8];
}

// The work of a block shared out must outweigh the barriers by far.
int BatchThreads(const NetworkState& s, int limit) {
  if (limit == -1 || limit == 1) return 1;
  const double weights = (static_cast<double>(s.setup.inputCount) + 1) * s.hiddenStride +
                         (static_cast<double>(s.setup.hiddenCount) + 1) * s.outputStride;
  // A pattern's share must be worth a barrier: below some 16000 weights
  // (legacy 40-40-41 has 4000) one thread does better.
  int threads = limit > 0 ? limit : weights < 16384.0 ? 1 : static_cast<int>(weights * s.blockCapacity / 200000.0);
  limit = limit > 0 ? limit : -limit;
  threads = threads > s.blockCapacity ? s.blockCapacity : threads;
  threads = threads > limit ? limit : threads;
  threads = threads > kMaxThreads ? kMaxThreads : threads;
  return threads < 1 ? 1 : threads;
}

}  // namespace bp
