// The files of a finished run, for the tests of bpreport.
#pragma once

#include <map>
#include <string>

#include "support/e2e.h"

namespace bp::test {

// A finished run of a 3-4-2 network (reportInterval 2, 6 epochs) written as
// the programs write it: fixed weights, one-hot targets, three log lines.
void WriteReportRun(const ScratchDir& dir, int trainingPatterns = 9, int testPatterns = 6);

// A scaling.txt for the run of WriteReportRun, as bpimport writes one: the
// inputs a, b and c in -0.5..0.5 from columns of 0..8, the targets the
// classes "odd" and "even" of a column "kind", from a CSV file with commas
// and a header.
void WriteReportScaling(const ScratchDir& dir);

// Every file of the folder with its bytes.
std::map<std::string, std::string> FolderContents(const ScratchDir& dir);

}  // namespace bp::test
