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

// The input of --predict: a file (regular files only, open from the start
// so that no output lands on it), or standard input ("-").
struct PredictInput {
  std::string path;
  std::string name;  // as the messages name it
  // A file is read twice: whole, so that an error comes before the first
  // line of outputs, and then for the outputs. Standard input that is a
  // pipe or a terminal is answered line by line as its lines come.
  bool file = false;
  InputFile opened;  // a named file's, for the first reading
};

PredictInput OpenPredictInput(RunInputs& inputs, const std::string& path);

// `decimals` as in AppendValue.
void Predict(Network& network, PredictInput& input, RunInputs& inputs, int decimals, Output& out, Language language);

}  // namespace bp::report
