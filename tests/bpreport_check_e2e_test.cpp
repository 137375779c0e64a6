// bpreport --check on folders before training: the exit code (0 clean, 1
// warnings only, 2 errors), every error with its place and each warning,
// the report of the network and the patterns, and nothing written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace bp::test {
namespace {

const std::string kXor = "0 0 0\r\n0 1 1\r\n1 0 1\r\n1 1 0\r\n";
const std::string kXorTest = "0 0 0\r\n1 1 0\r\n";
// The order is inputCount, hiddenCount, outputCount, tolerance, learningRate, reportInterval,
// epochLimit, trendWindow. The counts must go with kXor and kXorTest, whose lines hold 2 + 1
// values.
const std::string kSetup = SetupText({"2", "3", "1", "0.1", "0.5", "10", "1000", "0"});

// One folder and what the check must say of it. A file name that ends in a slash makes a folder of
// that name, and its content is not used.
struct CheckCase {
  const char* name;
  std::map<std::string, std::string> files;  // over setup.txt, data.txt and datatest.txt above; "" removes one
  int exitCode;
  // They are compared as one text, so their order counts as well as their wording.
  std::vector<std::string> findings;  // the lines of --quiet
  // Goes before the command when it runs. The default lets the rows leave it out, and a row that
  // sets it gets no check of the closing count.
  const char* environment = "";
};

// The values do not matter to these tests, only the number of records. A 2-3-1 network has (2 + 1)
// * 3 + (3 + 1) * 1 = 13 weights, and one slope for each of its 3 + 1 neurons makes 17.
std::string Weights(std::size_t records) { return Records(std::vector<double>(records, 0.25)); }

const CheckCase kCases[] = {
    {"Clean", {}, 0, {}},
    {"CleanWithTheWeightsOfTheFixedSlopeLearners", {{"vahy.dat", Weights(13)}}, 0, {}},
    {"TargetOutsideZeroToOne",
     {{"data.txt", "0 0 0\r\n0 1 1\r\n1 0 2.5\r\n1 1 -1\r\n"}},
     1,
     {"data.txt:3:5: warning: pattern 3: target 1 is 2.5, outside 0..1: the outputs of the logistic function lie "
      "between 0 and 1, so the targets must be scaled into 0..1"}},
    {"LargeAndConstantInputs",
     {{"data.txt", "1 0 0\r\n1 -50 1\r\n1 12 1\r\n1 1 0\r\n"}},
     1,
     {"data.txt:2:3: warning: pattern 2: input 2 is -50: an input above 10 in magnitude saturates the neurons it "
      "feeds, so the inputs should be scaled (inputs above 10: 2)",
      "data.txt: warning: inputs that never change: 1 (each has one value in every training pattern and tells them "
      "nothing apart)"}},
    {"EmptyTestSet",
     {{"datatest.txt", " \r\n"}},
     1,
     {"datatest.txt: warning: holds no pattern: the test set is empty, and every test error sum is 0"}},
    {"TestSetIsTheTrainingSetWrittenOtherwise",
     {{"datatest.txt", "0.0 0 0\n0 1 1 1e0 0 1\n1. 1 0\n"}},
     1,
     {"datatest.txt: warning: holds the very patterns of the training set: its error says nothing of patterns the "
      "network has not seen"}},
    {"LinesOfAnotherCount",
     {{"data.txt", "0 0 0 1\r\n0 1 1 0\r\n1 0 1 0\r\n"}},
     1,
     {"data.txt: warning: every line holds 4 values, a pattern 3 (inputCount 2 + outputCount 1): the counts in "
      "setup.txt likely do not match the data, whose values are read as a stream, into the wrong places"}},
    {"WeightsOfAnotherNetwork",
     {{"vahy.dat", Weights(20)}},
     1,
     {"vahy.dat: warning: 20 records fit neither this 2-3-1 network with slopes (17, as bpslope writes it) nor "
      "without (13, as bpbatch and bponline write it): written for another network? The programs read it all the "
      "same, its values in the wrong places"}},
    {"WeightsTooShortForAny",
     {{"vahy.dat", Weights(7)}},
     1,
     {"vahy.dat: warning: 7 records fit neither this 2-3-1 network with slopes (17, as bpslope writes it) nor "
      "without (13, as bpbatch and bponline write it): written for another network? Key P and an evaluation end "
      "with runtime error 100"}},
    {"WeightsOfTheSlopeLearner",
     {{"vahy.dat", Weights(17)}},
     1,
     {"vahy.dat: warning: 17 records, as bpslope writes it with its slopes: bpbatch and bponline read it without "
      "them, and lose them when they save"}},
    {"SettingsThatCannotStopARun",
     {{"setup.txt", SetupText({"2", "3", "1", "0", "0", "10", "1000", "-1"})}},
     1,
     {"setup.txt:4:1: warning: tolerance 0 with the tolerance rule (trendWindow -1): no output is ever within it of "
      "its target, so only a key stops the run",
      "setup.txt:5:1: warning: learningRate 0: the weights never change"}},
    {"ToleranceZeroWithATrend",
     {{"setup.txt", SetupText({"2", "3", "1", "0", "0.5", "10", "1000", "5"})}},
     1,
     {"setup.txt:4:1: warning: tolerance 0 with the tolerance rule (trendWindow 5): no output is ever within it of "
      "its target, so only the trend rule or a key stops the run"}},
    {"DecimalComma",
     {{"data.txt", "0 0 0\r\n0 1 1\r\n1 0 1\r\n1 1 0,5\r\n"}},
     2,
     {"data.txt:4:5: error: \"0,5\" is not a number: a real is digits with an optional full stop (runtime error "
      "106)"}},
    {"PatternCutShortAndItsCause",
     {{"datatest.txt", "0 0 0\r\n0 1\r\n1 0 1\r\n"}},
     2,
     {"datatest.txt:3:3: error: the last pattern stops after 2 of its 3 values (it begins with \"0\"): a value is "
      "missing, or the counts in setup.txt do not match the data (runtime error 100)"}},
    {"HeaderAndTargetOutside",
     {{"data.txt", "0 0 7\r\n"}, {"datatest.txt", "in1 in2 out\r\n0 0 0\r\n"}},
     2,
     {"data.txt:1:5: warning: pattern 1: target 1 is 7, outside 0..1: the outputs of the logistic function lie "
      "between 0 and 1, so the targets must be scaled into 0..1",
      "datatest.txt:1:1: error: \"in1\" is not a number: the file holds numbers only, no header and no remarks "
      "(runtime error 106)"}},
    {"SetupMissing",
     {{"setup.txt", ""}},
     2,
     {"setup.txt: error: no such file: the settings must be in it (runtime error 2)"}},
    {"TestDataMissing",
     {{"datatest.txt", ""}},
     2,
     {"datatest.txt: error: no such file: the test patterns must be in it (an empty file is an empty test set) "
      "(runtime error 2)"}},
    {"SetupValueMissing",
     {{"setup.txt", "2\r\n3\r\n1\r\n0.1\r\n"}},
     2,
     {"setup.txt:5: error: the value of learningRate is missing: it and the values after it read as 0, and "
      "reportInterval 0 is refused (the programs take 1 to 65535)"}},
    {"NothingAfterTheEighthValueIsRead",
     {{"setup.txt", "2\r\n3 hidden\r\n1\r\n.1\r\n0.5\r\n10\r\n1000\r\n0 trend\r\n1e99\r\n"}},
     0,
     {}},
    {"SetupRemarkAlone",
     {{"setup.txt", "# inputs\r\n2\r\n"}},
     2,
     {"setup.txt:1:1: error: \"#\" is not a number: a remark must follow its value on the value's line (here "
      "inputCount was expected) (runtime error 106)"}},
    {"TrendWindowOfTheSlopeLearner",
     {{"setup.txt", SetupText({"2", "3", "1", "0.1", "0.5", "10", "1000", "41"})}, {"vahy.dat", Weights(17)}},
     2,
     {"vahy.dat: warning: 17 records, as bpslope writes it with its slopes: bpbatch and bponline read it without "
      "them, and lose them when they save",
      "setup.txt:8:1: error: trendWindow 41 is refused: bpslope takes -32768 to 40"}},
    {"WeightsAreAFolder", {{"vahy.dat/", ""}}, 2, {"vahy.dat: error: is a folder, not a file (runtime error 5)"}},
    {"InCzech",
     {{"data.txt", "0 0 0\r\n0 1 1\r\n1 0 1\r\n1 1 3\r\n"}},
     1,
     {"data.txt:4:5: varování: vzor 4: cíl 1 je 3, mimo 0..1: výstupy logistické funkce leží mezi 0 a 1, cíle je "
      "třeba převést do 0..1"},
     "LANG=cs_CZ.UTF-8"},
};

// GoogleTest finds this by the argument's namespace, so it must stay in the one that holds
// CheckCase. Without it a failing case would be shown as raw bytes instead of its name.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

// Lays the changes over the three defaults, then writes the result. A failed ASSERT leaves only
// this function, not the test that called it.
void Fill(const ScratchDir& dir, const std::map<std::string, std::string>& changes) {
  std::map<std::string, std::string> files = {{"setup.txt", kSetup}, {"data.txt", kXor}, {"datatest.txt", kXorTest}};
  // Assignment by key both replaces a default and adds a file that has none, such as vahy.dat.
  for (const auto& [name, content] : changes) files[name] = content;
  for (const auto& [name, content] : files) {
    // Asked before the content is, because a folder's entry has empty content too and would
    // otherwise be skipped as a removed file.
    if (name.back() == '/') {
      ASSERT_EQ(::mkdir(dir.File(name).c_str(), 0755), 0);
    } else if (!content.empty()) {
      dir.Write(name, content);
    }
  }
}

// One entry per file, its name and bytes together, so that comparing two of these lists shows a
// file that was added, removed or changed.
std::vector<std::string> Contents(const ScratchDir& dir) {
  std::vector<std::string> contents;
  for (const std::string& name : ListFiles(dir)) contents.push_back(name + "=" + dir.Read(name));
  return contents;
}

// Holds no state. The plain TESTs below share only its name: they derive from ::testing::Test, and
// the instantiated cases run under Folders/CheckTest.
class CheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckTest, ExitCodeAndFindingsAndNothingWritten) {
  const CheckCase& c = GetParam();
  ScratchDir dir;
  Fill(dir, c.files);
  // Must be taken after Fill and before the first run, or a file written by bpreport would count
  // as part of the folder.
  const std::vector<std::string> before = Contents(dir);

  const ToolResult quiet = RunTool("bpreport", "--check --quiet", dir.path(), "", c.environment);
  const ToolResult full = RunTool("bpreport", "--check", dir.path(), "", c.environment);

  EXPECT_EQ(quiet.exitCode, c.exitCode);
  EXPECT_EQ(full.exitCode, c.exitCode);
  // Findings go to standard output, even those that are errors, so standard error stays empty in
  // both forms.
  EXPECT_EQ(quiet.errors + full.errors, "");
  std::string lines;
  for (const std::string& finding : c.findings) lines += finding + "\n";
  EXPECT_EQ(quiet.output, lines);
  // The report ends with the findings and a count of them.
  std::size_t errors = 0;
  // Adds 1 for a finding that contains the English mark and 0 for any other; what is left over
  // counts as warnings.
  for (const std::string& finding : c.findings) errors += finding.find(": error: ") != std::string::npos;
  const std::size_t warnings = c.findings.size() - errors;
  std::string count = "No errors, no warnings.\n";
  if (!c.findings.empty())
    count = std::to_string(errors) + (errors == 1 ? " error, " : " errors, ") + std::to_string(warnings) +
            (warnings == 1 ? " warning.\n" : " warnings.\n");
  // The count is composed in English here, so a case with a locale of its own is held to its
  // --quiet lines and exit codes only.
  if (std::string(c.environment).empty()) {
    // The findings and the count are either the whole output or follow the report after a blank
    // line. Without findings the ending is that blank line and "No errors, no warnings."
    EXPECT_TRUE(full.output == lines + count || EndsWith(full.output, "\n\n" + lines + count)) << full.output;
  }
  // Covers both runs at once, since the list was taken before either.
  EXPECT_EQ(Contents(dir), before);
}

// The lambda makes the case's name the end of the test's name, so names must be unique and hold
// only letters and digits or underscores.
INSTANTIATE_TEST_SUITE_P(Folders, CheckTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The report: the network, the settings, the patterns of each text with the
// least and the greatest value of every input and target, the weights'
// kind, the findings and their count.
TEST(CheckTest, ReportsTheNetworkThePatternsAndTheirRanges) {
  ScratchDir dir;
  // Chosen to give ranges without a finding: input 1 runs from -1.25 to 1, which is within 10 in
  // magnitude, and the targets stay inside 0..1. The default test set has target 0 in both
  // patterns, hence its range 0 .. 0.
  Fill(dir, {{"data.txt", "0 0.5 0\r\n-1.25 1 1\r\n1 0 0.75\r\n"}, {"vahy.dat", Weights(13)}});

  const ToolResult run = RunTool("bpreport", "--check", dir.path());

  EXPECT_EQ(run.exitCode, 0);
  // The blanks that pad the labels are part of the comparison, so a change of column width shows
  // here.
  EXPECT_EQ(
      run.output,
      "Network                   2-3-1: 2 inputs, 3 hidden neurons, 1 output\n"
      "Settings                  tolerance 0.1, learningRate 0.5, reportInterval 10, epochLimit 1000, trendWindow 0\n"
      "data.txt                  3 patterns\n"
      "  input 1                 -1.25 .. 1\n"
      "  input 2                 0 .. 1\n"
      "  target 1                0 .. 1\n"
      "datatest.txt              2 patterns\n"
      "  input 1                 0 .. 1\n"
      "  input 2                 0 .. 1\n"
      "  target 1                0 .. 0\n"
      "Weights                   vahy.dat, 13 records: without slopes, as bpbatch and bponline write it\n"
      "\n"
      "No errors, no warnings.\n");
}

TEST(CheckTest, CountsItsFindings) {
  ScratchDir dir;
  // The blank test set and the 17 records give a warning each, and the decimal comma gives the
  // error: 1 error, 2 warnings, exit code 2.
  Fill(dir, {{"datatest.txt", " "}, {"vahy.dat", Weights(17)}, {"data.txt", "0 0 0\r\n0 1 1\r\n1 0 1\r\n1 1 0,5\r\n"}});
  const ToolResult run = RunTool("bpreport", "--check", dir.path());
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_TRUE(EndsWith(run.output, "\n1 error, 2 warnings.\n")) << run.output;
}

// As another user: a write-protected vahy.dat and a folder where the files
// of a run cannot be made are errors (runtime error 5 in every program).
TEST(CheckTest, FilesThatCannotBeWrittenAreErrors) {
  ScratchDir dir;
  // The files must be in place before the modes change. Modes 0444 and 0555 still let another user
  // read the files and enter the folder, so only writing is refused.
  Fill(dir, {{"vahy.dat", Weights(13)}});
  ::chmod(dir.File("vahy.dat").c_str(), 0444);
  ::chmod(dir.path().c_str(), 0555);
  // Root passes over permission bits, so the tool runs under another user and group, without
  // root's supplementary groups.
  const ToolResult run =
      RunTool("bpreport", "--check --quiet", dir.path(), "", "setpriv --reuid=65534 --regid=65534 --clear-groups");
  ::chmod(dir.path().c_str(), 0777);
  EXPECT_EQ(run.exitCode, 2);
  // The folder gives a single error, told of data.dat, and the protected weights give their own.
  EXPECT_EQ(run.output,
            "data.dat: error: cannot be made: the folder is write-protected, and the programs make it (runtime error "
            "5)\nvahy.dat: error: write-protected: the programs write it (runtime error 5)\n");
}

// A folder named on the command line names its files by their paths; one
// that is not there is said once.
TEST(CheckTest, AFolderOfTheCommandLine) {
  ScratchDir dir;
  // Four values are one whole pattern and the first value of a second, which stands at column 7.
  Fill(dir, {{"datatest.txt", "0 0 0 1"}});
  // Started in the root folder, so the files can be found only through the argument. The quotes
  // keep the path one word for the shell.
  const ToolResult run = RunTool("bpreport", "--check --quiet '" + dir.path() + "'", "/");
  EXPECT_EQ(run.exitCode, 2);
  // rfind with position 0 matches only at the very start, so this asks that the output begins with
  // the path; the rest of the line is left open.
  EXPECT_EQ(
      run.output.rfind(dir.path() + "/datatest.txt:1:7: error: the last pattern stops after 1 of its 3 values", 0), 0u)
      << run.output;
  // Every file is missing here, yet only setup.txt is reported, not the data files as well.
  const ToolResult none = RunTool("bpreport", "--check --quiet '" + dir.path() + "/none'", "/");
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_EQ(none.output,
            dir.path() + "/none/setup.txt: error: no such file: the settings must be in it (runtime error 2)\n");
}

TEST(CheckTest, GoesWithNoOtherOutput) {
  ScratchDir dir;
  Fill(dir, {});
  // The last entry is the reverse case: --quiet without the --check it belongs to.
  for (const char* arguments : {"--check --csv", "--check --predict -", "--check --plot=x.svg", "--quiet"}) {
    const ToolResult run = RunTool("bpreport", arguments, dir.path());
    EXPECT_EQ(run.exitCode, 2) << arguments;
    EXPECT_EQ(run.output, "");
    // The third character tells the cases apart: "--quiet" has a q there, while the others begin
    // with "--check" and have a c.
    EXPECT_NE(run.errors.find(arguments[2] == 'q' ? "--quiet needs --check" : "--check goes with no other output"),
              std::string::npos)
        << run.errors;
  }
}

}  // namespace
}  // namespace bp::test
