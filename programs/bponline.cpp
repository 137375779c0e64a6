// bponline: back-propagation with a weight change after every pattern.
#include "train/write_results.h"
#include "run/driver.h"
#include "train/train_network.h"

int main(int argc, char** argv) {
  static constexpr bp::Program kProgram{bp::LearningRule::kOnline, &bp::TrainNetwork<bp::LearningRule::kOnline>,
                                        &bp::WriteResults};
  return bp::RunProgram(kProgram, argc, argv);
}
