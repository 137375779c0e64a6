/*
 * Gets the network state ready for a run, from the settings to the two converted pattern files.
 * PrepareRun leads and its order matters: the counts must pass CheckSetup before they size the
 * allocation, and ConvertPatterns then reads through the allocated inputs and targets. Unusable
 * settings, or a network too big for memory, leave as SetupRefused, while a pattern cut short
 * leaves as a runtime error.
 */
#include "run/prepare_run.h"

#include "common/cp852.h"
#include "train/engine.h"

namespace bp {
namespace {

// Keeps the low 16 bits as a signed value: 40000 becomes -25536, which CheckSetup refuses as a
// count, and 65537 becomes 1, which passes.
std::int16_t Low16(std::int32_t value) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(value)); }

[[noreturn]] void Refuse(const std::string& setting, long value, const std::string& range) {
  throw SetupRefused{Cp852("Nastavení odmítnuto: " + setting + " má hodnotu " + std::to_string(value) +
                           ", povolený rozsah je " + range + ".")};
}

}  // namespace

SetupParams ReadSetup(const std::string& name) {
  TextReader text(name, Where::kSetupTxt);
  text.Open();
  SetupParams p;
  p.inputCount = Low16(ReadTextInteger(text));
  SkipLine(text);
  p.hiddenCount = Low16(ReadTextInteger(text));
  SkipLine(text);
  p.outputCount = Low16(ReadTextInteger(text));
  SkipLine(text);
  p.tolerance = ReadTextReal(text);
  SkipLine(text);
  p.learningRate = ReadTextReal(text);
  SkipLine(text);
  p.reportInterval = Low16(ReadTextInteger(text));
  SkipLine(text);
  p.epochLimit = ReadTextInteger(text);
  SkipLine(text);
  p.trendWindow = Low16(ReadTextInteger(text));
  SkipLine(text);
  text.Close();
  return p;
}

void CheckSetup(const SetupParams& p, LearningRule rule) {
  const char* where[] = {"inputCount (řádek 1 v \"setup.txt\")", "hiddenCount (řádek 2 v \"setup.txt\")",
                         "outputCount (řádek 3 v \"setup.txt\")"};
  const std::int16_t counts[] = {p.inputCount, p.hiddenCount, p.outputCount};
  for (int n = 0; n < 3; ++n)
    if (counts[n] < 0) Refuse(where[n], counts[n], "0 až 32767");
  // With neither inputs nor outputs a pattern would consume no text, and the loop in
  // ConvertPatterns would never end.
  if (p.inputCount + p.outputCount == 0) Refuse("inputCount + outputCount", 0, "1 až 65534");
  // Taken as unsigned, so a setting of 65535, stored as -1, passes; 65536 wraps to 0 and is
  // refused.
  if (static_cast<std::uint16_t>(p.reportInterval) == 0)
    Refuse("reportInterval (řádek 6 v \"setup.txt\")", 0, "1 až 65535");
  const int capacity = HistoryCapacity(rule);
  if (p.trendWindow > capacity)
    Refuse("trendWindow (řádek 8 v \"setup.txt\")", p.trendWindow, "-32768 až " + std::to_string(capacity));
}

void ConvertPatterns(NetworkState& state, TextReader& text, RecordFile& records) {
  text.Open();
  records.Create();
  const int in = state.setup.inputCount, out = state.setup.outputCount;
  // Each value is stored as soon as it is read, so those before a missing one have already been
  // passed to the record file.
  auto next = [&](double& value) {
    if (!ReadTextRealIfAny(text, value)) RaiseRuntimeError(kDiskReadError, {text.where(), What::kRead});
    records.Write(value);
  };
  // Tested only between patterns: trailing blanks end the text normally.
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
  if (!state.Allocate() || !StartThreads(state)) {
    const SetupParams& p = state.setup;
    throw SetupRefused{Cp852("Nastavení odmítnuto: síť " + std::to_string(p.inputCount) + "-" +
                             std::to_string(p.hiddenCount) + "-" + std::to_string(p.outputCount) +
                             " (inputCount-hiddenCount-outputCount) se nevejde do paměti.")};
  }
  // The extra last elements hold a constant -1, the bias input of the next layer. ConvertPatterns
  // fills only the elements before it, so it survives the conversions below.
  state.inputs[state.setup.inputCount] = -1.0;
  state.hiddenOut[state.setup.hiddenCount] = -1.0;
  state.epoch = 0;
  state.stopFlag = false;
  TextReader data(kDataTxt, Where::kDataTxt);
  ConvertPatterns(state, data, state.dataFile);
  TextReader test(kDataTestTxt, Where::kDataTestTxt);
  ConvertPatterns(state, test, state.testFile);
}

}  // namespace bp
