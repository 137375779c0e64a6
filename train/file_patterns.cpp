#include "train/file_patterns.h"

#include <algorithm>
#include <atomic>

#include "common/real6.h"

namespace bp {
namespace {

// Pages are at least this large: touching a block at this interval
// touches each of its pages.
constexpr std::uintptr_t kPageSize = 4096;

}  // namespace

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

}  // namespace bp
