// bpreport --check: a folder looked at before training, as the programs
// will read it.
//
// setup.txt, data.txt, datatest.txt and, when it is there, vahy.dat are read
// through the programs' own readers (run/setup_file.h, run/prepare_run.h's
// ReadPatterns, the record files read-only); nothing is written. The report
// gives the network and the settings, the patterns of each text with the
// least and the greatest value of every input and target, vahy.dat's kind,
// and then every error the programs would meet, with its place and the
// runtime error it leads to, and these warnings: a target outside 0..1, an
// input above 10 in magnitude, an input that never changes, an empty test
// set, a test set that is the training set, lines that each hold the same
// number of values other than a pattern's, a vahy.dat that fits neither
// this network with slopes nor without or that bpbatch and bponline would
// read without its slopes, a tolerance the tolerance rule can never meet
// and a learningRate of 0. Errors and warnings are the lines of the
// programs' table of messages (run/file_messages.h).
#pragma once

#include <string>

#include "report/language.h"

namespace bp::report {

// Checks `folder` ("" for the current one) and writes the report on
// standard output, with `quiet` only the errors and warnings. Returns 0
// when there are none, 1 for warnings only, 2 for errors.
int CheckFolder(const std::string& folder, bool quiet, Language language);

}  // namespace bp::report
