// bpimport: a folder for the trainers from a CSV file.
#include "import/command_line.h"

int main(int argc, char** argv) { return bp::import::RunBpimport(argc, argv); }
