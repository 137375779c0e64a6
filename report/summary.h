// The summary of a run that bpreport prints: the network, the kind of
// weights file, the settings, the epochs, the training log (and that of the
// validation set) and, for the training and the test set (and the
// validation set), the figures of the saved network.
#pragma once

#include <optional>
#include <string>

#include "report/evaluate.h"
#include "report/run_files.h"

namespace bp::report {

struct RunReport {
  SetupParams setup;
  std::size_t weightRecords = 0;
  bool slopes = false;
  ReportClosing closing;
  std::optional<LogFigures> log;
  std::vector<OutputGroup> groups;  // the outputs in the data's own terms
  ClassRules rules;                 // one per group and set
  SetFigures training, test;
  // With --validation: performv.txt and the validation set (datavalid.dat),
  // with its rules.
  std::optional<LogFigures> validationLog;
  std::optional<SetFigures> validation;
  std::vector<ClassRule> validationRules;
};

// The summary as UTF-8 text, one LF after every line.
std::string SummaryText(const RunReport& report, Language language);

// A figure as the summary shows it: six significant digits.
std::string Figure(double value);

}  // namespace bp::report
