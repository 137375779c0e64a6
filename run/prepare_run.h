// The start of every run: screen, seeding, the information lines, the setup
// and the conversion of the pattern texts into record files.
#pragma once

#include "common/console.h"
#include "common/network_state.h"
#include "run/random.h"
#include "run/setup_file.h"
#include "run/text_reader.h"

namespace bp {

// Converts a pattern text into its record file, value by value. A text that
// ends inside a pattern is runtime error 100 at the first missing value.
void ConvertPatterns(NetworkState& state, TextReader& text, RecordFile& records);

void PrepareRun(NetworkState& state, Console& console, Random& random);

}  // namespace bp
