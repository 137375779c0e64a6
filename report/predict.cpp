#include "report/predict.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/file_io.h"
#include "run/text_reader.h"

namespace bp::report {
namespace {

// Reads the patterns of `text` line by line: the outputs of each go to
// `answer` (nothing when null).
void ReadPatterns(Network& network, TextReader& text, const std::string& name, int decimals,
                  const std::function<void(const std::string&)>* answer, Language language) {
  auto fail = [&](std::uint64_t line, const std::string& what) {
    throw ReportError{name + ": " + Say(language, "line ", "řádek ") + std::to_string(line) + ": " + what};
  };
  const int in = network.inputCount(), outputs = network.outputCount();
  std::vector<double> inputs(static_cast<std::size_t>(in));
  std::string token, line_text;
  std::uint64_t line = 1;
  try {
    for (;;) {
      int c = text.Peek();
      int count = 0;
      while (c >= 0 && c != '\r' && c != '\n') {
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
            more = true;
          }
          text.Advance();
        }
        double value = 0;
        if (!ParseReal(token, value))
          fail(line, Quoted(token, more) + Say(language, " is not a number", " není číslo"));
        if (count < in) inputs[static_cast<std::size_t>(count)] = value;
        ++count;
      }
      if (count > 0) {
        if (count != in)
          fail(line,
               Count(language, static_cast<std::uint64_t>(count), "number", "numbers", "číslo", "čísla", "čísel") +
                   Say(language, ", but the network has ", ", ale síť má ") +
                   Count(language, static_cast<std::uint64_t>(in), "input", "inputs", "vstup", "vstupy", "vstupů"));
        const double* result = network.Outputs(inputs.data());
        if (answer != nullptr) {
          line_text.clear();
          for (int k = 0; k < outputs; ++k) {
            if (k > 0) line_text.push_back('\t');
            AppendValue(line_text, result[k], decimals);
          }
          line_text.push_back('\n');
          (*answer)(line_text);
        }
      }
      if (c < 0) break;
      text.Advance();
      if (c == '\r' && text.Peek() == '\n') text.Advance();
      ++line;
    }
  } catch (const RuntimeError& error) {
    if (error.place.where == Where::kArithmetic)
      fail(line, Say(language, "the arithmetic fails as in the programs (", "aritmetika selže jako v programech (") +
                     RuntimeErrorText(error) + ")");
    if (error.code == kAccessDenied)
      throw ReportError{name + ": " + Say(language, "permission denied", "přístup odepřen")};
    throw ReportError{name + ": " + Say(language, "cannot be read", "nelze přečíst")};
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
  input.file = known && S_ISREG(info.st_mode);
  return input;
}

void Predict(Network& network, PredictInput& input, RunInputs& inputs, int decimals, Output& out, Language language) {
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
      throw ReportError{input.name + ": " +
                        (error.code == kAccessDenied ? Say(language, "permission denied", "přístup odepřen")
                                                     : Say(language, "cannot be read", "nelze přečíst"))};
    }
  };
  const std::string path = from_stdin ? "/dev/stdin" : input.path;
  const std::function<void(const std::string&)> write = [&](const std::string& line) {
    out.Write(line);
    if (!input.file) out.Flush();
  };
  if (input.file) {
    TextReader text(path, Where::kDataTxt);
    open(text, from_stdin ? -1 : input.opened.fd);
    ReadPatterns(network, text, input.name, decimals, nullptr, language);
  }
  int fd = -1;
  if (input.file && !from_stdin) {
    const InputFile again = inputs.Open(input.path, Where::kDataTxt);
    fd = again.fd;
    if (again.device != input.opened.device || again.inode != input.opened.inode) {
      io::Close(fd, {Where::kDataTxt, What::kClose});
      throw ReportError{input.name + ": " + Say(language, "changed while it was read", "se změnil během čtení")};
    }
  }
  TextReader text(path, Where::kDataTxt);
  open(text, fd);
  ReadPatterns(network, text, input.name, decimals, &write, language);
}

}  // namespace bp::report
