#include "common/record_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_io.h"
#include "common/real6.h"

namespace bp {
namespace {

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a name leads to, and whether it exists (with its status then):
// symbolic links are followed, so that replacing the file keeps the link a
// link. A name that cannot be looked at is refused as its open would be.
std::string FollowLinks(std::string path, struct stat& info, bool& exists, Place place) {
  for (int hop = 0; hop < 40; ++hop) {
    if (!io::Lstat(path.c_str(), info, place)) {
      if (errno != ENOENT) RaiseRuntimeError(OpenErrorCode(errno), place, errno);
      exists = false;
      return path;
    }
    if (!S_ISLNK(info.st_mode)) {
      exists = true;
      return path;
    }
    char target[PATH_MAX];
    const ssize_t n = io::ReadLink(path.c_str(), target, sizeof target - 1, place);
    if (n <= 0) RaiseRuntimeError(kAccessDenied, place, n < 0 ? errno : 0);
    const std::string link(target, static_cast<std::size_t>(n));
    path = link[0] == '/' ? link : DirectoryOf(path) + "/" + link;
  }
  RaiseRuntimeError(kAccessDenied, place, ELOOP);  // a loop of links, as open finds it
}

}  // namespace

RecordFile::~RecordFile() { Release(); }

bool RecordFile::AllocateBuffers() noexcept {
  if (!read_buffer_) read_buffer_.reset(new (std::nothrow) std::uint8_t[kChunkRecords * 6]);
  if (!write_buffer_) write_buffer_.reset(new (std::nothrow) char[kBlockRecords * 6]);
  return read_buffer_ && write_buffer_;
}

void RecordFile::EnsureBuffers() {
  if (!AllocateBuffers()) throw std::bad_alloc();
}

// On the way out of a failed run: the records written reach the file, a
// temporary file goes. A file rewritten in place keeps its old contents
// while none of the new ones has reached it; once some have, it keeps
// those and no old ones after them.
void RecordFile::Release() noexcept {
  const Place place{where_, What::kClose};
  if (fd_ >= 0 && !reading_) {
    if (in_place_) {
      if (file_bytes_ > 0) io::Truncate(fd_, static_cast<off_t>(file_bytes_ - file_bytes_ % 6), place);
    } else if (temporary_.empty()) {
      // Whatever the file still takes; a write the disk took only in part
      // would leave a torn last record, so the file keeps the whole records.
      std::size_t written;
      WriteAll(fd_, write_buffer_.get(), write_fill_, written, {where_, What::kWrite});
      file_bytes_ += written;
      if (file_bytes_ % 6 != 0) io::Truncate(fd_, static_cast<off_t>(file_bytes_ - file_bytes_ % 6), place);
    } else {
      io::Unlink(temporary_.c_str(), place);
    }
  }
  if (mapping_ != nullptr) io::Unmap(mapping_, mapping_size_, place);
  if (fd_ >= 0) io::Close(fd_, place);
  fd_ = -1;
  mapping_ = nullptr;
  window_ = nullptr;
  watched_ = nullptr;
  write_fill_ = 0;
  temporary_.clear();
  in_place_ = false;
}

void RecordFile::OpenForReading() {
  if (fd_ >= 0 && reading_) {
    Rewind();
    return;
  }
  if (fd_ >= 0) Close();
  EnsureBuffers();
  fd_ = OpenChecked(name_, O_RDWR, {where_, What::kOpenRead});
  StartReading();
}

void RecordFile::OpenReadOnly(int fd) {
  if (fd_ >= 0) Close();
  fd_ = fd;
  EnsureBuffers();
  StartReading();
}

void RecordFile::Rewind() {
  position_ = 0;
  if (mapping_ == nullptr) window_begin_ = window_end_ = 0;  // every pass reads the file
}

// The file just opened, at record 0: its records counted and mapped.
void RecordFile::StartReading() {
  const Place place{where_, What::kOpenRead};
  reading_ = true;
  in_place_ = false;
  struct stat info;
  if (!io::Fstat(fd_, info, {where_, What::kAtEnd})) RaiseRuntimeError(kDiskReadError, {where_, What::kAtEnd}, errno);
  count_ = static_cast<std::uint64_t>(info.st_size) / 6;
  position_ = window_begin_ = window_end_ = 0;
  watched_ = nullptr;
  unchecked_records_ = kSizeCheckRecords;
  if (count_ == 0) return;
  mapping_size_ = static_cast<std::size_t>(count_ * 6);
  // Without a mapping the records are read in chunks.
  if (const void* mapping = io::MapFile(fd_, mapping_size_, &mapping_fault_, &mapping_failed_page_, place)) {
    io::Advise(mapping, mapping_size_, MADV_SEQUENTIAL, place);  // a hint only
    mapping_ = mapping;
    window_ = static_cast<const std::uint8_t*>(mapping);
    window_end_ = count_;
    WatchLastByte();
  }
}

// A cut within the last page of the mapping zeroes its bytes from the cut
// on; one across pages leaves pages that fail.
void RecordFile::WatchLastByte() {
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  watched_ = nullptr;
  for (std::size_t at = mapping_size_; at > (mapping_size_ - 1) / page * page;) {
    if (window_[--at] != 0) {
      watched_ = window_ + at;
      break;
    }
  }
}

void RecordFile::CheckSize() {
  unchecked_records_ = 0;
  if (fd_ < 0 || !reading_) return;
  struct stat info;
  if (!io::Fstat(fd_, info, {where_, What::kRead}) || static_cast<std::uint64_t>(info.st_size) / 6 < count_)
    RaiseReadError();
  // Rewritten in place, and no shorter: read as it is now.
  if (watched_ != nullptr && *watched_ == 0) WatchLastByte();
}

// Only without a mapping: the records come chunk by chunk.
void RecordFile::ReadChunks(double* values, std::size_t n) {
  while (n > 0) {
    if (position_ < window_begin_ || position_ >= window_end_) Refill();
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, window_end_ - position_));
    DecodeRecords(values, window_ + 6 * (position_ - window_begin_), take);
    values += take;
    n -= take;
    position_ += take;
  }
}

const std::uint8_t* RecordFile::PeekBytes(std::size_t least, std::size_t& available) {
  available = 0;
  if (least > count_ - position_) RaiseRuntimeError(kDiskReadError, {where_, What::kRead});
  if (position_ < window_begin_ || position_ + least > window_end_) {
    if (least > kChunkRecords) return nullptr;
    Refill();
    if (position_ + least > window_end_) RaiseRuntimeError(kDiskReadError, {where_, What::kRead});
  }
  available = static_cast<std::size_t>(window_end_ - position_);
  return window_ + 6 * (position_ - window_begin_);
}

void RecordFile::Refill() {
  const Place place{where_, What::kRead};
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkRecords, count_ - position_)) * 6;
  const off_t offset = static_cast<off_t>(position_ * 6);
  std::uint8_t* buffer = read_buffer_.get();
  std::size_t filled = 0;
  while (filled < wanted) {
    const ssize_t got = io::PRead(fd_, buffer + filled, wanted - filled, offset + static_cast<off_t>(filled), place);
    if (got < 0) RaiseRuntimeError(kDiskReadError, place, errno);
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled < 6) RaiseRuntimeError(kDiskReadError, place);  // cut short since it was opened
  window_ = buffer;
  window_begin_ = position_;
  window_end_ = position_ + filled / 6;
}

void RecordFile::DecodeRecords(double* values, const std::uint8_t* bytes, std::size_t n) {
  for (std::size_t r = 0; r < n; ++r) values[r] = DecodeReal6(bytes + 6 * r);
}

void RecordFile::Create() {
  if (fd_ >= 0) Close();
  EnsureBuffers();
  fd_ = OpenChecked(name_, O_RDWR | O_CREAT | O_TRUNC, {where_, What::kCreate});
  reading_ = false;
  in_place_ = false;
  write_fill_ = 0;
  file_bytes_ = 0;
}

void RecordFile::CreateReplacing() {
  if (fd_ >= 0) Close();
  EnsureBuffers();
  const Place place{where_, What::kCreate};
  struct stat old;
  bool exists;
  target_ = FollowLinks(name_, old, exists, place);
  if (exists) {
    // A write-protected file stays refused, as when it is rewritten in place.
    const int probe = OpenChecked(target_, O_WRONLY | O_NONBLOCK, place);
    io::Close(probe, place);  // nothing went through it
  }
  std::string name = DirectoryOf(target_) + "/." + BaseName(target_) + ".XXXXXX";
  const int fd = io::MakeTemporary(name.data(), place);
  if (fd < 0) {
    // No temporary file next to it, whatever the reason (no permission, no
    // inode, no room, a quota): the file is rewritten in place, its records
    // overwritten and then cut to their new length at Close, so that a file
    // of the same size needs no new block. A disk without room for a file
    // that is not there is a failed write.
    fd_ = OpenChecked(name_, O_RDWR | O_CREAT, place, true);
    reading_ = false;
    in_place_ = true;
    write_fill_ = 0;
    file_bytes_ = 0;
    return;
  }
  temporary_ = std::move(name);  // no allocation between making the file and knowing it
  fd_ = fd;
  reading_ = false;
  in_place_ = false;
  write_fill_ = 0;
  file_bytes_ = 0;
  // Only a privileged user may give the file away; keeping our own is fine.
  if (exists) io::Fchown(fd, old.st_uid, old.st_gid, place);
  const mode_t mode = exists ? old.st_mode & 07777 : 0666 & ~io::CreationMask();
  if (!io::Fchmod(fd, mode, place)) RaiseRuntimeError(kAccessDenied, place, errno);
}

void RecordFile::Write(double value) {
  const Real6Bytes bytes = EncodeReal6(value, {Where::kArithmetic, What::kEncodeReal});
  if (fd_ < 0 || reading_) [[unlikely]]
    RaiseRuntimeError(kDiskWriteError, {where_, What::kWrite});  // not created
  if (write_fill_ == kBlockRecords * 6) FlushWrites();
  std::memcpy(write_buffer_.get() + write_fill_, bytes.data(), bytes.size());
  write_fill_ += bytes.size();
}

void RecordFile::WriteBytes(const std::uint8_t* records, std::size_t n) {
  if (fd_ < 0 || reading_) [[unlikely]]
    RaiseRuntimeError(kDiskWriteError, {where_, What::kWrite});  // not created
  constexpr std::size_t kBlock = kBlockRecords * 6;
  std::size_t bytes = n;
  while (bytes > 0) {
    if (write_fill_ == kBlock) FlushWrites();
    // A whole block with a record after it goes to the file from where it
    // lies: Write would pass it on at that record. What the file does not
    // take stays in the buffer, as it would there.
    if (write_fill_ == 0 && bytes > kBlock) {
      const Place place{where_, What::kWrite};
      std::size_t written;
      const bool ok = WriteAll(fd_, reinterpret_cast<const char*>(records), kBlock, written, place);
      const int error = errno;
      file_bytes_ += written;
      if (!ok) {
        std::memcpy(write_buffer_.get(), records + written, kBlock - written);
        write_fill_ = kBlock - written;
        RaiseRuntimeError(kDiskWriteError, place, error, static_cast<std::int64_t>(file_bytes_));
      }
      records += kBlock;
      bytes -= kBlock;
      continue;
    }
    const std::size_t take = std::min(kBlock - write_fill_, bytes);
    std::memcpy(write_buffer_.get() + write_fill_, records, take);
    write_fill_ += take;
    records += take;
    bytes -= take;
  }
}

void RecordFile::WriteRecords(const std::uint8_t* records, std::size_t n) { WriteBytes(records, n * 6); }

void RecordFile::FlushWrites() {
  const Place place{where_, What::kWrite};
  std::size_t written;
  const bool ok = WriteAll(fd_, write_buffer_.get(), write_fill_, written, place);
  const int error = errno;
  file_bytes_ += written;
  if (written != 0 && written < write_fill_) std::memmove(write_buffer_.get(), write_buffer_.get() + written, write_fill_ - written);
  write_fill_ -= written;
  if (!ok) RaiseRuntimeError(kDiskWriteError, place, error, static_cast<std::int64_t>(file_bytes_));
}

void RecordFile::Close() {
  if (fd_ < 0) return;
  if (!reading_) {
    FlushWrites();
    if (!temporary_.empty()) {
      PutInPlace();
      return;
    }
    if (in_place_ && !io::Truncate(fd_, static_cast<off_t>(file_bytes_), {where_, What::kClose}))
      RaiseRuntimeError(kDiskWriteError, {where_, What::kClose}, errno);
  }
  if (mapping_ != nullptr) io::Unmap(mapping_, mapping_size_, {where_, What::kClose});  // cannot lose anything
  mapping_ = nullptr;
  window_ = nullptr;
  watched_ = nullptr;
  const int fd = fd_;
  fd_ = -1;
  CloseChecked(fd, reading_ ? kDiskReadError : kDiskWriteError, {where_, What::kClose});
}

// The temporary file, complete and on the disk, takes the old file's name.
void RecordFile::PutInPlace() {
  const Place place{where_, What::kClose};
  if (!io::Fsync(fd_, place)) RaiseRuntimeError(kDiskWriteError, place, errno);
  const int fd = fd_;
  fd_ = -1;
  if (!io::Close(fd, place) || !io::Rename(temporary_.c_str(), target_.c_str(), place)) {
    const int error = errno;
    io::Unlink(temporary_.c_str(), place);
    temporary_.clear();
    RaiseRuntimeError(kDiskWriteError, place, error);
  }
  temporary_.clear();
  // The new name reaches the disk with the folder. A failure here changes
  // nothing the folder holds: it is ignored.
  const int folder = io::Open(DirectoryOf(target_).c_str(), O_RDONLY | O_DIRECTORY, place);
  if (folder >= 0) {
    io::Fsync(folder, place);
    io::Close(folder, place);
  }
}

}  // namespace bp
