/*
 * Turns raw network outputs into the terms of the data and decides when they stand for classes.
 * ReadRunScaling loads, parses and checks the optional scaling; OutputGroups then cuts the output
 * row into one slice per target column, or a single slice when there is no scaling. FindClassRules
 * reads both pattern sets once against those slices and gives a rule per group and set, which
 * TargetClass and OutputClass later apply to single rows. The groups point into the scaling
 * object, so it has to outlive them.
 */
#include "report/units.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "common/file_io.h"
#include "report/summary.h"

namespace bp::report {
namespace {

// scaling.txt holds a line per column and the names of their classes: far
// less than this, so that a larger file is no scaling.txt of bpimport.
constexpr std::uint64_t kLargestScaling = 16 << 20;

// The whole text of an open input.
std::string ReadWhole(const InputFile& file, const std::string& path, Language language) {
  // The descriptor has no owning object here, so each failure closes it before throwing.
  auto fail = [&](const std::string& what) {
    io::Close(file.fd, {Where::kSetupTxt, What::kClose});
    throw ReportError{Printable(path) + ": " + what};
  };
  // Checked before the buffer is allocated, so an oversized file costs no memory.
  if (file.size > kLargestScaling)
    fail(Say(language, "larger than the 16 MiB of any scaling.txt of bpimport",
             "větší než 16 MiB, které má nejvýš scaling.txt programu bpimport"));
  std::string text(static_cast<std::size_t>(file.size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    // A read may return fewer bytes than asked for, so each pass continues at offset `done` until
    // the size known at opening is reached.
    const ssize_t n = io::PRead(file.fd, text.data() + done, text.size() - done, static_cast<off_t>(done),
                                {Where::kSetupTxt, What::kRead});
    if (n < 0) fail(Say(language, "cannot be read", "nelze přečíst"));
    // End of file before that size means the file has shrunk since it was opened.
    if (n == 0) fail(Say(language, "changed while it was read", "se změnil během čtení"));
    done += static_cast<std::size_t>(n);
  }
  io::Close(file.fd, {Where::kSetupTxt, What::kClose});
  return text;
}

std::string Counts(Language language, std::size_t inputs, std::size_t outputs) {
  return Count(language, inputs, "input", "inputs", "vstup", "vstupy", "vstupů") + Say(language, " and ", " a ") +
         Count(language, outputs, "output", "outputs", "výstup", "výstupy", "výstupů");
}

// The position of the one greatest value, or -1 when two share it.
int OneGreatest(const double* values, std::size_t width) {
  // A tie counts only at the current maximum: 0.1 0.1 0.9 gives 2, since the greater 0.9 clears
  // the earlier tie, while 0.9 0.1 0.9 gives -1.
  int best = 0;
  bool shared = false;
  for (std::size_t k = 1; k < width; ++k) {
    if (values[k] > values[best]) {
      best = static_cast<int>(k);
      shared = false;
    } else if (values[k] == values[best]) {
      shared = true;
    }
  }
  return shared ? -1 : best;
}

// One of the two target values as a class name: in the column's units,
// where a value the record files rounded to a hair from 0 is 0.
std::string ValueName(const OutputGroup& group, double value) {
  if (!group.Numeric()) return Figure(value);
  const double unscaled = group.Unscaled(value);
  const double size = std::max(std::fabs(group.column->min), std::fabs(group.column->max));
  // The tolerance follows the column's range: with min -50 and max 50, anything within 5e-8 of 0
  // is shown as 0.
  return Figure(std::fabs(unscaled) <= 1e-9 * size ? 0.0 : unscaled);
}

}  // namespace

std::optional<import::Scaling> ReadRunScaling(RunInputs& inputs, const std::string& path, const SetupParams& setup) {
  const Language language = inputs.language();
  const InputFile file = inputs.Open(path, Where::kSetupTxt, true);
  if (file.fd < 0) return std::nullopt;
  const std::string text = ReadWhole(file, path, language);
  import::Scaling scaling;
  // Parse errors are rethrown as ReportError, the type the other failures here use.
  try {
    scaling = import::ParseScalingText(text, path, language);
  } catch (const import::ImportError& error) {
    throw ReportError{error.message};
  }
  const std::size_t in = scaling.InputCount(), out = scaling.OutputCount();
  // Groups built from the scaling index rows of the network's outputs, so differing counts would
  // make slices and rows disagree.
  if (in != static_cast<std::size_t>(setup.inputCount) || out != static_cast<std::size_t>(setup.outputCount))
    throw ReportError{
        Printable(path) + ": " + Counts(language, in, out) +
        Say(language, ", but the network of setup.txt has ", ", ale síť ze setup.txt má ") +
        Counts(language, static_cast<std::size_t>(setup.inputCount), static_cast<std::size_t>(setup.outputCount)) +
        Say(language, " (--raw leaves scaling.txt out)", " (--raw scaling.txt vynechá)")};
  return scaling;
}

std::string ColumnName(const import::Scaling& scaling, std::size_t column) {
  const std::string& name = scaling.columns[column].name;
  return name.empty() ? "column " + std::to_string(column + 1) : Printable(name);
}

std::vector<OutputGroup> OutputGroups(const import::Scaling* scaling, int outputCount) {
  std::vector<OutputGroup> groups;
  if (scaling == nullptr) {
    groups.push_back({0, static_cast<std::size_t>(outputCount), nullptr, ""});
    return groups;
  }
  std::size_t first = 0;
  for (std::size_t c = 0; c < scaling->columns.size(); ++c) {
    const import::ColumnScaling& column = scaling->columns[c];
    if (column.role != import::Role::kTarget) continue;
    // Slices follow each other in column order: target widths 1, 3, 1 start at 0, 1 and 4.
    groups.push_back({first, column.Width(), &column, ColumnName(*scaling, c)});
    first += column.Width();
  }
  return groups;
}

int ClassRule::TargetClass(const double* targets, std::size_t width) const {
  switch (kind) {
    case Kind::kNone: return -1;
    case Kind::kLargest: return OneGreatest(targets, width);
    // Exact comparison works because low and high are copies of target values, not computed ones;
    // a value that is neither gives -1.
    case Kind::kHalfway: return targets[0] == low ? 0 : targets[0] == high ? 1 : -1;
  }
  return -1;
}

int ClassRule::OutputClass(const double* outputs, std::size_t width) const {
  // With low 0 and high 1, an output of 0.5 is already class 1.
  if (kind == Kind::kHalfway) return outputs[0] >= Halfway() ? 1 : 0;
  int best = 0;
  for (std::size_t k = 1; k < width; ++k)
    if (outputs[k] > outputs[best]) best = static_cast<int>(k);
  return best;
}

ClassRules FindClassRules(const std::vector<OutputGroup>& groups, PatternSet& training, PatternSet& test,
                          int inputCount) {
  // Per set and group: the values its targets take (three are more than
  // two), and whether every target row has one greatest value.
  struct Survey {
    std::vector<double> values;
    bool oneGreatest = true;
    bool any = false;
  };
  auto add = [](std::vector<double>& values, double value) {
    // Stops growing at three entries, enough to tell "more than two" and to keep the search short
    // however many patterns there are.
    if (values.size() <= 2 && std::find(values.begin(), values.end(), value) == values.end()) values.push_back(value);
  };
  std::vector<Survey> surveys[2] = {std::vector<Survey>(groups.size()), std::vector<Survey>(groups.size())};
  std::size_t outputs = 0;
  // The row buffer has to reach the end of the furthest group.
  for (const OutputGroup& g : groups) outputs = std::max(outputs, g.first + g.width);
  std::vector<double> in(static_cast<std::size_t>(inputCount)), targets(outputs);
  PatternSet* sets[2] = {&training, &test};
  for (int s = 0; s < 2; ++s) {
    while (sets[s]->Next(in.data(), targets.data())) {
      for (std::size_t n = 0; n < groups.size(); ++n) {
        const OutputGroup& g = groups[n];
        Survey& survey = surveys[s][n];
        survey.any = true;
        for (std::size_t k = g.first; k < g.first + g.width; ++k) add(survey.values, targets[k]);
        // One row without a single greatest value settles it for the whole set, so later rows skip
        // the test.
        if (g.width >= 2 && survey.oneGreatest && OneGreatest(targets.data() + g.first, g.width) < 0)
          survey.oneGreatest = false;
      }
    }
    // Leaves the set at its first pattern for the next reader.
    sets[s]->Rewind();
  }
  ClassRules rules;
  std::vector<ClassRule>* of[2] = {&rules.training, &rules.test};
  for (int s = 0; s < 2; ++s) {
    for (std::size_t n = 0; n < groups.size(); ++n) {
      const OutputGroup& g = groups[n];
      const Survey& survey = surveys[s][n];
      ClassRule rule;
      // A set without patterns keeps kNone. Several outputs are judged by their own set alone.
      if (survey.any && survey.values.size() <= 2 && g.width >= 2 && survey.oneGreatest) {
        rule.kind = ClassRule::Kind::kLargest;
        for (std::size_t k = 0; k < g.width; ++k)
          rule.names.push_back(g.column != nullptr && k < g.column->classes.size() ? Printable(g.column->classes[k])
                                                                                   : std::to_string(k + 1));
      } else if (survey.any && g.width == 1) {
        // The two values of both sets, else of this one.
        std::vector<double> both = surveys[0][n].values;
        for (const double v : surveys[1][n].values) add(both, v);
        // Training targets all 0 and test targets all 1 give both sets the levels 0 and 1. With 0
        // and 1 against 0 and 2, the union has three values, so each set uses its own two.
        const std::vector<double>& levels = both.size() == 2 ? both : survey.values;
        if (levels.size() == 2 && survey.values.size() <= 2) {
          rule.kind = ClassRule::Kind::kHalfway;
          // Sorted because patterns may show either value first; class 0 must be the lower one, as
          // in TargetClass and OutputClass, and the names follow that order.
          rule.low = std::min(levels[0], levels[1]);
          rule.high = std::max(levels[0], levels[1]);
          for (const double v : {rule.low, rule.high}) rule.names.push_back(ValueName(g, v));
        }
      }
      // Pushed even when the kind is kNone, so that index n means the same group in `groups` and
      // in both rule lists.
      of[s]->push_back(std::move(rule));
    }
  }
  return rules;
}

}  // namespace bp::report
