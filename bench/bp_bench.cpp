// The hot path of the three learning rules, at the four network sizes of
// the whole-program cases (xor 2-3-1, many-small 8-16-4, legacy-max
// 40-40-41, wide 784-100-10 with 85 % zero inputs):
//
//   Training/<rule>/<size>/<isa>/threads:<n>  TrainingPass over 1000
//                                             patterns in memory
//   Test/<rule>/<size>/<isa>                  TestPass over them
//   Epoch/<rule>/<size>                       TrainNetwork over record files
//                                             on disk: ten epochs of 1000
//                                             training and 250 test patterns,
//                                             every fifth a logging epoch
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
#include <stdexcept>
#include <vector>

#include "common/network_state.h"
#include "common/program_traits.h"
#include "common/record_file.h"
#include "run/driver.h"
#include "run/random.h"
#include "train/epoch_reporter.h"
#include "common/real6.h"
#include "train/engine.h"
#include "train/train_network.h"

namespace {

using bp::LearningRule;

struct Size {
  int inputs, hidden, outputs;
  double zeros;  // share of zero inputs
  std::string Name() const {
    return std::to_string(inputs) + "-" + std::to_string(hidden) + "-" + std::to_string(outputs);
  }
};

constexpr Size kSizes[] = {{2, 3, 1, 0.0}, {8, 16, 4, 0.0}, {40, 40, 41, 0.0}, {784, 100, 10, 0.85}};

constexpr int kMemoryPatterns = 1000;     // patterns of the pass benchmarks
constexpr int kTrainingPatterns = 1000;   // data.dat of the epoch benchmark
constexpr int kTestPatterns = 250;        // datatest.dat of the epoch benchmark
constexpr int kEpochsPerIteration = 10;

// The epoch loop's figures go nowhere, and no key is ever waiting.
class DiscardingReporter final : public bp::EpochReporter {
 public:
  void TrainingPassDone(std::int32_t, std::string_view, bool) override {}
  void TestPassDone(std::string_view) override {}
  bool KeyWaiting() override { return false; }
};

// Inputs in [0, 1) (a share of them 0), targets in [0.1, 0.9), from a
// fixed seed.
class PatternSource {
 public:
  explicit PatternSource(std::uint32_t seed, double zeros = 0.0) : zeros_(zeros) { random_.state = seed; }
  double Input() {
    const double x = bp::RandomBelow(random_, 1000) / 1000.0;
    return bp::RandomBelow(random_, 1000) < zeros_ * 1000 ? 0.0 : x;
  }
  double Target() { return 0.1 + bp::RandomBelow(random_, 800) / 1000.0; }

 private:
  bp::Random random_;
  double zeros_;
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

// kMemoryPatterns patterns as records, handed out in blocks.
class MemoryPatterns final : public bp::PatternSource {
 public:
  explicit MemoryPatterns(const Size& size) : stride_(6 * static_cast<std::size_t>(size.inputs + size.outputs)) {
    ::PatternSource source(777, size.zeros);
    auto append = [&](double x) {
      const bp::Real6Bytes b = bp::EncodeReal6(x, {bp::Where::kArithmetic, bp::What::kEncodeReal});
      bytes_.insert(bytes_.end(), b.begin(), b.end());
    };
    for (int n = 0; n < kMemoryPatterns; ++n) {
      for (int i = 0; i < size.inputs; ++i) append(source.Input());
      for (int k = 0; k < size.outputs; ++k) append(source.Target());
    }
  }
  bp::PatternBlock Next(int capacity) override {
    const int count = kMemoryPatterns - next_ < capacity ? kMemoryPatterns - next_ : capacity;
    if (count <= 0) return {};
    bp::PatternBlock block{bytes_.data() + stride_ * static_cast<std::size_t>(next_), count};
    next_ += count;
    return block;
  }
  // Memory has no pages that fail.
  [[noreturn]] void RaiseReadFault() override { throw std::logic_error("no file"); }
  void Rewind() { next_ = 0; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t stride_;
  int next_ = 0;
};

template <LearningRule kRule>
void Training(benchmark::State& state, Size size, bp::Isa isa, int threads) {
  bp::UseIsa(isa);
  bp::SetThreads(threads);
  auto s = MakeState(kRule, size);
  const Snapshot start(*s);
  bp::PackWeights(*s);
  MemoryPatterns patterns(size);
  int passes = 0;
  for (auto _ : state) {
    patterns.Rewind();
    s->errorSum = 0.0;
    bp::ClearGradients(*s);
    bp::TrainingPass(*s, patterns, true);
    benchmark::DoNotOptimize(s->errorSum);
    if (++passes == 10 && !bp::HasAccumulators(kRule)) {  // keep the online weights where a real run has them
      passes = 0;
      start.Restore(*s);
      bp::PackWeights(*s);
    }
  }
  bp::SetThreads(0);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kMemoryPatterns);
}

template <LearningRule kRule>
void Test(benchmark::State& state, Size size, bp::Isa isa) {
  bp::UseIsa(isa);
  bp::SetThreads(1);
  auto s = MakeState(kRule, size);
  bp::PackWeights(*s);
  MemoryPatterns patterns(size);
  for (auto _ : state) {
    patterns.Rewind();
    s->errorSum = 0.0;
    bp::TestPass(*s, patterns, true);
    benchmark::DoNotOptimize(s->errorSum);
  }
  bp::SetThreads(0);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kMemoryPatterns);
}

// data.dat and datatest.dat for `size` in the current directory.
void WritePatternFiles(const Size& size) {
  PatternSource source(4242, size.zeros);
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
  const std::filesystem::path folder = std::filesystem::current_path() / (std::string(bp::Traits(kRule).name) + "-" + size.Name());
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
  const std::string program = bp::Traits(kRule).name;
  for (const Size& size : kSizes) {
    const std::string suffix = "/" + program + "/" + size.Name();
    for (bp::Isa isa : {bp::Isa::kSse2, bp::Isa::kAvx2, bp::Isa::kAvx512}) {
      if (!bp::IsaAvailable(isa)) continue;
      const std::string name = suffix + "/" + bp::IsaName(isa);
      for (int threads : {1, 7}) {
        if (threads > 1 && !bp::HasAccumulators(kRule)) continue;
        benchmark::RegisterBenchmark(("Training" + name + "/threads:" + std::to_string(threads)).c_str(),
                                     Training<kRule>, size, isa, threads)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
      }
      benchmark::RegisterBenchmark(("Test" + name).c_str(), Test<kRule>, size, isa)->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark(("Epoch" + suffix).c_str(), Epoch<kRule>, size)->Unit(benchmark::kMillisecond);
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
