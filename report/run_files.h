// Reading the files of a run for bpreport: setup.txt, vahy.dat, the
// pattern record files, perform.txt and the closing line of vysledek.txt.
//
// setup.txt and the record files are read by the programs' own readers
// (run/setup_file.h; common/record_file.h, read-only). RunInputs opens every
// file: read-only, regular files only (a folder, a FIFO or a device is
// refused, and opening never waits for a writer), each remembered by its
// device and inode, so that no output of bpreport lands on a file it reads.
// Every reading is bounded by the format: the record files by their counts,
// perform.txt line by line (no line longer than the programs write), the
// closing line of vysledek.txt from the file's last bytes.
//
// Nothing here writes. A file that is missing where it is needed, or does
// not hold what the programs write, is a ReportError naming the file and,
// for text, the line and the token.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/network_state.h"
#include "report/language.h"
#include "run/setup_file.h"

namespace bp::report {

// One line of UTF-8 text for standard error, without the program's name.
struct ReportError {
  std::string message;
};

// The path of a run's file: `name` in `folder` ("" is the current folder).
std::string RunFile(const std::string& folder, const char* name);

// A file open for reading: its descriptor (-1 for an optional file that is
// missing), its size and its identity.
struct InputFile {
  int fd = -1;
  std::uint64_t size = 0;
  dev_t device = 0;
  ino_t inode = 0;
};

class RunInputs {
 public:
  explicit RunInputs(Language language) : language_(language) {}

  // Opens `path` for reading; a missing file is worded by `missing_en` and
  // `missing_cs`, or is no error when `optional` (fd -1). The caller owns
  // the descriptor.
  InputFile Open(const std::string& path, Where where, bool optional = false,
                 std::string_view missing_en = "no such file", std::string_view missing_cs = "soubor neexistuje");

  // Standard input, read by --predict -, is an input too when it is a file.
  void AddStandardInput();

  // The name of the input that `output` (an output's status) is, or null.
  const std::string* Holding(const struct stat& output) const;

  Language language() const { return language_; }

 private:
  struct Identity {
    dev_t device;
    ino_t inode;
    std::string name;
  };
  Language language_;
  std::vector<Identity> files_;
};

// setup.txt, read as the programs read it, with the line of every value.
struct RunSetup {
  std::string path;
  SetupReading reading;
  const SetupParams& setup() const { return reading.setup; }
};

// Reads setup.txt and refuses it where every program would (RefusalOf with
// the largest errorHistory of the three).
RunSetup ReadSetupFile(RunInputs& inputs, const std::string& path);

// A ReportError when the programs refuse the setup for an errorHistory of
// `historyCapacity` entries, naming the setting, its line and the range.
void CheckSetupFor(const RunSetup& setup, int historyCapacity, Language language);

// vahy.dat (its layout: common/weights_file.h), open for reading: the kind
// is told by the record count, WeightRecords without or with slopes; any
// other size is an error.
class WeightsInput {
 public:
  WeightsInput(RunInputs& inputs, std::string path, const SetupParams& setup);
  bool slopes() const { return slopes_; }
  std::size_t records() const { return records_; }
  const std::string& path() const { return path_; }
  // Reads the records into the state's weights (and slopes), whose rule
  // has slopes when the file does.
  void ReadInto(NetworkState& state);

 private:
  std::string path_;
  Language language_;
  RecordFile file_;
  bool slopes_ = false;
  std::size_t records_ = 0;
};

// A pattern record file (data.dat, datatest.dat), read pattern by pattern.
// Its length must be a whole number of patterns.
class PatternSet {
 public:
  PatternSet(RunInputs& inputs, std::string path, Where where, const SetupParams& setup);

  std::uint64_t patterns() const { return patterns_; }
  const std::string& path() const { return path_; }

  // The next pattern's inputCount inputs and outputCount targets; false
  // after the last one, once the file is known to hold them still.
  bool Next(double* inputs, double* targets);
  // The first pattern comes next again.
  void Rewind();

 private:
  [[noreturn]] void Changed() const;

  std::string path_;
  Language language_;
  RecordFile file_;
  std::size_t inputs_ = 0, outputs_ = 0;
  std::uint64_t patterns_ = 0, read_ = 0;
};

// perform.txt: the training and the test error sum of every logging epoch.
// Each line is two numbers separated by a TAB, optionally followed by a
// TAB (bpbatch and bponline write one), and a line end.
//
// performv.txt, the log of the validation set (--validation), has one
// column: a number, optionally followed by a TAB, and a line end; it is
// read as a PerformFile of one column, whose visits take its number as
// the first sum and 0 as the second.
class PerformFile {
 public:
  // The file need not exist.
  PerformFile(RunInputs& inputs, std::string path, Where where = Where::kPerformTxt, int columns = 2);
  PerformFile(const PerformFile&) = delete;
  PerformFile& operator=(const PerformFile&) = delete;
  ~PerformFile();

  bool exists() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

  // Reads every line from the first: visit(line from 0, training sum,
  // test sum) for a line of two numbers, bad(line from 0, what is wrong,
  // as a message naming the file and the line) for any other line, which
  // is then left out. A line longer than any the programs write is bad
  // too, and nothing after its first bytes is read. Returns the number of
  // lines.
  std::uint64_t Read(const std::function<void(std::uint64_t, double, double)>& visit,
                     const std::function<void(std::uint64_t, const std::string&)>& bad);

 private:
  std::string path_;
  Language language_;
  Where where_;
  int columns_;
  int fd_ = -1;
};

// What the summary and the learning curve need of the log, in one reading:
// per column (0 training, 1 test) the first, the last and the lowest sum
// (the first of equals) with its line, and the range of its sums; the
// bad lines, left out, with a warning for each of the first of them.
struct LogFigures {
  std::uint64_t lines = 0;  // every line, those left out too
  std::uint64_t read = 0;   // the lines of two numbers
  double first[2] = {}, last[2] = {}, lowest[2] = {};
  std::uint64_t firstLine = 0, lastLine = 0;  // from 0
  std::uint64_t lowestLine[2] = {};
  double largest[2] = {};
  double smallestPositive[2] = {};    // 0 when there is none
  bool zero[2] = {};                  // a sum of 0 (or below)
  std::vector<std::string> warnings;  // at most kLogWarnings
};
inline constexpr std::size_t kLogWarnings = 5;
LogFigures MeasureLog(PerformFile& log);

// The closing line of vysledek.txt, "Váhy byly změněny N krát.": the epochs
// of the run that wrote it.
struct ReportClosing {
  bool exists = false;
  bool complete = false;  // the closing line is there
  std::int32_t epochs = 0;
};
ReportClosing ReadReportClosing(RunInputs& inputs, const std::string& path);

}  // namespace bp::report
