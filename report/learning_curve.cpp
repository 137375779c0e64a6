#include "report/learning_curve.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace bp::report {
namespace {

// The picture, in pixels: the plot area and the room around it.
constexpr double kWidth = 800, kHeight = 480;
constexpr double kLeft = 80, kRight = 775, kTop = 50, kBottom = 410;

const char* const kTrainingColour = "#1f62b4";
const char* const kTestColour = "#d1421b";

std::string Number(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The step of about `count` ticks over `range`: 1, 2 or 5 times a power of ten.
double NiceStep(double range, int count) {
  const double raw = range / count;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  const double m = raw / power;
  return (m <= 1 ? 1 : m <= 2 ? 2 : m <= 5 ? 5 : 10) * power;
}

int DecimalsOf(double step) { return std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9))); }

// A scale from values to pixels.
struct Axis {
  double low, high;  // in values (log scale: their logarithms)
  double from, to;   // in pixels
  bool log = false;
  double Pixel(double value) const {
    double v = value;
    if (log) v = value > 0 ? std::log10(value) : low;
    v = std::clamp(v, low, high);
    return from + (v - low) / (high - low) * (to - from);
  }
};

// The points of one curve, taken in their order; where many fall into one
// pixel column, its first, lowest, highest and last point keep the shape
// (of equals the first).
class Curve {
 public:
  Curve(std::uint64_t interval, const Axis& x, const Axis& y, const char* colour)
      : interval_(interval), x_(x), y_(y), colour_(colour) {}

  void Add(std::uint64_t line, double value) {
    const long column = std::lround(std::floor(x_.Pixel(double((line + 1) * interval_))));
    if (count_ == 0 || column != column_) {
      if (count_ != 0) Keep();
      column_ = column;
      group_[0] = group_[1] = group_[2] = group_[3] = {line, value};
    } else {
      if (value < group_[1].value) group_[1] = {line, value};
      if (value > group_[2].value) group_[2] = {line, value};
      group_[3] = {line, value};
    }
    ++count_;
  }

  std::string Svg() {
    Keep();
    if (kept_ == 1)  // one point: a dot
      return "<circle cx=\"" + Number(x_.Pixel(double(interval_)), 1) + "\" cy=\"" + Number(y_.Pixel(first_), 1) +
             "\" r=\"2.5\" fill=\"" + colour_ + "\"/>\n";
    return std::string("<polyline fill=\"none\" stroke=\"") + colour_ + "\" stroke-width=\"1.5\" points=\"" +
           points_ + "\"/>\n";
  }

 private:
  struct Point {
    std::uint64_t line;
    double value;
  };

  // The group of the last column: its points in their order, each once.
  void Keep() {
    std::sort(group_, group_ + 4, [](const Point& a, const Point& b) { return a.line < b.line; });
    for (int i = 0; i < 4; ++i) {
      if (i > 0 && group_[i].line == group_[i - 1].line) continue;
      if (kept_ == 0) first_ = group_[i].value;
      if (!points_.empty()) points_ += ' ';
      points_ += Number(x_.Pixel(double((group_[i].line + 1) * interval_)), 1) + "," + Number(y_.Pixel(group_[i].value), 1);
      ++kept_;
    }
  }

  std::uint64_t interval_;
  const Axis& x_;
  const Axis& y_;
  const char* colour_;
  std::uint64_t count_ = 0;
  long column_ = 0;
  Point group_[4] = {};
  std::string points_;
  std::uint64_t kept_ = 0;
  double first_ = 0;
};

std::string Text(double x, double y, const std::string& text, const char* anchor = "middle",
                 const std::string& extra = "") {
  return "<text x=\"" + Number(x, 1) + "\" y=\"" + Number(y, 1) + "\" text-anchor=\"" + anchor + "\"" + extra + ">" +
         Escaped(text) + "</text>\n";
}

std::string Line(double x1, double y1, double x2, double y2, const char* stroke) {
  return "<line x1=\"" + Number(x1, 1) + "\" y1=\"" + Number(y1, 1) + "\" x2=\"" + Number(x2, 1) + "\" y2=\"" +
         Number(y2, 1) + "\" stroke=\"" + stroke + "\"/>\n";
}

}  // namespace

std::string LearningCurveSvg(PerformFile& log, const LogFigures& figures, std::uint16_t reportInterval,
                             bool logScale, Language language) {
  const std::uint64_t interval = reportInterval == 0 ? 1 : reportInterval;
  const std::uint64_t n = figures.lines;
  std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"800\" height=\"480\" viewBox=\"0 0 800 480\" "
      "font-family=\"sans-serif\" font-size=\"13\">\n";
  const std::string title = Say(language, "Learning curve", "Křivka učení");
  svg += "<title>" + Escaped(title) + "</title>\n";
  svg += "<rect width=\"" + Number(kWidth, 0) + "\" height=\"" + Number(kHeight, 0) + "\" fill=\"white\"/>\n";
  svg += Text((kLeft + kRight) / 2, 28, title, "middle", " font-size=\"16\"");

  // The epoch axis from 0 to a whole number of steps past the last epoch.
  const double last_epoch = double(std::max<std::uint64_t>(n, 1) * interval);
  const double x_step = NiceStep(last_epoch, 8);
  Axis x{0, std::ceil(last_epoch / x_step) * x_step, kLeft, kRight};

  // The error axis: from 0 to a whole number of steps past the largest sum,
  // or from the power of ten below the smallest positive sum to the one
  // above the largest.
  const double largest = figures.largest, smallest_positive = figures.smallestPositive;
  Axis y{0, 1, kBottom, kTop};
  double y_step = 0.2;
  if (logScale) {
    y.log = true;
    // A sum of 0 (a log line of 0.000) lies a power of ten below the
    // smallest positive sum.
    const bool zero = figures.zero;
    y.low = smallest_positive > 0 ? std::floor(std::log10(smallest_positive) + 1e-9) - (zero ? 1 : 0) : -3;
    y.high = largest > 0 ? std::ceil(std::log10(largest)) : 0;
    if (y.high <= y.low) y.high = y.low + 1;
  } else if (largest > 0) {
    y_step = NiceStep(largest, 6);
    y.high = std::ceil(largest / y_step) * y_step;
  }

  // Grid, ticks and their labels.
  svg += "<g stroke-width=\"1\">\n";
  for (int t = 0; t * x_step <= x.high + x_step / 2; ++t) {
    const double e = t * x_step;
    const double px = x.Pixel(e);
    svg += Line(px, kTop, px, kBottom, "#e4e4e4");
    svg += Line(px, kBottom, px, kBottom + 5, "black");
    svg += Text(px, kBottom + 20, Number(e, 0));
  }
  if (y.log) {
    for (double p = y.low; p <= y.high; p += 1) {
      const double py = y.from + (p - y.low) / (y.high - y.low) * (y.to - y.from);
      svg += Line(kLeft, py, kRight, py, "#e4e4e4");
      svg += Line(kLeft - 5, py, kLeft, py, "black");
      char label[32];
      std::snprintf(label, sizeof label, "%g", std::pow(10.0, p));
      svg += Text(kLeft - 9, py + 4, label, "end");
    }
  } else {
    const int decimals = DecimalsOf(y_step);
    for (int t = 0; t * y_step <= y.high + y_step / 2; ++t) {
      const double v = t * y_step;
      const double py = y.Pixel(v);
      svg += Line(kLeft, py, kRight, py, "#e4e4e4");
      svg += Line(kLeft - 5, py, kLeft, py, "black");
      svg += Text(kLeft - 9, py + 4, Number(v, decimals), "end");
    }
  }
  svg += "</g>\n";
  svg += "<rect x=\"" + Number(kLeft, 0) + "\" y=\"" + Number(kTop, 0) + "\" width=\"" + Number(kRight - kLeft, 0) +
         "\" height=\"" + Number(kBottom - kTop, 0) + "\" fill=\"none\" stroke=\"black\"/>\n";
  svg += Text((kLeft + kRight) / 2, kBottom + 45, Say(language, "epoch", "epocha"));
  const std::string y_label =
      Say(language, "sum of squared errors", "součet čtverců chyb") +
      (logScale ? Say(language, " (log scale)", " (logaritmická stupnice)") : std::string());
  svg += Text(22, (kTop + kBottom) / 2, y_label, "middle",
              " transform=\"rotate(-90 22 " + Number((kTop + kBottom) / 2, 1) + ")\"");

  if (n > 0) {
    Curve training(interval, x, y, kTrainingColour), test(interval, x, y, kTestColour);
    const std::uint64_t lines = log.Read([&](std::uint64_t line, double training_sum, double test_sum) {
      if (line < n) {
        training.Add(line, training_sum);
        test.Add(line, test_sum);
      }
    });
    if (lines != n)
      throw ReportError{Printable(log.path()) + ": " +
                        Say(language, "changed while it was read", "se změnil během čtení")};
    svg += training.Svg();
    svg += test.Svg();

    // The lowest test error (the first of equals).
    const std::uint64_t best = figures.lowestLine[1];
    const double bx = x.Pixel(double((best + 1) * interval)), by = y.Pixel(figures.lowest[1]);
    svg += "<circle cx=\"" + Number(bx, 1) + "\" cy=\"" + Number(by, 1) +
           "\" r=\"5\" fill=\"none\" stroke=\"black\" stroke-width=\"1.5\"/>\n";
    const std::string mark = Say(language, "lowest test error ", "nejnižší testovací chyba ") +
                             Number(figures.lowest[1], 3) + Say(language, " at epoch ", " v epoše ") +
                             std::to_string((best + 1) * interval);
    const bool right_half = bx > (kLeft + kRight) / 2;
    const double ty = by - 10 < kTop + 14 ? by + 20 : by - 10;
    svg += Text(right_half ? bx - 8 : bx + 8, ty, mark, right_half ? "end" : "start");
  }

  // The legend, top right inside the plot.
  const double lx = kRight - 170, ly = kTop + 18;
  svg += "<rect x=\"" + Number(lx - 10, 1) + "\" y=\"" + Number(ly - 14, 1) +
         "\" width=\"170\" height=\"44\" fill=\"white\" fill-opacity=\"0.85\" stroke=\"#bbbbbb\"/>\n";
  svg += std::string("<line x1=\"") + Number(lx, 1) + "\" y1=\"" + Number(ly - 4, 1) + "\" x2=\"" + Number(lx + 24, 1) +
         "\" y2=\"" + Number(ly - 4, 1) + "\" stroke=\"" + kTrainingColour + "\" stroke-width=\"2\"/>\n";
  svg += Text(lx + 32, ly, Say(language, "training set", "trénovací množina"), "start");
  svg += std::string("<line x1=\"") + Number(lx, 1) + "\" y1=\"" + Number(ly + 16, 1) + "\" x2=\"" +
         Number(lx + 24, 1) + "\" y2=\"" + Number(ly + 16, 1) + "\" stroke=\"" + kTestColour +
         "\" stroke-width=\"2\"/>\n";
  svg += Text(lx + 32, ly + 20, Say(language, "test set", "testovací množina"), "start");
  svg += "</svg>\n";
  return svg;
}

}  // namespace bp::report
