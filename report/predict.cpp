/*
 * Runs the network over new input and writes one line of tab-separated results per input line or
 * row. Predict picks the form: with a scaling the text is CSV, cut by RowReader, encoded by
 * ReadRows and turned back into target values by AppendTargets; without one ReadPatterns takes
 * bare numbers. A regular file goes through the same reader twice, first with a null answer so
 * that faults surface before anything is written, then with the answer that writes. Other input
 * can be read only once, so its answers go out as they are made. OpenPredictInput must come first,
 * as it settles which case applies.
 */
#include "report/predict.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/file_io.h"
#include "import/folder.h"
#include "run/text_reader.h"

namespace bp::report {
namespace {

using Answer = std::function<void(const std::string&)>;

// "name: line N: "
std::string At(const std::string& name, std::uint64_t line, Language language) {
  return name + ": " + Say(language, "line ", "řádek ") + std::to_string(line) + ": ";
}

// A failure of the reading itself (not of what was read).
[[noreturn]] void FailReading(const std::string& name, const RuntimeError& error, Language language) {
  // A refused permission gets its own message, since the user can act on it; every other code ends
  // in the general one.
  if (error.code == kAccessDenied)
    throw ReportError{name + ": " + Say(language, "permission denied", "přístup odepřen")};
  throw ReportError{name + ": " + Say(language, "cannot be read", "nelze přečíst")};
}

// Both readers use this for a RuntimeError whose place is kArithmetic. The opening text leaves a
// parenthesis open that the last piece closes.
std::string ArithmeticFails(const RuntimeError& error, Language language) {
  return Say(language, "the arithmetic fails as in the programs (", "aritmetika selže jako v programech (") +
         RuntimeErrorText(error) + ")";
}

// Reads the raw patterns of `text` line by line: the outputs of each go to
// `answer` (nothing when null).
void ReadPatterns(Network& network, TextReader& text, const std::string& name, int decimals, const Answer* answer,
                  Language language) {
  auto fail = [&](std::uint64_t line, const std::string& what) { throw ReportError{At(name, line, language) + what}; };
  const int in = network.inputCount(), outputs = network.outputCount();
  std::vector<double> inputs(static_cast<std::size_t>(in));
  std::string token, line_text;
  std::uint64_t line = 1;
  // The try covers both the reading and the network's arithmetic, because both report by
  // RuntimeError; the handler tells them apart by the error's place.
  try {
    for (;;) {
      int c = text.Peek();
      // The end is tested before a line begins, so a final line end adds no extra answer: "1 2\n"
      // gives one line, and so does "1 2" without it.
      if (c < 0) break;
      int count = 0;
      while (c >= 0 && c != '\r' && c != '\n') {
        // Any byte up to 32 other than CR and LF separates numbers, so tabs, spaces and other
        // control bytes count alike, in runs of any length.
        if (c <= 32) {
          text.Advance();
          c = text.Peek();
          continue;
        }
        // The token's first bytes, those converted; the rest is skipped.
        token.clear();
        bool more = false;
        for (; c > 32; c = text.Peek()) {
          if (token.size() < kRealTokenBytes) {
            token.push_back(static_cast<char>(c));
          } else {
            // Set when bytes were left out of the token. It only tells Quoted that the text shown
            // in the message is cut short.
            more = true;
          }
          text.Advance();
        }
        double value = 0;
        if (!ParseReal(token, value))
          fail(line, Quoted(token, more) + Say(language, " is not a number", " není číslo"));
        // Numbers past the network's inputs are counted but not stored: this keeps the write
        // inside the vector and still lets the message below give the line's full count.
        if (count < in) inputs[static_cast<std::size_t>(count)] = value;
        ++count;
      }
      line_text.clear();
      if (count > 0) {
        if (count != in)
          fail(line,
               Count(language, static_cast<std::uint64_t>(count), "number", "numbers", "číslo", "čísla", "čísel") +
                   Say(language, ", but the network has ", ", ale síť má ") +
                   Count(language, static_cast<std::uint64_t>(in), "input", "inputs", "vstup", "vstupy", "vstupů"));
        // The outputs are computed even when there is no answer to give, so the checking pass also
        // finds arithmetic that fails, not just malformed lines.
        const double* result = network.Outputs(inputs.data());
        for (int k = 0; k < outputs; ++k) {
          if (k > 0) line_text.push_back('\t');
          AppendValue(line_text, result[k], decimals);
        }
      }
      line_text.push_back('\n');  // a blank line for a blank line
      if (answer != nullptr) (*answer)(line_text);
      // The last line had no line end; it has been answered already, so there is nothing left to
      // step over. Otherwise CR, LF and CR LF each count as one line end.
      if (c < 0) break;
      text.Advance();
      if (c == '\r' && text.Peek() == '\n') text.Advance();
      ++line;
    }
  } catch (const RuntimeError& error) {
    if (error.place.where == Where::kArithmetic) fail(line, ArithmeticFails(error, language));
    FailReading(name, error, language);
  }
}

// A row of CSV text is far shorter than this.
constexpr std::size_t kLongestRow = 1 << 20;

// The rows of a CSV text one by one, as SplitRows (csv.h) splits them: a
// row ends at a line end outside quotes.
class RowReader {
 public:
  RowReader(TextReader& text, char delimiter) : text_(text), delimiter_(delimiter) {}

  // The next row's bytes without its line end, and the line it starts
  // on; false at the end of the text. A row longer than kLongestRow is an
  // error at its line.
  bool Next(std::string& row, std::uint64_t& line, const std::string& name, Language language) {
    row.clear();
    // Taken before any byte is read: line_ moves on inside quoted fields, while messages are to
    // name the line on which the row starts.
    line = line_;
    if (text_.Peek() < 0) return false;
    enum class State { kFieldStart, kUnquoted, kQuoted, kAfterQuote } state = State::kFieldStart;
    for (;;) {
      const int c = text_.Peek();
      if (c < 0) return true;  // the last row, without its line end
      if (state != State::kQuoted && (c == '\r' || c == '\n')) {
        text_.Advance();
        if (c == '\r' && text_.Peek() == '\n') text_.Advance();
        ++line_;
        return true;
      }
      text_.Advance();
      // Tested before the byte is added. Without a limit, a quote that is never closed would draw
      // the whole rest of the text into one row.
      if (row.size() >= kLongestRow)
        throw ReportError{At(name, line, language) + Say(language, "a row longer than 1 MiB", "řádek delší než 1 MiB")};
      row.push_back(static_cast<char>(c));
      switch (state) {
        case State::kFieldStart:
          if (c == '"') {
            // Blanks before the quote leave the state at kFieldStart, so a field written as space,
            // quote, text still opens as quoted. A quote after any other byte is plain text, and a
            // line end then still ends the row.
            state = State::kQuoted;
          } else if (c != delimiter_ && c != ' ' && c != '\t') {
            state = State::kUnquoted;
          }
          break;
        case State::kUnquoted:
        case State::kAfterQuote:
          if (c == delimiter_) state = State::kFieldStart;
          break;
        case State::kQuoted:
          if (c == '"') {
            if (text_.Peek() == '"') {  // a doubled quote
              text_.Advance();
              // Both quotes stay in the row, because these are raw bytes that SplitRows parses
              // again; a single one would look to it like the closing quote.
              row.push_back('"');
            } else {
              state = State::kAfterQuote;
            }
          } else if (c == '\n' || (c == '\r' && text_.Peek() != '\n')) {
            ++line_;  // a line end inside the field
          }
          break;
      }
    }
  }

 private:
  TextReader& text_;
  char delimiter_;
  std::uint64_t line_ = 1;
};

// The value of each target column, in its terms, as a line of TABs.
void AppendTargets(std::string& out, const import::Scaling& scaling, std::span<const double> outputs, int decimals) {
  bool first = true;
  for (const import::TargetValue& target : import::UnscaleOutputs(scaling, outputs)) {
    if (!first) out.push_back('\t');
    first = false;
    const import::ColumnScaling& column = scaling.columns[target.column];
    if (column.kind != import::ColumnScaling::Kind::kClasses) {
      AppendValue(out, target.value, decimals);
      continue;
    }
    // A class column gives its class name and then the outputs behind that choice. With one
    // decimal, class red with outputs 0.9 and 0.1 becomes three fields: red, 0.9, 0.1.
    out += Printable(column.classes[target.classIndex]);
    for (const double output : target.outputs) {
      out.push_back('\t');
      AppendValue(out, output, decimals);
    }
  }
}

// What is wrong with a row of `fields` fields that has no header to go by.
std::string WrongCount(const import::Scaling& scaling, std::size_t fields, Language language) {
  // Counts columns of the CSV file, not inputs of the network: a column that is encoded into
  // several inputs is still one field in the row.
  std::size_t inputs = 0;
  for (const import::ColumnScaling& column : scaling.columns) inputs += column.role == import::Role::kInput ? 1 : 0;
  const char delimiter = scaling.form.delimiter;
  const std::string_view english = delimiter == ';' ? "semicolons" : delimiter == '\t' ? "tabs" : "commas";
  const std::string_view czech = delimiter == ';' ? "středníky" : delimiter == '\t' ? "tabulátory" : "čárky";
  return Say(language, "the row has ", "řádek má ") +
         Count(language, fields, "field", "fields", "pole", "pole", "polí") +
         Say(language,
             "; it holds the " + std::to_string(inputs) + " input columns or all " +
                 std::to_string(scaling.columns.size()) + " columns, separated by " + std::string(english) +
                 " as scaling.txt says",
             "; obsahuje " + std::to_string(inputs) + " vstupní sloupce nebo všech " +
                 std::to_string(scaling.columns.size()) + " sloupců, oddělené: " + std::string(czech) +
                 ", jak říká scaling.txt");
}

// Reads the rows of `text` in the form of scaling.txt's CSV file: the
// outputs of each go to `answer` (nothing when null).
void ReadRows(Network& network, TextReader& text, const import::Scaling& scaling, const std::string& name, int decimals,
              const Answer* answer, Language language) {
  const char delimiter = scaling.form.delimiter;
  // The column of each input, in the network's order.
  std::vector<std::size_t> columnOf;
  // Each input column's index is repeated once per network input it fills. Input columns 0 and 2
  // of widths 1 and 3 give 0, 2, 2, 2, so entry v leads from input v back to its column.
  for (std::size_t c = 0; c < scaling.columns.size(); ++c)
    if (scaling.columns[c].role == import::Role::kInput) columnOf.insert(columnOf.end(), scaling.columns[c].Width(), c);
  RowReader rows(text, delimiter);
  std::string row, line_text;
  std::uint64_t line = 0;
  std::vector<std::size_t> header;  // the columns the header names, in its order
  // Stays true over blank rows until one with fields arrives, so a header may follow blank lines.
  // Once it is false, a later row that repeats the column names is taken as data.
  bool first = true;
  std::vector<double> values;
  std::vector<double> inputs(columnOf.size());
  // "name: line N, column C (its name): "
  auto at = [&](std::size_t field, const std::vector<std::size_t>& columns) {
    std::string text = name + ": " + Say(language, "line ", "řádek ") + std::to_string(line) + ", " +
                       Say(language, "column ", "sloupec ") + std::to_string(field + 1);
    if (field < columns.size() && !scaling.columns[columns[field]].name.empty())
      text += " (" + Printable(scaling.columns[columns[field]].name) + ")";
    return text + ": ";
  };
  try {
    while (rows.Next(row, line, name, language)) {
      std::string_view bytes = row;
      if (first) bytes = import::WithoutByteOrderMark(bytes);
      const std::vector<import::CsvRow> split = import::SplitRows(bytes, delimiter);
      line_text.clear();
      if (!split.empty()) {
        const import::CsvRow& fields = split[0];
        const bool is_header = first && import::NamesColumns(scaling, fields.fields);
        first = false;
        // Starts as the header's columns so that a quoting fault can be reported with the column's
        // name. Without a header it is still empty here and the message gives the number alone.
        std::vector<std::size_t> columns = header;
        if (fields.fault != import::CsvRow::Fault::kNone) {
          throw ReportError{
              at(fields.faultField, columns) +
              (fields.fault == import::CsvRow::Fault::kUnclosedQuote
                   ? Say(language, "a quoted field that is never closed", "pole v uvozovkách, které se neuzavře")
                   : Say(language, "text after the closing quote of a field", "text za uzavírací uvozovkou pole"))};
        }
        try {
          if (is_header) {
            header = import::ColumnsOfHeader(scaling, fields.fields, language);
          } else if (header.empty()) {
            // With no header each row is judged by its own field count, and the result is not kept
            // for the next row.
            columns = import::ColumnsByPosition(scaling, fields.fields.size(), language);
          } else if (fields.fields.size() != header.size()) {
            throw ReportError{At(name, line, language) + Say(language, "the row has ", "řádek má ") +
                              std::to_string(fields.fields.size()) +
                              Say(language, " fields, the header ", " polí, záhlaví ") + std::to_string(header.size())};
          }
        } catch (const import::ImportError& error) {
          if (is_header) throw ReportError{At(name, line, language) + error.message};
          // A row of the wrong count, perhaps of another delimiter.
          throw ReportError{At(name, line, language) + WrongCount(scaling, fields.fields.size(), language)};
        }
        if (!is_header) {
          values.clear();
          try {
            import::EncodeRow(scaling, import::Role::kInput, columns, fields.fields, values, language);
          } catch (const import::FieldError& error) {
            throw ReportError{at(error.field, columns) + error.message};
          }
          // Each input as the trainers read it from data.txt.
          for (std::size_t v = 0; v < values.size(); ++v) {
            // The value goes through its text form and back, so the network gets the number that
            // training got, with the same rounding, rather than the encoder's unrounded double.
            const std::string token = import::PatternToken(values[v]);
            if (!ParseReal(token, inputs[v])) {
              // Finds the field that input v came from. If the row's fields hold columns 2, 0 and
              // columnOf[v] is 0, the field is 1, which the message shows as column 2.
              const std::size_t field =
                  static_cast<std::size_t>(std::find(columns.begin(), columns.end(), columnOf[v]) - columns.begin());
              throw ReportError{at(field, columns) + Quoted(fields.fields[field]) +
                                Say(language, " becomes ", " se změní na ") + token +
                                Say(language, ", beyond the numbers the network reads (about 1.7e38)",
                                    ", mimo čísla, která síť čte (asi 1,7e38)")};
            }
          }
          const double* result = network.Outputs(inputs.data());
          AppendTargets(line_text, scaling,
                        std::span<const double>(result, static_cast<std::size_t>(network.outputCount())), decimals);
        }
      }
      // A row with line ends inside quotes still gets one answer line, so answers match rows, not
      // lines of the text.
      line_text.push_back('\n');  // a blank line for a blank row and the header
      if (answer != nullptr) (*answer)(line_text);
    }
  } catch (const RuntimeError& error) {
    if (error.place.where == Where::kArithmetic)
      throw ReportError{At(name, line, language) + ArithmeticFails(error, language)};
    FailReading(name, error, language);
  }
}

}  // namespace

PredictInput OpenPredictInput(RunInputs& inputs, const std::string& path) {
  const Language language = inputs.language();
  PredictInput input;
  input.path = path;
  if (path != "-") {
    input.name = Printable(path);
    input.opened = inputs.Open(path, Where::kDataTxt);
    input.file = true;
    return input;
  }
  input.name = Say(language, "standard input", "standardní vstup");
  inputs.AddStandardInput();
  struct stat info {};
  const bool known = ::fstat(STDIN_FILENO, &info) == 0;
  if (known && S_ISDIR(info.st_mode))
    throw ReportError{input.name + ": " + Say(language, "is a folder, not a file", "je složka, ne soubor")};
  // A redirected regular file can be read twice like a named one; a pipe or terminal cannot. When
  // fstat fails, the input is treated as the kind that is read once.
  input.file = known && S_ISREG(info.st_mode);
  return input;
}

void Predict(Network& network, PredictInput& input, RunInputs& inputs, const import::Scaling* scaling, int decimals,
             Output& out, Language language) {
  const bool from_stdin = input.path == "-";
  // Standard input is read through its name, from its first byte.
  auto open = [&](TextReader& text, int fd) {
    try {
      if (fd >= 0) {
        text.Open(fd);
      } else {
        text.Open();
      }
    } catch (const RuntimeError& error) {
      FailReading(input.name, error, language);
    }
  };
  auto read = [&](TextReader& text, const Answer* answer) {
    if (scaling != nullptr) {
      ReadRows(network, text, *scaling, input.name, decimals, answer, language);
    } else {
      ReadPatterns(network, text, input.name, decimals, answer, language);
    }
  };
  const std::string path = from_stdin ? "/dev/stdin" : input.path;
  const Answer write = [&](const std::string& line) {
    out.Write(line);
    // Input that is no file may come from someone waiting for each answer, so the output's buffer
    // is not left to fill up first.
    if (!input.file) out.Flush();
  };
  if (input.file) {
    TextReader text(path, Where::kDataTxt);
    open(text, from_stdin ? -1 : input.opened.fd);
    read(text, nullptr);
  }
  int fd = -1;
  if (input.file && !from_stdin) {
    // The first pass has used up the earlier descriptor, so the path is opened afresh for the
    // second.
    const InputFile again = inputs.Open(input.path, Where::kDataTxt);
    fd = again.fd;
    // Device and inode together identify a file. If the path now names another one, the checking
    // pass says nothing about it, so it is refused before any output. The new descriptor is closed
    // here because no reader has been given it yet.
    if (again.device != input.opened.device || again.inode != input.opened.inode) {
      io::Close(fd, {Where::kDataTxt, What::kClose});
      throw ReportError{input.name + ": " + Say(language, "changed while it was read", "se změnil během čtení")};
    }
  }
  TextReader text(path, Where::kDataTxt);
  open(text, fd);
  read(text, &write);
}

}  // namespace bp::report
