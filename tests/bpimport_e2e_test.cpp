// bpimport run as a user runs it: CSV files in their forms to a folder the
// trainers read, the scaling computed here again from the raw values, the
// errors that name the line and the column, the split, the refusal to
// overwrite, and a folder that a trainer then learns from.
#include <gtest/gtest.h>

#include <charconv>
#include <sys/stat.h>
#include <unistd.h>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "import/scaling.h"
#include "run/text_reader.h"
#include "support/e2e.h"

namespace bp::test {
namespace {

using Patterns = std::vector<std::vector<double>>;

// The values of a pattern text, one pattern a line.
Patterns ReadPatterns(const std::string& text) {
  // An empty text gives no patterns, while a blank line inside a text gives an empty one, which
  // then differs from any expected pattern.
  Patterns patterns;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<double> values;
    std::string word;
    while (words >> word) {
      // Each word is read twice. ParseReal only shows that the trainers accept the form, and its
      // result is dropped; from_chars gives the nearest double, which can be compared exactly with
      // the formulas below.
      double six = 0;
      EXPECT_TRUE(ParseReal(word, six)) << word << ": not of the trainers' form";
      double value = 0;
      std::from_chars(word.data(), word.data() + word.size(), value);
      values.push_back(value);
    }
    patterns.push_back(values);
  }
  return patterns;
}

// x' = (x - min) / (max - min)
double Unit(double x, double min, double max) { return (x - min) / (max - min); }
// y' = 0.1 + (0.9 - 0.1) * ((y - min) / (max - min))
double Target(double y, double min, double max) { return 0.1 + (0.9 - 0.1) * ((y - min) / (max - min)); }

// The four rows every form below holds: x1, x2, kind.
struct Row {
  double x1, x2;
  const char* kind;
};
// Expected holds the ranges of these rows as constants, 1.5 to 4 for x1 and 10 to 30 for x2, so a
// change to a row here may need a change there.
const Row kRows[] = {{1.5, 20, "cat"}, {2.5, 10, "dog"}, {4.0, 30, "cat"}, {3.0, 25, "bird"}};

// The patterns of kRows: x1 scaled and the kind one-hot (bird, cat, dog)
// as the target; or, with x2 the target, x1 and the kind as inputs.
Patterns Expected(bool x2Target) {
  Patterns patterns;
  for (const Row& r : kRows) {
    // One place for each class in alphabetical order, not in order of appearance: cat, though
    // first in the rows, gives 0, 1, 0.
    const std::vector<double> kind = {std::string(r.kind) == "bird" ? 1.0 : 0.0, std::string(r.kind) == "cat" ? 1.0 : 0.0,
                                      std::string(r.kind) == "dog" ? 1.0 : 0.0};
    std::vector<double> p = {Unit(r.x1, 1.5, 4.0)};
    // Inputs come first and targets last. The first row is 0, 0.5, 0, 1, 0 with the kind as
    // target, and 0, 0, 1, 0, 0.5 with x2 as target, since 20 is halfway and 0.1 + 0.8 * 0.5 is
    // 0.5.
    if (x2Target) {
      p.insert(p.end(), kind.begin(), kind.end());
      p.push_back(Target(r.x2, 10, 30));
    } else {
      p.push_back(Unit(r.x2, 10, 30));
      p.insert(p.end(), kind.begin(), kind.end());
    }
    patterns.push_back(p);
  }
  return patterns;
}

struct FormCase {
  const char* name;
  std::string csv;
  std::string arguments;
  // Must agree with the arguments: it selects the layout of Expected and the role and input count
  // the test looks for.
  bool x2Target = false;
  std::string says = "";  // on standard output
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class BpimportFormTest : public ::testing::TestWithParam<FormCase> {};

TEST_P(BpimportFormTest, GivesThePatternsOfTheRawValues) {
  const FormCase& c = GetParam();
  ScratchDir dir;
  dir.Write("in.csv", c.csv);
  // Without a test part all four rows go to data.txt in the order of the CSV file, so they can be
  // compared with kRows one by one.
  const ToolResult r = RunTool("bpimport", "--test-fraction 0 " + c.arguments + " in.csv", dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  // Equality of doubles, with no tolerance: the text written must read back as the very value Unit
  // or Target computes, so even the order of operations in those two matters.
  EXPECT_EQ(ReadPatterns(dir.Read("data.txt")), Expected(c.x2Target));
  EXPECT_EQ(dir.Read("datatest.txt"), "");
  // An empty `says` is found at position 0, so a case that leaves it out passes.
  EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
  // The trainers' counts, and the scaling that undoes it.
  const std::string setup = dir.Read("setup.txt");
  // setup.txt begins with the number of inputs: x1 and the three classes of kind make 4, x1 and x2
  // make 2.
  EXPECT_EQ(setup.substr(0, setup.find(' ')), c.x2Target ? "4" : "2");
  const import::Scaling s = import::ReadScalingFile(dir.File("scaling.txt"), import::Language::kEnglish);
  // By name, or in a file without a header by position.
  auto column = [&](const std::string& name, std::size_t position) -> const import::ColumnScaling& {
    // The name goes first because an ignored id or another column order shifts the positions. The
    // position serves only the file without a header, whose columns are x1, x2, kind.
    for (const import::ColumnScaling& c : s.columns)
      if (!c.name.empty() && c.name == name) return c;
    return s.columns.at(position);
  };
  EXPECT_EQ(column("kind", 2).classes, (std::vector<std::string>{"bird", "cat", "dog"}));
  const import::ColumnScaling& x2 = column("x2", 1);
  EXPECT_EQ(x2.role, c.x2Target ? import::Role::kTarget : import::Role::kInput);
  EXPECT_EQ(x2.min, 10);
  EXPECT_EQ(x2.max, 30);
  // 25 becomes 0.75 as an input and about 0.7 as a target; both must come back as exactly 25.
  EXPECT_EQ(import::UnscaleNumber(x2, import::ScaleNumber(x2, 25)), 25);
}

// All forms hold the rows of kRows, so one expectation serves them. Where no --target is given,
// the last column, kind, is the target. The tab form mixes 1,5 with 2.5 and has no final line end.
// In the skipped row x2 is 7, which would pull the minimum below 10 if the row still counted in
// the scaling. Column numbers in options start at 1 and count ignored columns as well: kind is 4
// after id, x1 and x2.
INSTANTIATE_TEST_SUITE_P(
    Forms, BpimportFormTest,
    ::testing::Values(
        FormCase{"CommaFullStops", "x1,x2,kind\n1.5,20,cat\n2.5,10,dog\n4.0,30,cat\n3.0,25,bird\n", "", false,
                 "commas between fields, a header row"},
        FormCase{"SemicolonDecimalCommas", "x1;x2;kind\r\n1,5;20;cat\r\n2,5;10;dog\r\n4;30;cat\r\n3,0;25;bird\r\n", "",
                 false, "semicolons between fields (a decimal comma read)"},
        FormCase{"QuotedWithHeaderAndWords",
                 "\"x1\",\"x2\",\"kind\"\r\n\"1.5\",\"20\",\"cat\"\r\n\"2.5\",10,\"dog\"\r\n4.0,\"30\",cat\r\n3.0,25,\"bird\"\r\n",
                 "", false, "a header row"},
        FormCase{"ByteOrderMarkAndTabs", "\xEF\xBB\xBFx1\tx2\tkind\n1,5\t20\tcat\n2.5\t10\tdog\n4\t30\tcat\n3\t25\tbird", "",
                 false, "tabs between fields"},
        FormCase{"NoHeader", "1.5,20,cat\n2.5,10,dog\n4.0,30,cat\n3.0,25,bird\n", "", false, "no header row"},
        FormCase{"BadRowSkipped", "x1,x2,kind\n1.5,20,cat\n2.5,10,dog\n,7,cat\n4.0,30,cat\n3.0,25,bird\n", "--skip-bad",
                 false, "left out: 1 bad row"},
        FormCase{"NumericTargetWordInput", "x1,kind,x2\n1.5,cat,20\n2.5,dog,10\n4.0,cat,30\n3.0,bird,25\n",
                 "--target x2", true, "target: numbers from 10 to 30, scaled to 0.1..0.9"},
        FormCase{"ColumnsByNumberAndIgnored", "id,x1,x2,kind\n9,1.5,20,cat\n8,2.5,10,dog\n7,4.0,30,cat\n6,3.0,25,bird\n",
                 "--ignore 1 --target 4", false, "left out (--ignore)"}));

TEST(BpimportTest, ScalingNamesTheColumns) {
  ScratchDir dir;
  dir.Write("in.csv", "id,x1,x2,kind\n9,1.5,20,cat\n8,2.5,10,dog\n7,4.0,30,cat\n6,3.0,25,bird\n");
  // Here the column is ignored by its name; the form case above does it by number.
  ASSERT_EQ(RunTool("bpimport", "--ignore id in.csv", dir.path()).exitCode, 0);
  const std::string text = dir.Read("scaling.txt");
  // An ignored column keeps its line and its number, so the numbers in scaling.txt stay those of
  // the CSV file. For x1 the line gives the raw range, 1.5 to 4, and then the scaled one, 0 to 1.
  EXPECT_NE(text.find("column 1 \"id\" ignored\n"), std::string::npos) << text;
  EXPECT_NE(text.find("column 2 \"x1\" input number 1.5 4 0 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("column 4 \"kind\" target classes 3 \"bird\" \"cat\" \"dog\"\n"), std::string::npos) << text;
}

struct ErrorCase {
  const char* name;
  std::string csv;
  std::string arguments;
  std::string says;  // on standard error
  // Handed to RunTool as its last argument; the Czech case sets LANG with it to get the messages
  // in that language.
  std::string environment = "";
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class BpimportErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(BpimportErrorTest, NamesTheLineAndTheColumnAndWritesNothing) {
  const ErrorCase& c = GetParam();
  ScratchDir dir;
  dir.Write("in.csv", c.csv);
  // Written for every case, though only UnknownClassInTestFile reads it: its second row has a
  // class that in.csv lacks.
  dir.Write("test.csv", "x1,x2,kind\n2,15,cat\n3,12,fish\n");
  const ToolResult r = RunTool("bpimport", c.arguments + " in.csv", dir.path(), "", c.environment);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.errors.find(c.says), std::string::npos) << r.errors;
  // rfind from position 0 can match only at the start, so the message must begin with the
  // program's name.
  EXPECT_EQ(r.errors.rfind("bpimport: ", 0), 0u) << r.errors;
  // The two files written above must be all there is: an error found at any point leaves no output
  // behind.
  EXPECT_EQ(ListFiles(dir), (std::vector<std::string>{"in.csv", "test.csv"}));
}

const std::string kGood = "x1,x2,kind\n1.5,20,cat\n2.5,10,dog\n";

INSTANTIATE_TEST_SUITE_P(
    Errors, BpimportErrorTest,
    ::testing::Values(
        ErrorCase{"MissingValue", kGood + "4.0,,cat\n", "", "in.csv, line 4, column 2 (x2): missing value"},
        ErrorCase{"NotANumber", kGood + "4.0,3O,cat\n", "", "in.csv, line 4, column 2 (x2): \"3O\" is not a number"},
        ErrorCase{"TooFewFields", kGood + "4.0,30\n", "", "in.csv, line 4, column 3 (kind): the row has 2 fields"},
        ErrorCase{"TooManyFields", kGood + "4.0,30,cat,9\n", "", "in.csv, line 4, column 4: the row has 4 fields"},
        ErrorCase{"UnclosedQuote", kGood + "4.0,30,\"cat\n3,1,dog\n", "", "in.csv, line 4, column 3 (kind): a quoted"},
        ErrorCase{"TextAfterQuote", kGood + "4.0,\"30\"x,cat\n", "", "in.csv, line 4, column 2 (x2): text after"},
        // A quoted line end: the row after it starts on line 6.
        ErrorCase{"LineAfterAQuotedLineEnd", kGood + "4.0,30,\"c\na\"\n1,,dog\n", "", "line 6, column 2 (x2)"},
        ErrorCase{"Czech", kGood + "4.0,,cat\n", "", "in.csv, řádek 4, sloupec 2 (x2): chybí hodnota", "LANG=cs_CZ.UTF-8"},
        ErrorCase{"NoSuchColumn", kGood, "--target weight", "no column \"weight\" (the columns are x1, x2, kind"},
        ErrorCase{"UnknownClassInTestFile", kGood, "--test test.csv",
                  "test.csv, line 3, column 3 (kind): \"fish\" does not occur in this column of in.csv"},
        ErrorCase{"NoInputsLeft", kGood, "--ignore x1 --ignore x2", "no column is left for the inputs"},
        ErrorCase{"OneColumn", "x\n1\n2\n", "", "no comma, semicolon or tab"},
        ErrorCase{"MissingFile", kGood, "--test nothing.csv", "nothing.csv: No such file"},
        ErrorCase{"BadOption", kGood, "--targets 0.9,0.1", "--targets takes LO,HI"},
        ErrorCase{"MistypedOption", kGood, "--sed 5", "unknown option --sed"},
        ErrorCase{"FractionsLeaveNothing", kGood, "--test-fraction 0.5 --validation-fraction 0.5",
                  "leave no rows for training"},
        ErrorCase{"BeyondTheTrainers", "x,y\n1,2\n3e300,4\n", "--inputs none",
                  "in.csv, line 3, column 1 (x): \"3e300\" becomes"}));

TEST(BpimportTest, ASplitIsRepeatedAndKeepsTheClassesShares) {
  ScratchDir dir;
  // 60 rows: 30 of class a, 20 of b, 10 of c.
  std::string csv = "v,class\n";
  // Every six rows in turn hold three of a, two of b and one of c, so the classes are mixed
  // through the file and not in blocks.
  for (int r = 0; r < 60; ++r) csv += std::to_string(r) + "," + (r % 6 < 3 ? "a" : r % 6 < 5 ? "b" : "c") + "\n";
  dir.Write("in.csv", csv);
  ASSERT_EQ(RunTool("bpimport", "-o one in.csv", dir.path()).exitCode, 0);
  ASSERT_EQ(RunTool("bpimport", "-o two in.csv", dir.path()).exitCode, 0);
  ASSERT_EQ(RunTool("bpimport", "-o other --seed 2 in.csv", dir.path()).exitCode, 0);
  // Neither run names a seed, so the default one must be fixed: every file has to come out the
  // same.
  for (const char* name : {"setup.txt", "data.txt", "datatest.txt", "scaling.txt"})
    EXPECT_EQ(dir.Read(std::string("one/") + name), dir.Read(std::string("two/") + name)) << name;
  EXPECT_NE(dir.Read("one/datatest.txt"), dir.Read("other/datatest.txt"));
  for (const char* folder : {"one", "other"}) {
    const Patterns test = ReadPatterns(dir.Read(std::string(folder) + "/datatest.txt"));
    const Patterns training = ReadPatterns(dir.Read(std::string(folder) + "/data.txt"));
    int counts[3] = {};
    // The value v is at index 0, so the one-hot places of a, b and c are 1 to 3.
    for (const auto& p : test)
      for (int k = 0; k < 3; ++k) counts[k] += p[1 + k] == 1;
    EXPECT_EQ(counts[0], 6);  // 20 % of 30
    // The share is taken within each class, 20 % of 20 here and of 10 below, and so holds for both
    // seeds, whichever rows they choose.
    EXPECT_EQ(counts[1], 4);
    EXPECT_EQ(counts[2], 2);
    EXPECT_EQ(training.size() + test.size(), 60u);
  }
}

TEST(BpimportTest, AGivenTestFileAndAValidationPartUseTheTrainingScaling) {
  ScratchDir dir;
  std::string csv = "x,y\n";
  // 21 rows with y = 2x + 3, so the range found for y tells whether it was fitted on the same rows
  // as the range of x.
  for (int r = 0; r <= 20; ++r) csv += std::to_string(r) + "," + std::to_string(2 * r + 3) + "\n";
  dir.Write("in.csv", csv);
  dir.Write("test.csv", "x,y\n-10,0\n30,63\n");
  const ToolResult r = RunTool("bpimport", "--test test.csv --validation-fraction 0.25 in.csv", dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  EXPECT_NE(r.output.find("printf N | bpbatch --validation datavalid.txt"), std::string::npos) << r.output;
  const Patterns training = ReadPatterns(dir.Read("data.txt"));
  const Patterns validation = ReadPatterns(dir.Read("datavalid.txt"));
  // A quarter of 21 is 5.25, which gives 5 validation rows and leaves 16. As the test rows come
  // from their own file, none are taken from in.csv.
  EXPECT_EQ(training.size(), 16u);
  EXPECT_EQ(validation.size(), 5u);
  const import::Scaling s = import::ReadScalingFile(dir.File("scaling.txt"), import::Language::kEnglish);
  const double min = s.columns[0].min, max = s.columns[0].max;
  const double ymin = s.columns[1].min, ymax = s.columns[1].max;
  // Fitted on the training rows only (0 and 20 may have gone to validation).
  EXPECT_EQ(ymin, 2 * min + 3);
  EXPECT_EQ(ymax, 2 * max + 3);
  for (const auto& p : training) {
    EXPECT_GE(p[0], 0);
    EXPECT_LE(p[0], 1);
  }
  const Patterns test = ReadPatterns(dir.Read("datatest.txt"));
  // Values outside the training range are not clipped. With a range of 0 to 20 for x, -10 would
  // give -0.5 and 30 would give 1.5.
  EXPECT_EQ(test, (Patterns{{Unit(-10, min, max), Target(0, ymin, ymax)}, {Unit(30, min, max), Target(63, ymin, ymax)}}));
}

TEST(BpimportTest, RefusesToReplaceFilesWithoutForce) {
  ScratchDir dir;
  dir.Write("in.csv", kGood);
  // Just one of the output files is there already, and that must be enough to stop the whole run
  // before data.txt or another file is written.
  dir.Write("datatest.txt", "mine");
  ToolResult r = RunTool("bpimport", "in.csv", dir.path());
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.errors.find("datatest.txt: there already; --force replaces"), std::string::npos) << r.errors;
  EXPECT_EQ(ListFiles(dir), (std::vector<std::string>{"datatest.txt", "in.csv"}));
  EXPECT_EQ(dir.Read("datatest.txt"), "mine");
  r = RunTool("bpimport", "--force in.csv", dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.errors;
  EXPECT_EQ(ListFiles(dir),
            (std::vector<std::string>{"data.txt", "datatest.txt", "in.csv", "scaling.txt", "setup.txt"}));
  EXPECT_NE(dir.Read("datatest.txt"), "mine");
  // --out makes the folder, and there too nothing is replaced.
  EXPECT_EQ(RunTool("bpimport", "-o run in.csv", dir.path()).exitCode, 0);
  // The second run meets the output of the first, so the same command that has just succeeded must
  // now be refused.
  EXPECT_EQ(RunTool("bpimport", "-o run in.csv", dir.path()).exitCode, 2);
  EXPECT_TRUE(dir.Exists("run/scaling.txt"));
}

TEST(BpimportTest, AFolderItCannotWriteLosesNothing) {
  // Root passes over the permission bits, so the tool has to run as another user, and only root
  // can switch to one.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for setpriv";
  ScratchDir dir;
  dir.Write("in.csv", kGood);
  ASSERT_EQ(RunTool("bpimport", "in.csv", dir.path()).exitCode, 0);
  const std::string before = dir.Read("data.txt");
  // Adding or replacing a name needs write permission on the folder itself, which this takes away
  // from the user that setpriv changes to.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);  // readable, not writable, by others
  const ToolResult r =
      RunTool("bpimport", "--force --rate 0.5 in.csv", dir.path(), "", "setpriv --reuid=65534 --regid=65534 --clear-groups");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.errors.find("cannot be written"), std::string::npos) << r.errors;
  EXPECT_EQ(dir.Read("data.txt"), before);
  // No partly written or temporary file may remain either.
  EXPECT_EQ(ListFiles(dir), (std::vector<std::string>{"data.txt", "datatest.txt", "in.csv", "scaling.txt", "setup.txt"}));
}

// A start of small weights drawn from a fixed seed, as six-byte records.
std::string StartingWeights(int records) {
  // The state wraps at 2^32, which unsigned arithmetic defines, so each run gives the same
  // weights, from -0.5 to 0.49. The upper half of the state is used because the low bits of such a
  // generator repeat soon. From 2026 the first state is 2472857491; its upper half, 37732, leaves
  // 32 and gives -0.18.
  std::vector<double> w;
  std::uint32_t state = 2026;
  for (int n = 0; n < records; ++n) {
    state = state * 134775813u + 1u;
    w.push_back(static_cast<int>((state >> 16) % 100) / 100.0 - 0.5);
  }
  return Records(w);
}

TEST(BpimportTest, ATrainerLearnsFromTheFolder) {
  ScratchDir dir;
  // Three classes of points by a formula (the class of the larger of
  // x, y and 1.2 - x - y), in semicolon form with decimal commas.
  std::string csv = "x;y;side\n";
  std::uint32_t state = 7;
  auto draw = [&] {
    state = state * 134775813u + 1u;
    return static_cast<int>((state >> 16) % 1000) / 1000.0;
  };
  for (int r = 0; r < 150; ++r) {
    // The initializers run from left to right, so x always takes the earlier draw.
    const double x = draw(), y = draw(), z = 1.2 - x - y;
    // Ties go to east first and then to north. For x = 0.2 and y = 0.3, z is 0.7 and the side is
    // west.
    const char* side = x >= y && x >= z ? "east" : y >= z ? "north" : "west";
    std::string row = std::to_string(x) + ";" + std::to_string(y) + ";" + side + "\n";
    // The side names hold no full stop, so only the two numbers change.
    for (char& c : row)
      if (c == '.') c = ',';
    csv += row;
  }
  dir.Write("in.csv", csv);
  ASSERT_EQ(RunTool("bpimport", "in.csv", dir.path()).exitCode, 0);
  // 2-3-3: (2+1)*3 + (3+1)*3 weights.
  dir.Write("vahy.dat", StartingWeights(21));
  ASSERT_EQ(RunProgram("bpbatch", dir, "P").exitCode, 0);
  const std::string log = dir.Read("perform.txt");
  const double first = std::stod(log.substr(0, log.find('\t')));
  // The search starts before the last line's own CR LF and finds the line end in front of that
  // line. In a log of one line rfind gives npos, and adding 1 makes it 0, the start of the log.
  const std::string lastLine = log.substr(log.rfind('\n', log.size() - 3) + 1);
  const double last = std::stod(lastLine.substr(0, lastLine.find('\t')));
  // The number before the first tab must fall below a fifth of what the first line shows.
  EXPECT_LT(last, first / 5) << log.substr(0, 40) << " ... " << lastLine;
  const ToolResult report = RunTool("bpreport", "", dir.path());
  ASSERT_EQ(report.exitCode, 0) << report.errors;
  const std::size_t at = report.output.find("accuracy");
  ASSERT_NE(at, std::string::npos) << report.output;
  // "accuracy" has 8 letters; stoi skips the blanks after it and reads the count of patterns that
  // came out right.
  const int right = std::stoi(report.output.substr(at + 8));
  EXPECT_GE(right, 108) << report.output;  // 90 % of the 120 training rows
}

}  // namespace
}  // namespace bp::test
