// The kernels of the three learning rules against the plain reference
// model: whole epochs over random networks and patterns of every size
// (small ones, whose patterns go W at a time in the lanes of the vectors,
// and larger ones, taken pattern by pattern), bit for bit, with every
// instruction set the processor has and on 1, 2, 3 and 7 threads; both
// edges of the range rule (results flushed to zero in the middle of a
// block, an overflow at a pattern inside a block, with the place the plain
// loops give), in both kinds of network; a page of a pattern file failing
// in a block with an overflow before or after it; lanes that exist only as
// padding or as the hidden bias element; a hand-checked small network; the
// gradient the steps follow; the saturated neuron; the trend window. The
// patterns' records end right before a page that cannot be read, so a
// decoder that reads past the last record fails the test. An instruction
// set the processor lacks is reported as skipped, and the tests say which
// they ran.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <stdexcept>
#include <vector>

#include "common/network_state.h"
#include "common/record_file.h"
#include "common/real6.h"
#include "support/e2e.h"
#include "support/isas.h"
#include "support/reference.h"
#include "train/engine.h"
#include "train/file_patterns.h"
#include "train/train_network.h"
#include "train/update_rules.h"

namespace bp {
namespace {

using ref::Rule;

constexpr Rule kRules[] = {Rule::kSlopeBatch, Rule::kBatch, Rule::kOnline};

LearningRule ProductRule(Rule rule) {
  switch (rule) {
    case Rule::kSlopeBatch:
      return LearningRule::kSlopeBatch;
    case Rule::kBatch:
      return LearningRule::kBatch;
    case Rule::kOnline:
      break;
  }
  return LearningRule::kOnline;
}

What PlaceOf(ref::Step step, Rule rule) {
  switch (step) {
    case ref::Step::kForwardHidden:
      return What::kForwardHidden;
    case ref::Step::kForwardOutput:
      return What::kForwardOutput;
    case ref::Step::kMeasureErrors:
      return What::kMeasureErrors;
    case ref::Step::kSteps:
      return ref::IsBatch(rule) ? What::kAccumulate : What::kPatternSteps;
    case ref::Step::kTrend:
      return What::kTrendRule;
    case ref::Step::kMomentum:
      return ref::IsBatch(rule) ? What::kMomentumUpdate : What::kMomentumSteps;
    case ref::Step::kRprop:
      return What::kRpropUpdate;
    case ref::Step::kApplyGradients:
      break;
  }
  return What::kApplyGradients;
}

bool SameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// ------------------------------------------------------ a variant forced

// An instruction set and a thread count, forced for the life of the object.
struct Variant {
  Isa isa;
  int threads;
};

std::string VariantName(const Variant& v) {
  std::string name = IsaName(v.isa);
  std::erase(name, '-');
  return name + "x" + std::to_string(v.threads);
}

// Prints, when the tests end, which instruction sets they ran and which
// this processor lacks.
class IsaReport final : public ::testing::Environment {
 public:
  void TearDown() override {
    const std::string summary = test::IsaSummary();
    if (!summary.empty()) std::cout << "[ kernels  ] " << summary << "\n";
  }
};
[[maybe_unused]] ::testing::Environment* const kIsaReport = ::testing::AddGlobalTestEnvironment(new IsaReport);

// Skips the test when the processor lacks the instruction set.
#define SKIP_WITHOUT(isa)                                \
  do {                                                   \
    const std::string why = test::Unavailable(isa);      \
    if (!why.empty()) GTEST_SKIP() << why;               \
  } while (false)

class ForcedVariant {
 public:
  explicit ForcedVariant(const Variant& v) : isa_(ActiveIsa()) {
    if (!IsaAvailable(v.isa)) throw std::logic_error("an instruction set this processor lacks");
    test::NoteIsaRan(v.isa);
    UseIsa(v.isa);
    SetThreads(v.threads);
  }
  ~ForcedVariant() {
    UseIsa(isa_);
    SetThreads(0);
  }

 private:
  Isa isa_;
};

// Every instruction set, available or not (a test of one the processor
// lacks is skipped), on 1, 2, 3 and 7 threads.
std::vector<Variant> Variants() {
  std::vector<Variant> variants;
  for (Isa isa : {Isa::kSse2, Isa::kAvx2, Isa::kAvx512})
    for (int threads : {1, 2, 3, 7}) variants.push_back({isa, threads});
  return variants;
}

// ---------------------------------------------------- patterns in memory

// Bytes that end right before a page that cannot be read, so that a read
// of a single byte past them fails (SIGSEGV), as at the end of a mapped
// file with no page after it.
class GuardedBytes {
 public:
  explicit GuardedBytes(const std::vector<std::uint8_t>& bytes) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t pages = (bytes.size() + page - 1) / page;
    size_ = (pages + 1) * page;
    void* mapping = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) throw std::runtime_error("mmap");
    base_ = static_cast<std::uint8_t*>(mapping);
    data_ = base_ + pages * page - bytes.size();
    if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
    if (::mprotect(base_, pages * page, PROT_READ) != 0 || ::mprotect(base_ + pages * page, page, PROT_NONE) != 0)
      throw std::runtime_error("mprotect");
  }
  ~GuardedBytes() { ::munmap(base_, size_); }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  const std::uint8_t* data() const { return data_; }

 private:
  std::uint8_t* base_ = nullptr;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Patterns as the records of a pattern file, handed out in blocks; the
// last record ends right before a page that cannot be read.
class MemoryPatterns final : public PatternSource {
 public:
  MemoryPatterns(const std::vector<ref::Pattern>& patterns) : bytes_(Records(patterns)) {
    count_ = static_cast<int>(patterns.size());
    stride_ = patterns.empty() ? 0 : 6 * (patterns[0].inputs.size() + patterns[0].targets.size());
  }
  PatternBlock Next(int capacity) override {
    const int count = count_ - next_ < capacity ? count_ - next_ : capacity;
    if (count <= 0) return {};
    PatternBlock block{bytes_.data() + stride_ * static_cast<std::size_t>(next_), count};
    next_ += count;
    return block;
  }
  // Memory has no pages that fail.
  [[noreturn]] void RaiseReadFault() override { throw std::logic_error("no file"); }
  void Rewind() { next_ = 0; }

 private:
  static std::vector<std::uint8_t> Records(const std::vector<ref::Pattern>& patterns) {
    std::vector<std::uint8_t> bytes;
    auto append = [&](double x) {
      const Real6Bytes b = EncodeReal6(x, {Where::kArithmetic, What::kEncodeReal});
      bytes.insert(bytes.end(), b.begin(), b.end());
    };
    for (const ref::Pattern& p : patterns) {
      for (double x : p.inputs) append(x);
      for (double t : p.targets) append(t);
    }
    return bytes;
  }
  GuardedBytes bytes_;
  std::size_t stride_ = 0;
  int count_ = 0, next_ = 0;
};

// ------------------------------------------------ reference <-> product

// Every value of the rule's state (common/network_state.h) beside the
// reference's, with its name: visit(product, reference, name).
template <typename Visit>
void EachRuleState(NetworkState& s, const ref::Network& n, Visit visit) {
  if (!s.training.HasRuleState()) return;
  const bool rprop = s.training.update == UpdateRule::kRprop;
  const int in = n.setup.inputCount, hid = n.setup.hiddenCount, out = n.setup.outputCount;
  const std::size_t hs = s.hiddenStride, os = s.outputStride;
  for (int i = 1; i <= in + 1; ++i)
    for (int j = 1; j <= hid; ++j) {
      const std::string at = "[" + std::to_string(i) + "][" + std::to_string(j) + "]";
      visit(s.weight1Change[(i - 1) * hs + (j - 1)], n.weight1Change[i][j], "weight1Change" + at);
      if (rprop) visit(s.weight1Sign[(i - 1) * hs + (j - 1)], n.weight1Sign[i][j], "weight1Sign" + at);
    }
  for (int j = 1; j <= hid + 1; ++j)
    for (int k = 1; k <= out; ++k) {
      const std::string at = "[" + std::to_string(j) + "][" + std::to_string(k) + "]";
      visit(s.weight2Change[(j - 1) * os + (k - 1)], n.weight2Change[j][k], "weight2Change" + at);
      if (rprop) visit(s.weight2Sign[(j - 1) * os + (k - 1)], n.weight2Sign[j][k], "weight2Sign" + at);
    }
  if (!ref::HasSlopes(n.rule)) return;
  for (int j = 1; j <= hid; ++j) {
    visit(s.slope2Change[j - 1], n.slope2Change[j], "slope2Change[" + std::to_string(j) + "]");
    if (rprop) visit(s.slope2Sign[j - 1], n.slope2Sign[j], "slope2Sign[" + std::to_string(j) + "]");
  }
  for (int k = 1; k <= out; ++k) {
    visit(s.slope3Change[k - 1], n.slope3Change[k], "slope3Change[" + std::to_string(k) + "]");
    if (rprop) visit(s.slope3Sign[k - 1], n.slope3Sign[k], "slope3Sign[" + std::to_string(k) + "]");
  }
}

// A product state with the reference network's setup, weights and slopes,
// and its update rule with the rule's state.
std::unique_ptr<NetworkState> MakeState(const ref::Network& n, int blockCapacity = 0) {
  auto s = std::make_unique<NetworkState>(ProductRule(n.rule));
  s->setup.inputCount = static_cast<std::int16_t>(n.setup.inputCount);
  s->setup.hiddenCount = static_cast<std::int16_t>(n.setup.hiddenCount);
  s->setup.outputCount = static_cast<std::int16_t>(n.setup.outputCount);
  s->setup.tolerance = n.setup.tolerance;
  s->setup.learningRate = n.setup.learningRate;
  s->setup.reportInterval = static_cast<std::int16_t>(n.setup.reportInterval);
  s->setup.epochLimit = n.setup.epochLimit;
  s->setup.trendWindow = n.setup.trendWindow;
  const ref::UpdateRule& u = n.update;
  s->training.update = u.update == ref::Update::kMomentum ? UpdateRule::kMomentum
                       : u.update == ref::Update::kRprop  ? UpdateRule::kRprop
                                                          : UpdateRule::kPlain;
  s->training.momentum = u.momentum;
  s->training.increase = u.increase;
  s->training.decrease = u.decrease;
  s->training.first = u.first;
  s->training.least = u.least;
  s->training.most = u.most;
  if (!s->Allocate()) throw std::bad_alloc();
  if (blockCapacity > 0 && blockCapacity < s->blockCapacity) s->blockCapacity = blockCapacity;
  const int in = n.setup.inputCount, hid = n.setup.hiddenCount, out = n.setup.outputCount;
  for (int i = 1; i <= in + 1; ++i)
    for (int j = 1; j <= hid; ++j) s->weight1[static_cast<std::size_t>(i - 1) * hid + (j - 1)] = n.weight1[i][j];
  for (int j = 1; j <= hid + 1; ++j)
    for (int k = 1; k <= out; ++k) s->weight2[static_cast<std::size_t>(j - 1) * out + (k - 1)] = n.weight2[j][k];
  if (ref::HasSlopes(n.rule)) {
    for (int j = 1; j <= hid; ++j) s->slope2[j - 1] = n.slope2[j];
    for (int k = 1; k <= out; ++k) s->slope3[k - 1] = n.slope3[k];
  }
  s->errorSum = n.errorSum;
  s->stopFlag = n.stopFlag;
  PackWeights(*s);
  StartRuleState(*s);
  EachRuleState(*s, n, [](double& product, double expected, const std::string&) { product = expected; });
  return s;
}

// Every learnt value and the epoch's figures, bit for bit; empty when the
// two agree. The product's weights are read from its kernels' layout.
std::string Differences(NetworkState& s, const ref::Network& n) {
  const int in = n.setup.inputCount, hid = n.setup.hiddenCount, out = n.setup.outputCount;
  const std::size_t hs = s.hiddenStride, os = s.outputStride;
  std::ostringstream diff;
  diff.precision(17);
  auto check = [&](const std::string& name, double product, double expected) {
    if (!SameBits(product, expected)) diff << name << " = " << product << ", reference " << expected << "\n";
  };
  check("errorSum", s.errorSum, n.errorSum);
  if (s.stopFlag != n.stopFlag) diff << "stopFlag = " << s.stopFlag << ", reference " << n.stopFlag << "\n";
  for (int i = 1; i <= in + 1; ++i)
    for (int j = 1; j <= hid; ++j) {
      const std::string at = "[" + std::to_string(i) + "][" + std::to_string(j) + "]";
      check("weight1" + at, s.packedWeight1[(i - 1) * hs + (j - 1)], n.weight1[i][j]);
      if (ref::IsBatch(n.rule)) check("weight1Grad" + at, Weight1Grad(s, i - 1, j - 1), n.weight1Grad[i][j]);
    }
  for (int j = 1; j <= hid + 1; ++j)
    for (int k = 1; k <= out; ++k) {
      const std::string at = "[" + std::to_string(j) + "][" + std::to_string(k) + "]";
      check("weight2" + at, s.packedWeight2[(j - 1) * os + (k - 1)], n.weight2[j][k]);
      if (ref::IsBatch(n.rule)) check("weight2Grad" + at, s.weight2Grad[(j - 1) * os + (k - 1)], n.weight2Grad[j][k]);
      // the transposed copy is kept in step with weight2
      if (j <= hid) check("weight2T" + at, s.weight2T[(k - 1) * hs + (j - 1)], n.weight2[j][k]);
    }
  // The padding of the kernels' rows stays +0: nothing a padding lane or
  // the bias element's lane forms reaches it.
  for (int i = 0; i <= in; ++i)
    for (std::size_t j = static_cast<std::size_t>(hid); j < hs; ++j)
      check("packedWeight1 padding [" + std::to_string(i) + "][" + std::to_string(j) + "]", s.packedWeight1[i * hs + j],
            0.0);
  for (int j = 0; j <= hid; ++j)
    for (std::size_t k = static_cast<std::size_t>(out); k < os; ++k)
      check("packedWeight2 padding [" + std::to_string(j) + "][" + std::to_string(k) + "]", s.packedWeight2[j * os + k],
            0.0);
  for (int k = 0; k < out; ++k)
    for (std::size_t j = static_cast<std::size_t>(hid); j < hs; ++j)
      check("weight2T padding [" + std::to_string(k) + "][" + std::to_string(j) + "]", s.weight2T[k * hs + j], 0.0);
  if (ref::HasSlopes(n.rule)) {
    for (int j = 1; j <= hid; ++j) {
      check("slope2[" + std::to_string(j) + "]", s.slope2[j - 1], n.slope2[j]);
      check("slope2Grad[" + std::to_string(j) + "]", s.slope2Grad[j - 1], n.slope2Grad[j]);
    }
    for (int k = 1; k <= out; ++k) {
      check("slope3[" + std::to_string(k) + "]", s.slope3[k - 1], n.slope3[k]);
      check("slope3Grad[" + std::to_string(k) + "]", s.slope3Grad[k - 1], n.slope3Grad[k]);
    }
  }
  EachRuleState(s, n, [&](double& product, double expected, const std::string& name) { check(name, product, expected); });
  std::string text = diff.str();
  if (text.size() > 4000) text = text.substr(0, 4000) + "...\n";
  return text;
}

// The failure of a call: 0 when it returns, else the runtime error's code,
// with its place.
struct Outcome {
  int code = 0;
  Place place{};
};

Outcome Observe(const std::function<void()>& call) {
  try {
    call();
  } catch (const RuntimeError& error) {
    return {error.code, error.place};
  }
  return {};
}

std::string Describe(const Outcome& o) {
  if (o.code == 0) return "no error";
  return RuntimeErrorText({o.code, o.place});
}

// The reference's outcome in the product's terms.
Outcome Expect(const std::function<void()>& call, Rule rule) {
  try {
    call();
  } catch (const ref::Overflow& overflow) {
    return {205, {Where::kArithmetic, PlaceOf(overflow.step, rule)}};
  }
  return {};
}

// One epoch of the reference, as TrainNetwork runs it: training pass, the
// figures, test pass, update. The sums of the two passes come back.
void ReferenceEpoch(ref::Network& n, const std::vector<ref::Pattern>& train, const std::vector<ref::Pattern>& test,
                    bool logging, double& trainSum) {
  auto load = [&](const ref::Pattern& p) {
    for (int i = 1; i <= n.setup.inputCount; ++i) n.inputs[i] = ref::RoundToSixByte(p.inputs[i - 1]);
    for (int k = 1; k <= n.setup.outputCount; ++k) n.targets[k] = ref::RoundToSixByte(p.targets[k - 1]);
  };
  n.stopFlag = true;
  n.errorSum = 0;
  if (ref::IsBatch(n.rule)) ref::ClearGradients(n);
  for (const ref::Pattern& p : train) {
    load(p);
    ref::ForwardPass(n);
    ref::MeasureErrors(n, true, logging);
    if (ref::IsBatch(n.rule)) {
      ref::AccumulateGradients(n);
    } else {
      ref::ApplyPatternSteps(n);
    }
  }
  trainSum = n.errorSum;
  n.errorSum = 0;
  for (const ref::Pattern& p : test) {
    load(p);
    ref::ForwardPass(n);
    ref::MeasureErrors(n, false, logging);
  }
  if (ref::IsBatch(n.rule)) ref::ApplyGradients(n);
}

void ProductEpoch(NetworkState& s, MemoryPatterns& train, MemoryPatterns& test, bool logging, double& trainSum) {
  s.stopFlag = true;
  s.errorSum = 0;
  ClearGradients(s);
  train.Rewind();
  TrainingPass(s, train, logging);
  trainSum = s.errorSum;
  s.errorSum = 0;
  test.Rewind();
  TestPass(s, test, logging);
  if (HasAccumulators(s.rule)) ApplyGradients(s);
}

// ---------------------------------------------------------- random networks

struct Shape {
  const char* name;
  int inputs, hidden, outputs;
  double scale;     // magnitude of weights; large values saturate the neurons
  double zeros;     // share of zero inputs
  bool tiny;        // now and then a value near the smallest real
};

class Draw {
 public:
  explicit Draw(std::uint64_t seed) : g_(seed) {}
  double Uniform(double low, double high) { return std::uniform_real_distribution<double>(low, high)(g_); }
  bool OneIn(unsigned n) { return g_() % n == 0; }
  // Mostly uniform in [-scale, scale]; now and then 0, or (with `tiny`) a
  // value near the smallest real whose products fall below it.
  double Value(double scale, bool tiny = true) {
    if (OneIn(19)) return 0.0;
    if (tiny && OneIn(19))
      return (OneIn(2) ? -1.0 : 1.0) * std::ldexp(Uniform(1.0, 2.0), -128 + static_cast<int>(g_() % 12));
    return Uniform(-scale, scale);
  }
  double Slope() {
    if (OneIn(13)) return 0.0;
    if (OneIn(7)) return Uniform(-1.5, -0.1);
    return Uniform(0.2, 2.5);
  }

 private:
  std::mt19937_64 g_;
};

ref::Network RandomNetwork(Rule rule, const Shape& shape, Draw& d) {
  ref::Setup setup;
  setup.inputCount = shape.inputs;
  setup.hiddenCount = shape.hidden;
  setup.outputCount = shape.outputs;
  setup.tolerance = d.Uniform(0.0, 0.5);
  setup.learningRate = d.Uniform(0.05, 2.0) / (ref::IsBatch(rule) ? 10 : 1);
  ref::Network n(rule, setup);
  for (int i = 1; i <= shape.inputs + 1; ++i)
    for (int j = 1; j <= shape.hidden; ++j) n.weight1[i][j] = d.Value(shape.scale, shape.tiny);
  for (int j = 1; j <= shape.hidden + 1; ++j)
    for (int k = 1; k <= shape.outputs; ++k) n.weight2[j][k] = d.Value(shape.scale, shape.tiny);
  for (int j = 1; j <= shape.hidden; ++j) n.slope2[j] = ref::HasSlopes(rule) ? d.Slope() : 1.0;
  for (int k = 1; k <= shape.outputs; ++k) n.slope3[k] = ref::HasSlopes(rule) ? d.Slope() : 1.0;
  return n;
}

std::vector<ref::Pattern> RandomPatterns(const Shape& shape, int count, Draw& d) {
  std::vector<ref::Pattern> patterns(static_cast<std::size_t>(count));
  for (ref::Pattern& p : patterns) {
    for (int i = 0; i < shape.inputs; ++i)
      p.inputs.push_back(d.Uniform(0, 1) < shape.zeros ? 0.0 : ref::RoundToSixByte(d.Value(1.0, shape.tiny)));
    for (int k = 0; k < shape.outputs; ++k)
      p.targets.push_back(ref::RoundToSixByte(d.OneIn(5) ? d.Uniform(-2.0, 3.0) : d.Uniform(0.0, 1.0)));
  }
  return patterns;
}

const Shape kShapes[] = {
    {"OnlyBias", 0, 0, 1, 1.0, 0.0, true},         {"NoInputs", 0, 4, 3, 1.0, 0.0, true},
    {"NoHidden", 5, 0, 2, 1.0, 0.0, true},         {"NoOutputs", 3, 4, 0, 1.0, 0.0, true},
    // no outputs, the hidden layer with its bias element one AVX2 vector
    {"NoOutputsOneVector", 1, 3, 0, 1.0, 0.0, true},
    {"OneOneOne", 1, 1, 1, 1.0, 0.0, true},        {"TwoThreeOne", 2, 3, 1, 1.0, 0.0, false},
    {"Odd", 7, 5, 3, 1.5, 0.0, true},              {"Saturating", 6, 9, 4, 40.0, 0.0, true},
    {"Plain", 12, 17, 9, 0.5, 0.0, false},         {"Wide", 37, 45, 29, 0.5, 0.0, true},
    {"Sparse", 90, 60, 10, 0.5, 0.85, false},      {"ManyColumns", 20, 70, 12, 0.3, 0.2, false},
    // more inputs than the threads' bands of inputs, several to a band
    {"ManyInputs", 300, 20, 5, 0.3, 0.85, false},
    // the online rule's pass in registers: the hidden neurons with the bias
    // element in five vectors of four lanes, the last one part full
    {"FiveHiddenVectors", 3, 19, 2, 1.0, 0.0, true},
};

constexpr int kPatterns = 23;  // several blocks of 7 (rounded to the threads)

// Three epochs (the second without logging), product and reference side by
// side in blocks of `block` patterns, compared after each: the weights, the
// sums, the slopes, the rule's state, errorSum and stopFlag, or the runtime
// error.
void ExpectSameEpochs(ref::Network& n, const std::vector<ref::Pattern>& train, const std::vector<ref::Pattern>& test,
                      Rule rule, int block = 7) {
  auto s = MakeState(n, block);
  MemoryPatterns trainSource(train), testSource(test);
  for (int epoch = 1; epoch <= 3; ++epoch) {
    SCOPED_TRACE("epoch " + std::to_string(epoch));
    const bool logging = epoch != 2;
    double refTrain = 0, productTrain = 0;
    const Outcome expected = Expect([&] { ReferenceEpoch(n, train, test, logging, refTrain); }, rule);
    const Outcome got = Observe([&] { ProductEpoch(*s, trainSource, testSource, logging, productTrain); });
    ASSERT_EQ(Describe(got), Describe(expected));
    if (expected.code != 0) break;
    EXPECT_TRUE(SameBits(productTrain, refTrain)) << productTrain << " " << refTrain;
    ASSERT_EQ(Differences(*s, n), "");
  }
}

struct EpochCase {
  Shape shape;
  Variant variant;
};

void PrintTo(const EpochCase& c, std::ostream* os) { *os << c.shape.name; }

class KernelEpochs : public ::testing::TestWithParam<EpochCase> {};

// Three epochs of every rule, product and reference side by side, compared
// after each: the weights, the sums, the slopes, errorSum and stopFlag.
TEST_P(KernelEpochs, BitIdenticalToThePlainLoops) {
  const EpochCase& c = GetParam();
  SKIP_WITHOUT(c.variant.isa);
  ForcedVariant forced(c.variant);
  std::uint64_t seed = std::hash<std::string>{}(c.shape.name);
  for (Rule rule : kRules)
    for (int trial = 0; trial < 2; ++trial) {
      SCOPED_TRACE(std::string(ref::ProgramName(rule)) + " trial " + std::to_string(trial));
      Draw d(++seed);
      ref::Network n = RandomNetwork(rule, c.shape, d);
      const std::vector<ref::Pattern> train = RandomPatterns(c.shape, kPatterns, d);
      const std::vector<ref::Pattern> test = RandomPatterns(c.shape, 9, d);
      ExpectSameEpochs(n, train, test, rule);
    }
}

std::vector<EpochCase> EpochCases() {
  std::vector<EpochCase> cases;
  for (const Variant& v : Variants())
    for (const Shape& shape : kShapes) cases.push_back({shape, v});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Variants, KernelEpochs, ::testing::ValuesIn(EpochCases()), [](const auto& info) {
  return std::string(info.param.shape.name) + "_" + VariantName(info.param.variant);
});

// The weight steps of a block's patterns summed in register tiles (rows by
// vectors of columns, the patterns the inner dimension, in chunks): rows
// and columns around the tiles' and the lanes' widths, blocks of more
// patterns than a chunk and a short last block, the runs of patterns that
// need the range rule broken by tiny values (every third shape).
class KernelStepTiles : public ::testing::TestWithParam<Variant> {};

TEST_P(KernelStepTiles, BitIdenticalToThePlainLoops) {
  SKIP_WITHOUT(GetParam().isa);
  ForcedVariant forced(GetParam());
  const int shapes[][3] = {{0, 1, 1},  {1, 3, 2},  {2, 4, 4},  {3, 5, 7},  {4, 8, 9},   {5, 9, 3},
                           {6, 15, 8}, {8, 16, 4}, {10, 17, 5}, {11, 24, 1}, {53, 29, 7}, {40, 40, 41}};
  int index = 0;
  for (const auto& [inputs, hidden, outputs] : shapes) {
    const Shape shape{"", inputs, hidden, outputs, 0.5, 0.0, index++ % 3 == 2};
    for (Rule rule : kRules) {
      SCOPED_TRACE(std::string(ref::ProgramName(rule)) + " " + std::to_string(inputs) + "-" + std::to_string(hidden) +
                   "-" + std::to_string(outputs));
      Draw d(static_cast<std::uint64_t>(inputs * 1000 + hidden * 10 + outputs) + static_cast<std::uint64_t>(rule));
      ref::Network n = RandomNetwork(rule, shape, d);
      const std::vector<ref::Pattern> train = RandomPatterns(shape, 75, d);
      const std::vector<ref::Pattern> test = RandomPatterns(shape, 5, d);
      ExpectSameEpochs(n, train, test, rule, 70);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, KernelStepTiles, ::testing::ValuesIn(Variants()),
                         [](const auto& info) { return VariantName(info.param); });

// ------------------------------------------------------------ update rules

std::vector<Variant> EdgeVariants();
Outcome SameEpochOutcome(ref::Network& n, const std::vector<ref::Pattern>& train,
                         const std::vector<ref::Pattern>& test, Rule rule);

// Momentum (every program) and iRprop- (the batch programs), drawn with
// a state that is not fresh: changes of either sign, steps at and between
// their bounds, signs -1, 0 and 1.
ref::UpdateRule DrawRule(ref::Update update, Draw& d) {
  ref::UpdateRule rule = update == ref::Update::kRprop ? ref::DefaultRprop() : ref::UpdateRule{};
  rule.update = update;
  if (update == ref::Update::kMomentum) rule.momentum = ref::RoundToSixByte(d.Uniform(0.05, 0.99));
  if (update == ref::Update::kRprop && d.OneIn(2)) {
    rule.increase = ref::RoundToSixByte(d.Uniform(1.05, 2.0));
    rule.decrease = ref::RoundToSixByte(d.Uniform(0.1, 0.9));
    rule.least = ref::RoundToSixByte(d.Uniform(1e-7, 1e-3));
    rule.most = ref::RoundToSixByte(d.Uniform(0.5, 5.0));
    rule.first = ref::RoundToSixByte(d.Uniform(rule.least, rule.most));
  }
  return rule;
}

void DrawRuleState(ref::Network& n, Draw& d) {
  ref::StartRuleState(n);
  std::vector<double> state = ref::RuleStateRecords(n);
  const bool rprop = n.update.update == ref::Update::kRprop;
  const std::size_t values = rprop ? state.size() / 2 : state.size();
  for (std::size_t x = 0; x < values; ++x) {
    if (!rprop) {
      state[x] = d.OneIn(5) ? 0.0 : ref::RoundToSixByte(d.Value(0.05, false));
      continue;
    }
    state[x] = d.OneIn(6) ? n.update.least : d.OneIn(6) ? n.update.most : d.Uniform(n.update.least, n.update.most);
    state[values + x] = static_cast<double>(static_cast<int>(d.Uniform(0, 3)) - 1);
  }
  ref::LoadRuleStateRecords(n, state);
}

struct UpdateCase {
  ref::Update update;
  Variant variant;
};

class KernelUpdateRules : public ::testing::TestWithParam<UpdateCase> {};

// Three epochs of every shape with the rule, product and reference side by
// side: the weights, the slopes and the rule's state bit for bit after each.
TEST_P(KernelUpdateRules, BitIdenticalToThePlainLoops) {
  const UpdateCase& c = GetParam();
  SKIP_WITHOUT(c.variant.isa);
  ForcedVariant forced(c.variant);
  std::uint64_t seed = static_cast<std::uint64_t>(c.update) * 1000;
  for (const Shape& shape : kShapes)
    for (Rule rule : kRules) {
      if (c.update == ref::Update::kRprop && !ref::IsBatch(rule)) continue;
      SCOPED_TRACE(std::string(ref::ProgramName(rule)) + " " + shape.name);
      Draw d(++seed);
      ref::Network n = RandomNetwork(rule, shape, d);
      n.update = DrawRule(c.update, d);
      DrawRuleState(n, d);
      const std::vector<ref::Pattern> train = RandomPatterns(shape, kPatterns, d);
      const std::vector<ref::Pattern> test = RandomPatterns(shape, 9, d);
      ExpectSameEpochs(n, train, test, rule);
    }
}

std::vector<UpdateCase> UpdateCases() {
  std::vector<UpdateCase> cases;
  for (ref::Update update : {ref::Update::kMomentum, ref::Update::kRprop})
    for (const Variant& v : Variants()) cases.push_back({update, v});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Variants, KernelUpdateRules, ::testing::ValuesIn(UpdateCases()), [](const auto& info) {
  return std::string(info.param.update == ref::Update::kRprop ? "Rprop" : "Momentum") + "_" +
         VariantName(info.param.variant);
});

// The rules' own edges: results flushed to zero, and overflows, which end
// the epoch with runtime error 205 at the rule's place.
struct RuleEdge {
  const char* name;
  ref::Update update;
  std::function<void(ref::Network&)> arrange;
  bool overflows;  // the plain loops end the epoch with runtime error 205 at the rule's place
};

const RuleEdge kRuleEdges[] = {
    // M * change below 2^-128: the change is the step alone
    {"MomentumTermFlushed", ref::Update::kMomentum,
     [](ref::Network& n) {
       n.update.momentum = 0x1p-20;
       n.weight1Change[1][1] = 0x1p-110;
       n.weight2Change[2][1] = -0x1p-112;
     },
     false},
    // a previous change near the largest real: the new change overflows
    {"MomentumChangeOverflows", ref::Update::kMomentum,
     [](ref::Network& n) {
       n.update.momentum = 0.99;
       n.weight2[2][1] = 1e38;  // the outputs still in range, the first one saturated
       n.weight2Change[2][1] = 1.6e38;
       n.slope3[1] = 1.0;
     },
     true},
    // steps near the largest real: one whose sign stays grows beyond it
    {"RpropStepOverflows", ref::Update::kRprop,
     [](ref::Network& n) {
       n.update.most = 1.7e38;
       for (int i = 1; i <= n.setup.inputCount + 1; ++i)
         for (int j = 1; j <= n.setup.hiddenCount; ++j) {
           n.weight1Change[i][j] = 1.6e38;  // the first that keeps its sign grows beyond the largest real
           n.weight1Sign[i][j] = 1.0;
         }
     },
     true},
    // steps shrink below the least and flush: the least again
    {"RpropStepsAtTheLeast", ref::Update::kRprop,
     [](ref::Network& n) {
       n.update.least = 0x1p-127;
       n.update.decrease = ref::RoundToSixByte(0.25);
       for (int j = 1; j <= n.setup.hiddenCount; ++j) {
         n.weight1Change[1][j] = 0x1p-126;
         n.weight1Sign[1][j] = j % 2 == 0 ? 1.0 : -1.0;
       }
     },
     false},
};

class KernelUpdateEdges : public ::testing::TestWithParam<std::tuple<RuleEdge, Variant>> {};

TEST_P(KernelUpdateEdges, SameValuesOrSameRuntimeErrorAndPlace) {
  const auto& [edge, variant] = GetParam();
  SKIP_WITHOUT(variant.isa);
  ForcedVariant forced(variant);
  for (const Shape& shape : {Shape{"", 2, 3, 1, 0.5, 0.0, false}, Shape{"", 6, 12, 4, 0.5, 0.3, false},
                             Shape{"", 70, 12, 4, 0.5, 0.3, false}})
    for (Rule rule : kRules) {
      if (edge.update == ref::Update::kRprop && !ref::IsBatch(rule)) continue;
      SCOPED_TRACE(std::string(ref::ProgramName(rule)) + " with " + std::to_string(shape.inputs) + " inputs");
      Draw d(static_cast<std::uint64_t>(shape.inputs) + 3 * static_cast<std::uint64_t>(rule));
      ref::Network n = RandomNetwork(rule, shape, d);
      n.update = DrawRule(edge.update, d);
      ref::StartRuleState(n);
      edge.arrange(n);
      const std::vector<ref::Pattern> train = RandomPatterns(shape, 20, d);
      const std::vector<ref::Pattern> test = RandomPatterns(shape, 5, d);
      const Outcome expected = SameEpochOutcome(n, train, test, rule);
      const What place = edge.update == ref::Update::kRprop ? What::kRpropUpdate
                         : ref::IsBatch(rule)               ? What::kMomentumUpdate
                                                            : What::kMomentumSteps;
      EXPECT_EQ(Describe(expected), edge.overflows ? RuntimeErrorText({205, {Where::kArithmetic, place}}) : "no error");
    }
}

INSTANTIATE_TEST_SUITE_P(Edges, KernelUpdateEdges,
                         ::testing::Combine(::testing::ValuesIn(kRuleEdges), ::testing::ValuesIn(EdgeVariants())),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  VariantName(std::get<1>(info.param));
                         });

// ----------------------------------------------------- the range rule's edges

// An input above half the largest real whose weights are all 0, so that
// every sum and step stays in range; (1 - (-1)) times it, of the hidden bias
// element, would not.
void InputAboveHalfTheLargestReal(ref::Network& n, ref::Pattern& p, std::vector<ref::Pattern>&) {
  p.inputs[0] = 1.5e38;
  for (int j = 1; j <= n.setup.hiddenCount; ++j) n.weight1[1][j] = 0.0;
}

// A pattern whose squared error and hiddenBack[1] both overflow, its first
// output at 0.5 (hidden neuron 1 at 0.5, weighted 100, the bias weight 50):
// the error sum comes first.
void ErrorSumAndHiddenBackOverflow(ref::Network& n, ref::Pattern& p, std::vector<ref::Pattern>&) {
  const int hid = n.setup.hiddenCount;
  for (int i = 1; i <= n.setup.inputCount + 1; ++i) n.weight1[i][1] = 0.0;
  for (int j = 1; j <= hid; ++j) n.weight2[j][1] = j == 1 ? 100.0 : 0.0;
  n.weight2[hid + 1][1] = 50.0;
  if (ref::HasSlopes(n.rule)) n.slope3[1] = 1.0;
  p.targets[0] = 1e38;
}

// An arrangement at an edge of the range rule: changes pattern `p` (and
// may change the network and the other patterns), its indices relative to
// the network's shape.
struct EdgeCase {
  const char* name;
  std::function<void(ref::Network&, ref::Pattern& p, std::vector<ref::Pattern>& all)> arrange;
};

// One logging epoch, in blocks of 7, product and reference side by side:
// the same runtime error at the same place, or the same values. The
// reference's outcome.
Outcome SameEpochOutcome(ref::Network& n, const std::vector<ref::Pattern>& train,
                         const std::vector<ref::Pattern>& test, Rule rule) {
  auto s = MakeState(n, 7);
  MemoryPatterns trainSource(train), testSource(test);
  double refTrain = 0, productTrain = 0;
  const Outcome expected = Expect([&] { ReferenceEpoch(n, train, test, true, refTrain); }, rule);
  const Outcome got = Observe([&] { ProductEpoch(*s, trainSource, testSource, true, productTrain); });
  EXPECT_EQ(Describe(got), Describe(expected));
  if (expected.code == 0 && got.code == 0) {
    EXPECT_TRUE(SameBits(productTrain, refTrain));
    EXPECT_EQ(Differences(*s, n), "");
  }
  return expected;
}

// One logging epoch, in blocks of 7, of a network whose pattern `at` was
// arranged at an edge of the range rule (its values then rounded to
// six-byte reals, as records hold them): the kernels give the plain loops'
// values, or their runtime error at their place.
void ExpectSameEdgeEpoch(ref::Network& n, std::vector<ref::Pattern>& train, const std::vector<ref::Pattern>& test,
                         int at, Rule rule) {
  for (double& x : train[static_cast<std::size_t>(at)].inputs) x = ref::RoundToSixByte(x);
  for (double& t : train[static_cast<std::size_t>(at)].targets) t = ref::RoundToSixByte(t);
  SameEpochOutcome(n, train, test, rule);
}

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const Variant& v, std::ostream* os) { *os << VariantName(v); }

// The networks of the edges, with safe weights and patterns, and where in
// their training patterns the edge is put.
struct EdgeNetwork {
  Shape shape;
  std::vector<int> at;
  int trainCount, testCount;
  std::uint64_t seedStep;  // the patterns drawn from at * seedStep + rule
  bool inTestPass;         // the edge also in the second of the test patterns
};

const EdgeNetwork kEdgeNetworks[] = {
    // small enough for its patterns to go W at a time, one in each lane;
    // blocks of 7 (or 6): inside a block, at its start, and further on
    {{"", 6, 12, 4, 0.5, 0.3, false}, {9, 10, 13}, 20, 5, 7, false},
    // taken one pattern at a time
    {{"", 70, 12, 4, 0.5, 0.3, false}, {9, 10, 13}, 20, 5, 7, false},
    // the online rule's pass in registers, the bias element alone in the
    // last of its five vectors of four lanes (three of eight)
    {{"", 8, 16, 4, 0.5, 0.3, false}, {9, 13}, 20, 5, 7, false},
    // 2-3-1: its hidden neurons with the bias fill one vector of four (or
    // eight) lanes, and so does its output, which the online rule takes
    // through loops of one vector; its batch passes and test passes sum
    // straight from the lanes, a group that overflows going on to the
    // block passes. The test pass ends the run with the error of its
    // pattern, after the first pattern's errors.
    {{"", 2, 3, 1, 0.5, 0.0, false}, {0, 5}, 8, 3, 5, true},
};

class KernelRangeEdges : public ::testing::TestWithParam<std::tuple<EdgeCase, Variant>> {};

TEST_P(KernelRangeEdges, SameValuesOrSameRuntimeErrorAndPlace) {
  const auto& [edge, variant] = GetParam();
  SKIP_WITHOUT(variant.isa);
  ForcedVariant forced(variant);
  for (const EdgeNetwork& net : kEdgeNetworks) {
    const Shape& shape = net.shape;
    const std::string size =
        std::to_string(shape.inputs) + "-" + std::to_string(shape.hidden) + "-" + std::to_string(shape.outputs);
    for (Rule rule : kRules) {
      for (int at : net.at) {
        SCOPED_TRACE(std::string(ref::ProgramName(rule)) + ", " + size + " at pattern " + std::to_string(at));
        Draw d(static_cast<std::uint64_t>(at) * net.seedStep + static_cast<std::uint64_t>(rule));
        ref::Network n = RandomNetwork(rule, shape, d);
        std::vector<ref::Pattern> train = RandomPatterns(shape, net.trainCount, d);
        const std::vector<ref::Pattern> test = RandomPatterns(shape, net.testCount, d);
        edge.arrange(n, train[static_cast<std::size_t>(at)], train);
        ExpectSameEdgeEpoch(n, train, test, at, rule);
      }
      if (!net.inTestPass) continue;
      SCOPED_TRACE(std::string(ref::ProgramName(rule)) + ", " + size + " in the test pass");
      Draw d(static_cast<std::uint64_t>(rule) + 11);
      ref::Network n = RandomNetwork(rule, shape, d);
      std::vector<ref::Pattern> train = RandomPatterns(shape, net.trainCount, d);
      std::vector<ref::Pattern> test = RandomPatterns(shape, net.testCount, d);
      edge.arrange(n, test[1], test);
      for (double& x : test[1].inputs) x = ref::RoundToSixByte(x);
      for (double& t : test[1].targets) t = ref::RoundToSixByte(t);
      ExpectSameEdgeEpoch(n, train, test, 0, rule);
    }
  }
}

// The edges. In ref::Network the indices count from 1 (weight1[i][j],
// weight2[j][k], slope2[j]); a pattern's inputs and targets from 0.
const EdgeCase kEdges[] = {
    {"Plain", [](ref::Network&, ref::Pattern&, std::vector<ref::Pattern>&) {}},
    // products of the input below 2^-128 become +0, in the sums and the
    // steps; input 2 is 0 in every other pattern, so its steps alone make
    // weight1Grad's row 2 (and the online rule's weights of it)
    {"TinyInputsFlushed",
     [](ref::Network& n, ref::Pattern& p, std::vector<ref::Pattern>& all) {
       for (ref::Pattern& other : all) other.inputs[1] = 0.0;
       p.inputs[1] = 0x1.8p-127;
       if (n.setup.inputCount > 4) p.inputs[4] = -0x1p-120;
     }},
    // a hidden neuron far in saturation: its output about 1e-30, its steps tiny
    {"SaturatedHidden",
     [](ref::Network& n, ref::Pattern& p, std::vector<ref::Pattern>&) {
       n.weight1[2][3] = -90.0;
       p.inputs[1] = 0.9375;
     }},
    // an output at about 1e-36 and an error of 1e-30: the steps flush
    {"TinyOutputTerms",
     [](ref::Network& n, ref::Pattern& p, std::vector<ref::Pattern>&) {
       const int k = std::min(2, static_cast<int>(n.setup.outputCount));
       n.weight2[n.setup.hiddenCount + 1][k] = 82.0;
       p.targets[static_cast<std::size_t>(k - 1)] = 0x1p-100;
     }},
    {"HiddenSumOverflows",
     [](ref::Network& n, ref::Pattern& p, std::vector<ref::Pattern>&) {
       p.inputs[0] = 1e38;
       n.weight1[1][std::min(5, n.setup.hiddenCount - 1)] = 3.0;
     }},
    {"OutputSumOverflows",
     [](ref::Network& n, ref::Pattern&, std::vector<ref::Pattern>&) {
       const int j = std::min(4, n.setup.hiddenCount - 2), k = std::min(2, static_cast<int>(n.setup.outputCount));
       n.weight2[j][k] = 1.2e38;
       n.weight2[j + 1][k] = -1.2e38;
     }},
    {"SquaredErrorOverflows",
     [](ref::Network& n, ref::Pattern& p, std::vector<ref::Pattern>&) {
       p.targets[static_cast<std::size_t>(n.setup.outputCount - 1)] = 2e19;
     }},
    {"StepsOverflow",
     [](ref::Network& n, ref::Pattern& p, std::vector<ref::Pattern>&) {
       const int k = std::max(1, n.setup.outputCount - 1);
       p.targets[static_cast<std::size_t>(k - 1)] = 1e37;
       p.inputs[static_cast<std::size_t>(std::min(3, n.setup.inputCount - 1))] = 1e10;
       n.weight2[3][k] = 9.0;
     }},
    {"TargetNearTheLargestReal",
     [](ref::Network&, ref::Pattern& p, std::vector<ref::Pattern>&) { p.targets[0] = 1.5e38; }},
    // hidden neurons 1 and 2 alike and weighted +-1.6e38 into the output
    // (their products cancel exactly): hiddenBack[1] near 1.6e38 o(1-o) e,
    // and with every target 4 the steps of the bias input alike in every
    // pattern, whose sum overflows after some patterns
    {"SumOfStepsOverflows",
     [](ref::Network& n, ref::Pattern&, std::vector<ref::Pattern>& all) {
       for (int i = 1; i <= n.setup.inputCount + 1; ++i) n.weight1[i][2] = n.weight1[i][1];
       n.slope2[2] = n.slope2[1];
       n.weight2[1][1] = 1.6e38;
       n.weight2[2][1] = -1.6e38;
       for (ref::Pattern& q : all) q.targets[0] = 4.0;
     }},
    {"InputAboveHalfTheLargestReal", InputAboveHalfTheLargestReal},
    {"ErrorSumAndHiddenBackOverflow", ErrorSumAndHiddenBackOverflow},
    // ((inputs[i] * h[j]) * hm[j]) * hiddenBack[j] beyond the largest real
    // while the step's last factor (a slope below 1, the online rule's small
    // rate) would bring it back into range: the plain loops fail at the
    // product already
    {"StepOverflowsBeforeItsLastFactor",
     [](ref::Network& n, ref::Pattern& p, std::vector<ref::Pattern>&) {
       p.inputs[0] = 1e30;
       for (int j = 1; j <= n.setup.hiddenCount; ++j) {
         n.weight1[1][j] = 1e-30;  // the neurons stay out of saturation
         n.slope2[j] = ref::HasSlopes(n.rule) ? 1e-3 : 1.0;
       }
       p.targets[0] = 1e11;  // hiddenBack about 1e10
       n.setup.learningRate = 0x1p-10;
     }},
};

std::vector<Variant> EdgeVariants() {
  std::vector<Variant> variants;
  for (const Variant& v : Variants())
    if (v.threads != 2) variants.push_back(v);
  return variants;
}

INSTANTIATE_TEST_SUITE_P(Edges, KernelRangeEdges,
                         ::testing::Combine(::testing::ValuesIn(kEdges), ::testing::ValuesIn(EdgeVariants())),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  VariantName(std::get<1>(info.param));
                         });

// Lanes that exist only as padding or as the hidden bias element form
// nothing the plain loops do not: hidden counts on both sides of a multiple
// of every vector's width (the bias element sharing the last vector of the
// hidden neurons, or opening one of its own), networks taken in the lanes,
// one vector a layer and a pattern at a time, with an input above half the
// largest real (InputAboveHalfTheLargestReal) and with every input near
// it; each compared with the plain loops.
class KernelPaddingLanes : public ::testing::TestWithParam<Variant> {};

TEST_P(KernelPaddingLanes, FormNothingThePlainLoopsDoNot) {
  SKIP_WITHOUT(GetParam().isa);
  ForcedVariant forced(GetParam());
  const int shapes[][3] = {{1, 1, 1},  {2, 3, 1},  {3, 2, 2},  {10, 4, 2}, {6, 5, 3},  {6, 7, 9},
                           {40, 1, 1}, {6, 11, 4}, {5, 16, 2}, {70, 11, 4}, {70, 13, 3}, {70, 16, 5}};
  for (const auto& [inputs, hidden, outputs] : shapes)
    for (Rule rule : kRules)
      for (bool all : {false, true}) {
        SCOPED_TRACE(std::string(ref::ProgramName(rule)) + " " + std::to_string(inputs) + "-" +
                     std::to_string(hidden) + "-" + std::to_string(outputs) + (all ? ", every input large" : ""));
        const Shape shape{"", inputs, hidden, outputs, 0.5, 0.0, false};
        Draw d(static_cast<std::uint64_t>(inputs * 100 + hidden) + static_cast<std::uint64_t>(rule));
        ref::Network n = RandomNetwork(rule, shape, d);
        std::vector<ref::Pattern> train = RandomPatterns(shape, 12, d);
        const std::vector<ref::Pattern> test = RandomPatterns(shape, 3, d);
        ref::Pattern& p = train[9];
        InputAboveHalfTheLargestReal(n, p, train);
        if (all) {
          // every input above half the largest real, every weight of them 0
          for (int i = 1; i <= inputs; ++i) {
            p.inputs[static_cast<std::size_t>(i - 1)] = (i % 2 == 0 ? -1.0 : 1.0) * (0x1.8p126 + 0x1p100 * i);
            for (int j = 1; j <= hidden; ++j) n.weight1[i][j] = 0.0;
          }
        }
        ExpectSameEdgeEpoch(n, train, test, 9, rule);
      }
}

INSTANTIATE_TEST_SUITE_P(Variants, KernelPaddingLanes, ::testing::ValuesIn(EdgeVariants()),
                         [](const auto& info) { return VariantName(info.param); });

// ------------------------------------------------- a page of the file fails

// data.dat mapped, then cut short by someone else so that a page in the
// middle of a block fails, with an overflow at a pattern of the same block
// before or after the first pattern on that page: the run ends as the
// plain loops end it, with the earlier of the two, the read error (100 at
// the read of data.dat) or 205 at its step.
class KernelReadFault : public ::testing::TestWithParam<Variant> {};

// The same page failing only once its block has been touched, as when the
// file is cut short while the pass takes the block: the pattern that reads
// the page meets the failure (also where the online rule decodes a pattern
// while it trains the one before).
class CutAfterTheFirstBlock final : public PatternSource {
 public:
  CutAfterTheFirstBlock(FilePatterns& patterns, std::string path, off_t cut)
      : patterns_(patterns), path_(std::move(path)), cut_(cut) {}
  PatternBlock Next(int capacity) override {
    const PatternBlock block = patterns_.Next(capacity);
    if (!cut_done_ && ::truncate(path_.c_str(), cut_) != 0) throw std::runtime_error("truncate");
    cut_done_ = true;
    return block;
  }
  [[noreturn]] void RaiseReadFault() override { patterns_.RaiseReadFault(); }
  std::uint64_t PatternsLeft() const override { return patterns_.PatternsLeft(); }

 private:
  FilePatterns& patterns_;
  std::string path_;
  off_t cut_;
  bool cut_done_ = false;
};

// A training pass over data.dat cut at its third page (before the pass,
// or once the first block is taken) with an overflow at pattern
// `overflowAt` and around the cut: the earlier of the two ends it.
void ExpectReadFaultOutcome(const Shape& shape, Rule rule, int overflowAt, bool cutWhileTaken) {
  constexpr off_t kCut = 8192;
  const std::size_t patternBytes = static_cast<std::size_t>(6 * (shape.inputs + shape.outputs));
  const int firstOnTheCut = static_cast<int>(kCut / static_cast<off_t>(patternBytes));  // across the cut
  SCOPED_TRACE(std::string(ref::ProgramName(rule)) + " with " + std::to_string(shape.inputs) + "-" +
               std::to_string(shape.hidden) + "-" + std::to_string(shape.outputs) + ", overflow at pattern " +
               std::to_string(overflowAt) + (cutWhileTaken ? ", cut while the block is taken" : ""));
  Draw d(static_cast<std::uint64_t>(overflowAt) + static_cast<std::uint64_t>(rule) + (cutWhileTaken ? 3 : 0));
  ref::Network n = RandomNetwork(rule, shape, d);
  n.weight1[1][shape.hidden] = 3.0;
  std::vector<ref::Pattern> train = RandomPatterns(shape, firstOnTheCut + 64, d);
  train[static_cast<std::size_t>(overflowAt)].inputs[0] = 1e38;  // the last hiddenNet overflows
  test::ScratchDir dir;
  RecordFile file(dir.File("data.dat"), Where::kDataDat);
  file.Create();
  for (const ref::Pattern& p : train) {
    for (double x : p.inputs) file.Write(x);
    for (double t : p.targets) file.Write(t);
  }
  file.Close();
  auto s = MakeState(n);
  if (cutWhileTaken) {
    ASSERT_GT(s->blockCapacity, firstOnTheCut) << "the cut is not inside the first block";
  }
  file.OpenForReading();
  ASSERT_NE(file.MappingFault(), nullptr);
  if (!cutWhileTaken) {
    ASSERT_EQ(::truncate(dir.File("data.dat").c_str(), kCut), 0);
  }
  const Outcome got = Observe([&] {
    FilePatterns patterns(*s, file);
    CutAfterTheFirstBlock cut(patterns, dir.File("data.dat"), kCut);
    PatternSource& source = cutWhileTaken ? static_cast<PatternSource&>(cut) : patterns;
    TrainingPass(*s, source, true);
    patterns.Finish();
  });
  const Outcome expected = overflowAt < firstOnTheCut ? Outcome{205, {Where::kArithmetic, What::kForwardHidden}}
                                                      : Outcome{100, {Where::kDataDat, What::kRead}};
  EXPECT_EQ(Describe(got), Describe(expected));
}

std::vector<int> AroundTheCut(const Shape& shape) {
  const int first = static_cast<int>(8192 / (6 * (shape.inputs + shape.outputs)));
  return {first - 3, first - 1, first, first + 2};
}

TEST_P(KernelReadFault, TheEarlierOfTheFailedReadAndTheOverflow) {
  SKIP_WITHOUT(GetParam().isa);
  ForcedVariant forced(GetParam());
  // Patterns in the lanes, and networks so small that their passes sum
  // the steps straight from the lanes (and that the online rule's training
  // decodes a pattern while it trains the one before: 2-3-1 with AVX2,
  // both with AVX-512).
  for (const Shape& shape : {Shape{"", 6, 12, 4, 0.5, 0.3, false}, Shape{"", 2, 5, 1, 0.5, 0.0, false},
                             Shape{"", 2, 3, 1, 0.5, 0.0, false}})
    for (Rule rule : kRules)
      for (int overflowAt : AroundTheCut(shape)) ExpectReadFaultOutcome(shape, rule, overflowAt, false);
}

TEST_P(KernelReadFault, APageThatFailsWhileItsBlockIsTaken) {
  SKIP_WITHOUT(GetParam().isa);
  ForcedVariant forced(GetParam());
  // Patterns in the lanes, a network that sums its steps straight from
  // them, and one taken a pattern at a time (on several threads, another
  // thread's pattern may meet the page first).
  for (const Shape& shape : {Shape{"", 6, 12, 4, 0.5, 0.3, false}, Shape{"", 2, 3, 1, 0.5, 0.0, false},
                             Shape{"", 70, 12, 4, 0.5, 0.3, false}})
    for (Rule rule : kRules)
      for (int overflowAt : AroundTheCut(shape)) ExpectReadFaultOutcome(shape, rule, overflowAt, true);
}

INSTANTIATE_TEST_SUITE_P(Variants, KernelReadFault, ::testing::ValuesIn(Variants()),
                         [](const auto& info) { return VariantName(info.param); });

// --------------------------------------------------------- the report's pass

// The report's forward pass: the outputs of every pattern as the
// reference's forward pass gives them; a failing pattern named with its
// step and its first failing output.
class KernelEvaluate : public ::testing::TestWithParam<Isa> {};

TEST_P(KernelEvaluate, OutputsAndTheFirstFailingOutput) {
  const Variant v{GetParam(), 1};
  SKIP_WITHOUT(v.isa);
  {
    ForcedVariant forced(v);
    for (Rule rule : kRules) {
      SCOPED_TRACE(std::string(IsaName(v.isa)) + " " + ref::ProgramName(rule));
      const Shape shape{"", 9, 14, 6, 1.0, 0.2, true};
      Draw d(99 + static_cast<std::uint64_t>(rule));
      ref::Network n = RandomNetwork(rule, shape, d);
      std::vector<ref::Pattern> patterns = RandomPatterns(shape, 12, d);
      // pattern 8 overflows in output 4 (0-based 3): its hidden bias weight times -1
      n.weight2[15][4] = -1.5e38;
      n.weight2[1][4] = 1.5e38;
      auto s = MakeState(n);
      MemoryPatterns source(patterns);
      const PatternBlock block = source.Next(s->blockCapacity);
      What step = What::kRead;
      int neuron = -1;
      const int good = EvaluateBlock(*s, block, step, neuron);
      int expectedGood = static_cast<int>(patterns.size());
      for (int p = 0; p < static_cast<int>(patterns.size()); ++p) {
        for (int i = 1; i <= shape.inputs; ++i) n.inputs[i] = patterns[p].inputs[i - 1];
        try {
          ref::ForwardPass(n);
        } catch (const ref::Overflow& overflow) {
          expectedGood = p;
          EXPECT_EQ(step, PlaceOf(overflow.step, rule));
          break;
        }
        for (int k = 1; k <= shape.outputs; ++k) {
          ASSERT_TRUE(SameBits(s->blockOutputOut[p * s->outputStride + (k - 1)], n.outputOut[k]))
              << "pattern " << p << " output " << k;
        }
      }
      ASSERT_EQ(good, expectedGood);
      if (good < block.count && step == What::kForwardOutput) {
        EXPECT_EQ(neuron, 3);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Isas, KernelEvaluate, ::testing::Values(Isa::kSse2, Isa::kAvx2, Isa::kAvx512),
                         [](const auto& info) {
                           std::string name = IsaName(info.param);
                           std::erase(name, '-');
                           return name;
                         });

// --------------------------------------------------------- a net by hand

const double kLn3 = std::log(3.0);

// A 2-3-1 network whose neurons sit at f(ln 3) = 0.75, f(-ln 3) = 0.25 and
// f(0) = 0.5, for the pattern (ln 3, 0.5) -> 1. Index 0 is unused.
ref::Network HandNetwork(Rule rule) {
  ref::Setup setup;
  setup.inputCount = 2;
  setup.hiddenCount = 3;
  setup.outputCount = 1;
  setup.tolerance = 0.1;
  setup.learningRate = 0.5;
  ref::Network n(rule, setup);
  n.weight1 = {{}, {0, 1, -1, 0}, {0, 0, 0, 2}, {0, 0, 0, 1}};
  n.weight2 = {{}, {0, 2}, {0, 2}, {0, 0}, {0, 2 - kLn3}};
  n.slope2 = {0, 1, 1, 1};
  n.slope3 = {0, 1};
  return n;
}

const std::vector<ref::Pattern> kHandPattern = {{{ref::RoundToSixByte(kLn3), 0.5}, {1.0}}};

// The hand pattern forward alone, as the report takes it, which leaves its
// values in the first rows of the block buffers (a training pass of so
// small a network keeps them in registers).
void HandForward(NetworkState& s) {
  double outputs[1], errors[1];
  ForwardPattern(s, kHandPattern[0].inputs.data(), kHandPattern[0].targets.data(), outputs, errors);
  EXPECT_EQ(outputs[0], s.blockOutputOut[0]);
  EXPECT_EQ(errors[0], s.blockOutputError[0]);
}

TEST(KernelByHand, FixedSlopeForwardErrorAndSteps) {
  for (Rule rule : {Rule::kBatch, Rule::kOnline}) {
    SCOPED_TRACE(ref::ProgramName(rule));
    auto state = MakeState(HandNetwork(rule));
    NetworkState& s = *state;
    MemoryPatterns source(kHandPattern);
    HandForward(s);
    // hiddenNet = (1*ln3 + 0*0.5 + 0*-1, -1*ln3 + 0 + 0, 0*ln3 + 2*0.5 + 1*-1) = (ln3, -ln3, 0),
    // hiddenOut = 1/(exp(-net)+1) = (1/(1/3+1), 1/(3+1), 1/(1+1)) = (0.75, 0.25, 0.5)
    EXPECT_NEAR(s.blockHiddenOut[0], 0.75, 1e-12);
    EXPECT_NEAR(s.blockHiddenOut[1], 0.25, 1e-12);
    EXPECT_EQ(s.blockHiddenOut[2], 0.5);
    EXPECT_EQ(s.blockHiddenOut[3], -1.0);  // the bias element
    // outputNet = 2*0.75 + 2*0.25 + 0*0.5 + (2-ln3)*-1 = ln3, outputOut = 0.75
    EXPECT_NEAR(s.blockOutputOut[0], 0.75, 1e-12);
    // outputError = 1 - 0.75 = 0.25 > tolerance 0.1; errorSum = 0.25^2
    EXPECT_NEAR(s.blockOutputError[0], 0.25, 1e-12);
    s.stopFlag = true;
    s.errorSum = 0;
    ClearGradients(s);
    TrainingPass(s, source, true);
    EXPECT_FALSE(s.stopFlag);
    EXPECT_NEAR(s.errorSum, 0.0625, 1e-12);
    // d = o(1-o)e = 0.75*0.25*0.25 = 0.046875
    // hiddenBack = weight2[j]*d = (2d, 2d, 0) = (0.09375, 0.09375, 0)
    // weight2Step = hiddenOut[j]*d = (0.75d, 0.25d, 0.5d, -d); weight1Step[i][j] =
    // x[i] * h(1-h) * back[j] = x[i] * 0.017578125 for the first two neurons, 0 for the third.
    // One pattern: both rules change each weight by half its step.
    if (ref::IsBatch(rule)) ApplyGradients(s);
    UnpackWeights(s);
    EXPECT_NEAR(s.weight2[3], (2 - kLn3) - 0.5 * 0.046875, 1e-12);
    EXPECT_NEAR(s.weight2[0], 2 + 0.5 * 0.03515625, 1e-12);
    EXPECT_NEAR(s.weight1[0], 1 + 0.5 * kLn3 * 0.017578125, 1e-12);
    EXPECT_NEAR(s.weight1[7], 0 + 0.5 * -0.017578125, 1e-12);
    EXPECT_EQ(s.weight1[2], 0.0);  // the third neuron's weights stay
    EXPECT_FALSE(std::signbit(s.weight1[2]));
  }
}

// The same net with slopes: weight1 column 1 halved and slope2[1] = 2,
// weight2 halved and slope3[1] = 2, so every neuron sees the same argument.
TEST(KernelByHand, SlopesScaleTheArgumentAndTheSteps) {
  ref::Network n = HandNetwork(Rule::kSlopeBatch);
  n.weight1[1][1] = 0.5;
  n.slope2[1] = 2;
  n.weight2 = {{}, {0, 1}, {0, 1}, {0, 0}, {0, 1 - kLn3 / 2}};
  n.slope3[1] = 2;
  auto state = MakeState(n);
  NetworkState& s = *state;
  MemoryPatterns source(kHandPattern);
  HandForward(s);
  // hiddenNet[1] = 0.5*ln3, times slope 2 gives ln3 -> 0.75
  EXPECT_NEAR(s.blockHiddenNet[0], kLn3 / 2, 1e-12);
  EXPECT_NEAR(s.blockHiddenOut[0], 0.75, 1e-12);
  // outputNet = 1*0.75 + 1*0.25 + 0 + (1-ln3/2)*-1 = ln3/2, times 2 -> 0.75
  EXPECT_NEAR(s.blockOutputNet[0], kLn3 / 2, 1e-12);
  EXPECT_NEAR(s.blockOutputOut[0], 0.75, 1e-12);
  ClearGradients(s);
  TrainingPass(s, source, false);
  // d = o(1-o)e = 0.046875, times slope3 = 0.09375
  // hiddenBack = weight2[j] * 0.09375 = (0.09375, 0.09375, 0)
  // weight2Step = hiddenOut[j] * 0.09375 = (0.0703125, 0.0234375, 0.046875, -0.09375)
  EXPECT_NEAR(s.weight2Grad[0], 0.0703125, 1e-12);
  EXPECT_NEAR(s.weight2Grad[3 * s.outputStride], -0.09375, 1e-12);
  // weight1Step[i][1] = x[i] * 0.1875 * 0.09375 * slope2[1] = x[i] * 0.03515625
  // weight1Step[i][2] = x[i] * 0.1875 * 0.09375 * 1 = x[i] * 0.017578125
  EXPECT_NEAR(Weight1Grad(s, 1, 0), 0.5 * 0.03515625, 1e-12);
  EXPECT_NEAR(Weight1Grad(s, 2, 0), -0.03515625, 1e-12);
  EXPECT_NEAR(Weight1Grad(s, 1, 1), 0.5 * 0.017578125, 1e-12);
  // slope2 step = back * h(1-h) * net = 0.09375 * 0.1875 * ln3/2
  // slope3 step = e * o(1-o) * outputNet = 0.046875 * ln3/2 (no slope in it)
  EXPECT_NEAR(s.slope2Grad[0], 0.017578125 * kLn3 / 2, 1e-12);
  EXPECT_NEAR(s.slope3Grad[0], 0.046875 * kLn3 / 2, 1e-12);
  // Update at rate 0.5: weights by half the sum, slopes by a tenth of that.
  ApplyGradients(s);
  UnpackWeights(s);
  EXPECT_NEAR(s.slope2[0], 2 + 0.5 * 0.017578125 * kLn3 / 2 / 10, 1e-12);
  EXPECT_NEAR(s.slope3[0], 2 + 0.5 * 0.046875 * kLn3 / 2 / 10, 1e-12);
  EXPECT_NEAR(s.weight2[0], 1 + 0.5 * 0.0703125, 1e-12);
}

// --------------------------------------------------- the gradient followed

// E = 1/2 * sum over the patterns and outputs of (target - output)^2.
double HalfSquaredError(ref::Network n, const std::vector<ref::Pattern>& patterns) {
  double e = 0;
  for (const ref::Pattern& p : patterns) {
    for (int i = 1; i <= n.setup.inputCount; ++i) n.inputs[i] = p.inputs[i - 1];
    for (int k = 1; k <= n.setup.outputCount; ++k) n.targets[k] = p.targets[k - 1];
    ref::ForwardPass(n);
    for (int k = 1; k <= n.setup.outputCount; ++k)
      e += 0.5 * (n.targets[k] - n.outputOut[k]) * (n.targets[k] - n.outputOut[k]);
  }
  return e;
}

class KernelGradient : public ::testing::TestWithParam<Rule> {};

// Every weight changes by learningRate times -dE/dw (and, with slopes, every
// slope by a tenth of learningRate times -dE/dslope), with E over the
// patterns of the epoch in the batch rules and over the one pattern in the
// online rule; checked against central differences.
TEST_P(KernelGradient, StepsAreTheDescentDirectionOfHalfTheSquaredError) {
  const Rule rule = GetParam();
  Draw d(4242);
  ref::Setup setup;
  setup.inputCount = 3;
  setup.hiddenCount = 4;
  setup.outputCount = 2;
  setup.learningRate = 0.5;
  ref::Network n(rule, setup);
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 4; ++j) n.weight1[i][j] = d.Uniform(-1.5, 1.5);
  for (int j = 1; j <= 5; ++j)
    for (int k = 1; k <= 2; ++k) n.weight2[j][k] = d.Uniform(-1.5, 1.5);
  for (int j = 1; j <= 4; ++j) n.slope2[j] = ref::HasSlopes(rule) ? d.Uniform(0.5, 1.5) : 1.0;
  for (int k = 1; k <= 2; ++k) n.slope3[k] = ref::HasSlopes(rule) ? d.Uniform(0.5, 1.5) : 1.0;
  std::vector<ref::Pattern> patterns;
  for (int p = 0; p < (ref::IsBatch(rule) ? 3 : 1); ++p) {
    ref::Pattern pattern;
    for (int i = 0; i < 3; ++i) pattern.inputs.push_back(ref::RoundToSixByte(d.Uniform(-1, 1)));
    for (int k = 0; k < 2; ++k) pattern.targets.push_back(ref::RoundToSixByte(d.Uniform(0, 1)));
    patterns.push_back(pattern);
  }

  // The product's change of every parameter over the epoch.
  auto state = MakeState(n);
  NetworkState& s = *state;
  MemoryPatterns source(patterns);
  ClearGradients(s);
  TrainingPass(s, source, false);
  if (ref::IsBatch(rule)) ApplyGradients(s);
  UnpackWeights(s);

  struct Parameter {
    std::string name;
    double* in_reference;
    double before, after;
    double scale;  // change = learningRate / scale * (-dE/dp)
  };
  std::vector<Parameter> parameters;
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 4; ++j)
      parameters.push_back({"weight1[" + std::to_string(i) + "][" + std::to_string(j) + "]", &n.weight1[i][j],
                            n.weight1[i][j], s.weight1[(i - 1) * 4 + (j - 1)], 1.0});
  for (int j = 1; j <= 5; ++j)
    for (int k = 1; k <= 2; ++k)
      parameters.push_back({"weight2[" + std::to_string(j) + "][" + std::to_string(k) + "]", &n.weight2[j][k],
                            n.weight2[j][k], s.weight2[(j - 1) * 2 + (k - 1)], 1.0});
  if (ref::HasSlopes(rule)) {
    for (int j = 1; j <= 4; ++j)
      parameters.push_back({"slope2[" + std::to_string(j) + "]", &n.slope2[j], n.slope2[j], s.slope2[j - 1], 10.0});
    for (int k = 1; k <= 2; ++k)
      parameters.push_back({"slope3[" + std::to_string(k) + "]", &n.slope3[k], n.slope3[k], s.slope3[k - 1], 10.0});
  }

  int sizeable = 0;
  for (const Parameter& p : parameters) {
    const double h = 1e-6;
    *p.in_reference = p.before + h;
    const double up = HalfSquaredError(n, patterns);
    *p.in_reference = p.before - h;
    const double down = HalfSquaredError(n, patterns);
    *p.in_reference = p.before;
    const double descent = -(up - down) / (2 * h);
    const double step = (p.after - p.before) * p.scale / setup.learningRate;
    EXPECT_NEAR(step, descent, 1e-7 + 1e-5 * std::fabs(descent)) << p.name;
    if (std::fabs(descent) > 1e-3) ++sizeable;
  }
  // Not vacuous: most parameters have a gradient well away from zero.
  EXPECT_GE(sizeable, static_cast<int>(parameters.size()) / 2);
}

INSTANTIATE_TEST_SUITE_P(Rules, KernelGradient, ::testing::ValuesIn(kRules),
                         [](const auto& info) { return std::string(ref::ProgramName(info.param)); });

// ------------------------------------------------------------ edge cases

// A 0-0-1 network: the output neuron sees only the bias element -1, so
// outputNet = -weight2[1][1]. Returns the output the report's pass gives.
double BiasOnlyOutput(Rule rule, double net, double slope = 1.0) {
  ref::Setup setup;
  setup.outputCount = 1;
  ref::Network n(rule, setup);
  n.weight2[1][1] = -net;
  n.slope3[1] = slope;
  auto s = MakeState(n);
  MemoryPatterns source({{{}, {0.0}}});
  What step;
  int neuron;
  if (EvaluateBlock(*s, source.Next(1), step, neuron) != 1) throw std::runtime_error("overflow");
  return s->blockOutputOut[0];
}

TEST(KernelEdge, ZeroSlopeGivesOneHalfWhateverTheInputs) {
  Draw d(7);
  const Shape shape{"", 4, 5, 3, 20.0, 0.0, false};
  ref::Network n = RandomNetwork(Rule::kSlopeBatch, shape, d);
  for (int j = 1; j <= 5; ++j) n.slope2[j] = 0;
  for (int k = 1; k <= 3; ++k) n.slope3[k] = 0;
  auto s = MakeState(n);
  MemoryPatterns source(RandomPatterns(shape, 1, d));
  What step;
  int neuron;
  ASSERT_EQ(EvaluateBlock(*s, source.Next(1), step, neuron), 1);
  for (int j = 0; j < 5; ++j) EXPECT_EQ(s->blockHiddenOut[j], 0.5) << j;
  for (int k = 0; k < 3; ++k) EXPECT_EQ(s->blockOutputOut[k], 0.5) << k;
  EXPECT_EQ(s->blockHiddenOut[5], -1.0);
}

TEST(KernelEdge, ZeroNetGivesOneHalfAndNoNegativeZero) {
  for (Rule rule : {Rule::kSlopeBatch, Rule::kBatch}) {
    // Every weight 0: each product 0 * x (x < 0 included) and each net is +0.
    ref::Setup setup;
    setup.inputCount = 2;
    setup.hiddenCount = 2;
    setup.outputCount = 1;
    ref::Network n(rule, setup);
    n.slope2 = {0, 1.5, -2.0};
    n.slope3 = {0, -1.0};
    auto s = MakeState(n);
    MemoryPatterns source({{{-3.0, 2.0}, {0.0}}});
    What step;
    int neuron;
    ASSERT_EQ(EvaluateBlock(*s, source.Next(1), step, neuron), 1);
    for (int j = 0; j < 2; ++j) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(s->blockHiddenNet[j]), 0u) << j;
      EXPECT_EQ(s->blockHiddenOut[j], 0.5);
    }
    EXPECT_EQ(std::bit_cast<std::uint64_t>(s->blockOutputNet[0]), 0u);
    EXPECT_EQ(s->blockOutputOut[0], 0.5);
  }
}

// The tolerance test on one output: exactly the tolerance keeps stopFlag,
// just beyond it clears it; the test pass never touches it.
TEST(KernelEdge, OnlyAnErrorBeyondToleranceClearsStopFlag) {
  for (Rule rule : kRules)
    for (double target : {1.0, 0.25}) {
      SCOPED_TRACE(std::string(ref::ProgramName(rule)) + " target " + std::to_string(target));
      const double output = BiasOnlyOutput(rule, kLn3);
      const double error = std::fabs(target - output);
      for (const auto& [tolerance, clears] : {std::pair{error, false}, std::pair{std::nextafter(error, 0.0), true},
                                              std::pair{-0.5, true}}) {
        ref::Setup setup;
        setup.outputCount = 1;
        setup.tolerance = tolerance;
        ref::Network n(rule, setup);
        n.weight2[1][1] = -kLn3;
        n.slope3[1] = 1.0;
        auto s = MakeState(n);
        MemoryPatterns source({{{}, {target}}});
        s->stopFlag = true;
        TrainingPass(*s, source, false);
        EXPECT_EQ(s->stopFlag, !clears) << tolerance;
        source.Rewind();
        s->stopFlag = true;
        TestPass(*s, source, false);
        EXPECT_TRUE(s->stopFlag);
      }
    }
}

TEST(KernelEdge, WithoutLoggingErrorSumStaysExactly) {
  ref::Setup setup;
  setup.outputCount = 1;
  ref::Network n(Rule::kBatch, setup);
  auto s = MakeState(n);  // output 0.5
  MemoryPatterns source({{{}, {123.0}}});
  const double before = 0.1 + 1e-17 * 3;  // any odd value
  s->errorSum = before;
  s->stopFlag = false;
  TestPass(*s, source, false);
  EXPECT_TRUE(SameBits(s->errorSum, before));
  EXPECT_FALSE(s->stopFlag);  // and nothing sets the verdict to true
  source.Rewind();
  TestPass(*s, source, true);
  EXPECT_EQ(s->errorSum, before + 122.5 * 122.5);
}

struct SaturationCase {
  const char* name;
  double net, slope;
  // The output must be exactly `exact`, or (exact < 0) lie within
  // [low, high].
  double exact, low, high;
};

void PrintTo(const SaturationCase& c, std::ostream* os) { *os << c.name; }

class KernelSaturation : public ::testing::TestWithParam<SaturationCase> {};

// A saturated neuron gives about 0 or exactly 1 and never ends the run.
TEST_P(KernelSaturation, LogisticNeverFails) {
  const SaturationCase& c = GetParam();
  for (Rule rule : {Rule::kSlopeBatch, Rule::kBatch}) {
    if (!ref::HasSlopes(rule) && c.slope != 1.0) continue;
    SCOPED_TRACE(ref::ProgramName(rule));
    double out = 0;
    ASSERT_NO_THROW(out = BiasOnlyOutput(rule, c.net, c.slope));
    if (c.exact >= 0) {
      EXPECT_TRUE(SameBits(out, c.exact)) << out;
    } else {
      EXPECT_GE(out, c.low);
      EXPECT_LE(out, c.high);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KernelSaturation,
    ::testing::Values(
        // f(88) = 1 / (exp(-88) + 1) rounds to 1; f(-88) = about exp(-88) = 6.05e-39, still a real
        SaturationCase{"Plus88", 88.0, 1.0, 1.0, 0, 0}, SaturationCase{"Minus88", -88.0, 1.0, -1, 6.0e-39, 6.1e-39},
        // 127 ln 2 = 88.0297: the exponential of the magnitude is beyond the largest real
        SaturationCase{"Plus88_03", 88.03, 1.0, 1.0, 0, 0},
        SaturationCase{"Minus88_03", -88.03, 1.0, -1, 5.8e-39, 5.9e-39},
        // exp(-89) = 2.2e-39 is below the smallest real 2.94e-39: +0
        SaturationCase{"Minus89", -89.0, 1.0, 0.0, 0, 0},
        SaturationCase{"Plus1000", 1000.0, 1.0, 1.0, 0, 0}, SaturationCase{"Minus1000", -1000.0, 1.0, 0.0, 0, 0},
        SaturationCase{"Minus1e30", -1e30, 1.0, 0.0, 0, 0}, SaturationCase{"Plus1e30", 1e30, 1.0, 1.0, 0, 0},
        // slope * net does the same
        SaturationCase{"SteepSlope", 1.0, 1000.0, 1.0, 0, 0},
        SaturationCase{"SteepNegativeSlope", 1.0, -1000.0, 0.0, 0, 0},
        SaturationCase{"SlopeTimesNet88", 44.0, -2.0, -1, 6.0e-39, 6.1e-39}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KernelEdge, TheLargestRealItselfIsNoOverflow) {
  ref::Setup setup;
  setup.inputCount = 1;
  setup.hiddenCount = 1;
  setup.outputCount = 1;
  ref::Network n(Rule::kBatch, setup);
  n.weight1[1][1] = ref::kLargest;
  auto s = MakeState(n);
  MemoryPatterns source({{{1.0}, {0.0}}});  // net = largest * 1 + 0 * -1
  What step;
  int neuron;
  ASSERT_EQ(EvaluateBlock(*s, source.Next(1), step, neuron), 1);
  EXPECT_EQ(s->blockHiddenNet[0], ref::kLargest);
  EXPECT_EQ(s->blockHiddenOut[0], 1.0);
  // One step further (the next double above) is beyond it.
  s->packedWeight1[s->hiddenStride] = -0x1p74;  // bias weight times -1 adds 2^74
  source.Rewind();
  EXPECT_EQ(EvaluateBlock(*s, source.Next(1), step, neuron), 0);
  EXPECT_EQ(step, What::kForwardHidden);
}

TEST(KernelEdge, ProductsBelowTheSmallestRealBecomePositiveZero) {
  ref::Setup setup;
  setup.inputCount = 1;
  setup.hiddenCount = 1;
  setup.outputCount = 1;
  ref::Network n(Rule::kBatch, setup);
  n.weight1[1][1] = 0x1p-100;
  auto s = MakeState(n);
  MemoryPatterns source({{{-0x1p-30}, {0.0}}});  // the product -2^-130 becomes +0, the bias weight is 0
  What step;
  int neuron;
  ASSERT_EQ(EvaluateBlock(*s, source.Next(1), step, neuron), 1);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(s->blockHiddenNet[0]), 0u);
  EXPECT_EQ(s->blockHiddenOut[0], 0.5);
}

// ------------------------------------------------------------ trend window

TEST(TrainTrend, WorkedWindowsOfThree) {
  // 3, 2, 1: 3 * (1*3 + 2*2 + 3*1) - 6 * 6 = -6; 1, 2, 3: 3 * 14 - 36 = 6.
  TrendWindow falling(3);
  EXPECT_EQ(falling.indexSum, 6);
  for (double e : {3.0, 2.0}) EXPECT_FALSE(falling.Rising(e));
  EXPECT_FALSE(falling.Rising(1.0));
  EXPECT_EQ(falling.Numerator(), -6.0);
  TrendWindow rising(3);
  for (double e : {1.0, 2.0}) EXPECT_FALSE(rising.Rising(e));  // the initial values still dominate
  EXPECT_TRUE(rising.Rising(3.0));
  EXPECT_EQ(rising.Numerator(), 6.0);
}

TEST(TrainTrend, WindowOfOneNeverRisesAndZerosDoNot) {
  TrendWindow one(1);
  for (double e : {0.0, 5.0, 1e30, 2.0}) {
    EXPECT_FALSE(one.Rising(e));
    EXPECT_EQ(one.Numerator(), 0.0);
  }
  TrendWindow zeros(4);
  for (int epoch = 0; epoch < 4; ++epoch) EXPECT_FALSE(zeros.Rising(0.0));
  EXPECT_EQ(zeros.Numerator(), 0.0);
}

class TrainTrendWindows : public ::testing::TestWithParam<int> {};

TEST_P(TrainTrendWindows, NumeratorMatchesReferenceBitForBit) {
  const int window = GetParam();
  TrendWindow product(static_cast<std::int16_t>(window));
  ref::Trend reference(window);
  EXPECT_EQ(product.indexSum, reference.indexSum);
  Draw d(static_cast<std::uint64_t>(window) * 31);
  double level = 50;
  for (int epoch = 0; epoch < 3 * window + 20; ++epoch) {
    level *= d.Uniform(0.9, 1.08);
    const double e = d.OneIn(9) ? 0.0 : level;
    const bool rising = product.Rising(e);
    const double numerator = reference.Push(e);
    ASSERT_TRUE(SameBits(product.Numerator(), numerator)) << "epoch " << epoch;
    ASSERT_EQ(rising, numerator > 0) << "epoch " << epoch;
  }
}

INSTANTIATE_TEST_SUITE_P(Windows, TrainTrendWindows, ::testing::Values(1, 2, 3, 7, 40, 41));

// -------------------------------------------------------- the reference itself

TEST(Reference, RangeRule) {
  EXPECT_EQ(ref::InRange(ref::kLargest), ref::kLargest);
  EXPECT_THROW(ref::Mul(ref::kLargest, 1.0 + 0x1p-52), ref::Overflow);
  EXPECT_THROW(ref::Add(-ref::kLargest, -0x1p74), ref::Overflow);
  EXPECT_EQ(ref::Mul(0x1p-64, 0x1p-64), 0x1p-128);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(ref::Mul(-0x1p-64, 0x1p-65)), 0u);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(ref::Mul(-1.0, 0.0)), 0u);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(ref::Neg(0.0)), 0u);
  EXPECT_EQ(ref::Logistic(-1e6), 1.0);
  EXPECT_EQ(ref::Logistic(1e6), 0.0);
}

TEST(Reference, RoundingToSixBytes) {
  EXPECT_EQ(ref::RoundToSixByte(0.1), 0.10000000000002274);
  EXPECT_EQ(ref::RoundToSixByte(-0.1), -0.10000000000002274);
  EXPECT_EQ(ref::RoundToSixByte(100.0), 100.0);
  EXPECT_EQ(ref::RoundToSixByte(1.0 + 0x1p-40), 1.0 + 0x1p-39);  // a tie goes up in magnitude
  EXPECT_EQ(ref::RoundToSixByte(1.0 + 0x1p-41), 1.0);
  EXPECT_EQ(ref::RoundToSixByte(2.0 - 0x1p-41), 2.0);
}

}  // namespace
}  // namespace bp
