#include "train/engine.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>

#include "common/real6.h"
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
// Pages are at least this large: touching a block at this interval
// touches each of its pages.
constexpr std::uintptr_t kPageSize = 4096;
int threadLimit = 0;

const EngineTable& Table() { return *TableOf(active); }
std::size_t Rule(const NetworkState& s) { return static_cast<std::size_t>(s.rule); }
// A negative count asks for as many threads as pay, up to its magnitude.
int Threads() { return threadLimit > 0 ? threadLimit : -WorkerPool::Get().Size(); }

}  // namespace

Isa ActiveIsa() { return active; }
void UseIsa(Isa isa) { active = IsaAvailable(isa) ? isa : WidestIsa(); }
void SetThreads(int threads) {
  threadLimit = threads;
  if (threads > 0 && !WorkerPool::Get().Start(threads)) throw std::bad_alloc();
}

bool StartThreads(const NetworkState& s) noexcept {
  if (!HasAccumulators(s.rule)) return true;
  return WorkerPool::Get().Start(Table().threads(s, -WorkerPool::Cpus()));
}

FilePatterns::FilePatterns(NetworkState& s, RecordFile& file)
    : s_(s), file_(file), stride_(static_cast<std::uint64_t>(s.setup.inputCount + s.setup.outputCount)) {
  file_.OpenForReading();
}

PatternBlock FilePatterns::Next(int capacity) {
  file_.CheckMapping();  // the records of the block before
  if (stride_ == 0 || file_.Remaining() < stride_) return {};
  std::size_t available = 0;
  const std::uint8_t* bytes = file_.PeekBytes(static_cast<std::size_t>(stride_), available);
  if (bytes == nullptr) {
    // A pattern larger than the read buffer: read, and written back as its
    // records (the values are six-byte reals, so the bytes are the same).
    const std::size_t in = static_cast<std::size_t>(s_.setup.inputCount), out = static_cast<std::size_t>(s_.setup.outputCount);
    file_.Read(s_.inputs, in);
    file_.Read(s_.targets, out);
    for (std::size_t r = 0; r < in + out; ++r) {
      const Real6Bytes b = EncodeReal6(r < in ? s_.inputs[r] : s_.targets[r - in], {Where::kArithmetic, What::kEncodeReal});
      std::copy(b.begin(), b.end(), s_.patternRecords + 6 * r);
    }
    return {s_.patternRecords, 1};
  }
  const std::uint64_t whole = available / stride_;
  int count = whole < static_cast<std::uint64_t>(capacity) ? static_cast<int>(whole) : capacity;
  const volatile std::sig_atomic_t* fault = file_.MappingFault();
  if (fault != nullptr) {
    // Every page of the block touched in order, before any pattern is taken:
    // the block ends before the first pattern on a page that fails (the
    // next call is the read error). A page that fails later, while the
    // patterns are taken, is found by the pattern that reads it.
    const std::size_t patternBytes = static_cast<std::size_t>(stride_) * 6;
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(bytes);
    const std::uintptr_t end = begin + static_cast<std::size_t>(count) * patternBytes;
    for (std::uintptr_t page = begin; page < end; page = (page | (kPageSize - 1)) + 1) {
      (void)*reinterpret_cast<const volatile std::uint8_t*>(page);
      std::atomic_signal_fence(std::memory_order_seq_cst);
      if (*fault != 0) [[unlikely]] {
        count = static_cast<int>((page - begin) / patternBytes);
        fault = nullptr;
        break;
      }
    }
  }
  file_.Skip(static_cast<std::size_t>(count) * stride_);
  return {bytes, count, fault, fault != nullptr ? file_.MappingFailedPage() : nullptr};
}

void FilePatterns::RaiseReadFault() { file_.RaiseReadError(); }

void FilePatterns::Finish() {
  file_.PassDone();
  if (file_.AtEnd()) return;
  file_.Read(s_.inputs, static_cast<std::size_t>(s_.setup.inputCount));
  file_.Read(s_.targets, static_cast<std::size_t>(s_.setup.outputCount));
}

void PackWeights(NetworkState& s) { Table().pack(s); }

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
  switch (Table().evaluateOne[Rule(s)](s, inputs, targets)) {
    case kFailHidden:
      RaiseOverflow(What::kForwardHidden);
    case kFailOutput:
      RaiseOverflow(What::kForwardOutput);
    case kFailMeasure:
      RaiseOverflow(What::kMeasureErrors);
    default:
      break;
  }
  const std::size_t out = static_cast<std::size_t>(s.setup.outputCount);
  std::copy_n(s.blockOutputOut, out, outputs);
  std::copy_n(s.blockOutputError, out, errors);
}

int EvaluateBlock(NetworkState& s, const PatternBlock& block, What& step, int& neuron) {
  return Table().evaluate[Rule(s)](s, block, step, neuron);
}

}  // namespace bp
