// The benchmark's generated cases (bench/cases.h): the sizes and counts, the
// value grids, the share of zero pixels, the one-hot and binary targets,
// the start weights, the same bytes from every run, and a case the three
// programs train to the reference's weights.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/cases.h"
#include "support/e2e.h"
#include "support/reference.h"

namespace bp::bench {

// Test names show the case's name.
void PrintTo(const CaseShape& shape, std::ostream* os) { *os << shape.name; }

namespace {

using test::ScratchDir;

// The first token of every line of setup.txt.
std::vector<std::string> SetupValues(const std::string& text) {
  // One entry a line, a blank line giving an empty string, so that an index here is the line's
  // index in setup.txt.
  std::vector<std::string> values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    values.push_back(first);
  }
  return values;
}

// Each line's numbers, as read by a correctly rounding conversion.
std::vector<std::vector<double>> Lines(const std::string& text) {
  std::vector<std::vector<double>> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // getline takes away the LF, so the CR of a well-formed line end is still here. The check
    // doesn't stop the reading, and the numbers are parsed either way.
    EXPECT_TRUE(!line.empty() && line.back() == '\r') << "a line without CR LF";
    std::vector<double> values;
    const char* at = line.c_str();
    char* end = nullptr;
    // strtod skips leading blanks and sets end back to at when no number follows, so the loop ends
    // at the final CR. It would end at a word that is no number too; the callers' checks on the
    // number of values then show the short line.
    for (double v = std::strtod(at, &end); end != at; v = std::strtod(at, &end)) {
      values.push_back(v);
      at = end;
    }
    lines.push_back(values);
  }
  return lines;
}

// A JSON number field of case.json.
long long Field(const std::string& json, const std::string& name) {
  // The opening quote keeps "test" from matching inside a longer name. The value starts
  // name.size() + 4 characters on, past two quotes, a colon and a space: 8 for "test". A missing
  // field records a failure and gives -1, which no count equals.
  const std::size_t at = json.find("\"" + name + "\": ");
  if (at == std::string::npos) ADD_FAILURE() << name << " is missing from case.json";
  return at == std::string::npos ? -1 : std::atoll(json.c_str() + at + name.size() + 4);
}

// Whether v is a multiple of 2^-bits. ldexp only moves the exponent, so nothing is rounded before
// the test: 0.75 at 2 bits becomes 3 and passes, at 1 bit 1.5 and fails. At 0 bits only whole
// numbers pass.
bool OnGrid(double v, int bits) {
  const double scaled = std::ldexp(v, bits);
  return scaled == std::floor(scaled);
}

// The arguments are n and bits of n / 2^bits: 3 and 1 give 1.5. Such a fraction ends after at most
// `bits` decimals, so the text can hold it in full; 1 / 2^18 takes 18 of them.
TEST(BenchCases, DyadicTextIsExact) {
  EXPECT_EQ(DyadicText(0, 8), "0");
  EXPECT_EQ(DyadicText(1, 0), "1");
  EXPECT_EQ(DyadicText(1, 1), "0.5");
  EXPECT_EQ(DyadicText(3, 1), "1.5");
  EXPECT_EQ(DyadicText(255, 8), "0.99609375");
  EXPECT_EQ(DyadicText(1, 10), "0.0009765625");
  EXPECT_EQ(DyadicText(1, 18), "0.000003814697265625");
}

// Nearest goes by ratio, so the border between 2^e and 2^(e+1) is 2^e * sqrt(2). 200000 lies above
// 131072 * sqrt(2), about 185364, and so gives 18; 20000 lies below 16384 * sqrt(2), about 23170,
// and stays at 14.
TEST(BenchCases, LearningRateIsThePowerOfTwoNearestToOneOverThePatterns) {
  EXPECT_EQ(LearningRateExponent(1), 0);
  EXPECT_EQ(LearningRateExponent(3), 2);  // 3 lies above 2 * sqrt(2)
  EXPECT_EQ(LearningRateExponent(4), 2);
  EXPECT_EQ(LearningRateExponent(2000), 11);
  EXPECT_EQ(LearningRateExponent(10000), 13);  // below 8192 * sqrt(2)
  EXPECT_EQ(LearningRateExponent(20000), 14);
  EXPECT_EQ(LearningRateExponent(200000), 18);
}

class EveryCase : public ::testing::TestWithParam<CaseShape> {};

// Everything a case promises, at its own sizes.
TEST_P(EveryCase, HoldsItsSizesGridsAndTargets) {
  const CaseShape& shape = GetParam();
  ScratchDir dir;
  CaseOptions options;
  // Only the epochs are set, and the pattern counts are compared with the shape's own below.
  options.epochs = 7;
  WriteCase(shape, options, dir.path());

  const std::vector<std::string> setup = SetupValues(dir.Read("setup.txt"));
  ASSERT_EQ(setup.size(), 8u);
  EXPECT_EQ(setup[0], std::to_string(shape.inputs));
  EXPECT_EQ(setup[1], std::to_string(shape.hidden));
  EXPECT_EQ(setup[2], std::to_string(shape.outputs));
  // A power of two written in full reads back exactly, so equality is the right test: 10000
  // training patterns must give 2^-13.
  EXPECT_EQ(std::strtod(setup[4].c_str(), nullptr), std::ldexp(1.0, -LearningRateExponent(shape.training)));
  EXPECT_EQ(setup[5], "10");
  EXPECT_EQ(setup[6], "6");  // seven epochs
  EXPECT_EQ(setup[7], "0");

  const bool teacher = shape.name == "legacy-max" || shape.name == "odd-sizes";
  // Inputs lie on steps of 1/1024 for the two teacher cases, are 0 or 1 for xor, and lie on steps
  // of 1/256 for the rest, where the largest is 255/256. Targets at 0 bits can only be 0 or 1 once
  // the range check below holds.
  const int inputBits = teacher ? 10 : shape.name == "xor" ? 0 : 8;
  const int targetBits = teacher ? 6 : 0;
  long long nonZero[2] = {0, 0};
  std::vector<std::vector<double>> patterns[2];
  const char* files[2] = {"data.txt", "datatest.txt"};
  const int counts[2] = {shape.training, shape.test};
  for (int f = 0; f < 2; ++f) {
    patterns[f] = Lines(dir.Read(files[f]));
    ASSERT_EQ(patterns[f].size(), static_cast<std::size_t>(counts[f])) << files[f];
    for (const std::vector<double>& p : patterns[f]) {
      ASSERT_EQ(p.size(), static_cast<std::size_t>(shape.inputs + shape.outputs)) << files[f];
      for (int i = 0; i < shape.inputs; ++i) {
        const double x = p[static_cast<std::size_t>(i)];
        // The range excludes 1, except on the whole-number grid, where 1 is the only value besides
        // 0.
        ASSERT_TRUE(x >= 0 && (x < 1 || (inputBits == 0 && x == 1)) && OnGrid(x, inputBits)) << x;
        nonZero[f] += x != 0;
      }
      for (int k = shape.inputs; k < shape.inputs + shape.outputs; ++k) {
        const double t = p[static_cast<std::size_t>(k)];
        ASSERT_TRUE(t >= 0 && t <= 1 && OnGrid(t, targetBits)) << t;
      }
    }
  }
  // The counts in case.json must agree with what was just counted in the files themselves, index 0
  // being training and 1 test.
  const std::string json = dir.Read("case.json");
  EXPECT_EQ(Field(json, "training"), shape.training);
  EXPECT_EQ(Field(json, "test"), shape.test);
  EXPECT_EQ(Field(json, "nonZeroTrainingInputs"), nonZero[0]);
  EXPECT_EQ(Field(json, "nonZeroTestInputs"), nonZero[1]);

  const std::vector<std::vector<double>>& train = patterns[0];
  auto target = [&](const std::vector<double>& p, int k) { return p[static_cast<std::size_t>(shape.inputs + k)]; };
  if (shape.name == "xor") {
    const std::vector<std::vector<double>> table = {{0, 0, 0}, {0, 1, 1}, {1, 0, 1}, {1, 1, 0}};
    // Compared as a whole, so the order of the four patterns counts too, and the test file repeats
    // the training file.
    EXPECT_EQ(patterns[0], table);
    EXPECT_EQ(patterns[1], table);
  } else if (teacher) {
    // The teacher's targets spread over most of [0, 1].
    std::set<double> distinct;
    for (const auto& p : train)
      for (int k = 0; k < shape.outputs; ++k) distinct.insert(target(p, k));
    // With steps of 1/64 from 0 to 1 there are 65 possible targets; at least 30 of them must
    // occur.
    EXPECT_GE(distinct.size(), 30u);
    EXPECT_LE(*distinct.begin(), 0.25);
    EXPECT_GE(*distinct.rbegin(), 0.75);
  } else if (shape.name == "wide") {
    // The share of inputs that are not zero, over all training patterns: about 15 in 100.
    const double share = static_cast<double>(nonZero[0]) / (static_cast<double>(shape.training) * shape.inputs);
    EXPECT_GT(share, 0.12);
    EXPECT_LT(share, 0.18);
    std::vector<int> perClass(static_cast<std::size_t>(shape.outputs), 0);
    for (const auto& p : train) {
      int ones = 0;
      for (int k = 0; k < shape.outputs; ++k)
        if (target(p, k) == 1) {
          ++ones;
          ++perClass[static_cast<std::size_t>(k)];
        }
      ASSERT_EQ(ones, 1) << "a target that is not one-hot";
    }
    // Each class needs more than half of an equal share. With 1000 patterns and 10 classes that
    // would be more than 50 each.
    for (int count : perClass) EXPECT_GT(count, shape.training / shape.outputs / 2);
  } else if (shape.name == "many-small") {
    for (int k = 0; k < shape.outputs; ++k) {
      // The grid check has left only 0 and 1 here, so these bounds keep each target from being
      // nearly constant.
      int ones = 0;
      for (const auto& p : train) ones += target(p, k) == 1;
      EXPECT_GT(ones, shape.training / 5) << "target " << k;
      EXPECT_LT(ones, shape.training * 4 / 5) << "target " << k;
    }
  }

  // Start weights RandomBelow(100) / 100 - 0.5; the slope learner's file
  // has the same weights and then every slope 1.
  const std::vector<double> weights = test::ParseRecords(dir.Read("vahy.dat"));
  const std::vector<double> withSlopes = test::ParseRecords(dir.Read("vahy-bpslope.dat"));
  // The + 1 is the bias input of each layer: a 2-3-3 net has 3 * 3 + 4 * 3 = 21 weights. The slope
  // file adds one value for each hidden and each output neuron.
  const std::size_t count = static_cast<std::size_t>((shape.inputs + 1) * shape.hidden + (shape.hidden + 1) * shape.outputs);
  ASSERT_EQ(weights.size(), count);
  ASSERT_EQ(withSlopes.size(), count + static_cast<std::size_t>(shape.hidden + shape.outputs));
  std::set<double> distinct;
  for (std::size_t w = 0; w < count; ++w) {
    // Undoes the formula: -0.13 gives 37. Most hundredths have no exact binary value, hence the
    // tolerance.
    const double hundredths = (weights[w] + 0.5) * 100;
    EXPECT_NEAR(hundredths, std::round(hundredths), 1e-6);
    EXPECT_TRUE(weights[w] >= -0.5 && weights[w] <= 0.49) << weights[w];
    EXPECT_EQ(withSlopes[w], weights[w]);
    distinct.insert(weights[w]);
  }
  // A small net can't show many values, so it needs only half its count: 9 weights need 4 distinct
  // ones. From 100 weights on, 50 of the 100 possible values are asked for.
  EXPECT_GE(distinct.size(), std::min<std::size_t>(count / 2, 50));
  for (std::size_t s = count; s < withSlopes.size(); ++s) EXPECT_EQ(withSlopes[s], 1.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, EveryCase, ::testing::ValuesIn(Cases()),
                         [](const auto& info) {
                           // GoogleTest takes only letters, digits and underscores in a parameter
                           // name, so "legacy-max" becomes "legacy_max".
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

TEST(BenchCases, SameBytesEveryTime) {
  for (const CaseShape& shape : Cases()) {
    CaseOptions options;
    // min only lowers a count: a case with fewer patterns than the cap keeps its own size.
    options.training = std::min(shape.training, 3000);
    options.test = std::min(shape.test, 500);
    ScratchDir first, second;
    WriteCase(shape, options, first.path());
    WriteCase(shape, options, second.path());
    for (const char* name : {"setup.txt", "data.txt", "datatest.txt", "vahy.dat", "vahy-bpslope.dat", "case.json"}) {
      const std::string bytes = first.Read(name);
      // Two empty files would also be equal, so emptiness is tested by itself.
      EXPECT_FALSE(bytes.empty()) << shape.name << " " << name;
      EXPECT_TRUE(bytes == second.Read(name)) << shape.name << " " << name;
    }
  }
}

TEST(BenchCases, CountsChangeNeitherTheTestPatternsNorTheStartWeights) {
  const CaseShape& shape = *FindCase("many-small");
  ScratchDir full, small;
  WriteCase(shape, CaseOptions{.training = 2000, .test = 300}, full.path());
  WriteCase(shape, CaseOptions{.training = 200, .test = 300}, small.path());
  EXPECT_EQ(Lines(small.Read("data.txt")).size(), 200u);
  // The shorter training file must be the beginning of the longer one, byte for byte: fewer
  // patterns cut the sequence off and don't draw it anew.
  EXPECT_EQ(full.Read("data.txt").substr(0, small.Read("data.txt").size()), small.Read("data.txt"));
  EXPECT_EQ(full.Read("datatest.txt"), small.Read("datatest.txt"));
  EXPECT_EQ(full.Read("vahy.dat"), small.Read("vahy.dat"));
  // The learning rate follows the training count.
  EXPECT_EQ(SetupValues(small.Read("setup.txt"))[4], DyadicText(1, 8));
  // 2000 lies above 1024 * sqrt(2), about 1448, and gives 2^-11; the 200 above lies over 128 *
  // sqrt(2), about 181, and gives 2^-8.
  EXPECT_EQ(SetupValues(full.Read("setup.txt"))[4], DyadicText(1, 11));
}

TEST(BenchCases, BadOptionsAreRefused) {
  const CaseShape& shape = Cases().front();
  ScratchDir dir;
  EXPECT_THROW(WriteCase(shape, CaseOptions{.epochs = 0}, dir.path()), std::runtime_error);
  EXPECT_THROW(WriteCase(shape, CaseOptions{.reportInterval = 0}, dir.path()), std::runtime_error);
  // A plain file stands where a folder would have to be, so the path below it can't be made.
  dir.Write("file", "");
  EXPECT_THROW(WriteCase(shape, CaseOptions{}, dir.File("file") + "/below"), std::runtime_error);
}

// The programs read a generated case with key "P" and end with the weights
// the plain reference computes from the same files.
class EveryProgram : public ::testing::TestWithParam<ref::Rule> {};

TEST_P(EveryProgram, TrainsAGeneratedCaseToTheReferenceWeights) {
  const ref::Rule rule = GetParam();
  const CaseShape& shape = *FindCase("legacy-max");
  ScratchDir dir;
  WriteCase(shape, CaseOptions{.training = 60, .test = 20, .epochs = 3}, dir.path());
  // The program reads its start from vahy.dat, so a rule with slopes needs the longer file under
  // that name.
  if (ref::HasSlopes(rule)) dir.Write("vahy.dat", dir.Read("vahy-bpslope.dat"));

  ref::RunInput input;
  input.rule = rule;
  input.setup = ref::SetupFromText(SetupValues(dir.Read("setup.txt")));
  // Must be read before the program runs, because the run leaves its final weights in this same
  // file.
  input.weights = test::ParseRecords(dir.Read("vahy.dat"));
  // Splits each line at shape.inputs: the numbers before it are inputs, the rest targets.
  auto read = [&](const char* name, std::vector<ref::Pattern>& patterns) {
    for (const std::vector<double>& line : Lines(dir.Read(name))) {
      ref::Pattern p;
      p.inputs.assign(line.begin(), line.begin() + shape.inputs);
      p.targets.assign(line.begin() + shape.inputs, line.end());
      patterns.push_back(p);
    }
  };
  read("data.txt", input.train);
  read("datatest.txt", input.test);
  const ref::RunOutput expected = ref::ExpectedRun(input);

  const test::RunResult run = test::RunProgram(ref::ProgramName(rule), dir, "P");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // Checks the reference too: had it stopped early, equal weights would say nothing about three
  // epochs.
  EXPECT_EQ(expected.epochs, 3);
  // The whole files are compared as bytes, with no tolerance for rounding.
  EXPECT_TRUE(dir.Read("vahy.dat") == expected.vahy);
}

INSTANTIATE_TEST_SUITE_P(Programs, EveryProgram,
                         ::testing::Values(ref::Rule::kSlopeBatch, ref::Rule::kBatch, ref::Rule::kOnline),
                         [](const auto& info) { return std::string(ref::ProgramName(info.param)); });

}  // namespace
}  // namespace bp::bench
