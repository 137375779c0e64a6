// Reading CSV text as spreadsheets write it.
//
// Fields are separated by a comma, a semicolon or a tab; rows end at CR
// LF, LF or CR. A field may be quoted ("a, b"), a quote inside it doubled
// (""), and then it may hold the delimiter and line ends. Blanks around an
// unquoted field are dropped (a tab too, unless it is the delimiter); a
// quoted field keeps them. A UTF-8 byte-order mark at the start is
// skipped. A line that holds nothing, or only empty fields (",,,"), is no
// row.
//
// Numbers: an optional sign, digits with an optional decimal mark and more
// digits (or the mark and digits), and an optional exponent (e or E, an
// optional sign, digits). The mark is a full stop, and with a semicolon or
// a tab as the delimiter a comma as well. Anything else is no number (a
// word), also "inf" and "nan".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bp::import {

// The form of a CSV file.
struct CsvForm {
  char delimiter = ',';  // ',', ';' or '\t'
  bool header = false;   // the first row names the columns
};

// A decimal comma is read with every delimiter but the comma.
inline bool ReadsDecimalComma(char delimiter) { return delimiter != ','; }

// The delimiter's name as the options and scaling.txt write it: "comma",
// "semicolon", "tab".
std::string_view DelimiterName(char delimiter);
// The delimiter of a name ("comma", "semicolon", "tab" or the character
// itself); 0 for anything else.
char DelimiterOfName(std::string_view name);

// One row: the line it starts on (from 1) and its fields. A row whose
// quotes are broken keeps the fields read before the fault, and `fault`
// says what is wrong, at field `faultField` (from 0).
struct CsvRow {
  std::uint64_t line = 0;
  std::vector<std::string> fields;
  enum class Fault { kNone, kUnclosedQuote, kTextAfterQuote } fault = Fault::kNone;
  std::size_t faultField = 0;
};

// The text without a UTF-8 byte-order mark at its start.
std::string_view WithoutByteOrderMark(std::string_view text);

// The delimiter the text uses: among the comma, the semicolon and the tab
// (outside quotes), the one that occurs equally often, and at least once,
// on every one of the first 100 lines that hold anything; when more than
// one does, the tab before the semicolon before the comma; when none
// does, the one that most of those lines agree on. 0 when no line holds
// any of them.
char SniffDelimiter(std::string_view text);

// Splits the text (without its byte-order mark) into rows.
std::vector<CsvRow> SplitRows(std::string_view text, char delimiter);

// Whether the first row names the columns: when one of its fields is not
// a number (or is empty) while that column holds numbers in every other
// row, or when every field of it is a word that its column holds in no
// other row.
bool LooksLikeHeader(const std::vector<CsvRow>& rows, char delimiter);

// A field as a number. kOutOfRange: of the number form, but beyond the
// range of a double.
enum class NumberForm { kNumber, kNotNumber, kOutOfRange };
NumberForm ParseNumber(std::string_view field, char delimiter, double& value);

}  // namespace bp::import
