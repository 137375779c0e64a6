// bpreport: the summary, the learning curve and predictions of a run.
#include "report/command_line.h"

int main(int argc, char** argv) { return bp::report::RunBpreport(argc, argv); }
