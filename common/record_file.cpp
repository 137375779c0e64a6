#include "common/record_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_io.h"
#include "common/real6.h"

namespace bp {
namespace {

constexpr std::size_t kReadChunkRecords = 16384;
constexpr std::size_t kWriteBlock = 65536;

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a name leads to: symbolic links are followed, so that replacing
// the file keeps the link a link.
std::string FollowLinks(std::string path) {
  for (int hop = 0; hop < 40; ++hop) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) break;
    const std::string link(target, static_cast<std::size_t>(n));
    path = link[0] == '/' ? link : DirectoryOf(path) + "/" + link;
  }
  return path;
}

}  // namespace

RecordFile::~RecordFile() { Release(); }

void RecordFile::Release() noexcept {
  if (fd_ >= 0 && !reading_) {
    if (temporary_.empty()) {
      WriteAllQuietly(fd_, write_buffer_.data(), write_buffer_.size());
    } else {
      ::unlink(temporary_.c_str());
    }
  }
  if (mapping_ != nullptr) ::munmap(mapping_, mapping_size_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  mapping_ = nullptr;
  window_ = nullptr;
  temporary_.clear();
  write_buffer_.clear();
}

void RecordFile::OpenForReading() {
  if (fd_ >= 0 && reading_) {
    position_ = 0;
    return;
  }
  if (fd_ >= 0) Close();
  fd_ = OpenChecked(name_, O_RDWR, {where_, What::kOpenRead});
  reading_ = true;
  struct stat info;
  if (::fstat(fd_, &info) != 0) RaiseRuntimeError(kDiskReadError, {where_, What::kAtEnd});
  count_ = static_cast<std::uint64_t>(info.st_size) / 6;
  position_ = window_begin_ = window_end_ = 0;
  if (count_ == 0) return;
  mapping_size_ = static_cast<std::size_t>(count_ * 6);
  void* mapping = ::mmap(nullptr, mapping_size_, PROT_READ, MAP_SHARED, fd_, 0);
  if (mapping != MAP_FAILED) {
    ::madvise(mapping, mapping_size_, MADV_SEQUENTIAL);
    mapping_ = mapping;
    window_ = static_cast<const std::uint8_t*>(mapping);
    window_end_ = count_;
  }
}

void RecordFile::Refill(std::size_t n) {
  // Only without a mapping: read the next chunk that holds at least n records.
  const std::size_t records = std::max<std::size_t>(n, kReadChunkRecords);
  read_buffer_.resize(records * 6);
  std::size_t filled = 0;
  const off_t offset = static_cast<off_t>(position_ * 6);
  while (filled < read_buffer_.size()) {
    const ssize_t got = ::pread(fd_, read_buffer_.data() + filled, read_buffer_.size() - filled,
                                offset + static_cast<off_t>(filled));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) RaiseRuntimeError(kDiskReadError, {where_, What::kRead});
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled / 6 < n) RaiseRuntimeError(kDiskReadError, {where_, What::kRead});
  window_ = read_buffer_.data();
  window_begin_ = position_;
  window_end_ = position_ + filled / 6;
}

void RecordFile::DecodeRecords(double* values, const std::uint8_t* bytes, std::size_t n) {
  for (std::size_t r = 0; r < n; ++r) values[r] = DecodeReal6(bytes + 6 * r);
}

void RecordFile::Create() {
  if (fd_ >= 0) Close();
  fd_ = OpenChecked(name_, O_RDWR | O_CREAT | O_TRUNC, {where_, What::kCreate});
  reading_ = false;
  write_buffer_.reserve(kWriteBlock + 6);
}

void RecordFile::CreateReplacing() {
  if (fd_ >= 0) Close();
  const Place place{where_, What::kCreate};
  target_ = FollowLinks(name_);
  struct stat old;
  const bool exists = ::stat(target_.c_str(), &old) == 0;
  if (exists) {
    // A write-protected file stays refused, as when it is rewritten in place.
    const int probe = OpenChecked(target_, O_WRONLY | O_NONBLOCK, place);
    ::close(probe);
  }
  const auto slash = target_.rfind('/');
  std::string name = DirectoryOf(target_) + "/." +
                     (slash == std::string::npos ? target_ : target_.substr(slash + 1)) + ".XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    if (errno == EACCES || errno == EPERM || errno == EROFS) {
      Create();  // no room for a temporary file next to it: rewrite in place
      return;
    }
    RaiseRuntimeError(kAccessDenied, place);
  }
  fd_ = fd;
  reading_ = false;
  temporary_ = name;
  write_buffer_.reserve(kWriteBlock + 6);
  if (exists) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
      // Only a privileged user may give the file away; keeping our own is fine.
    }
    ::fchmod(fd, old.st_mode & 07777);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }
}

void RecordFile::Write(double value) {
  const Real6Bytes bytes = EncodeReal6(value, {Where::kArithmetic, What::kEncodeReal});
  write_buffer_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (write_buffer_.size() >= kWriteBlock) FlushWrites();
}

void RecordFile::FlushWrites() { WriteAllChecked(fd_, write_buffer_, {where_, What::kWrite}); }

void RecordFile::Close() {
  if (fd_ < 0) return;
  if (!reading_) {
    FlushWrites();
    if (!temporary_.empty()) {
      const Place place{where_, What::kClose};
      if (::fsync(fd_) != 0) RaiseRuntimeError(kDiskWriteError, place);
      const int fd = fd_;
      fd_ = -1;
      if (::close(fd) != 0) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
        RaiseRuntimeError(kDiskWriteError, place);
      }
      if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
        RaiseRuntimeError(kDiskWriteError, place);
      }
      temporary_.clear();
      const int directory = ::open(DirectoryOf(target_).c_str(), O_RDONLY | O_CLOEXEC);
      if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
      }
      return;
    }
  }
  if (mapping_ != nullptr) ::munmap(mapping_, mapping_size_);
  mapping_ = nullptr;
  window_ = nullptr;
  const int fd = fd_;
  fd_ = -1;
  CloseChecked(fd, {where_, What::kClose});
}

}  // namespace bp
