// A plain reference model of the three learning rules, for the tests.
//
// It is written straight from the rules of the system, with none of the
// product's kernels: its own network with 1-based vectors and [row][column]
// matrices, loops with the neuron outside in the order the rules give, and
// the six-byte range rule applied after every single operation. It is slow
// on purpose and has no tricks, so that a fast kernel which gives the same
// bits is right.
//
// Besides the kernels it runs the whole epoch loop with its stopping rules
// and predicts, byte for byte, every file and the screen text that a run
// with known start weights produces.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace bp::ref {

// The three learning rules.
enum class Rule {
  kSlopeBatch,  // bpslope
  kBatch,       // bpbatch
  kOnline,      // bponline
};

inline bool HasSlopes(Rule rule) { return rule == Rule::kSlopeBatch; }
inline bool IsBatch(Rule rule) { return rule != Rule::kOnline; }
const char* ProgramName(Rule rule);
inline void PrintTo(Rule rule, std::ostream* os) { *os << ProgramName(rule); }

// The step of the rules under way, as the runtime error 205 names it:
// kMomentum is the update with momentum (of a batch epoch, or of a pattern's
// steps in the online rule), kRprop that of iRprop-.
enum class Step { kForwardHidden, kForwardOutput, kMeasureErrors, kSteps, kApplyGradients, kTrend, kMomentum, kRprop };

// Thrown where the programs end a run with runtime error 205, with the
// step that failed.
struct Overflow {
  Step step;
};

// The range of the six-byte real.
inline constexpr double kLargest = 0x1.fffffffffep126;  // (2 - 2^-39) * 2^126
inline constexpr double kSmallest = 0x1p-128;

// The range rule: beyond kLargest is an overflow, a non-zero magnitude below
// kSmallest becomes +0, and -0 becomes +0.
double InRange(double x);

// One operation of the real arithmetic, its result put through InRange.
double Add(double a, double b);
double Sub(double a, double b);
double Mul(double a, double b);
double Div(double a, double b);
double Neg(double a);

// The logistic function of a neuron: 1 / (exp(argument) + 1) with the
// argument already formed and the programs' correctly rounded exp
// (common/exp.h). The exponential's own value is not checked (a saturated
// neuron gives about 0 or exactly 1); the quotient is.
double Logistic(double argument);

// x rounded to the nearest 40-bit significand, ties away from zero, as a
// value read from text or written to a record file.
double RoundToSixByte(double x);

struct Setup {
  int inputCount = 0;
  int hiddenCount = 0;
  int outputCount = 0;
  double tolerance = 0;
  double learningRate = 0;
  std::uint16_t reportInterval = 1;  // the 16 bits read as unsigned
  std::int32_t epochLimit = 0;
  std::int16_t trendWindow = 0;
};

// The eight values of a setup.txt, each one whole token, read the way the
// programs read them (integers; reals rounded once from their exact decimal
// value to the six-byte real).
Setup SetupFromText(const std::vector<std::string>& values);

// How the weights change (the options --momentum and --rprop).
enum class Update { kPlain, kMomentum, kRprop };
struct UpdateRule {
  Update update = Update::kPlain;
  double momentum = 0;
  // iRprop-: the factors while a sign stays and when it changes, the first
  // step and the bounds of the steps.
  double increase = 0, decrease = 0, first = 0, least = 0, most = 0;
};
// --rprop with its defaults, as the options read them ("1.2", "0.5", "0.1",
// "0.000001", "50").
UpdateRule DefaultRprop();

using Vector = std::vector<double>;               // element 0 unused
using Matrix = std::vector<std::vector<double>>;  // [row][column], row and column 0 unused

struct Network {
  Network(Rule rule, const Setup& setup);  // sized from setup, bias elements -1

  Rule rule;
  Setup setup;
  std::int32_t epoch = 0;
  bool stopFlag = false;
  double errorSum = 0;

  Vector inputs;       // 1..inputCount+1, the last is the bias input -1
  Vector targets;      // 1..outputCount
  Vector hiddenNet;    // 1..hiddenCount
  Vector hiddenOut;    // 1..hiddenCount+1, the last is the bias element -1
  Vector hiddenBack;   // 1..hiddenCount
  Vector outputNet;    // 1..outputCount
  Vector outputOut;    // 1..outputCount
  Vector outputError;  // 1..outputCount
  Vector slope2, slope3, slope2Grad, slope3Grad;  // slope learner only (sized always)

  Matrix weight1, weight1Step, weight1Grad;  // [1..inputCount+1][1..hiddenCount]
  Matrix weight2, weight2Step, weight2Grad;  // [1..hiddenCount+1][1..outputCount]

  // The update rule and its state: with momentum the previous change of
  // every weight and slope, with RPROP its step (the Change members) and
  // the sign of its summed step at its last change (the Sign members).
  UpdateRule update;
  Matrix weight1Change, weight1Sign, weight2Change, weight2Sign;
  Vector slope2Change, slope2Sign, slope3Change, slope3Sign;
};

// The rule's state afresh: changes 0, steps `first`, signs 0.
void StartRuleState(Network& n);
// The rule's state in the order of vahy.state (the changes or steps in the
// order of vahy.dat, then with RPROP the signs), and back.
std::vector<double> RuleStateRecords(const Network& n);
void LoadRuleStateRecords(Network& n, const std::vector<double>& records);

// The operations of one pattern and one epoch.
void ForwardPass(Network& n);
void MeasureErrors(Network& n, bool testTolerance, bool logging);
void ClearGradients(Network& n);
void AccumulateGradients(Network& n);  // batch rules; slope factors with the slope learner
void ApplyGradients(Network& n);       // batch rules, with the network's update rule
void ApplyPatternSteps(Network& n);    // online rule, with the network's update rule

// The weights (and, with the slope learner, the slopes) in the order of
// vahy.dat, and back.
std::vector<double> WeightRecords(const Network& n);
void LoadWeightRecords(Network& n, const std::vector<double>& records);

// The trend rule's window over the test error sums of logging epochs.
struct Trend {
  explicit Trend(int window);
  // Shifts the sum in and returns trendNumerator.
  double Push(double testErrorSum);

  int window;
  std::uint16_t indexSum = 0;
  Vector errorHistory;  // 1..window
};

// One pattern: its inputs and its targets, 0-based plain lists.
struct Pattern {
  std::vector<double> inputs;
  std::vector<double> targets;
};

// The patterns as data.txt text: one pattern a line, CR LF, the values
// written with enough digits to be read back exactly.
std::string PatternText(const std::vector<Pattern>& patterns);

// One run of a program after its mode key.
struct RunInput {
  Rule rule = Rule::kBatch;
  Setup setup;
  std::vector<double> weights;  // the records of vahy.dat
  std::vector<Pattern> train, test;
  bool learn = true;          // "P": continue learning; false: evaluate only
  bool keyWaiting = false;    // a further byte follows the mode key
  std::int32_t epochCap = 200000;  // the model gives up (throws) beyond this

  // The training options: --validation (the patterns of datavalid.dat),
  // --keep-best, --max-epochs (0: none), --momentum or --rprop; and the
  // rule's state at the start (the records of vahy.state; empty: afresh).
  bool validate = false;
  std::vector<Pattern> validation;
  bool keepBest = false;
  std::int32_t maxEpochs = 0;
  UpdateRule update;
  std::vector<double> ruleState;
};

struct RunOutput {
  std::int32_t epochs = 0;
  std::string perform;   // only meaningful when the run learnt
  std::string vysledek;
  std::string v2;
  std::string v2test;
  std::string vahy;
  std::vector<double> finalWeights;  // the records of vahy.dat
  // Everything on standard output after the echoed mode key and its line
  // end: the progress text of every epoch and the closing message.
  std::string screen;
  // Per epoch: the training and the test error sum (0 on non-logging epochs).
  std::vector<double> trainSums, testSums;
  // ExpectedOutcome only: the exit code and, after a runtime error, its
  // line ("Runtime error 205 at 0010:0106.", also the end of `screen`); the
  // texts above hold what was written before the failure. `reported`: the
  // report began (vysledek.txt, v2.txt and v2test.txt were made); `saved`:
  // vahy.dat was written anew (the run ended normally).
  int exitCode = 0;
  std::string errorLine;
  bool reported = false, saved = false;

  // With the training options: performv.txt; vahy.state (the run learnt
  // with momentum or RPROP) and its records; the epoch --keep-best kept
  // (0: none) with its watched error sum.
  std::string performv;
  std::string state;
  std::vector<double> finalRuleState;
  std::int32_t bestEpoch = 0;
  double bestSum = 0;
};

// The bytes of vahy.state for the records of the rule's state, saved with
// the vahy.dat of `vahy` (its bytes).
std::string StateFileBytes(Rule rule, const Setup& setup, Update update, const std::vector<double>& records,
                           const std::string& vahy);

// Thrown when a run would go on beyond RunInput::epochCap.
struct RunsForever {};

RunOutput ExpectedRun(const RunInput& input);

// The same, a runtime error included: an overflow (205 at the place of its
// step) or a vahy.dat too short for the network (100 at 0006:0003) ends the
// run where the programs end it, with everything written before it.
RunOutput ExpectedOutcome(const RunInput& input);

// The random start of a new learning ("N"): the state the clock gives the
// generator at the time of day, and the weights (and slopes 1) drawn from
// a state, in the order of vahy.dat.
std::uint32_t ClockState(int hour, int minute, int second, int hundredths);
std::vector<double> DrawnWeights(Rule rule, const Setup& setup, std::uint32_t state);

}  // namespace bp::ref
