// How the columns of a CSV file become the network's inputs and outputs,
// and back: the contents of scaling.txt.
//
// Each column is an input, a target or ignored. A numeric column is scaled
// linearly,
//   x' = low + (high - low) * ((x - min) / (max - min)),
// computed in doubles in that order (0 when min = max: a constant column),
// or kept as it is; a column of words is one value per class, 1 for the
// row's class and 0 for the others. The network's inputs are the input
// columns in their order, a numeric column giving one input and a column
// of words one per class in the order of its classes; its outputs are the
// target columns in the same way.
//
// scaling.txt, as ScalingText writes it and ParseScalingText reads it
// (the bpimport man page describes it for users):
//
//   # comment lines and blank lines are skipped
//   scaling 1
//   source "iris.csv"
//   delimiter comma                (comma, semicolon or tab)
//   header yes                     (yes or no)
//   column 1 "sepal_length" input number 4.3 7.9 0 1
//   column 4 "id" ignored
//   column 5 "species" target classes 3 "setosa" "versicolor" "virginica"
//
// The column lines come in the file's order, numbered from 1; after the
// role, "number MIN MAX LOW HIGH", "kept" or "classes N NAME...". Numbers
// are written as the shortest decimal that reads back as the same double
// (C form: a full stop, an exponent as e-05). Strings are in double quotes,
// with \" for a quote, \\ for a backslash and \xNN for a byte below 32 or
// 127. Words are separated by blanks or tabs; a line ends at LF or CR LF.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "import/csv.h"
#include "import/text_file.h"

namespace bp::import {

enum class Role { kInput, kTarget, kIgnored };

struct ColumnScaling {
  enum class Kind { kNumber, kKept, kClasses };

  std::string name;  // as the header names it, "" without a header
  Role role = Role::kIgnored;
  Kind kind = Kind::kNumber;
  double min = 0, max = 0;   // kNumber: the least and the greatest training value
  double low = 0, high = 1;  // kNumber: where min and max go
  std::vector<std::string> classes;  // kClasses, in the order of their values

  // The values it gives the network: 0 when ignored, 1 for a number, one
  // per class.
  std::size_t Width() const;
};

struct Scaling {
  std::string source;  // the CSV file it was made from, as named to bpimport
  CsvForm form;
  std::vector<ColumnScaling> columns;

  std::size_t InputCount() const;
  std::size_t OutputCount() const;
};

// x' of a numeric column (kNumber or kKept).
double ScaleNumber(const ColumnScaling& column, double x);
// Back: x = min + (x' - low) / (high - low) * (max - min), in that order;
// min for a constant column.
double UnscaleNumber(const ColumnScaling& column, double scaled);

// The text of scaling.txt.
std::string ScalingText(const Scaling& scaling);
// Reads it back; an ImportError names `name` and the line.
Scaling ParseScalingText(std::string_view text, const std::string& name, Language language);
// Reads the file.
Scaling ReadScalingFile(const std::string& path, Language language);

// A string in the quoted form of scaling.txt.
std::string Quoted(std::string_view text);

// The fields of a row to predict from, in the file's original form: which
// column each field holds. With a header row, each field names a column
// (a name that is no column is an error; the input columns must all be
// named); without one, a row holds the input columns in their order, or
// every column of the file.
std::vector<std::size_t> ColumnsOfHeader(const Scaling& scaling, const std::vector<std::string>& header,
                                         Language language);
// Whether a row is such a header: the file had one, and every field of
// the row is the name of one of its columns.
bool NamesColumns(const Scaling& scaling, const std::vector<std::string>& fields);
std::vector<std::size_t> ColumnsByPosition(const Scaling& scaling, std::size_t fields, Language language);

// A field that cannot be scaled: its index in the row and why.
struct FieldError {
  std::size_t field = 0;
  std::string message;
};

// The network values of the columns of `role` in one row: `fields[n]`
// holds column `columns[n]` (as given by ColumnsOfHeader or
// ColumnsByPosition). Numbers are read in the form of the file's
// delimiter (csv.h). Appends Width() values per column of that role to
// `values`; a missing, empty, non-numeric or unknown class field throws
// FieldError. The trainers saw each value as data.txt holds it, the token
// PatternToken (folder.h) writes, rounded once by ParseReal: a prediction
// that is to agree with v2.txt takes its inputs the same way.
void EncodeRow(const Scaling& scaling, Role role, const std::vector<std::size_t>& columns,
               const std::vector<std::string>& fields, std::vector<double>& values, Language language);

// The outputs of the network in the target columns' own terms, one per
// target column in their order: for a numeric column the value unscaled,
// for a column of classes the class of the largest of its outputs (the
// first on a tie).
struct TargetValue {
  std::size_t column = 0;      // in Scaling::columns
  double value = 0;            // a number column
  std::size_t classIndex = 0;  // a column of classes
  std::span<const double> outputs;  // its outputs
};
std::vector<TargetValue> UnscaleOutputs(const Scaling& scaling, std::span<const double> outputs);

}  // namespace bp::import
