#include "bench/cases.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "common/real6.h"
#include "run/random.h"

namespace bp::bench {

const std::vector<CaseShape>& Cases() {
  static const std::vector<CaseShape> cases = {
      {"xor", 2, 3, 1, 4, 4, 0x786f72},
      {"legacy-max", 40, 40, 41, 2000, 500, 0x6c65676163},
      {"wide", 784, 100, 10, 10000, 1000, 0x77696465},
      {"many-small", 8, 16, 4, 200000, 20000, 0x6d616e79},
      {"odd-sizes", 53, 29, 7, 3001, 499, 0x6f6464},
  };
  return cases;
}

const CaseShape* FindCase(const std::string& name) {
  for (const CaseShape& shape : Cases())
    if (shape.name == name) return &shape;
  return nullptr;
}

int LearningRateExponent(int training) {
  // 2^n <= training < 2^(n+1); then n + 1 when training lies above
  // 2^n * sqrt(2), i.e. training^2 > 2^(2n+1).
  int n = 0;
  while (n < 31 && (std::int64_t{1} << (n + 1)) <= training) ++n;
  const std::uint64_t square = static_cast<std::uint64_t>(training) * static_cast<std::uint64_t>(training);
  if (training > 0 && square > (std::uint64_t{1} << (2 * n + 1))) ++n;
  return n;
}

std::string DyadicText(std::uint64_t k, int bits) {
  const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
  std::string text = std::to_string(k >> bits);
  std::uint64_t fraction = k & mask;
  if (fraction != 0) text += '.';
  // Each step moves one decimal digit of fraction / 2^bits in front of the
  // point; a binary fraction of `bits` digits ends after `bits` decimals.
  while (fraction != 0) {
    fraction *= 10;
    text += static_cast<char>('0' + (fraction >> bits));
    fraction &= mask;
  }
  return text;
}

namespace {

// The generator's integers (splitmix64): the same sequence on every machine.
class Draw {
 public:
  explicit Draw(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }
  // 0 .. n-1.
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }
  // true with probability per / 1000.
  bool PerMille(int per) { return Below(1000) < per; }

 private:
  std::uint64_t state_;
};

// Seeds of the separate streams of a case, so that the training count
// changes neither the test patterns nor the teacher.
std::uint64_t TeacherSeed(const CaseShape& shape) { return shape.seed * 3 + 1; }
std::uint64_t TrainingSeed(const CaseShape& shape) { return shape.seed * 3 + 2; }
std::uint64_t TestSeed(const CaseShape& shape) { return shape.seed * 3 + 3; }

// One pattern: input k means k / 2^inputBits, target k means k / 2^targetBits.
struct Pattern {
  std::vector<std::uint32_t> inputs, targets;
};

// "A soft step" 1/2 + u / (2 (1 + |u|)) in [0, 1], of single IEEE
// operations only, in the place of a logistic function.
double SoftStep(double u) { return 0.5 + 0.5 * (u / (1.0 + (u < 0 ? -u : u))); }

// Makes the patterns of one case, one after the other.
class PatternMaker {
 public:
  virtual ~PatternMaker() = default;
  virtual void Next(Draw& draw, Pattern& p) = 0;
  int inputBits = 0, targetBits = 0;
};

// The truth table of exclusive or, over and over.
class XorMaker final : public PatternMaker {
 public:
  void Next(Draw&, Pattern& p) override {
    const std::uint32_t a = row_ >> 1, b = row_ & 1;
    p.inputs = {a, b};
    p.targets = {a ^ b};
    row_ = (row_ + 1) % 4;
  }

 private:
  std::uint32_t row_ = 0;
};

// Inputs k/1024; targets k/64 from a fixed teacher network of 12 hidden
// neurons (40-12-41 for legacy-max), weights in steps of 1/64 in [-1, 1]
// and soft steps for neurons.
class TeacherMaker final : public PatternMaker {
 public:
  TeacherMaker(const CaseShape& shape, Draw teacher) : inputs_(shape.inputs), outputs_(shape.outputs) {
    inputBits = 10;
    targetBits = 6;
    auto weight = [&] { return (teacher.Below(129) - 64) / 64.0; };
    w1_.resize(static_cast<std::size_t>(kHidden) * (inputs_ + 1));
    for (double& w : w1_) w = weight();
    w2_.resize(static_cast<std::size_t>(outputs_) * (kHidden + 1));
    for (double& w : w2_) w = weight();
  }
  void Next(Draw& draw, Pattern& p) override {
    p.inputs.resize(static_cast<std::size_t>(inputs_));
    for (std::uint32_t& k : p.inputs) k = static_cast<std::uint32_t>(draw.Below(1024));
    std::array<double, kHidden> hidden{};
    for (int j = 0; j < kHidden; ++j) {
      const double* w = &w1_[static_cast<std::size_t>(j) * (inputs_ + 1)];
      double sum = w[inputs_];
      for (int i = 0; i < inputs_; ++i) sum = sum + w[i] * (p.inputs[static_cast<std::size_t>(i)] / 1024.0);
      hidden[static_cast<std::size_t>(j)] = SoftStep(sum);
    }
    p.targets.resize(static_cast<std::size_t>(outputs_));
    for (int k = 0; k < outputs_; ++k) {
      const double* w = &w2_[static_cast<std::size_t>(k) * (kHidden + 1)];
      double sum = w[kHidden];
      for (int j = 0; j < kHidden; ++j) sum = sum + w[j] * hidden[static_cast<std::size_t>(j)];
      // Doubled, so that the targets spread over most of [0, 1].
      const double t = SoftStep(2.0 * sum);
      p.targets[static_cast<std::size_t>(k)] = static_cast<std::uint32_t>(t * 64.0 + 0.5);
    }
  }

 private:
  static constexpr int kHidden = 12;
  int inputs_, outputs_;
  std::vector<double> w1_, w2_;  // [j][i] with the bias last, [k][j] likewise
};

// 28x28 pixels k/256: one of ten prototypes of five strokes each, shifted
// by up to two pixels either way, each stroke pixel dropped now and then
// and of a random brightness, and a few specks of noise; the target is the
// prototype's class, one-hot.
class StrokeMaker final : public PatternMaker {
 public:
  StrokeMaker(const CaseShape& shape, Draw teacher) : classes_(shape.outputs) {
    inputBits = 8;
    targetBits = 0;
    prototypes_.resize(static_cast<std::size_t>(classes_));
    for (Bitmap& bitmap : prototypes_) {
      bitmap.fill(false);
      for (int stroke = 0; stroke < kStrokes; ++stroke) {
        const int x0 = 5 + teacher.Below(18), y0 = 5 + teacher.Below(18);
        const int x1 = 5 + teacher.Below(18), y1 = 5 + teacher.Below(18);
        const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
        for (int t = 0; t <= steps; ++t) {
          // A point of the segment, then a brush of the point and its four
          // neighbours.
          const int x = x0 + Along(x1 - x0, t, steps), y = y0 + Along(y1 - y0, t, steps);
          static constexpr int kBrush[5][2] = {{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}};
          for (const auto& d : kBrush) Set(bitmap, x + d[0], y + d[1]);
        }
      }
    }
  }
  void Next(Draw& draw, Pattern& p) override {
    const int c = draw.Below(classes_);
    const int dx = draw.Below(5) - 2, dy = draw.Below(5) - 2;
    p.inputs.assign(kSide * kSide, 0);
    const Bitmap& prototype = prototypes_[static_cast<std::size_t>(c)];
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        if (!prototype[static_cast<std::size_t>(y * kSide + x)]) continue;
        const int sx = x + dx, sy = y + dy;
        if (sx < 0 || sx >= kSide || sy < 0 || sy >= kSide) continue;
        if (draw.PerMille(60)) continue;  // a dropped stroke pixel
        p.inputs[static_cast<std::size_t>(sy * kSide + sx)] = static_cast<std::uint32_t>(96 + draw.Below(160));
      }
    for (std::uint32_t& k : p.inputs)
      if (draw.PerMille(15) && k == 0) k = static_cast<std::uint32_t>(1 + draw.Below(255));  // a speck
    p.targets.assign(static_cast<std::size_t>(classes_), 0);
    p.targets[static_cast<std::size_t>(c)] = 1;
  }

 private:
  static constexpr int kSide = 28;
  static constexpr int kStrokes = 5;
  using Bitmap = std::array<bool, kSide * kSide>;
  // d * t / steps rounded to the nearest integer, halves away from zero.
  static int Along(int d, int t, int steps) {
    if (steps == 0) return 0;
    const int twice = 2 * std::abs(d) * t + steps;
    return (d < 0 ? -1 : 1) * (twice / (2 * steps));
  }
  static void Set(Bitmap& bitmap, int x, int y) {
    if (x >= 0 && x < kSide && y >= 0 && y < kSide) bitmap[static_cast<std::size_t>(y * kSide + x)] = true;
  }
  int classes_;
  std::vector<Bitmap> prototypes_;
};

// Inputs k/256; target k is 1 when its teacher's sum over the inputs of
// w[k][i] * (2 k_i - 255), with integer weights in -128..127, is positive.
class LinearTeacherMaker final : public PatternMaker {
 public:
  LinearTeacherMaker(const CaseShape& shape, Draw teacher) : inputs_(shape.inputs), outputs_(shape.outputs) {
    inputBits = 8;
    targetBits = 0;
    w_.resize(static_cast<std::size_t>(inputs_) * outputs_);
    for (int& w : w_) w = teacher.Below(256) - 128;
  }
  void Next(Draw& draw, Pattern& p) override {
    p.inputs.resize(static_cast<std::size_t>(inputs_));
    for (std::uint32_t& k : p.inputs) k = static_cast<std::uint32_t>(draw.Below(256));
    p.targets.resize(static_cast<std::size_t>(outputs_));
    for (int k = 0; k < outputs_; ++k) {
      std::int64_t sum = 0;
      for (int i = 0; i < inputs_; ++i)
        sum += static_cast<std::int64_t>(w_[static_cast<std::size_t>(k * inputs_ + i)]) *
               (2 * static_cast<std::int64_t>(p.inputs[static_cast<std::size_t>(i)]) - 255);
      p.targets[static_cast<std::size_t>(k)] = sum > 0 ? 1 : 0;
    }
  }

 private:
  int inputs_, outputs_;
  std::vector<int> w_;  // [k][i]
};

std::unique_ptr<PatternMaker> MakerFor(const CaseShape& shape) {
  const Draw teacher(TeacherSeed(shape));
  if (shape.name == "xor") return std::make_unique<XorMaker>();
  if (shape.name == "legacy-max" || shape.name == "odd-sizes") return std::make_unique<TeacherMaker>(shape, teacher);
  if (shape.name == "wide") return std::make_unique<StrokeMaker>(shape, teacher);
  if (shape.name == "many-small") return std::make_unique<LinearTeacherMaker>(shape, teacher);
  throw std::runtime_error("no pattern maker for the case " + shape.name);
}

// A file written through a large buffer; every failure is an exception
// naming the file.
class OutputFile {
 public:
  explicit OutputFile(std::filesystem::path path) : path_(std::move(path)) {
    file_ = std::fopen(path_.c_str(), "wb");
    if (file_ == nullptr) Fail();
    buffer_.reserve(kBufferSize + 4096);
  }
  ~OutputFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void Put(const std::string& bytes) {
    buffer_ += bytes;
    if (buffer_.size() >= kBufferSize) Drain();
  }
  void Close() {
    Drain();
    const int status = std::fclose(file_);
    file_ = nullptr;
    if (status != 0) Fail();
  }

 private:
  static constexpr std::size_t kBufferSize = 1 << 20;
  void Drain() {
    if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) Fail();
    buffer_.clear();
  }
  [[noreturn]] void Fail() { throw std::runtime_error("cannot write " + path_.string()); }

  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
  std::string buffer_;
};

// Writes `count` patterns as text, one a line, and returns how many of their
// inputs are not zero.
std::int64_t WritePatterns(PatternMaker& maker, std::uint64_t seed, int count, const std::filesystem::path& path) {
  OutputFile file(path);
  Draw draw(seed);
  Pattern p;
  std::int64_t nonZero = 0;
  std::string line;
  for (int n = 0; n < count; ++n) {
    maker.Next(draw, p);
    line.clear();
    for (std::uint32_t k : p.inputs) {
      if (!line.empty()) line += ' ';
      line += DyadicText(k, maker.inputBits);
      nonZero += k != 0 ? 1 : 0;
    }
    line += "  ";
    for (std::uint32_t k : p.targets) {
      line += ' ';
      line += DyadicText(k, maker.targetBits);
    }
    line += "\r\n";
    file.Put(line);
  }
  file.Close();
  return nonZero;
}

// vahy.dat of the start weights: weight1 then weight2, row by row, each
// RandomBelow(100) / 100 - 0.5 as in new learning, from the case's seed;
// with `slopes`, then every slope 1.
void WriteWeights(const CaseShape& shape, bool slopes, const std::filesystem::path& path) {
  Random random;
  random.state = static_cast<std::uint32_t>(shape.seed);
  const int weights = (shape.inputs + 1) * shape.hidden + (shape.hidden + 1) * shape.outputs;
  std::string bytes;
  auto put = [&](double value) {
    const Real6Bytes record = EncodeReal6(value, Place{Where::kVahyDat, What::kWrite});
    bytes.append(reinterpret_cast<const char*>(record.data()), record.size());
  };
  for (int w = 0; w < weights; ++w) put(RandomBelow(random, 100) / 100.0 - 0.5);
  if (slopes)
    for (int s = 0; s < shape.hidden + shape.outputs; ++s) put(1.0);
  OutputFile file(path);
  file.Put(bytes);
  file.Close();
}

}  // namespace

std::string SetupText(const CaseShape& shape, const CaseOptions& options) {
  const int training = options.training >= 0 ? options.training : shape.training;
  auto line = [](const std::string& value, const char* remark) {
    std::string text = value;
    text.resize(std::max<std::size_t>(text.size() + 1, 24), ' ');
    return text + remark + "\r\n";
  };
  return line(std::to_string(shape.inputs), "inputCount") + line(std::to_string(shape.hidden), "hiddenCount") +
         line(std::to_string(shape.outputs), "outputCount") + line("0", "tolerance") +
         line(DyadicText(1, LearningRateExponent(training)), "learningRate") +
         line(std::to_string(options.reportInterval), "reportInterval") +
         line(std::to_string(options.epochs - 1), "epochLimit") +
         line("0", "trendWindow: stop after epochLimit + 1 epochs");
}

void WriteCase(const CaseShape& shape, const CaseOptions& options, const std::string& folder) {
  const int training = options.training >= 0 ? options.training : shape.training;
  const int test = options.test >= 0 ? options.test : shape.test;
  if (options.epochs < 1) throw std::runtime_error("the epoch count must be at least 1");
  if (options.reportInterval < 1 || options.reportInterval > 65535)
    throw std::runtime_error("the report interval must lie in 1..65535");
  if (LearningRateExponent(training) > 60) throw std::runtime_error("too many training patterns");

  const std::filesystem::path dir(folder);
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) throw std::runtime_error("cannot create " + folder + ": " + error.message());

  {
    OutputFile setup(dir / "setup.txt");
    setup.Put(SetupText(shape, options));
    setup.Close();
  }
  std::unique_ptr<PatternMaker> maker = MakerFor(shape);
  const std::int64_t nonZeroTraining = WritePatterns(*maker, TrainingSeed(shape), training, dir / "data.txt");
  maker = MakerFor(shape);
  const std::int64_t nonZeroTest = WritePatterns(*maker, TestSeed(shape), test, dir / "datatest.txt");
  WriteWeights(shape, false, dir / "vahy.dat");
  WriteWeights(shape, true, dir / "vahy-bpslope.dat");

  char json[1024];
  std::snprintf(json, sizeof json,
                "{\n  \"name\": \"%s\",\n  \"inputs\": %d,\n  \"hidden\": %d,\n  \"outputs\": %d,\n"
                "  \"training\": %d,\n  \"test\": %d,\n  \"epochs\": %d,\n  \"reportInterval\": %d,\n"
                "  \"learningRateExponent\": %d,\n  \"seed\": %llu,\n"
                "  \"nonZeroTrainingInputs\": %lld,\n  \"nonZeroTestInputs\": %lld\n}\n",
                shape.name.c_str(), shape.inputs, shape.hidden, shape.outputs, training, test, options.epochs,
                options.reportInterval, LearningRateExponent(training), static_cast<unsigned long long>(shape.seed),
                static_cast<long long>(nonZeroTraining), static_cast<long long>(nonZeroTest));
  OutputFile info(dir / "case.json");
  info.Put(json);
  info.Close();
}

}  // namespace bp::bench
