// The text paths around training: converting a pattern text into its record
// file, and the fixed form of reals that the report writes.
//
//   Convert/wide       ConvertPatterns of a generated data.txt of a 784-100-10
//                      network, 10,000 patterns (about 28 MB): inputs k/256,
//                      about 85 % of them 0, written as "0" or "0.34765625",
//                      one-hot targets; bytes_per_second counts the text
//   ReadOnly/wide      the same file read through in 64 KiB blocks, nothing
//                      converted: what the disk (the page cache) gives
//   Scan/<case>        ScanPatternText alone on the text in memory, one
//                      thread: "wide" as above, "many-small" 8 inputs
//                      k/256 and 4 targets 0 or 1 a line
//   AppendReal/<kind>  one real, width 7, 3 decimals, as the report writes
//                      them: "outputs" in [0, 1], "weights" of a few units,
//                      "range" spread over the whole six-byte range
//   AppendInteger      one integer, width 3
//
// Run: build/bench/bp_text_bench (make bench runs it after bp_bench).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/network_state.h"
#include "common/real6.h"
#include "common/record_file.h"
#include "common/text_form.h"
#include "run/pattern_text.h"
#include "run/prepare_run.h"
#include "run/text_reader.h"

namespace {

constexpr int kWideInputs = 784;
constexpr int kWideOutputs = 10;
constexpr int kWidePatterns = 10000;

// The pattern text of the wide case, from a fixed seed: each input 0 with
// probability 0.85, else k/256 for k in 1..255 in its shortest exact form.
std::string WideText() {
  std::mt19937 random(2024);
  std::string text;
  text.reserve(30u << 20);
  for (int p = 0; p < kWidePatterns; ++p) {
    for (int i = 0; i < kWideInputs; ++i) {
      if (random() % 100 < 85) {
        text += "0";
      } else {
        const unsigned k = 1 + random() % 255;
        char digits[16];
        std::snprintf(digits, sizeof digits, "%.8f", k / 256.0);
        std::string value = digits;
        while (value.back() == '0') value.pop_back();
        text += value;
      }
      text += ' ';
    }
    const int hot = static_cast<int>(random() % kWideOutputs);
    for (int k = 0; k < kWideOutputs; ++k) text += k == hot ? " 1" : " 0";
    text += "\r\n";
  }
  return text;
}

// Patterns of 8 inputs k/256 and 4 targets 0 or 1, as the many-small case
// writes them, about 18 MB.
std::string ManySmallText() {
  std::mt19937 random(2025);
  std::string text;
  for (int p = 0; p < 200000; ++p) {
    for (int i = 0; i < 8; ++i) {
      const unsigned k = random() % 256;
      char digits[16];
      std::snprintf(digits, sizeof digits, "%.8f", k / 256.0);
      std::string value = digits;
      while (value.size() > 1 && value.back() == '0') value.pop_back();
      if (value.back() == '.') value.pop_back();
      text += (i == 0 ? "" : " ") + value;
    }
    text += "  ";
    for (int k = 0; k < 4; ++k) text += random() % 2 ? " 1" : " 0";
    text += "\r\n";
  }
  return text;
}

void Scan(benchmark::State& state, bool wide) {
  static const std::string texts[2] = {ManySmallText(), WideText()};
  const std::string& text = texts[wide ? 1 : 0];
  std::vector<std::uint8_t> out(6 * bp::MostRecords(text.size()) + 8);
  std::size_t values = 0;
  for (auto _ : state) {
    values = bp::ScanPatternText(text.data(), text.size(), true, out.data(), bp::MostRecords(text.size())).values;
    benchmark::DoNotOptimize(out.data());
  }
  if (values != (wide ? std::size_t{kWidePatterns} * (kWideInputs + kWideOutputs) : 200000u * 12))
    state.SkipWithError("not every value converted");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

const std::string& WideFile() {
  static const std::string path = [] {
    const std::string name = "data.txt";
    const std::string text = WideText();
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
      std::perror("bp_text_bench: data.txt");
      std::exit(1);
    }
    return name;
  }();
  return path;
}

void Convert(benchmark::State& state) {
  const std::string& path = WideFile();
  bp::NetworkState s(bp::LearningRule::kBatch);
  s.setup.inputCount = kWideInputs;
  s.setup.hiddenCount = 100;
  s.setup.outputCount = kWideOutputs;
  if (!s.Allocate()) {
    state.SkipWithError("no memory for the state");
    return;
  }
  try {
    for (auto _ : state) {
      bp::TextReader text(path, bp::Where::kDataTxt);
      bp::RecordFile records("data.dat", bp::Where::kDataDat);
      bp::ConvertPatterns(s, text, records);
    }
  } catch (const bp::RuntimeError& error) {
    state.SkipWithError(bp::RuntimeErrorText(error).c_str());
    return;
  }
  if (std::filesystem::file_size("data.dat") != 6ull * (kWideInputs + kWideOutputs) * kWidePatterns)
    state.SkipWithError("data.dat has not the records of every pattern");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(std::filesystem::file_size(path)));
}

void ReadOnly(benchmark::State& state) {
  const std::string& path = WideFile();
  static char buffer[65536];
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) benchmark::DoNotOptimize(buffer[0]);
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(std::filesystem::file_size(path)));
}

// 4096 six-byte values of one kind.
std::vector<double> Values(int kind) {
  std::mt19937_64 random(99);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> values(4096);
  for (double& v : values) {
    double x;
    if (kind == 0) {
      x = unit(random);
    } else if (kind == 1) {
      x = (unit(random) - 0.5) * 8.0;
    } else {
      x = std::ldexp(1.0 + unit(random), static_cast<int>(random() % 254) - 128);
      if (random() & 1) x = -x;
    }
    v = bp::RoundToReal6Precision(x);
  }
  return values;
}

void AppendRealOf(benchmark::State& state, int kind) {
  const std::vector<double> values = Values(kind);
  std::string out;
  out.reserve(1 << 20);
  std::size_t n = 0;
  for (auto _ : state) {
    if (out.size() > (1 << 19)) out.clear();
    bp::AppendReal(out, values[n++ & 4095], 7, 3);
  }
  benchmark::DoNotOptimize(out.data());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void AppendInteger(benchmark::State& state) {
  std::string out;
  out.reserve(1 << 20);
  std::int32_t n = 0;
  for (auto _ : state) {
    if (out.size() > (1 << 19)) out.clear();
    bp::AppendInteger(out, n++ % 1000, 3);
  }
  benchmark::DoNotOptimize(out.data());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  // The conversion works on files in a scratch folder.
  std::string scratch = (std::filesystem::temp_directory_path() / "bp_text_bench.XXXXXX").string();
  if (::mkdtemp(scratch.data()) == nullptr) {
    std::perror("bp_text_bench: scratch folder");
    return 1;
  }
  const std::filesystem::path home = std::filesystem::current_path();
  std::filesystem::current_path(scratch);

  benchmark::RegisterBenchmark("Convert/wide", Convert)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ReadOnly/wide", ReadOnly)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Scan/wide", Scan, true)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Scan/many-small", Scan, false)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("AppendReal/outputs", AppendRealOf, 0);
  benchmark::RegisterBenchmark("AppendReal/weights", AppendRealOf, 1);
  benchmark::RegisterBenchmark("AppendReal/range", AppendRealOf, 2);
  benchmark::RegisterBenchmark("AppendInteger", AppendInteger);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::filesystem::current_path(home);
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  return 0;
}
