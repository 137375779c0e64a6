// The runs of the differential campaign: a folder to start a program in,
// its standard input and how it runs, drawn from a seed so that any case
// can be run again alone (bp_campaign --seed=S --case=N).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "campaign/stand_ins.h"
#include "support/reference.h"

namespace bp::test {

struct Case {
  std::string what;      // the shape and the choices, for a failure's report
  ref::RunInput input;   // what the reference runs: rule, setup, weights, patterns, mode
  std::string setupText, dataText, testText;
  bool hasWeights = false;  // vahy.dat is there before the run
  std::string weightsBytes;
  std::string key;          // standard input: the mode key and what follows it
  int clock[4] = {};        // the time of day of a new learning: hour, minute, second, hundredths
  int threads = 1;          // the threads of the batch passes, forced (1, 2, 3 or 7)
  // The training options on the command line, and the validation text
  // (valid.txt) of --validation.
  std::vector<std::string> arguments;
  std::string validText;
  Mappings mappings = Mappings::kGuarded;
};

// Case `index` of the campaign of `seed`. `cheap`: only shapes and counts
// that the plain reference and an emulated processor take quickly.
Case DrawCase(std::uint64_t seed, int index, bool cheap = false);

// The cases every campaign runs first: the runs that once crashed at the
// end of a record file of whole pages, met a padding lane's false overflow
// or named the wrong step of a pattern with two overflows. `expected` is
// the exit code and the last line of the screen (or perform.txt) that the
// written loops give.
struct FixedCase {
  Case run;
  int exitCode;
  std::string performTxt;  // the whole perform.txt, when not empty
  std::string errorLine;   // the runtime error's line, when not empty
};
std::vector<FixedCase> FixedCases();

}  // namespace bp::test
