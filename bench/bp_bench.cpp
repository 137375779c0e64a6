// The hot path of the three learning rules, at four network sizes:
//
//   Forward/<rule>/<size>   ForwardPass + MeasureErrors of one pattern
//   Backward/<rule>/<size>  BackPropagate of one pattern (the batch rules add
//                           the steps to the epoch's sums, the online rule
//                           changes the weights)
//   Pattern/<rule>/<size>   one training pattern from start to end: forward
//                           pass, error measurement and back-propagation
//   Epoch/<rule>/<size>     TrainNetwork over record files on disk: ten
//                           epochs of 1000 training and 250 test patterns,
//                           every fifth epoch a logging epoch
//
// items_per_second is patterns per second; for Epoch it counts the training
// patterns only (each epoch also runs the test pass over a quarter as many).
// The figures TrainNetwork reports for each epoch go nowhere.
//
// Run: make bench, or build/bench/bp_bench --benchmark_filter=Epoch
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/network_state.h"
#include "common/record_file.h"
#include "run/driver.h"
#include "run/random.h"
#include "train/epoch_reporter.h"
#include "train/kernels.h"
#include "train/train_network.h"

namespace {

using bp::LearningRule;

struct Size {
  int inputs, hidden, outputs;
  std::string Name() const {
    return std::to_string(inputs) + "-" + std::to_string(hidden) + "-" + std::to_string(outputs);
  }
};

constexpr Size kSizes[] = {{2, 3, 1}, {10, 20, 5}, {40, 40, 40}, {200, 100, 50}};

constexpr int kMemoryPatterns = 64;       // patterns cycled through by the per-pattern benchmarks
constexpr int kTrainingPatterns = 1000;   // data.dat of the epoch benchmark
constexpr int kTestPatterns = 250;        // datatest.dat of the epoch benchmark
constexpr int kEpochsPerIteration = 10;

const char* ProgramName(LearningRule rule) {
  switch (rule) {
    case LearningRule::kSlopeBatch:
      return "bpslope";
    case LearningRule::kBatch:
      return "bpbatch";
    case LearningRule::kOnline:
      return "bponline";
  }
  return "";
}

// The epoch loop's figures go nowhere, and no key is ever waiting.
class DiscardingReporter final : public bp::EpochReporter {
 public:
  void TrainingPassDone(std::int32_t, std::string_view) override {}
  void TestPassDone(std::string_view) override {}
  bool KeyWaiting() override { return false; }
};

// Inputs in [0, 1), targets in [0.1, 0.9), from a fixed seed.
class PatternSource {
 public:
  explicit PatternSource(std::uint32_t seed) { random_.state = seed; }
  double Input() { return bp::RandomBelow(random_, 1000) / 1000.0; }
  double Target() { return 0.1 + bp::RandomBelow(random_, 800) / 1000.0; }

 private:
  bp::Random random_;
};

// A state of `rule` sized to `size`, with the initial weights drawn as in
// new learning (fixed seed) and the setup of the epoch benchmark.
std::unique_ptr<bp::NetworkState> MakeState(LearningRule rule, const Size& size) {
  auto s = std::make_unique<bp::NetworkState>(rule);
  bp::SetupParams& p = s->setup;
  p.inputCount = static_cast<std::int16_t>(size.inputs);
  p.hiddenCount = static_cast<std::int16_t>(size.hidden);
  p.outputCount = static_cast<std::int16_t>(size.outputs);
  p.tolerance = 0.0;  // never reached: every epoch runs its full course
  p.learningRate = 0.1;
  p.reportInterval = 5;
  p.epochLimit = kEpochsPerIteration - 1;  // with trendWindow 0: ten epochs from epoch 0
  p.trendWindow = 0;
  if (!s->Allocate()) {
    std::fprintf(stderr, "bp_bench: no memory for a %s network\n", size.Name().c_str());
    std::exit(1);
  }
  s->inputs[p.inputCount] = -1.0;
  s->hiddenOut[p.hiddenCount] = -1.0;
  bp::Random random;
  random.state = 12345;
  bp::DrawInitialWeights(*s, random);
  return s;
}

// The weights (and slopes) of a state, to start every round from the same network.
struct Snapshot {
  explicit Snapshot(const bp::NetworkState& s)
      : weight1(s.weight1, s.weight1 + s.weight1Size()), weight2(s.weight2, s.weight2 + s.weight2Size()) {
    if (bp::HasSlopes(s.rule)) {
      slope2.assign(s.slope2, s.slope2 + s.setup.hiddenCount);
      slope3.assign(s.slope3, s.slope3 + s.setup.outputCount);
    }
  }
  void Restore(bp::NetworkState& s) const {
    std::copy(weight1.begin(), weight1.end(), s.weight1);
    std::copy(weight2.begin(), weight2.end(), s.weight2);
    std::copy(slope2.begin(), slope2.end(), s.slope2);
    std::copy(slope3.begin(), slope3.end(), s.slope3);
  }
  std::vector<double> weight1, weight2, slope2, slope3;
};

// kMemoryPatterns patterns, each inputCount inputs then outputCount targets.
std::vector<double> MemoryPatterns(const Size& size) {
  PatternSource source(777);
  std::vector<double> values;
  for (int n = 0; n < kMemoryPatterns; ++n) {
    for (int i = 0; i < size.inputs; ++i) values.push_back(source.Input());
    for (int k = 0; k < size.outputs; ++k) values.push_back(source.Target());
  }
  return values;
}

void LoadPattern(bp::NetworkState& s, const double* pattern) {
  std::copy(pattern, pattern + s.setup.inputCount, s.inputs);
  std::copy(pattern + s.setup.inputCount, pattern + s.setup.inputCount + s.setup.outputCount, s.targets);
}

template <LearningRule kRule>
void Forward(benchmark::State& state, Size size) {
  constexpr bool kSlopes = bp::HasSlopes(kRule);
  auto s = MakeState(kRule, size);
  const std::vector<double> patterns = MemoryPatterns(size);
  const std::size_t stride = static_cast<std::size_t>(size.inputs + size.outputs);
  int n = 0;
  for (auto _ : state) {
    LoadPattern(*s, patterns.data() + stride * static_cast<std::size_t>(n));
    bp::ForwardPass<kSlopes>(*s);
    bp::MeasureErrors(*s, true, true);
    benchmark::DoNotOptimize(s->errorSum);
    if (++n == kMemoryPatterns) {
      n = 0;
      s->errorSum = 0.0;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

template <LearningRule kRule>
void Backward(benchmark::State& state, Size size) {
  constexpr bool kSlopes = bp::HasSlopes(kRule);
  constexpr bool kOnline = !bp::HasAccumulators(kRule);
  auto s = MakeState(kRule, size);
  const Snapshot start(*s);
  const std::vector<double> patterns = MemoryPatterns(size);
  LoadPattern(*s, patterns.data());
  bp::ForwardPass<kSlopes>(*s);
  bp::MeasureErrors(*s, true, true);
  int n = 0;
  for (auto _ : state) {
    bp::BackPropagate<kSlopes, kOnline>(*s);
    benchmark::ClobberMemory();
    if (++n == kMemoryPatterns) {  // keep the numbers where a real epoch has them
      n = 0;
      if constexpr (kOnline) {
        start.Restore(*s);
      } else {
        bp::ClearGradients<kSlopes>(*s);
      }
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

template <LearningRule kRule>
void Pattern(benchmark::State& state, Size size) {
  constexpr bool kSlopes = bp::HasSlopes(kRule);
  constexpr bool kOnline = !bp::HasAccumulators(kRule);
  auto s = MakeState(kRule, size);
  const Snapshot start(*s);
  const std::vector<double> patterns = MemoryPatterns(size);
  const std::size_t stride = static_cast<std::size_t>(size.inputs + size.outputs);
  if constexpr (!kOnline) bp::ClearGradients<kSlopes>(*s);
  int n = 0;
  for (auto _ : state) {
    LoadPattern(*s, patterns.data() + stride * static_cast<std::size_t>(n));
    bp::ForwardPass<kSlopes>(*s);
    bp::MeasureErrors(*s, true, true);
    bp::BackPropagate<kSlopes, kOnline>(*s);
    benchmark::ClobberMemory();
    if (++n == kMemoryPatterns) {
      n = 0;
      s->errorSum = 0.0;
      if constexpr (kOnline) {
        start.Restore(*s);
      } else {
        bp::ClearGradients<kSlopes>(*s);
      }
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// data.dat and datatest.dat for `size` in the current directory.
void WritePatternFiles(const Size& size) {
  PatternSource source(4242);
  auto write = [&](const char* name, bp::Where where, int count) {
    bp::RecordFile file(name, where);
    file.Create();
    for (int n = 0; n < count; ++n) {
      for (int i = 0; i < size.inputs; ++i) file.Write(source.Input());
      for (int k = 0; k < size.outputs; ++k) file.Write(source.Target());
    }
    file.Close();
  };
  write(bp::kDataDat, bp::Where::kDataDat, kTrainingPatterns);
  write(bp::kDataTestDat, bp::Where::kDataTestDat, kTestPatterns);
}

template <LearningRule kRule>
void Epoch(benchmark::State& state, Size size) {
  // Each size has its own folder under the scratch folder.
  const std::filesystem::path folder = std::filesystem::current_path() / (std::string(ProgramName(kRule)) + "-" + size.Name());
  std::filesystem::create_directories(folder);
  const std::filesystem::path back = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  try {
    WritePatternFiles(size);
    auto s = MakeState(kRule, size);
    const Snapshot start(*s);
    DiscardingReporter reporter;
    for (auto _ : state) {
      start.Restore(*s);
      s->epoch = 0;
      bp::TrainNetwork<kRule>(*s, reporter);
      benchmark::DoNotOptimize(s->weight2[0]);
    }
    if (s->epoch != kEpochsPerIteration) state.SkipWithError("the epoch count is not ten");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kEpochsPerIteration * kTrainingPatterns);
  } catch (const bp::RuntimeError& error) {
    state.SkipWithError(bp::RuntimeErrorText(error).c_str());
  }
  std::filesystem::current_path(back);
}

template <LearningRule kRule>
void RegisterRule() {
  const std::string program = ProgramName(kRule);
  for (const Size& size : kSizes) {
    const std::string suffix = "/" + program + "/" + size.Name();
    benchmark::RegisterBenchmark(("Forward" + suffix).c_str(), Forward<kRule>, size);
    benchmark::RegisterBenchmark(("Backward" + suffix).c_str(), Backward<kRule>, size);
    benchmark::RegisterBenchmark(("Pattern" + suffix).c_str(), Pattern<kRule>, size);
    benchmark::RegisterBenchmark(("Epoch" + suffix).c_str(), Epoch<kRule>, size)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  // The epoch benchmark works on record files in a scratch folder.
  std::string scratch = (std::filesystem::temp_directory_path() / "bp_bench.XXXXXX").string();
  if (::mkdtemp(scratch.data()) == nullptr) {
    std::perror("bp_bench: scratch folder");
    return 1;
  }
  const std::filesystem::path home = std::filesystem::current_path();
  std::filesystem::current_path(scratch);

  RegisterRule<LearningRule::kSlopeBatch>();
  RegisterRule<LearningRule::kBatch>();
  RegisterRule<LearningRule::kOnline>();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::filesystem::current_path(home);
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  return 0;
}
