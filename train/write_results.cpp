#include "train/write_results.h"

#include "common/cp852.h"
#include "common/real6.h"
#include "common/state_file.h"
#include "common/weights_file.h"
#include "train/engine.h"
#include "train/file_patterns.h"

namespace bp {
namespace {

// The row of output k of pattern p in vysledek.txt,
// "target TAB output TAB difference", and "output TAB" in the dump.
void WriteOutputRow(NetworkState& s, int p, int k, TextFile& dump) {
  const std::size_t row = static_cast<std::size_t>(p) * s.outputStride + k;
  const double target = s.blockTargets[row], output = s.blockOutputOut[row];
  s.resultFile.WriteReal(target, 7, 3);
  s.resultFile.WriteChar(kTab);
  s.resultFile.WriteReal(output, 7, 3);
  s.resultFile.WriteChar(kTab);
  s.resultFile.WriteReal(Checked(target - output, What::kMeasureErrors), 7, 3);
  s.resultFile.EndLine();
  dump.WriteReal(output, 7, 3);
  dump.WriteChar(kTab);
}

// Evaluates every pattern of `patterns`: for each output neuron its row in
// vysledek.txt and its output in the dump, then a line end in the dump. A
// pattern whose forward pass fails still has the rows of the outputs known
// before the failing one.
void Evaluate(NetworkState& s, RecordFile& patterns, TextFile& dump) {
  const int out = s.setup.outputCount;
  FilePatterns source(s, patterns);
  for (;;) {
    const PatternBlock block = source.Next(s.blockCapacity);
    if (block.count == 0) break;
    What step = What::kForwardHidden;
    int failing = 0;
    const int good = EvaluateBlock(s, block, step, failing);
    for (int p = 0; p < good; ++p) {
      for (int k = 0; k < out; ++k) WriteOutputRow(s, p, k, dump);
      dump.EndLine();
    }
    if (good < block.count) {
      if (step == What::kForwardOutput)
        for (int k = 0; k < failing; ++k) WriteOutputRow(s, good, k, dump);
      RaiseOverflow(step);
    }
  }
  source.Finish();
}

// weight lines: "váha 1 ", i:3, j:3, TAB, weight1[i][j]:7:3
void WriteWeightList(TextFile& file, const std::string& label, const double* w, int rows, int cols) {
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      file.WriteString(label);
      file.WriteInteger(r + 1, 3);
      file.WriteInteger(c + 1, 3);
      file.WriteChar(kTab);
      file.WriteReal(w[static_cast<std::size_t>(r) * cols + c], 7, 3);
      file.EndLine();
    }
}

void WriteSlopeList(TextFile& file, const std::string& label, const double* slope, int n) {
  for (int x = 0; x < n; ++x) {
    file.WriteString(label);
    file.WriteInteger(x + 1, 3);
    file.WriteChar(kTab);
    file.WriteReal(slope[x], 7, 3);
    file.EndLine();
  }
}

template <bool kSlopes>
void Report(NetworkState& s, Console& console) {
  const SetupParams& p = s.setup;
  PackWeights(s);
  s.resultFile.Create();
  s.outputFile.Create();
  s.testOutputFile.Create();

  s.resultFile.WriteString(Cp852("Výsledek učení neuronové sítě"));
  s.resultFile.EndLine();
  s.resultFile.EndLine();
  WriteWeightList(s.resultFile, Cp852("váha 1 "), s.weight1, p.inputCount + 1, p.hiddenCount);
  WriteWeightList(s.resultFile, Cp852("váha 2 "), s.weight2, p.hiddenCount + 1, p.outputCount);
  if constexpr (kSlopes) {
    s.resultFile.EndLine();
    WriteSlopeList(s.resultFile, "slope 2 ", s.slope2, p.hiddenCount);
    WriteSlopeList(s.resultFile, "slope 3 ", s.slope3, p.outputCount);
  }

  s.resultFile.WriteString(Cp852("Trénovací data"));
  s.resultFile.EndLine();
  s.dataFile.OpenForReading();
  Evaluate(s, s.dataFile, s.outputFile);

  s.testFile.OpenForReading();
  s.resultFile.WriteString(Cp852("Testovací data"));
  s.resultFile.EndLine();
  Evaluate(s, s.testFile, s.testOutputFile);

  s.resultFile.EndLine();
  s.resultFile.WriteString(Cp852("Váhy byly změněny "));
  s.resultFile.WriteInteger(s.epoch);
  s.resultFile.WriteString(Cp852(" krát."));
  s.resultFile.EndLine();

  // The online learner's message continues on the progress line.
  if (Traits(s.rule).lineEndBeforeMessage) console.EndLine();
  console.WriteString(Cp852("Výsledek je v souboru \"vysledek.txt\"."));
  console.EndLine();

  // The new vahy.dat takes the old one's place when it is closed; so does
  // the new vahy.state of a run that learnt with a rule that has a state,
  // after it.
  SaveWeights(s);
  const bool state = s.training.HasRuleState() && LearningKey(s.modeKey);
  if (state) SaveRuleState(s);

  s.resultFile.Close();
  s.dataFile.Close();
  s.testFile.Close();
  s.weightsFile.Close();
  if (state) s.stateFile.Close();
  s.outputFile.Close();
  s.testOutputFile.Close();
}

}  // namespace

void WriteResults(NetworkState& state, Console& console) {
  if (HasSlopes(state.rule)) {
    Report<true>(state, console);
  } else {
    Report<false>(state, console);
  }
}

}  // namespace bp
