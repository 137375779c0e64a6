/*
 * Converts between the fields of a CSV row and the numbers of the network in both directions, and
 * saves the rules for it as text that can be read back. The order of the columns in a Scaling
 * fixes the place of each input and output, so encoding and unscaling walk them in the same order.
 * A caller with a new row first works out which column each field belongs to, by header or by
 * position, and passes that mapping to EncodeRow. The writer and the parser of the text mirror
 * each other: a change to a line's form must be made in both.
 */
#include "import/scaling.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace bp::import {
namespace {

using report::Say;

// The shortest digits that read back as the same double, so a scaling saved and loaded again
// computes exactly as before. The locale plays no part.
std::string Shortest(double value) {
  char text[64];
  const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// ParseScalingText compares with these same words, so they are part of the file format.
std::string_view RoleWord(Role role) {
  switch (role) {
    case Role::kInput: return "input";
    case Role::kTarget: return "target";
    case Role::kIgnored: return "ignored";
  }
  return "";
}

// The words of one line of scaling.txt; a quoted string is one word,
// unquoted.
struct Word {
  std::string text;
  // The distinction matters later: a quoted word starting with # begins no comment, and a quoted
  // number is refused. Only a quoted word can be empty.
  bool quoted = false;
};

// Made anew for each line so that its errors can name the line. It holds a reference to the file
// name, which must outlive it.
class LineParser {
 public:
  LineParser(const std::string& name, std::uint64_t line, Language language)
      : name_(name), line_(line), language_(language) {}

  ImportError Error(std::string_view english, std::string_view czech) const {
    return ImportError{report::Printable(name_) + Say(language_, ", line ", ", řádek ") + std::to_string(line_) +
                       ": " + Say(language_, english, czech)};
  }

  std::vector<Word> Split(std::string_view text) const {
    std::vector<Word> words;
    std::size_t i = 0;
    // The loop ends only by the return at the end of the text or by an error.
    while (true) {
      while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
      if (i >= text.size()) return words;
      Word word;
      if (text[i] == '"') {
        word.quoted = true;
        ++i;
        // Tells a string that ended at its quote from one that ran out of text.
        bool closed = false;
        while (i < text.size()) {
          const char c = text[i++];
          if (c == '"') {
            closed = true;
            break;
          }
          if (c != '\\') {
            word.text.push_back(c);
            continue;
          }
          // A backslash as the last character leaves the string open, so it is reported as a
          // missing closing quote.
          if (i >= text.size()) break;
          const char e = text[i++];
          if (e == '"' || e == '\\') {
            word.text.push_back(e);
          } else if (e == 'x' && i + 2 <= text.size() && std::isxdigit(static_cast<unsigned char>(text[i])) &&
                     std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
            // Two hex digits make one byte: \x0A gives a line feed. Quoted writes line ends this
            // way, so a name that holds one still stays on a single line of the file.
            word.text.push_back(static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
            i += 2;
          } else {
            throw Error("a backslash in a string is \\\", \\\\ or \\xNN",
                        "zpětné lomítko v řetězci je \\\", \\\\ nebo \\xNN");
          }
        }
        if (!closed) throw Error("a string without its closing quote", "řetězec bez uzavírací uvozovky");
        // Without this check "a"b would pass as two words and the counts of words would mislead.
        if (i < text.size() && text[i] != ' ' && text[i] != '\t')
          throw Error("a blank must follow a string", "za řetězcem musí být mezera");
      } else {
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') word.text.push_back(text[i++]);
      }
      words.push_back(std::move(word));
    }
  }

  // The whole word must be used up, so "1.5x" fails. std::from_chars also reads "inf" and "nan",
  // hence the test for a finite value, and it takes no leading plus sign.
  double Number(const Word& word) const {
    double value = 0;
    const char* end = word.text.data() + word.text.size();
    const std::from_chars_result result = std::from_chars(word.text.data(), end, value);
    if (word.quoted || result.ec != std::errc() || result.ptr != end || !std::isfinite(value))
      throw Error("\"" + report::Printable(word.text) + "\" is not a number",
                  "\"" + report::Printable(word.text) + "\" není číslo");
    return value;
  }

 private:
  const std::string& name_;
  std::uint64_t line_;
  Language language_;
};

}  // namespace

std::size_t ColumnScaling::Width() const {
  // The role is asked first, because an ignored column takes no place in a pattern whatever its
  // kind. Otherwise a column of three classes takes three values and a number takes one.
  if (role == Role::kIgnored) return 0;
  return kind == Kind::kClasses ? classes.size() : 1;
}

std::size_t Scaling::InputCount() const {
  // Sums widths, not columns: two numeric inputs and one input of three classes make 5.
  std::size_t n = 0;
  for (const ColumnScaling& c : columns)
    if (c.role == Role::kInput) n += c.Width();
  return n;
}

std::size_t Scaling::OutputCount() const {
  std::size_t n = 0;
  for (const ColumnScaling& c : columns)
    if (c.role == Role::kTarget) n += c.Width();
  return n;
}

double ScaleNumber(const ColumnScaling& column, double x) {
  // Values outside the fitted range are not clamped. With min 0, max 10, low 0.1 and high 0.9, 5
  // becomes 0.5 and 12 becomes 1.06.
  if (column.kind == ColumnScaling::Kind::kKept) return x;
  // A constant column would divide by zero below.
  if (column.min == column.max) return 0;
  // x' = low + (high - low) * ((x - min) / (max - min))
  return column.low + (column.high - column.low) * ((x - column.min) / (column.max - column.min));
}

double UnscaleNumber(const ColumnScaling& column, double scaled) {
  // The reverse of ScaleNumber: with min 0, max 10, low 0.1 and high 0.9, 0.5 gives 5 again. The
  // formula needs low and high to differ, which ParseScalingText checks.
  if (column.kind == ColumnScaling::Kind::kKept) return scaled;
  // ScaleNumber turned the constant into 0, so the output carries no information and the one known
  // value is the answer.
  if (column.min == column.max) return column.min;
  // x = min + (x' - low) / (high - low) * (max - min)
  return column.min + (scaled - column.low) / (column.high - column.low) * (column.max - column.min);
}

std::string Quoted(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, the bytes from 128 up are negative and would count as below 32. As
    // unsigned values they pass unchanged, so UTF-8 names stay readable.
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (b < 32 || b == 127) {
      out += "\\x";
      // The high half of the byte, then the low half: a tab, 9, becomes \x09.
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

std::string ScalingText(const Scaling& scaling) {
  std::string out =
      "# Made by bpimport: how the columns of the CSV file become the network's\n"
      "# inputs and outputs (see the bpimport man page).\n"
      "scaling 1\n";
  out += "source " + Quoted(scaling.source) + "\n";
  out += "delimiter " + std::string(DelimiterName(scaling.form.delimiter)) + "\n";
  out += std::string("header ") + (scaling.form.header ? "yes" : "no") + "\n";
  for (std::size_t c = 0; c < scaling.columns.size(); ++c) {
    const ColumnScaling& column = scaling.columns[c];
    // Numbered from 1 without gaps, as the parser demands.
    out += "column " + std::to_string(c + 1) + " " + Quoted(column.name) + " " + std::string(RoleWord(column.role));
    // The line of an ignored column ends after its role; its kind and range are not saved.
    if (column.role != Role::kIgnored) {
      switch (column.kind) {
        case ColumnScaling::Kind::kNumber:
          out += " number " + Shortest(column.min) + " " + Shortest(column.max) + " " + Shortest(column.low) + " " +
                 Shortest(column.high);
          break;
        case ColumnScaling::Kind::kKept: out += " kept"; break;
        case ColumnScaling::Kind::kClasses:
          // The count comes before the names so that the parser can tell a shortened line from a
          // complete one.
          out += " classes " + std::to_string(column.classes.size());
          for (const std::string& name : column.classes) out += " " + Quoted(name);
          break;
      }
    }
    out += "\n";
  }
  return out;
}

Scaling ParseScalingText(std::string_view text, const std::string& name, Language language) {
  Scaling scaling;
  bool version = false, delimiter = false, header = false;
  std::uint64_t lineNumber = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // A last line without a line end runs to the end of the text; pos then lies past it and the
    // loop stops.
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNumber;
    // Files with CR LF line ends are read as well.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const LineParser parser(name, lineNumber, language);
    const std::vector<Word> words = parser.Split(line);
    // A blank line gives no words, so that is tested first. An unquoted word has at least one
    // character, which makes the look at its first one valid.
    if (words.empty() || (!words[0].quoted && words[0].text[0] == '#')) continue;
    const std::string& key = words[0].text;
    // The count includes the key itself, while the message counts only the words after it.
    auto expect = [&](std::size_t count) {
      if (words.size() != count)
        throw parser.Error("\"" + key + "\" takes " + std::to_string(count - 1) + " words",
                           "\"" + key + "\" bere " + std::to_string(count - 1) + " slov");
    };
    // The first line that is neither blank nor a comment must state the format, before any other
    // key is considered. A second such line later is an unknown line.
    if (!version) {
      if (key != "scaling" || words.size() != 2 || words[1].text != "1")
        throw parser.Error("not a scaling.txt of bpimport (it begins with \"scaling 1\")",
                           "není to scaling.txt programu bpimport (začíná \"scaling 1\")");
      version = true;
    } else if (key == "source") {
      expect(2);
      scaling.source = words[1].text;
    } else if (key == "delimiter") {
      expect(2);
      scaling.form.delimiter = DelimiterOfName(words[1].text);
      // DelimiterOfName also takes the character itself, but the file allows only the names, so a
      // word of one character is refused.
      if (scaling.form.delimiter == 0 || words[1].text.size() == 1)
        throw parser.Error("the delimiter is comma, semicolon or tab", "oddělovač je comma, semicolon nebo tab");
      delimiter = true;
    } else if (key == "header") {
      expect(2);
      if (words[1].text != "yes" && words[1].text != "no")
        throw parser.Error("header is yes or no", "header je yes nebo no");
      scaling.form.header = words[1].text == "yes";
      header = true;
    } else if (key == "column") {
      if (words.size() < 4) throw parser.Error("a column line is too short", "řádek sloupce je příliš krátký");
      // Compared as text, so "01" is not accepted for 1. The fixed sequence makes the position in
      // the list the column's number in the CSV file.
      if (words[1].text != std::to_string(scaling.columns.size() + 1))
        throw parser.Error("the next column is number " + std::to_string(scaling.columns.size() + 1),
                           "další sloupec má číslo " + std::to_string(scaling.columns.size() + 1));
      ColumnScaling column;
      column.name = words[2].text;
      const std::string& role = words[3].text;
      if (role == "ignored") {
        // Nothing is assigned to the role here: the column keeps the one a new ColumnScaling
        // starts with.
        expect(4);
      } else if (role == "input" || role == "target") {
        column.role = role == "input" ? Role::kInput : Role::kTarget;
        if (words.size() < 5) throw parser.Error("a column line is too short", "řádek sloupce je příliš krátký");
        const std::string& kind = words[4].text;
        if (kind == "number") {
          expect(9);
          column.kind = ColumnScaling::Kind::kNumber;
          column.min = parser.Number(words[5]);
          column.max = parser.Number(words[6]);
          column.low = parser.Number(words[7]);
          column.high = parser.Number(words[8]);
          // Each condition protects a later division: ScaleNumber divides by max - min, which must
          // not be infinite, and UnscaleNumber by high - low, which must not be zero. Equal min
          // and max are allowed, since both functions treat that case apart.
          if (!(column.min <= column.max) || column.low == column.high || !std::isfinite(column.max - column.min))
            throw parser.Error("a number column needs MIN <= MAX and LOW != HIGH",
                               "číselný sloupec potřebuje MIN <= MAX a LOW != HIGH");
        } else if (kind == "kept") {
          expect(5);
          column.kind = ColumnScaling::Kind::kKept;
        } else if (kind == "classes") {
          column.kind = ColumnScaling::Kind::kClasses;
          std::size_t count = 0;
          // On a short line an empty string stands in, which std::from_chars rejects. The
          // reference keeps the temporary string alive for the pointer comparisons below.
          const std::string& n = words.size() > 5 ? words[5].text : std::string();
          const std::from_chars_result result = std::from_chars(n.data(), n.data() + n.size(), count);
          // Key, number, name, role, kind and count are six words, so three classes need exactly
          // nine. This check also keeps the index in the loop below in range.
          if (words.size() < 6 || result.ec != std::errc() || result.ptr != n.data() + n.size() || count == 0 ||
              words.size() != 6 + count)
            throw parser.Error("\"classes\" takes a count and as many names",
                               "\"classes\" bere počet a tolik jmen");
          // The order of the names is kept, because it decides which output belongs to which
          // class. A repeated name would leave an output that EncodeRow never sets to 1, since it
          // looks for the first match.
          for (std::size_t k = 0; k < count; ++k) {
            const std::string& className = words[6 + k].text;
            if (std::find(column.classes.begin(), column.classes.end(), className) != column.classes.end())
              throw parser.Error("the class \"" + report::Printable(className) + "\" twice",
                                 "třída \"" + report::Printable(className) + "\" dvakrát");
            column.classes.push_back(className);
          }
        } else {
          throw parser.Error("the kind of a column is number, kept or classes",
                             "druh sloupce je number, kept nebo classes");
        }
      } else {
        throw parser.Error("the role of a column is input, target or ignored",
                           "role sloupce je input, target nebo ignored");
      }
      scaling.columns.push_back(std::move(column));
    } else {
      throw parser.Error("unknown line \"" + report::Printable(key) + "\"",
                         "neznámý řádek \"" + report::Printable(key) + "\"");
    }
  }
  // What the file lacks as a whole shows only at its end, so these errors carry the number of the
  // last line.
  const LineParser atEnd(name, lineNumber, language);
  if (!version || !delimiter || !header)
    throw atEnd.Error("scaling, delimiter or header is missing", "chybí scaling, delimiter nebo header");
  // Asks for widths, so a file whose columns are all ignored fails here too.
  if (scaling.InputCount() == 0 || scaling.OutputCount() == 0)
    throw atEnd.Error("no input or no target column", "žádný vstupní nebo cílový sloupec");
  return scaling;
}

Scaling ReadScalingFile(const std::string& path, Language language) {
  // The path also serves as the name in the error messages.
  return ParseScalingText(ReadTextFile(path, Where::kSetupTxt, language), path, language);
}

std::vector<std::size_t> ColumnsOfHeader(const Scaling& scaling, const std::vector<std::string>& header,
                                         Language language) {
  // Entry i will be the scaling column of header field i: with the columns a, b, c, the header c,
  // a gives 2, 0. The order is free.
  std::vector<std::size_t> columns;
  for (const std::string& field : header) {
    std::size_t found = scaling.columns.size();
    for (std::size_t c = 0; c < scaling.columns.size(); ++c)
      if (scaling.columns[c].name == field) {
        found = c;
        break;
      }
    if (found == scaling.columns.size())
      throw ImportError{Say(language, "the header names no column \"", "záhlaví jmenuje neznámý sloupec \"") +
                        report::Printable(field) + "\""};
    if (std::find(columns.begin(), columns.end(), found) != columns.end())
      throw ImportError{Say(language, "the header names the column \"", "záhlaví jmenuje sloupec \"") +
                        report::Printable(field) + Say(language, "\" twice", "\" dvakrát")};
    columns.push_back(found);
  }
  // Only inputs are required. A header may leave out target and ignored columns.
  for (std::size_t c = 0; c < scaling.columns.size(); ++c)
    if (scaling.columns[c].role == Role::kInput && std::find(columns.begin(), columns.end(), c) == columns.end())
      throw ImportError{Say(language, "the header lacks the input column \"", "záhlaví postrádá vstupní sloupec \"") +
                        report::Printable(scaling.columns[c].name) + "\""};
  return columns;
}

bool NamesColumns(const Scaling& scaling, const std::vector<std::string>& fields) {
  // std::all_of is true for an empty list, so a row without fields has to be turned away first.
  if (!scaling.form.header || fields.empty()) return false;
  return std::all_of(fields.begin(), fields.end(), [&](const std::string& field) {
    return std::any_of(scaling.columns.begin(), scaling.columns.end(),
                       [&](const ColumnScaling& column) { return column.name == field; });
  });
}

std::vector<std::size_t> ColumnsByPosition(const Scaling& scaling, std::size_t fields, Language language) {
  // Two layouts are recognised by their number of fields alone. With five columns of which four
  // are inputs, four fields are the inputs in file order, five are the full row, and anything else
  // is an error.
  std::vector<std::size_t> all, inputs;
  for (std::size_t c = 0; c < scaling.columns.size(); ++c) {
    all.push_back(c);
    if (scaling.columns[c].role == Role::kInput) inputs.push_back(c);
  }
  if (fields == inputs.size()) return inputs;
  if (fields == all.size()) return all;
  throw ImportError{Say(language, "a row holds ", "řádek obsahuje ") + std::to_string(fields) +
                    Say(language, " fields: either the ", " polí: buď ") + std::to_string(inputs.size()) +
                    Say(language, " input columns or all ", " vstupních sloupců, nebo všech ") +
                    std::to_string(all.size())};
}

void EncodeRow(const Scaling& scaling, Role role, const std::vector<std::size_t>& columns,
               const std::vector<std::string>& fields, std::vector<double>& values, Language language) {
  // Values are appended in the order of the scaling's columns, whatever the order of the fields.
  // If a later column fails, the values of earlier ones are already in the vector, so after a
  // FieldError the caller must not use it as whole patterns.
  for (std::size_t c = 0; c < scaling.columns.size(); ++c) {
    const ColumnScaling& column = scaling.columns[c];
    if (column.role != role) continue;
    // Looks the mapping up backwards: with columns 2, 0, column 0 is found at field 1.
    const auto at = std::find(columns.begin(), columns.end(), c);
    const std::size_t n = static_cast<std::size_t>(at - columns.begin());
    // Covers both a column the mapping lacks and a row that ends too early. The error carries the
    // position in the row, not the scaling's column number.
    if (at == columns.end() || n >= fields.size())
      throw FieldError{n, Say(language, "missing", "chybí")};
    const std::string& field = fields[n];
    if (field.empty()) throw FieldError{n, Say(language, "missing value", "chybí hodnota")};
    if (column.kind == ColumnScaling::Kind::kClasses) {
      const auto k = std::find(column.classes.begin(), column.classes.end(), field);
      if (k == column.classes.end())
        throw FieldError{n, "\"" + report::Printable(field) +
                                Say(language, "\" is none of the column's values (", "\" není žádná z hodnot sloupce (") +
                                [&] {
                                  std::string list;
                                  for (const std::string& name : column.classes)
                                    list += (list.empty() ? "" : ", ") + report::Printable(name);
                                  return list;
                                }() + ")"};
      // One value per class, 1 for the matching one and 0 for the rest: b among a, b, c gives 0,
      // 1, 0. The low and high of the column play no part here.
      for (std::size_t v = 0; v < column.classes.size(); ++v) values.push_back(column.classes.begin() + v == k ? 1 : 0);
      continue;
    }
    double x = 0;
    // The delimiter decides whether a decimal comma is read, so the one stored in the scaling is
    // used.
    const NumberForm form = ParseNumber(field, scaling.form.delimiter, x);
    if (form == NumberForm::kNotNumber)
      throw FieldError{n, "\"" + report::Printable(field) + Say(language, "\" is not a number", "\" není číslo")};
    if (form == NumberForm::kOutOfRange)
      throw FieldError{n, "\"" + report::Printable(field) +
                              Say(language, "\" is beyond the range of numbers", "\" je mimo rozsah čísel")};
    values.push_back(ScaleNumber(column, x));
  }
}

std::vector<TargetValue> UnscaleOutputs(const Scaling& scaling, std::span<const double> outputs) {
  std::vector<TargetValue> values;
  // The place of the next column's first output. It moves by the full width even when fewer
  // outputs were there.
  std::size_t next = 0;
  for (std::size_t c = 0; c < scaling.columns.size(); ++c) {
    const ColumnScaling& column = scaling.columns[c];
    if (column.role != Role::kTarget) continue;
    TargetValue value;
    value.column = c;
    // Limiting the start as well as the length keeps the unsigned subtraction from wrapping when
    // there are too few outputs. With widths 3 and 2 but only four outputs, the second column gets
    // a single one.
    const std::size_t width = std::min(column.Width(), outputs.size() - std::min(next, outputs.size()));
    // A view into the caller's numbers, not a copy: they must live as long as the returned values.
    value.outputs = outputs.subspan(std::min(next, outputs.size()), width);
    next += column.Width();
    if (column.kind == ColumnScaling::Kind::kClasses) {
      // The greatest output names the class, and a tie keeps the earlier one: 0.2, 0.7, 0.7 gives
      // index 1.
      for (std::size_t k = 1; k < value.outputs.size(); ++k)
        if (value.outputs[k] > value.outputs[value.classIndex]) value.classIndex = k;
    } else if (!value.outputs.empty()) {
      value.value = UnscaleNumber(column, value.outputs[0]);
    }
    values.push_back(value);
  }
  return values;
}

}  // namespace bp::import
