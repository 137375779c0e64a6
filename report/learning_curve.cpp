#include "report/learning_curve.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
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
const char* const kValidationColour = "#2a9d3c";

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

struct Point {
  double x, y;
};

// A rectangle in pixels.
struct Box {
  double left, top, right, bottom;
  bool Overlaps(const Box& b) const { return left < b.right && b.left < right && top < b.bottom && b.top < bottom; }
  // Whether the segment from a to b passes through the box (Liang-Barsky).
  bool Crosses(Point a, Point b) const {
    double t0 = 0, t1 = 1;
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x - left, right - a.x, a.y - top, bottom - a.y};
    for (int i = 0; i < 4; ++i) {
      if (p[i] == 0) {
        if (q[i] < 0) return false;
        continue;
      }
      const double t = q[i] / p[i];
      if (p[i] < 0) {
        t0 = std::max(t0, t);
      } else {
        t1 = std::min(t1, t);
      }
      if (t0 > t1) return false;
    }
    return true;
  }
};

// The points of one curve, taken in their order; where many fall into one
// pixel column, its first, lowest, highest and last point keep the shape
// (of equals the first).
class Curve {
 public:
  Curve(std::uint64_t interval, double divisor, const Axis& x, const Axis& y, const char* colour)
      : interval_(interval), divisor_(divisor), x_(x), y_(y), colour_(colour) {}

  void Add(std::uint64_t line, double sum) {
    const double value = sum / divisor_;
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

  // Ends the curve; its points, left to right.
  const std::vector<Point>& Finish() {
    if (count_ != 0) Keep();
    count_ = 0;
    return points_;
  }

  std::string Svg() const {
    if (points_.size() == 1)  // one point: a dot
      return "<circle cx=\"" + Number(points_[0].x, 1) + "\" cy=\"" + Number(points_[0].y, 1) + "\" r=\"2.5\" fill=\"" +
             colour_ + "\"/>\n";
    std::string points;
    for (const Point& p : points_) {
      if (!points.empty()) points += ' ';
      points += Number(p.x, 1) + "," + Number(p.y, 1);
    }
    return std::string("<polyline fill=\"none\" stroke=\"") + colour_ + "\" stroke-width=\"1.5\" points=\"" + points +
           "\"/>\n";
  }

  // Whether the curve, as drawn, passes through the box (a dot counts as
  // its circle's square).
  bool Covers(const Box& box) const {
    if (points_.size() == 1) {
      const Point& p = points_[0];
      return box.Overlaps({p.x - 2.5, p.y - 2.5, p.x + 2.5, p.y + 2.5});
    }
    // The points go left to right: only the segments over the box's columns.
    auto from =
        std::lower_bound(points_.begin(), points_.end(), box.left, [](const Point& p, double x) { return p.x < x; });
    if (from != points_.begin()) --from;
    for (auto p = from; p + 1 != points_.end() && p->x <= box.right; ++p)
      if (box.Crosses(*p, *(p + 1))) return true;
    return false;
  }

 private:
  struct Logged {
    std::uint64_t line;
    double value;
  };

  // The group of the last column: its points in their order, each once.
  void Keep() {
    std::sort(group_, group_ + 4, [](const Logged& a, const Logged& b) { return a.line < b.line; });
    for (int i = 0; i < 4; ++i) {
      if (i > 0 && group_[i].line == group_[i - 1].line) continue;
      // Rounded as the picture writes them, so that what is checked is
      // what is drawn.
      const Point p{std::round(x_.Pixel(double((group_[i].line + 1) * interval_)) * 10) / 10,
                    std::round(y_.Pixel(group_[i].value) * 10) / 10};
      points_.push_back(p);
    }
  }

  std::uint64_t interval_;
  double divisor_;
  const Axis& x_;
  const Axis& y_;
  const char* colour_;
  std::uint64_t count_ = 0;
  long column_ = 0;
  Logged group_[4] = {};
  std::vector<Point> points_;
};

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

// The width of a text as the picture draws it, at most: font-size 13
// sans-serif is about 7 pixels a character on average; 7.5 is kept.
double TextWidth(const std::string& utf8) {
  std::size_t n = 0;
  for (char c : utf8)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return 7.5 * double(n);
}

// Where the label of the lowest test error goes: a box of `width` x
// `height` inside `area`, covering no curve, not the legend and not the
// mark at `mark`; of such places the nearest to the mark, tried on a grid
// of 5 pixels. Where every place covers a curve, the one that covers the
// fewest.
Box PlaceLabel(Point mark, double width, double height, const Box& area, const Box& legend,
               const std::vector<const Curve*>& curves) {
  struct Candidate {
    double distance;
    std::size_t order;  // of equal distances the first tried
    Box box;
  };
  std::vector<Candidate> candidates;
  constexpr double kStep = 5, kGap = 8;
  for (double left = area.left; left + width <= area.right; left += kStep)
    for (double top = area.top; top + height <= area.bottom; top += kStep) {
      const Box box{left, top, left + width, top + height};
      // The distance from the mark to the nearest point of the box.
      const double dx = std::max({box.left - mark.x, 0.0, mark.x - box.right});
      const double dy = std::max({box.top - mark.y, 0.0, mark.y - box.bottom});
      candidates.push_back({std::hypot(dx, dy), candidates.size(), box});
    }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.distance != b.distance ? a.distance < b.distance : a.order < b.order;
  });
  const Box mark_box{mark.x - kGap, mark.y - kGap, mark.x + kGap, mark.y + kGap};
  Box best = candidates.empty() ? Box{area.left, area.top, area.left + width, area.top + height} : candidates[0].box;
  std::size_t fewest = SIZE_MAX;
  for (const Candidate& c : candidates) {
    if (c.box.Overlaps(mark_box) || c.box.Overlaps(legend)) continue;
    std::size_t covered = 0;
    for (const Curve* curve : curves) covered += curve->Covers(c.box) ? 1 : 0;
    if (covered == 0) return c.box;
    if (covered < fewest) {
      fewest = covered;
      best = c.box;
    }
  }
  return best;
}

}  // namespace

std::string LearningCurveSvg(PerformFile& log, const LogFigures& figures, std::uint16_t reportInterval,
                             const CurveSets& sets, bool logScale, Language language, PerformFile* validation,
                             const LogFigures* validationFigures) {
  const std::uint64_t interval = reportInterval == 0 ? 1 : reportInterval;
  const std::uint64_t n = figures.lines;
  // The sets drawn: 0 training and 1 test from perform.txt, 2 validation
  // from performv.txt (column 0 of its figures).
  const int setCount = validation != nullptr && validationFigures != nullptr ? 3 : 2;
  auto drawnSet = [&](int c) { return c < setCount && sets.drawn[c]; };
  auto of = [&](int c) -> const LogFigures& { return c == 2 ? *validationFigures : figures; };
  auto column = [](int c) { return c == 2 ? 0 : c; };
  std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"800\" height=\"480\" viewBox=\"0 0 800 480\" "
      "font-family=\"sans-serif\" font-size=\"13\">\n";
  const std::string title = Say(language, "Learning curve", "Křivka učení");
  svg += "<title>" + Escaped(title) + "</title>\n";
  svg += "<rect width=\"" + Number(kWidth, 0) + "\" height=\"" + Number(kHeight, 0) + "\" fill=\"white\"/>\n";
  svg += Text((kLeft + kRight) / 2, 28, title, "middle", " font-size=\"16\"");

  // The epoch axis from 0 to a whole number of steps past the last epoch.
  const std::uint64_t longest = setCount == 3 ? std::max(n, validationFigures->lines) : n;
  const double last_epoch = double(std::max<std::uint64_t>(longest, 1) * interval);
  const double x_step = NiceStep(last_epoch, 8);
  Axis x{0, std::ceil(last_epoch / x_step) * x_step, kLeft, kRight};

  // The range of the values drawn: each set's sums divided by its divisor.
  double largest = 0, smallest_positive = 0;
  bool zero = false;
  for (int c = 0; c < setCount; ++c) {
    if (!drawnSet(c)) continue;
    largest = std::max(largest, of(c).largest[column(c)] / sets.divisor[c]);
    const double positive = of(c).smallestPositive[column(c)] / sets.divisor[c];
    if (positive > 0 && (smallest_positive == 0 || positive < smallest_positive)) smallest_positive = positive;
    zero |= of(c).zero[column(c)];
  }
  // The error axis: from 0 to a whole number of steps past the largest
  // value, or from the power of ten below the smallest positive value to
  // the one above the largest.
  Axis y{0, 1, kBottom, kTop};
  double y_step = 0.2;
  if (logScale) {
    y.log = true;
    // A value of 0 (a log line of 0.000) lies a power of ten below the
    // smallest positive one.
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
      (sets.sums ? Say(language, "sum of squared errors", "součet čtverců chyb")
                 : Say(language, "mean squared error per pattern", "střední čtvercová chyba na vzor")) +
      (logScale ? Say(language, " (log scale)", " (logaritmická stupnice)") : std::string());
  svg += Text(22, (kTop + kBottom) / 2, y_label, "middle",
              " transform=\"rotate(-90 22 " + Number((kTop + kBottom) / 2, 1) + ")\"");

  // The curves.
  Curve training(interval, sets.divisor[0], x, y, kTrainingColour), test(interval, sets.divisor[1], x, y, kTestColour),
      valid(interval, sets.divisor[2], x, y, kValidationColour);
  const std::uint64_t lines = log.Read(
      [&](std::uint64_t line, double training_sum, double test_sum) {
        if (line < n) {
          training.Add(line, training_sum);
          test.Add(line, test_sum);
        }
      },
      [](std::uint64_t, const std::string&) {});
  if (lines != n)
    throw ReportError{Printable(log.path()) + ": " +
                      Say(language, "changed while it was read", "se změnil během čtení")};
  if (setCount == 3) {
    const std::uint64_t validLines = validationFigures->lines;
    if (validation->Read([&](std::uint64_t line, double sum, double) { if (line < validLines) valid.Add(line, sum); },
                         [](std::uint64_t, const std::string&) {}) != validLines)
      throw ReportError{Printable(validation->path()) + ": " +
                        Say(language, "changed while it was read", "se změnil během čtení")};
  }
  std::vector<const Curve*> drawn;
  for (int c = 0; c < setCount; ++c) {
    Curve& curve = c == 0 ? training : c == 1 ? test : valid;
    curve.Finish();
    if (!sets.drawn[c]) continue;
    svg += curve.Svg();
    drawn.push_back(&curve);
  }

  // The legend, in a corner of the plot.
  const std::string names[3] = {Say(language, "training set", "trénovací množina"),
                                Say(language, "test set", "testovací množina"),
                                Say(language, "validation set", "validační množina")};
  std::string entries[3];
  double legend_width = 0;
  for (int c = 0; c < setCount; ++c) {
    entries[c] = names[c];
    if (!sets.sums)
      entries[c] += sets.drawn[c]
                        ? ", " + Count(language, sets.patterns[c], "pattern", "patterns", "vzor", "vzory", "vzorů")
                        : Say(language, ": no patterns", ": žádné vzory");
    legend_width = std::max(legend_width, TextWidth(entries[c]));
  }
  legend_width += 52;
  // In the first corner of the plot, top right, top left, bottom right,
  // bottom left, where it covers no curve (else top right).
  const double kLegendHeight = 24 + 20 * (setCount - 1), kInset = 8;
  const double right = kRight - kInset - legend_width, left = kLeft + kInset;
  const double top = kTop + 4, bottom = kBottom - 4 - kLegendHeight;
  const Box corners[4] = {{right, top, right + legend_width, top + kLegendHeight},
                          {left, top, left + legend_width, top + kLegendHeight},
                          {right, bottom, right + legend_width, bottom + kLegendHeight},
                          {left, bottom, left + legend_width, bottom + kLegendHeight}};
  Box legend = corners[0];
  for (const Box& box : corners)
    if (std::none_of(drawn.begin(), drawn.end(), [&](const Curve* curve) { return curve->Covers(box); })) {
      legend = box;
      break;
    }
  const double lx = legend.left + 10, ly = legend.top + 14;

  // The lowest test error (with a validation set the lowest validation
  // error, which the trend rule and --keep-best watch; the first line of
  // that value), with its label where it covers no curve.
  const int marked = drawnSet(2) ? 2 : 1;
  if (drawnSet(marked)) {
    const std::uint64_t best = of(marked).lowestLine[column(marked)];
    const double value = of(marked).lowest[column(marked)] / sets.divisor[marked];
    const Point mark{x.Pixel(double((best + 1) * interval)), y.Pixel(value)};
    char shown[64];
    if (sets.sums) {
      std::snprintf(shown, sizeof shown, "%.3f", value);
    } else {
      std::snprintf(shown, sizeof shown, "%.4g", value);
    }
    const std::string text = (marked == 2 ? Say(language, "lowest validation error ", "nejnižší validační chyba ")
                                          : Say(language, "lowest test error ", "nejnižší testovací chyba ")) +
                             shown +
                             Say(language, " at epoch ", " v epoše ") + std::to_string((best + 1) * interval);
    constexpr double kPad = 4, kTextHeight = 13;
    const Box box = PlaceLabel(mark, TextWidth(text) + 2 * kPad, kTextHeight + 2 * kPad,
                               {kLeft + 2, kTop + 2, kRight - 2, kBottom - 2}, legend, drawn);
    svg += "<circle cx=\"" + Number(mark.x, 1) + "\" cy=\"" + Number(mark.y, 1) +
           "\" r=\"5\" fill=\"none\" stroke=\"black\" stroke-width=\"1.5\"/>\n";
    // A leader from the mark to the label when it lies apart.
    const Point near{std::clamp(mark.x, box.left, box.right), std::clamp(mark.y, box.top, box.bottom)};
    if (std::hypot(near.x - mark.x, near.y - mark.y) > 20) svg += Line(mark.x, mark.y, near.x, near.y, "#555555");
    svg += "<rect class=\"label\" x=\"" + Number(box.left, 1) + "\" y=\"" + Number(box.top, 1) + "\" width=\"" +
           Number(box.right - box.left, 1) + "\" height=\"" + Number(box.bottom - box.top, 1) +
           "\" fill=\"white\" fill-opacity=\"0.85\"/>\n";
    svg += Text(box.left + kPad, box.bottom - kPad - 2, text, "start");
  }

  svg += "<rect class=\"legend\" x=\"" + Number(legend.left, 1) + "\" y=\"" + Number(legend.top, 1) + "\" width=\"" +
         Number(legend.right - legend.left, 1) +
         "\" height=\"" + Number(kLegendHeight, 0) + "\" fill=\"white\" fill-opacity=\"0.85\" stroke=\"#bbbbbb\"/>\n";
  for (int c = 0; c < setCount; ++c) {
    const double row = ly + 20 * c;
    svg += std::string("<line x1=\"") + Number(lx, 1) + "\" y1=\"" + Number(row - 4, 1) + "\" x2=\"" +
           Number(lx + 24, 1) + "\" y2=\"" + Number(row - 4, 1) + "\" stroke=\"" +
           (c == 0 ? kTrainingColour : c == 1 ? kTestColour : kValidationColour) + "\" stroke-width=\"2\"" +
           (sets.drawn[c] ? "" : " stroke-dasharray=\"2 3\"") + "/>\n";
    svg += Text(lx + 32, row, entries[c], "start");
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace bp::report
