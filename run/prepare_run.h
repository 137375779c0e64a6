// The start of every run: screen, seeding, the information lines, the setup
// and the conversion of the pattern texts into record files.
#pragma once

#include <string>

#include "common/console.h"
#include "common/network_state.h"
#include "run/random.h"
#include "run/text_reader.h"

namespace bp {

// A setup the programs refuse before any pattern file is converted; the
// message is one line of code page 852 text.
struct SetupRefused {
  std::string message;
};

// Reads the eight values of setup.txt, each the first number of its line
// (`name` leads to the file; the programs read the one of the working
// directory).
SetupParams ReadSetup(const std::string& name = kSetupTxt);

// Throws SetupRefused when the setup lies outside what the program handles.
void CheckSetup(const SetupParams& setup, LearningRule rule);

// Converts a pattern text into its record file, value by value. A text that
// ends inside a pattern is runtime error 100 at the first missing value.
void ConvertPatterns(NetworkState& state, TextReader& text, RecordFile& records);

void PrepareRun(NetworkState& state, Console& console, Random& random);

}  // namespace bp
