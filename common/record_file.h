// Record files: headerless files of six-byte records, one real each.
// Record r occupies bytes 6r to 6r+5; the number of records is the file
// length divided by 6, rounded down.
//
// Pattern file (data.dat, datatest.dat): the patterns one after another,
// each inputCount input records followed by outputCount target records.
// Weights file (vahy.dat): weight1 row by row (inputs 1..inputCount+1, the
// bias row last, hidden neurons 1..hiddenCount), then weight2 row by row
// (hidden 1..hiddenCount+1, outputs 1..outputCount), then in the slope
// learner slope2[1..hiddenCount] and slope3[1..outputCount].
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/errors.h"

namespace bp {

class RecordFile {
 public:
  RecordFile(std::string name, Where where) : name_(std::move(name)), where_(where) {}
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;
  ~RecordFile();

  // Opens an existing file at record 0. The file is opened for reading and
  // writing, so it must be writable (2 when missing, 5 when refused). A file
  // that is open for reading already is positioned at record 0 again; its
  // contents stay mapped for the run.
  void OpenForReading();

  // Creates the file, or empties an existing one, at record 0.
  void Create();

  // Creates the file anew without touching the old one until Close: the
  // records go to a temporary file in the directory of the file the name
  // leads to (links followed), which Close renames over it. A failure at
  // any point leaves the old file as it was. Where no temporary file can be
  // made there, the file is rewritten in place.
  void CreateReplacing();

  bool AtEnd() const { return position_ >= count_; }

  // Reads `n` records into `values`; 100 when the file ends before them.
  void Read(double* values, std::size_t n) {
    if (n > count_ - position_) [[unlikely]]
      RaiseRuntimeError(kDiskReadError, {where_, What::kRead});
    if (position_ + n > window_end_) [[unlikely]]
      Refill(n);
    DecodeRecords(values, window_ + 6 * (position_ - window_begin_), n);
    position_ += n;
  }
  double Read() {
    double value;
    Read(&value, 1);
    return value;
  }

  // Writes one record (rounded to the six-byte format); 101 on a failure.
  void Write(double value);

  void Close();

 private:
  static void DecodeRecords(double* values, const std::uint8_t* bytes, std::size_t n);
  void Refill(std::size_t n);
  void Release() noexcept;
  void FlushWrites();

  std::string name_;
  Where where_;
  int fd_ = -1;
  bool reading_ = false;

  // Reading: the records [window_begin_, window_end_) are at window_.
  std::uint64_t count_ = 0;
  std::uint64_t position_ = 0;
  std::uint64_t window_begin_ = 0;
  std::uint64_t window_end_ = 0;
  const std::uint8_t* window_ = nullptr;
  void* mapping_ = nullptr;
  std::size_t mapping_size_ = 0;
  std::vector<std::uint8_t> read_buffer_;

  // Writing.
  std::string write_buffer_;
  std::string temporary_;  // set while replacing
  std::string target_;     // the file the temporary one replaces
};

}  // namespace bp
