// The training options of the three programs, run for real and compared
// byte for byte with the plain reference: --validation (datavalid.dat,
// performv.txt, the trend rule watching it), --keep-best (vahy.dat and the
// report from the best logging epoch, its line on standard error),
// --max-epochs under every stopping rule, --momentum and --rprop with the
// rule's state in vahy.state, and key P going on from that state exactly;
// a vahy.state that is missing or does not fit, and the validation text's
// errors with their places.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <tuple>
#include <vector>

#include "support/e2e.h"
#include "support/reference.h"

namespace bp::test {
namespace {

using ref::Pattern;
using ref::Rule;

constexpr Rule kRules[] = {Rule::kSlopeBatch, Rule::kBatch, Rule::kOnline};

std::vector<Pattern> RandomPatterns(std::mt19937_64& g, int count) {
  std::uniform_int_distribution<int> grid(-64, 64), target(4, 60);
  std::vector<Pattern> patterns(static_cast<std::size_t>(count));
  for (Pattern& p : patterns) {
    for (int i = 0; i < 3; ++i) p.inputs.push_back(grid(g) / 64.0);
    for (int k = 0; k < 2; ++k) p.targets.push_back(target(g) / 64.0);
  }
  return patterns;
}

// A 3-4-2 network, its start weights and its three pattern sets.
struct Folder {
  Rule rule = Rule::kBatch;
  std::vector<std::string> setup;
  std::vector<Pattern> train, test, validation;
  std::vector<double> weights;

  Folder(Rule r, int interval, int epochLimit, int trendWindow, const char* rate = "0.25") : rule(r) {
    setup = {"3", "4", "2", "0.05", rate, std::to_string(interval), std::to_string(epochLimit),
             std::to_string(trendWindow)};
    std::mt19937_64 g(7 + static_cast<int>(r));
    train = RandomPatterns(g, 12);
    test = RandomPatterns(g, 5);
    validation = RandomPatterns(g, 6);
    std::uniform_real_distribution<double> w(-0.6, 0.6), slope(0.8, 1.3);
    for (int x = 0; x < 4 * 4 + 5 * 2; ++x) weights.push_back(w(g));
    if (ref::HasSlopes(r))
      for (int x = 0; x < 6; ++x) weights.push_back(slope(g));
    weights = ParseRecords(Records(weights));  // six-byte reals, as vahy.dat holds them
  }

  void WriteTo(const ScratchDir& dir) const {
    dir.Write("setup.txt", SetupText(setup));
    dir.Write("data.txt", ref::PatternText(train));
    dir.Write("datatest.txt", ref::PatternText(test));
    dir.Write("valid.txt", ref::PatternText(validation));
    dir.Write("vahy.dat", Records(weights));
  }

  ref::RunInput Input() const {
    ref::RunInput in;
    in.rule = rule;
    in.setup = ref::SetupFromText(setup);
    in.weights = weights;
    in.train = train;
    in.test = test;
    in.validation = validation;
    return in;
  }
};

// The options of a case, as the reference takes them and as arguments.
struct Options {
  const char* name;
  const char* arguments;  // "--validation valid.txt" names the folder's validation text
  bool validate, keepBest;
  std::int32_t maxEpochs;
  ref::Update update;
  double momentum;  // a six-byte real
  const char* rprop = "";  // the arguments' RPROP parameters, the reference's are set from them
};

ref::UpdateRule RuleOf(const Options& o) {
  ref::UpdateRule u = o.update == ref::Update::kRprop ? ref::DefaultRprop() : ref::UpdateRule{};
  u.update = o.update;
  u.momentum = o.momentum;
  if (std::string(o.rprop) == "custom") {
    u.increase = ParseRecords(Records({1.5}))[0];
    u.decrease = 0.25;
    u.first = ParseRecords(Records({0.05}))[0];
    u.least = ParseRecords(Records({0.001}))[0];
    u.most = 1.0;
  }
  return u;
}

ref::RunInput InputWith(const Folder& f, const Options& o) {
  ref::RunInput in = f.Input();
  in.validate = o.validate;
  in.keepBest = o.keepBest;
  in.maxEpochs = o.maxEpochs;
  in.update = RuleOf(o);
  return in;
}

struct Outcome {
  RunResult result;
  std::string perform, performv, vysledek, v2, v2test, vahy, state, datavalid;
  bool stateExists = false, performvExists = false;
};

Outcome RunIn(const ScratchDir& dir, Rule rule, const std::string& arguments, const std::string& key = "P") {
  Outcome r;
  r.result = RunProgramWithArguments(ref::ProgramName(rule), arguments, dir, key);
  r.perform = dir.Read("perform.txt");
  r.performv = dir.Read("performv.txt");
  r.performvExists = dir.Exists("performv.txt");
  r.vysledek = dir.Read("vysledek.txt");
  r.v2 = dir.Read("v2.txt");
  r.v2test = dir.Read("v2test.txt");
  r.vahy = dir.Read("vahy.dat");
  r.state = dir.Read("vahy.state");
  r.stateExists = dir.Exists("vahy.state");
  r.datavalid = dir.Read("datavalid.dat");
  return r;
}

std::string RecordsOf(const std::vector<Pattern>& patterns) {
  std::vector<double> values;
  for (const Pattern& p : patterns) {
    values.insert(values.end(), p.inputs.begin(), p.inputs.end());
    values.insert(values.end(), p.targets.begin(), p.targets.end());
  }
  return Records(values);
}

void ExpectFiles(const ref::RunOutput& e, const Outcome& r, bool validate) {
  EXPECT_EQ(r.result.exitCode, 0) << Visible(r.result.output.substr(r.result.output.size() - 60));
  EXPECT_EQ(r.perform, e.perform) << "perform.txt";
  EXPECT_EQ(r.performvExists, validate);
  EXPECT_EQ(r.performv, e.performv) << "performv.txt";
  EXPECT_EQ(r.vysledek, e.vysledek) << "vysledek.txt";
  EXPECT_EQ(r.v2, e.v2);
  EXPECT_EQ(r.v2test, e.v2test);
  EXPECT_EQ(r.vahy, e.vahy) << "vahy.dat";
  EXPECT_EQ(r.stateExists, !e.state.empty());
  EXPECT_EQ(Visible(r.state), Visible(e.state)) << "vahy.state";
  EXPECT_TRUE(EndsWith(r.result.output, e.screen));
}

// The line of --keep-best on standard error.
std::string KeptLine(const ref::RunOutput& e, bool validate) {
  std::string sum;
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", e.bestSum);
  sum = text;
  return "--keep-best: vahy.dat and the report hold the weights of epoch " + std::to_string(e.bestEpoch) +
         ", whose " + (validate ? "validation" : "test") + " error sum " + sum + " is the lowest of the logging epochs\n";
}

// The warning of key P with a rule's state that is not there.
std::string MissingStateLine(const Options& o) {
  return std::string("vahy.state: warning: no such file: ") +
         (o.update == ref::Update::kRprop ? "--rprop" : "--momentum") + " starts afresh, as in a new learning\n";
}

// ---- every option, and some together, against the reference ----

const Options kOptions[] = {
    {"Validation", "--validation valid.txt", true, false, 0, ref::Update::kPlain, 0},
    {"KeepBestOfTheTestSet", "--keep-best", false, true, 0, ref::Update::kPlain, 0},
    {"KeepBestOfTheValidationSet", "--validation=valid.txt --keep-best", true, true, 0, ref::Update::kPlain, 0},
    {"MaxEpochsBeforeTheLimit", "--max-epochs 23", false, false, 23, ref::Update::kPlain, 0},
    {"Momentum", "--momentum 0.75", false, false, 0, ref::Update::kMomentum, 0.75},
    {"MomentumEverything", "--momentum=0.5 --validation valid.txt --keep-best --max-epochs 41", true, true, 41,
     ref::Update::kMomentum, 0.5},
    {"Rprop", "--rprop", false, false, 0, ref::Update::kRprop, 0},
    {"RpropParameters",
     "--rprop --rprop-increase 1.5 --rprop-decrease 0.25 --rprop-step 0.05 --rprop-min 0.001 --rprop-max 1", false,
     false, 0, ref::Update::kRprop, 0, "custom"},
    {"RpropEverything", "--rprop --validation valid.txt --keep-best --max-epochs 33", true, true, 33,
     ref::Update::kRprop, 0},
};

class OptionsTest : public ::testing::TestWithParam<std::tuple<Rule, Options>> {};

TEST_P(OptionsTest, FilesAsTheReferenceWritesThem) {
  const auto& [rule, o] = GetParam();
  for (const int trendWindow : {0, 3}) {
    SCOPED_TRACE("trendWindow " + std::to_string(trendWindow));
    const Folder folder(rule, 5, 60, trendWindow);
    ScratchDir dir;
    folder.WriteTo(dir);
    const ref::RunOutput e = ref::ExpectedRun(InputWith(folder, o));
    const Outcome r = RunIn(dir, rule, o.arguments);
    ExpectFiles(e, r, o.validate);
    EXPECT_EQ(r.datavalid, o.validate ? RecordsOf(folder.validation) : "");
    std::string errors = o.update != ref::Update::kPlain ? MissingStateLine(o) : "";
    if (o.keepBest) errors += KeptLine(e, o.validate);
    EXPECT_EQ(r.result.errors, errors);
    // the epoch limit would run 61 epochs; the trend rule may stop earlier
    EXPECT_EQ(e.epochs, o.maxEpochs == 0 ? e.epochs : trendWindow == 0 ? o.maxEpochs : std::min(e.epochs, o.maxEpochs));
    EXPECT_EQ(e.bestEpoch > 0, o.keepBest);
  }
}

void PrintTo(const Options& o, std::ostream* os) { *os << o.arguments; }

// Every program with every option it takes (bponline has no --rprop).
std::vector<std::tuple<Rule, Options>> OptionCases() {
  std::vector<std::tuple<Rule, Options>> cases;
  for (Rule rule : kRules)
    for (const Options& o : kOptions)
      if (o.update != ref::Update::kRprop || ref::IsBatch(rule)) cases.emplace_back(rule, o);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Options, OptionsTest, ::testing::ValuesIn(OptionCases()),
                         [](const auto& info) {
                           return std::string(ref::ProgramName(std::get<0>(info.param))) + "_" +
                                  std::get<1>(info.param).name;
                         });

// ---- --momentum 0 and the epoch cap ----

class ProgramTest : public ::testing::TestWithParam<Rule> {};

// --momentum 0 is the plain rule: the same bytes, no vahy.state; and so is
// a --max-epochs beyond the run's last epoch.
TEST_P(ProgramTest, ZeroMomentumAndALateCapChangeNothing) {
  const Folder folder(GetParam(), 5, 30, 0);
  ScratchDir plain, zero, late;
  for (const ScratchDir* dir : {&plain, &zero, &late}) folder.WriteTo(*dir);
  const Outcome a = RunIn(plain, GetParam(), "");
  const Outcome b = RunIn(zero, GetParam(), "--momentum 0");
  const Outcome c = RunIn(late, GetParam(), "--max-epochs 31");
  for (const Outcome* r : {&b, &c}) {
    EXPECT_EQ(r->result.output, a.result.output);
    EXPECT_EQ(r->result.errors, "");
    EXPECT_EQ(r->perform + r->vysledek + r->v2 + r->v2test + r->vahy, a.perform + a.vysledek + a.v2 + a.v2test + a.vahy);
  }
  EXPECT_EQ(ListFiles(zero), ListFiles(plain));
}

// The tolerance rule with a tolerance no output meets would train for
// ever: --max-epochs ends it after its epoch, logging epoch or not.
TEST_P(ProgramTest, MaxEpochsEndsARunThatWouldNotEnd) {
  Folder folder(GetParam(), 10, 0, -1);
  folder.setup[3] = "0";  // tolerance 0
  for (const int cap : {1, 17, 40}) {
    ScratchDir dir;
    folder.WriteTo(dir);
    ref::RunInput in = folder.Input();
    in.maxEpochs = cap;
    const ref::RunOutput e = ref::ExpectedRun(in);
    const Outcome r = RunIn(dir, GetParam(), "--max-epochs " + std::to_string(cap));
    EXPECT_EQ(e.epochs, cap);
    ExpectFiles(e, r, false);
    EXPECT_TRUE(EndsWith(r.vysledek, ClosingLine(cap)));
  }
}

// Key P with vahy.state goes on with the rule's state of the run before: two
// runs of 20 epochs give what the reference gives for the second from the
// first's vahy.dat and rule's state; and an evaluation neither reads nor
// writes vahy.state.
TEST_P(ProgramTest, KeyPGoesOnFromTheRulesState) {
  const Rule rule = GetParam();
  const std::vector<Options> rules = {{"", "--momentum 0.875", false, false, 20, ref::Update::kMomentum, 0.875},
                                      {"", "--rprop", false, false, 20, ref::Update::kRprop, 0}};
  for (const Options& o : rules) {
    if (o.update == ref::Update::kRprop && rule == Rule::kOnline) continue;
    SCOPED_TRACE(o.arguments);
    const Folder folder(rule, 5, 1000, 0);
    ScratchDir dir;
    folder.WriteTo(dir);
    const std::string arguments = std::string(o.arguments) + " --max-epochs 20";
    const Outcome first = RunIn(dir, rule, arguments);
    const ref::RunOutput e1 = ref::ExpectedRun(InputWith(folder, o));
    ExpectFiles(e1, first, false);
    ASSERT_FALSE(e1.finalRuleState.empty());

    ref::RunInput second = InputWith(folder, o);
    second.weights = ParseRecords(e1.vahy);
    second.ruleState = e1.finalRuleState;
    const ref::RunOutput e2 = ref::ExpectedRun(second);
    const Outcome r = RunIn(dir, rule, arguments);
    ExpectFiles(e2, r, false);
    EXPECT_EQ(r.result.errors, "");

    const Outcome evaluated = RunIn(dir, rule, arguments, "x");
    EXPECT_EQ(evaluated.state, r.state);
    EXPECT_EQ(evaluated.result.errors, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramTest, ::testing::ValuesIn(kRules),
                         [](const auto& info) { return std::string(ref::ProgramName(info.param)); });

// ---- a vahy.state that does not fit ----

struct StateCase {
  const char* name;
  const char* arguments;  // of the run that reads it
  // Makes the file from the one a run of bpbatch --momentum 0.5 saved.
  std::string (*make)(const std::string& saved);
  const char* warning;  // after "vahy.state: warning: "
};

const char kNotFitting[] =
    "does not fit this program, rule and network (or is damaged): --momentum starts afresh, as in a new learning";

const StateCase kStates[] = {
    {"CutShort", "--momentum 0.5", [](const std::string& s) { return s.substr(0, s.size() - 1); }, kNotFitting},
    {"OfAnotherRule", "--rprop", [](const std::string& s) { return s; },
     "does not fit this program, rule and network (or is damaged): --rprop starts afresh, as in a new learning"},
    {"OfAnotherProgram", "--momentum 0.5",
     [](const std::string& s) { return s.substr(0, 8) + '\x03' + s.substr(9); }, kNotFitting},
    {"OfAnotherNetwork", "--momentum 0.5",
     [](const std::string& s) { return s.substr(0, 12) + '\x05' + s.substr(13); }, kNotFitting},
    {"NotANumber", "--momentum 0.5",
     [](const std::string& s) { return s.substr(0, 24) + std::string("\0\0\0\0\0\0\xF8\x7F", 8) + s.substr(32); },
     kNotFitting},
    {"OfOtherWeights", "--momentum 0.5",
     [](const std::string& s) { return s.substr(0, 16) + std::string(8, '\x11') + s.substr(24); },
     "was saved with other weights than those of vahy.dat: --momentum starts afresh, as in a new learning"},
};

class StateTest : public ::testing::TestWithParam<StateCase> {};

// The rule starts afresh, as without the file, and says why.
TEST_P(StateTest, DoesNotFitAndTheRuleStartsAfresh) {
  const StateCase& c = GetParam();
  const Folder folder(Rule::kBatch, 5, 20, 0);
  ScratchDir dir;
  folder.WriteTo(dir);
  ASSERT_EQ(RunIn(dir, Rule::kBatch, "--momentum 0.5 --max-epochs 3").result.exitCode, 0);
  const std::string saved = dir.Read("vahy.state");
  ASSERT_EQ(saved.size(), 24u + 8u * 26u);
  ScratchDir afresh;
  folder.WriteTo(afresh);
  folder.WriteTo(dir);  // the start weights again
  dir.Write("vahy.state", c.make(saved));
  const Outcome expected = RunIn(afresh, Rule::kBatch, c.arguments);
  const Outcome r = RunIn(dir, Rule::kBatch, c.arguments);
  EXPECT_EQ(r.result.errors, std::string("vahy.state: warning: ") + c.warning + "\n");
  EXPECT_EQ(r.vahy, expected.vahy);
  EXPECT_EQ(r.state, expected.state);
  EXPECT_EQ(r.perform, expected.perform);
}

INSTANTIATE_TEST_SUITE_P(States, StateTest, ::testing::ValuesIn(kStates),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the options' own files, write-protected ----

struct ProtectedCase {
  const char* name;
  const char* file;
  const char* arguments;
  const char* line;  // the runtime error
};

const ProtectedCase kProtectedFiles[] = {
    {"DatavalidDat", "datavalid.dat", "--validation valid.txt", "Runtime error 005 at 000C:0002.\r\n"},
    {"PerformvTxt", "performv.txt", "--validation valid.txt", "Runtime error 005 at 000D:0002.\r\n"},
    {"VahyState", "vahy.state", "--momentum 0.5", "Runtime error 005 at 000E:0002.\r\n"},
};

class ProtectedTest : public ::testing::TestWithParam<ProtectedCase> {};

// As an unprivileged user: the run is refused at the file, which stays as
// it was, and so does vahy.dat (saved beside vahy.state, the same way).
TEST_P(ProtectedTest, RefusedAndLeftAsItWas) {
  const ProtectedCase& c = GetParam();
  const Folder folder(Rule::kBatch, 5, 10, 0);
  ScratchDir dir;
  folder.WriteTo(dir);
  dir.Write(c.file, "old contents");
  ::chmod(dir.path().c_str(), 0777);
  for (const std::string& name : ListFiles(dir)) ::chmod(dir.File(name).c_str(), 0666);
  ::chmod(dir.File(c.file).c_str(), 0444);
  const std::string nobody = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
  const RunResult run = RunProgramWithArguments("bpbatch", c.arguments, dir, "P", nobody);
  EXPECT_EQ(run.exitCode, 5);
  EXPECT_TRUE(EndsWith(run.output, c.line)) << Visible(run.output);
  EXPECT_NE(run.errors.find(std::string(c.file) + ": write-protected (runtime error 5)"), std::string::npos)
      << run.errors;
  EXPECT_EQ(dir.Read(c.file), "old contents");
  EXPECT_EQ(dir.Read("vahy.dat"), Records(folder.weights));
}

INSTANTIATE_TEST_SUITE_P(Files, ProtectedTest, ::testing::ValuesIn(kProtectedFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the validation text ----

struct ValidationCase {
  const char* name;
  const char* text;  // of valid.txt; null: no such file
  int exitCode;
  const char* errorLine;
  const char* message;  // on standard error
};

const ValidationCase kValidation[] = {
    {"Missing", nullptr, 2, "Runtime error 002 at 000B:0001.",
     "valid.txt: no such file: the validation patterns of --validation must be in it (runtime error 2)\n"},
    {"DecimalComma", "0 0 0 0.5 0.5\r\n0 1,5 0 0.5 0.5\r\n", 106, "Runtime error 106 at 000B:0007.",
     "valid.txt:2:3: \"1,5\" is not a number: a real is digits with an optional full stop (runtime error 106)\n"},
    {"CutShort", "0 0 0 0.5 0.5\r\n0.25 0 0\r\n", 100, "Runtime error 100 at 000B:0003.",
     "valid.txt:2:1: the last pattern stops after 3 of its 5 values (it begins with \"0.25\"): a value is missing, "
     "or the counts in setup.txt do not match the data (runtime error 100)\n"},
};

class ValidationTextTest : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(ValidationTextTest, ReadAsDataTxtIsWithItsPlaces) {
  const ValidationCase& c = GetParam();
  const Folder folder(Rule::kBatch, 5, 20, 0);
  ScratchDir dir;
  folder.WriteTo(dir);
  if (c.text == nullptr) {
    std::remove(dir.File("valid.txt").c_str());
  } else {
    dir.Write("valid.txt", c.text);
  }
  const Outcome r = RunIn(dir, Rule::kBatch, "--validation valid.txt");
  EXPECT_EQ(r.result.exitCode, c.exitCode);
  EXPECT_TRUE(EndsWith(r.result.output, std::string(c.errorLine) + "\r\n")) << Visible(r.result.output);
  EXPECT_EQ(r.result.errors, c.message);
  EXPECT_FALSE(dir.Exists("perform.txt"));
}

INSTANTIATE_TEST_SUITE_P(Texts, ValidationTextTest, ::testing::ValuesIn(kValidation),
                         [](const auto& info) { return std::string(info.param.name); });

// The run converts FILE into datavalid.dat: naming that file is a mistake.
TEST(ValidationTextTest, DatavalidDatItselfIsAMistake) {
  const Folder folder(Rule::kBatch, 5, 20, 0);
  ScratchDir dir;
  folder.WriteTo(dir);
  dir.Write("datavalid.dat", "x");
  const Outcome r = RunIn(dir, Rule::kBatch, "--validation ./datavalid.dat");
  EXPECT_EQ(r.result.exitCode, 2);
  EXPECT_EQ(r.result.errors.substr(0, r.result.errors.find('\n')),
            "bpbatch: --validation names datavalid.dat, which the run makes from it");
  EXPECT_EQ(dir.Read("datavalid.dat"), "x");
}

}  // namespace
}  // namespace bp::test
