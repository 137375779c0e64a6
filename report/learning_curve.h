// The learning curve: a self-contained SVG picture of the logged training
// and test error sums of perform.txt against the epoch (the n-th line
// belongs to epoch n * reportInterval), axes labelled and scaled, the
// lowest test error marked.
#pragma once

#include <cstdint>
#include <string>

#include "report/language.h"
#include "report/run_files.h"

namespace bp::report {

// `figures` are those of `log` (MeasureLog), which is read once more for
// the points. `logScale`: the error axis in powers of ten; a sum of 0 is
// drawn on the axis' floor. Texts in `language`, in UTF-8. The picture's
// size is bounded by its width, whatever the length of the log.
std::string LearningCurveSvg(PerformFile& log, const LogFigures& figures, std::uint16_t reportInterval,
                             bool logScale, Language language);

}  // namespace bp::report
