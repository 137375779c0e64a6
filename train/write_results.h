// The report of every run: vysledek.txt (weights, slopes, every pattern's
// targets, outputs and differences, the epoch count), the output dumps
// v2.txt and v2test.txt, the closing message, and vahy.dat.
#pragma once

#include "common/console.h"
#include "common/network_state.h"

namespace bp {

void WriteResults(NetworkState& state, Console& console);

}  // namespace bp
