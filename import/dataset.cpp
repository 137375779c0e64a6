/*
 * Turns the rows of a CSV file into encoded patterns in two stages: the text first becomes a table
 * with its form, names and data rows, and the table then becomes training, test and validation
 * sets. In the second stage the order of the steps carries the logic: roles, then kinds, then the
 * check of the rows, then the class lists, the split, the scaling and the encoding. Each step
 * relies on what the earlier ones settled, so the later ones index fields and read numbers without
 * checking again. Problems leave as ImportError, except bad rows under skipBad, which are
 * collected as texts.
 */
#include "import/dataset.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

#include "common/real6.h"

namespace bp::import {
namespace {

using report::Printable;
using report::Say;

// Settled by a majority of the main file's fields in BuildDataset, not by the user. A tie, or a
// column with nothing to count, stays kNumber.
enum class Kind { kNumber, kWords };

// Columns count from 0 inside and from 1 in messages. The bound check is needed because a row with
// too many fields is reported at a column the table lacks: six fields in a file of five columns
// give "column 6" with no name.
std::string ColumnText(const CsvTable& table, std::size_t c, Language language) {
  std::string text = Say(language, "column ", "sloupec ") + std::to_string(c + 1);
  if (c < table.names.size() && !table.names[c].empty()) text += " (" + Printable(table.names[c]) + ")";
  return text;
}

// "iris.csv, line 7, column 3 (petal_length): "
std::string At(const CsvTable& table, std::uint64_t line, std::optional<std::size_t> column, Language language) {
  // The names may still be empty here, as when the header row itself is broken; the message then
  // gives the bare column number.
  std::string text = Printable(table.file) + Say(language, ", line ", ", řádek ") + std::to_string(line);
  if (column) text += ", " + ColumnText(table, *column, language);
  return text + ": ";
}

std::string Quote(const std::string& field) { return "\"" + Printable(field) + "\""; }

// The column a --target or --ignore names: a name of the header, else a
// number from 1.
std::size_t ResolveColumn(const CsvTable& table, const std::string& given, Language language) {
  // Names are tried before numbers, so a header that calls its first column "3" makes "3" mean
  // that first column. A name found twice is an error instead of a silent choice of the first.
  std::vector<std::size_t> named;
  for (std::size_t c = 0; c < table.names.size(); ++c)
    if (table.form.header && table.names[c] == given) named.push_back(c);
  if (named.size() == 1) return named[0];
  if (named.size() > 1)
    throw ImportError{Printable(table.file) + Say(language, ": the header names more than one column ",
                                                  ": záhlaví jmenuje víc sloupců ") +
                      Quote(given) + Say(language, "; give its number", "; zadejte jeho číslo")};
  // At most nine digits are accepted, so std::stoul cannot overflow even where unsigned long has
  // 32 bits. "0" passes this test but fails the range check below and ends in the error.
  if (!given.empty() && std::all_of(given.begin(), given.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
      given.size() < 10) {
    const std::size_t n = std::stoul(given);
    if (n >= 1 && n <= table.names.size()) return n - 1;
  }
  std::string list;
  if (table.form.header)
    for (const std::string& name : table.names) list += (list.empty() ? "" : ", ") + Printable(name);
  throw ImportError{Printable(table.file) + Say(language, ": no column ", ": žádný sloupec ") + Quote(given) + " (" +
                    (table.form.header ? Say(language, "the columns are ", "sloupce jsou ") + list + ", "
                                       : std::string()) +
                    Say(language, "or a number from 1 to ", "nebo číslo od 1 do ") + std::to_string(table.names.size()) +
                    ")"};
}

// Three lists indexed by the same column number. The class lists stay empty for columns of
// numbers, and they must be sorted before a check with `known`, which searches them by bisection.
struct Columns {
  std::vector<Role> roles;
  std::vector<Kind> kinds;
  std::vector<std::vector<std::string>> classes;  // the values of each column of words, sorted
};

// What is wrong with a row, "" when nothing is. With `known`, a word must
// be one of its column's values.
std::string RowProblem(const CsvTable& table, const CsvRow& row, const Columns& columns, bool known,
                       const std::string& knownFile, Language language) {
  // The checks run from the whole row to the single field. A row with broken quotes keeps only the
  // fields before the fault, so testing the count first would blame the wrong thing. Past the
  // count check, every column index below n is valid in the row.
  const std::size_t n = table.names.size();
  if (row.fault == CsvRow::Fault::kUnclosedQuote)
    return At(table, row.line, row.faultField, language) +
           Say(language, "a quoted field that is never closed", "pole v uvozovkách, které se neuzavře");
  if (row.fault == CsvRow::Fault::kTextAfterQuote)
    return At(table, row.line, row.faultField, language) +
           Say(language, "text after the closing quote of a field", "text za uzavírací uvozovkou pole");
  // The minimum points at the first field that is missing or too many. In a file of five columns,
  // a row of three fields is reported at column 4 and a row of seven at column 6.
  if (row.fields.size() != n)
    return At(table, row.line, std::min(row.fields.size(), n), language) + Say(language, "the row has ", "řádek má ") +
           std::to_string(row.fields.size()) + Say(language, " fields, the file ", " polí, soubor ") +
           std::to_string(n) + Say(language, " columns", " sloupců");
  for (std::size_t c = 0; c < n; ++c) {
    // An ignored column may be empty or hold anything, but its field still counts towards the
    // length of the row.
    if (columns.roles[c] == Role::kIgnored) continue;
    const std::string& field = row.fields[c];
    if (field.empty()) return At(table, row.line, c, language) + Say(language, "missing value", "chybí hodnota");
    // Words are compared with the class list only when `known` is set. The main file is checked
    // without it, because its class lists are built from the rows that pass here.
    if (columns.kinds[c] == Kind::kNumber) {
      double value = 0;
      const NumberForm form = ParseNumber(field, table.form.delimiter, value);
      if (form == NumberForm::kNotNumber)
        return At(table, row.line, c, language) + Quote(field) +
               Say(language, " is not a number (the column holds numbers)", " není číslo (sloupec obsahuje čísla)");
      if (form == NumberForm::kOutOfRange)
        return At(table, row.line, c, language) + Quote(field) +
               Say(language, " is beyond the range of numbers", " je mimo rozsah čísel");
    } else if (known && !std::binary_search(columns.classes[c].begin(), columns.classes[c].end(), field)) {
      return At(table, row.line, c, language) + Quote(field) +
             Say(language, " does not occur in this column of ", " se v tomto sloupci souboru ") + Printable(knownFile) +
             Say(language, "", " nevyskytuje");
    }
  }
  return "";
}

// The rows without a problem; the others are an error, or with --skip-bad
// left out and counted.
std::vector<std::size_t> GoodRows(const CsvTable& table, const Columns& columns, bool known, const std::string& knownFile,
                                  const ImportOptions& options, std::vector<std::string>& skipped, Language language) {
  // The result holds indices into table.rows, in file order, not copies. Without skipBad the first
  // problem ends the import. With it, the texts are appended, so the calls for the main and the
  // test file share one list.
  std::vector<std::size_t> good;
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    const std::string problem = RowProblem(table, table.rows[r], columns, known, knownFile, language);
    if (problem.empty()) {
      good.push_back(r);
    } else if (options.skipBad) {
      skipped.push_back(problem);
    } else {
      throw ImportError{problem};
    }
  }
  return good;
}

// The form that ParseNumber returns is dropped. Call this only for a row GoodRows has kept and a
// column that holds numbers and is not ignored, since those fields were already parsed
// successfully.
double NumberOf(const CsvTable& table, const CsvRow& row, std::size_t c) {
  double value = 0;
  ParseNumber(row.fields[c], table.form.delimiter, value);
  return value;
}

// The patterns of the rows, encoded with the scaling; a value the trainers
// would refuse is an error at its row and column.
void Encode(const CsvTable& table, const std::vector<std::size_t>& rows, const Scaling& scaling, PatternSet& set,
            Language language) {
  // A file read for training carries every column, so field i belongs to column i and the mapping
  // EncodeRow expects is the identity.
  std::vector<std::size_t> all(scaling.columns.size());
  std::iota(all.begin(), all.end(), 0);
  // The column of each value of a pattern.
  std::vector<std::size_t> columnOf;
  // Inputs before targets, each column repeated by its width, in step with the two EncodeRow calls
  // below. If column 0 is a target of three classes and column 1 a numeric input, the list is 1,
  // 0, 0, 0.
  for (const Role role : {Role::kInput, Role::kTarget})
    for (std::size_t c = 0; c < scaling.columns.size(); ++c)
      if (scaling.columns[c].role == role) columnOf.insert(columnOf.end(), scaling.columns[c].Width(), c);
  for (const std::size_t r : rows) {
    const CsvRow& row = table.rows[r];
    // Where this row's values begin in the shared vector; v - first is then the place within the
    // pattern, and columnOf turns it into a column.
    const std::size_t first = set.values.size();
    try {
      EncodeRow(scaling, Role::kInput, all, row.fields, set.values, language);
      EncodeRow(scaling, Role::kTarget, all, row.fields, set.values, language);
    } catch (const FieldError& error) {
      // The position in a FieldError counts fields of the row. With the identity mapping it is the
      // column number too, so it can go straight into the message.
      throw ImportError{At(table, row.line, error.field, language) + error.message};
    }
    // Scaling does not clamp, so a row outside the training range can still grow too large. With a
    // training range of 0 to 1 and targets from 0.1 to 0.9, a test value of 1e39 becomes about
    // 8e38 and is refused.
    for (std::size_t v = first; v < set.values.size(); ++v)
      if (!FitsTrainers(set.values[v]))
        throw ImportError{At(table, row.line, columnOf[v - first], language) + Quote(row.fields[columnOf[v - first]]) +
                          Say(language, " becomes ", " se změní na ") + std::to_string(set.values[v]) +
                          Say(language, ", beyond the numbers the trainers read (about 1.7e38)",
                              ", mimo čísla, která trenéři čtou (asi 1,7e38)")};
    // One line number per pattern: PatternSet::size() counts these, so they must stay in step with
    // the values.
    set.lines.push_back(row.line);
  }
}

}  // namespace

// A NaN compares false with everything, so it is refused here just as infinity is.
bool FitsTrainers(double value) { return std::fabs(value) <= kMaxReal; }

CsvTable ParseCsvTable(const std::string& file, std::string_view text, std::optional<char> delimiter,
                       std::optional<bool> header, Language language) {
  CsvTable table;
  table.file = file;
  // The mark has to go before the delimiter is sought and the rows are split, or it would become
  // part of the first field and spoil the first column's name.
  text = WithoutByteOrderMark(text);
  table.form.delimiter = delimiter ? *delimiter : SniffDelimiter(text);
  if (table.form.delimiter == 0)
    throw ImportError{Printable(file) + Say(language,
                                            ": no comma, semicolon or tab separates its fields (a file of one column?); "
                                            "--delimiter names the delimiter",
                                            ": pole neodděluje čárka, středník ani tabulátor (soubor o jednom sloupci?); "
                                            "oddělovač udává --delimiter")};
  table.rows = SplitRows(text, table.form.delimiter);
  if (table.rows.empty()) throw ImportError{Printable(file) + Say(language, ": holds no rows", ": neobsahuje žádné řádky")};
  // The guess is made only when the caller gave no answer; a given false keeps even a row of words
  // as data.
  table.form.header = header ? *header : LooksLikeHeader(table.rows, table.form.delimiter);
  if (table.form.header) {
    const CsvRow& first = table.rows.front();
    if (first.fault != CsvRow::Fault::kNone)
      throw ImportError{At(table, first.line, first.faultField, language) +
                        Say(language, "the header row's quotes are broken", "uvozovky řádku záhlaví jsou porušené")};
    // The names are copied before the row is erased. The other rows keep their line numbers,
    // because each carries its own.
    table.names = first.fields;
    table.rows.erase(table.rows.begin());
    if (table.rows.empty())
      throw ImportError{Printable(file) + Say(language, ": holds a header but no rows", ": obsahuje záhlaví, ale žádné řádky")};
  } else {
    // The count of fields most rows have (the first row's on a tie).
    std::map<std::size_t, std::size_t> counts;
    // The search starts from the first row's count, and only a strictly more frequent count
    // replaces it. If the first row has 3 fields, and 3 occurs twice while 4 and 5 occur five
    // times each, 4 wins: the map runs upwards and 5 is not more frequent than 4.
    for (const CsvRow& row : table.rows) ++counts[row.fields.size()];
    std::size_t columns = table.rows.front().fields.size();
    for (const auto& [count, rows] : counts)
      if (rows > counts[columns]) columns = count;
    table.names.assign(columns, "");
  }
  return table;
}

Dataset BuildDataset(const CsvTable& main, const CsvTable* test, const ImportOptions& options, Language language) {
  const std::size_t n = main.names.size();
  Dataset data;
  Columns columns;
  // Every column starts as a numeric input; the steps below only change the exceptions.
  columns.roles.assign(n, Role::kInput);
  columns.kinds.assign(n, Kind::kNumber);
  columns.classes.resize(n);

  // The roles: ignored as asked or empty in every row, the targets as
  // asked or the last column, the rest inputs.
  std::vector<bool> asked(n, false);
  // `asked` remembers what the user wanted ignored, apart from the role, which is also set for
  // empty columns. The check of the targets and the list of empty columns both need that
  // difference.
  for (const std::string& given : options.ignored) {
    const std::size_t c = ResolveColumn(main, given, language);
    columns.roles[c] = Role::kIgnored;
    asked[c] = true;
  }
  std::vector<std::size_t> targets;
  for (const std::string& given : options.targets) {
    const std::size_t c = ResolveColumn(main, given, language);
    if (asked[c])
      throw ImportError{ColumnText(main, c, language) +
                        Say(language, " is both a target and ignored", " je cílový i vynechaný zároveň")};
    // Naming a target twice does no harm: its role is set twice, and the key for the split repeats
    // a word.
    targets.push_back(c);
  }
  for (std::size_t c = 0; c < n; ++c) {
    // A row too short to reach the column counts as empty there, so broken rows do not keep an
    // otherwise empty column alive.
    const bool empty = std::all_of(main.rows.begin(), main.rows.end(),
                                   [&](const CsvRow& row) { return c >= row.fields.size() || row.fields[c].empty(); });
    if (!empty) continue;
    // An empty column drops out quietly unless it was named as a target; then there is nothing to
    // learn and the import stops.
    if (std::find(targets.begin(), targets.end(), c) != targets.end())
      throw ImportError{Printable(main.file) + ": " + ColumnText(main, c, language) +
                        Say(language, " is empty in every row", " je prázdný v každém řádku")};
    if (!asked[c]) data.empty.push_back(c);
    columns.roles[c] = Role::kIgnored;
  }
  if (targets.empty()) {
    // This runs after the empty columns are ignored, so a delimiter at the end of every line does
    // not make the blank last column the target. The condition tests c and then lowers it, which
    // lets the unsigned index reach 0 and stop.
    for (std::size_t c = n; c-- > 0;)
      if (columns.roles[c] != Role::kIgnored) {
        targets.push_back(c);
        break;
      }
  }
  for (const std::size_t c : targets) columns.roles[c] = Role::kTarget;
  // The targets can still be empty here when every column is ignored.
  if (std::count(columns.roles.begin(), columns.roles.end(), Role::kInput) == 0 || targets.empty())
    throw ImportError{Printable(main.file) + Say(language, ": no column is left for the inputs",
                                                 ": pro vstupy nezbyl žádný sloupec")};

  // The kinds: a column of more numbers than words holds numbers.
  for (std::size_t c = 0; c < n; ++c) {
    // Broken rows, rows of the wrong length and empty fields have no vote. A number beyond the
    // range of a double counts as a number. With three numbers and two words the column is
    // numeric, and the two words become problems of their rows.
    std::size_t numbers = 0, words = 0;
    for (const CsvRow& row : main.rows) {
      if (row.fault != CsvRow::Fault::kNone || row.fields.size() != n || row.fields[c].empty()) continue;
      double value = 0;
      ++(ParseNumber(row.fields[c], main.form.delimiter, value) == NumberForm::kNotNumber ? words : numbers);
    }
    if (words > numbers) columns.kinds[c] = Kind::kWords;
  }

  // Roles and kinds must be final before this call, since the check depends on both.
  const std::vector<std::size_t> good = GoodRows(main, columns, false, "", options, data.skipped, language);
  if (good.empty())
    throw ImportError{Printable(main.file) + Say(language, ": no row is left", ": nezbyl žádný řádek")};
  data.rows = good.size();
  for (std::size_t c = 0; c < n; ++c) {
    if (columns.kinds[c] != Kind::kWords) continue;
    // The classes come from all good rows, not just the training rows, so a value that lands only
    // in the test or validation part still has its output. The sorted order fixes which output
    // stands for which class.
    for (const std::size_t r : good) columns.classes[c].push_back(main.rows[r].fields[c]);
    std::sort(columns.classes[c].begin(), columns.classes[c].end());
    columns.classes[c].erase(std::unique(columns.classes[c].begin(), columns.classes[c].end()), columns.classes[c].end());
  }

  // The given test part: the same columns.
  std::vector<std::size_t> testRows;
  if (test != nullptr) {
    if (test->names.size() != n)
      throw ImportError{Printable(test->file) + Say(language, " has ", " má ") + std::to_string(test->names.size()) +
                        Say(language, " columns, ", " sloupců, ") + Printable(main.file) + " " + std::to_string(n)};
    // Names are compared only when both files have a header; otherwise the columns match by
    // position alone.
    for (std::size_t c = 0; c < n; ++c)
      if (main.form.header && test->form.header && test->names[c] != main.names[c])
        throw ImportError{Printable(test->file) + ": " + ColumnText(*test, c, language) +
                          Say(language, " is called " + Quote(main.names[c]) + " in " + Printable(main.file),
                              " se v souboru " + Printable(main.file) + " jmenuje " + Quote(main.names[c]))};
    // The outputs are fixed by the main file's classes, so a word that occurs only in the test
    // file has none and counts as a problem of its row.
    testRows = GoodRows(*test, columns, true, main.file, options, data.skipped, language);
  }

  // The split, by the classes of the targets when they are words.
  std::vector<std::size_t> groups(good.size(), 0);
  std::map<std::vector<std::string>, std::size_t> classes;
  for (std::size_t g = 0; g < good.size(); ++g) {
    std::vector<std::string> key;
    for (const std::size_t c : targets)
      if (columns.kinds[c] == Kind::kWords) key.push_back(main.rows[good[g]].fields[c]);
    if (key.empty()) continue;
    data.stratified = true;
    // The size is taken before the insertion, so a new key gets the next number from 0 and a known
    // key keeps its own: the targets a, b, a give the groups 0, 1, 0.
    groups[g] = classes.try_emplace(key, classes.size()).first->second;
  }
  // With a separate test file the fraction for the test part is 0, so that share of the main file
  // is not held back.
  const Split split =
      SplitRows(groups, test != nullptr ? 0 : options.testFraction, options.validationFraction, options.seed);
  // The split speaks of places in `good`, not of rows. With good rows 0, 2, 3, the picks 1 and 2
  // mean the table rows 2 and 3.
  auto rowsOf = [&](const std::vector<std::size_t>& picked) {
    std::vector<std::size_t> rows;
    for (const std::size_t g : picked) rows.push_back(good[g]);
    return rows;
  };
  const std::vector<std::size_t> training = rowsOf(split.training);

  // The scaling, fitted on the training rows.
  Scaling& scaling = data.scaling;
  scaling.source = main.file;
  scaling.form = main.form;
  for (std::size_t c = 0; c < n; ++c) {
    ColumnScaling column;
    column.name = main.names[c];
    column.role = columns.roles[c];
    if (column.role != Role::kIgnored && columns.kinds[c] == Kind::kWords) {
      column.kind = ColumnScaling::Kind::kClasses;
      column.classes = columns.classes[c];
    } else if (column.role != Role::kIgnored) {
      // Starting from the first training row instead of zero keeps the range right when all values
      // lie on one side of zero.
      column.min = column.max = NumberOf(main, main.rows[training.front()], c);
      for (const std::size_t r : training) {
        const double x = NumberOf(main, main.rows[r], c);
        column.min = std::min(column.min, x);
        column.max = std::max(column.max, x);
      }
      // Two finite ends can have an infinite difference: -1e308 and 1e308 lie 2e308 apart.
      // ScaleNumber divides by this difference.
      if (!std::isfinite(column.max - column.min))
        throw ImportError{Printable(main.file) + ": " + ColumnText(main, c, language) +
                          Say(language, ": its values span more than a double holds",
                              ": jeho hodnoty sahají dál, než pojme double")};
      // Only a note for the caller; the column stays in the patterns. ScaleNumber avoids the
      // division by a zero range, unless the column is kept as it is.
      if (column.min == column.max) data.constant.push_back(c);
      // Targets are scaled to the requested range even when scaleInputs is off. Scaled inputs keep
      // the low and high that a new ColumnScaling starts with.
      if (column.role == Role::kTarget) {
        column.low = options.targetLow;
        column.high = options.targetHigh;
      } else if (!options.scaleInputs) {
        column.kind = ColumnScaling::Kind::kKept;
      }
    }
    // Ignored columns are stored too, so an index into the scaling remains the column's index in
    // the file.
    scaling.columns.push_back(std::move(column));
  }

  // The training part is encoded first, so when several parts hold a value the trainers refuse,
  // the training row is the one reported.
  Encode(main, training, scaling, data.training, language);
  if (test != nullptr)
    Encode(*test, testRows, scaling, data.test, language);
  else
    Encode(main, rowsOf(split.test), scaling, data.test, language);
  Encode(main, rowsOf(split.validation), scaling, data.validation, language);
  return data;
}

}  // namespace bp::import
