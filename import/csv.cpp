/*
 * Cuts CSV text into rows of fields and judges what they hold. SniffDelimiter guesses the
 * separator, SplitRows cuts the text with a given one, and LooksLikeHeader looks at the resulting
 * rows. ParseNumber holds the rule for what counts as a number, and takes the delimiter because
 * that decides whether a decimal comma is read. Bad text is reported in the result and not thrown:
 * a broken row carries a fault and its line number, a bad number a NumberForm.
 */
#include "import/csv.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <system_error>

namespace bp::import {
namespace {

bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

// A blank around an unquoted field: a space, or a tab that does not
// separate.
bool IsBlank(char c, char delimiter) { return c == ' ' || (c == '\t' && delimiter != '\t'); }

// Moves past the line end at `pos` (CR LF, LF or CR), if any.
std::size_t PastLineEnd(std::string_view text, std::size_t pos) {
  if (pos < text.size() && text[pos] == '\r') {
    ++pos;
    if (pos < text.size() && text[pos] == '\n') ++pos;
  } else if (pos < text.size() && text[pos] == '\n') {
    ++pos;
  }
  return pos;
}

// Counts the line ends in text[from, to): CR LF is one.
std::uint64_t LineEnds(std::string_view text, std::size_t from, std::size_t to) {
  // A CR counts only if no LF follows, and that look ahead may go past `to`. A CR LF cut in two by
  // neighbouring ranges is therefore still counted once, so SplitRows can add up its parts.
  std::uint64_t n = 0;
  for (std::size_t i = from; i < to; ++i)
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) ++n;
  return n;
}

bool AllEmpty(const std::vector<std::string>& fields) {
  return std::all_of(fields.begin(), fields.end(), [](const std::string& f) { return f.empty(); });
}

}  // namespace

std::string_view DelimiterName(char delimiter) {
  switch (delimiter) {
    case ',': return "comma";
    case ';': return "semicolon";
    case '\t': return "tab";
    default: return "";
  }
}

// Also takes a backslash followed by the letter t, which is what a shell passes on for a quoted
// \t. 0 means an unknown name.
char DelimiterOfName(std::string_view name) {
  if (name == "comma" || name == ",") return ',';
  if (name == "semicolon" || name == ";") return ';';
  if (name == "tab" || name == "\t" || name == "\\t") return '\t';
  return 0;
}

// Left in, the mark would become part of the first field, and a quote right after it would no
// longer open a quoted field.
std::string_view WithoutByteOrderMark(std::string_view text) {
  return text.substr(0, 3) == "\xEF\xBB\xBF" ? text.substr(3) : text;
}

char SniffDelimiter(std::string_view text) {
  // The order decides when several are steady. If every line is like "1,5;2,5", the semicolon
  // counts 1 and the comma 2 each time; the semicolon is tried first and wins.
  static constexpr std::array<char, 3> kCandidates = {'\t', ';', ','};
  constexpr std::size_t kLines = 100;
  // The counts of each candidate on each line that holds anything.
  std::vector<std::array<std::size_t, 3>> counts;
  std::array<std::size_t, 3> line{};
  bool quoted = false, anything = false;
  // Runs one step past the end, where a made-up line end closes a last line that has none, even
  // inside an open quote.
  for (std::size_t i = 0; i <= text.size() && counts.size() < kLines; ++i) {
    const char c = i < text.size() ? text[i] : '\n';
    // A doubled quote flips the state twice and so changes nothing.
    if (c == '"') quoted = !quoted;
    if (quoted && i < text.size()) continue;
    if (IsLineEnd(c)) {
      if (anything) counts.push_back(line);
      line = {};
      anything = false;
      continue;
    }
    if (c != ' ') anything = true;
    for (std::size_t k = 0; k < kCandidates.size(); ++k)
      if (c == kCandidates[k]) ++line[k];
  }
  if (counts.empty()) return 0;
  for (std::size_t k = 0; k < kCandidates.size(); ++k) {
    const std::size_t first = counts[0][k];
    if (first > 0 && std::all_of(counts.begin(), counts.end(), [&](const auto& l) { return l[k] == first; }))
      return kCandidates[k];
  }
  // No candidate is steady: the one whose most common nonzero count most
  // lines share.
  char best = 0;
  std::size_t bestLines = 0;
  for (std::size_t k = 0; k < kCandidates.size(); ++k) {
    std::map<std::size_t, std::size_t> lines;
    for (const auto& l : counts)
      if (l[k] > 0) ++lines[l[k]];
    // Only a higher number of lines replaces the best, so a tie goes to the earlier candidate.
    // Semicolon counts of 3, 3 and 2 score 2 lines. If no candidate occurs at all, the result is
    // 0.
    for (const auto& [count, n] : lines)
      if (n > bestLines) {
        bestLines = n;
        best = kCandidates[k];
      }
  }
  return best;
}

std::vector<CsvRow> SplitRows(std::string_view text, char delimiter) {
  std::vector<CsvRow> rows;
  std::size_t pos = 0;
  std::uint64_t line = 1;
  while (pos < text.size()) {
    CsvRow row;
    row.line = line;
    const std::size_t start = pos;
    bool atEnd = false;
    while (!atEnd) {
      while (pos < text.size() && IsBlank(text[pos], delimiter)) ++pos;
      std::string field;
      if (pos < text.size() && text[pos] == '"') {
        // A quoted field: up to the quote that is not doubled.
        ++pos;
        bool closed = false;
        while (pos < text.size()) {
          if (text[pos] == '"') {
            if (pos + 1 < text.size() && text[pos + 1] == '"') {
              field.push_back('"');
              pos += 2;
              continue;
            }
            ++pos;
            closed = true;
            break;
          }
          field.push_back(text[pos++]);
        }
        if (!closed) {
          // Taken as far as its first line; reading goes on with the next.
          row.fault = CsvRow::Fault::kUnclosedQuote;
          row.faultField = row.fields.size();
          row.fields.push_back(std::move(field));
          // The search for the closing quote ran to the end of the text. Going back to the row's
          // start gives up one line and not the rest of the file.
          pos = start;
          while (pos < text.size() && !IsLineEnd(text[pos])) ++pos;
          pos = PastLineEnd(text, pos);
          line = row.line + 1;
          rows.push_back(std::move(row));
          break;
        }
        while (pos < text.size() && IsBlank(text[pos], delimiter)) ++pos;
        if (pos < text.size() && text[pos] != delimiter && !IsLineEnd(text[pos])) {
          row.fault = CsvRow::Fault::kTextAfterQuote;
          row.faultField = row.fields.size();
          row.fields.push_back(std::move(field));
          while (pos < text.size() && !IsLineEnd(text[pos])) ++pos;
          line += LineEnds(text, start, pos);
          const std::size_t next = PastLineEnd(text, pos);
          line += LineEnds(text, pos, next);
          pos = next;
          rows.push_back(std::move(row));
          break;
        }
      } else {
        const std::size_t from = pos;
        while (pos < text.size() && text[pos] != delimiter && !IsLineEnd(text[pos])) ++pos;
        std::size_t to = pos;
        while (to > from && IsBlank(text[to - 1], delimiter)) --to;
        field.assign(text.substr(from, to - from));
      }
      row.fields.push_back(std::move(field));
      if (pos < text.size() && text[pos] == delimiter) {
        // The loop goes on even at the end of the text, so "a," gives two fields, the second one
        // empty.
        ++pos;
        continue;
      }
      // The end of the row.
      line += LineEnds(text, start, pos);
      const std::size_t next = PastLineEnd(text, pos);
      line += LineEnds(text, pos, next);
      pos = next;
      atEnd = true;
      // Drops blank lines and rows such as ",,". Their lines are counted already, so later line
      // numbers stay right.
      if (!AllEmpty(row.fields)) rows.push_back(std::move(row));
    }
  }
  return rows;
}

NumberForm ParseNumber(std::string_view field, char delimiter, double& value) {
  // The form, checked here; from_chars then rounds it correctly.
  std::string plain;
  std::size_t i = 0;
  const bool negative = i < field.size() && field[i] == '-';
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) ++i;
  // from_chars refuses a leading plus, so only a minus is copied.
  if (negative) plain.push_back('-');
  std::size_t digits = 0;
  while (i < field.size() && field[i] >= '0' && field[i] <= '9') {
    plain.push_back(field[i++]);
    ++digits;
  }
  if (i < field.size() && (field[i] == '.' || (field[i] == ',' && ReadsDecimalComma(delimiter)))) {
    plain.push_back('.');
    ++i;
    while (i < field.size() && field[i] >= '0' && field[i] <= '9') {
      plain.push_back(field[i++]);
      ++digits;
    }
  }
  // "5." and ".5" pass with their one digit; a lone sign or point does not.
  if (digits == 0) return NumberForm::kNotNumber;
  if (i < field.size() && (field[i] == 'e' || field[i] == 'E')) {
    plain.push_back('e');
    ++i;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) plain.push_back(field[i++]);
    std::size_t exponent = 0;
    while (i < field.size() && field[i] >= '0' && field[i] <= '9') {
      plain.push_back(field[i++]);
      ++exponent;
    }
    if (exponent == 0) return NumberForm::kNotNumber;
  }
  if (i != field.size()) return NumberForm::kNotNumber;
  const char* end = plain.data() + plain.size();
  const std::from_chars_result result = std::from_chars(plain.data(), end, value);
  // from_chars gives no value beyond the range either way; strtod (in the
  // C locale's form, which `plain` has) tells an overflow from a number
  // too small for a double, which is 0.
  if (result.ec == std::errc::result_out_of_range) {
    // 1e400 ends here and leaves value as it was; 1e-400 goes on and becomes 0.
    if (std::fabs(std::strtod(plain.c_str(), nullptr)) >= 1) return NumberForm::kOutOfRange;
    value = 0;
    return NumberForm::kNumber;
  }
  if (result.ec != std::errc() || result.ptr != end) return NumberForm::kNotNumber;
  if (value == 0) value = 0;  // no -0
  return NumberForm::kNumber;
}

bool LooksLikeHeader(const std::vector<CsvRow>& rows, char delimiter) {
  if (rows.empty()) return false;
  const CsvRow& first = rows[0];
  double value = 0;
  auto isNumber = [&](const std::string& f) { return ParseNumber(f, delimiter, value) != NumberForm::kNotNumber; };
  bool allWords = true, wordsAppearBelow = false;
  for (std::size_t c = 0; c < first.fields.size(); ++c) {
    const std::string& name = first.fields[c];
    if (isNumber(name)) {
      allWords = false;
      continue;
    }
    bool numbersBelow = rows.size() > 1;
    for (std::size_t r = 1; r < rows.size(); ++r) {
      if (c >= rows[r].fields.size()) continue;
      const std::string& f = rows[r].fields[c];
      if (!isNumber(f)) numbersBelow = false;
      if (f == name) wordsAppearBelow = true;
    }
    // A word above nothing but numbers settles it: "size" over 3 and 5 is a header. This comes
    // before the test for an empty name, so an unnamed column of numbers counts too.
    if (numbersBelow) return true;
    if (name.empty()) allWords = false;
  }
  // Without such a column, a first row of words is a header unless one of them turns up again in
  // its own column, as "red" above "red" would in plain data.
  return allWords && !wordsAppearBelow;
}

}  // namespace bp::import
