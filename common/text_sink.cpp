#include "common/text_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/file_io.h"

namespace bp {
namespace {
constexpr std::size_t kBlock = 4096;
}

TextFile::~TextFile() {
  if (fd_ < 0) return;
  WriteAllQuietly(fd_, pending_.data(), pending_.size());
  ::close(fd_);
}

void TextFile::Create() {
  if (fd_ >= 0) Close();
  fd_ = OpenChecked(name_, O_WRONLY | O_CREAT | O_TRUNC, {where_, What::kCreate});
  pending_.clear();
  pending_.reserve(2 * kBlock);
}

void TextFile::Written() {
  if (pending_.size() >= kBlock) Flush();
}

void TextFile::Flush() {
  if (fd_ < 0) RaiseRuntimeError(kDiskWriteError, {where_, What::kWrite});  // not open
  WriteAllChecked(fd_, pending_, {where_, What::kWrite});
}

void TextFile::Close() {
  Flush();
  const int fd = fd_;
  fd_ = -1;
  CloseChecked(fd, {where_, What::kClose});
}

}  // namespace bp
