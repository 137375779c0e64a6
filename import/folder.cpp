/*
 * Formats the learning settings and the encoded patterns as text for the trainers, with CR LF line
 * ends. Numbers that are not whole pass through one formatter, so settings and patterns share the
 * same short form. The setup text takes its input and output counts from the scaling, and the
 * pattern text needs the same two counts to cut the flat list of values into lines. The default
 * rules are separate helpers that SetupText does not call: the settings must be filled in
 * beforehand.
 */
#include "import/folder.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace bp::import {
namespace {

// The value padded to eight columns, a blank and the remark.
void AppendLine(std::string& out, const std::string& value, const std::string& remark) {
  out += value;
  // A value of three characters gets five blanks, so the remarks line up; one of eight or more
  // still gets a single blank, which keeps value and remark apart.
  out.append(value.size() < 8 ? 8 - value.size() : 1, ' ');
  out += remark;
  out += "\r\n";
}

// The names of the columns of a role, when they make a short remark.
std::string Names(const Scaling& scaling, Role role) {
  std::string list;
  for (const ColumnScaling& column : scaling.columns) {
    if (column.role != role) continue;
    list += (list.empty() ? "" : ", ") + (column.name.empty() ? std::string("?") : report::Printable(column.name));
    if (column.kind == ColumnScaling::Kind::kClasses)
      list += " (" + std::to_string(column.classes.size()) + (column.classes.size() == 1 ? " class)" : " classes)");
  }
  // A list longer than 60 bytes is dropped whole, not cut short.
  return list.size() <= 60 ? ": " + list : "";
}

}  // namespace

int DefaultHidden(std::size_t inputs, std::size_t outputs) {
  // Adding 1 before halving rounds up: 4 inputs and 3 outputs give 4. With 2 and 1 the half is 2,
  // and the minimum raises it to 3.
  return static_cast<int>(std::max<std::size_t>(3, (inputs + outputs + 1) / 2));
}

double DefaultRate(std::size_t trainingPatterns) {
  // Taking at least 1 avoids a division by zero. 120 patterns give about 0.083; up to 5 patterns
  // give the cap of 2.
  return std::min(kGreatestRate, kRateBudget / static_cast<double>(std::max<std::size_t>(1, trainingPatterns)));
}

std::string PatternToken(double value) {
  if (std::fabs(value) < 1e-40) return "0";
  // The shortest form of a double fits this buffer easily, so the error code is not looked at.
  char text[64];
  const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
  std::string token(text, result.ptr);
  // to_chars writes the exponent as e+20 or e-05; the trainers' integer
  // form takes e20 and e-5 as well, which is shorter.
  const std::size_t e = token.find('e');
  if (e != std::string::npos) {
    std::string exponent = token.substr(e + 1);
    const bool negative = exponent[0] == '-';
    if (exponent[0] == '+' || exponent[0] == '-') exponent.erase(0, 1);
    // Leading zeros go, but the last digit stays even if it is a zero. 1e-05 becomes 1e-5, and
    // 1e+20 becomes 1e20.
    exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
    token = token.substr(0, e + 1) + (negative ? "-" : "") + exponent;
  }
  return token;
}

std::string SetupText(const Scaling& scaling, const Settings& settings, std::size_t trainingPatterns, bool rateGiven) {
  std::string out;
  // The order of these calls is the order of the values in the file.
  AppendLine(out, std::to_string(scaling.InputCount()), "inputCount" + Names(scaling, Role::kInput));
  AppendLine(out, std::to_string(settings.hidden), "hiddenCount");
  AppendLine(out, std::to_string(scaling.OutputCount()), "outputCount" + Names(scaling, Role::kTarget));
  AppendLine(out, PatternToken(settings.tolerance), "tolerance");
  // The exact comparison works for a default rate, because std::min hands back the constant itself
  // when the cap applies.
  AppendLine(out, PatternToken(settings.rate),
             rateGiven ? "learningRate"
                       : "learningRate: " + PatternToken(kRateBudget) + " / " + std::to_string(trainingPatterns) +
                             " training patterns" +
                             (settings.rate == kGreatestRate ? ", at most " + PatternToken(kGreatestRate) : ""));
  AppendLine(out, std::to_string(settings.interval), "reportInterval: epochs per log line");
  AppendLine(out, std::to_string(settings.epochs), "epochLimit");
  AppendLine(out, std::to_string(settings.window),
             settings.window == 0  ? "trendWindow: 0 = stop after epochLimit epochs"
             : settings.window < 0 ? "trendWindow: below 0 = stop when every output is within tolerance"
                                   : "trendWindow: stop when the test error rises");
  return out;
}

std::string PatternText(const PatternSet& set, std::size_t inputs, std::size_t outputs) {
  std::string out;
  // The two counts must add up to the width the patterns were encoded with, or values slip from
  // one line to the next.
  const std::size_t width = inputs + outputs;
  for (std::size_t p = 0; p < set.size(); ++p) {
    for (std::size_t v = 0; v < width; ++v) {
      // With 4 inputs the tab comes before value 4, the first target.
      if (v > 0) out += v == inputs ? '\t' : ' ';
      out += PatternToken(set.values[p * width + v]);
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace bp::import
