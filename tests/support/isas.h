// The instruction sets the kernels' tests of a process ran with, and those
// this processor lacks, for the line the tests print at their end.
#pragma once

#include <string>

#include "train/engine.h"

namespace bp::test {

void NoteIsaRan(Isa isa);

// "ran with SSE2, AVX2; AVX-512 skipped: not available on this processor",
// or "" when no test ran with any.
std::string IsaSummary();

// Why a test of `isa` is skipped on this processor, or "" when it runs.
std::string Unavailable(Isa isa);

}  // namespace bp::test
