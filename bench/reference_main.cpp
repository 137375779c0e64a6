// bp_reference: the plain reference model of the tests
// (tests/support/reference.cpp: every loop in its written order, the range
// rule after every operation) as a program, for the benchmark.
//
//   bp_reference PROGRAM [--momentum M | --rprop] [FOLDER]
//
// PROGRAM (bpslope, bpbatch or bponline) names the learning rule, and
// --momentum M or --rprop (with its default parameters) its update rule,
// afresh as after key N. Like that
// program with key "P" it reads setup.txt, data.txt, datatest.txt and
// vahy.dat in FOLDER (default: the current folder), trains until the
// stopping rules end it and writes vahy.dat again, so that the product's
// vahy.dat can be compared with it byte for byte. Nothing else is written.
//
// It reads the number forms the benchmark's generator writes (decimal
// reals that a correctly rounding conversion reads exactly), not every
// form the programs accept.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/real6.h"
#include "support/exact_decimal.h"
#include "support/reference.h"

namespace {

using bp::ref::Pattern;
using bp::ref::Rule;

std::string ReadFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  std::string bytes;
  char buffer[1 << 16];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) throw std::runtime_error("cannot read " + path);
  return bytes;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  bool written = file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (file != nullptr && std::fclose(file) != 0) written = false;
  if (!written) throw std::runtime_error("cannot write " + path);
}

// The first token of each of the first eight lines.
std::vector<std::string> SetupValues(const std::string& text) {
  std::vector<std::string> values;
  std::size_t at = 0;
  while (values.size() < 8 && at < text.size()) {
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    const std::size_t first = line.find_first_not_of(" \t");
    values.push_back(first == std::string::npos ? "0" : line.substr(first, line.find_first_of(" \t", first) - first));
    at = end;
    if (at < text.size() && text[at] == '\r') ++at;
    if (at < text.size() && text[at] == '\n') ++at;
  }
  return values;
}

std::vector<Pattern> ReadPatterns(const std::string& path, int inputs, int outputs) {
  const std::string text = ReadFile(path);
  std::vector<double> values;
  const char* at = text.c_str();
  for (;;) {
    while (*at != '\0' && static_cast<unsigned char>(*at) <= 32) ++at;
    if (*at == '\0') break;
    char* end = nullptr;
    const double value = std::strtod(at, &end);
    if (end == at || (*end != '\0' && static_cast<unsigned char>(*end) > 32))
      throw std::runtime_error("a number form the reference does not read in " + path);
    values.push_back(value);
    at = end;
  }
  const std::size_t size = static_cast<std::size_t>(inputs + outputs);
  if (size == 0 || values.size() % size != 0) throw std::runtime_error(path + " ends inside a pattern");
  std::vector<Pattern> patterns(values.size() / size);
  for (std::size_t n = 0; n < patterns.size(); ++n) {
    const double* p = values.data() + n * size;
    patterns[n].inputs.assign(p, p + inputs);
    patterns[n].targets.assign(p + inputs, p + size);
  }
  return patterns;
}

std::vector<double> ReadRecords(const std::string& path) {
  const std::string bytes = ReadFile(path);
  std::vector<double> records;
  for (std::size_t at = 0; at + 6 <= bytes.size(); at += 6)
    records.push_back(bp::DecodeReal6(reinterpret_cast<const std::uint8_t*>(bytes.data() + at)));
  return records;
}

}  // namespace

int main(int argc, char** argv) {
  bp::ref::RunInput input;
  // --momentum M or --rprop after the program: the rule of the options.
  int next = 2;
  if (argc >= 3 && std::string(argv[2]) == "--rprop") {
    input.update = bp::ref::DefaultRprop();
    next = 3;
  } else if (argc >= 4 && std::string(argv[2]) == "--momentum") {
    input.update.update = bp::ref::Update::kMomentum;
    if (!bp::test::ExactReal(argv[3], input.update.momentum)) {
      std::fprintf(stderr, "bp_reference: --momentum takes a real\n");
      return 2;
    }
    next = 4;
  }
  if (argc < 2 || argc > next + 1) {
    std::fprintf(stderr, "usage: bp_reference bpslope|bpbatch|bponline [--momentum M | --rprop] [FOLDER]\n");
    return 2;
  }
  const std::string program = argv[1];
  if (program == "bpslope") {
    input.rule = Rule::kSlopeBatch;
  } else if (program == "bpbatch") {
    input.rule = Rule::kBatch;
  } else if (program == "bponline") {
    input.rule = Rule::kOnline;
  } else {
    std::fprintf(stderr, "bp_reference: no learning rule %s\n", argv[1]);
    return 2;
  }
  const std::string folder = argc == next + 1 ? std::string(argv[next]) + "/" : "";
  try {
    input.setup = bp::ref::SetupFromText(SetupValues(ReadFile(folder + "setup.txt")));
    const bp::ref::Setup& s = input.setup;
    if (s.inputCount < 0 || s.hiddenCount < 0 || s.outputCount < 0 || s.reportInterval == 0)
      throw std::runtime_error("a setup the reference does not train");
    input.train = ReadPatterns(folder + "data.txt", s.inputCount, s.outputCount);
    input.test = ReadPatterns(folder + "datatest.txt", s.inputCount, s.outputCount);
    input.weights = ReadRecords(folder + "vahy.dat");
    input.epochCap = std::numeric_limits<std::int32_t>::max();
    const bp::ref::RunOutput out = bp::ref::ExpectedRun(input);
    WriteFile(folder + "vahy.dat", out.vahy);
  } catch (const bp::RuntimeError& error) {
    std::fprintf(stderr, "bp_reference: %s\n", bp::RuntimeErrorText(error).c_str());
    return error.code;
  } catch (const bp::ref::Overflow&) {
    std::fprintf(stderr, "bp_reference: floating-point overflow (runtime error 205)\n");
    return 205;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bp_reference: %s\n", error.what());
    return 1;
  }
  return 0;
}
