#include "common/network_state.h"

#include <cstdlib>

namespace bp {

NetworkState::NetworkState(LearningRule r) : rule(r) {}

void NetworkState::FreeBlock::operator()(double* block) const { std::free(block); }

bool NetworkState::Allocate() {
  if (setup.inputCount < 0 || setup.hiddenCount < 0 || setup.outputCount < 0) return false;
  const std::size_t in = setup.inputCount, hid = setup.hiddenCount, out = setup.outputCount;
  const bool slopes = HasSlopes(rule), sums = HasAccumulators(rule);
  const std::size_t w1 = weight1Size(), w2 = weight2Size();

  struct Field {
    double** field;
    std::size_t size;
    bool present;
  };
  const Field fields[] = {
      {&inputs, in + 1, true},        {&targets, out, true},
      {&hiddenNet, hid, true},        {&hiddenOut, hid + 1, true},
      {&hiddenBack, hid, true},       {&outputNet, out, true},
      {&outputOut, out, true},        {&outputError, out, true},
      {&slope2, hid, slopes},         {&slope3, out, slopes},
      {&slope2Grad, hid, slopes},     {&slope3Grad, out, slopes},
      {&hiddenOneMinus, hid, true},   {&outputOneMinus, out, true},
      {&weight1, w1, true},           {&weight1Step, w1, true},
      {&weight1Grad, w1, sums},       {&weight2, w2, true},
      {&weight2Step, w2, true},       {&weight2Grad, w2, sums},
  };
  // Every field starts at a multiple of eight elements into the one block.
  constexpr std::size_t kAlign = 8;
  std::size_t total = 0;
  for (const Field& f : fields)
    if (f.present) total += (f.size + kAlign - 1) / kAlign * kAlign;
  void* memory = std::calloc(total == 0 ? 1 : total, sizeof(double));
  if (memory == nullptr) return false;
  block_.reset(static_cast<double*>(memory));
  double* next = block_.get();
  for (const Field& f : fields) {
    if (!f.present) {
      *f.field = nullptr;
      continue;
    }
    *f.field = next;
    next += (f.size + kAlign - 1) / kAlign * kAlign;
  }
  // The buffers of the files, of a fixed size, belong to the state too.
  for (RecordFile* file : {&dataFile, &testFile, &weightsFile})
    if (!file->AllocateBuffers()) return false;
  for (TextFile* file : {&performFile, &resultFile, &outputFile, &testOutputFile})
    if (!file->AllocateBuffer()) return false;
  return true;
}

}  // namespace bp

