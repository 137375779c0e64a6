// Prediction: the outputs of the saved network for inputs without targets.
//
// The input holds one pattern a line: inputCount numbers in the real form
// of data.txt, separated by blanks or tabs, each rounded to its six-byte
// value as the conversion of data.txt rounds it, so predicting the
// training inputs gives the outputs of v2.txt. A line ends at CR LF, CR or
// LF; lines holding nothing but blanks are skipped; a byte 26 ends the
// text. Every pattern gives one line of outputs separated by TABs.
#pragma once

#include <string>

#include "report/evaluate.h"
#include "report/output.h"

namespace bp::report {

// Reads `path` ("-" is standard input). `decimals` as in AppendValue.
// When the input is not a regular file every line of outputs is passed on
// at once, so that the prediction can sit in a pipe.
void Predict(Network& network, const std::string& path, int decimals, Output& out, Language language);

}  // namespace bp::report
