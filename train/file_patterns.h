// The patterns of a pattern file (data.dat, datatest.dat) for the passes
// of the kernels.
#pragma once

#include <cstdint>

#include "common/network_state.h"
#include "common/record_file.h"
#include "train/pattern_source.h"

namespace bp {

// The patterns of a pattern file from its first record. A block of a
// mapped file ends before the first pattern on a page that fails as it is
// touched, and the next call is the read error: the patterns before it are
// taken as the plain loops take them, and the error comes at the read.
class FilePatterns final : public PatternSource {
 public:
  FilePatterns(NetworkState& s, RecordFile& file);
  PatternBlock Next(int capacity) override;
  [[noreturn]] void RaiseReadFault() override;
  std::uint64_t PatternsLeft() const override { return stride_ == 0 ? 0 : file_.Remaining() / stride_; }
  // After the last block: a pattern cut short ends the run with the read
  // error of its first missing record, and so does a file that has become
  // shorter since it was opened (RecordFile::PassDone).
  void Finish();

 private:
  NetworkState& s_;
  RecordFile& file_;
  std::uint64_t stride_;
};

}  // namespace bp
