#include "run/prepare_run.h"

#include "common/cp852.h"
#include "train/engine.h"

namespace bp {

void ConvertPatterns(NetworkState& state, TextReader& text, RecordFile& records) {
  text.Open();
  records.Create();
  const int in = state.setup.inputCount, out = state.setup.outputCount;
  auto next = [&](double& value) {
    if (!ReadTextRealIfAny(text, value)) RaiseRuntimeError(kDiskReadError, {text.where(), What::kRead});
    records.Write(value);
  };
  while (!OnlyBlanksLeft(text)) {
    for (int i = 0; i < in; ++i) next(state.inputs[i]);
    for (int k = 0; k < out; ++k) next(state.targets[k]);
  }
  text.Close();
  records.Close();
}

void PrepareRun(NetworkState& state, Console& console, Random& random) {
  console.ClearScreen();
  SeedFromClock(random);
  for (const char* line : {"Program \"Mirtalun\"", "Nastavení musí být v souboru \"setup.txt\".",
                           "Trénovací data musí být v souboru \"data.txt\".",
                           "Testovací data musí být v souboru \"datatest.txt\"."}) {
    console.WriteString(Cp852(line));
    console.EndLine();
  }
  state.setup = ReadSetup();
  CheckSetup(state.setup, state.rule);
  // Everything the run needs, its threads included, is had now or never.
  if (!state.Allocate() || !StartThreads(state))
    throw SetupRefused{RefusalLine({SetupRefusal::Subject::kNetwork}, state.setup)};
  state.inputs[state.setup.inputCount] = -1.0;
  state.epoch = 0;
  state.stopFlag = false;
  TextReader data(kDataTxt, Where::kDataTxt);
  ConvertPatterns(state, data, state.dataFile);
  TextReader test(kDataTestTxt, Where::kDataTestTxt);
  ConvertPatterns(state, test, state.testFile);
}

}  // namespace bp
