/*
 * Brings a run from a cleared screen to converted record files: it seeds the generator, prints the
 * information lines, reads the setup, allocates the state, starts the threads and converts the
 * pattern texts. The two helpers put what the readers know of a failure into the caller's
 * `problem` and let the exception go on, so the caller gets both. The setup has to come before the
 * allocation and the conversions, which use its counts.
 */
#include "run/prepare_run.h"

#include "common/cp852.h"
#include "train/engine.h"

namespace bp {
namespace {

// The setup of the working directory with where each value came from; a
// bad token or a setup the program refuses is noted in `problem`.
SetupParams ReadSetupNoting(LearningRule rule, std::optional<FileProblem>& problem) {
  // Declared outside the try, so that the handler still has the sources ReadSetup stored before it
  // raised the error.
  SetupReading reading;
  try {
    ReadSetup(reading);
  } catch (const RuntimeError& error) {
    if (error.code == kInvalidNumericFormat && reading.bad)
      problem = NumberProblem(kSetupTxt, reading.SourceOf(*reading.bad).token, InfoOf(*reading.bad).form, *reading.bad);
    throw;
  }
  if (const std::optional<SetupRefusal> refusal = RefusalOf(reading.setup, HistoryCapacity(rule))) {
    problem = RefusalProblem(kSetupTxt, reading, *refusal, Traits(rule).name);
    throw SetupRefused{RefusalLine(*refusal, reading.setup)};
  }
  return reading.setup;
}

// ConvertPatterns of the text `name`; a bad token or a pattern cut short is
// noted in `problem`.
void ConvertNoting(NetworkState& state, const char* name, Where where, RecordFile& records,
                   std::optional<FileProblem>& problem) {
  TextReader text(name, where);
  PatternCut cut;
  try {
    ConvertPatterns(state, text, records, &cut);
  } catch (const RuntimeError& error) {
    // The place is compared as well as the code, so that only an error in this text is explained
    // from it.
    if (error.place.where == where && error.code == kInvalidNumericFormat) {
      problem = NumberProblem(name, text.BadToken(), SettingForm::kReal);
    } else if (error.place == Place{where, What::kRead} && error.code == kDiskReadError && error.systemError == 0) {
      // A systemError of 0 tells a text that ended early from a read the system failed. The first
      // value's token comes from the conversion if it kept it, else it is looked up at cut.start;
      // failing both, only the reader's position is given.
      TextToken first;
      if (cut.first) {
        first = *cut.first;
      } else if (!text.TokenAt(cut.start, first)) {
        first.at = text.Position();
      }
      // With 3 inputs and 2 outputs, a text of 9 values gives 4 read of 5.
      problem = PatternCutProblem(name, first, cut.read,
                                  static_cast<std::uint64_t>(state.setup.inputCount + state.setup.outputCount));
    }
    throw;
  }
}

}  // namespace

void PrepareRun(NetworkState& state, Console& console, Random& random, const RunOptions& options,
                std::optional<FileProblem>& problem) {
  console.ClearScreen();
  if (options.seed) {
    random.state = *options.seed;
  } else {
    SeedFromClock(random);
  }
  for (const char* line : {"Program \"Mirtalun\"", "Nastavení musí být v souboru \"setup.txt\".",
                           "Trénovací data musí být v souboru \"data.txt\".",
                           "Testovací data musí být v souboru \"datatest.txt\"."}) {
    console.WriteString(Cp852(line));
    console.EndLine();
  }
  state.setup = ReadSetupNoting(state.rule, problem);
  state.training = options.training;
  // Everything the run needs, its threads included, is had now or never.
  if (!state.Allocate() || !StartThreads(state)) {
    // No single setting is behind this failure, so the reading carries the values only, its
    // sources left empty.
    const SetupRefusal refusal{SetupRefusal::Subject::kNetwork};
    SetupReading reading;
    reading.setup = state.setup;
    problem = RefusalProblem(kSetupTxt, reading, refusal);
    throw SetupRefused{RefusalLine(refusal, state.setup)};
  }
  // The slot after the last input, inputs[3] for an inputCount of 3, holds a constant -1; it
  // exists only once Allocate has succeeded.
  state.inputs[state.setup.inputCount] = -1.0;
  state.epoch = 0;
  state.stopFlag = false;
  ConvertNoting(state, kDataTxt, Where::kDataTxt, state.dataFile, problem);
  ConvertNoting(state, kDataTestTxt, Where::kDataTestTxt, state.testFile, problem);
  if (state.training.validation) {
    NameValidationText(options.validationFile);
    ConvertNoting(state, options.validationFile.c_str(), Where::kValidationTxt, state.validFile, problem);
  }
}

}  // namespace bp
