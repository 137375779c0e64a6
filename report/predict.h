// Prediction: the outputs of the saved network for inputs without targets.
//
// The input holds one pattern a line, and every line gives one line of
// output, a blank line (nothing but blanks) a blank line, so that the
// outputs stay in step with the inputs. A line ends at CR LF, CR or LF; a
// byte 26 ends the text.
//
// Raw (without scaling.txt, or --raw): inputCount numbers in the real form
// of data.txt, separated by blanks or tabs, each rounded to its six-byte
// value as the conversion of data.txt rounds it, so predicting the
// training inputs gives the outputs of v2.txt. The line of outputs holds
// them separated by TABs.
//
// In the data's own terms (scaling.txt): rows as the CSV file of bpimport
// has them, the same delimiter and decimal mark (csv.h), quoted fields and
// words for classes. The first row may be a header naming the columns, in
// any order (the input columns must be among them); without one a row
// holds the input columns in their order, or all the file's columns. Each
// input is scaled as bpimport scaled it and rounded as the trainers read
// it from data.txt (its token, PatternToken, read by ParseReal). The line
// of outputs holds, separated by TABs, for each target column in its order
// the output turned back into its units, or for a column of classes the
// class of its largest output and then its outputs. A header row gives a
// blank line. A quoted field may hold a line end: its row is still one
// line of output.
#pragma once

#include <string>

#include "import/scaling.h"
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

// `decimals` as in AppendValue; `scaling` null for the raw form.
void Predict(Network& network, PredictInput& input, RunInputs& inputs, const import::Scaling* scaling, int decimals,
             Output& out, Language language);

}  // namespace bp::report
