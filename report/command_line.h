// bpreport from its arguments to its exit code: 0 when all went well, 2
// on an error (a bad option, a file that is missing or does not hold what
// the programs write, an output that cannot be written), with one line on
// standard error.
#pragma once

namespace bp::report {

int RunBpreport(int argc, char** argv);

}  // namespace bp::report
