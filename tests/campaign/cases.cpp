#include "campaign/cases.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <random>
#include <stdexcept>

#include "common/network_state.h"
#include "support/e2e.h"
#include "support/exact_decimal.h"

namespace bp::test {
namespace {

using ref::Rule;

class Draw {
 public:
  explicit Draw(std::uint64_t seed) : g_(seed) {}
  unsigned Below(unsigned n) { return n == 0 ? 0 : static_cast<unsigned>(g_() % n); }
  bool OneIn(unsigned n) { return Below(n) == 0; }
  double Uniform(double low, double high) { return std::uniform_real_distribution<double>(low, high)(g_); }
  template <typename T>
  const T& Pick(const std::vector<T>& items) {
    return items[Below(static_cast<unsigned>(items.size()))];
  }
  double Sign() { return OneIn(2) ? -1.0 : 1.0; }

 private:
  std::mt19937_64 g_;
};

LearningRule ProductRule(Rule rule) {
  return rule == Rule::kSlopeBatch ? LearningRule::kSlopeBatch
         : rule == Rule::kBatch    ? LearningRule::kBatch
                                   : LearningRule::kOnline;
}

struct Shape {
  int in, hid, out;
  const char* family;
};

int Weights(const Shape& s) { return (s.in + 1) * s.hid + (s.hid + 1) * s.out; }

// A shape on one side or the other of a switch of the kernels' paths
// (train/engine.h): the patterns in the lanes (fewer than 64 inputs, 63
// hidden neurons and 64 outputs), the tiny networks' passes (at most 40
// weights and slopes), one vector a layer (the hidden neurons with the bias
// element, and the outputs, in 2, 4 or 8 lanes), the hidden bias element
// sharing a vector or opening one, the inputs in bands (128 or more), the
// threads that pay (some 16384 weights), networks without inputs, hidden
// neurons or outputs.
Shape DrawShape(Draw& d, Rule rule, bool cheap) {
  const int w = d.Pick(std::vector<int>{2, 4, 8});
  switch (d.Below(cheap ? 5 : 8)) {
    case 0:
      for (;;) {
        const Shape s{static_cast<int>(d.Below(9)), 1 + static_cast<int>(d.Below(6)), 1 + static_cast<int>(d.Below(4)),
                      "tiny"};
        const int all = Weights(s) + (ref::HasSlopes(rule) ? s.hid + s.out : 0);
        if (all >= 37 && all <= 44) return s;
      }
    case 1: {
      const int hid = std::max(0, w - 2 + static_cast<int>(d.Below(3)));  // hid + 1 in w-1 .. w+1
      const int out = std::max(1, w - static_cast<int>(d.Below(2)) - (d.OneIn(3) ? 0 : static_cast<int>(d.Below(w))));
      const int in = std::max(0, w - out - 1 + static_cast<int>(d.Below(3)));
      return {in, hid, out + (d.OneIn(4) ? 1 : 0), "one vector"};
    }
    case 2: {
      const int hid = 1 + static_cast<int>(d.Below(40));
      return {static_cast<int>(d.Below(12)), hid, 1 + static_cast<int>(d.Below(6)), "bias lane"};
    }
    case 3: {
      const std::vector<Shape> few = {{0, 0, 1, "few"}, {0, 4, 3, "few"}, {5, 0, 2, "few"}, {3, 4, 0, "few"},
                                      {1, 1, 1, "few"}, {2, 3, 1, "few"}, {1, 0, 1, "few"}, {0, 2, 1, "few"}};
      return d.Pick(few);
    }
    case 4:
      for (;;) {
        const Shape s{static_cast<int>(d.Below(13)), static_cast<int>(d.Below(13)), static_cast<int>(d.Below(7)),
                      "small"};
        if (s.in + s.out > 0) return s;
      }
    case 5: {
      Shape s{static_cast<int>(1 + d.Below(8)), static_cast<int>(1 + d.Below(8)), static_cast<int>(1 + d.Below(4)),
              "lanes edge"};
      switch (d.Below(3)) {
        case 0: s.in = 62 + static_cast<int>(d.Below(4)); break;
        case 1: s.hid = 62 + static_cast<int>(d.Below(3)); break;
        default: s.out = 63 + static_cast<int>(d.Below(3)); break;
      }
      return s;
    }
    case 6:
      return {100 + static_cast<int>(d.Below(200)), 3 + static_cast<int>(d.Below(30)), 1 + static_cast<int>(d.Below(9)),
              "bands"};
    default:
      return {127, 126 + static_cast<int>(d.Below(3)), 1 + static_cast<int>(d.Below(3)), "threads"};
  }
}

// The block capacity of the network's state, as a run allocates it.
int BlockCapacity(Rule rule, const Shape& shape) {
  NetworkState s(ProductRule(rule));
  s.setup.inputCount = static_cast<std::int16_t>(shape.in);
  s.setup.hiddenCount = static_cast<std::int16_t>(shape.hid);
  s.setup.outputCount = static_cast<std::int16_t>(shape.out);
  if (!s.Allocate()) throw std::bad_alloc();
  return s.blockCapacity;
}

// A number of patterns at an edge of the blocks or the lanes, or a pattern
// file of whole pages; at most `most`.
int DrawCount(Draw& d, int capacity, int stride, int most, bool& wholePages) {
  wholePages = false;
  if (d.OneIn(4)) {
    // 6 * stride * count a multiple of 4096
    const int unit = 4096 / std::gcd(6 * stride, 4096);
    if (unit <= most) {
      wholePages = true;
      return unit * (1 + static_cast<int>(d.Below(static_cast<unsigned>(std::max(1, most / unit)))));
    }
  }
  const int w = d.Pick(std::vector<int>{2, 4, 8});
  const std::vector<int> counts = {0,        1,        2,        3,   4,   5,   w - 1, w + 1, 2 * w + 1, capacity - 1,
                                   capacity, capacity + 1, 2 * capacity + 1, 6 + static_cast<int>(d.Below(30))};
  for (;;) {
    const int n = d.Pick(counts);
    if (n >= 0 && n <= most) return n;
  }
}

// The text of a value that reads as `v` exactly: for 0 one of the spellings
// of zero and of numbers below the smallest real.
std::string Spell(double v, Draw& d) {
  if (v == 0.0) {
    static const std::vector<std::string> zeros = {
        "0",   "-0",    "+0",   "0.0",  "-0.0",   "+0.0",   ".0",      "-.0",   "0.",       "-0.", ".",  "-.",
        "000", "0e0",   "0E38", "-0e-63", "-0.0e5", "0e$A", "0.00000", "1e-60", "-1e-60", "2.9e-39", "+.0E-5"};
    return d.Pick(zeros);
  }
  char text[40];
  std::snprintf(text, sizeof text, d.OneIn(5) ? "%.16e" : "%.17g", v);
  return text;
}

double Read(const std::string& token) {
  double value = 0;
  if (!ExactReal(token, value)) throw std::logic_error("a token the campaign drew does not read: " + token);
  return value;
}

struct ValueMix {
  unsigned zeros = 0, tiny = 0, huge = 0;  // per thousand
};

double DrawInput(Draw& d, const ValueMix& m) {
  const unsigned r = d.Below(1000);
  if (r < m.zeros) return 0.0;
  if (r < m.zeros + m.tiny) return d.Sign() * std::ldexp(d.Uniform(1.0, 2.0), -128 + static_cast<int>(d.Below(14)));
  if (r < m.zeros + m.tiny + m.huge) return d.Sign() * d.Uniform(0.45, 1.0) * ref::kLargest;
  return d.Uniform(-1.0, 1.0);
}

double DrawTarget(Draw& d) {
  if (d.OneIn(6)) return d.Uniform(-2.0, 3.0);
  if (d.OneIn(15)) return 0.0;
  return d.Uniform(0.0, 1.0);
}

double DrawWeight(Draw& d, double scale) {
  if (d.OneIn(19)) return 0.0;
  if (d.OneIn(23)) return d.Sign() * std::ldexp(d.Uniform(1.0, 2.0), -128 + static_cast<int>(d.Below(14)));
  return d.Uniform(-scale, scale);
}

// A pattern text: its values spelt by `Spell` and separated by blanks, tabs
// and every kind of line end, sometimes ended by a byte 26 and whatever
// follows it. The patterns get the values the texts read as.
std::string PatternText(std::vector<ref::Pattern>& patterns, Draw& d) {
  std::string text;
  const std::vector<std::string> within = {" ", " ", "\t", "  ", " \t "};
  const std::vector<std::string> ends = {"\r\n", "\r\n", "\n", "\r", " \r\n", "\r\n\r\n"};
  const bool oneValueALine = d.OneIn(8);
  for (ref::Pattern& p : patterns) {
    bool first = true;
    for (std::vector<double>* values : {&p.inputs, &p.targets})
      for (double& v : *values) {
        const std::string token = Spell(v, d);
        v = Read(token);
        if (!first) text += oneValueALine ? d.Pick(ends) : d.Pick(within);
        text += token;
        first = false;
      }
    text += d.Pick(ends);
  }
  if (d.OneIn(6)) text += d.OneIn(2) ? "\x1a" : "\x1a 1 2 3 garbage";
  if (d.OneIn(6)) text += " \t\r\n";
  return text;
}

std::string Integer(int v, Draw& d) {
  if (v >= 0 && d.OneIn(10)) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "$%X", static_cast<unsigned>(v));
    return hex;
  }
  return std::to_string(v);
}

std::string RealText(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", ref::RoundToSixByte(v));
  return text;
}

// The eight values, each on a line of its own with a remark now and then,
// the lines ended alike by CR LF, LF or CR.
std::string SetupText(const std::vector<std::string>& values, Draw& d) {
  const std::string end = d.Pick(std::vector<std::string>{"\r\n", "\r\n", "\n", "\r"});
  static const char* const names[] = {"inputCount",  "hiddenCount",    "outputCount", "tolerance",
                                      "learningRate", "reportInterval", "epochLimit",  "trendWindow"};
  std::string text;
  for (std::size_t v = 0; v < values.size(); ++v)
    text += values[v] + (d.OneIn(3) ? std::string("\t ") + names[v] : std::string()) + end;
  return text;
}

std::string Shape3(const Shape& s) {
  return std::to_string(s.in) + "-" + std::to_string(s.hid) + "-" + std::to_string(s.out);
}

// Something at an edge of the range rule, planted in a pattern (and in the
// weights, where the mode reads them from vahy.dat): the description, or
// "" when the shape has no room for it.
std::string Plant(Draw& d, ref::Network& n, std::vector<ref::Pattern>& train, std::vector<ref::Pattern>& test,
                  bool weights) {
  const int in = n.setup.inputCount, hid = n.setup.hiddenCount, out = n.setup.outputCount;
  std::vector<ref::Pattern>& set = test.empty() || (!train.empty() && !d.OneIn(4)) ? train : test;
  if (set.empty()) return "";
  const std::size_t at = d.Below(static_cast<unsigned>(set.size()));
  ref::Pattern& p = set[at];
  const std::string where = std::string(&set == &train ? " at training pattern " : " at test pattern ") +
                            std::to_string(at);
  const int i = in > 0 ? static_cast<int>(d.Below(static_cast<unsigned>(in))) : 0;
  const int j = hid > 0 ? static_cast<int>(d.Below(static_cast<unsigned>(hid))) : 0;
  const int k = out > 0 ? static_cast<int>(d.Below(static_cast<unsigned>(out))) : 0;
  // Input x of a pattern at `value`, and every weight from it 0.
  auto silent = [&](ref::Pattern& q, int x, double value) {
    q.inputs[static_cast<std::size_t>(x)] = value;
    for (int h = 1; h <= hid; ++h) n.weight1[x + 1][h] = 0.0;
  };
  switch (d.Below(12)) {
    case 0:
      if (in == 0 || hid == 0 || !weights) return "";
      p.inputs[i] = 1e38;
      n.weight1[i + 1][j + 1] = 3.0;
      return "a hidden sum overflows" + where;
    case 1:
      if (out == 0) return "";
      p.targets[k] = d.OneIn(2) ? 2e19 : 1.5e38;
      return "the squared error overflows" + where;
    case 2:  // hidden neuron 1 at 0.5, weighted 100 into output 1, its bias weight 50: output 1 at 0.5
      if (out == 0 || hid == 0 || !weights) return "";
      for (int r = 1; r <= in + 1; ++r) n.weight1[r][1] = 0.0;
      for (int h = 1; h <= hid; ++h) n.weight2[h][1] = h == 1 ? 100.0 : 0.0;
      n.weight2[hid + 1][1] = 50.0;
      if (ref::HasSlopes(n.rule)) n.slope3[1] = 1.0;
      p.targets[0] = 1e38;
      return "the squared error and hiddenBack overflow" + where;
    case 3:
      if (out == 0 || in == 0 || hid == 0 || !weights) return "";
      silent(p, i, 1e30);
      p.targets[k] = d.OneIn(2) ? 1e15 : 2e19;  // (the second: the squared error too)
      return "a step overflows" + where;
    case 4:
      if (in == 0 || !weights) return "";
      for (int x = 0; x < in; ++x)
        if (x == i || d.OneIn(3)) silent(p, x, d.Sign() * d.Uniform(0.5, 1.0) * ref::kLargest);
      return "inputs above half the largest real" + where;
    case 5:
      if (!weights || out == 0 || hid == 0) return "";
      n.weight2[j + 1][k + 1] = 1.2e38;
      n.weight2[hid + 1][k + 1] = -1.2e38;
      return "an output sum overflows";
    case 6:
      n.setup.learningRate = ref::RoundToSixByte(d.Uniform(1e37, 1e38));
      for (ref::Pattern& q : train)
        for (double& t : q.targets) t = 3.0;
      return "the update overflows";
    case 7:
      if (in == 0 || out == 0 || hid == 0 || !weights) return "";
      for (ref::Pattern& q : train) {
        silent(q, i, 1e31);
        q.targets[k] = 1e7;
      }
      return "the sums of the steps overflow";
    case 8:
      if (out == 0 || test.empty()) return "";
      n.setup.trendWindow = static_cast<std::int16_t>(2 + d.Below(39));
      for (ref::Pattern& q : test) q.targets[k] = d.Uniform(1e17, 1e18);
      return "the trend rule overflows";
    case 9:
      if (!weights) return "";
      for (auto& row : n.weight1)
        for (double& x : row) x = d.OneIn(2) ? x * 60 : x;
      return "saturating weights";
    case 10:
      if (hid == 0 || out == 0) return "";
      for (int x = 0; x < in && weights; ++x) silent(p, x, 0x1p126);
      p.targets[k] = 2e19;
      return "the squared error and a step overflow" + where;
    default:
      if (in == 0) return "";
      p.inputs[i] = d.Sign() * 0x1.8p-127;
      if (in > 1) p.inputs[(i + 1) % in] = -0x1p-120;
      return "products flushed to zero" + where;
  }
}

// The folder and the input of one run from its parts.
void Finish(Case& c, Draw& d, const std::vector<std::string>& setupValues) {
  c.setupText = SetupText(setupValues, d);
  c.dataText = PatternText(c.input.train, d);
  c.testText = PatternText(c.input.test, d);
}

// The training options, now and then, drawn on their own so that the rest
// of a case is as without them: a validation set, the best epoch kept, an
// epoch cap, momentum or RPROP (the batch rules).
std::string DrawOptions(Case& c, Draw& d, const std::vector<ref::Pattern>& like) {
  ref::RunInput& in = c.input;
  std::string what;
  if (d.OneIn(4)) {
    std::vector<ref::Pattern> validation(static_cast<std::size_t>(d.Below(7)));
    for (ref::Pattern& p : validation) p = like.empty() ? ref::Pattern{} : like[d.Below(like.size())];
    for (ref::Pattern& p : validation) {
      p.inputs.resize(static_cast<std::size_t>(in.setup.inputCount), 0.0);
      p.targets.resize(static_cast<std::size_t>(in.setup.outputCount), 0.0);
      for (double& t : p.targets) t = ref::RoundToSixByte(DrawTarget(d));
    }
    c.validText = PatternText(validation, d);
    in.validate = true;
    in.validation = validation;
    c.arguments.insert(c.arguments.end(), {"--validation", "valid.txt"});
    what += ", --validation of " + std::to_string(validation.size()) + " patterns";
  }
  if (d.OneIn(5)) {
    in.keepBest = true;
    c.arguments.push_back("--keep-best");
    what += ", --keep-best";
  }
  if (d.OneIn(5)) {
    in.maxEpochs = static_cast<std::int32_t>(1 + d.Below(5));
    c.arguments.push_back("--max-epochs=" + std::to_string(in.maxEpochs));
    what += ", --max-epochs " + std::to_string(in.maxEpochs);
  }
  if (d.OneIn(4)) {
    const double momentum = d.Pick(std::vector<double>{0.5, 0.875, 0.9, 0.0625});
    in.update.update = ref::Update::kMomentum;
    in.update.momentum = ref::RoundToSixByte(momentum);
    c.arguments.insert(c.arguments.end(), {"--momentum", RealText(in.update.momentum)});
    what += ", --momentum " + RealText(in.update.momentum);
  } else if (ref::IsBatch(in.rule) && d.OneIn(3)) {
    in.update = ref::DefaultRprop();
    c.arguments.push_back("--rprop");
    if (d.OneIn(2)) {
      in.update.most = ref::RoundToSixByte(d.Pick(std::vector<double>{0.5, 1e30, 1.7e38}));
      in.update.first = std::min(in.update.first, in.update.most);
      in.update.increase = ref::RoundToSixByte(d.Pick(std::vector<double>{1.5, 2.0, 1e10}));
      c.arguments.insert(c.arguments.end(), {"--rprop-max", RealText(in.update.most), "--rprop-step",
                                             RealText(in.update.first), "--rprop-increase", RealText(in.update.increase)});
    }
    what += ", --rprop";
  }
  return what;
}

}  // namespace

Case DrawCase(std::uint64_t seed, int index, bool cheap) {
  Draw d(seed * 0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(index) * 0xBF58476D1CE4E5B9ull + 1);
  Case c;
  const Rule rule = d.Pick(std::vector<Rule>{Rule::kSlopeBatch, Rule::kBatch, Rule::kOnline});
  const Shape shape = DrawShape(d, rule, cheap);
  const int stride = shape.in + shape.out;

  // The setup: a few epochs at most.
  ref::Setup& setup = c.input.setup;
  setup.inputCount = shape.in;
  setup.hiddenCount = shape.hid;
  setup.outputCount = shape.out;
  setup.tolerance = ref::RoundToSixByte(d.OneIn(5) ? 0.0 : d.Uniform(0.0, 0.5));
  const double rate = d.Uniform(0.05, 2.0) / (ref::IsBatch(rule) ? 8 : 1);
  setup.learningRate = ref::RoundToSixByte(d.OneIn(15) ? -rate : rate);
  setup.reportInterval = static_cast<std::uint16_t>(1 + d.Below(3));
  setup.epochLimit = static_cast<std::int32_t>(d.Below(4)) - (d.OneIn(6) ? 3 : 0);
  setup.trendWindow = static_cast<std::int16_t>(d.OneIn(3) ? d.Pick(std::vector<int>{-1, 1, 2, 3, 40}) : 0);

  // The patterns: at an edge of the blocks or of the lanes, within a budget
  // of the reference's work.
  const int capacity = BlockCapacity(rule, shape);
  const double work = std::max(1, Weights(shape)) * 4.0;
  const int most = std::max(3, std::min(cheap ? 40 : 2100, static_cast<int>((cheap ? 2e5 : 3e6) / work)));
  bool trainPages = false, testPages = false;
  const int trainCount = DrawCount(d, capacity, stride, most, trainPages);
  const int testCount = d.OneIn(3) ? DrawCount(d, capacity, stride, most, testPages) : static_cast<int>(d.Below(6));
  ValueMix mix;
  mix.zeros = d.Pick(std::vector<unsigned>{0, 100, 300, 850});
  mix.tiny = d.OneIn(4) ? 30 : 0;
  mix.huge = d.OneIn(12) ? 20 : 0;
  auto patterns = [&](int count) {
    std::vector<ref::Pattern> set(static_cast<std::size_t>(count));
    for (ref::Pattern& p : set) {
      for (int x = 0; x < shape.in; ++x) p.inputs.push_back(ref::RoundToSixByte(DrawInput(d, mix)));
      for (int k = 0; k < shape.out; ++k) p.targets.push_back(ref::RoundToSixByte(DrawTarget(d)));
    }
    return set;
  };
  c.input.train = patterns(trainCount);
  c.input.test = patterns(testCount);

  // The mode: new learning from the clock, learning from vahy.dat, or
  // evaluating vahy.dat; a key waiting ends training at the first logging
  // epoch (always so with the trend rule or the tolerance rule).
  const std::string mode = d.Pick(std::vector<std::string>{"N", "n", "P", "P", "p", "x", "", "\r"});
  const bool fresh = mode == "N" || mode == "n";
  c.input.learn = fresh || mode == "P" || mode == "p";
  c.input.keyWaiting = c.input.learn && (setup.trendWindow != 0 || d.OneIn(5));
  const char waiting = d.Pick(std::vector<char>{'x', 'N', ' '});

  ref::Network n(rule, setup);
  const double scale = d.Pick(std::vector<double>{0.5, 0.5, 1.0, 3.0, 40.0});
  for (auto* rows : {&n.weight1, &n.weight2})
    for (std::size_t r = 1; r < rows->size(); ++r)
      for (std::size_t x = 1; x < (*rows)[r].size(); ++x) (*rows)[r][x] = DrawWeight(d, scale);
  for (std::size_t j = 1; j < n.slope2.size(); ++j) n.slope2[j] = ref::HasSlopes(rule) ? d.Uniform(-0.5, 2.5) : 1.0;
  for (std::size_t k = 1; k < n.slope3.size(); ++k) n.slope3[k] = ref::HasSlopes(rule) ? d.Uniform(-0.5, 2.5) : 1.0;
  const std::string planted = d.OneIn(2) ? Plant(d, n, c.input.train, c.input.test, !fresh) : "";
  setup.learningRate = n.setup.learningRate;  // (planted: a rate, a trend window)
  setup.trendWindow = std::min<std::int16_t>(n.setup.trendWindow, ref::HasSlopes(rule) ? 40 : 41);
  c.input.keyWaiting = c.input.learn && (setup.trendWindow != 0 || c.input.keyWaiting);
  c.key = mode + (c.input.keyWaiting ? std::string(1, waiting) : "");
  c.input.rule = rule;

  // The weights: from the clock for a new learning, else vahy.dat (now and
  // then with records to spare, or too few).
  std::vector<double> records = ref::WeightRecords(n);
  for (double& r : records) r = ref::RoundToSixByte(std::clamp(r, -ref::kLargest, ref::kLargest));
  std::string weightsNote;
  if (fresh) {
    for (int& t : c.clock) t = 0;
    c.clock[0] = static_cast<int>(d.Below(24));
    c.clock[1] = static_cast<int>(d.Below(60));
    c.clock[2] = static_cast<int>(d.Below(60));
    c.clock[3] = static_cast<int>(d.Below(100));
    c.input.weights = ref::DrawnWeights(rule, setup, ref::ClockState(c.clock[0], c.clock[1], c.clock[2], c.clock[3]));
    c.hasWeights = d.OneIn(4);
    c.weightsBytes = Records({0.25, -0.5});
  } else {
    if (d.OneIn(12)) {
      records.push_back(0.125);
      weightsNote = ", vahy.dat with a record to spare";
    } else if (d.OneIn(15) && !records.empty()) {
      records.pop_back();
      weightsNote = ", vahy.dat a record short";
    }
    c.input.weights = records;
    c.hasWeights = true;
    c.weightsBytes = Records(records);
  }
  c.threads = d.Pick(std::vector<int>{1, 2, 3, 7});
  c.mappings = d.OneIn(7) ? Mappings::kNone : Mappings::kGuarded;

  const std::vector<std::string> setupValues = {
      Integer(shape.in, d),          Integer(shape.hid, d),        Integer(shape.out, d),
      RealText(setup.tolerance),     RealText(setup.learningRate), Integer(setup.reportInterval, d),
      std::to_string(setup.epochLimit), std::to_string(setup.trendWindow)};
  Finish(c, d, setupValues);
  Draw od(seed * 0xD6E8FEB86659FD93ull + static_cast<std::uint64_t>(index) * 0x94D049BB133111EBull + 7);
  const std::string options = DrawOptions(c, od, c.input.test.empty() ? c.input.train : c.input.test);

  c.what = std::string(ref::ProgramName(rule)) + " " + Shape3(shape) + " (" + shape.family + "), " +
           std::to_string(trainCount) + (trainPages ? " (whole pages)" : "") + " training and " +
           std::to_string(testCount) + (testPages ? " (whole pages)" : "") + " test patterns, key \"" + c.key +
           "\", " + std::to_string(c.threads) + " threads, " +
           (c.mappings == Mappings::kNone ? "read in chunks" : "mapped before an unreadable page") +
           (planted.empty() ? "" : ", " + planted) + weightsNote + options;
  return c;
}

std::vector<FixedCase> FixedCases() {
  std::vector<FixedCase> cases;
  auto setupOf = [](int in, int hid, int out) {
    ref::Setup s;
    s.inputCount = in;
    s.hiddenCount = hid;
    s.outputCount = out;
    s.tolerance = ref::RoundToSixByte(0.1);
    s.learningRate = ref::RoundToSixByte(0.5);
    s.reportInterval = 1;
    s.epochLimit = 0;
    s.trendWindow = 0;
    return s;
  };
  auto make = [](const std::string& what, Rule rule, const ref::Setup& s, const std::vector<std::string>& values,
                 const std::string& data, const std::string& test, const std::vector<double>& weights,
                 const std::string& key) {
    Case c;
    c.what = what;
    c.input.rule = rule;
    c.input.setup = s;
    c.input.learn = key == "P";
    c.input.weights = weights;
    c.hasWeights = true;
    c.weightsBytes = Records(weights);
    c.key = key;
    c.setupText = test::SetupText(values);
    c.dataText = data;
    c.testText = test;
    auto parse = [&](const std::string& text) {
      std::vector<double> values;
      std::size_t at = 0;
      while ((at = text.find_first_not_of(" \t\r\n", at)) != std::string::npos) {
        const std::size_t end = text.find_first_of(" \t\r\n", at);
        values.push_back(Read(text.substr(at, end - at)));
        at = end;
      }
      std::vector<ref::Pattern> patterns;
      const std::size_t size = static_cast<std::size_t>(s.inputCount + s.outputCount);
      for (std::size_t p = 0; p + size <= values.size(); p += size)
        patterns.push_back({{values.begin() + p, values.begin() + p + s.inputCount},
                            {values.begin() + p + s.inputCount, values.begin() + p + size}});
      return patterns;
    };
    c.input.train = parse(data);
    c.input.test = parse(test);
    return c;
  };
  const std::vector<std::string> oneOneOne = {"1", "1", "1", "0.1", "0.5", "1", "0", "0"};
  // An input above half the largest real: the written loops give exit 0.
  cases.push_back({make("bponline 1-1-1 with the input 1E38", Rule::kOnline, setupOf(1, 1, 1), oneOneOne, "1E38 1\r\n",
                        "1E38 1\r\n", {0.5, 0, 0.5, 0}, "P"),
                   0, "0.143\t0.127\t\r\n", ""});
  // The same in the batch rules, the hidden bias element sharing a vector
  // with the hidden neurons (40-1-1; 6-3-2 with slopes, its patterns in
  // the lanes): the large input saturates its hidden neurons (1 - 1 = 0:
  // its steps are 0), exit 0.
  {
    std::string data = "1E38";
    for (int i = 1; i < 40; ++i) data += " 0.5";
    data += " 1\r\n0.25";
    for (int i = 1; i < 40; ++i) data += " -0.5";
    data += " 0\r\n";
    std::vector<double> weights(41, 0.01);
    weights[0] = 0.5;
    weights.insert(weights.end(), {0.5, 0.25});
    cases.push_back({make("bpbatch 40-1-1 with the input 1E38", Rule::kBatch, setupOf(40, 1, 1),
                          {"40", "1", "1", "0.1", "0.5", "1", "0", "0"}, data, data, weights, "P"),
                     0, "", ""});
    // weight1 by rows, weight2, the slopes
    std::vector<double> slopeWeights(3, 0.5);
    for (int w = 3; w < 7 * 3; ++w) slopeWeights.push_back(w % 2 == 0 ? 0.0625 : -0.125);
    slopeWeights.insert(slopeWeights.end(), {0.5, -0.25, 0.25, 0.5, -0.5, 0.125, 0.25, -0.375, 1, 1, 1, 1, 1});
    // the online rule a pattern at a time (9 hidden neurons and the bias
    // element fill no one vector)
    std::vector<double> onlineWeights(9, 0.5);
    for (int w = 9; w < 4 * 9 + 10 * 2; ++w) onlineWeights.push_back(w % 3 == 0 ? 0.0625 : -0.125);
    cases.push_back({make("bponline 3-9-2 with the input 1.5E38", Rule::kOnline, setupOf(3, 9, 2),
                          {"3", "9", "2", "0.1", "0.5", "1", "0", "0"}, "0.5 0.25 1 0 1\r\n1.5E38 1 0 1 0\r\n",
                          "1.5E38 0 0 0 1\r\n", onlineWeights, "P"),
                     0, "", ""});
    cases.push_back({make("bpslope 6-3-2 with the input 1.5E38", Rule::kSlopeBatch, setupOf(6, 3, 2),
                          {"6", "3", "2", "0.1", "0.5", "1", "0", "0"},
                          "1.5E38 0.5 0.5 0.5 0.5 0.5 1 0\r\n0 1 0 1 0 1 0 1\r\n", "0 0 0 0 0 0 0 0\r\n",
                          slopeWeights, "P"),
                     0, "", ""});
  }
  // The squared error and hiddenBack overflow in one pattern: the error
  // sum comes first.
  for (Rule rule : {Rule::kSlopeBatch, Rule::kBatch, Rule::kOnline}) {
    std::vector<double> weights = {0, 0, 100, 50};
    if (ref::HasSlopes(rule)) weights.insert(weights.end(), {1, 1});
    cases.push_back({make(std::string(ref::ProgramName(rule)) + " 1-1-1, the squared error and hiddenBack overflow",
                          rule, setupOf(1, 1, 1), oneOneOne, "0.5 1E38\r\n", "", weights, "P"),
                     205, "", "Runtime error 205 at 0010:0106."});
  }
  // Pattern files of whole pages: 2-3-1 with 131072 patterns (2.25 MiB),
  // 4-4-1 with 71680, and 255-63-0 with 2048 evaluated.
  struct Pages {
    Rule rule;
    int in, hid, out, patterns;
    std::string key;
  };
  for (const Pages& p : {Pages{Rule::kBatch, 2, 3, 1, 131072, "P"}, Pages{Rule::kOnline, 2, 3, 1, 131072, "P"},
                         Pages{Rule::kSlopeBatch, 4, 4, 1, 71680, "x"}, Pages{Rule::kBatch, 255, 63, 0, 2048, "x"}}) {
    Draw d(static_cast<std::uint64_t>(p.patterns + p.in));
    std::string data, test;
    for (int n = 0; n < p.patterns; ++n) {
      std::string line;
      for (int v = 0; v < p.in + p.out; ++v) {
        char text[16];
        std::snprintf(text, sizeof text, "%.3f", static_cast<double>(d.Below(1001)) / 1000.0);
        line += (v == 0 ? "" : " ") + std::string(text);
      }
      data += line + "\r\n";
      if (n < p.patterns / 16) test += line + "\r\n";
    }
    std::vector<double> weights;
    for (int w = 0; w < (p.in + 1) * p.hid + (p.hid + 1) * p.out; ++w)
      weights.push_back(static_cast<double>(static_cast<int>(d.Below(101)) - 50) / 100.0);
    if (ref::HasSlopes(p.rule)) weights.insert(weights.end(), static_cast<std::size_t>(p.hid + p.out), 1.0);
    for (double& w : weights) w = ref::RoundToSixByte(w);
    const ref::Setup s = setupOf(p.in, p.hid, p.out);
    const std::vector<std::string> values = {std::to_string(p.in), std::to_string(p.hid), std::to_string(p.out),
                                             "0.1", "0.5", "1", "0", "0"};
    cases.push_back({make(std::string(ref::ProgramName(p.rule)) + " " + std::to_string(p.in) + "-" +
                              std::to_string(p.hid) + "-" + std::to_string(p.out) + " with " +
                              std::to_string(p.patterns) + " patterns, data.dat of whole pages, key " + p.key,
                          p.rule, s, values, data, test, weights, p.key),
                     0, "", ""});
  }
  return cases;
}

}  // namespace bp::test
