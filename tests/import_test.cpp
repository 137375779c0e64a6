// The parts of bpimport: CSV text in its forms, numbers, the scaling and
// its file, the split, and the tokens and setup it writes for the trainers.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "common/real6.h"
#include "import/csv.h"
#include "import/dataset.h"
#include "import/folder.h"
#include "import/scaling.h"
#include "import/split.h"
#include "run/prepare_run.h"
#include "run/text_reader.h"
#include "support/e2e.h"

namespace bp::import {
namespace {

using report::Language;
using Rows = std::vector<std::vector<std::string>>;

// Drops the line number and fault of each row so that the fields can be compared with plain nested
// vectors in one step. The form test checks lines and faults apart.
Rows FieldsOf(const std::vector<CsvRow>& rows) {
  Rows fields;
  for (const CsvRow& row : rows) fields.push_back(row.fields);
  return fields;
}

// ---- CSV text in the forms spreadsheets write ----

struct CsvCase {
  const char* name;
  std::string text;
  // Both what SniffDelimiter must answer and what the text is then split with.
  char delimiter;  // as found
  bool header;     // as found
  Rows rows;       // every row, the header included
  // The line each row starts on, counted from 1. Lines that give no row still count, so a blank
  // third line makes the next row's number 4.
  std::vector<std::uint64_t> lines;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CsvCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const CsvCase& c, std::ostream* os) { *os << c.name; }

class CsvFormTest : public ::testing::TestWithParam<CsvCase> {};

// Goes through the steps in the order they build on each other: the byte order mark comes off
// first, or its bytes would stick to the first field, then the delimiter, the rows and the header
// are checked.
TEST_P(CsvFormTest, FindsTheFormAndTheFields) {
  const CsvCase& c = GetParam();
  const std::string_view text = WithoutByteOrderMark(c.text);
  EXPECT_EQ(SniffDelimiter(text), c.delimiter);
  // Split with the expected delimiter, not the sniffed one, so a wrong guess fails its own check
  // and does not spoil the checks of the rows as well.
  const std::vector<CsvRow> rows = SplitRows(text, c.delimiter);
  EXPECT_EQ(FieldsOf(rows), c.rows);
  std::vector<std::uint64_t> lines;
  for (const CsvRow& row : rows) {
    lines.push_back(row.line);
    EXPECT_EQ(row.fault, CsvRow::Fault::kNone);
  }
  EXPECT_EQ(lines, c.lines);
  EXPECT_EQ(LooksLikeHeader(rows, c.delimiter), c.header);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CsvFormTest,
    ::testing::Values(
        CsvCase{"CommaFullStops", "x,y\n1.5,2\n-3e2,.5\n", ',', true, {{"x", "y"}, {"1.5", "2"}, {"-3e2", ".5"}}, {1, 2, 3}},
        CsvCase{"SemicolonDecimalCommas",
                "1,5;2,25;a\n3;4,75;b\n",
                ';',
                false,
                {{"1,5", "2,25", "a"}, {"3", "4,75", "b"}},
                {1, 2}},
        // Quotes: the delimiter, a doubled quote and a line end inside a
        // field, blanks kept inside quotes and dropped outside.
        CsvCase{"QuotedWithHeaderAndWords",
                "\"name\",\"size\",\"kind\"\n\"a, b\", 1 ,\"say \"\"hi\"\"\"\n\"two\nlines\",2,\" x \"\n",
                ',',
                true,
                {{"name", "size", "kind"}, {"a, b", "1", "say \"hi\""}, {"two\nlines", "2", " x "}},
                {1, 2, 3}},
        CsvCase{"ByteOrderMarkAndCrLf",
                "\xEF\xBB\xBF" "a;b\r\n1;2\r\n\r\n3;4\r\n",
                ';',
                true,
                {{"a", "b"}, {"1", "2"}, {"3", "4"}},
                {1, 2, 4}},
        CsvCase{"TabsAndLoneCr", "1\t2,5\r3\t4\r", '\t', false, {{"1", "2,5"}, {"3", "4"}}, {1, 2}},
        // Empty rows (",,") are no rows; a row of words whose words recur is
        // no header.
        CsvCase{"EmptyRowsAndRecurringWords",
                "red,big\n,\nblue,small\nred,small\n",
                ',',
                false,
                {{"red", "big"}, {"blue", "small"}, {"red", "small"}},
                {1, 3, 4}},
        // A comma inside numbers does not fool the sniffer: the semicolons
        // are as steady, and preferred.
        CsvCase{"SteadyCommasInNumbers", "1,5;2,5\n3,5;4,5\n", ';', false, {{"1,5", "2,5"}, {"3,5", "4,5"}}, {1, 2}}));

// The letter c after a closing quote is the first fault, the quote opened before 2 the second. If
// the open quote swallowed the rest of the text there would be two rows, not three; the assertion
// on the size also guards the indexing below it. Fault fields count from 0, so 1 is the second
// field.
TEST(CsvTest, BrokenQuotesAreNamedAndReadingGoesOn) {
  const std::vector<CsvRow> rows = SplitRows("a,\"b\"c\n1,\"2\n3,4\n", ',');
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].fault, CsvRow::Fault::kTextAfterQuote);
  EXPECT_EQ(rows[0].faultField, 1u);
  EXPECT_EQ(rows[1].fault, CsvRow::Fault::kUnclosedQuote);
  EXPECT_EQ(rows[1].line, 2u);
  // The quote that is never closed spoils its own line only.
  EXPECT_EQ(rows[2].line, 3u);
  EXPECT_EQ(rows[2].fields, (std::vector<std::string>{"3", "4"}));
}

// With no candidate in the text the answer is the char 0, not a default such as the comma.
TEST(CsvTest, NoDelimiterIsFoundInOneColumn) { EXPECT_EQ(SniffDelimiter("1\n2\n3\n"), 0); }

// Three lines have one comma and the third has two, so no count holds for the whole text and the
// majority has to decide.
TEST(CsvTest, AnUnsteadyFileTakesTheDelimiterMostLinesAgreeOn) {
  // One line has a comma too many: the comma still wins, and the line is
  // a bad row later.
  EXPECT_EQ(SniffDelimiter("1,2\n3,4\n5,6,7\n8,9\n"), ',');
}

struct NumberCase {
  std::string field;
  char delimiter;
  NumberForm form;
  // Compared only when the form is kNumber; the 0 in the other cases just fills the place.
  double value;
};

// The delimiter decides what a comma means: "1,5" is 1.5 between semicolons or tabs, but no number
// where the comma itself separates fields. The two ends of the range differ as well: 1e-400 counts
// as a number and becomes 0, while 1e400 is out of range.
TEST(CsvTest, Numbers) {
  const NumberCase cases[] = {
      {"1.5", ',', NumberForm::kNumber, 1.5},       {"1,5", ';', NumberForm::kNumber, 1.5},
      {"1,5", '\t', NumberForm::kNumber, 1.5},      {"1,5", ',', NumberForm::kNotNumber, 0},
      {"-.25", ',', NumberForm::kNumber, -0.25},    {"+7.", ',', NumberForm::kNumber, 7},
      {"2E-3", ',', NumberForm::kNumber, 0.002},    {"2e+3", ',', NumberForm::kNumber, 2000},
      {"-0", ',', NumberForm::kNumber, 0},          {"1e-400", ',', NumberForm::kNumber, 0},
      {"1e400", ',', NumberForm::kOutOfRange, 0},   {"-1e400", ',', NumberForm::kOutOfRange, 0},
      {"", ',', NumberForm::kNotNumber, 0},         {".", ',', NumberForm::kNotNumber, 0},
      {"1e", ',', NumberForm::kNotNumber, 0},       {"1.2.3", ',', NumberForm::kNotNumber, 0},
      {"inf", ',', NumberForm::kNotNumber, 0},      {"nan", ',', NumberForm::kNotNumber, 0},
      {"0x10", ',', NumberForm::kNotNumber, 0},     {"1 000", ',', NumberForm::kNotNumber, 0},
      {"0.1", ',', NumberForm::kNumber, 0.1},       {"12%", ',', NumberForm::kNotNumber, 0},
  };
  for (const NumberCase& c : cases) {
    // No case expects -99, so a ParseNumber that reports a number without storing it is caught.
    double value = -99;
    EXPECT_EQ(ParseNumber(c.field, c.delimiter, value), c.form) << c.field;
    if (c.form == NumberForm::kNumber) {
      EXPECT_EQ(value, c.value) << c.field;
      if (value == 0) {
        // -0 equals 0 in the comparison above, so the sign needs its own check; the cases "-0" and
        // "1e-400" come through here.
        EXPECT_FALSE(std::signbit(value)) << c.field << ": no -0";
      }
    }
  }
}

// ---- the scaling ----

Scaling IrisLikeScaling() {
  // The tests below reach into these columns by index (0 length, 3 raw, 4 height) and rely on the
  // order and the counts. A column added or moved here changes their expected numbers.
  Scaling s;
  s.source = "flowers \"2026\".csv";
  // With the semicolon as delimiter, fields such as "6,1" in the row tests are read with a decimal
  // comma.
  s.form = {';', true};
  ColumnScaling length{"length", Role::kInput, ColumnScaling::Kind::kNumber, 4.3, 7.9, 0, 1, {}};
  ColumnScaling id{"id", Role::kIgnored, ColumnScaling::Kind::kNumber, 0, 0, 0, 1, {}};
  ColumnScaling colour{"colour", Role::kInput, ColumnScaling::Kind::kClasses, 0, 0, 0, 1, {"blue", "red"}};
  ColumnScaling raw{"raw", Role::kInput, ColumnScaling::Kind::kKept, 0, 0, 0, 1, {}};
  // The four numbers are min, max, low and high: 3..23 in the data becomes 0.1..0.9. The tab in
  // this name, and the quotes and backslash in the species, make the scaling file prove that it
  // can carry such characters.
  ColumnScaling height{"height\tin cm", Role::kTarget, ColumnScaling::Kind::kNumber, 3, 23, 0.1, 0.9, {}};
  ColumnScaling species{"species", Role::kTarget, ColumnScaling::Kind::kClasses, 0, 0, 0, 1,
                        {"Iris \"setosa\"", "versi\\color", "virginica"}};
  s.columns = {length, id, colour, raw, height, species};
  return s;
}

// Compares only what has a meaning for the column: name and role for an ignored one, kind and
// classes for the others, the range for numbers alone. A failed ASSERT leaves just this function,
// not the test that called it.
void ExpectSame(const Scaling& a, const Scaling& b) {
  EXPECT_EQ(a.source, b.source);
  EXPECT_EQ(a.form.delimiter, b.form.delimiter);
  EXPECT_EQ(a.form.header, b.form.header);
  ASSERT_EQ(a.columns.size(), b.columns.size());
  for (std::size_t c = 0; c < a.columns.size(); ++c) {
    const ColumnScaling &x = a.columns[c], &y = b.columns[c];
    EXPECT_EQ(x.name, y.name);
    EXPECT_EQ(x.role, y.role);
    if (x.role == Role::kIgnored) continue;
    EXPECT_EQ(x.kind, y.kind);
    EXPECT_EQ(x.classes, y.classes);
    if (x.kind != ColumnScaling::Kind::kNumber) continue;
    // Bit for bit: the numbers are written so that they read back exactly.
    EXPECT_EQ(x.min, y.min);
    EXPECT_EQ(x.max, y.max);
    EXPECT_EQ(x.low, y.low);
    EXPECT_EQ(x.high, y.high);
  }
}

TEST(ScalingTest, TheFileReadsBackExactly) {
  Scaling s = IrisLikeScaling();
  // Numbers that need all 17 digits, and the ends of the range.
  s.columns[0].min = 0.1 + 0.2;
  s.columns[0].max = 1.0 / 3.0;
  s.columns[4].min = -1.7976931348623157e308 / 4;
  // 5e-324 is the smallest positive double. Each min set here stays below its max, which matters
  // because the reader refuses a range such as 2 1.
  s.columns[4].max = 5e-324;
  const std::string text = ScalingText(s);
  ExpectSame(ParseScalingText(text, "scaling.txt", Language::kEnglish), s);
  // CR LF line ends read the same.
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  ExpectSame(ParseScalingText(crlf, "scaling.txt", Language::kEnglish), s);
  // A class column takes one value per class and an ignored one none: length 1, colour 2 and raw 1
  // make four inputs.
  EXPECT_EQ(s.InputCount(), 1u + 2u + 1u);
  EXPECT_EQ(s.OutputCount(), 1u + 3u);
}

// Each text has one thing wrong, and the message must start with the file's name and point at the
// place. The last two cases lack something in the file as a whole, so they expect a description in
// place of a line number.
TEST(ScalingTest, BadFilesNameTheLine) {
  const std::string head = "scaling 1\ndelimiter comma\nheader yes\n";
  const std::string good = "column 1 \"x\" input number 0 1 0 1\ncolumn 2 \"y\" target classes 1 \"a\"\n";
  const std::pair<std::string, std::string> cases[] = {
      {"scaling 2\n", "line 1:"},
      {head + "column 2 \"x\" input kept\n", "line 4:"},
      {head + "column 1 \"x\" input number 2 1 0 1\n", "line 4:"},
      {head + "column 1 \"x\" input number 0 1 0.5 0.5\n", "line 4:"},
      {head + "column 1 \"x\" input number 0 one 0 1\n", "line 4:"},
      {head + "column 1 \"x\" target classes 2 \"a\" \"a\"\n", "line 4:"},
      {head + "column 1 \"x\" target classes 3 \"a\" \"b\"\n", "line 4:"},
      {head + "column 1 \"x\" output kept\n", "line 4:"},
      {head + "column 1 \"x input kept\n", "line 4:"},
      {head + "\n# a remark\ncolour blue\n", "line 6:"},
      {"scaling 1\ndelimiter colon\n", "line 2:"},
      {head + "column 1 \"x\" input kept\n", "no input or no target"},
      {"scaling 1\nheader no\n" + good, "delimiter or header is missing"},
  };
  for (const auto& [text, expected] : cases) {
    try {
      ParseScalingText(text, "scaling.txt", Language::kEnglish);
      // Reached only when nothing was thrown; without it a bad text that is accepted would pass
      // unnoticed.
      ADD_FAILURE() << "read: " << text;
    } catch (const ImportError& error) {
      EXPECT_NE(error.message.find(expected), std::string::npos) << error.message;
      EXPECT_EQ(error.message.rfind("scaling.txt", 0), 0u) << error.message;
    }
  }
  // Shows that the shared head and the good columns do read, so the refusals above come from what
  // each case changed.
  EXPECT_NO_THROW(ParseScalingText(head + good, "scaling.txt", Language::kEnglish));
}

// The rule is low + (high - low) * (x - min) / (max - min). Exact comparison is used where the
// result must be that very double, EXPECT_DOUBLE_EQ where the last places may differ.
TEST(ScalingTest, NumbersGoAndComeBack) {
  const Scaling s = IrisLikeScaling();
  const ColumnScaling& length = s.columns[0];
  const ColumnScaling& height = s.columns[4];
  EXPECT_EQ(ScaleNumber(length, 4.3), 0);
  EXPECT_EQ(ScaleNumber(length, 7.9), 1);
  EXPECT_EQ(ScaleNumber(length, 6.1), (6.1 - 4.3) / (7.9 - 4.3));
  EXPECT_EQ(ScaleNumber(height, 3), 0.1);
  EXPECT_DOUBLE_EQ(ScaleNumber(height, 13), 0.5);                 // 0.1 + 0.8 * 10/20
  EXPECT_EQ(ScaleNumber(height, 23), 0.1 + (0.9 - 0.1) * 1.0);  // = 0.9 in doubles
  // Values outside the range are not clamped: 0.1 + 0.8 * 30 / 20 = 1.3.
  EXPECT_DOUBLE_EQ(ScaleNumber(height, 33), 1.3);                 // beyond the training range
  EXPECT_EQ(ScaleNumber(s.columns[3], -12.5), -12.5);             // kept
  for (double x : {3.0, 3.7, 13.0, 22.999, 40.0}) EXPECT_NEAR(UnscaleNumber(height, ScaleNumber(height, x)), x, 1e-12);
  // With min equal to max the formula would divide by zero. Any number then scales to 0, and any
  // output comes back as the constant 2.
  ColumnScaling constant = length;
  constant.min = constant.max = 2;
  EXPECT_EQ(ScaleNumber(constant, 2), 0);
  EXPECT_EQ(ScaleNumber(constant, 5), 0);
  EXPECT_EQ(UnscaleNumber(constant, 0.7), 2);
}

TEST(ScalingTest, RowsOfTheOriginalFormBecomeInputs) {
  const Scaling s = IrisLikeScaling();
  // A header in another order, without the ignored column and the targets.
  const std::vector<std::size_t> columns =
      ColumnsOfHeader(s, {"raw", "colour", "length"}, Language::kEnglish);
  // One entry per field of the row, holding the index of its column in the scaling: raw is 3,
  // colour 2, length 0.
  EXPECT_EQ(columns, (std::vector<std::size_t>{3, 2, 0}));
  EXPECT_TRUE(NamesColumns(s, {"raw", "colour", "length"}));
  EXPECT_FALSE(NamesColumns(s, {"-1,5", "red", "6,1"}));
  std::vector<double> inputs;
  EncodeRow(s, Role::kInput, columns, {"-1,5", "red", "6,1"}, inputs, Language::kEnglish);
  // The inputs follow the scaling's order, not the row's: length first, then one value per colour
  // (red is the second of blue and red, so 0, 1), then raw unchanged.
  EXPECT_EQ(inputs, (std::vector<double>{(6.1 - 4.3) / (7.9 - 4.3), 0, 1, -1.5}));

  // Without a header: the input columns in order, or every column.
  EXPECT_EQ(ColumnsByPosition(s, 3, Language::kEnglish), (std::vector<std::size_t>{0, 2, 3}));
  EXPECT_EQ(ColumnsByPosition(s, 6, Language::kEnglish), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
  // Four fields match neither the three input columns nor all six, so their places cannot be told.
  EXPECT_THROW(ColumnsByPosition(s, 4, Language::kEnglish), ImportError);
  EXPECT_THROW(ColumnsOfHeader(s, {"colour", "length"}, Language::kEnglish), ImportError);  // no "raw"
  EXPECT_THROW(ColumnsOfHeader(s, {"raw", "colour", "length", "weight"}, Language::kEnglish), ImportError);

  // The expected number is the place in the row, not in the scaling: "green" is field 1, though
  // colour is column 2. A row that is too short names the first field it lacks, here 2.
  const std::pair<std::vector<std::string>, std::size_t> bad[] = {
      {{"x", "red", "1"}, 0}, {{"1", "green", "1"}, 1}, {{"1", "red", ""}, 2}, {{"1", "red"}, 2}};
  for (const auto& [fields, field] : bad) {
    std::vector<double> values;
    try {
      EncodeRow(s, Role::kInput, columns, fields, values, Language::kEnglish);
      ADD_FAILURE() << "encoded";
    } catch (const FieldError& error) {
      EXPECT_EQ(error.field, field) << error.message;
    }
  }
}

TEST(ScalingTest, OutputsComeBackInTheTargetsTerms) {
  const Scaling s = IrisLikeScaling();
  // One output for height, then three for the classes of species, in the scaling's order.
  const std::vector<double> outputs = {0.5, 0.2, 0.7, 0.7};
  const std::vector<TargetValue> values = UnscaleOutputs(s, outputs);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].column, 4u);
  EXPECT_DOUBLE_EQ(values[0].value, 13);  // 3 + (0.5 - 0.1) / 0.8 * 20
  EXPECT_EQ(values[1].column, 5u);
  EXPECT_EQ(values[1].classIndex, 1u);  // the first of the two largest
  EXPECT_EQ(values[1].outputs.size(), 3u);
}

// ---- the split ----

TEST(SplitTest, TheSameSeedGivesTheSameSplit) {
  // All rows in one group, so the shares apply to the whole: of 100 rows, 0.2 gives 20 for the
  // test, 0.1 gives 10 for validation, and 70 remain for training.
  const std::vector<std::size_t> groups(100, 0);
  const Split a = SplitRows(groups, 0.2, 0.1, 7), b = SplitRows(groups, 0.2, 0.1, 7), c = SplitRows(groups, 0.2, 0.1, 8);
  EXPECT_EQ(a.test, b.test);
  EXPECT_EQ(a.validation, b.validation);
  EXPECT_NE(a.test, c.test);
  EXPECT_EQ(a.training.size(), 70u);
  EXPECT_EQ(a.test.size(), 20u);
  EXPECT_EQ(a.validation.size(), 10u);
  // Every row in one part, each part in the file's order.
  std::vector<int> seen(100, 0);
  for (const auto* part : {&a.training, &a.test, &a.validation}) {
    EXPECT_TRUE(std::is_sorted(part->begin(), part->end()));
    for (std::size_t r : *part) ++seen[r];
  }
  // Counting the entries equal to 1 catches a row that was left out as well as one that was dealt
  // twice.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 100);
}

TEST(SplitTest, EachClassKeepsItsShare) {
  // 50, 30 and 7 rows of three classes, interleaved, and a class of one row.
  std::vector<std::size_t> groups;
  // Rows 80 to 86 are class 2. Below them, remainder 1 is class 1 and the others class 0, which
  // makes 53, 27 and 7 rows.
  for (int r = 0; r < 87; ++r) groups.push_back(r % 3 == 0 || r >= 80 ? (r >= 80 ? 2 : 0) : r % 3 == 1 ? 1 : 0);
  groups.push_back(3);
  std::size_t counts[4] = {};
  for (std::size_t g : groups) ++counts[g];
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    const Split split = SplitRows(groups, 0.2, 0, seed);
    std::size_t test[4] = {}, training[4] = {};
    for (std::size_t r : split.test) ++test[groups[r]];
    for (std::size_t r : split.training) ++training[groups[r]];
    for (int g = 0; g < 4; ++g) {
      // The share is rounded to nearest and capped so that a row is left for training: 53 rows
      // give 11, 27 give 5, 7 give 1, and the single row gives 0. The subtraction is unsigned, so
      // each class here needs at least one row.
      EXPECT_EQ(test[g], std::min<std::size_t>(counts[g] - 1, static_cast<std::size_t>(std::floor(counts[g] * 0.2 + 0.5))))
          << "class " << g;
      EXPECT_GE(training[g], 1u) << "class " << g;
    }
  }
}

TEST(SplitTest, TheGeneratorIsSplitMix64) {
  // The first outputs from seed 1234567 (the published test vector).
  SplitMix64 random(1234567);
  // These must be the first two draws after seeding; a draw added before them would shift the
  // sequence.
  EXPECT_EQ(random.Next(), 6457827717110365317u);
  EXPECT_EQ(random.Next(), 3203168211198807973u);
  for (int n = 0; n < 1000; ++n) EXPECT_LT(random.Below(7), 7u);
}

// ---- what the trainers read ----

TEST(TrainerFilesTest, TokensAreTheTrainersRealFormAndTheSameDouble) {
  std::mt19937_64 g(2026);
  std::vector<double> values = {0, 1, -1, 0.1, 1.0 / 3.0, 0.1 + 0.2, kMaxReal, -kMaxReal, kMinReal, 1e-38, 2.5e-39,
                                1e-40, 9e-41, 123456789012345678.0, 1e20, 1.5e37};
  for (int n = 0; n < 20000; ++n) {
    // Exponents from -140 reach below 1e-40, near 2^-133, so the random values exercise both the
    // "0" token and the exact one.
    const double magnitude = std::ldexp(std::uniform_real_distribution<double>(1, 2)(g),
                                        std::uniform_int_distribution<int>(-140, 126)(g));
    values.push_back(n % 2 ? magnitude : -magnitude);
  }
  for (const double v : values) {
    const std::string token = PatternToken(v);
    ASSERT_LE(token.size(), 25u) << token;
    double six = 0;
    ASSERT_TRUE(ParseReal(token, six)) << token;
    // Below this size the token is a plain 0 and the original double cannot come back, so the
    // exact comparison is skipped. 1e-40 itself is not below it and must survive.
    if (std::fabs(v) < 1e-40) {
      EXPECT_EQ(token, "0");
      continue;
    }
    double back = 0;
    std::from_chars(token.data(), token.data() + token.size(), back);
    // from_chars leaves back at 0 when it finds no number, and v is not 0 here, so an unreadable
    // token fails too.
    EXPECT_EQ(back, v) << token;
  }
}

// Takes the settings the whole way: SetupText writes them, the file goes to disk, and ReadSetup
// reads it as for a run. The input and output counts come from the scaling, the rest from the
// settings.
TEST(TrainerFilesTest, TheTrainersReadTheSetup) {
  Scaling s = IrisLikeScaling();
  Settings settings;
  settings.hidden = 7;
  settings.tolerance = 0.05;
  settings.rate = DefaultRate(120);
  settings.interval = 25;
  settings.epochs = 3000;
  settings.window = -1;
  test::ScratchDir dir;
  dir.Write("setup.txt", SetupText(s, settings, 120, false));
  const SetupParams p = ReadSetup(dir.File("setup.txt"));
  EXPECT_EQ(p.inputCount, 4);
  EXPECT_EQ(p.hiddenCount, 7);
  EXPECT_EQ(p.outputCount, 4);
  // Each as the trainers read its decimal.
  double tolerance = 0, rate = 0;
  ASSERT_TRUE(ParseReal("0.05", tolerance));
  ASSERT_TRUE(ParseReal(PatternToken(10.0 / 120), rate));
  EXPECT_EQ(p.tolerance, tolerance);
  EXPECT_EQ(p.learningRate, rate);
  EXPECT_EQ(p.reportInterval, 25);
  EXPECT_EQ(p.epochLimit, 3000);
  EXPECT_EQ(p.trendWindow, -1);
  // 10 / 2 would be 5, so the cap applies; for 120 it does not, and the rate is 10 / 120.
  EXPECT_EQ(DefaultRate(2), 2);  // at most 2
  EXPECT_EQ(DefaultHidden(4, 3), 4);
  EXPECT_EQ(DefaultHidden(1, 1), 3);
}

}  // namespace
}  // namespace bp::import
