// From the rows of a CSV file to the patterns of the trainers: the roles
// and kinds of the columns, the rows checked, the split, the scaling
// fitted on the training part and every part encoded with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/csv.h"
#include "import/scaling.h"
#include "import/split.h"

namespace bp::import {

// A CSV file read: its form and its data rows (the header row taken out).
struct CsvTable {
  std::string file;  // as named on the command line
  CsvForm form;
  std::vector<std::string> names;  // one per column: the header's, or ""
  std::vector<CsvRow> rows;
};

// The delimiter and the header as given, or else found from the text. The
// number of columns is the header's, or the count of fields most rows
// have. A text without rows is an error.
CsvTable ParseCsvTable(const std::string& file, std::string_view text, std::optional<char> delimiter,
                       std::optional<bool> header, Language language);

struct ImportOptions {
  std::vector<std::string> targets;  // names or numbers from 1; empty: the last column
  std::vector<std::string> ignored;
  bool skipBad = false;
  bool scaleInputs = true;
  double targetLow = 0.1, targetHigh = 0.9;
  double testFraction = 0.2, validationFraction = 0;
  std::uint64_t seed = kDefaultSeed;
};

// Patterns one after another: the inputs, then the targets; and the line
// of the file each came from.
struct PatternSet {
  std::vector<double> values;
  std::vector<std::uint64_t> lines;
  std::size_t size() const { return lines.size(); }
};

struct Dataset {
  Scaling scaling;
  PatternSet training, test, validation;
  std::size_t rows = 0;               // the rows of the file that are used
  std::vector<std::string> skipped;   // why each row left out was (--skip-bad)
  std::vector<std::size_t> constant;  // numeric columns with one training value
  std::vector<std::size_t> empty;     // columns empty in every row, left out
  bool stratified = false;            // the split kept the classes' shares
};

// `test`, when given, is the test part (then testFraction plays no part),
// scaled as the training part. Errors name the file, the line and the
// column (exit 2 for the program).
Dataset BuildDataset(const CsvTable& main, const CsvTable* test, const ImportOptions& options, Language language);

// The values beyond which the trainers refuse a number (their six-byte
// range, about 1.7e38).
bool FitsTrainers(double value);

}  // namespace bp::import
