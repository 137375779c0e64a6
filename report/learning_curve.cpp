/*
 * Builds the whole SVG document as one string, in painting order: background, grid and labels,
 * frame, curves, the mark of the lowest test error, legend. LearningCurveSvg first derives two
 * Axis scales from the log; everything placed by value then goes through them, so both curves
 * share one error scale. NiceStep picks round tick distances and the axis ends are rounded up to
 * them. Polyline thins long logs to a few points per pixel column, which bounds the size of the
 * picture.
 */
#include "report/learning_curve.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace bp::report {
namespace {

// The picture, in pixels: the plot area and the room around it.
constexpr double kWidth = 800, kHeight = 480;
// SVG's y grows downwards, so kBottom is the larger number, and the error axis runs from kBottom
// to kTop.
constexpr double kLeft = 80, kRight = 775, kTop = 50, kBottom = 410;

const char* const kTrainingColour = "#1f62b4";
const char* const kTestColour = "#d1421b";

std::string Number(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Enough for text between tags. Quotes pass unchanged, so the result is not fit for an attribute
// value.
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
  // The range must be above 0 for the logarithm. For 1000 epochs and 8 ticks raw is 125, power 100
  // and m 1.25, so the step is 200 and the axis gets 5 intervals.
  const double raw = range / count;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  const double m = raw / power;
  return (m <= 1 ? 1 : m <= 2 ? 2 : m <= 5 ? 5 : 10) * power;
}

// The decimals a tick label needs: 0.2 gives 1, 0.05 gives 2, and steps of 1 or more give 0. The
// small addition keeps a power of ten such as 0.001 from being rounded down to the next one.
int DecimalsOf(double step) { return std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9))); }

// A scale from values to pixels.
struct Axis {
  // The two must differ, since Pixel divides by their distance.
  double low, high;  // in values (log scale: their logarithms)
  double from, to;   // in pixels
  bool log = false;
  double Pixel(double value) const {
    double v = value;
    // A value of 0 has no logarithm and is put on the axis floor.
    if (log) v = value > 0 ? std::log10(value) : low;
    v = std::clamp(v, low, high);
    // Also works with from above to: on an error axis of 0 to 1 from pixel 410 to 50, the value
    // 0.5 lands on 230. The clamp before it keeps points inside the plot.
    return from + (v - low) / (high - low) * (to - from);
  }
};

// The points of one curve; where many fall into one pixel column, its
// first, lowest, highest and last point keep the shape.
std::string Polyline(const std::vector<double>& values, std::uint64_t interval, const Axis& x, const Axis& y,
                     const char* colour) {
  std::vector<std::size_t> kept;
  const std::size_t n = values.size();
  for (std::size_t begin = 0; begin < n;) {
    // Index 0 is the first logged epoch, which is `interval` and not 0, hence the + 1 wherever an
    // index becomes an epoch.
    const long column = std::lround(std::floor(x.Pixel(double((begin + 1) * interval))));
    std::size_t end = begin, low = begin, high = begin;
    // The first pass compares the point at begin with its own column, so each group holds at least
    // one point and the outer loop advances.
    while (end < n && std::lround(std::floor(x.Pixel(double((end + 1) * interval)))) == column) {
      if (values[end] < values[low]) low = end;
      if (values[end] > values[high]) high = end;
      ++end;
    }
    std::size_t group[4] = {begin, low, high, end - 1};
    // Sorting the indices restores the order of epochs, and equal neighbours are skipped below. A
    // column holding points 4 to 9 with its lowest at 4 and highest at 7 keeps 4, 7 and 9.
    std::sort(group, group + 4);
    for (std::size_t i = 0; i < 4; ++i)
      if (i == 0 || group[i] != group[i - 1]) kept.push_back(group[i]);
    begin = end;
  }
  std::string points;
  for (std::size_t i : kept) {
    if (!points.empty()) points += ' ';
    points += Number(x.Pixel(double((i + 1) * interval)), 1) + "," + Number(y.Pixel(values[i]), 1);
  }
  // This happens only for a log of one line, because two or more points in a column keep at least
  // the first and the last. A polyline of one point would show nothing.
  if (kept.size() == 1) {  // one point: a dot
    return "<circle cx=\"" + Number(x.Pixel(double(interval)), 1) + "\" cy=\"" + Number(y.Pixel(values[0]), 1) +
           "\" r=\"2.5\" fill=\"" + colour + "\"/>\n";
  }
  return std::string("<polyline fill=\"none\" stroke=\"") + colour + "\" stroke-width=\"1.5\" points=\"" + points +
         "\"/>\n";
}

// `extra` goes into the tag as it is, so it has to begin with a space and hold complete
// attributes; only the text itself is escaped.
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

std::string LearningCurveSvg(const PerformLog& log, std::uint16_t reportInterval, bool logScale,
                             Language language) {
  // An interval of 0 would put all points on epoch 0, so it counts as 1.
  const std::uint64_t interval = reportInterval == 0 ? 1 : reportInterval;
  const std::size_t n = log.training.size();
  std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"800\" height=\"480\" viewBox=\"0 0 800 480\" "
      "font-family=\"sans-serif\" font-size=\"13\">\n";
  const std::string title = Say(language, "Learning curve", "Křivka učení");
  svg += "<title>" + Escaped(title) + "</title>\n";
  svg += "<rect width=\"" + Number(kWidth, 0) + "\" height=\"" + Number(kHeight, 0) + "\" fill=\"white\"/>\n";
  svg += Text((kLeft + kRight) / 2, 28, title, "middle", " font-size=\"16\"");

  // The epoch axis from 0 to a whole number of steps past the last epoch.
  const double last_epoch = double(std::max<std::size_t>(n, 1) * interval);
  const double x_step = NiceStep(last_epoch, 8);
  Axis x{0, std::ceil(last_epoch / x_step) * x_step, kLeft, kRight};

  // The error axis: from 0 to a whole number of steps past the largest sum,
  // or from the power of ten below the smallest positive sum to the one
  // above the largest.
  double largest = 0, smallest_positive = 0;
  for (const auto* values : {&log.training, &log.test})
    for (double v : *values) {
      largest = std::max(largest, v);
      if (v > 0 && (smallest_positive == 0 || v < smallest_positive)) smallest_positive = v;
    }
  // These limits and the step of 0.2 remain on a linear scale when no sum is above 0.
  Axis y{0, 1, kBottom, kTop};
  double y_step = 0.2;
  if (logScale) {
    y.log = true;
    // A sum of 0 (a log line of 0.000) lies a power of ten below the
    // smallest positive sum.
    bool zero = false;
    for (const auto* values : {&log.training, &log.test})
      for (double v : *values) zero |= v <= 0;
    // With a smallest positive sum of 0.03 the logarithm is about -1.5 and the floor -2, so the
    // axis starts at 0.01, or at 0.001 when there is also a 0. Without a positive sum it starts at
    // 0.001.
    y.low = smallest_positive > 0 ? std::floor(std::log10(smallest_positive) + 1e-9) - (zero ? 1 : 0) : -3;
    y.high = largest > 0 ? std::ceil(std::log10(largest)) : 0;
    // When all sums are the same power of ten both ends coincide, and Pixel would divide by 0.
    if (y.high <= y.low) y.high = y.low + 1;
  } else if (largest > 0) {
    // A largest sum of 13 gives 13 / 6 = 2.17, so the step is 5 and the axis ends at 15.
    y_step = NiceStep(largest, 6);
    y.high = std::ceil(largest / y_step) * y_step;
  }

  // Grid, ticks and their labels.
  svg += "<g stroke-width=\"1\">\n";
  // Ticks are multiples of the step rather than a running sum, so rounding does not pile up; the
  // half step of slack makes sure the last tick is drawn.
  for (int t = 0; t * x_step <= x.high + x_step / 2; ++t) {
    const double e = t * x_step;
    const double px = x.Pixel(e);
    svg += Line(px, kTop, px, kBottom, "#e4e4e4");
    svg += Line(px, kBottom, px, kBottom + 5, "black");
    svg += Text(px, kBottom + 20, Number(e, 0));
  }
  if (y.log) {
    for (double p = y.low; p <= y.high; p += 1) {
      // p is already a logarithm, and Pixel would take the logarithm a second time, so the
      // position is worked out here.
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

  // n counts the training sums, yet the mark below reads the test sums as well, so a log with
  // training sums must have test sums too.
  if (n > 0) {
    svg += Polyline(log.training, interval, x, y, kTrainingColour);
    svg += Polyline(log.test, interval, x, y, kTestColour);

    // The lowest test error (the first of equals).
    const std::size_t best =
        static_cast<std::size_t>(std::min_element(log.test.begin(), log.test.end()) - log.test.begin());
    const double bx = x.Pixel(double((best + 1) * interval)), by = y.Pixel(log.test[best]);
    svg += "<circle cx=\"" + Number(bx, 1) + "\" cy=\"" + Number(by, 1) +
           "\" r=\"5\" fill=\"none\" stroke=\"black\" stroke-width=\"1.5\"/>\n";
    const std::string mark = Say(language, "lowest test error ", "nejnižší testovací chyba ") +
                             Number(log.test[best], 3) + Say(language, " at epoch ", " v epoše ") +
                             std::to_string((best + 1) * interval);
    // The label extends towards the middle of the plot, to the left of a point in the right half,
    // so that it is not cut off at the edge.
    const bool right_half = bx > (kLeft + kRight) / 2;
    // The label sits above the point unless that is too near the top: at by = 60 the baseline 50
    // is less than 64, so it moves below, to 80.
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
