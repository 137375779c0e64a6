// The one layer of file operations. Every system call on a file of the
// system (opening, inspecting, reading, writing, mapping, flushing,
// renaming, removing) is made by a function of bp::io below and nowhere
// else; the screen and the keyboard are no files and stay with the console.
//
// Each io function makes one system call, retried when a signal interrupts
// it, and reports a failure as POSIX does (-1, false or a null pointer, with
// errno); what a failure means is for its caller to decide. The checked
// helpers after them turn failures into the runtime error of their place.
// Every call names the place of the operation it serves.
//
// A test build (the CMake option BP_FAULT_INJECTION) counts these calls and
// can make any one of them fail with a chosen errno, or kill the process
// there; see common/fault_injection.h. The programs as built normally do
// not contain it.
//
// Mapped files: a record file mapped by io::MapFile is read without any
// call. When a page of the mapping can no longer be read (the file has been
// cut short by someone else), the fault does not end the process: the page
// is replaced by zeros and the mapping's fault flag is set to 1, which the
// reader tests once it has read. A bus error anywhere else ends the process
// as before.
#pragma once

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "common/errors.h"

namespace bp {
namespace io {

// open(2) with O_CLOEXEC added; files are created with mode 0666 less the
// umask.
int Open(const char* path, int flags, Place place) noexcept;
bool Fstat(int fd, struct stat& info, Place place) noexcept;
bool Lstat(const char* path, struct stat& info, Place place) noexcept;
// faccessat(2) with the effective ids: whether this process may `mode`
// (W_OK, R_OK, X_OK) the file.
bool Access(const char* path, int mode, Place place) noexcept;
ssize_t ReadLink(const char* path, char* target, std::size_t size, Place place) noexcept;
ssize_t Read(int fd, void* buffer, std::size_t size, Place place) noexcept;
ssize_t PRead(int fd, void* buffer, std::size_t size, off_t offset, Place place) noexcept;
ssize_t Write(int fd, const void* data, std::size_t size, Place place) noexcept;
bool Fsync(int fd, Place place) noexcept;
bool Close(int fd, Place place) noexcept;
bool Rename(const char* from, const char* to, Place place) noexcept;
bool Unlink(const char* path, Place place) noexcept;
// mkostemp(3) with O_CLOEXEC: `name` ends in XXXXXX, which becomes the name
// of the new file (mode 0600). Until Rename or Unlink takes that name, it
// is the temporary file that RemoveTemporaryFile removes.
int MakeTemporary(char* name, Place place) noexcept;
// Removes the temporary file of MakeTemporary, if one is there: for the
// handler of a signal that ends the process (a known name is unlinked,
// which is safe in a handler). It is no call of the layer: a test build
// neither counts nor fails it.
void RemoveTemporaryFile() noexcept;
bool Fchmod(int fd, mode_t mode, Place place) noexcept;
bool Fchown(int fd, uid_t owner, gid_t group, Place place) noexcept;
// ftruncate(2).
bool Truncate(int fd, off_t length, Place place) noexcept;

// Maps the first `size` bytes of the file for reading, shared; null on a
// failure. `fault` is the flag set when a page of it fails, after
// `failedPage` has taken the address of the lowest page that failed.
const void* MapFile(int fd, std::size_t size, volatile std::sig_atomic_t* fault,
                    std::atomic<std::uintptr_t>* failedPage, Place place) noexcept;
bool Advise(const void* mapping, std::size_t size, int advice, Place place) noexcept;
bool Unmap(const void* mapping, std::size_t size, Place place) noexcept;

// The process's file mode creation mask (umask(2) cannot fail).
mode_t CreationMask() noexcept;

}  // namespace io

// The runtime error of a failed open or create: 2 when the file (or a
// directory on its path) does not exist, 5 for every refusal; with
// `fullIsWriteError`, 101 when the disk has no room (no space, no inode, a
// quota).
int OpenErrorCode(int error_number, bool fullIsWriteError = false);

// Opens `path`; a failure (or a directory) is the runtime error of
// OpenErrorCode at `place`.
int OpenChecked(const std::string& path, int flags, Place place, bool fullIsWriteError = false);

// Writes all `size` bytes, retrying short writes; false on a failure.
// `written` receives the number of bytes that reached the file.
bool WriteAll(int fd, const char* data, std::size_t size, std::size_t& written, Place place) noexcept;

// The same for the screen (standard output), which is no file: its writes
// are not calls of the layer.
bool WriteAll(int fd, const char* data, std::size_t size, std::size_t& written) noexcept;

// Writes all of `bytes`; what reached the file is removed from its front
// and counted in `fileBytes`. A failure is runtime error 101 at `place`.
void WriteAllChecked(int fd, std::string& bytes, Place place, std::uint64_t& fileBytes);

// Writes as much as the file takes, ignoring failures: used only on the
// way out of a failed run, so that nothing written is lost.
void WriteAllQuietly(int fd, const char* data, std::size_t size, Place place) noexcept;

// Closes; a failure is runtime error `code` at `place` (100 for a file that
// was only read, 101 for a file written).
void CloseChecked(int fd, int code, Place place);

}  // namespace bp
