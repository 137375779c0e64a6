#include "train/train_network.h"

#include <string>
#include <string_view>

#include "common/real6.h"
#include "common/text_form.h"
#include "train/engine.h"
#include "train/file_patterns.h"
#include "train/update_rules.h"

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

// One pass over a pattern file: every pattern forward and its errors
// measured; in the training pass its steps follow.
void RunPass(NetworkState& s, RecordFile& file, bool training, bool logging) {
  FilePatterns patterns(s, file);
  if (training) {
    TrainingPass(s, patterns, logging);
  } else {
    TestPass(s, patterns, logging);
  }
  patterns.Finish();
}

}  // namespace

template <LearningRule kRule>
void TrainNetwork(NetworkState& s, EpochReporter& reporter) {
  constexpr bool kBatch = HasAccumulators(kRule);
  const SetupParams& p = s.setup;
  const TrainingOptions& options = s.training;
  const auto interval = static_cast<std::int64_t>(static_cast<std::uint16_t>(p.reportInterval));

  s.performFile.Create();
  if (options.validation) s.validPerformFile.Create();
  PackWeights(s);
  TrendWindow trend(p.trendWindow);
  s.bestEpoch = 0;
  // The text of an error sum, formed once for the log and the screen. A sum
  // of 0 (both sums of every non-logging epoch) needs no forming.
  std::string figures;
  figures.reserve(64);
  auto sumText = [&figures](double sum) -> std::string_view {
    if (sum == 0.0) return "0.000";
    figures.clear();
    AppendReal(figures, sum, 0, 3);
    return figures;
  };
  // A line of the log of a set's error sum: the sum, a TAB in bpbatch and
  // bponline, CR LF.
  auto endLogLine = [](TextFile& log, std::string_view sum) {
    log.WriteString(sum);
    if constexpr (Traits(kRule).performTrailingTab) log.WriteChar(kTab);
    log.EndLine();
  };

  for (;;) {
    s.epoch = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.epoch) + 1u);
    const bool logging = static_cast<std::int64_t>(s.epoch) % interval == 0;
    s.stopFlag = true;
    if constexpr (kBatch) ClearGradients(s);
    s.errorSum = 0.0;

    RunPass(s, s.dataFile, true, logging);
    const std::string_view trainingSum = sumText(s.errorSum);
    if (logging) {
      s.performFile.WriteString(trainingSum);
      s.performFile.WriteChar(kTab);
    }
    reporter.TrainingPassDone(s.epoch, trainingSum, logging);
    s.errorSum = 0.0;

    // The test pass learns nothing and sees the weights of the training
    // pass; so does the validation pass, which runs on logging epochs only
    // (on the others it would measure nothing).
    RunPass(s, s.testFile, false, logging);
    const double testErrorSum = s.errorSum;
    double watched = testErrorSum;
    if (options.validation && logging) {
      s.errorSum = 0.0;
      RunPass(s, s.validFile, false, logging);
      watched = s.errorSum;
    }
    if (logging && p.trendWindow > 0) s.stopFlag = trend.Rising(watched);
    if (options.validation && logging) endLogLine(s.validPerformFile, sumText(watched));
    const std::string_view testSum = sumText(testErrorSum);
    if (logging) endLogLine(s.performFile, testSum);
    reporter.TestPassDone(testSum);
    s.errorSum = testErrorSum;
    // The weights that the passes of this epoch measured, before its update.
    if (options.keepBest && logging && (s.bestEpoch == 0 || watched < s.bestErrorSum)) {
      KeepLearnt(s);
      s.bestEpoch = s.epoch;
      s.bestErrorSum = watched;
    }

    if constexpr (kBatch) ApplyGradients(s);
    if (p.trendWindow == 0) s.stopFlag = s.epoch > p.epochLimit;
    if (options.maxEpochs > 0 && s.epoch >= options.maxEpochs) s.stopFlag = true;
    // A waiting key is looked for (never read) only on logging epochs.
    if (s.stopFlag || (logging && reporter.KeyWaiting())) break;
  }
  if (s.bestEpoch > 0) RestoreLearnt(s);
  UnpackWeights(s);
  s.performFile.Close();
  if (options.validation) s.validPerformFile.Close();
  // The report's passes look at the sizes again, after the last epochs.
  s.dataFile.CheckSizeAtNextPass();
  s.testFile.CheckSizeAtNextPass();
}

template void TrainNetwork<LearningRule::kSlopeBatch>(NetworkState&, EpochReporter&);
template void TrainNetwork<LearningRule::kBatch>(NetworkState&, EpochReporter&);
template void TrainNetwork<LearningRule::kOnline>(NetworkState&, EpochReporter&);

}  // namespace bp
