// The weights file, vahy.dat: the network between runs. It is a record
// file (common/record_file.h) of six-byte reals (common/real6.h) with no
// header and no counts, the blocks one after another:
//
//   block     values, outer loop first             records
//   weight1   weight1[i][j], i = 1..inputCount+1,   (inputCount+1) * hiddenCount
//             j = 1..hiddenCount
//   weight2   weight2[j][k], j = 1..hiddenCount+1,  (hiddenCount+1) * outputCount
//             k = 1..outputCount
//   slope2    slope2[j], j = 1..hiddenCount         hiddenCount    (with slopes)
//   slope3    slope3[k], k = 1..outputCount         outputCount    (with slopes)
//
// Record r lies at bytes 6r to 6r+5. The bias weights are the last row of
// each weight block (input inputCount+1, hidden element hiddenCount+1).
// Whether a program's file has the slope blocks is its `slopes` in
// common/program_traits.h: bpslope writes them, bpbatch and bponline do not.
// For 2-3-1:
//   bytes  0..53   weight1[1][1], [1][2], [1][3], [2][1], ... [3][3] (bias row)
//   bytes 54..77   weight2[1][1], [2][1], [3][1], [4][1] (bias)
//   bytes 78..95   slope2[1..3]   (bpslope)
//   bytes 96..101  slope3[1]      (bpslope)
// 13 records (78 bytes), in bpslope 17 (102 bytes).
//
// Reading takes the records the program's blocks need from record 0 and
// ignores any after them: a fixed-slope program reads a file of bpslope
// and drops its slopes, and bpslope reading a file of the others runs past
// its end in block slope2, runtime error 100 at 0006:0003. Nothing records
// the counts, so a file of another network is read as long as it is long
// enough.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/network_state.h"

namespace bp {

// The records of the weights file of a network: the two weight blocks and,
// with slopes, the two slope blocks.
std::size_t WeightRecords(const SetupParams& setup, bool slopes);

// Reads the weights (and the slopes, with slopes) from `file`, open for
// reading at record 0: WeightRecords(setup, Traits(state.rule).slopes)
// records into the state's blocks. 100 when the file is too short.
void ReadWeights(NetworkState& state, RecordFile& file);

// Reads the weights (and the slopes, with slopes) from state.weightsFile,
// which is left open: the next create of the file closes it. 2 when the
// file is missing, 5 when refused, 100 when it is too short.
void LoadWeights(NetworkState& state);

// A digest of the weights (and the slopes) as the weights file holds them:
// FNV-1a (64 bits) over the bytes of their records in the file's order.
// vahy.state carries the digest of the vahy.dat it was saved with.
std::uint64_t WeightsDigest(NetworkState& state);

// Writes the weights (and the slopes) to state.weightsFile, created anew
// beside the old file: the new file takes the old one's place when the
// weights file is closed (RecordFile::CreateReplacing).
void SaveWeights(NetworkState& state);

}  // namespace bp
