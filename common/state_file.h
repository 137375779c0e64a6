// vahy.state: the state of the update rule of --momentum or --rprop
// between runs, so that key P goes on with exactly the weight changes of a
// run that was never stopped. It is saved beside vahy.dat, the same way
// (RecordFile::CreateReplacing: a temporary file renamed over the old one,
// or rewritten in place where no temporary file can be made), and read
// with key P only. Its layout:
//
//   bytes       contents
//   0..7        "BPSTATE1" (42 50 53 54 41 54 45 31)
//   8           the program: 1 bpslope, 2 bpbatch, 3 bponline
//   9           the rule: 1 momentum, 2 RPROP
//   10..15      inputCount, hiddenCount, outputCount: 16 bits each, unsigned,
//               least significant byte first
//   16..23      the digest of the vahy.dat saved with it (WeightsDigest in
//               common/weights_file.h), least significant byte first
//   24..        IEEE 754 doubles, 8 bytes each, least significant byte first:
//               momentum: the previous change of every weight and slope of
//                 vahy.dat, in the order of vahy.dat;
//               RPROP: the step of every weight and slope in that order,
//                 then the sign of the summed step of its last change
//                 (-1, 0 or 1) of every one in that order.
//
// For a 2-3-1 network of bpbatch with momentum: 24 + 8 x 13 = 128 bytes;
// of bpslope with RPROP: 24 + 16 x 17 = 296 bytes.
#pragma once

#include <cstdint>

#include "common/network_state.h"

namespace bp {

// The bytes of vahy.state for this network and rule.
std::uint64_t StateFileBytes(const NetworkState& state);

// Writes the rule's state to state.stateFile, created anew beside the old
// file: the new file takes the old one's place when stateFile is closed.
void SaveRuleState(NetworkState& state);

// What reading vahy.state came to.
enum class StateReading : std::uint8_t {
  kRead,         // the rule's state is that of the file
  kMissing,      // there is no such file
  kUnreadable,   // it cannot be opened or read (`systemError`)
  kNotFitting,   // another program, rule or network, or a damaged file
  kOtherWeights, // saved with weights other than those of vahy.dat
};
struct StateOutcome {
  StateReading reading;
  int systemError = 0;
};

// Reads vahy.state into the rule's state, after vahy.dat has been loaded.
// Unless it comes to kRead, the rule's state may hold anything: the caller
// starts it afresh.
StateOutcome LoadRuleState(NetworkState& state);

}  // namespace bp
