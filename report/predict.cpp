/*
 * Runs a network over lines of numbers and writes a line of outputs for each pattern. The input is
 * examined first, for its kind and for failures that can be given a reason, and is then read byte
 * by byte with one byte of lookahead. The values of a line gather in one buffer, reused for every
 * line, which goes to the network only when their count is right. Results are written as they
 * come, so an error on a later line does not take back the earlier ones.
 */
#include "report/predict.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

#include "common/file_io.h"
#include "run/text_reader.h"

namespace bp::report {
namespace {

// Only the first bytes of a token are converted, as in data.txt.
constexpr std::size_t kRealTokenBytes = 64;
constexpr std::size_t kShownBytes = 60;

std::string Quoted(const std::string& bytes) {
  if (bytes.size() > kShownBytes) return "\"" + Printable(bytes.substr(0, kShownBytes)) + "...\"";
  return "\"" + Printable(bytes) + "\"";
}

}  // namespace

void Predict(Network& network, const std::string& path, int decimals, Output& out, Language language) {
  const bool from_stdin = path == "-";
  const std::string name = from_stdin ? Say(language, "standard input", "standardní vstup") : Printable(path);
  // Throws on every call, so the code after a call can rely on the condition just checked.
  auto fail = [&](std::uint64_t line, const std::string& what) {
    throw ReportError{name + ": " + Say(language, "line ", "řádek ") + std::to_string(line) + ": " + what};
  };
  // Whether the input is a regular file, and a missing input or a folder
  // with its reason.
  bool interactive = true;
  // This descriptor serves only the checks; the TextReader below opens the input itself.
  // Descriptor 0 is not ours to close, hence the condition on Close.
  const int fd = from_stdin ? 0 : io::Open(path.c_str(), O_RDONLY, {Where::kDataTxt, What::kOpenRead});
  if (fd < 0) {
    if (errno == ENOENT) throw ReportError{name + ": " + Say(language, "no such file", "soubor neexistuje")};
    if (errno == EACCES) throw ReportError{name + ": " + Say(language, "permission denied", "přístup odepřen")};
    throw ReportError{name + ": " + std::strerror(errno)};
  }
  struct stat info {};
  const bool known = io::Fstat(fd, info, {Where::kDataTxt, What::kAtEnd});
  if (!from_stdin) io::Close(fd, {Where::kDataTxt, What::kClose});
  if (known && S_ISDIR(info.st_mode))
    throw ReportError{name + ": " + Say(language, "is a folder, not a file", "je složka, ne soubor")};
  // An input whose status could not be read counts as interactive, which costs only extra flushes.
  interactive = !known || !S_ISREG(info.st_mode);

  const int in = network.inputCount(), outputs = network.outputCount();
  std::vector<double> inputs(static_cast<std::size_t>(in));
  std::string token, line_text;
  TextReader text(from_stdin ? "/dev/stdin" : path, Where::kDataTxt);
  std::uint64_t line = 1;
  try {
    text.Open();
    for (;;) {
      int c = text.Peek();
      int count = 0;
      while (c >= 0 && c != '\r' && c != '\n') {
        if (c <= 32) {
          text.Advance();
          c = text.Peek();
          continue;
        }
        token.clear();
        // The end of the text is negative, so this test ends a token there as well.
        for (; c > 32; c = text.Peek()) {
          token.push_back(static_cast<char>(c));
          text.Advance();
        }
        double value = 0;
        if (!ParseReal(std::string_view(token).substr(0, kRealTokenBytes), value))
          fail(line, Quoted(token) + Say(language, " is not a number", " není číslo"));
        // Surplus numbers are counted but not stored: the buffer is not overrun, and the message
        // can give the true count.
        if (count < in) inputs[static_cast<std::size_t>(count)] = value;
        ++count;
      }
      if (count > 0) {
        if (count != in)
          fail(line, Count(language, static_cast<std::uint64_t>(count), "number", "numbers", "číslo", "čísla", "čísel") +
                         Say(language, ", but the network has ", ", ale síť má ") +
                         Count(language, static_cast<std::uint64_t>(in), "input", "inputs", "vstup", "vstupy", "vstupů"));
        const double* result = network.Outputs(inputs.data());
        line_text.clear();
        for (int k = 0; k < outputs; ++k) {
          if (k > 0) line_text.push_back('\t');
          AppendValue(line_text, result[k], decimals);
        }
        line_text.push_back('\n');
        out.Write(line_text);
        if (interactive) out.Flush();
      }
      // Tested only after the output, so that a last line without a line end is still predicted.
      if (c < 0) break;
      text.Advance();
      // CR LF must count as one end, or the line numbers in messages would run ahead.
      if (c == '\r' && text.Peek() == '\n') text.Advance();
      ++line;
    }
    text.Close();
  } catch (const RuntimeError& error) {
    // An arithmetic failure belongs to the pattern in hand and is reported with its line.
    if (error.place.where == Where::kArithmetic)
      fail(line, Say(language, "the arithmetic fails as in the programs (", "aritmetika selže jako v programech (") +
                     RuntimeErrorText(error) + ")");
    if (error.code == kAccessDenied)
      throw ReportError{name + ": " + Say(language, "permission denied", "přístup odepřen")};
    throw ReportError{name + ": " + Say(language, "cannot be read", "nelze přečíst")};
  }
}

}  // namespace bp::report
