// bpimport from its arguments to its exit code: 0 when the folder was
// written, 2 on an error (a bad option, a CSV file that cannot be read or
// holds a bad row, a file that is there already without --force, a file
// that cannot be written), with one line on standard error.
#pragma once

namespace bp::import {

int RunBpimport(int argc, char** argv);

}  // namespace bp::import
