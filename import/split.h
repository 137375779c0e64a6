// The split of the rows into a training, a test and a validation part,
// drawn from a seed so that the same rows and seed give the same parts.
//
// The rows are taken in groups (one per class for class targets, else one
// group of all): the rows of each group, in the order of the file, are
// shuffled (Fisher-Yates from the last row down, each draw from SplitMix64
// started at the seed), the first round(n * testFraction) of them go to
// the test part, the next round(n * validationFraction) to the validation
// part, the rest to training (at least one row of each group stays there:
// the validation part, then the test part, gives way). Halves round up.
// Each part keeps the rows in the order of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bp::import {

inline constexpr std::uint64_t kDefaultSeed = 1;

// SplitMix64: state += 0x9E3779B97F4A7C15, then the state mixed.
class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next();
  // Uniform in 0 .. n-1 (n > 0), by rejection: no draw favours a value.
  std::uint64_t Below(std::uint64_t n);

 private:
  std::uint64_t state_;
};

struct Split {
  std::vector<std::size_t> training, test, validation;  // row indexes, ascending
};

// `groups[r]` is the group of row r (any numbers; all 0 for no groups).
Split SplitRows(const std::vector<std::size_t>& groups, double testFraction, double validationFraction,
                std::uint64_t seed);

}  // namespace bp::import
