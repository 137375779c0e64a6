/*
 * Lays out the memory of a run: one zeroed block holds the vectors, matrices and pattern buffers,
 * and the state's pointers are set into it. Sizes follow from the setup, the learning rule, the
 * training options and the use, so these must be final before Allocate is called. The file buffers
 * are allocated last, by the file objects themselves. The block belongs to the state and is
 * released with it.
 */
#include "common/network_state.h"

#include <cstdlib>
#include <cstring>

namespace bp {

NetworkState::NetworkState(LearningRule r) : rule(r) {}

// The block comes from std::aligned_alloc, so it must go back through std::free, not delete.
void NetworkState::FreeBlock::operator()(void* block) const { std::free(block); }

namespace {

constexpr std::size_t kVector = 8;  // doubles in the widest vector
constexpr std::size_t kBlockBytes = 4096 * 1024;  // the block buffers aim at this size
constexpr std::size_t kMaxBlock = 1024;

// Rounds up to a multiple of kVector: 9 gives 16, 8 stays 8 and 0 stays 0.
std::size_t RoundUp(std::size_t n) { return (n + kVector - 1) / kVector * kVector; }

}  // namespace

bool NetworkState::Allocate(Use use) {
  // Checked before the conversions below, where a negative count would turn into a huge unsigned
  // size.
  if (setup.inputCount < 0 || setup.hiddenCount < 0 || setup.outputCount < 0) return false;
  const std::size_t in1 = std::size_t(setup.inputCount) + 1, hid = setup.hiddenCount, out = setup.outputCount;
  const bool slopes = HasSlopes(rule), sums = HasAccumulators(rule) && use == Use::kRun;
  // The extra hidden element is the bias, so 7 hidden neurons take a stride of 8 but 8 take 16.
  const std::size_t hs = RoundUp(hid + 1), os = RoundUp(out);
  hiddenStride = static_cast<int>(hs);
  outputStride = static_cast<int>(os);
  // One pattern's share of the block buffers: index and value per input, four hidden rows, five
  // output rows, the kernels' notes and the input count. It must follow the block fields in the
  // table below. With 10 inputs, 7 hidden and 3 outputs it is 132 + 576 + 64 + 4 = 776 bytes; 4
  // MiB would hold 5405 such patterns, so the capacity becomes 1024.
  const std::size_t perPattern = in1 * (sizeof(double) + sizeof(std::int32_t)) + (4 * hs + 5 * os) * sizeof(double) +
                                 kKernelNotesBytes + sizeof(int);
  std::size_t capacity = kBlockBytes / perPattern;
  // A very large network still gets 8 patterns, even if the buffers then exceed kBlockBytes.
  capacity = capacity < kVector ? kVector : capacity > kMaxBlock ? kMaxBlock : capacity;
  capacity = capacity / kVector * kVector;  // whole groups of patterns in the lanes
  blockCapacity = static_cast<int>(capacity);

  // What the training options need (common/training_options.h).
  const bool run = use == Use::kRun;
  const bool changes = run && training.HasRuleState(), signs = run && training.update == UpdateRule::kRprop;
  // Counts the padded layout, not the plain weights, since the kept copy is of the packed
  // matrices. Changes and signs each add another set of the same size.
  const std::size_t learnt = in1 * hs + (hid + 1) * os + (slopes ? hs + os : 0);
  const std::size_t keptCount = learnt * (1 + (changes ? 1 : 0) + (signs ? 1 : 0));

  // Holds the address of a pointer member, its size in bytes, and whether this run needs it.
  struct Field {
    void* field;
    std::size_t bytes;
    bool present;
  };
  const std::size_t d = sizeof(double);
  const Field fields[] = {
      {&inputs, in1 * d, true},
      {&targets, out * d, true},
      {&weight1, in1 * hid * d, true},
      {&weight2, (hid + 1) * out * d, true},
      {&slope2, hs * d, slopes},
      {&slope3, os * d, slopes},
      {&packedWeight1, in1 * hs * d, true},
      {&packedWeight2, (hid + 1) * os * d, true},
      {&weight2T, out * hs * d, true},
      {&weight1Grad, in1 * hs * d, sums},
      {&weight2Grad, (hid + 1) * os * d, sums},
      {&weight2GradT, out * hs * d, sums},
      {&slope2Grad, hs * d, slopes && sums},
      {&slope3Grad, os * d, slopes && sums},
      {&blockInputCount, capacity * sizeof(int), true},
      {&blockInputIndex, capacity * in1 * sizeof(std::int32_t), true},
      {&blockInputValue, capacity * in1 * d, true},
      {&blockTargets, capacity * os * d, true},
      {&blockHiddenNet, capacity * hs * d, true},
      {&blockHiddenOut, capacity * hs * d, true},
      {&blockHiddenOneMinus, capacity * hs * d, true},
      {&blockHiddenBack, capacity * hs * d, true},
      {&blockOutputNet, capacity * os * d, true},
      {&blockOutputOut, capacity * os * d, true},
      {&blockOutputOneMinus, capacity * os * d, true},
      {&blockOutputError, capacity * os * d, true},
      {&blockKernelRoom, capacity * (kKernelNotesBytes + (sums ? kKernelCutsBytes : 0)), true},
      {&patternRecords, (in1 - 1 + out) * 6, true},
      {&weight1Change, in1 * hs * d, changes},
      {&weight2Change, (hid + 1) * os * d, changes},
      {&slope2Change, hs * d, changes && slopes},
      {&slope3Change, os * d, changes && slopes},
      {&weight1Sign, in1 * hs * d, signs},
      {&weight2Sign, (hid + 1) * os * d, signs},
      {&slope2Sign, hs * d, signs && slopes},
      {&slope3Sign, os * d, signs && slopes},
      {&kept, keptCount * d, run && training.keepBest},
  };
  // Every field starts on a 64-byte boundary of the one block.
  constexpr std::size_t kAlign = 64;
  // This sum and the loop that hands out addresses must round alike, or the last fields would run
  // past the block.
  std::size_t total = 0;
  for (const Field& f : fields)
    if (f.present) total += (f.bytes + kAlign - 1) / kAlign * kAlign;
  // The rounding also makes the total a multiple of 64, as std::aligned_alloc requires.
  void* memory = std::aligned_alloc(kAlign, total == 0 ? kAlign : total);
  if (memory == nullptr) return false;
  // The zeros give the row padding and the accumulators their starting value of 0.0.
  std::memset(memory, 0, total);
  block_.reset(memory);
  char* next = static_cast<char*>(memory);
  for (const Field& f : fields) {
    // Every field is a pointer; its value is set through its bytes.
    void* address = f.present ? next : nullptr;
    // The members have different pointer types, so writing them through a void** would break the
    // aliasing rules; absent fields become null.
    std::memcpy(f.field, &address, sizeof address);
    if (f.present) next += (f.bytes + kAlign - 1) / kAlign * kAlign;
  }
  // The buffers of the files, of a fixed size, belong to the state too.
  if (use == Use::kEvaluation) return true;
  // A failure from here on returns false with the block still held by block_, which frees it
  // later.
  for (RecordFile* file : {&dataFile, &testFile, &weightsFile})
    if (!file->AllocateBuffers()) return false;
  for (TextFile* file : {&performFile, &resultFile, &outputFile, &testOutputFile})
    if (!file->AllocateBuffer()) return false;
  if (training.validation && (!validFile.AllocateBuffers() || !validPerformFile.AllocateBuffer())) return false;
  if (training.HasRuleState() && !stateFile.AllocateBuffers()) return false;
  return true;
}

}  // namespace bp
