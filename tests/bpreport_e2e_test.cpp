// End-to-end runs of bpreport on folders where the real programs have run:
// its figures against the plain reference model, predictions against
// v2.txt, the summary's languages and encodings, the learning curve
// rendered by rsvg-convert, its errors, and a folder it may not write to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/text_form.h"
#include "support/e2e.h"
#include "support/reference.h"
#include "support/report_run.h"

namespace bp::test {
namespace {

using ref::Pattern;
using ref::PatternText;
using ref::Rule;

const std::string kNobody = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";

Rule RuleOf(const std::string& program) {
  return program == "bpslope" ? Rule::kSlopeBatch : program == "bpbatch" ? Rule::kBatch : Rule::kOnline;
}

// Values a text holds exactly: multiples of 1/64.
class Draw {
 public:
  explicit Draw(std::uint64_t seed) : g_(seed) {}
  double Grid(int low64, int high64) { return std::uniform_int_distribution<int>(low64, high64)(g_) / 64.0; }
  double Uniform(double low, double high) { return std::uniform_real_distribution<double>(low, high)(g_); }
  int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(g_); }

 private:
  std::mt19937_64 g_;
};

// A run of one of the programs in a scratch folder: the files written here,
// then the program with its key ("P" trains on from the weights given,
// anything else only evaluates them).
struct RunCase {
  std::string program = "bpbatch";
  std::vector<std::string> setup;
  std::vector<Pattern> train, test;
  std::vector<double> weights;  // six-byte values
  std::string key = "P";
};

void DoRun(const ScratchDir& dir, const RunCase& run) {
  dir.Write("setup.txt", SetupText(run.setup));
  dir.Write("data.txt", PatternText(run.train));
  dir.Write("datatest.txt", PatternText(run.test));
  dir.Write("vahy.dat", Records(run.weights));
  ASSERT_EQ(RunProgram(run.program, dir, run.key).exitCode, 0);
}

std::vector<double> RandomWeights(Draw& d, bool slopes, int in, int hid, int out) {
  std::vector<double> w;
  for (int x = 0; x < (in + 1) * hid + (hid + 1) * out; ++x) w.push_back(d.Uniform(-1.5, 1.5));
  if (slopes)
    for (int x = 0; x < hid + out; ++x) w.push_back(d.Uniform(0.7, 1.4));
  return ParseRecords(Records(w));
}

// A 3-4-2 network on random patterns, trained for 6 epochs (a log line
// every 2nd).
RunCase RandomRun(const std::string& program, std::uint64_t seed) {
  Draw d(seed);
  RunCase run;
  run.program = program;
  run.setup = {"3", "4", "2", "0.2", "0.5", "2", "5", "0"};
  for (auto* set : {&run.train, &run.test})
    for (int p = 0; p < (set == &run.train ? 9 : 6); ++p) {
      Pattern pattern;
      for (int i = 0; i < 3; ++i) pattern.inputs.push_back(d.Grid(-64, 64));
      for (int k = 0; k < 2; ++k) pattern.targets.push_back(d.Grid(0, 64));
      set->push_back(pattern);
    }
  run.weights = RandomWeights(d, program == "bpslope", 3, 4, 2);
  return run;
}

// The reference's outputs and differences for every pattern of a set,
// with the weights of vahy.dat.
struct Expected {
  std::vector<std::vector<double>> outputs, errors;
  double errorSum = 0;
};

Expected Evaluate(const RunCase& run, const std::vector<double>& weights, const std::vector<Pattern>& set) {
  ref::Network n(RuleOf(run.program), ref::SetupFromText(run.setup));
  ref::LoadWeightRecords(n, weights);
  Expected e;
  for (const Pattern& p : set) {
    for (std::size_t i = 0; i < p.inputs.size(); ++i) n.inputs[i + 1] = p.inputs[i];
    for (std::size_t k = 0; k < p.targets.size(); ++k) n.targets[k + 1] = p.targets[k];
    ref::ForwardPass(n);
    n.errorSum = e.errorSum;
    ref::MeasureErrors(n, false, true);
    e.errorSum = n.errorSum;
    e.outputs.emplace_back(n.outputOut.begin() + 1, n.outputOut.end());
    e.errors.emplace_back(n.outputError.begin() + 1, n.outputError.end());
  }
  return e;
}

std::string Figure(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

// The text after `label` on the first line that starts with it, after
// `from`, without the blanks that pad the label.
std::string After(const std::string& text, const std::string& label, const std::string& from = "") {
  const std::size_t start = from.empty() ? 0 : text.find(from);
  if (start == std::string::npos) return "<no " + from + ">";
  const std::string lines = "\n" + text;
  const std::size_t at = lines.find("\n" + label, start);
  if (at == std::string::npos) return "<no " + label + ">";
  const std::size_t begin = lines.find_first_not_of(' ', at + 1 + label.size());
  return lines.substr(begin, lines.find('\n', begin) - begin);
}

class ReportProgramTest : public ::testing::TestWithParam<std::string> {};

// Every target, output and difference of --csv is the reference's double
// bit for bit; the outputs in the programs' form are v2.txt and v2test.txt;
// the summary's sums are the reference's and the kind of weights file is
// told by its size.
TEST_P(ReportProgramTest, FiguresAreTheReferenceModelsExactly) {
  const RunCase run = RandomRun(GetParam(), 7);
  ScratchDir dir;
  DoRun(dir, run);
  const std::vector<double> weights = ParseRecords(dir.Read("vahy.dat"));
  const Expected train = Evaluate(run, weights, run.train), tested = Evaluate(run, weights, run.test);

  const ToolResult csv = RunTool("bpreport", "--csv", dir.path());
  ASSERT_EQ(csv.exitCode, 0) << csv.errors;
  const std::vector<std::string> lines = Split(csv.output, '\n');
  ASSERT_EQ(lines.size(), 1 + run.train.size() + run.test.size());
  EXPECT_EQ(lines[0], "set,pattern,input1,input2,input3,target1,target2,output1,output2,error1,error2");
  std::string v2, v2test;
  for (std::size_t row = 1; row < lines.size(); ++row) {
    const bool training = row <= run.train.size();
    const std::size_t p = training ? row - 1 : row - 1 - run.train.size();
    const Expected& e = training ? train : tested;
    const Pattern& pattern = training ? run.train[p] : run.test[p];
    const std::vector<std::string> cells = Split(lines[row], ',');
    ASSERT_EQ(cells.size(), 11u) << lines[row];
    EXPECT_EQ(cells[0], training ? "training" : "test");
    EXPECT_EQ(cells[1], std::to_string(p + 1));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(std::strtod(cells[2 + i].c_str(), nullptr), pattern.inputs[i]) << lines[row];
    std::string& dump = training ? v2 : v2test;
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(std::strtod(cells[5 + k].c_str(), nullptr), pattern.targets[k]) << lines[row];
      EXPECT_EQ(std::strtod(cells[7 + k].c_str(), nullptr), e.outputs[p][k]) << lines[row];
      EXPECT_EQ(std::strtod(cells[9 + k].c_str(), nullptr), e.errors[p][k]) << lines[row];
      AppendReal(dump, std::strtod(cells[7 + k].c_str(), nullptr), 7, 3);
      dump += '\t';
    }
    dump += "\r\n";
  }
  EXPECT_EQ(v2, dir.Read("v2.txt"));
  EXPECT_EQ(v2test, dir.Read("v2test.txt"));

  const ToolResult summary = RunTool("bpreport", "", dir.path());
  ASSERT_EQ(summary.exitCode, 0) << summary.errors;
  EXPECT_EQ(summary.errors, "");
  EXPECT_EQ(After(summary.output, "Weights"),
            GetParam() == "bpslope" ? "vahy.dat, 32 records: with slopes, as bpslope writes it"
                                    : "vahy.dat, 26 records: without slopes, as bpbatch and bponline write it");
  EXPECT_EQ(After(summary.output, "Network"), "3-4-2: 3 inputs, 4 hidden neurons, 2 outputs");
  EXPECT_EQ(After(summary.output, "Epochs"), "6 trained in the last run (vysledek.txt)");
  EXPECT_EQ(After(summary.output, "  sum of squared errors", "Training set"), Figure(train.errorSum));
  EXPECT_EQ(After(summary.output, "  sum of squared errors", "Test set"), Figure(tested.errorSum));
  EXPECT_EQ(After(summary.output, "  mean squared error", "Test set"), Figure(tested.errorSum / 12) + " per output");
}

// Predicting the training inputs, written in any real form of data.txt,
// gives the outputs of v2.txt: each token is rounded to its six-byte value
// as the conversion rounds it. From a file, from standard input, and with
// a fixed number of decimals.
TEST_P(ReportProgramTest, PredictionOfTheTrainingInputsGivesV2) {
  RunCase run;
  run.program = GetParam();
  run.setup = {"2", "3", "1", "0.1", "0.5", "1", "0", "0"};
  Draw d(3);
  run.weights = RandomWeights(d, run.program == "bpslope", 2, 3, 1);
  run.key = "x";
  ScratchDir dir;
  // Tokens that are not exact doubles or six-byte values, in every form.
  const std::vector<std::string> inputs = {"0.1 .7",        "5. -0.3",       "1e-1\t+2.5E0",
                                           "0.333333333333333333333333 7", "-1.2345678901234567 0.0000001"};
  std::string data, predict;
  for (const std::string& line : inputs) {
    data += line + " 1\r\n";
    predict += line + "\n";
  }
  dir.Write("setup.txt", SetupText(run.setup));
  dir.Write("data.txt", data);
  dir.Write("datatest.txt", "");
  dir.Write("vahy.dat", Records(run.weights));
  ASSERT_EQ(RunProgram(run.program, dir, "x").exitCode, 0);

  // Blank lines, which give blank lines, between them and after them.
  const std::string spaced =
      inputs[0] + "\n\n" + inputs[1] + "\r\n \t \r" + predict.substr(predict.find(inputs[2])) + "\r\n   \n";
  ScratchDir elsewhere;
  elsewhere.Write("new.txt", spaced);
  for (const std::string& arguments :
       {"--predict '" + elsewhere.File("new.txt") + "' '" + dir.path() + "'", std::string("--predict - .")}) {
    const ToolResult result = RunTool(
        "bpreport", arguments, arguments.find(" - ") != std::string::npos ? dir.path() : elsewhere.path(), spaced);
    ASSERT_EQ(result.exitCode, 0) << arguments << ": " << result.errors;
    const std::vector<std::string> lines = Split(result.output, '\n');
    ASSERT_EQ(lines.size(), 9u) << result.output;
    std::string v2;
    for (std::size_t n = 0; n < lines.size(); ++n) {
      const bool blank = n == 1 || n == 3 || n == 7 || n == 8;
      EXPECT_EQ(lines[n].empty(), blank) << "line " << n + 1 << " of " << result.output;
      if (blank) continue;
      ASSERT_EQ(lines[n].find('\t'), std::string::npos);
      AppendReal(v2, std::strtod(lines[n].c_str(), nullptr), 7, 3);
      v2 += "\t\r\n";
    }
    EXPECT_EQ(v2, dir.Read("v2.txt")) << arguments;
  }
  const ToolResult fixed = RunTool("bpreport", "--predict - --decimals=3", dir.path(), predict);
  ASSERT_EQ(fixed.exitCode, 0) << fixed.errors;
  const ToolResult exact = RunTool("bpreport", "--predict -", dir.path(), predict);
  std::string expected;
  for (const std::string& line : Split(exact.output, '\n')) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f\n", std::strtod(line.c_str(), nullptr));
    expected += text;
  }
  EXPECT_EQ(fixed.output, expected);
}

// In a pipe, every line of outputs goes out as soon as its line of inputs
// is in, while the input is still open.
TEST(ReportTest, PredictionAnswersEachLineAtOnceInAPipe) {
  ScratchDir dir;
  DoRun(dir, RandomRun("bpbatch", 8));
  int to_child[2], from_child[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(from_child), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) ::close(fd);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
    const std::string program = std::string(BP_PROGRAM_DIR) + "/bpreport";
    ::execl(program.c_str(), "bpreport", "--predict", "-", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  std::string answers;
  for (const char* line : {"0.5 -0.5 0.25\n", "1 2 3\n"}) {
    ASSERT_EQ(::write(to_child[1], line, std::strlen(line)), static_cast<ssize_t>(std::strlen(line)));
    // The answer comes while the input stays open (a generous wait: a
    // prediction that waited for the end of the input would never come).
    pollfd ready{from_child[0], POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 20000), 1) << "no answer to " << line;
    char buffer[256];
    const ssize_t n = ::read(from_child[0], buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    answers.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(to_child[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(from_child[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(std::count(answers.begin(), answers.end(), '\n'), 2) << answers;
}

INSTANTIATE_TEST_SUITE_P(Programs, ReportProgramTest, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) { return info.param; });

// A classification with one-hot targets: the count within tolerance, the
// accuracy of the largest output, the confusion table and the five worst
// patterns, all from the reference's outputs.
TEST(ReportTest, OneHotTargetsGetAccuracyAndConfusionTable) {
  Draw d(11);
  RunCase run;
  run.program = "bponline";
  run.setup = {"2", "3", "3", "0.45", "0.5", "1", "0", "0"};
  for (int p = 0; p < 14; ++p) {
    Pattern pattern{{d.Grid(-128, 128), d.Grid(-128, 128)}, {0, 0, 0}};
    pattern.targets[static_cast<std::size_t>(d.Below(3))] = 1;
    run.train.push_back(pattern);
  }
  run.test = {{{0.5, 0.5}, {0.5, 0.5, 0}}};  // not one-hot: no accuracy
  run.weights = RandomWeights(d, false, 2, 3, 3);
  run.key = "x";
  ScratchDir dir;
  DoRun(dir, run);
  const Expected e = Evaluate(run, run.weights, run.train);

  std::vector<int> confusion(9, 0);
  int correct = 0, within = 0;
  std::vector<std::pair<double, int>> squared;
  for (std::size_t p = 0; p < run.train.size(); ++p) {
    const std::vector<double>& o = e.outputs[p];
    const int largest = o[1] > o[0] ? (o[2] > o[1] ? 2 : 1) : (o[2] > o[0] ? 2 : 0);
    int actual = 0;
    while (run.train[p].targets[static_cast<std::size_t>(actual)] != 1) ++actual;
    ++confusion[static_cast<std::size_t>(actual * 3 + largest)];
    correct += largest == actual;
    bool in = true;
    double sum = 0;
    for (double error : e.errors[p]) {
      in &= std::fabs(error) <= 0.45;
      sum = sum + error * error;
    }
    within += in;
    squared.push_back({-sum, static_cast<int>(p + 1)});
  }
  std::stable_sort(squared.begin(), squared.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  const ToolResult result = RunTool("bpreport", "", dir.path());
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  const std::string& text = result.output;
  auto percent = [](int part, int whole) {
    char t[32];
    std::snprintf(t, sizeof t, "%.1f %%", 100.0 * part / whole);
    return std::string(t);
  };
  EXPECT_EQ(After(text, "  within tolerance 0.45", "Training set"),
            std::to_string(within) + " of 14 (" + percent(within, 14) + "): every output within");
  EXPECT_EQ(After(text, "  accuracy", "Training set"),
            std::to_string(correct) + " of 14 (" + percent(correct, 14) + "): the largest output is the class");
  const std::size_t table = text.find("  confusion table");
  ASSERT_NE(table, std::string::npos) << text;
  const std::vector<std::string> rows = Split(text.substr(table), '\n');
  for (int a = 0; a < 3; ++a) {
    std::istringstream row(rows[static_cast<std::size_t>(2 + a)]);
    int label = 0;
    row >> label;
    EXPECT_EQ(label, a + 1);
    for (int c = 0; c < 3; ++c) {
      int n = -1;
      row >> n;
      EXPECT_EQ(n, confusion[static_cast<std::size_t>(a * 3 + c)]) << "class " << a + 1 << ", output " << c + 1;
    }
  }
  for (std::size_t w = 0; w < 5; ++w) {
    std::istringstream row(rows[6 + w]);
    int number = 0;
    row >> number;
    EXPECT_EQ(number, squared[w].second) << rows[6 + w];
  }
  const std::string test_part = text.substr(text.find("Test set"));
  EXPECT_EQ(test_part.find("accuracy"), std::string::npos) << "the test targets are not one-hot";
  EXPECT_EQ(After(text, "Epochs"), "0: the last run only evaluated the saved network (vysledek.txt)");
}

// Targets of two values are classes: a single output's (the higher value
// when the output is at or above halfway), and several outputs' whose
// every row has one greatest value, whatever the two values. Each set is
// judged by its own targets, a single output by the two values of both.
struct LevelCase {
  const char* name;
  int outputs;
  double low, high;
  bool tiedRow = false;      // a training row with two greatest values: no classes there
  bool thirdValue = false;   // a training target of a third value: none either
  bool testAllHigh = false;  // the test set's targets all the higher value
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

class ReportLevelTest : public ::testing::TestWithParam<LevelCase> {};

TEST_P(ReportLevelTest, TwoValuedTargetsAreClasses) {
  const LevelCase& c = GetParam();
  Draw d(21);
  RunCase run;
  run.program = "bpbatch";
  run.setup = {"2", "3", std::to_string(c.outputs), "0.1", "0.5", "1", "0", "0"};
  for (auto* set : {&run.train, &run.test})
    for (int p = 0; p < 12; ++p) {
      Pattern pattern{{d.Grid(-128, 128), d.Grid(-128, 128)}, std::vector<double>(c.outputs, c.low)};
      const int k = c.outputs == 1 ? 0 : d.Below(c.outputs);
      if (c.outputs > 1 || d.Below(2) == 1 || (set == &run.test && c.testAllHigh)) pattern.targets[k] = c.high;
      set->push_back(pattern);
    }
  if (c.tiedRow) run.train[3].targets.assign(c.outputs, c.high);
  if (c.thirdValue) run.train[3].targets[0] = (c.low + c.high) / 4;
  run.weights = RandomWeights(d, false, 2, 3, c.outputs);
  run.key = "x";
  ScratchDir dir;
  DoRun(dir, run);
  const ToolResult result = RunTool("bpreport", "", dir.path());
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  const double halfway = c.low + (c.high - c.low) / 2;
  for (const bool training : {true, false}) {
    const std::vector<Pattern>& set = training ? run.train : run.test;
    const std::string section = result.output.substr(result.output.find(training ? "Training set" : "Test set"));
    const std::string part = section.substr(0, training ? section.find("Test set") : std::string::npos);
    if (training && (c.tiedRow || c.thirdValue)) {
      EXPECT_EQ(part.find("accuracy"), std::string::npos) << part;
      continue;
    }
    // The class of each target and output, and the table, from the reference.
    const Expected e = Evaluate(run, run.weights, set);
    const int classes = c.outputs == 1 ? 2 : c.outputs;
    std::vector<int> table(static_cast<std::size_t>(classes * classes), 0);
    int correct = 0;
    for (std::size_t p = 0; p < set.size(); ++p) {
      const std::vector<double>& t = set[p].targets;
      const std::vector<double>& o = e.outputs[p];
      int actual = 0, given = 0;
      if (c.outputs == 1) {
        actual = t[0] == c.high ? 1 : 0;
        given = o[0] >= halfway ? 1 : 0;
      } else {
        actual = static_cast<int>(std::max_element(t.begin(), t.end()) - t.begin());
        given = static_cast<int>(std::max_element(o.begin(), o.end()) - o.begin());
      }
      correct += actual == given;
      ++table[static_cast<std::size_t>(actual * classes + given)];
    }
    const std::string accuracy = After(part, "  accuracy");
    EXPECT_EQ(accuracy.substr(0, accuracy.find(' ')), std::to_string(correct)) << part;
    EXPECT_NE(accuracy.find(c.outputs == 1 ? "on its target's side of " + Figure(halfway) : "the largest output"),
              std::string::npos)
        << accuracy;
    // The rows of the table: its name, then a count per class.
    const std::vector<std::string> rows = Split(part.substr(part.find("  confusion table")), '\n');
    for (int a = 0; a < classes; ++a) {
      std::istringstream row(rows[static_cast<std::size_t>(2 + a)]);
      std::string name;
      row >> name;
      EXPECT_EQ(name, c.outputs == 1 ? Figure(a == 0 ? c.low : c.high) : std::to_string(a + 1));
      for (int g = 0; g < classes; ++g) {
        int n = -1;
        row >> n;
        EXPECT_EQ(n, table[static_cast<std::size_t>(a * classes + g)]) << rows[static_cast<std::size_t>(2 + a)];
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, ReportLevelTest,
                         ::testing::Values(LevelCase{"ZeroAndOne", 1, 0, 1},
                                           LevelCase{"TenthsWithATestSetOfOneValue", 1, 0.1, 0.9, false, false, true},
                                           LevelCase{"OneHotInTenths", 3, 0.1, 0.9},
                                           LevelCase{"OneHotTiedRow", 3, 0, 1, true},
                                           LevelCase{"ThreeValues", 1, 0.1, 0.9, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The training log: first, last and lowest sums with their epochs (the
// n-th line is epoch n * reportInterval), after a learning run and after a
// run that only evaluates, whose vysledek.txt counts 0 epochs while
// perform.txt stays from the run before.
TEST(ReportTest, LogLinesBelongToTheirEpochs) {
  RunCase run = RandomRun("bpslope", 5);
  run.setup = {"3", "4", "2", "0.2", "0.5", "5", "19", "0"};  // 20 epochs, 4 log lines
  ScratchDir dir;
  DoRun(dir, run);
  // Its own log, so that the lowest sums are known: the test sums have their
  // lowest at the 3rd line (epoch 15), the training sums at the 4th.
  dir.Write("perform.txt", "0.900\t0.800\r\n0.700\t0.300\r\n0.600\t0.200\r\n0.100\t0.200\r\n");
  ToolResult result = RunTool("bpreport", "", dir.path());
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(After(result.output, "Log"), "perform.txt, 4 lines: epochs 5 to 20, every 5 epochs");
  EXPECT_EQ(After(result.output, "  first"), "0.900         5       0.800         5");
  EXPECT_EQ(After(result.output, "  last"), "0.100        20       0.200        20");
  EXPECT_EQ(After(result.output, "  lowest"), "0.100        20       0.200        15");

  ASSERT_EQ(RunProgram("bpslope", dir, "x").exitCode, 0);
  result = RunTool("bpreport", "", dir.path());
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_NE(result.output.find("perform.txt belongs to an earlier learning run"), std::string::npos) << result.output;

  ::unlink(dir.File("perform.txt").c_str());
  result = RunTool("bpreport", "", dir.path());
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(After(result.output, "Log"), "perform.txt is missing: no learning run has logged here");
}

// English by default; Czech when the locale says so (LC_ALL before
// LC_MESSAGES before LANG) or --lang cs; written in the locale's encoding.
struct LanguageCase {
  const char* name;
  std::string environment, arguments;
  std::string expected;  // the first bytes of the summary
};

void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.name; }

class ReportLanguageTest : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(ReportLanguageTest, SummaryIsInTheLocalesLanguageAndEncoding) {
  ScratchDir dir;
  DoRun(dir, RandomRun("bpbatch", 1));
  const ToolResult result = RunTool("bpreport", GetParam().arguments, dir.path(), "", GetParam().environment);
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(result.output.substr(0, GetParam().expected.size()), GetParam().expected);
}

const LanguageCase kLanguageCases[] = {
    {"Default", "", "", "Network "},
    {"EnglishLocale", "LANG=en_GB.UTF-8", "", "Network "},
    {"CzechLang", "LANG=cs_CZ.UTF-8", "", "Síť "},
    {"CzechMessages", "LANG=en_GB.UTF-8 LC_MESSAGES=cs_CZ.UTF-8", "", "Síť "},
    {"AllBeforeMessages", "LC_MESSAGES=cs_CZ.UTF-8 LC_ALL=en_US.UTF-8", "", "Network "},
    {"OptionBeforeLocale", "LANG=cs_CZ.UTF-8", "--lang en", "Network "},
    {"CzechOption", "LANG=C.UTF-8", "--lang=cs", "Síť "},
    {"Latin2", "LANG=cs_CZ.ISO-8859-2", "", "S\xED\xBB "},
    {"AsciiTransliterated", "LC_ALL=C", "--lang cs", "Sit "},
};

INSTANTIATE_TEST_SUITE_P(Locales, ReportLanguageTest, ::testing::ValuesIn(kLanguageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The learning curve is a picture that rsvg-convert renders, with the
// lowest test error marked; --log too. It is never written over a file of
// the run.
TEST(ReportTest, LearningCurveRenders) {
  if (std::system("command -v rsvg-convert >/dev/null") != 0) GTEST_SKIP() << "rsvg-convert (librsvg2-bin) missing";
  ScratchDir dir, out;
  DoRun(dir, RandomRun("bponline", 2));
  dir.Write("perform.txt", "0.900\t0.800\t\r\n0.700\t0.300\t\r\n0.600\t0.000\t\r\n0.100\t0.200\t\r\n");
  for (const std::string scale : {"", " --log"}) {
    const ToolResult result = RunTool("bpreport", "--plot '" + out.File("curve.svg") + "'" + scale, dir.path());
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    const std::string svg = out.Read("curve.svg");
    EXPECT_NE(svg.find("<title>Learning curve</title>"), std::string::npos);
    EXPECT_NE(svg.find(">lowest test error 0 at epoch 6</text>"), std::string::npos) << svg;
    const std::string render = "rsvg-convert '" + out.File("curve.svg") + "' -o '" + out.File("curve.png") + "' 2>'" +
                               out.File("errors") + "'";
    EXPECT_EQ(std::system(render.c_str()), 0) << scale;
    EXPECT_EQ(out.Read("errors"), "") << scale;
    EXPECT_EQ(out.Read("curve.png").substr(1, 3), "PNG") << scale;
  }
  const std::string before = dir.Read("perform.txt");
  ASSERT_EQ(::link(dir.File("perform.txt").c_str(), dir.File("log.svg").c_str()), 0);
  const ToolResult over = RunTool("bpreport", "--plot log.svg", dir.path());
  EXPECT_EQ(over.exitCode, 2);
  EXPECT_EQ(over.errors, "bpreport: log.svg: is the run's perform.txt; bpreport never changes a file of the run\n");
  EXPECT_EQ(dir.Read("perform.txt"), before);
}

// The attribute `name` of the first element from `from` on.
double Attribute(const std::string& svg, std::size_t from, const std::string& name) {
  const std::size_t at = svg.find(" " + name + "=\"", from);
  return at == std::string::npos ? -1 : std::strtod(svg.c_str() + at + name.size() + 3, nullptr);
}

// The points of each polyline of the picture.
std::vector<std::vector<std::pair<double, double>>> Polylines(const std::string& svg) {
  std::vector<std::vector<std::pair<double, double>>> lines;
  for (std::size_t at = svg.find("<polyline"); at != std::string::npos; at = svg.find("<polyline", at + 1)) {
    const std::size_t begin = svg.find("points=\"", at) + 8;
    std::istringstream points(svg.substr(begin, svg.find('"', begin) - begin));
    lines.emplace_back();
    for (std::string point; points >> point;)
      lines.back().push_back(
          {std::strtod(point.c_str(), nullptr), std::strtod(point.c_str() + point.find(',') + 1, nullptr)});
  }
  return lines;
}

// The curve shows each set's mean squared error per pattern (the log's
// sums over its patterns), --sums the sums; the error axis starts at 0 at
// the plot's bottom (y 410), so the heights of the points are in
// proportion to what they show.
TEST(ReportCurveTest, ShowsTheMeanPerPatternOrTheSums) {
  ScratchDir dir, out;
  WriteReportRun(dir);  // 9 training and 6 test patterns; sums 0.9 0.8, 0.7 0.3, 0.6 0.5
  for (const bool sums : {false, true}) {
    const ToolResult result =
        RunTool("bpreport", "--plot '" + out.File("c.svg") + "'" + (sums ? " --sums" : ""), dir.path());
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    const std::string svg = out.Read("c.svg");
    const auto lines = Polylines(svg);
    ASSERT_EQ(lines.size(), 2u) << svg;
    const double training = 410 - lines[0][0].second, test = 410 - lines[1][0].second;
    // (0.9 / 9) / (0.8 / 6) = 0.75; the sums 0.9 / 0.8.
    EXPECT_NEAR(training / test, sums ? 1.125 : 0.75, 0.01) << svg;
    EXPECT_NE(svg.find(sums ? ">sum of squared errors</text>" : ">mean squared error per pattern</text>"),
              std::string::npos);
    // 0.3 / 6 at epoch 4.
    EXPECT_NE(
        svg.find(sums ? ">lowest test error 0.300 at epoch 4</text>" : ">lowest test error 0.05 at epoch 4</text>"),
        std::string::npos)
        << svg;
    if (!sums) {
      EXPECT_NE(svg.find(">training set, 9 patterns</text>"), std::string::npos);
    }
  }
}

// The label of the lowest test error, and the legend, cover no curve,
// where curves cross all around the mark and the top right corner; the
// label names the first epoch of the lowest value.
TEST(ReportCurveTest, TheLabelAndTheLegendCoverNoCurve) {
  ScratchDir dir, out;
  WriteReportRun(dir, 6, 6);
  // 120 lines: the test sums fall to 0.5 at lines 50 and 70 (epochs 100 and
  // 140) and rise again to the top right; the training sums zigzag across
  // the mark.
  std::string log;
  for (int n = 0; n < 120; ++n) {
    const double test = n == 69 ? 0.5 : 0.5 + std::fabs(n - 49) / 40.0 + (n > 49 && n < 69 ? 0.01 : 0);
    const double training = 0.4 + (n % 6 < 3 ? 0.5 : 0) + n / 200.0;
    char line[64];
    std::snprintf(line, sizeof line, "%.3f\t%.3f\t\r\n", training, test);
    log += line;
  }
  dir.Write("perform.txt", log);
  const ToolResult result = RunTool("bpreport", "--plot '" + out.File("c.svg") + "'", dir.path());
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  const std::string svg = out.Read("c.svg");
  EXPECT_NE(svg.find(">lowest test error 0.08333 at epoch 100</text>"), std::string::npos) << svg;  // 0.5 / 6
  const auto lines = Polylines(svg);
  ASSERT_EQ(lines.size(), 2u);
  for (const char* kind : {"label", "legend"}) {
    const std::size_t rect = svg.find("<rect class=\"" + std::string(kind) + "\"");
    ASSERT_NE(rect, std::string::npos) << svg;
    const double left = Attribute(svg, rect, "x"), top = Attribute(svg, rect, "y");
    const double right = left + Attribute(svg, rect, "width"), bottom = top + Attribute(svg, rect, "height");
    EXPECT_GE(left, 80);
    EXPECT_LE(right, 775);
    EXPECT_GE(top, 50);
    EXPECT_LE(bottom, 410);
    // Every segment, walked in steps of a thousandth, stays out of it.
    for (const auto& points : lines)
      for (std::size_t p = 0; p + 1 < points.size(); ++p)
        for (int t = 0; t <= 1000; ++t) {
          const double x = points[p].first + (points[p + 1].first - points[p].first) * t / 1000;
          const double y = points[p].second + (points[p + 1].second - points[p].second) * t / 1000;
          ASSERT_FALSE(x > left && x < right && y > top && y < bottom)
              << "the " << kind << " " << left << "," << top << " to " << right << "," << bottom << " covers " << x
              << "," << y;
        }
  }
}

// A bad line of perform.txt is a warning naming its line, left out of the
// figures; the rest of the summary, and the picture, still come. Beyond
// the first five the warnings are counted.
TEST(ReportCurveTest, BadLogLinesAreWarnings) {
  ScratchDir dir, out;
  WriteReportRun(dir);
  std::string log = "0.900\t0.800\t\r\n0.700 0.300\r\n0.600\t0.2x0\t\r\n0.500\t0.100\t\r\n";
  for (int n = 0; n < 5; ++n) log += "?\r\n";
  dir.Write("perform.txt", log + "0.40");
  const ToolResult result = RunTool("bpreport", "--plot '" + out.File("c.svg") + "'", dir.path());
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(result.errors,
            "bpreport: warning: perform.txt: line 2: \"0.700 0.300\" is not two numbers separated by a TAB\n"
            "bpreport: warning: perform.txt: line 3: \"0.2x0\" is not a number\n"
            "bpreport: warning: perform.txt: line 5: \"?\" is not two numbers separated by a TAB\n"
            "bpreport: warning: perform.txt: line 6: \"?\" is not two numbers separated by a TAB\n"
            "bpreport: warning: perform.txt: line 7: \"?\" is not two numbers separated by a TAB\n"
            "bpreport: warning: perform.txt: 3 more lines left out\n");
  EXPECT_EQ(After(result.output, "Log"), "perform.txt, 10 lines: epochs 2 to 20, every 2 epochs");
  EXPECT_NE(result.output.find("\n                          8 lines left out: not two numbers separated by a TAB\n"),
            std::string::npos)
      << result.output;
  EXPECT_EQ(After(result.output, "  first"), "0.900         2       0.800         2");
  EXPECT_EQ(After(result.output, "  last"), "0.500         8       0.100         8");
  EXPECT_EQ(After(result.output, "  lowest"), "0.500         8       0.100         8");
  EXPECT_NE(result.output.find("Test set (datatest.dat): 6 patterns"), std::string::npos);
  EXPECT_EQ(Polylines(out.Read("c.svg")).size(), 2u);
}

// In a folder it may not write to, as a user who may not either, bpreport
// does everything it is asked to, and leaves every file as it was.
TEST(ReportTest, ReadOnlyFolderWorksAndStaysAsItWas) {
  ScratchDir dir, out;
  DoRun(dir, RandomRun("bpslope", 4));
  const std::vector<std::string> names = ListFiles(dir);
  std::vector<std::string> bytes;
  for (const std::string& name : names) bytes.push_back(dir.Read(name));
  for (const std::string& name : names) ::chmod(dir.File(name).c_str(), 0444);
  ::chmod(dir.path().c_str(), 0555);
  for (const std::string& arguments :
       {std::string(""), "--plot '" + out.File("curve.svg") + "'", std::string("--csv"), std::string("--predict -")}) {
    const ToolResult result = RunTool("bpreport", arguments, dir.path(), "0.5 0.25 1\n", kNobody);
    EXPECT_EQ(result.exitCode, 0) << arguments << ": " << result.errors;
    EXPECT_NE(result.output, "") << arguments;
  }
  EXPECT_NE(out.Read("curve.svg"), "");
  ::chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(ListFiles(dir), names);
  for (std::size_t n = 0; n < names.size(); ++n) EXPECT_EQ(dir.Read(names[n]), bytes[n]) << names[n];
}

// Bad input: one line on standard error naming the file (and for text the
// line and the token), nothing on standard output, exit code 2.
struct ErrorCase {
  const char* name;
  void (*spoil)(const ScratchDir& dir);
  std::string arguments, input;
  std::string message;  // standard error without "bpreport: " and the line end
  bool usage = false;   // a mistake on the command line: a hint at --help follows
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class ReportErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ReportErrorTest, NamesTheFileAndExitsWith2) {
  ScratchDir dir;
  DoRun(dir, RandomRun("bpbatch", 6));
  GetParam().spoil(dir);
  const ToolResult result = RunTool("bpreport", GetParam().arguments, dir.path(), GetParam().input);
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors,
            "bpreport: " + GetParam().message + "\n" + (GetParam().usage ? "Try 'bpreport --help'.\n" : ""));
}

void Remove(const ScratchDir& dir, const char* name) { ::unlink(dir.File(name).c_str()); }
void Cut(const ScratchDir& dir, const char* name, std::size_t bytes) {
  const std::string content = dir.Read(name);
  dir.Write(name, content.substr(0, content.size() - bytes));
}

const ErrorCase kErrorCases[] = {
    {"UnknownOption", [](const ScratchDir&) {}, "--colour", "", "unknown option --colour", true},
    {"MissingValue", [](const ScratchDir&) {}, "--plot", "", "option --plot needs a value", true},
    {"BadLanguage", [](const ScratchDir&) {}, "--lang=de", "", "--lang takes en or cs, not \"de\"", true},
    {"BadDecimals", [](const ScratchDir&) {}, "--csv --decimals=-1", "",
     "--decimals takes a whole number from 0 to 99, not \"-1\"", true},
    {"LogWithoutPlot", [](const ScratchDir&) {}, "--log", "", "--log needs --plot", true},
    {"TwoFolders", [](const ScratchDir&) {}, ". ..", "", "one folder only, not also ..", true},
    {"SetupMissing", [](const ScratchDir& d) { Remove(d, "setup.txt"); }, "", "", "setup.txt: no such file"},
    {"SetupBadReal", [](const ScratchDir& d) { d.Write("setup.txt", "3\r\n\r\n4 hidden\r\n2\r\n1,5 tolerance\r\n"); },
     "", "", "setup.txt:5:1: \"1,5\" is not a number: tolerance is a real, digits with an optional full stop"},
    {"SetupBadInteger", [](const ScratchDir& d) { d.Write("setup.txt", "3\n4\n2.0\n"); }, "", "",
     "setup.txt:3:1: \"2.0\" is not a number: outputCount is an integer, digits (or $ and hexadecimal digits) with no "
     "full stop"},
    {"SetupNegativeCount", [](const ScratchDir& d) { d.Write("setup.txt", "3\n40000\n2\n"); }, "", "",
     "setup.txt:2:1: hiddenCount -25536 is refused: a count cannot be negative"},
    {"SetupReportIntervalZero",
     [](const ScratchDir& d) { d.Write("setup.txt", SetupText({"3", "4", "2", "0.2", "0.5", "0", "5", "0"})); }, "", "",
     "setup.txt:6:1: reportInterval 0 is refused: the programs take 1 to 65535"},
    {"SetupTrendWindowBeyondEveryHistory",
     [](const ScratchDir& d) { d.Write("setup.txt", SetupText({"3", "4", "2", "0.2", "0.5", "2", "5", "42"})); }, "",
     "", "setup.txt:8:1: trendWindow 42 is refused: the programs take -32768 to 41"},
    {"SetupTrendWindowBeyondTheSlopeLearnersHistory",
     [](const ScratchDir& d) {
       d.Write("setup.txt", SetupText({"3", "4", "2", "0.2", "0.5", "2", "5", "41"}));
       d.Write("vahy.dat", Records(std::vector<double>(32, 0.5)));
     },
     "--csv", "", "setup.txt:8:1: trendWindow 41 is refused: bpslope takes -32768 to 40"},
    {"DataMissing", [](const ScratchDir& d) { Remove(d, "data.dat"); }, "", "",
     "data.dat: no such file (the programs make it from its text at every start)"},
    {"TestCutShort", [](const ScratchDir& d) { Cut(d, "datatest.dat", 6); }, "", "",
     "datatest.dat: 174 bytes, not a whole number of patterns of 5 records (30 bytes): the last pattern is cut short"},
    {"WeightsMissing", [](const ScratchDir& d) { Remove(d, "vahy.dat"); }, "--csv", "", "vahy.dat: no such file"},
    {"WeightsOfNeitherSize", [](const ScratchDir& d) { Cut(d, "vahy.dat", 12); }, "", "",
     "vahy.dat: 24 records; the 3-4-2 network of setup.txt needs 26 (without slopes, as bpbatch and bponline "
     "write it) or 32 (with slopes, as bpslope writes it)"},
    {"WeightsNotRecords", [](const ScratchDir& d) { Cut(d, "vahy.dat", 1); }, "", "",
     "vahy.dat: 155 bytes, not a whole number of six-byte records; the 3-4-2 network of setup.txt needs 26 "
     "(without slopes, as bpbatch and bponline write it) or 32 (with slopes, as bpslope writes it)"},
    {"PlotNotSvg", [](const ScratchDir&) {}, "--plot=out/curve.png", "",
     "--plot writes SVG only, and \"out/curve.png\" does not end in .svg: --plot=out/curve.svg, then rsvg-convert "
     "out/curve.svg -o out/curve.png for a PNG",
     true},
    {"SumsWithoutPlot", [](const ScratchDir&) {}, "--sums", "", "--sums needs --plot", true},
    {"PlotWithoutPerform", [](const ScratchDir& d) { Remove(d, "perform.txt"); }, "--plot c.svg", "",
     "perform.txt: no such file: no learning curve to plot"},
    {"PlotOfAnEmptyLog", [](const ScratchDir& d) { d.Write("perform.txt", ""); }, "--plot c.svg", "",
     "perform.txt: empty: no learning curve to plot"},
    {"PlotOfNoGoodLine", [](const ScratchDir& d) { d.Write("perform.txt", "0.5\r\nx\ty\r\n"); }, "--plot c.svg", "",
     "perform.txt: no line of two numbers: no learning curve to plot"},
    {"PlotOfNoPatterns",
     [](const ScratchDir& d) {
       d.Write("data.dat", "");
       d.Write("datatest.dat", "");
     },
     "--plot c.svg", "",
     "data.dat and datatest.dat hold no patterns: no mean squared error to plot (--sums plots the sums of "
     "perform.txt)"},
    {"PredictBadToken", [](const ScratchDir&) {}, "--predict -", "1 2 3\n\n1 2 x3\n",
     "standard input: line 3: \"x3\" is not a number"},
    {"PredictWrongCount", [](const ScratchDir&) {}, "--predict -", "1 2 3\r\n1 2\r\n",
     "standard input: line 2: 2 numbers, but the network has 3 inputs"},
    {"PredictMissingFile", [](const ScratchDir&) {}, "--predict none.txt", "", "none.txt: no such file"},
};

INSTANTIATE_TEST_SUITE_P(Inputs, ReportErrorTest, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
// A run with --validation: the summary has the validation set's figures
// (the reference's, with the kept weights) and its logged sums; the curve
// draws it as a third line and marks its lowest error, the one the run kept.
TEST(ReportTest, TheValidationSetOfARun) {
  RunCase run = RandomRun("bpbatch", 11);
  run.setup[6] = "39";  // 40 epochs, a log line every 2nd
  Draw d(12);
  std::vector<Pattern> validation;
  for (int p = 0; p < 7; ++p) {
    Pattern pattern;
    for (int i = 0; i < 3; ++i) pattern.inputs.push_back(d.Grid(-64, 64));
    for (int k = 0; k < 2; ++k) pattern.targets.push_back(d.Grid(0, 64));
    validation.push_back(pattern);
  }
  ScratchDir dir, out;
  dir.Write("setup.txt", SetupText(run.setup));
  dir.Write("data.txt", PatternText(run.train));
  dir.Write("datatest.txt", PatternText(run.test));
  dir.Write("valid.txt", PatternText(validation));
  dir.Write("vahy.dat", Records(run.weights));
  ASSERT_EQ(RunProgramWithArguments("bpbatch", "--validation valid.txt --keep-best", dir, "P").exitCode, 0);
  const Expected e = Evaluate(run, ParseRecords(dir.Read("vahy.dat")), validation);

  const ToolResult summary = RunTool("bpreport", "", dir.path());
  ASSERT_EQ(summary.exitCode, 0) << summary.errors;
  EXPECT_EQ(summary.errors, "");
  EXPECT_EQ(After(summary.output, "Validation set"), "(datavalid.dat): 7 patterns");
  EXPECT_EQ(After(summary.output, "  sum of squared errors", "Validation set"), Figure(e.errorSum));
  EXPECT_NE(summary.output.find("validation     epoch"), std::string::npos) << summary.output;

  const ToolResult plot = RunTool("bpreport", "--plot '" + out.File("c.svg") + "'", dir.path());
  ASSERT_EQ(plot.exitCode, 0) << plot.errors;
  const std::string svg = out.Read("c.svg");
  EXPECT_EQ(Polylines(svg).size(), 3u);
  EXPECT_NE(svg.find(">validation set, 7 patterns</text>"), std::string::npos) << svg;
  EXPECT_NE(svg.find(">lowest validation error "), std::string::npos) << svg;
}

}  // namespace bp::test
