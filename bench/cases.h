// The five generated cases of the benchmark, each from a fixed seed:
//
//   xor         2-3-1       4 / 4          the truth table
//   legacy-max  40-40-41    2000 / 500     inputs k/1024, targets k/64 from a
//                                          random teacher network
//   wide        784-100-10  10000 / 1000   28x28 "pixels" k/256, about 15 %
//                                          of them non-zero: ten shifted, noisy
//                                          stroke prototypes, one-hot targets
//   many-small  8-16-4      200000 / 20000 inputs k/256, four binary targets
//                                          from random linear teachers
//   odd-sizes   53-29-7     3001 / 499     as legacy-max: no size a multiple
//                                          of a vector's lanes or of a block
//
// (network, training / test patterns.) Every value is a multiple of a power
// of two written as its exact decimal, so a reader that rounds correctly
// gets exactly the value meant, and the learning rate is the power of two
// nearest to 1 / (training patterns).
//
// A case folder holds what a run needs with key "P": setup.txt (trend window
// 0, so a run trains exactly `epochs` epochs), data.txt, datatest.txt,
// vahy.dat (the start weights of bpbatch and bponline) and vahy-bpslope.dat
// (the same weights and every slope 1, to be copied over vahy.dat for
// bpslope), and case.json, the sizes and counts for the benchmark's runner.
// The same case and options give the same bytes on every machine: the
// generator draws integers only, and its few real operations are single
// IEEE operations (no library function).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bp::bench {

struct CaseShape {
  std::string name;
  int inputs, hidden, outputs;
  int training, test;  // patterns
  std::uint64_t seed;
};

// The five cases in the order above.
const std::vector<CaseShape>& Cases();

// The case of that name, or nullptr.
const CaseShape* FindCase(const std::string& name);

struct CaseOptions {
  int training = -1;  // patterns; -1: the case's own count
  int test = -1;
  int epochs = 1;  // epochLimit = epochs - 1
  int reportInterval = 10;
};

// The learning rate of a case with `training` patterns: 2^-n with 2^n the
// power of two nearest to `training` (1 for a single pattern), as the
// exponent n.
int LearningRateExponent(int training);

// Writes the case into `folder` (created when missing); throws
// std::runtime_error when a file cannot be written or an option is out of
// range.
void WriteCase(const CaseShape& shape, const CaseOptions& options, const std::string& folder);

// The text of setup.txt: CR LF line ends, a remark after each value.
std::string SetupText(const CaseShape& shape, const CaseOptions& options);

// k / 2^bits as its exact decimal: "0", "1", "0.5", "0.0009765625".
std::string DyadicText(std::uint64_t k, int bits);

}  // namespace bp::bench
