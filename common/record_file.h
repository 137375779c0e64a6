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
//
// The records of a file are those it held when it was opened: one that
// grows is read up to them, one replaced or removed under its name is read
// from the file opened. One that becomes shorter than them ends the run
// with 100 at the read, at the latest when the pass over it is done
// (PassDone), before anything of that pass is used.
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
  // within): its size looked at now.
  void CheckSize();

  // Creates the file, or empties an existing one, at record 0.
  void Create();

  // Creates the file anew without touching the old one until Close: the
  // records go to a temporary file in the directory of the file the name
  // leads to (links followed), which Close renames over it. A failure at
  // any point leaves the old file as it was. Where no temporary file can be
  // made there, for whatever reason, the file is rewritten in place: its
  // records are overwritten from the first, and Close cuts it to their
  // length; a failure before any of them reached it leaves it as it was.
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

  // Records left after the read position, and all of them (counted when
  // the file was opened).
  std::uint64_t Remaining() const { return count_ - position_; }
  std::uint64_t Records() const { return count_; }

  // The records from the read position as their bytes, in one piece, valid
  // until the next call on the file: `available` of them, at least `least`
  // (100 when the file ends before them), or none (null) when `least`
  // records do not fit the read buffer of a file that is not mapped. The
  // position stays; Skip moves it.
  const std::uint8_t* PeekBytes(std::size_t least, std::size_t& available);
  void Skip(std::size_t n) { position_ += n; }

  // After a pass over the file (or the weights read): 100 at the read when
  // the file is shorter than its records. A page cut off a mapping fails
  // (CheckMapping); the part cut off the last page left reads as zeros, so
  // the last byte of the mapping that was not zero at the open is watched:
  // a cut that changed any value read made it zero, and then the size is
  // looked at. A cut of zeros only changes nothing read; the size is also
  // looked at after every kSizeCheckRecords records read and at the first
  // pass, which finds it.
  void PassDone() {
    CheckMapping();
    unchecked_records_ += count_;
    const bool zeroed = watched_ != nullptr && *watched_ == 0;
    if (zeroed || unchecked_records_ >= kSizeCheckRecords) [[unlikely]]
      CheckSize();
  }
  // The next PassDone looks at the size.
  void CheckSizeAtNextPass() { unchecked_records_ = kSizeCheckRecords; }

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
  // Writes n records given as their bytes, as n calls of Write would: the
  // same blocks reach the file at the same records, and a failure leaves
  // the same bytes.
  void WriteRecords(const std::uint8_t* records, std::size_t n);
  // Writes bytes as they are, for a file of a layout of its own written
  // the same way (vahy.state); 101 on a failure.
  void WriteBytes(const std::uint8_t* bytes, std::size_t n);

  void Close();

 private:
  static constexpr std::size_t kChunkRecords = 16384;  // read without a mapping
  static constexpr std::size_t kBlockRecords = 10922;  // written at once: 65532 bytes
  // Records read between two looks at the size: one fstat in so many
  // records costs nothing measurable.
  static constexpr std::uint64_t kSizeCheckRecords = std::uint64_t{1} << 16;

  static void DecodeRecords(double* values, const std::uint8_t* bytes, std::size_t n);
  void EnsureBuffers();
  void StartReading();
  void ReadChunks(double* values, std::size_t n);
  void Refill();
  void Release() noexcept;
  void FlushWrites();
  void PutInPlace();
  void WatchLastByte();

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
  // The last byte of the mapping's last page that is not zero (null when
  // there is none), and the records read since the size was looked at.
  const volatile std::uint8_t* watched_ = nullptr;
  std::uint64_t unchecked_records_ = 0;

  // Writing: write_fill_ bytes at write_buffer_ are not yet in the file.
  std::unique_ptr<char[]> write_buffer_;
  std::size_t write_fill_ = 0;
  std::uint64_t file_bytes_ = 0;  // bytes that reached the file
  std::string temporary_;  // set while replacing
  bool in_place_ = false;  // rewriting the old file, not cut first
  std::string target_;     // the file the temporary one replaces
};

}  // namespace bp
