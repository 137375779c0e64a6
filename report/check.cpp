/*
 * Examines a run's folder without training: it reads setup.txt, then the two pattern files and
 * vahy.dat in the light of that setup, and last asks whether the output files could be written.
 * The checks add to two shared stores, descriptive lines in report_ and distinct messages in
 * findings_, and Run prints both in one go at the end, so findings appear in the order of the
 * checks. The pattern and weight checks need a setup that was read and not refused; the output
 * check is made regardless.
 */
#include "report/check.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/file_io.h"
#include "common/weights_file.h"
#include "report/output.h"
#include "report/run_files.h"
#include "report/summary.h"
#include "run/file_messages.h"
#include "run/prepare_run.h"

namespace bp::report {
namespace {

constexpr std::size_t kLabelWidth = 26;

// An input above this magnitude drives the neurons it feeds into the flat
// ends of the logistic function.
constexpr double kLargeInput = 10.0;

// How a pattern text is laid out in lines: the lines that hold a value,
// and the count of values of each when they all hold the same.
struct LineShape {
  std::uint64_t lines = 0;
  // Taken from the first line that holds a value; later lines are only compared with it, so it
  // describes nothing more than that line once `same` is false.
  std::uint64_t values = 0;  // of every line, when `same`
  bool same = true;
};

// The lines of the file open as `fd`, read from its start as the text
// reader takes them (line ends CR LF, CR, LF; a byte 26 ends the text).
LineShape ShapeOf(int fd, Where where) {
  LineShape shape;
  char block[65536];
  std::uint64_t offset = 0, in_line = 0;
  bool in_token = false, cr_before = false;
  // Lines without a value are passed over, so blank lines neither count nor clear `same`. The call
  // after the loop takes in a last line that has no line end.
  auto end_line = [&] {
    if (in_line == 0) return;
    if (shape.lines == 0) shape.values = in_line;
    shape.same = shape.same && in_line == shape.values;
    ++shape.lines;
    in_line = 0;
  };
  for (;;) {
    // Reading at an explicit offset leaves the position of `fd` alone, so ReadPatternFile can hand
    // the same descriptor to its TextReader afterwards, still at the start. A read error merely
    // ends the count here.
    const ssize_t n = io::PRead(fd, block, sizeof block, static_cast<off_t>(offset), {where, What::kRead});
    if (n <= 0) break;
    offset += static_cast<std::uint64_t>(n);
    for (ssize_t b = 0; b < n; ++b) {
      const auto c = static_cast<unsigned char>(block[b]);
      if (c == 26) {
        end_line();
        return shape;
      }
      if (c > 32) {
        if (!in_token) ++in_line;
        in_token = true;
      } else {
        in_token = false;
        // The CR of a CR LF ends the line and its LF is passed over. cr_before outlives the block,
        // so this also holds for a pair cut by the end of a block.
        if (c == '\r' || (c == '\n' && !cr_before)) end_line();
      }
      cr_before = c == '\r';
    }
  }
  end_line();
  return shape;
}

// What the reading of one pattern text found.
struct PatternFacts {
  bool read = false;  // opened and read to its end without an error
  // Complete patterns only; one that breaks off is not counted.
  std::uint64_t patterns = 0;
  // These also take in the values of a last pattern that breaks off.
  std::vector<double> least, greatest;  // of each value of a pattern, over the values read
  std::uint64_t hash[2] = {0xCBF29CE484222325u, 0x9E3779B97F4A7C15u};
  std::vector<bool> large;  // the inputs above kLargeInput in magnitude
};

class Checker {
 public:
  Checker(std::string folder, Language language) : folder_(std::move(folder)), language_(language) {}

  int Run(bool quiet) {
    // Has to come before `usable` is worked out, because it sets refused_. A refused setup is
    // still described, but its counts are not used to read the other files.
    const std::optional<SetupReading> reading = ReadSetupFile();
    const bool usable = reading && !reading->bad && !refused_;
    if (reading && !reading->bad) DescribeSetup(reading->setup);
    PatternFacts training, test;
    if (usable) {
      training = ReadPatternFile(kDataTxt, Where::kDataTxt, reading->setup, true);
      test = ReadPatternFile(kDataTestTxt, Where::kDataTestTxt, reading->setup, false);
      if (test.read && test.patterns == 0) Warn(Problem::kEmptyTestSet, Path(kDataTestTxt));
      // Compares the hashes of the parsed values, so two files laid out differently in lines still
      // count as the same. Both must have been read to the end, since the hashes of a file that
      // failed cover only its beginning.
      if (training.read && test.read && test.patterns > 0 && test.patterns == training.patterns &&
          std::equal(std::begin(test.hash), std::end(test.hash), std::begin(training.hash)))
        Warn(Problem::kSameAsTrainingSet, Path(kDataTestTxt));
      CheckWeights(*reading);
    }
    CheckOutputs();

    // With `quiet` the description and the closing count are dropped, so a folder without findings
    // prints nothing and only the result tells the outcome.
    std::string text = quiet || report_.empty() ? std::string() : report_ + "\n";
    for (const std::string& line : findings_) text += line + "\n";
    if (!quiet) text += Closing();
    Output out(STDOUT_FILENO, Say(language_, "standard output", "standardní výstup"));
    out.Write(InLocaleEncoding(text));
    out.Flush();
    // One error outweighs any number of warnings: 3 warnings and 1 error give 2, 3 warnings alone
    // give 1.
    return errors_ > 0 ? 2 : warnings_ > 0 ? 1 : 0;
  }

 private:
  std::string Path(const char* name) const { return RunFile(folder_, name); }

  // Pads by characters, not bytes: a UTF-8 continuation byte (10xxxxxx) is not counted. "Síť" has
  // 5 bytes but 3 characters and gets 23 spaces; a label of 26 characters or more gets one, so
  // label and text never touch.
  void Line(const std::string& label, const std::string& text) {
    std::size_t shown = 0;
    for (char c : label) shown += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    report_ += label + std::string(shown < kLabelWidth ? kLabelWidth - shown : 1, ' ') + text + "\n";
  }

  // A finding once: a folder where vahy.dat should be is met as an input
  // and as an output.
  void Find(const FileProblem& problem, bool error) {
    // The finished message is the key: two findings are one only when their wording agrees to the
    // letter. The counters move only for a line that was kept.
    std::string line = MessageOf(problem, language_, error ? MessageKind::kError : MessageKind::kWarning);
    if (std::find(findings_.begin(), findings_.end(), line) != findings_.end()) return;
    findings_.push_back(std::move(line));
    ++(error ? errors_ : warnings_);
  }
  void Error(const FileProblem& problem) { Find(problem, true); }
  void Warn(const FileProblem& problem) { Find(problem, false); }
  void Warn(Problem kind, const std::string& file) {
    FileProblem p;
    p.problem = kind;
    p.file = file;
    Warn(p);
  }

  // Opens an input as the programs would read it; -1 when it cannot be
  // (the error noted, unless it is optional and missing).
  int OpenInput(const std::string& path, Where where, bool optional = false) {
    const Place place{where, What::kOpenRead};
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe; the test
    // for a regular file then turns the pipe away as kNotRegular. A descriptor that is returned
    // belongs to the caller.
    const int fd = io::Open(path.c_str(), O_RDONLY | O_NONBLOCK, place);
    int error = errno;
    struct stat info {};
    if (fd >= 0 && io::Fstat(fd, info, place) && S_ISREG(info.st_mode)) return fd;
    if (fd >= 0) {
      // A folder can be opened for reading, so it gets this far without an error. It is given
      // EISDIR and goes on to the code shared with failed opens.
      error = S_ISDIR(info.st_mode) ? EISDIR : errno;
      io::Close(fd, {where, What::kClose});
      if (error != EISDIR) {
        FileProblem p;
        p.problem = Problem::kNotRegular;
        p.file = path;
        Error(p);
        return -1;
      }
    }
    if (error == ENOENT && optional) return -1;
    // A folder is reported under the code for denied access, with EISDIR passed along as the
    // system error.
    const int code = error == EISDIR ? kAccessDenied : OpenErrorCode(error);
    if (std::optional<FileProblem> p = ProblemOf(RuntimeError{code, place, error})) {
      p->file = path;
      if (p->problem == Problem::kWriteProtected) p->problem = Problem::kNotReadable;  // opened only to read
      Error(*p);
    }
    return -1;
  }

  // A failure of the file itself while it is read.
  void ReadFailed(const std::string& path, const RuntimeError& error) {
    if (std::optional<FileProblem> p = ProblemOf(error)) {
      p->file = path;
      Error(*p);
    }
  }

  // Has four outcomes: nullopt when the file could not be opened or read; a reading with `bad` set
  // when a value is malformed; a reading with refused_ set when the values are well formed but not
  // accepted; else a usable reading, perhaps with warnings. The errors are noted here, so the
  // caller need not report them.
  std::optional<SetupReading> ReadSetupFile() {
    const std::string path = Path(kSetupTxt);
    const int fd = OpenInput(path, Where::kSetupTxt);
    if (fd < 0) return std::nullopt;
    TextReader text(path, Where::kSetupTxt);
    text.Open(fd);
    SetupReading reading;
    try {
      reading = ReadSetupValues(text);
    } catch (const RuntimeError& error) {
      ReadFailed(path, error);
      return std::nullopt;
    }
    if (reading.bad) {
      Error(NumberProblem(path, reading.SourceOf(*reading.bad).token, InfoOf(*reading.bad).form, *reading.bad));
      return reading;
    }
    const SetupParams& p = reading.setup;
    // Judged with kMaxHistoryCapacity, as no single program is meant yet. CheckWeights asks again
    // with the capacity of kSlopeBatch when vahy.dat turns out to hold slopes.
    if (const std::optional<SetupRefusal> refusal = RefusalOf(p, kMaxHistoryCapacity)) {
      Error(RefusalProblem(path, reading, *refusal));
      refused_ = true;
      return reading;
    }
    // Settings that cannot end a run sensibly.
    auto warn_at = [&](Problem kind, Setting setting) {
      FileProblem w;
      w.problem = kind;
      w.file = path;
      const SettingSource& source = reading.SourceOf(setting);
      // A setting that is not present has no token to point at, so only its offset and line are
      // kept and the last field is 0.
      w.at = source.present ? source.token.at : TextPosition{source.token.at.offset, source.token.at.line, 0};
      // Anything but kTolerance shows the learning rate, so a warning about a third setting would
      // need its own value here.
      w.value = Figure(setting == Setting::kTolerance ? p.tolerance : p.learningRate);
      w.other = std::to_string(p.trendWindow);
      Warn(w);
    };
    // A trendWindow of 0 brings no warning, whatever the tolerance. With a tolerance of 0, a
    // window of 5 gives kToleranceOnlyTrend and a window of 1 kToleranceOnlyKey.
    if (p.trendWindow != 0 && p.tolerance <= 0)
      warn_at(p.trendWindow > 1 ? Problem::kToleranceOnlyTrend : Problem::kToleranceOnlyKey, Setting::kTolerance);
    if (p.learningRate == 0) warn_at(Problem::kLearningRateZero, Setting::kLearningRate);
    return reading;
  }

  void DescribeSetup(const SetupParams& p) {
    const Language l = language_;
    Line(Say(l, "Network", "Síť"),
         NetworkName(p) + ": " + Count(l, p.inputCount, "input", "inputs", "vstup", "vstupy", "vstupů") + ", " +
             Count(l, p.hiddenCount, "hidden neuron", "hidden neurons", "skrytý neuron", "skryté neurony",
                   "skrytých neuronů") +
             ", " + Count(l, p.outputCount, "output", "outputs", "výstup", "výstupy", "výstupů"));
    // reportInterval is shown as an unsigned 16-bit number: -1 would read 65535.
    Line(Say(l, "Settings", "Nastavení"),
         "tolerance " + Figure(p.tolerance) + ", learningRate " + Figure(p.learningRate) + ", reportInterval " +
             std::to_string(static_cast<std::uint16_t>(p.reportInterval)) + ", epochLimit " +
             std::to_string(p.epochLimit) + ", trendWindow " + std::to_string(p.trendWindow));
  }

  // Goes through the file twice on one descriptor, first in ShapeOf for the lines, then in
  // ReadPatterns for the values. What is noticed value by value is held back in `target` and
  // `large`, so a file brings at most one warning of each kind, placed at the first such value. An
  // error while reading does not end the method: the later checks still work on what was read, and
  // `read` stays false.
  PatternFacts ReadPatternFile(const char* name, Where where, const SetupParams& setup, bool training) {
    PatternFacts facts;
    const std::string path = Path(name);
    const int fd = OpenInput(path, where);
    if (fd < 0) return facts;
    const auto in = static_cast<std::size_t>(setup.inputCount);
    const std::size_t values = in + static_cast<std::size_t>(setup.outputCount);
    const LineShape shape = ShapeOf(fd, where);
    TextReader text(path, where);
    text.Open(fd);
    facts.least.assign(values, 0.0);
    facts.greatest.assign(values, 0.0);
    facts.large.assign(in, false);
    std::optional<FileProblem> target, large;
    std::uint64_t number = 0;  // the pattern being read, from 1
    PatternCut cut;
    try {
      ReadPatterns(text, values, cut, [&](std::size_t n, double value, std::string_view token) {
        // n starts again at 0 with each pattern, so `number` counts patterns begun, while
        // facts.patterns, set at the last value, counts patterns completed. A file that breaks off
        // inside its third pattern ends with 3 and 2.
        if (n == 0) ++number;
        // The first pattern replaces the zeros the vectors were filled with; otherwise an input
        // with the values 5 and 7 would be shown as 0 .. 7.
        if (number == 1) facts.least[n] = facts.greatest[n] = value;
        facts.least[n] = std::min(facts.least[n], value);
        facts.greatest[n] = std::max(facts.greatest[n], value);
        // Two hashes of the values in their order: the same patterns give
        // the same two.
        std::uint64_t bits;
        // The bits are hashed, not the number, so 0 and -0 count as different.
        std::memcpy(&bits, &value, sizeof bits);
        facts.hash[0] = (facts.hash[0] ^ bits) * 0x100000001B3u;
        facts.hash[1] = (facts.hash[1] ^ (bits + n)) * 0xBF58476D1CE4E5B9u;
        // Values such as 0.5 and 1 differ only in the top bits of a double, and a multiplication
        // carries only upwards. The shift brings high bits down, so that they also affect the
        // lower part of the hash.
        facts.hash[1] ^= facts.hash[1] >> 31;
        auto noted = [&](Problem kind, std::size_t k) {
          FileProblem w;
          w.problem = kind;
          w.file = path;
          w.token = text.TokenOf(token);
          w.at = w.token->at;
          w.count = number;
          w.subject = std::to_string(k + 1);
          w.value = Figure(value);
          return w;
        };
        if (n >= in) {
          // Only the first target outside 0 .. 1 is kept. It is numbered among the targets: with 4
          // inputs, n = 5 becomes target 2.
          if (!target && (value < 0 || value > 1)) target = noted(Problem::kTargetOutsideRange, n - in);
        } else if (std::fabs(value) > kLargeInput) {
          // Each large input is marked, though only the first one gives the warning its place; the
          // full list is added after the reading.
          facts.large[n] = true;
          if (!large) large = noted(Problem::kInputAboveTen, n);
        }
        if (n + 1 == values) facts.patterns = number;
      });
      text.Close();
      facts.read = true;
    } catch (const RuntimeError& error) {
      if (error.code == kInvalidNumericFormat) {
        Error(NumberProblem(path, text.BadToken(), SettingForm::kReal));
      } else if (error.code == kDiskReadError && error.place.what == What::kRead && error.systemError == 0) {
        // There is no system error behind this read error: the text ended inside a pattern. The
        // message points at the first token of that pattern or, if it cannot be fetched, at the
        // reader's present position.
        TextToken first;
        if (!text.TokenAt(cut.start, first)) first.at = text.Position();
        Error(PatternCutProblem(path, first, cut.read, values));
      } else {
        ReadFailed(path, error);
      }
    }
    // A single line may hold the whole text, so at least two are needed to speak of a layout. With
    // 4 inputs and 1 output a pattern has 5 values; five lines of 6 values read without error as 6
    // patterns, and only this test shows that the counts in setup.txt may not suit the file.
    if (shape.same && shape.lines >= 2 && shape.values != values) {
      FileProblem w;
      w.problem = Problem::kLinesOfAnotherCount;
      w.file = path;
      w.count = shape.values;
      w.total = values;
      w.subject = std::to_string(setup.inputCount);
      w.other = std::to_string(setup.outputCount);
      Warn(w);
    }
    if (target) Warn(*target);
    if (large) {
      large->other = Numbers(facts.large);
      Warn(*large);
    }
    // In a single pattern the least and greatest value of each input are the same, which would
    // make all inputs look constant.
    if (training && facts.patterns >= 2) {
      std::vector<bool> constant(in);
      for (std::size_t i = 0; i < in; ++i) constant[i] = facts.least[i] == facts.greatest[i];
      if (std::find(constant.begin(), constant.end(), true) != constant.end()) {
        FileProblem w;
        w.problem = Problem::kInputsConstant;
        w.file = path;
        w.subject = Numbers(constant);
        Warn(w);
      }
    }
    Describe(name, facts, setup);
    return facts;
  }

  // The numbers (from 1) of the entries set, in runs: "1-3, 7".
  static std::string Numbers(const std::vector<bool>& entries) {
    std::string text;
    for (std::size_t i = 0; i < entries.size();) {
      if (!entries[i]) {
        ++i;
        continue;
      }
      // `end` moves to the last entry of the run. With entries 1 to 3 and 7 set, i = 0 takes end
      // to 2 and gives "1-3"; i = 6 finds end equal to i and gives "7" without a dash.
      std::size_t end = i;
      while (end + 1 < entries.size() && entries[end + 1]) ++end;
      text += (text.empty() ? "" : ", ") + std::to_string(i + 1) + (end > i ? "-" + std::to_string(end + 1) : "");
      i = end + 1;
    }
    return text;
  }

  void Describe(const char* name, const PatternFacts& facts, const SetupParams& setup) {
    const Language l = language_;
    Line(name, Count(l, facts.patterns, "pattern", "patterns", "vzor", "vzory", "vzorů") +
                   (facts.read ? "" : Say(l, " before the error", " před chybou")));
    // Without a complete pattern the limits are empty, still zero or only partly filled, so they
    // are not shown.
    if (facts.patterns == 0) return;
    const auto in = static_cast<std::size_t>(setup.inputCount);
    // The limits hold the inputs first, then the targets, and each kind is numbered from 1: with 4
    // inputs, n = 4 is shown as target 1.
    for (std::size_t n = 0; n < facts.least.size(); ++n) {
      const bool input = n < in;
      Line("  " + Say(l, input ? "input " : "target ", input ? "vstup " : "cíl ") +
               std::to_string((input ? n : n - in) + 1),
           Figure(facts.least[n]) + " .. " + Figure(facts.greatest[n]));
    }
  }

  // Judges vahy.dat by its number of records alone, against the two counts this setup allows, with
  // and without slopes; the weights themselves are not looked at.
  void CheckWeights(const SetupReading& reading) {
    const SetupParams& setup = reading.setup;
    const std::string path = Path(kVahyDat);
    const Language l = language_;
    const std::string label = Say(l, "Weights", "Váhy");
    const int fd = OpenInput(path, Where::kVahyDat, true);
    if (fd < 0) {
      // OpenInput returns -1 both for a missing file, silently, and for one it has already
      // reported. This test keeps the second kind from being described as missing.
      if (!io::Access(path.c_str(), F_OK, {Where::kVahyDat, What::kOpenRead}))
        Line(label, Say(l, "vahy.dat: none (key N makes it)", "vahy.dat: není (klávesa N ho vytvoří)"));
      return;
    }
    RecordFile file(path, Where::kVahyDat);
    std::uint64_t records = 0;
    try {
      file.OpenReadOnly(fd);
      records = file.Records();
    } catch (const RuntimeError& error) {
      ReadFailed(path, error);
      return;
    }
    const std::uint64_t with = WeightRecords(setup, true), without = WeightRecords(setup, false);
    const std::string counted = "vahy.dat, " + Count(l, records, "record", "records", "záznam", "záznamy", "záznamů");
    if (const std::optional<FileProblem> warning = WeightsCountWarning(path, records, setup)) {
      Line(label, counted + Say(l, ": for another network", ": pro jinou síť"));
      Warn(*warning);
      return;
    }
    // When the setup gives the same count either way, the records cannot tell the two forms apart,
    // and the file is taken as one without slopes.
    const bool slopes = records == with && with != without;
    Line(label, counted + (slopes ? Say(l, ": with slopes, as bpslope writes it", ": se strmostmi, jak je píše bpslope")
                                  : Say(l, ": without slopes, as bpbatch and bponline write it",
                                        ": bez strmostí, jak je píší bpbatch a bponline")));
    if (!slopes) return;
    FileProblem w;
    w.problem = Problem::kWeightsOfSlopeLearner;
    w.file = path;
    w.count = records;
    Warn(w);
    // bpslope keeps the shortest errorHistory.
    if (const std::optional<SetupRefusal> refusal = RefusalOf(setup, HistoryCapacity(LearningRule::kSlopeBatch)))
      Error(RefusalProblem(Path(kSetupTxt), reading, *refusal, Traits(LearningRule::kSlopeBatch).name));
  }

  // The files the programs write: each one there must be writable, and the
  // folder too where one is still to be made.
  void CheckOutputs() {
    // An empty name would fail the access test below and end the check without a word, so the
    // current folder is named as ".".
    const std::string folder = folder_.empty() ? "." : folder_;
    // A folder that is not there has said so by its setup.txt.
    if (!io::Access(folder.c_str(), F_OK, {Where::kSetupTxt, What::kOpenRead})) return;
    bool folder_told = false;
    for (const auto& [name, where] :
         {std::pair{kDataDat, Where::kDataDat}, std::pair{kDataTestDat, Where::kDataTestDat},
          std::pair{kPerformTxt, Where::kPerformTxt}, std::pair{kVysledekTxt, Where::kVysledekTxt},
          std::pair{kV2Txt, Where::kV2Txt}, std::pair{kV2TestTxt, Where::kV2TestTxt},
          std::pair{kVahyDat, Where::kVahyDat}}) {
      const std::string path = Path(name);
      const Place place{where, What::kCreate};
      FileProblem p;
      p.file = path;
      p.runtimeError = kAccessDenied;
      struct stat info {};
      // Lstat looks at the name itself, so a link whose target is missing counts as present.
      // Access follows the link and fails with ENOENT, which is not taken for write protection.
      if (io::Lstat(path.c_str(), info, place)) {
        if (S_ISDIR(info.st_mode)) {
          p.problem = Problem::kFolder;
          Error(p);
        } else if (!io::Access(path.c_str(), W_OK, place) && errno != ENOENT) {
          p.problem = Problem::kOutputWriteProtected;
          Error(p);
        }
      } else if (errno == ENOENT && !folder_told && !io::Access(folder.c_str(), W_OK | X_OK, place)) {
        // Making a new file takes write and search permission on the folder. The problem carries
        // the path of the first missing output met, and the later ones are not reported again.
        p.problem = Problem::kOutputFolderWriteProtected;
        Error(p);
        folder_told = true;  // once for the folder
      }
    }
  }

  std::string Closing() const {
    if (errors_ == 0 && warnings_ == 0)
      return Say(language_, "No errors, no warnings.\n", "Žádné chyby, žádná varování.\n");
    return Count(language_, errors_, "error", "errors", "chyba", "chyby", "chyb") + ", " +
           Count(language_, warnings_, "warning", "warnings", "varování", "varování", "varování") + ".\n";
  }

  std::string folder_;
  Language language_;
  bool refused_ = false;
  std::string report_;
  std::vector<std::string> findings_;
  // Together these equal the size of findings_, as Find raises one of them for each line it adds.
  std::uint64_t errors_ = 0, warnings_ = 0;
};

}  // namespace

// Each call gets a Checker of its own, because the findings and counters gathered by Run are never
// reset.
int CheckFolder(const std::string& folder, bool quiet, Language language) {
  return Checker(folder, language).Run(quiet);
}

}  // namespace bp::report
