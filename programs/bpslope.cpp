// bpslope: batch back-propagation with a learnt sigmoid slope per neuron.
#include "train/write_results.h"
#include "run/driver.h"
#include "train/train_network.h"

int main(int argc, char** argv) {
  static constexpr bp::Program kProgram{bp::LearningRule::kSlopeBatch, &bp::TrainNetwork<bp::LearningRule::kSlopeBatch>,
                                        &bp::WriteResults};
  return bp::RunProgram(kProgram, argc, argv);
}
