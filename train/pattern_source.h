// Where the passes of the kernels take their patterns from: blocks of
// whole patterns as their records.
#pragma once

#include <atomic>
#include <csignal>
#include <cstdint>

namespace bp {

// Whole patterns as their records: inputCount inputs, then outputCount
// targets, pattern after pattern.
// When the records are those of a mapped file, `readFault` is its fault
// flag: once it is set, a pattern whose records reach the lowest page that
// failed (`failedPage`) has met a failed page; the patterns before it were
// read whole.
struct PatternBlock {
  const std::uint8_t* records = nullptr;
  int count = 0;
  const volatile std::sig_atomic_t* readFault = nullptr;
  // With readFault: the address of the lowest page that failed.
  const std::atomic<std::uintptr_t>* failedPage = nullptr;
};

// Where a pass takes its patterns from.
class PatternSource {
 public:
  virtual ~PatternSource() = default;
  // The next block of at most `capacity` whole patterns; count 0 at the end.
  virtual PatternBlock Next(int capacity) = 0;
  // The read error of a pattern of the last block that met a failed page.
  [[noreturn]] virtual void RaiseReadFault() = 0;
  // How many patterns are left, as far as known (at least that many).
  virtual std::uint64_t PatternsLeft() const { return UINT64_MAX; }
};

}  // namespace bp
