// bpreport in the data's own units, end to end as a user runs it: a CSV
// file through bpimport and a trainer, then predictions from rows in the
// file's own form, the summary and the CSV table. Every figure is computed
// here again: the scaling from the raw values with this file's own
// arithmetic, the network's outputs with the plain reference model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/reference.h"

namespace bp::test {
namespace {

bool Near(double actual, double expected) {
  return std::fabs(actual - expected) <= 1e-9 * std::max(1.0, std::fabs(expected));
}

// One row of the data: two measurements, a colour (a word) and the two
// things to learn, a number y and a class.
struct Row {
  double x1, x2;
  std::string colour;
  double y;
  std::string kind;
};

// 24 rows by a formula: y = 3 x1 - x2 / 10 + (colour red: 2), the kind
// "high" when y > 4 ("low" else).
std::vector<Row> Rows() {
  static const char* const kColours[] = {"red", "green", "blue"};
  std::vector<Row> rows;
  for (int r = 0; r < 24; ++r) {
    Row row;
    row.x1 = 0.25 * (r % 7) + 0.5;
    row.x2 = 5 + 2.5 * ((r * 5) % 9);
    row.colour = kColours[r % 3];
    row.y = 3 * row.x1 - row.x2 / 10 + (row.colour == "red" ? 2 : 0);
    row.kind = row.y > 4 ? "high" : "low";
    rows.push_back(row);
  }
  return rows;
}

// The forms a CSV file comes in.
struct Form {
  const char* name;
  char delimiter;
  bool decimalComma, quoted, byteOrderMark;
  std::string lineEnd;
  bool classTarget;  // the kind is the target, else y (and the kind is left out)
};

std::string Number(double value, const Form& form) {
  char text[64];
  std::snprintf(text, sizeof text, "%.10g", value);
  std::string out = text;
  if (form.decimalComma) std::replace(out.begin(), out.end(), '.', ',');
  return out;
}

std::string Field(const std::string& text, const Form& form) { return form.quoted ? "\"" + text + "\"" : text; }

// The columns of the form: x1, colour, x2 and the target.
std::vector<std::string> Names(const Form& form) { return {"x1", "colour", "x2", form.classTarget ? "kind" : "y"}; }

std::string Line(const std::vector<std::string>& fields, const Form& form) {
  std::string line;
  for (std::size_t f = 0; f < fields.size(); ++f) line += (f > 0 ? std::string(1, form.delimiter) : "") + fields[f];
  return line + form.lineEnd;
}

std::vector<std::string> Fields(const Row& row, const Form& form) {
  return {Field(Number(row.x1, form), form), Field(row.colour, form), Field(Number(row.x2, form), form),
          form.classTarget ? Field(row.kind, form) : Field(Number(row.y, form), form)};
}

std::string Csv(const std::vector<Row>& rows, const Form& form) {
  std::vector<std::string> header;
  for (const std::string& name : Names(form)) header.push_back(Field(name, form));
  std::string csv = (form.byteOrderMark ? "\xEF\xBB\xBF" : "") + Line(header, form);
  for (const Row& row : rows) csv += Line(Fields(row, form), form);
  return csv;
}

// The scaling of the training rows, computed here: every number by its
// least and greatest value, inputs into 0..1 and a numeric target into
// 0.1..0.9; the colours one-hot in their sorted order.
struct Scaling {
  double min[3], max[3];  // x1, x2, y
  double Input(int c, double x) const { return 0 + (1 - 0) * ((x - min[c]) / (max[c] - min[c])); }
  double Unscaled(double output) const { return min[2] + (output - 0.1) / (0.9 - 0.1) * (max[2] - min[2]); }
};

Scaling ScalingOf(const std::vector<Row>& rows) {
  Scaling s;
  for (int c = 0; c < 3; ++c) {
    s.min[c] = 1e300;
    s.max[c] = -1e300;
  }
  for (const Row& row : rows) {
    const double values[3] = {row.x1, row.x2, row.y};
    for (int c = 0; c < 3; ++c) {
      s.min[c] = std::min(s.min[c], values[c]);
      s.max[c] = std::max(s.max[c], values[c]);
    }
  }
  return s;
}

// The network's inputs for a row, as the trainers hold them: x1, the
// colours blue, green, red one-hot, x2; each rounded to its six-byte value.
std::vector<double> Inputs(const Row& row, const Scaling& s) {
  return {ref::RoundToSixByte(s.Input(0, row.x1)), row.colour == "blue" ? 1.0 : 0.0, row.colour == "green" ? 1.0 : 0.0,
          row.colour == "red" ? 1.0 : 0.0, ref::RoundToSixByte(s.Input(1, row.x2))};
}

// The trained folder, and the reference network with its weights.
class Trained {
 public:
  Trained(const Form& form, const std::string& csv, const std::string& extra = "") {
    dir_.Write("in.csv", csv);
    const ToolResult imported = RunTool(
        "bpimport", "--test-fraction 0 --epochs 300 --interval 10 --hidden 4 " + extra + " in.csv", dir_.path());
    EXPECT_EQ(imported.exitCode, 0) << imported.errors;
    // A fixed start, so that the run is the same every time.
    const int in = 5, hidden = 4, out = form.classTarget ? 2 : 1;
    std::vector<double> weights;
    std::uint32_t state = 2026;
    for (int n = 0; n < (in + 1) * hidden + (hidden + 1) * out; ++n) {
      state = state * 134775813u + 1u;
      weights.push_back(static_cast<int>((state >> 16) % 100) / 100.0 - 0.5);
    }
    dir_.Write("vahy.dat", Records(weights));
    EXPECT_EQ(RunProgram("bpbatch", dir_, "P").exitCode, 0);
    std::vector<std::string> values;
    for (const std::string& line : Split(dir_.Read("setup.txt"), '\n'))
      values.push_back(line.substr(0, line.find(' ')));
    values.resize(8);
    setup_ = ref::SetupFromText(values);
    EXPECT_EQ(setup_.inputCount, in);
    EXPECT_EQ(setup_.outputCount, out);
  }

  const ScratchDir& dir() const { return dir_; }

  std::vector<double> Outputs(const std::vector<double>& inputs) const {
    ref::Network n(ref::Rule::kBatch, setup_);
    ref::LoadWeightRecords(n, ParseRecords(dir_.Read("vahy.dat")));
    for (std::size_t i = 0; i < inputs.size(); ++i) n.inputs[i + 1] = inputs[i];
    ref::ForwardPass(n);
    return std::vector<double>(n.outputOut.begin() + 1, n.outputOut.end());
  }

 private:
  ScratchDir dir_;
  ref::Setup setup_;
};

const Form kForms[] = {
    {"CommaFullStops", ',', false, false, false, "\n", false},
    {"SemicolonDecimalCommas", ';', true, false, false, "\r\n", false},
    {"QuotedHeaderClassWords", ',', false, true, false, "\r\n", true},
    {"ByteOrderMarkTabs", '\t', true, false, true, "\n", false},
    {"SemicolonClasses", ';', true, true, true, "\r\n", true},
};

void PrintTo(const Form& form, std::ostream* os) { *os << form.name; }

class UnitsFormTest : public ::testing::TestWithParam<Form> {};

// Rows in the file's own form, by name in another order, by position with
// the input columns only and with every column, a blank line between:
// each output in the target's units (or the class and the outputs), as
// computed here, within 1e-9.
TEST_P(UnitsFormTest, PredictionsAreInTheDataOwnUnits) {
  const Form& form = GetParam();
  const std::vector<Row> rows = Rows();
  const Trained run(form, Csv(rows, form));
  const Scaling scaling = ScalingOf(rows);
  // New rows, inside and outside the training range.
  const std::vector<Row> asked = {{1.1, 7.5, "green", 0, ""}, {0.5, 25, "red", 0, ""}, {3.0, 30, "blue", 0, ""}};
  std::vector<std::string> header;
  for (const char* name : {"x2", "colour", "x1"}) header.push_back(Field(name, form));
  std::string byName = (form.byteOrderMark ? "\xEF\xBB\xBF" : "") + Line(header, form);
  std::string byPosition;
  for (const Row& row : asked) {
    const std::vector<std::string> all = Fields(row, form);
    byName += Line({all[2], all[1], all[0]}, form) + form.lineEnd;  // a blank line after each
    byPosition += Line({all[0], all[1], all[2]}, form) + Line(all, form);
  }
  for (const bool named : {true, false}) {
    const std::string& input = named ? byName : byPosition;
    const ToolResult result = RunTool("bpreport", "--predict -", run.dir().path(), input);
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(result.errors, "");
    const std::vector<std::string> lines = Split(result.output, '\n');
    ASSERT_EQ(lines.size(), named ? 7u : 6u) << result.output;
    for (std::size_t n = 0; n < lines.size(); ++n) {
      // By name: the header and the blank lines give blank lines.
      if (named && n % 2 == 0) {
        EXPECT_EQ(lines[n], "") << "line " << n + 1;
        continue;
      }
      const Row& row = asked[n / 2];
      const std::vector<double> expected = run.Outputs(Inputs(row, scaling));
      const std::vector<std::string> cells = Split(lines[n], '\t');
      if (form.classTarget) {
        ASSERT_EQ(cells.size(), 3u) << lines[n];
        EXPECT_EQ(cells[0], expected[0] >= expected[1] ? "high" : "low") << lines[n];
        for (int k = 0; k < 2; ++k)
          EXPECT_TRUE(Near(std::strtod(cells[1 + k].c_str(), nullptr), expected[k])) << lines[n];
      } else {
        ASSERT_EQ(cells.size(), 1u) << lines[n];
        const double distance = std::strtod(cells[0].c_str(), nullptr);
        EXPECT_TRUE(Near(distance, scaling.Unscaled(expected[0])))
            << lines[n] << " against " << scaling.Unscaled(expected[0]);
      }
    }
  }
}

// The summary: a numeric target's errors in its units beside the scaled
// sums, a class target's confusion table by the classes' names; the CSV
// table in the data's own terms; --raw as without scaling.txt.
TEST_P(UnitsFormTest, SummaryAndTableNameTheUnitsAndTheClasses) {
  const Form& form = GetParam();
  const std::vector<Row> rows = Rows();
  const Trained run(form, Csv(rows, form));
  const Scaling scaling = ScalingOf(rows);
  double absolute = 0, squared = 0;
  int correct = 0;
  std::vector<std::vector<double>> outputs;
  for (const Row& row : rows) {
    outputs.push_back(run.Outputs(Inputs(row, scaling)));
    if (form.classTarget) {
      correct += (outputs.back()[0] >= outputs.back()[1] ? "high" : "low") == row.kind;
    } else {
      // Target and output each back in the units; the target as data.txt
      // rounded it.
      const double target =
          ref::RoundToSixByte(0.1 + (0.9 - 0.1) * ((row.y - scaling.min[2]) / (scaling.max[2] - scaling.min[2])));
      const double error = scaling.Unscaled(target) - scaling.Unscaled(outputs.back()[0]);
      absolute += std::fabs(error);
      squared += error * error;
    }
  }
  const ToolResult summary = RunTool("bpreport", "", run.dir().path());
  ASSERT_EQ(summary.exitCode, 0) << summary.errors;
  const std::string& text = summary.output;
  auto value = [&](const std::string& label) {
    const std::size_t at = text.find("\n" + label);
    return at == std::string::npos ? -1.0 : std::strtod(text.c_str() + at + 1 + label.size(), nullptr);
  };
  if (form.classTarget) {
    EXPECT_NE(text.find("  accuracy                " + std::to_string(correct) + " of 24"), std::string::npos) << text;
    EXPECT_NE(text.find("  confusion table         rows: target class, columns: largest output\n" +
                        std::string(28, ' ') + "high  low\n" + std::string(20, ' ') + "high  "),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("mean absolute error"), std::string::npos);
  } else {
    EXPECT_NEAR(value("  mean absolute error"), absolute / 24, 1e-5 * absolute / 24) << text;
    EXPECT_NEAR(value("  root mean squared error"), std::sqrt(squared / 24), 1e-5 * std::sqrt(squared / 24)) << text;
    EXPECT_NE(text.find(" in the units of y\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("accuracy"), std::string::npos) << text;
  }

  const ToolResult table = RunTool("bpreport", "--csv", run.dir().path());
  ASSERT_EQ(table.exitCode, 0) << table.errors;
  const std::vector<std::string> lines = Split(table.output, '\n');
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(lines[0], form.classTarget ? "set,pattern,x1,colour,x2,kind,kind predicted,kind output high,kind output low"
                                       : "set,pattern,x1,colour,x2,y,y predicted,y error");
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::vector<std::string> cells = Split(lines[r + 1], ',');
    ASSERT_EQ(cells.size(), form.classTarget ? 9u : 8u) << lines[r + 1];
    EXPECT_NEAR(std::strtod(cells[2].c_str(), nullptr), rows[r].x1, 1e-9) << lines[r + 1];
    EXPECT_EQ(cells[3], rows[r].colour);
    EXPECT_NEAR(std::strtod(cells[4].c_str(), nullptr), rows[r].x2, 1e-9) << lines[r + 1];
    if (form.classTarget) {
      EXPECT_EQ(cells[5], rows[r].kind);
      EXPECT_EQ(cells[6], outputs[r][0] >= outputs[r][1] ? "high" : "low");
      EXPECT_TRUE(Near(std::strtod(cells[7].c_str(), nullptr), outputs[r][0])) << lines[r + 1];
    } else {
      EXPECT_NEAR(std::strtod(cells[5].c_str(), nullptr), rows[r].y, 1e-9) << lines[r + 1];
      EXPECT_TRUE(Near(std::strtod(cells[6].c_str(), nullptr), scaling.Unscaled(outputs[r][0]))) << lines[r + 1];
    }
  }

  const ToolResult raw = RunTool("bpreport", "--csv --raw", run.dir().path());
  ASSERT_EQ(raw.exitCode, 0) << raw.errors;
  EXPECT_EQ(raw.output.substr(0, raw.output.find('\n')),
            form.classTarget
                ? "set,pattern,input1,input2,input3,input4,input5,target1,target2,output1,output2,error1,error2"
                : "set,pattern,input1,input2,input3,input4,input5,target1,output1,error1");
}

INSTANTIATE_TEST_SUITE_P(Forms, UnitsFormTest, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

// A bad row left out by bpimport (--skip-bad) leaves the scaling of the
// others, and --raw predicts from the network's own inputs as before.
TEST(UnitsTest, ASkippedRowAndRawPredictions) {
  const Form form = kForms[0];
  const std::vector<Row> rows = Rows();
  std::string csv = Csv(rows, form);
  csv.insert(csv.find('\n') + 1, "1.5,red,x7,3\n");
  const Trained run(form, csv, "--skip-bad");
  const Scaling scaling = ScalingOf(rows);
  const Row row{2.0, 10, "blue", 0, ""};
  const std::vector<double> inputs = Inputs(row, scaling);
  const ToolResult units = RunTool("bpreport", "--predict -", run.dir().path(), "2.0,blue,10\n");
  ASSERT_EQ(units.exitCode, 0) << units.errors;
  EXPECT_TRUE(Near(std::strtod(units.output.c_str(), nullptr), scaling.Unscaled(run.Outputs(inputs)[0])))
      << units.output;
  std::string numbers;
  for (const double v : inputs) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g ", v);
    numbers += text;
  }
  const ToolResult raw = RunTool("bpreport", "--predict - --raw", run.dir().path(), numbers + "\n");
  ASSERT_EQ(raw.exitCode, 0) << raw.errors;
  EXPECT_TRUE(Near(std::strtod(raw.output.c_str(), nullptr), run.Outputs(inputs)[0])) << raw.output;
}

// A bad row to predict from: one line on standard error naming the line
// and the column, nothing on standard output, exit code 2.
struct RowError {
  const char* name;
  int form;  // in kForms
  std::string input;
  std::string message;
};

void PrintTo(const RowError& c, std::ostream* os) { *os << c.name; }

class UnitsErrorTest : public ::testing::TestWithParam<RowError> {};

TEST_P(UnitsErrorTest, NamesTheLineAndTheColumn) {
  const RowError& c = GetParam();
  ScratchDir out;
  out.Write("rows.csv", c.input);
  const Trained run(kForms[c.form], Csv(Rows(), kForms[c.form]));
  for (const std::string& arguments : {std::string("--predict -"), "--predict '" + out.File("rows.csv") + "'"}) {
    const ToolResult result = RunTool("bpreport", arguments, run.dir().path(), c.input);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.output, "");
    const std::string name = arguments == "--predict -" ? "standard input" : out.File("rows.csv");
    EXPECT_EQ(result.errors, "bpreport: " + name + ": " + c.message + "\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UnitsErrorTest,
    ::testing::Values(
        RowError{"NotANumber", 1, "x1;colour;x2\r\n1,5;red;2\r\n1,5;red;2x\r\n",
                 "line 3, column 3 (x2): \"2x\" is not a number"},
        RowError{"UnknownClass", 0, "1.5,purple,2\n",
                 "line 1, column 2 (colour): \"purple\" is none of the "
                 "column's values (blue, green, red)"},
        RowError{"MissingValue", 1, "\r\nx2;x1;colour\r\n3;;red\r\n", "line 3, column 2 (x1): missing value"},
        RowError{"UnclosedQuote", 2, "\"1.5\",\"red,2\n", "line 1, column 2: a quoted field that is never closed"},
        RowError{"TextAfterQuote", 2, "\"x1\",\"colour\",\"x2\"\n\"1.5\"x,red,2\n",
                 "line 2, column 1 (x1): text after the closing quote of a field"},
        RowError{"WrongCount", 1, "1,5;red\r\n",
                 "line 1: the row has 2 fields; it holds the 3 input columns or all 4 columns, separated by "
                 "semicolons as scaling.txt says"},
        RowError{"AnotherDelimiter", 1, "1.5,red,2\r\n",
                 "line 1: the row has 1 field; it holds the 3 input columns or all 4 columns, separated by "
                 "semicolons as scaling.txt says"},
        RowError{"RowShorterThanItsHeader", 0, "x1,colour,x2\n1,red\n", "line 2: the row has 2 fields, the header 3"},
        RowError{"HeaderWithoutAnInput", 0, "x1,colour,y\n1,red,2\n",
                 "line 1: the header lacks the input column \"x2\""},
        // x1 in 0.5..2: (1e300 - 0.5) / (2 - 0.5).
        RowError{"BeyondTheNetwork", 0, "1e300,red,2\n",
                 "line 1, column 1 (x1): \"1e300\" becomes 6.666666666666667e299, beyond the numbers the network "
                 "reads (about 1.7e38)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A scaling.txt that bpimport did not write, or that does not fit the
// network, is an error naming it; --raw leaves it out.
TEST(UnitsTest, ABadScalingIsAnError) {
  const Trained run(kForms[0], Csv(Rows(), kForms[0]));
  const std::string good = run.dir().Read("scaling.txt");
  struct Case {
    std::string text, message;
  };
  const Case cases[] = {
      {"scaling 2\n", "scaling.txt, line 1: not a scaling.txt of bpimport (it begins with \"scaling 1\")"},
      {good + "column 5 \"z\" target number 0 1 0.1 0.9\n",
       "scaling.txt: 5 inputs and 2 outputs, but the network of setup.txt has 5 inputs and 1 output (--raw leaves "
       "scaling.txt out)"},
  };
  for (const Case& c : cases) {
    run.dir().Write("scaling.txt", c.text);
    const ToolResult result = RunTool("bpreport", "", run.dir().path());
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors.rfind("bpreport: " + c.message, 0), 0u) << result.errors;
    EXPECT_EQ(RunTool("bpreport", "--raw", run.dir().path()).exitCode, 0);
  }
}

}  // namespace
}  // namespace bp::test
