/*
 * Moves the network's weights, and the slopes where the rule has them, between the state's arrays
 * and a record file. Blocks sets the one order that reading, saving and the digest share. A change
 * there therefore alters the file layout and the digest together.
 */
#include "common/weights_file.h"

#include <array>

#include "common/real6.h"

namespace bp {
namespace {

// Points into the state's own arrays, so reading through it fills the network directly.
struct Block {
  double* values;
  std::size_t count;
};

// The blocks of the file in their order; without slopes the last two are
// empty.
std::array<Block, 4> Blocks(NetworkState& s) {
  const bool slopes = Traits(s.rule).slopes;
  return {{{s.weight1, s.weight1Size()},
           {s.weight2, s.weight2Size()},
           {s.slope2, slopes ? static_cast<std::size_t>(s.setup.hiddenCount) : 0},
           {s.slope3, slopes ? static_cast<std::size_t>(s.setup.outputCount) : 0}}};
}

}  // namespace

std::size_t WeightRecords(const SetupParams& p, bool slopes) {
  // Each factor is widened before multiplying; 2-3-1 gives 3 * 3 + 4 * 1 = 13.
  const std::size_t weights = std::size_t(p.inputCount + 1) * std::size_t(p.hiddenCount) +
                              std::size_t(p.hiddenCount + 1) * std::size_t(p.outputCount);
  return slopes ? weights + std::size_t(p.hiddenCount) + std::size_t(p.outputCount) : weights;
}

void ReadWeights(NetworkState& s, RecordFile& file) {
  // Without slopes the two empty blocks are skipped, so reading stops after weight2.
  for (const Block& block : Blocks(s))
    if (block.count != 0) file.Read(block.values, block.count);
}

void LoadWeights(NetworkState& s) {
  s.weightsFile.OpenForReading();
  ReadWeights(s, s.weightsFile);
  s.weightsFile.PassDone();
}

std::uint64_t WeightsDigest(NetworkState& s) {
  std::uint64_t digest = 14695981039346656037u;  // FNV-1a, 64 bits
  for (const Block& block : Blocks(s))
    for (std::size_t x = 0; x < block.count; ++x)
      for (std::uint8_t byte : EncodeReal6(block.values[x], {Where::kArithmetic, What::kEncodeReal})) {
        // XOR precedes the multiplication, as FNV-1a requires; the product wraps modulo 2^64.
        digest ^= byte;
        digest *= 1099511628211u;
      }
  return digest;
}

void SaveWeights(NetworkState& s) {
  s.weightsFile.CreateReplacing();
  for (const Block& block : Blocks(s))
    for (std::size_t x = 0; x < block.count; ++x) s.weightsFile.Write(block.values[x]);
}

}  // namespace bp
