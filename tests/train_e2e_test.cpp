// Training runs of the three real programs, compared byte for byte with the
// plain reference model: perform.txt, vysledek.txt, v2.txt, v2test.txt,
// vahy.dat and standard output. Every run continues ("P") from a vahy.dat
// written here, so the start weights are known. Standard output is a pipe:
// the move to the progress row is one CR.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "support/e2e.h"
#include "support/reference.h"

namespace bp::test {
namespace {

using ref::Pattern;
using ref::PatternText;
using ref::Rule;

constexpr Rule kRules[] = {Rule::kSlopeBatch, Rule::kBatch, Rule::kOnline};

std::string RuleName(Rule rule) { return ref::ProgramName(rule); }

// ------------------------------------------------------------ a scenario

struct Scenario {
  Rule rule = Rule::kBatch;
  std::vector<std::string> setup;  // the eight values of setup.txt
  std::vector<Pattern> train, test;
  std::vector<double> weights;  // the records of vahy.dat, six-byte reals
  std::string input = "P";      // standard input: the mode key and what follows it
  std::string performBefore;    // a perform.txt there before the run, if any
};


// The values as six-byte reals, as vahy.dat holds them.
std::vector<double> SixByte(const std::vector<double>& values) { return ParseRecords(Records(values)); }

bool Learns(const std::string& input) { return !input.empty() && (input[0] == 'P' || input[0] == 'p'); }

ref::RunInput InputOf(const Scenario& s) {
  ref::RunInput in;
  in.rule = s.rule;
  in.setup = ref::SetupFromText(s.setup);
  in.weights = s.weights;
  in.train = s.train;
  in.test = s.test;
  in.learn = Learns(s.input);
  in.keyWaiting = s.input.size() > 1;
  return in;
}

struct Outcome {
  ref::RunOutput expected;
  RunResult run;
  std::string perform, vysledek, v2, v2test, vahy;
  bool performExists = false;
};

// Runs the reference and then the program in a fresh folder.
Outcome RunBoth(const Scenario& s) {
  Outcome o;
  o.expected = ref::ExpectedRun(InputOf(s));
  ScratchDir dir;
  dir.Write("setup.txt", SetupText(s.setup));
  dir.Write("data.txt", PatternText(s.train));
  dir.Write("datatest.txt", PatternText(s.test));
  dir.Write("vahy.dat", Records(s.weights));
  if (!s.performBefore.empty()) dir.Write("perform.txt", s.performBefore);
  o.run = RunProgram(RuleName(s.rule), dir, s.input);
  o.performExists = dir.Exists("perform.txt");
  o.perform = dir.Read("perform.txt");
  o.vysledek = dir.Read("vysledek.txt");
  o.v2 = dir.Read("v2.txt");
  o.v2test = dir.Read("v2test.txt");
  o.vahy = dir.Read("vahy.dat");
  return o;
}

// Equal bytes, or where they first differ, with the line around it.
::testing::AssertionResult SameBytes(const std::string& expected, const std::string& actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  const std::size_t lineStart = at == 0 ? 0 : expected.rfind('\n', at - 1) + 1;  // npos + 1 = 0
  int line = 1;
  for (std::size_t x = 0; x < lineStart; ++x) line += expected[x] == '\n';
  return ::testing::AssertionFailure() << "first difference at byte " << at << " (line " << line << "), sizes "
                                       << expected.size() << " and " << actual.size() << "\n  expected: "
                                       << Visible(expected.substr(lineStart, at - lineStart + 80))
                                       << "\n  actual:   " << Visible(actual.substr(lineStart, at - lineStart + 80));
}

std::string ExpectedStdout(const Scenario& s, const ref::RunOutput& expected) {
  const char key = s.input.empty() ? '\0' : s.input[0];
  return InformationLines() + PromptLines() + std::string(1, key) + "\r\n" + expected.screen;
}

// Every file and the screen as the reference predicts them.
void ExpectAsReference(const Scenario& s, const Outcome& o) {
  EXPECT_EQ(o.run.exitCode, 0) << Visible(o.run.output.substr(o.run.output.size() > 200 ? o.run.output.size() - 200 : 0));
  EXPECT_TRUE(SameBytes(ExpectedStdout(s, o.expected), o.run.output)) << "standard output";
  if (Learns(s.input)) {
    EXPECT_TRUE(SameBytes(o.expected.perform, o.perform)) << "perform.txt";
  } else {
    EXPECT_EQ(o.performExists, !s.performBefore.empty()) << "perform.txt is made only by training";
    EXPECT_EQ(o.perform, s.performBefore) << "perform.txt is left as it was";
  }
  EXPECT_TRUE(SameBytes(o.expected.vysledek, o.vysledek)) << "vysledek.txt";
  EXPECT_TRUE(SameBytes(o.expected.v2, o.v2)) << "v2.txt";
  EXPECT_TRUE(SameBytes(o.expected.v2test, o.v2test)) << "v2test.txt";
  EXPECT_TRUE(SameBytes(o.expected.vahy, o.vahy)) << "vahy.dat";
}

Outcome RunAndCompare(const Scenario& s) {
  Outcome o = RunBoth(s);
  ExpectAsReference(s, o);
  return o;
}

int LineCount(const std::string& text) {
  int lines = 0;
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++lines;
  return lines;
}

// The columns of perform.txt: the training sums and the test sums as text.
std::vector<std::string> Column(const std::string& perform, int column) {
  std::vector<std::string> values;
  for (std::size_t begin = 0; begin < perform.size();) {
    const std::size_t end = perform.find("\r\n", begin);
    const std::string line = perform.substr(begin, end - begin);
    const std::size_t tab = line.find('\t');
    std::string field = column == 0 ? line.substr(0, tab) : line.substr(tab + 1);
    if (!field.empty() && field.back() == '\t') field.pop_back();
    values.push_back(field);
    begin = end == std::string::npos ? perform.size() : end + 2;
  }
  return values;
}

// ------------------------------------------------------------ data

class Draw {
 public:
  explicit Draw(std::uint64_t seed) : g_(seed) {}
  // A multiple of 1/64 from low to high: exact in every form.
  double Grid(int low64, int high64) {
    return std::uniform_int_distribution<int>(low64, high64)(g_) / 64.0;
  }
  double Uniform(double low, double high) { return std::uniform_real_distribution<double>(low, high)(g_); }

 private:
  std::mt19937_64 g_;
};

std::vector<Pattern> RandomPatterns(Draw& d, int count, int inputs, int outputs) {
  std::vector<Pattern> patterns(static_cast<std::size_t>(count));
  for (Pattern& p : patterns) {
    for (int i = 0; i < inputs; ++i) p.inputs.push_back(d.Grid(-64, 64));
    for (int k = 0; k < outputs; ++k) p.targets.push_back(d.Grid(4, 60));
  }
  return patterns;
}

// Start weights for vahy.dat: weights from -scale to scale and, with the
// slope learner, slopes about 1.
std::vector<double> RandomWeights(Draw& d, Rule rule, int in, int hid, int out, double scale) {
  std::vector<double> w;
  for (int x = 0; x < (in + 1) * hid + (hid + 1) * out; ++x) w.push_back(d.Uniform(-scale, scale));
  if (ref::HasSlopes(rule))
    for (int x = 0; x < hid + out; ++x) w.push_back(d.Uniform(0.7, 1.4));
  return SixByte(w);
}

std::vector<std::string> SetupValues(int in, int hid, int out, const std::string& tolerance, const std::string& rate,
                               int interval, int epochLimit, int trendWindow) {
  return {std::to_string(in), std::to_string(hid), std::to_string(out), tolerance, rate,
          std::to_string(interval), std::to_string(epochLimit), std::to_string(trendWindow)};
}

// A 2-3-1 network on an XOR-like task.
const std::vector<Pattern> kXorTrain = {
    {{0, 0}, {0.125}}, {{0, 1}, {0.875}}, {{1, 0}, {0.875}}, {{1, 1}, {0.125}}};
const std::vector<Pattern> kXorTest = {{{0.25, 0.75}, {0.875}}, {{0.75, 0.75}, {0.125}}};

std::vector<double> XorWeights(Rule rule) {
  Draw d(99);
  return RandomWeights(d, rule, 2, 3, 1, 0.5);
}

Scenario XorScenario(Rule rule, const std::vector<std::string>& setup) {
  Scenario s;
  s.rule = rule;
  s.setup = setup;
  s.train = kXorTrain;
  s.test = kXorTest;
  s.weights = XorWeights(rule);
  return s;
}

// --------------------------------------------------- one epoch by hand

// 2-3-1, weights chosen so that every net is 0 and every neuron gives
// f(0) = 0.5 exactly; the pattern (1, 1) -> 1 trains, (1, 1) -> 0 tests.
//   hidden nets: 0.25*1 + 0.25*1 + 0.5*-1 = 0, 0.5 - 0.5 - 0 = 0, -0.25 + 0.25 - 0 = 0
//   output net:  0.5*0.5 - 0.5*0.5 + 0.25*0.5 + 0.125*-1 = 0, output 0.5
//   training error 1 - 0.5 = 0.5, sum 0.25; test error -0.5, sum 0.25
//   d = o(1-o)e = 0.5*0.5*0.5 = 0.125
//   weight2 steps = hiddenOut*d = 0.0625 (j = 1..3), bias -0.125
//   hiddenBack = weight2*d = (0.0625, -0.0625, 0.03125)
//   weight1 steps = x * h(1-h) * back = x * 0.25 * back
//     rows 1, 2 (x = 1): (0.015625, -0.015625, 0.0078125), bias row (x = -1) the negatives
//   at rate 0.5 the weights change by half the steps. Slopes 1: their steps
//   carry the nets, all 0, so they stay 1.
const std::vector<double> kHandStart = {0.25, 0.5, -0.25, 0.25, -0.5, 0.25, 0.5, 0, 0,  // weight1, rows i
                                        0.5, -0.5, 0.25, 0.125};                       // weight2, rows j
const std::vector<double> kHandAfterOneEpoch = {0.2578125, 0.4921875, -0.24609375,
                                                0.2578125, -0.5078125, 0.25390625,
                                                0.4921875, 0.0078125, -0.00390625,
                                                0.53125, -0.46875, 0.28125, 0.0625};

Scenario HandScenario(Rule rule, int interval) {
  Scenario s;
  s.rule = rule;
  s.setup = SetupValues(2, 3, 1, "0.1", "0.5", interval, 0, 0);
  s.train = {{{1, 1}, {1}}};
  s.test = {{{1, 1}, {0}}};
  s.weights = kHandStart;
  if (ref::HasSlopes(rule)) s.weights.insert(s.weights.end(), {1, 1, 1, 1});
  return s;
}

class TrainOneEpochByHand : public ::testing::TestWithParam<Rule> {};

TEST_P(TrainOneEpochByHand, WeightsLogAndProgressLine) {
  const Rule rule = GetParam();
  const Outcome o = RunAndCompare(HandScenario(rule, 1));
  std::vector<double> after = kHandAfterOneEpoch;
  if (ref::HasSlopes(rule)) after.insert(after.end(), {1, 1, 1, 1});
  EXPECT_EQ(ParseRecords(o.vahy), after);
  EXPECT_EQ(o.expected.finalWeights, after);  // the reference agrees with the hand
  if (rule == Rule::kOnline) {
    // The test pass runs after the change: the hidden nets with the new
    // weights, 1*weight1[1][j] + 1*weight1[2][j] - weight1[3][j], are
    // 0.0234375, -0.0234375 and 0.01171875, the hidden outputs about
    // 0.5059, 0.4941 and 0.5029, the output net about 0.116, the output
    // 0.529 and the test sum 0.529^2 = 0.280.
    EXPECT_EQ(o.perform, "0.250\t0.280\t\r\n");
    EXPECT_NE(o.run.output.find("\r1   0.250   0.280   "), std::string::npos) << Visible(o.run.output);
  } else {
    EXPECT_EQ(o.perform, ref::HasSlopes(rule) ? "0.250\t0.250\r\n" : "0.250\t0.250\t\r\n");
    EXPECT_NE(o.run.output.find("\r1   0.250   0.250   "), std::string::npos) << Visible(o.run.output);
  }
  EXPECT_TRUE(EndsWith(o.vysledek, ClosingLine(1)));
  // The first weight line: "váha 1 ", 1:3, 1:3, TAB, 0.2578125:7:3
  EXPECT_NE(o.vysledek.find(Cp("váha 1   1  1\t  0.258\r\n")), std::string::npos);
  // The last one, the bias weight 0.0625, rounds half away from zero.
  EXPECT_NE(o.vysledek.find(Cp("váha 2   4  1\t  0.063\r\n")), std::string::npos);
}

// On a non-logging epoch both sums show as 0.000 and nothing is logged.
TEST_P(TrainOneEpochByHand, NonLoggingEpochShowsZeroSums) {
  const Outcome o = RunAndCompare(HandScenario(GetParam(), 2));
  EXPECT_EQ(o.perform, "");
  EXPECT_TRUE(o.performExists);
  EXPECT_NE(o.run.output.find("\r1   0.000   0.000   "), std::string::npos) << Visible(o.run.output);
}

INSTANTIATE_TEST_SUITE_P(Programs, TrainOneEpochByHand, ::testing::ValuesIn(kRules),
                         [](const auto& info) { return RuleName(info.param); });

// ---------------------------------------------------------- longer runs

struct LongCase {
  const char* name;
  int in, hid, out, trainCount, testCount;
  const char* rate;
  int interval, epochLimit;
  double weightScale;
  std::uint64_t seed;
};

void PrintTo(const LongCase& c, std::ostream* os) { *os << c.name; }

class TrainLongRun : public ::testing::TestWithParam<std::tuple<Rule, LongCase>> {};

TEST_P(TrainLongRun, EveryFileAsTheReference) {
  const auto& [rule, c] = GetParam();
  Draw d(c.seed);
  Scenario s;
  s.rule = rule;
  s.setup = SetupValues(c.in, c.hid, c.out, "0.05", c.rate, c.interval, c.epochLimit, 0);
  s.train = RandomPatterns(d, c.trainCount, c.in, c.out);
  s.test = RandomPatterns(d, c.testCount, c.in, c.out);
  s.weights = RandomWeights(d, rule, c.in, c.hid, c.out, c.weightScale);
  const Outcome o = RunAndCompare(s);
  EXPECT_EQ(o.expected.epochs, c.epochLimit + 1);
  EXPECT_EQ(LineCount(o.perform), (c.epochLimit + 1) / c.interval);
  if (c.weightScale < 10) {
    EXPECT_NE(ParseRecords(o.vahy), s.weights) << "the run learnt nothing";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrainLongRun,
    ::testing::Combine(
        ::testing::ValuesIn(kRules),
        ::testing::Values(LongCase{"Net3x4x2LogEveryEpoch", 3, 4, 2, 6, 4, "0.7", 1, 299, 1.0, 1},
                          LongCase{"Net3x4x2LogEvery7", 3, 4, 2, 6, 4, "0.7", 7, 299, 1.0, 1},
                          LongCase{"NoInputs", 0, 3, 2, 3, 2, "0.3", 7, 150, 1.0, 2},
                          LongCase{"NoHidden", 2, 0, 2, 5, 3, "0.5", 1, 150, 1.0, 3},
                          LongCase{"OnlyBias", 0, 0, 1, 2, 2, "0.5", 2, 40, 1.0, 6},
                          LongCase{"Wide", 12, 15, 5, 10, 5, "0.3", 3, 59, 0.5, 4},
                          // nets of several hundred: every neuron saturated, so nothing
                          // learns, and no overflow
                          LongCase{"Saturated", 2, 3, 1, 3, 2, "0.5", 1, 20, 200.0, 5})),
    [](const auto& info) {
      return RuleName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });

// ---------------------------------------------------------- stopping rules

struct StopCase {
  const char* name;
  int interval, epochLimit, trendWindow;
  const char* tolerance;
  const char* input;
  int epochs;  // the epoch training stops at
  bool risingTest = false;  // test targets opposite to the training targets
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class TrainStopRule : public ::testing::TestWithParam<std::tuple<Rule, StopCase>> {};

TEST_P(TrainStopRule, StopsAtTheEpochTheRuleGives) {
  const auto& [rule, c] = GetParam();
  Scenario s = XorScenario(rule, SetupValues(2, 3, 1, c.tolerance, "0.5", c.interval, c.epochLimit, c.trendWindow));
  s.input = c.input;
  if (c.risingTest) {
    // An easy task, and as test patterns the same inputs with the opposite
    // targets: the better the net learns, the larger the test error.
    s.train = {{{0, 0}, {0.125}}, {{1, 1}, {0.875}}, {{0, 1}, {0.875}}};
    s.test.clear();
    for (const Pattern& p : s.train) s.test.push_back({p.inputs, {1 - p.targets[0]}});
  }
  const Outcome o = RunAndCompare(s);
  EXPECT_EQ(o.expected.epochs, c.epochs);
  EXPECT_TRUE(EndsWith(o.vysledek, ClosingLine(c.epochs)));
  EXPECT_EQ(LineCount(o.perform), c.epochs / c.interval);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrainStopRule,
    ::testing::Combine(
        ::testing::ValuesIn(kRules),
        ::testing::Values(
            // trendWindow 0: epochLimit + 1 epochs, one at least
            StopCase{"EpochLimitZero", 1, 0, 0, "0.1", "P", 1},
            StopCase{"EpochLimitNegative", 1, -3, 0, "0.1", "P", 1},
            StopCase{"EpochLimitTwelve", 5, 12, 0, "0.1", "P", 13},
            // the tolerance plays no part under the epoch limit
            StopCase{"EpochLimitIgnoresTolerance", 2, 6, 0, "10", "P", 7},
            // a waiting key ends training at the first logging epoch
            StopCase{"KeyAtFirstLoggingEpoch", 5, 100, 0, "0.1", "PX", 5},
            StopCase{"KeyWithTrendOneLoggingEveryEpoch", 1, 0, 1, "0.1", "PX", 1},
            StopCase{"KeyWithTrendOneLoggingEvery4", 4, 0, 1, "0", "PX", 4},
            // trendWindow > 0 on a non-logging epoch: the tolerance rule
            StopCase{"ToleranceOnNonLoggingEpoch", 4, 0, 1, "10", "P", 1},
            // the trend of the last three logged test sums rises at the third log
            StopCase{"TrendOfThreeRising", 7, 0, 3, "0", "P", 21, true})),
    [](const auto& info) {
      return RuleName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });

// The epoch at which the reference stops, or 0 when it runs on past `cap`.
int ReferenceEpochs(Scenario s, int cap) {
  ref::RunInput in = InputOf(s);
  in.epochCap = cap;
  try {
    return ref::ExpectedRun(in).epochs;
  } catch (const ref::RunsForever&) {
    return 0;
  }
}

class TrainToleranceRule : public ::testing::TestWithParam<Rule> {
 protected:
  // A tolerance (as text) that the net reaches for the first time on an
  // even epoch, between 20 and 3000, with every epoch logged.
  static std::string ToleranceReachedOnEvenEpoch(Rule rule, int& epoch) {
    for (int hundredths = 40; hundredths >= 10; --hundredths) {
      const std::string tolerance = "0." + std::to_string(hundredths);
      epoch = ReferenceEpochs(XorScenario(rule, SetupValues(2, 3, 1, tolerance, "2", 1, 0, -1)), 3000);
      if (epoch >= 20 && epoch % 2 == 0) return tolerance;
    }
    return "";
  }
};

// trendWindow < 0: training ends at the first epoch whose training outputs
// are all within tolerance, whatever epochLimit says.
TEST_P(TrainToleranceRule, NegativeTrendWindowStopsWhenEveryOutputIsWithinTolerance) {
  int epoch = 0;
  const std::string tolerance = ToleranceReachedOnEvenEpoch(GetParam(), epoch);
  ASSERT_NE(tolerance, "") << "no tolerance fits this data";
  const Outcome o = RunAndCompare(XorScenario(GetParam(), SetupValues(2, 3, 1, tolerance, "2", 1, 0, -1)));
  EXPECT_EQ(o.expected.epochs, epoch);
  EXPECT_TRUE(EndsWith(o.vysledek, ClosingLine(epoch)));
}

// trendWindow 1: the trend rule never stops, and on a logging epoch it
// replaces the tolerance verdict; so with every other epoch logged, a
// tolerance first met on an even (logging) epoch stops training one
// epoch later.
TEST_P(TrainToleranceRule, TrendWindowOneIgnoresToleranceOnLoggingEpochs) {
  int epoch = 0;
  const std::string tolerance = ToleranceReachedOnEvenEpoch(GetParam(), epoch);
  ASSERT_NE(tolerance, "") << "no tolerance fits this data";
  const Scenario s = XorScenario(GetParam(), SetupValues(2, 3, 1, tolerance, "2", 2, 0, 1));
  const int expected = ReferenceEpochs(s, 3000);
  ASSERT_GT(expected, epoch) << "the logging epoch " << epoch << " must not stop";
  const Outcome o = RunAndCompare(s);
  EXPECT_EQ(o.expected.epochs, expected);
  EXPECT_EQ(expected % 2, 1) << "only a non-logging epoch stops";
}

INSTANTIATE_TEST_SUITE_P(Programs, TrainToleranceRule, ::testing::ValuesIn(kRules),
                         [](const auto& info) { return RuleName(info.param); });

// ---------------------------------------------------- empty pattern files

struct EmptyCase {
  const char* name;
  bool emptyTrain, emptyTest;
  int interval, epochLimit, trendWindow;
  int epochs;
};

void PrintTo(const EmptyCase& c, std::ostream* os) { *os << c.name; }

class TrainEmptyFiles : public ::testing::TestWithParam<std::tuple<Rule, EmptyCase>> {};

TEST_P(TrainEmptyFiles, RunAsTheReference) {
  const auto& [rule, c] = GetParam();
  Scenario s = XorScenario(rule, SetupValues(2, 3, 1, "0", "0.5", c.interval, c.epochLimit, c.trendWindow));
  if (c.emptyTrain) s.train.clear();
  if (c.emptyTest) s.test.clear();
  const Outcome o = RunAndCompare(s);
  EXPECT_EQ(o.expected.epochs, c.epochs);
  if (c.emptyTrain) {
    EXPECT_EQ(ParseRecords(o.vahy), s.weights) << "no pattern, no change";
    EXPECT_EQ(o.v2, "");
  }
  if (c.emptyTest) {
    EXPECT_EQ(o.v2test, "");
    for (const std::string& sum : Column(o.perform, 1)) EXPECT_EQ(sum, "0.000");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrainEmptyFiles,
    ::testing::Combine(::testing::ValuesIn(kRules),
                       ::testing::Values(
                           // nothing clears stopFlag: the tolerance rule stops after epoch 1
                           EmptyCase{"NoTrainingPatternsToleranceRule", true, false, 1, 0, -1, 1},
                           EmptyCase{"NoTrainingPatternsEpochLimit", true, false, 3, 9, 0, 10},
                           EmptyCase{"NoTestPatterns", false, true, 7, 29, 0, 30},
                           // a window of zeros does not rise; epoch 1 is not logged
                           EmptyCase{"NeitherTrendRule", true, true, 2, 0, 3, 1})),
    [](const auto& info) {
      return RuleName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });

// ---------------------------------------------------------- cross-checks

Scenario RandomScenario(Rule rule, std::uint64_t seed, int trainCount, int epochLimit) {
  Draw d(seed);
  Scenario s;
  s.rule = rule;
  s.setup = SetupValues(3, 4, 2, "0.05", "0.8", 1, epochLimit, 0);
  s.train = RandomPatterns(d, trainCount, 3, 2);
  s.test = RandomPatterns(d, 3, 3, 2);
  s.weights = RandomWeights(d, Rule::kBatch, 3, 4, 2, 1.0);  // no slopes
  return s;
}

// With every slope 1 the slope learner's first epoch is the fixed-slope
// batch learner's: the same weights and the same logged sums; from the
// second epoch on its changed slopes make them differ.
TEST(TrainCrossCheck, FirstEpochOfBatchIsSlopeLearnerWithUnitSlopes) {
  for (int epochs : {1, 2}) {
    SCOPED_TRACE(std::to_string(epochs) + " epochs");
    Scenario batch = RandomScenario(Rule::kBatch, 11, 5, epochs - 1);
    Scenario slope = batch;
    slope.rule = Rule::kSlopeBatch;
    slope.weights.insert(slope.weights.end(), 4 + 2, 1.0);
    const Outcome b = RunAndCompare(batch);
    const Outcome s = RunAndCompare(slope);
    std::vector<double> slopeWeights = ParseRecords(s.vahy);
    ASSERT_EQ(slopeWeights.size(), batch.weights.size() + 6);
    slopeWeights.resize(batch.weights.size());
    if (epochs == 1) {
      EXPECT_EQ(slopeWeights, ParseRecords(b.vahy));
      EXPECT_EQ(Column(s.perform, 0), Column(b.perform, 0));
      EXPECT_EQ(Column(s.perform, 1), Column(b.perform, 1));
    } else {
      EXPECT_NE(slopeWeights, ParseRecords(b.vahy));
    }
  }
}

// With one training pattern the online learner changes the weights once
// per epoch exactly as the batch learner does, and measures the same
// training error; its test pass runs after the change.
TEST(TrainCrossCheck, SinglePatternOnlineEqualsBatchAfterEveryEpoch) {
  for (int epochs : {1, 2, 3, 10, 40}) {
    SCOPED_TRACE(std::to_string(epochs) + " epochs");
    Scenario batch = RandomScenario(Rule::kBatch, 12, 1, epochs - 1);
    Scenario online = batch;
    online.rule = Rule::kOnline;
    const Outcome b = RunAndCompare(batch);
    const Outcome o = RunAndCompare(online);
    EXPECT_EQ(o.vahy, b.vahy);
    EXPECT_EQ(Column(o.perform, 0), Column(b.perform, 0));
  }
}

// With two patterns the second pattern of the online learner already sees
// the weights the first has changed, so their order matters; the batch
// learners sum the same two steps either way.
TEST(TrainCrossCheck, OnlyTheOnlineLearnerDependsOnThePatternOrder) {
  for (Rule rule : kRules) {
    SCOPED_TRACE(RuleName(rule));
    Scenario forward = RandomScenario(rule, 13, 2, 4);
    if (ref::HasSlopes(rule)) forward.weights.insert(forward.weights.end(), 6, 1.0);
    Scenario backward = forward;
    std::swap(backward.train[0], backward.train[1]);
    const Outcome a = RunAndCompare(forward);
    const Outcome b = RunAndCompare(backward);
    if (rule == Rule::kOnline) {
      EXPECT_NE(a.vahy, b.vahy);
    } else {
      EXPECT_EQ(a.vahy, b.vahy);
    }
  }
}

// ---------------------------------------------------------- evaluate only

class TrainEvaluateOnly : public ::testing::TestWithParam<std::tuple<Rule, std::string>> {};

// Any other key reports the loaded network with the count 0, writes the
// same weights back and leaves perform.txt alone.
TEST_P(TrainEvaluateOnly, ReportsWithCountZero) {
  const auto& [rule, key] = GetParam();
  Scenario s = XorScenario(rule, SetupValues(2, 3, 1, "0.1", "0.5", 1, 50, 0));
  s.input = key;
  s.performBefore = "1.000\t2.000\r\n";
  const Outcome o = RunAndCompare(s);
  EXPECT_EQ(o.expected.epochs, 0);
  EXPECT_TRUE(EndsWith(o.vysledek, ClosingLine(0)));
  EXPECT_EQ(o.vahy, Records(s.weights));
}

INSTANTIATE_TEST_SUITE_P(Keys, TrainEvaluateOnly,
                         ::testing::Combine(::testing::ValuesIn(kRules), ::testing::Values("E", "7", "\x1b", "")),
                         [](const auto& info) {
                           const std::string key = std::get<1>(info.param);
                           const char* name = key == "E" ? "Letter" : key == "7" ? "Digit" : key.empty() ? "EndOfInput" : "Escape";
                           return RuleName(std::get<0>(info.param)) + "_" + name;
                         });

}  // namespace
}  // namespace bp::test
