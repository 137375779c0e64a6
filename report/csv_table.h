// The table of every pattern as CSV, for spreadsheets and plotting tools:
// a header line, then one line per pattern of the training set and then
// of the test set,
//   set,pattern,target1..targetK,output1..outputK,error1..errorK
// set being "training" or "test", patterns numbered from 1 in each set,
// error = target - output; values as AppendValue writes them. LF line ends.
#pragma once

#include "report/evaluate.h"
#include "report/output.h"

namespace bp::report {

// Writes the table from the first pattern of each set; CheckPatterns
// first, so that a failure comes before the table's first byte.
void WritePatternTable(Network& network, PatternSet& training, PatternSet& test, int decimals, Output& out,
                       Language language);

}  // namespace bp::report
