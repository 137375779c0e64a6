#include "train/train_network.h"

#include <string>

#include "train/kernels.h"

namespace bp {

// indexSum = 1 + 2 + ... + trendWindow; every entry starts at
// 2147483647.0 / trendWindow. Nothing when trendWindow < 1.
TrendWindow::TrendWindow(std::int16_t window) : length(window) {
  for (int i = 1; i <= length; ++i) {
    indexSum = static_cast<std::uint16_t>(indexSum + i);
    errorHistory[i - 1] = Checked(2147483647.0 / static_cast<double>(length), What::kTrendRule);
  }
}

// trendNumerator = trendWindow * (sum of i * e_i) - indexSum * (sum of e_i),
// the numerator of the least-squares slope of the window, oldest first.
bool TrendWindow::Rising(double testErrorSum) {
  for (int i = 1; i < length; ++i) errorHistory[i - 1] = errorHistory[i];
  errorHistory[length - 1] = testErrorSum;
  double historySum = 0.0, weightedHistorySum = 0.0;
  for (int i = 1; i <= length; ++i) {
    const double e = errorHistory[i - 1];
    historySum = Checked(historySum + e, What::kTrendRule);
    weightedHistorySum =
        Checked(weightedHistorySum + Checked(static_cast<double>(i) * e, What::kTrendRule), What::kTrendRule);
  }
  trendNumerator = Checked(Checked(static_cast<double>(length) * weightedHistorySum, What::kTrendRule) -
                               Checked(static_cast<double>(indexSum) * historySum, What::kTrendRule),
                           What::kTrendRule);
  return trendNumerator > 0;
}

namespace {

// One pass over a pattern file from its first record: every pattern is
// propagated and its errors measured; in the training pass (tolerance test
// on) its steps follow, before the next pattern is read.
template <bool kSlopes, bool kTraining, bool kOnline>
void RunPass(NetworkState& s, RecordFile& file, bool logging) {
  file.OpenForReading();
  while (!file.AtEnd()) {
    file.Read(s.inputs, static_cast<std::size_t>(s.setup.inputCount));
    file.Read(s.targets, static_cast<std::size_t>(s.setup.outputCount));
    ForwardPass<kSlopes>(s);
    MeasureErrors(s, kTraining, logging);
    if constexpr (kTraining) BackPropagate<kSlopes, kOnline>(s);
  }
}

}  // namespace

template <LearningRule kRule>
void TrainNetwork(NetworkState& s, Console& console) {
  constexpr bool kSlopes = HasSlopes(kRule);
  constexpr bool kBatch = HasAccumulators(kRule);
  const SetupParams& p = s.setup;
  const auto interval = static_cast<std::int64_t>(static_cast<std::uint16_t>(p.reportInterval));

  s.performFile.Create();
  TrendWindow trend(p.trendWindow);
  std::string figures;  // the text of one error sum, for the log and the screen
  figures.reserve(64);

  for (;;) {
    s.epoch = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.epoch) + 1u);
    const bool logging = static_cast<std::int64_t>(s.epoch) % interval == 0;
    s.stopFlag = true;
    if constexpr (kBatch) ClearGradients<kSlopes>(s);
    s.errorSum = 0.0;

    RunPass<kSlopes, true, !kBatch>(s, s.dataFile, logging);
    figures.clear();
    AppendReal(figures, s.errorSum, 0, 3);
    if (logging) {
      s.performFile.WriteString(figures);
      s.performFile.WriteChar(kTab);
    }
    console.GotoXY(1, 20);
    console.WriteInteger(s.epoch);
    console.WriteString("   ");
    console.WriteString(figures);
    console.WriteString("   ");
    s.errorSum = 0.0;

    // The test pass learns nothing and sees the weights of the training pass.
    RunPass<kSlopes, false, !kBatch>(s, s.testFile, logging);
    if (logging && p.trendWindow > 0) s.stopFlag = trend.Rising(s.errorSum);
    figures.clear();
    AppendReal(figures, s.errorSum, 0, 3);
    if (logging) {
      s.performFile.WriteString(figures);
      if constexpr (Traits(kRule).performTrailingTab) s.performFile.WriteChar(kTab);
      s.performFile.EndLine();
    }
    console.WriteString(figures);
    console.WriteString("   ");

    if constexpr (kBatch) ApplyGradients<kSlopes>(s);
    if (p.trendWindow == 0) s.stopFlag = s.epoch > p.epochLimit;
    // A waiting key is looked for (never read) only on logging epochs.
    if (s.stopFlag || (logging && console.KeyWaiting())) break;
  }
  s.performFile.Close();
}

template void TrainNetwork<LearningRule::kSlopeBatch>(NetworkState&, Console&);
template void TrainNetwork<LearningRule::kBatch>(NetworkState&, Console&);
template void TrainNetwork<LearningRule::kOnline>(NetworkState&, Console&);

}  // namespace bp
