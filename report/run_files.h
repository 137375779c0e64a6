// Reading the files of a run for bpreport: setup.txt, vahy.dat, the
// pattern record files, perform.txt and the closing line of vysledek.txt.
//
// Every file is opened read-only and read as the three programs read it;
// nothing here writes. A file that is missing where it is needed, or
// does not hold what the programs write, is a ReportError naming the file
// and, for text, the line and the token.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/network_state.h"
#include "report/language.h"

namespace bp::report {

// One line of UTF-8 text for standard error, without the program's name.
struct ReportError {
  std::string message;
};

// The path of a run's file: `name` in `folder` ("" is the current folder).
std::string RunFile(const std::string& folder, const char* name);

// The eight values of setup.txt, read as the programs read them (each the
// first number after the previous value's line; blank lines skipped), and
// refused where the programs refuse them: a negative count, no inputs and
// no outputs, a reportInterval of 0.
SetupParams ReadSetupFile(const std::string& path, Language language);

// The records of vahy.dat (its layout: common/weights_file.h), weight1
// then weight2 and, in the file of bpslope, slope2 and slope3. The kind is
// told by the record count, WeightRecords without or with slopes; any other
// size is an error.
struct WeightsFile {
  std::vector<double> values;
  bool slopes = false;
};
WeightsFile ReadWeightsFile(const std::string& path, const SetupParams& setup, Language language);

class ReadOnlyFile;

// A pattern record file (data.dat, datatest.dat), read pattern by pattern.
// Its length must be a whole number of patterns.
class PatternFile {
 public:
  PatternFile(std::string path, Where where, const SetupParams& setup, Language language);
  PatternFile(const PatternFile&) = delete;
  PatternFile& operator=(const PatternFile&) = delete;
  ~PatternFile();

  std::uint64_t patterns() const { return patterns_; }
  const std::string& path() const { return path_; }

  // The next pattern's inputCount inputs and outputCount targets; false
  // after the last one.
  bool Next(double* inputs, double* targets);

 private:
  std::string path_;
  Language language_;
  std::unique_ptr<ReadOnlyFile> file_;
  std::size_t inputs_ = 0, outputs_ = 0;
  std::uint64_t patterns_ = 0, read_ = 0;
  std::vector<std::uint8_t> buffer_;
  std::size_t next_ = 0, end_ = 0;
};

// perform.txt: the training and the test error sum of every logging epoch.
// Each line is two numbers separated by a TAB, optionally followed by a
// TAB (bpbatch and bponline write one), and a line end.
struct PerformLog {
  std::vector<double> training;
  std::vector<double> test;
};
// Nothing when the file does not exist.
std::optional<PerformLog> ReadPerformLog(const std::string& path, Language language);

// The closing line of vysledek.txt, "Váhy byly změněny N krát.": the epochs
// of the run that wrote it.
struct ReportClosing {
  bool exists = false;
  bool complete = false;  // the closing line is there
  std::int32_t epochs = 0;
};
ReportClosing ReadReportClosing(const std::string& path, Language language);

}  // namespace bp::report
