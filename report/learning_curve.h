// The learning curve: a self-contained SVG picture of the logged training
// and test errors of perform.txt against the epoch (the n-th line belongs
// to epoch n * reportInterval), axes labelled and scaled, the lowest test
// error marked with a label placed where it covers no curve.
#pragma once

#include <cstdint>
#include <string>

#include "report/language.h"
#include "report/run_files.h"

namespace bp::report {

// What the curve shows of each set (0 training, 1 test, 2 validation): the log's sums
// divided by `divisor` (the set's patterns for the mean squared error per
// pattern, 1 for the sums themselves); a set of `drawn` false is left out
// (a set without patterns has no mean).
struct CurveSets {
  bool sums = false;  // the log's sums as they are
  double divisor[3] = {1, 1, 1};
  bool drawn[3] = {true, true, true};  // 2: the validation set, with its log
  std::uint64_t patterns[3] = {};
};

// `figures` are those of `log` (MeasureLog), which is read once more for
// the points; it has lines of two numbers (figures.read > 0) and `sets`
// draws at least one set. `logScale`: the error axis in powers of ten; an
// error of 0 is drawn on the axis' floor. Texts in `language`, in UTF-8.
// The picture's size is bounded by its width, whatever the length of the
// log.
// With `validation` (performv.txt, its figures `validationFigures`) the
// validation set's curve is drawn too, and its lowest error is the one
// marked.
std::string LearningCurveSvg(PerformFile& log, const LogFigures& figures, std::uint16_t reportInterval,
                             const CurveSets& sets, bool logScale, Language language,
                             PerformFile* validation = nullptr, const LogFigures* validationFigures = nullptr);

}  // namespace bp::report
