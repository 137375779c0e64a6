#include "train/write_results.h"

#include "common/cp852.h"
#include "common/real6.h"
#include "common/state_file.h"
#include "common/weights_file.h"
#include "train/engine.h"
#include "train/file_patterns.h"
#include "train/worker_pool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

namespace bp {
namespace {

constexpr int kReportThreadsMost = 8;

// An output's row in vysledek.txt, "target TAB output TAB difference",
// and "output TAB" in the dump.
void WriteRowOf(TextFile& result, double target, double output, TextFile& dump) {
  result.WriteReal(target, 7, 3);
  result.WriteChar(kTab);
  result.WriteReal(output, 7, 3);
  result.WriteChar(kTab);
  result.WriteReal(Checked(target - output, What::kMeasureErrors), 7, 3);
  result.EndLine();
  dump.WriteReal(output, 7, 3);
  dump.WriteChar(kTab);
}

// The row of output k of pattern p of the block buffers.
void WriteOutputRow(NetworkState& s, int p, int k, TextFile& dump) {
  const std::size_t row = static_cast<std::size_t>(p) * s.outputStride + k;
  WriteRowOf(s.resultFile, s.blockTargets[row], s.blockOutputOut[row], dump);
}

// The threads that make the texts of a file's patterns: those of the run
// where the rows are many.
int ReportThreads(std::uint64_t rows) {
  if (rows < (std::uint64_t{1} << 16)) return 1;
  const int threads = std::min(WorkerPool::Cpus(), kReportThreadsMost);
  if (threads > 1 && !WorkerPool::Get().Start(threads)) throw std::bad_alloc();
  return std::min(threads, WorkerPool::Get().Size());
}

// Patterns evaluated, their targets and outputs (pattern i's at i * out),
// waiting for their text.
struct Batch {
  std::unique_ptr<double[]> targets, outputs;
  int count = 0;
};

// The text of a share of a batch, as WriteOutputRow writes it: for each
// pattern its rows in `rows`, its outputs and line end in `dump`, and where
// each pattern's text ends in both. A share whose buffers would not hold
// the next pattern (the widest forms of reals) stops at `done`, and the
// rest of its patterns take the way of WriteOutputRow.
struct ShareText {
  std::unique_ptr<char[]> rows, dump;
  std::unique_ptr<std::uint32_t[]> rowEnds, dumpEnds;
  std::size_t rowRoom = 0, dumpRoom = 0;
  int first = 0, count = 0, done = 0;
};

// The most bytes a row and a pattern's dump take: a six-byte real's form
// is at most 44 bytes (39 digits, a sign, the point and three decimals).
constexpr std::size_t kRowMost = 3 * 44 + 4;
constexpr std::size_t DumpMost(int out) { return static_cast<std::size_t>(out) * 45 + 2; }

// The report's texts of a pattern file, a batch of patterns at a time, in
// a pipeline of three stages, one job of the run's threads a step: thread
// 0 evaluates batch k (block by block), the threads that make text make
// that of batch k - 1, and the writer writes that of batch k - 2 in order
// (on one thread, thread 0 does the three in turn).
class ReportText {
 public:
  explicit ReportText(NetworkState& s) : s_(s), out_(s.setup.outputCount) {}

  void Evaluate(RecordFile& patterns, TextFile& dump);

 private:
  void Allocate(std::uint64_t patterns);
  // The threads that make text: all but the evaluator and the writer.
  int Makers() const { return threads_ > 2 ? threads_ - 2 : 1; }
  static void Job(void* context, int thread, int threads);
  void EvaluateBatch(Batch& batch);
  void Split(int k);
  void Format(ShareText& share, const Batch& batch);
  void Write(const ShareText& share, const Batch& batch, TextFile& dump);
  void WriteRow(const Batch& batch, int i, int k, TextFile& dump);

  NetworkState& s_;
  const int out_;
  int threads_ = 1;
  int most_ = 0;  // patterns of a batch
  Batch batches_[3];  // batch k in batches_[k % 3]
  ShareText shares_[2][kReportThreadsMost];  // the text of batch k in shares_[k % 2]
  int shareCounts_[2] = {0, 0};
  // The step of the job: the batches it evaluates, makes the text of and
  // writes (-1: none).
  int evaluating_ = -1, formatting_ = -1, writing_ = -1;
  TextFile* dump_ = nullptr;
  std::exception_ptr failure_;  // of the writer
  // The evaluator's state: what ends the pass, raised once everything
  // before it is written: a pattern whose forward pass failed (pattern
  // `failingPattern_` of the block buffers, with the rows of the outputs
  // known before the failing one, `failing_`), or a failed read of the
  // next block; anything else it met.
  FilePatterns* source_ = nullptr;
  bool ended_ = false, failed_ = false;
  What step_ = What::kForwardHidden;
  int failing_ = 0, failingPattern_ = 0;
  std::exception_ptr readFailure_, evaluationFailure_;
};

void ReportText::Allocate(std::uint64_t patterns) {
  // Some 32768 rows a batch (no more than the file's patterns), a share a
  // thread that makes text; the text of a share in buffers of 32 bytes a
  // real, the patterns of the widest forms left to WriteOutputRow.
  const int block = s_.blockCapacity;
  most_ = std::max(block, 32768 / std::max(out_, 1) / block * block);
  if (patterns < static_cast<std::uint64_t>(most_)) most_ = static_cast<int>((patterns + block - 1) / block * block);
  most_ = std::max(most_, block);
  const std::size_t values = static_cast<std::size_t>(most_) * static_cast<std::size_t>(out_);
  const std::size_t perShare = (static_cast<std::size_t>(most_) + Makers() - 1) / Makers();
  const std::size_t out = static_cast<std::size_t>(out_);
  for (Batch& batch : batches_) {
    batch.targets.reset(new double[values]);
    batch.outputs.reset(new double[values]);
  }
  for (auto& set : shares_)
    for (int t = 0; t < Makers(); ++t) {
      ShareText& share = set[t];
      share.rowRoom = perShare * out * 3 * 32 + kRowMost * out;
      share.dumpRoom = perShare * (out * 32 + 2) + DumpMost(out_);
      share.rows.reset(new char[share.rowRoom]);
      share.dump.reset(new char[share.dumpRoom]);
      share.rowEnds.reset(new std::uint32_t[perShare]);
      share.dumpEnds.reset(new std::uint32_t[perShare]);
    }
}

// The text of the patterns of a share.
void ReportText::Format(ShareText& share, const Batch& batch) {
  char* rows = share.rows.get();
  char* dump = share.dump.get();
  char* const rowsEnd = rows + share.rowRoom;
  char* const dumpEnd = dump + share.dumpRoom;
  const std::size_t out = static_cast<std::size_t>(out_);
  share.done = share.count;
  for (int i = 0; i < share.count; ++i) {
    if (static_cast<std::size_t>(rowsEnd - rows) < out * kRowMost ||
        static_cast<std::size_t>(dumpEnd - dump) < DumpMost(out_)) {
      share.done = i;
      return;
    }
    const std::size_t base = static_cast<std::size_t>(share.first + i) * out;
    for (std::size_t k = 0; k < out; ++k) {
      const double target = batch.targets[base + k], output = batch.outputs[base + k];
      // Checked(target - output): a target within the range less an output
      // in [0, 1] cannot overflow; tiny differences are 0.
      const double difference = target - output;
      const double magnitude = std::fabs(difference);
      if (magnitude > kMaxReal) [[unlikely]] {
        share.done = i;
        return;
      }
      rows = PutReal(rows, target, 7, 3);
      *rows++ = kTab;
      rows = PutReal(rows, output, 7, 3);
      *rows++ = kTab;
      rows = PutReal(rows, magnitude < kMinReal ? 0.0 : difference, 7, 3);
      *rows++ = '\r';
      *rows++ = '\n';
      dump = PutReal(dump, output, 7, 3);
      *dump++ = kTab;
    }
    *dump++ = '\r';
    *dump++ = '\n';
    share.rowEnds[i] = static_cast<std::uint32_t>(rows - share.rows.get());
    share.dumpEnds[i] = static_cast<std::uint32_t>(dump - share.dump.get());
  }
}

// The row of output k of pattern i of the batch as WriteOutputRow writes it.
void ReportText::WriteRow(const Batch& batch, int i, int k, TextFile& dump) {
  const std::size_t at = static_cast<std::size_t>(i) * static_cast<std::size_t>(out_) + static_cast<std::size_t>(k);
  WriteRowOf(s_.resultFile, batch.targets[at], batch.outputs[at], dump);
}

// The text of a share into vysledek.txt and the dump, in the order the
// items of WriteOutputRow come: the patterns whose texts pass on no block
// of either file at once, a pattern that passes one on row by row; then
// the patterns the share left.
void ReportText::Write(const ShareText& share, const Batch& batch, TextFile& dump) {
  TextFile& result = s_.resultFile;
  const char* rows = share.rows.get();
  const char* dumps = share.dump.get();
  std::uint32_t rowsFrom = 0, dumpFrom = 0;
  for (int i = 0; i < share.done;) {
    int j = i;
    while (j < share.done && share.rowEnds[j] - rowsFrom < result.Room() && share.dumpEnds[j] - dumpFrom < dump.Room())
      ++j;
    const std::uint32_t rowsTo = j > i ? share.rowEnds[j - 1] : rowsFrom;
    const std::uint32_t dumpTo = j > i ? share.dumpEnds[j - 1] : dumpFrom;
    result.WriteItems(rows + rowsFrom, rowsTo - rowsFrom);
    dump.WriteItems(dumps + dumpFrom, dumpTo - dumpFrom);
    rowsFrom = rowsTo;
    dumpFrom = dumpTo;
    if (j == share.done) break;
    // Pattern j, row by row: the row, then the output and its TAB.
    for (int k = 0; k < out_; ++k) {
      const char* row = rows + rowsFrom;
      const auto rowLength = static_cast<std::uint32_t>(
          static_cast<const char*>(std::memchr(row, '\n', share.rowEnds[j] - rowsFrom)) - row + 1);
      const char* item = dumps + dumpFrom;
      const auto itemLength = static_cast<std::uint32_t>(
          static_cast<const char*>(std::memchr(item, kTab, share.dumpEnds[j] - dumpFrom)) - item + 1);
      result.WriteItems(row, rowLength);
      dump.WriteItems(item, itemLength);
      rowsFrom += rowLength;
      dumpFrom += itemLength;
    }
    dump.WriteItems(dumps + dumpFrom, 2);
    dumpFrom += 2;
    i = j + 1;
  }
  for (int i = share.first + share.done; i < share.first + share.count; ++i) {
    for (int k = 0; k < out_; ++k) WriteRow(batch, i, k, dump);
    dump.EndLine();
  }
}

// Evaluates the next patterns into `batch`, block by block, until it is
// full or the pass ends.
void ReportText::EvaluateBatch(Batch& batch) {
  batch.count = 0;
  try {
    while (!ended_ && batch.count + s_.blockCapacity <= most_) {
      PatternBlock block;
      try {
        block = source_->Next(s_.blockCapacity);
      } catch (const RuntimeError&) {
        readFailure_ = std::current_exception();
        ended_ = true;
        break;
      }
      if (block.count == 0) {
        ended_ = true;
        break;
      }
      const int good = EvaluateBlock(s_, block, step_, failing_);
      for (int p = 0; p < good; ++p) {
        const double* targets = s_.blockTargets + static_cast<std::size_t>(p) * s_.outputStride;
        const double* outputs = s_.blockOutputOut + static_cast<std::size_t>(p) * s_.outputStride;
        const std::size_t to = static_cast<std::size_t>(batch.count + p) * static_cast<std::size_t>(out_);
        std::copy(targets, targets + out_, batch.targets.get() + to);
        std::copy(outputs, outputs + out_, batch.outputs.get() + to);
      }
      batch.count += good;
      if (good < block.count) {  // the block buffers keep the failing pattern
        failed_ = ended_ = true;
        failingPattern_ = good;
        break;
      }
    }
  } catch (...) {
    evaluationFailure_ = std::current_exception();
    ended_ = true;
  }
}

// Batch k in shares, one a thread that makes text.
void ReportText::Split(int k) {
  const Batch& batch = batches_[k % 3];
  int& count = shareCounts_[k % 2];
  count = 0;
  const int each = (batch.count + Makers() - 1) / Makers();
  for (int p = 0; p < batch.count; p += each) {
    ShareText& share = shares_[k % 2][count++];
    share.first = p;
    share.count = std::min(each, batch.count - p);
  }
}

void ReportText::Job(void* context, int thread, int threads) {
  ReportText& r = *static_cast<ReportText*>(context);
  // The writer: thread 1 (thread 0 alone, first). The makers of text:
  // threads 2 and on (thread 1 after writing when there are two, thread 0
  // after writing when it is alone). The evaluator: thread 0, last.
  const int writer = threads > 1 ? 1 : 0;
  const int firstMaker = threads > 2 ? 2 : writer;
  if (thread == writer && r.writing_ >= 0) {
    try {
      const int w = r.writing_;
      for (int t = 0; t < r.shareCounts_[w % 2]; ++t) r.Write(r.shares_[w % 2][t], r.batches_[w % 3], *r.dump_);
    } catch (...) {
      r.failure_ = std::current_exception();
    }
  }
  if (thread >= firstMaker && r.formatting_ >= 0) {
    const int f = r.formatting_;
    for (int t = thread - firstMaker; t < r.shareCounts_[f % 2]; t += threads - firstMaker)
      r.Format(r.shares_[f % 2][t], r.batches_[f % 3]);
  }
  if (thread == 0 && r.evaluating_ >= 0) r.EvaluateBatch(r.batches_[r.evaluating_ % 3]);
}

void ReportText::Evaluate(RecordFile& patterns, TextFile& dump) {
  FilePatterns source(s_, patterns);
  const std::uint64_t count = patterns.Records() / static_cast<std::uint64_t>(s_.setup.inputCount + out_);
  threads_ = ReportThreads(count * static_cast<std::uint64_t>(out_));
  Allocate(count);
  dump_ = &dump;
  source_ = &source;
  ended_ = failed_ = false;
  readFailure_ = evaluationFailure_ = nullptr;
  int last = -1;  // the last batch evaluated once the pass has ended
  for (int k = 0;; ++k) {
    evaluating_ = ended_ ? -1 : k;
    formatting_ = k >= 1 && (last < 0 || k - 1 <= last) ? k - 1 : -1;
    writing_ = k >= 2 && (last < 0 || k - 2 <= last) ? k - 2 : -1;
    if (evaluating_ < 0 && formatting_ < 0 && writing_ < 0) break;
    if (threads_ > 1) {
      WorkerPool::Get().Run(threads_, Job, this);
    } else {
      Job(this, 0, 1);
    }
    if (failure_) std::rethrow_exception(failure_);
    if (evaluationFailure_) std::rethrow_exception(evaluationFailure_);
    if (evaluating_ >= 0) {
      Split(k);
      if (ended_) last = k;
    }
  }
  if (failed_) {
    if (step_ == What::kRead) source.RaiseReadFault();
    if (step_ == What::kForwardOutput)
      for (int k = 0; k < failing_; ++k) WriteOutputRow(s_, failingPattern_, k, dump);
    RaiseOverflow(step_);
  }
  if (readFailure_) std::rethrow_exception(readFailure_);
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
  ReportText text(s);
  text.Evaluate(s.dataFile, s.outputFile);

  s.testFile.OpenForReading();
  s.resultFile.WriteString(Cp852("Testovací data"));
  s.resultFile.EndLine();
  text.Evaluate(s.testFile, s.testOutputFile);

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
