// The texts bpimport writes for the trainers: setup.txt, and data.txt,
// datatest.txt, datavalid.txt of the patterns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "import/dataset.h"

namespace bp::import {

// The learning settings of setup.txt.
struct Settings {
  int hidden = 0;
  double tolerance = 0.1;
  double rate = 0;
  int interval = 20;
  std::int32_t epochs = 5000;
  int window = 0;
};

// The hidden neurons when not given: half the inputs and outputs together,
// rounded up, and at least 3.
int DefaultHidden(std::size_t inputs, std::size_t outputs);

// The learning rate when not given: kRateBudget / P for P training
// patterns, at most kGreatestRate. The batch trainers add up the steps of
// all P patterns before they change a weight (and bponline makes P changes
// an epoch), so this keeps the change of an epoch about the same whatever
// the number of patterns.
inline constexpr double kRateBudget = 10;
inline constexpr double kGreatestRate = 2;
double DefaultRate(std::size_t trainingPatterns);

// A number as a token of the trainers' real form: the shortest decimal
// that reads back as the same double (at most 17 significant digits, an
// exponent as e-5), at most 25 bytes; a magnitude below 1e-40, which the
// trainers read as 0 anyway, is written 0. `value` must fit the trainers
// (FitsTrainers).
std::string PatternToken(double value);

// setup.txt: the eight values, each followed by a remark on its line.
std::string SetupText(const Scaling& scaling, const Settings& settings, std::size_t trainingPatterns, bool rateGiven);

// One pattern a line: its inputs separated by blanks, a tab, its targets;
// CR LF.
std::string PatternText(const PatternSet& set, std::size_t inputs, std::size_t outputs);

}  // namespace bp::import
