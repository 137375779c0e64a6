/*
 * Turns evaluated patterns into lines of CSV, with a header and fields chosen by whether a scaling
 * is given. WritePatternTable writes the header, then runs both sets through EvaluatePatterns,
 * whose callback refills one shared line buffer and hands it to Output, so the table is never held
 * whole. With a scaling, Header and AppendInUnits walk the columns separately and have to keep the
 * same order and number of fields, or the values slip under the wrong names.
 */
#include "report/csv_table.h"

#include <algorithm>

namespace bp::report {
namespace {

// A field as CSV writes it: in quotes, each quote doubled, when it holds
// a comma, a quote or a line end.
std::string Field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  // For example, the name 5" pipe becomes "5"" pipe".
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  return quoted + "\"";
}

// The class of a one-hot group of values: the position of the largest.
std::size_t Largest(const double* values, std::size_t width) {
  // Of equal values the first wins: 0.2, 0.7, 0.7 gives 1.
  return static_cast<std::size_t>(std::max_element(values, values + width) - values);
}

// The header of the table in the data's own terms.
std::string Header(const import::Scaling& scaling) {
  std::string line = "set,pattern";
  for (const import::Role role : {import::Role::kInput, import::Role::kTarget})
    for (std::size_t c = 0; c < scaling.columns.size(); ++c) {
      const import::ColumnScaling& column = scaling.columns[c];
      if (column.role != role) continue;
      // The number counts columns of both roles, so an unnamed third column is "column 3" even
      // when it is the first target.
      const std::string& name = column.name.empty() ? "column " + std::to_string(c + 1) : column.name;
      line += "," + Field(name);
      if (role == import::Role::kInput) continue;
      line += "," + Field(name + " predicted");
      if (column.kind != import::ColumnScaling::Kind::kClasses) {
        line += "," + Field(name + " error");
      } else {
        for (const std::string& value : column.classes) line += "," + Field(name + " output " + value);
      }
    }
  return line + "\n";
}

// One pattern's fields after set and pattern, in the data's own terms.
void AppendInUnits(std::string& line, const import::Scaling& scaling, const PatternResult& r, int decimals) {
  // Offsets of the current column's first value, input into r.inputs and output into r.targets and
  // r.outputs alike. They advance by the column's width: after input columns of widths 1 and 3 the
  // next one starts at 4.
  std::size_t input = 0, output = 0;
  for (const import::Role role : {import::Role::kInput, import::Role::kTarget})
    for (const import::ColumnScaling& column : scaling.columns) {
      if (column.role != role) continue;
      const std::size_t width = column.Width();
      const bool classes = column.kind == import::ColumnScaling::Kind::kClasses;
      if (role == import::Role::kInput) {
        line += ',';
        if (classes) {
          line += Field(column.classes[Largest(r.inputs + input, width)]);
        } else {
          AppendValue(line, import::UnscaleNumber(column, r.inputs[input]), decimals);
        }
        input += width;
        continue;
      }
      const double* targets = r.targets + output;
      const double* outputs = r.outputs + output;
      output += width;
      line += ',';
      if (classes) {
        line += Field(column.classes[Largest(targets, width)]) + "," + Field(column.classes[Largest(outputs, width)]);
        // Header writes one name per entry of column.classes, so width has to equal their number.
        for (std::size_t k = 0; k < width; ++k) {
          line += ',';
          AppendValue(line, outputs[k], decimals);
        }
        continue;
      }
      const double target = import::UnscaleNumber(column, targets[0]);
      const double predicted = import::UnscaleNumber(column, outputs[0]);
      AppendValue(line, target, decimals);
      line += ',';
      AppendValue(line, predicted, decimals);
      line += ',';
      // Subtracted after both values are turned back, because r.errors holds the difference of the
      // scaled ones.
      AppendValue(line, target - predicted, decimals);
    }
}

}  // namespace

void WritePatternTable(Network& network, PatternSet& training, PatternSet& test, const import::Scaling* scaling,
                       int decimals, Output& out, Language language) {
  const int in = network.inputCount(), n = network.outputCount();
  std::string line;
  if (scaling != nullptr) {
    line = Header(*scaling);
  } else {
    line = "set,pattern";
    for (int i = 1; i <= in; ++i) line += ",input" + std::to_string(i);
    // Grouped by kind, not by output: two outputs give target1, target2, output1, output2, error1,
    // error2. The rows below follow the same order.
    for (const char* column : {"target", "output", "error"})
      for (int k = 1; k <= n; ++k) line += std::string(",") + column + std::to_string(k);
    line += '\n';
  }
  out.Write(line);
  for (auto [file, set] : {std::pair<PatternSet*, const char*>{&training, "training"}, {&test, "test"}})
    EvaluatePatterns(network, *file, language, [&](const PatternResult& r) {
      // Assigning drops the previous line, or the header on the first pattern.
      line = set;
      line += ',';
      line += std::to_string(r.number);
      if (scaling != nullptr) {
        AppendInUnits(line, *scaling, r, decimals);
      } else {
        for (int i = 0; i < in; ++i) {
          line += ',';
          AppendValue(line, r.inputs[i], decimals);
        }
        for (const double* values : {r.targets, r.outputs, r.errors})
          for (int k = 0; k < n; ++k) {
            line += ',';
            AppendValue(line, values[k], decimals);
          }
      }
      line += '\n';
      out.Write(line);
    });
}

}  // namespace bp::report
