/*
 * Reads one text whole into memory, and replaces a set of files in two passes. WriteFiles first
 * puts each content into a temporary file, then renames them in the order given; temporaries[n]
 * belongs to files[n], and the second pass relies on that pairing. Failures leave as an
 * ImportError that names the path.
 */
#include "import/text_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "common/file_io.h"

namespace bp::import {
namespace {

using report::Say;

ImportError FileError(const std::string& path, int error) {
  return ImportError{report::Printable(path) + ": " + std::strerror(error)};
}

// The folder of a path, with its slash ("" for a bare name).
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

}  // namespace

std::string ReadTextFile(const std::string& path, Where where, Language language) {
  const int fd = io::Open(path.c_str(), O_RDONLY, {where, What::kOpenRead});
  if (fd < 0) throw FileError(path, errno);
  struct stat info {};
  // Opening a folder read-only succeeds and only reading it would fail, so it is caught here for a
  // plainer message.
  if (io::Fstat(fd, info, {where, What::kAtEnd}) && S_ISDIR(info.st_mode)) {
    io::Close(fd, {where, What::kClose});
    throw ImportError{report::Printable(path) + Say(language, ": is a folder, not a file", ": je složka, ne soubor")};
  }
  std::string bytes;
  char block[65536];
  for (;;) {
    const ssize_t n = io::Read(fd, block, sizeof block, {where, What::kRead});
    if (n < 0) {
      // Kept aside, since Close may change errno.
      const int error = errno;
      io::Close(fd, {where, What::kClose});
      throw FileError(path, error);
    }
    if (n == 0) break;
    bytes.append(block, static_cast<std::size_t>(n));
  }
  io::Close(fd, {where, What::kClose});
  return bytes;
}

bool Exists(const std::string& path) {
  struct stat info {};
  // Lstat does not follow links, so a link to nowhere exists. A failure other than ENOENT, such as
  // a folder that may not be searched, also counts as existing.
  return io::Lstat(path.c_str(), info, {Where::kSetupTxt, What::kOpenRead}) || errno != ENOENT;
}

void WriteFiles(const std::vector<FileToWrite>& files, Language language) {
  std::vector<std::string> temporaries;
  auto removeAll = [&] {
    for (const std::string& name : temporaries) io::Unlink(name.c_str(), {Where::kSetupTxt, What::kClose});
  };
  const mode_t mode = 0666 & ~io::CreationMask();
  for (const FileToWrite& file : files) {
    // In the target's own folder, so that the rename stays within one file system.
    std::string name = FolderOf(file.path) + ".bpimport.XXXXXX";
    const int fd = io::MakeTemporary(name.data(), {file.where, What::kCreate});
    if (fd < 0) {
      const int error = errno;
      removeAll();
      throw ImportError{report::Printable(file.path) + Say(language, ": cannot be written: ", ": nelze zapsat: ") +
                        std::strerror(error)};
    }
    temporaries.push_back(name);
    std::size_t written = 0;
    const bool good = io::Fchmod(fd, mode, {file.where, What::kCreate}) &&
                      WriteAll(fd, file.bytes.data(), file.bytes.size(), written, {file.where, What::kWrite});
    const int error = errno;
    const bool closed = io::Close(fd, {file.where, What::kClose});
    if (!good || !closed) {
      removeAll();
      throw FileError(file.path, good ? errno : error);
    }
  }
  for (std::size_t n = 0; n < files.size(); ++n) {
    if (!io::Rename(temporaries[n].c_str(), files[n].path.c_str(), {files[n].where, What::kClose})) {
      const int error = errno;
      // The first n temporaries have already been renamed and leave the list. With 3 files and a
      // failure at n = 1, the temporaries of files 1 and 2 are removed and file 0 stays replaced.
      temporaries.erase(temporaries.begin(), temporaries.begin() + static_cast<std::ptrdiff_t>(n));
      removeAll();
      throw FileError(files[n].path, error);
    }
  }
}

}  // namespace bp::import
