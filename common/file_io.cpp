#include "common/file_io.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bp {

int OpenErrorCode(int error_number) {
  return error_number == ENOENT || error_number == ENOTDIR ? kFileNotFound : kAccessDenied;
}

int OpenChecked(const std::string& path, int flags, Place place) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) RaiseRuntimeError(OpenErrorCode(errno), place);
  struct stat info;
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    RaiseRuntimeError(kAccessDenied, place);
  }
  return fd;
}

bool WriteAll(int fd, const char* data, std::size_t size, std::size_t& written) noexcept {
  written = 0;
  while (written < size) {
    const ssize_t n = ::write(fd, data + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

void WriteAllChecked(int fd, std::string& bytes, Place place) {
  std::size_t written;
  const bool ok = WriteAll(fd, bytes.data(), bytes.size(), written);
  bytes.erase(0, written);
  if (!ok) RaiseRuntimeError(kDiskWriteError, place);
}

void WriteAllQuietly(int fd, const char* data, std::size_t size) noexcept {
  std::size_t written;
  WriteAll(fd, data, size, written);
}

void CloseChecked(int fd, Place place) {
  if (::close(fd) != 0 && errno != EINTR) RaiseRuntimeError(kDiskWriteError, place);
}

}  // namespace bp
