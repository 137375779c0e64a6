/*
 * Collects formed items in pending_ and passes them to the descriptor a block at a time. Create
 * comes first: it clears pending_, and Flush raises kDiskWriteError while fd_ is negative. Close
 * flushes the remainder, and the destructor does so quietly for a file still open.
 */
#include "common/text_sink.h"

#include <exception>
#include <fcntl.h>

#include "common/file_io.h"

namespace bp {

TextFile::~TextFile() {
  if (fd_ < 0) return;
  WriteAllQuietly(fd_, pending_.data(), pending_.size(), {where_, What::kWrite});
  io::Close(fd_, {where_, What::kClose});
}

bool TextFile::AllocateBuffer() noexcept {
  try {
    pending_.reserve(2 * block_);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

void TextFile::Create() {
  if (fd_ >= 0) Close();
  pending_.clear();
  pending_.reserve(2 * block_);
  file_bytes_ = 0;
  fd_ = OpenChecked(name_, O_WRONLY | O_CREAT | O_TRUNC, {where_, What::kCreate});
}

void TextFile::Written() {
  if (pending_.size() >= block_) Flush();
}

void TextFile::WriteItems(const char* text, std::size_t n) {
  while (n >= Room()) {
    // The first end of an item at or after the block's end.
    std::size_t end = Room();
    // With 4093 of 4096 bytes pending, "0.125" and its TAB split before the TAB: 5 bytes go in,
    // 4098 are flushed.
    while (end < n && text[end - 1] != '\t' && text[end - 1] != '\n' && text[end] != '\t' && text[end] != '\r')
      ++end;
    pending_.append(text, end);
    Flush();
    text += end;
    n -= end;
  }
  pending_.append(text, n);
}

void TextFile::Flush() {
  if (fd_ < 0) RaiseRuntimeError(kDiskWriteError, {where_, What::kWrite});  // not open
  WriteAllChecked(fd_, pending_, {where_, What::kWrite}, file_bytes_);
}

void TextFile::Close() {
  Flush();
  const int fd = fd_;
  // Reset before closing, so the destructor leaves the descriptor alone should CloseChecked raise.
  fd_ = -1;
  CloseChecked(fd, kDiskWriteError, {where_, What::kClose});
}

}  // namespace bp
