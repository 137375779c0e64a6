/*
 * Turns a list of group numbers into three sorted lists of row indexes: SplitRows gathers each
 * group's rows, shuffles them and cuts the shuffled list in three. One SplitMix64 serves the
 * groups in turn, so a group's shuffle depends on the groups before it, and a change in the order
 * or number of draws changes the split a given seed gives.
 */
#include "import/split.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace bp::import {

std::uint64_t SplitMix64::Next() {
  state_ += 0x9E3779B97F4A7C15u;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

std::uint64_t SplitMix64::Below(std::uint64_t n) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // The inner sum is 2^64 mod n, or n itself, which the outer % turns into 0. For n = 3 one draw
  // is cut off and limit is max - 1; for n = 4 none is.
  const std::uint64_t limit = max - (max % n + 1) % n;  // draws above it would favour the low values
  for (;;) {
    const std::uint64_t r = Next();
    if (r <= limit) return r % n;
  }
}

Split SplitRows(const std::vector<std::size_t>& groups, double testFraction, double validationFraction,
                std::uint64_t seed) {
  // The rows of each group, the groups in the order of their first row.
  std::map<std::size_t, std::size_t> order;
  std::vector<std::vector<std::size_t>> members;
  for (std::size_t r = 0; r < groups.size(); ++r) {
    const auto [at, added] = order.try_emplace(groups[r], members.size());
    if (added) members.emplace_back();
    members[at->second].push_back(r);
  }
  SplitMix64 random(seed);
  Split split;
  for (std::vector<std::size_t>& rows : members) {
    for (std::size_t i = rows.size(); i > 1; --i) std::swap(rows[i - 1], rows[random.Below(i)]);
    const std::size_t n = rows.size();
    std::size_t test = static_cast<std::size_t>(std::floor(static_cast<double>(n) * testFraction + 0.5));
    std::size_t validation = static_cast<std::size_t>(std::floor(static_cast<double>(n) * validationFraction + 0.5));
    // A group exists only through a row, so n - 1 cannot wrap. With n = 3 and both fractions 0.5,
    // each count rounds to 2: test keeps 2, validation drops to 0, training gets 1.
    test = std::min(test, n - 1);
    validation = std::min(validation, n - 1 - test);
    split.test.insert(split.test.end(), rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(test));
    split.validation.insert(split.validation.end(), rows.begin() + static_cast<std::ptrdiff_t>(test),
                            rows.begin() + static_cast<std::ptrdiff_t>(test + validation));
    split.training.insert(split.training.end(), rows.begin() + static_cast<std::ptrdiff_t>(test + validation),
                          rows.end());
  }
  std::sort(split.training.begin(), split.training.end());
  std::sort(split.test.begin(), split.test.end());
  std::sort(split.validation.begin(), split.validation.end());
  return split;
}

}  // namespace bp::import
