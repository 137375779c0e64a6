// The table of every pattern as CSV, for spreadsheets and plotting tools:
// a header line, then one line per pattern of the training set and then
// of the test set, set being "training" or "test", patterns numbered from
// 1 in each set; values as AppendValue writes them, LF line ends.
//
// Raw (without scaling.txt, or --raw):
//   set,pattern,input1..inputN,target1..targetK,output1..outputK,error1..errorK
// with error = target - output.
//
// In the data's own terms (scaling.txt): set, pattern, then every input
// column by its name, in its units (a column of classes as the class of
// its 1), then for every target column:
//   a column of numbers:  NAME,NAME predicted,NAME error
//     in its units, the error the target less the prediction;
//   a column of classes:  NAME,NAME predicted,NAME output CLASS...
//     the target's class, the class of the largest output, and the
//     outputs of its classes.
// A name holding a comma, a quote or a line end is quoted as CSV quotes.
#pragma once

#include "import/scaling.h"
#include "report/evaluate.h"
#include "report/output.h"

namespace bp::report {

// Writes the table from the first pattern of each set; CheckPatterns
// first, so that a failure comes before the table's first byte.
// `scaling` null for the raw form.
void WritePatternTable(Network& network, PatternSet& training, PatternSet& test, const import::Scaling* scaling,
                       int decimals, Output& out, Language language);

}  // namespace bp::report
