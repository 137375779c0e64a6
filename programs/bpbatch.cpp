// bpbatch: batch back-propagation, every slope fixed at 1.
#include "train/write_results.h"
#include "run/driver.h"
#include "train/train_network.h"

int main(int argc, char** argv) {
  // kBatch stands here twice, as the rule and as the argument of TrainNetwork; the two must agree.
  static constexpr bp::Program kProgram{bp::LearningRule::kBatch, &bp::TrainNetwork<bp::LearningRule::kBatch>,
                                        &bp::WriteResults};
  return bp::RunProgram(kProgram, argc, argv);
}
