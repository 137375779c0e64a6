// A pass taken up again where a tiny network's pass handed it on (the
// patterns of a group that overflowed and after it).
#pragma once

#include <cstdint>

#include "train/pattern_source.h"

namespace bp {

// What a tiny network's pass handed on: the rest of a block, then the
// blocks after it.
class Resumed final : public PatternSource {
 public:
  Resumed(PatternSource& source, const PatternBlock& rest) : source_(source), rest_(rest) {}
  PatternBlock Next(int capacity) override {
    if (rest_.count == 0) return source_.Next(capacity);
    const PatternBlock block = rest_;
    rest_.count = 0;
    return block;
  }
  [[noreturn]] void RaiseReadFault() override {
    source_.RaiseReadFault();
    __builtin_unreachable();  // (a call through the base is not taken as one that never returns)
  }
  std::uint64_t PatternsLeft() const override {
    const std::uint64_t left = source_.PatternsLeft();
    return left == UINT64_MAX ? left : left + static_cast<std::uint64_t>(rest_.count);
  }

 private:
  PatternSource& source_;
  PatternBlock rest_;
};

}  // namespace bp
