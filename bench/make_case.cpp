// bp_make_case: writes one of the benchmark's generated cases into a folder.
//
//   bp_make_case CASE FOLDER [--training N] [--test N] [--epochs E]
//                            [--report-interval R] [--setup-only]
//   bp_make_case --list
//
// CASE is xor, legacy-max, wide, many-small or odd-sizes (bench/cases.h). --setup-only
// rewrites setup.txt alone (a copied case folder set to another epoch count).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "bench/cases.h"

namespace {

// Gives back exit status 2, so main can end with `return Usage()` on a malformed command line; a
// failed write ends with 1 instead.
int Usage() {
  std::fprintf(stderr,
               "usage: bp_make_case CASE FOLDER [--training N] [--test N] [--epochs E]\n"
               "                    [--report-interval R] [--setup-only]\n"
               "       bp_make_case --list\n");
  return 2;
}

// Accepts a decimal number only if strtol consumes the whole text: "12" passes, while "12x" and ""
// fail. Text too large for a long comes back as LONG_MAX and fails the upper bound, which also
// keeps the cast to int lossless. On failure `value` keeps what it held.
bool ParseCount(const char* text, int& value) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 0 || v > 1000000000) return false;
  value = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace bp::bench;
  // Has to come before the argc < 3 check, which would otherwise refuse this two-argument form.
  if (argc == 2 && std::string(argv[1]) == "--list") {
    for (const CaseShape& shape : Cases())
      std::printf("%-11s %d-%d-%d  %d / %d\n", shape.name.c_str(), shape.inputs, shape.hidden, shape.outputs,
                  shape.training, shape.test);
    return 0;
  }
  if (argc < 3) return Usage();
  const CaseShape* shape = FindCase(argv[1]);
  if (shape == nullptr) {
    std::fprintf(stderr, "bp_make_case: no case %s (bp_make_case --list)\n", argv[1]);
    return 2;
  }
  CaseOptions options;
  bool setupOnly = false;
  for (int a = 3; a < argc; ++a) {
    const std::string option = argv[a];
    int* target = nullptr;
    if (option == "--training") target = &options.training;
    if (option == "--test") target = &options.test;
    if (option == "--epochs") target = &options.epochs;
    if (option == "--report-interval") target = &options.reportInterval;
    if (option == "--setup-only") {
      setupOnly = true;
      continue;
    }
    // The order matters: an unknown option leaves target null and a last option has no value, and
    // both must stop here before *target or argv[a + 1] is used.
    if (target == nullptr || a + 1 == argc || !ParseCount(argv[a + 1], *target)) return Usage();
    ++a;
  }
  // ParseCount lets 0 through, so the lower bounds of these two are checked here.
  if (options.epochs < 1 || options.reportInterval < 1 || options.reportInterval > 65535) return Usage();
  try {
    if (setupOnly) {
      const std::string path = (std::filesystem::path(argv[2]) / "setup.txt").string();
      const std::string text = SetupText(*shape, options);
      std::FILE* file = std::fopen(path.c_str(), "wb");
      bool written = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
      // Buffered bytes may reach the disk only at fclose, so its failure also counts as a failed
      // write.
      if (file != nullptr && std::fclose(file) != 0) written = false;
      if (!written) {
        std::fprintf(stderr, "bp_make_case: cannot write %s\n", path.c_str());
        return 1;
      }
      return 0;
    }
    WriteCase(*shape, options, argv[2]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bp_make_case: %s\n", error.what());
    return 1;
  }
  return 0;
}
