// The outputs in the data's own terms.
//
// When bpimport made the folder, scaling.txt says how each target column
// became outputs: a column of numbers one output, scaled, and a column of
// classes one output per class. The outputs are then read in groups, one
// per target column; without scaling.txt (or with --raw) all outputs are
// one group.
//
// A group names classes when its targets do:
//   - several outputs, whose target rows each have one greatest value and
//     take two values in all (0 and 1, 0.1 and 0.9, ...): the class is the
//     position of the greatest value, and of the outputs the largest (the
//     first of equals);
//   - one output whose targets take two values: the class is the lower or
//     the higher value, and an output at or above halfway between them is
//     the higher one.
// The classes are named by scaling.txt (its class names, or the two
// values in the column's units), else by their numbers or the two values.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "import/scaling.h"
#include "report/run_files.h"

namespace bp::report {

inline constexpr const char* kScalingTxt = "scaling.txt";

// scaling.txt of the run when it is there (std::nullopt when not): read
// through `inputs` as every input is, and refused when it is not what
// bpimport writes or does not fit the network of setup.txt.
std::optional<import::Scaling> ReadRunScaling(RunInputs& inputs, const std::string& path, const SetupParams& setup);

// The outputs first..first+width-1 (from 0) of one target column.
struct OutputGroup {
  std::size_t first = 0, width = 0;
  const import::ColumnScaling* column = nullptr;  // null without scaling.txt
  std::string name;                               // the column's name as shown, "" without scaling.txt

  // A column of numbers: its errors can be given in its own units.
  bool Numeric() const { return column != nullptr && column->kind != import::ColumnScaling::Kind::kClasses; }
  double Unscaled(double value) const { return import::UnscaleNumber(*column, value); }
};

// The groups of `scaling`'s target columns, or one of all outputs.
std::vector<OutputGroup> OutputGroups(const import::Scaling* scaling, int outputCount);

// A column's name as the texts show it: its header name, or "column N".
std::string ColumnName(const import::Scaling& scaling, std::size_t column);

// How a group's values are classes.
struct ClassRule {
  enum class Kind { kNone, kLargest, kHalfway };
  Kind kind = Kind::kNone;
  double low = 0, high = 0;        // kHalfway: the two target values
  std::vector<std::string> names;  // one per class

  std::size_t classes() const { return names.size(); }
  // The class of a group's targets: -1 when they are none.
  int TargetClass(const double* targets, std::size_t width) const;
  // The class the outputs give.
  int OutputClass(const double* outputs, std::size_t width) const;
  // kHalfway: the output at and above which the higher value is meant.
  double Halfway() const { return low + (high - low) / 2; }
};

// Finds out, from the targets of every pattern of both sets (read from
// their first pattern, then rewound), which groups name classes in each
// set: a set's targets decide for the set, the two values of a single
// output being those of both sets when they take two together.
struct ClassRules {
  std::vector<ClassRule> training, test;  // one per group
};
ClassRules FindClassRules(const std::vector<OutputGroup>& groups, PatternSet& training, PatternSet& test,
                          int inputCount);

}  // namespace bp::report
