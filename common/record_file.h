// Record files: headerless files of six-byte records (common/real6.h), one
// real each. Record r occupies bytes 6r to 6r+5; the number of records is
// the file length divided by 6, rounded down. The pattern files (data.dat,
// datatest.dat) hold the patterns one after another, each inputCount input
// records followed by outputCount target records; the layout of the weights
// file is in common/weights_file.h.
//
// A file open for reading is mapped for the run, so that reading records
// makes no call at all. A page of the mapping that fails (the file has been
// cut short by someone else) is runtime error 100 at the read, as reading
// past the end is. Where no mapping can be had, records are read in chunks
// of a fixed size; records written go to the file in blocks of a fixed
// size. No buffer grows with the network or the data.
#pragma once

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/errors.h"

namespace bp {

class RecordFile {
 public:
  RecordFile(std::string name, Where where) : name_(std::move(name)), where_(where) {}
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;
  ~RecordFile();

  // The buffers of the file, allocated with the state of the run; false
  // when the memory cannot be had. A file without them gets them when it
  // is first opened or created.
  bool AllocateBuffers() noexcept;

  // Opens an existing file at record 0. The file is opened for reading and
  // writing, so it must be writable (2 when missing, 5 when refused). A file
  // that is open for reading already is positioned at record 0 again; its
  // contents stay mapped for the run.
  void OpenForReading();

  // Read-only: reads the file open as `fd` (which the record file takes
  // over and closes) at record 0, as OpenForReading reads, with no write
  // access needed; the mode of a reader that changes nothing (bpreport),
  // for a regular file that its opener has checked.
  void OpenReadOnly(int fd);
  // A file open for reading at record 0 again.
  void Rewind();
  // 100 when the file open for reading has become shorter than the records
  // counted when it was opened (a mapping reads zeros where a page is cut
  // within).
  void CheckNotShortened() const;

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
    if (position_ + n > window_end_) [[unlikely]] {
      ReadChunks(values, n);
      return;
    }
    DecodeRecords(values, window_ + 6 * (position_ - window_begin_), n);
    position_ += n;
    // A page of the mapping that failed while it was read.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (mapping_fault_ != 0) [[unlikely]]
      RaiseRuntimeError(kDiskReadError, {where_, What::kRead});
  }
  double Read() {
    double value;
    Read(&value, 1);
    return value;
  }

  // Records left after the read position.
  std::uint64_t Remaining() const { return count_ - position_; }

  // The records from the read position as their bytes, in one piece, valid
  // until the next call on the file: `available` of them, at least `least`
  // (100 when the file ends before them), or none (null) when `least`
  // records do not fit the read buffer of a file that is not mapped. The
  // position stays; Skip moves it.
  const std::uint8_t* PeekBytes(std::size_t least, std::size_t& available);
  void Skip(std::size_t n) { position_ += n; }

  // 100 when a page of the mapping failed since the file was opened.
  void CheckMapping() const {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (mapping_fault_ != 0) [[unlikely]]
      RaiseReadError();
  }
  // The flag a failing page of the mapping sets; null when the file is not
  // mapped (its reads fail at once).
  const volatile std::sig_atomic_t* MappingFault() const { return mapping_ != nullptr ? &mapping_fault_ : nullptr; }
  // The address of the lowest page of the mapping that failed (0 before
  // the flag is set).
  const std::atomic<std::uintptr_t>* MappingFailedPage() const { return &mapping_failed_page_; }
  // Runtime error 100 at the read of this file.
  [[noreturn]] void RaiseReadError() const { RaiseRuntimeError(kDiskReadError, {where_, What::kRead}); }

  // Writes one record (rounded to the six-byte format); 101 on a failure.
  void Write(double value);

  void Close();

 private:
  static constexpr std::size_t kChunkRecords = 16384;  // read without a mapping
  static constexpr std::size_t kBlockRecords = 10922;  // written at once: 65532 bytes

  static void DecodeRecords(double* values, const std::uint8_t* bytes, std::size_t n);
  void EnsureBuffers();
  void StartReading();
  void ReadChunks(double* values, std::size_t n);
  void Refill();
  void Release() noexcept;
  void FlushWrites();
  void PutInPlace();

  std::string name_;
  Where where_;
  int fd_ = -1;
  bool reading_ = false;

  // Reading: the records [window_begin_, window_end_) are at window_, the
  // whole file when it is mapped.
  std::uint64_t count_ = 0;
  std::uint64_t position_ = 0;
  std::uint64_t window_begin_ = 0;
  std::uint64_t window_end_ = 0;
  const std::uint8_t* window_ = nullptr;
  const void* mapping_ = nullptr;
  std::size_t mapping_size_ = 0;
  volatile std::sig_atomic_t mapping_fault_ = 0;
  std::atomic<std::uintptr_t> mapping_failed_page_{0};
  std::unique_ptr<std::uint8_t[]> read_buffer_;

  // Writing: write_fill_ bytes at write_buffer_ are not yet in the file.
  std::unique_ptr<char[]> write_buffer_;
  std::size_t write_fill_ = 0;
  std::uint64_t file_bytes_ = 0;  // bytes that reached the file
  std::string temporary_;  // set while replacing
  std::string target_;     // the file the temporary one replaces
};

}  // namespace bp
