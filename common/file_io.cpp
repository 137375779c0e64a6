/*
 * Wraps the system calls on files. A wrapper first asks Injected whether the call is to fail,
 * repeats calls such as read and write when a signal interrupts them, and reports failure by its
 * return value and errno; the Checked functions turn that into RaiseRuntimeError with a code and a
 * place. MapFile enters each mapping in a table that the bus-error handler searches, so a page
 * that can no longer be read becomes zeros and is reported through the caller's flag and page
 * address. MakeTemporary notes the new file's name for RemoveTemporaryFile, and Rename and Unlink
 * drop the note.
 */
#include "common/file_io.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#ifdef BP_FAULT_INJECTION
#include "common/fault_injection.h"
#endif

namespace bp {
namespace io {
namespace {

// What the test build learns of every call before it is made.
#ifdef BP_FAULT_INJECTION
using CallOf = fault::Call;
// On true errno is already set, and the wrapper must return failure without making the call.
bool Injected(const CallOf& call) noexcept { return fault::BeforeCall(call); }
void Opened(int fd, const char* path, int flags) noexcept {
  if (fd >= 0) fault::Opened(fd, path, flags);
}
void Closed(int fd) noexcept { fault::Closed(fd); }
#else
// The fields stand in the order of fault::Call, because the wrappers fill both by position, as in
// CallOf{"munmap", place, nullptr, -1, mapping}.
struct CallOf {
  const char* name;
  Place place;
  const char* path = nullptr;
  int fd = -1;
  const void* mapping = nullptr;
  int flags = -1;
  const char* target = nullptr;
};
// A constant false, so in a normal build the wrappers' injection branches are never taken.
constexpr bool Injected(const CallOf&) noexcept { return false; }
void Opened(int, const char*, int) noexcept {}
void Closed(int) noexcept {}
#endif

// ---- the guard of the mappings ----

// The mappings of record files: [begin, end) and the flag a fault sets.
// Written only by the thread that maps, read by the bus-error handler.
struct Guarded {
  // 0 marks a free entry. MapFile stores begin last, with release, and the handler loads it first,
  // with acquire; a handler that sees it set therefore sees the other fields of the same mapping.
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<volatile std::sig_atomic_t*> fault{nullptr};
  // Points, like fault, at a variable of MapFile's caller, which must live until Unmap.
  std::atomic<std::atomic<std::uintptr_t>*> failedPage{nullptr};
};
Guarded g_guarded[16];
std::uintptr_t g_page_size = 4096;
struct sigaction g_previous_bus_action {};

// Returning from here repeats the instruction that faulted, which then reads the zero page. It
// runs inside a signal, so it works with atomics and system calls and takes no lock and no memory.
void OnBusError(int sig, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (Guarded& mapping : g_guarded) {
    const std::uintptr_t begin = mapping.begin.load(std::memory_order_acquire);
    if (begin == 0 || address < begin || address >= mapping.end.load(std::memory_order_relaxed)) continue;
    // A page of a record file that is gone: zeros in its place, and the
    // reader learns of it from the flag and the lowest page that failed
    // (several threads may fail at once). Both come first: a thread that
    // reads the zero page another one put in place, without a fault of its
    // own, finds them set.
    const std::uintptr_t start = address & ~(g_page_size - 1);
    // start is the fault address rounded down to its page: with pages of 4096 bytes, 0x12345
    // becomes 0x12000. 0 in the caller's variable means that no page has failed yet.
    std::atomic<std::uintptr_t>& lowest = *mapping.failedPage.load(std::memory_order_relaxed);
    std::uintptr_t seen = lowest.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends once the stored page is this one or a lower
    // one. With 0x5000 stored, a fault at 0x3000 replaces it and one at 0x7000 leaves it.
    while ((seen == 0 || start < seen) && !lowest.compare_exchange_weak(seen, start, std::memory_order_seq_cst)) {
    }
    *mapping.fault.load(std::memory_order_relaxed) = 1;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    void* page = reinterpret_cast<void*>(start);
    // MAP_FIXED replaces just this page within the mapping. If that fails, returning would only
    // fault again at the same instruction, so the error goes on to the earlier action below.
    if (::mmap(page, g_page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) break;
    return;
  }
  // Any other bus error ends the process as it would have without us.
  if ((g_previous_bus_action.sa_flags & SA_SIGINFO) != 0) {
    // SA_SIGINFO tells which of the two handler fields is valid, so the earlier handler is called
    // in the form it was installed with.
    g_previous_bus_action.sa_sigaction(sig, info, context);
  } else if (g_previous_bus_action.sa_handler != SIG_DFL && g_previous_bus_action.sa_handler != SIG_IGN) {
    // A default or ignored action takes the branch below: the raised signal stays blocked while
    // this handler runs and ends the process when it returns.
    g_previous_bus_action.sa_handler(sig);
  } else {
    ::signal(sig, SIG_DFL);
    ::raise(sig);
  }
}

// Installs the handler, unless it is in place; whatever handled bus errors
// before handles the ones that are not ours.
void GuardMappings() {
  struct sigaction current {};
  // Without this test a second mapping would save OnBusError as the previous action, and a foreign
  // bus error would make it call itself without end.
  if (::sigaction(SIGBUS, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) != 0 &&
      current.sa_sigaction == OnBusError)
    return;
  // Read before the handler is installed, since the handler computes page addresses from it.
  g_page_size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  struct sigaction ours {};
  ours.sa_sigaction = OnBusError;
  ours.sa_flags = SA_SIGINFO;
  sigemptyset(&ours.sa_mask);
  ::sigaction(SIGBUS, &ours, &g_previous_bus_action);
}

// ---- the temporary file, for the handlers of the signals that end the process ----

char g_temporary[PATH_MAX];
// Nonzero only while g_temporary holds a complete name, so a signal handler may use the name
// whenever it sees the flag set.
volatile std::sig_atomic_t g_temporary_made = 0;

void NoteTemporary(const char* name) noexcept {
  if (std::strlen(name) >= sizeof g_temporary) return;  // mkostemp took it, so it fits
  std::strcpy(g_temporary, name);
  // Keeps the compiler from moving the flag ahead of the copy, which would let a handler on this
  // thread see half a name.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_temporary_made = 1;
}

// After the name is gone; until then a signal may still remove the file.
void ForgetTemporary(const char* name) noexcept {
  // The comparison keeps the note when some other file is renamed or removed.
  if (g_temporary_made && std::strcmp(name, g_temporary) == 0) g_temporary_made = 0;
}

// Finds an entry but does not reserve it; it counts as taken only when MapFile stores begin, so
// two threads must not map at once.
Guarded* FreeGuard() {
  for (Guarded& mapping : g_guarded)
    if (mapping.begin.load(std::memory_order_relaxed) == 0) return &mapping;
  return nullptr;
}

}  // namespace

// Adds close-on-exec to every descriptor. The mode 0666 matters only with O_CREAT and is reduced
// by the process's umask.
int Open(const char* path, int flags, Place place) noexcept {
  if (Injected(CallOf{"open", place, path, -1, nullptr, flags})) return -1;
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  Opened(fd, path, flags);
  return fd;
}

bool Fstat(int fd, struct stat& info, Place place) noexcept {
  if (Injected(CallOf{"fstat", place, nullptr, fd})) return false;
  return ::fstat(fd, &info) == 0;
}

// Describes a symbolic link itself, not the file it points to.
bool Lstat(const char* path, struct stat& info, Place place) noexcept {
  if (Injected(CallOf{"lstat", place, path})) return false;
  return ::lstat(path, &info) == 0;
}

// AT_EACCESS checks with the effective user and group, as a later open would; plain access(2)
// takes the real ones.
bool Access(const char* path, int mode, Place place) noexcept {
  if (Injected(CallOf{"faccessat", place, path})) return false;
  return ::faccessat(AT_FDCWD, path, mode, AT_EACCESS) == 0;
}

// The target is not ended by a zero byte, so the caller must go by the returned length; a length
// equal to size may mean it was cut.
ssize_t ReadLink(const char* path, char* target, std::size_t size, Place place) noexcept {
  if (Injected(CallOf{"readlink", place, path})) return -1;
  return ::readlink(path, target, size);
}

// May return fewer bytes than asked, and 0 at the end of the file; only an interrupted call is
// repeated here.
ssize_t Read(int fd, void* buffer, std::size_t size, Place place) noexcept {
  if (Injected(CallOf{"read", place, nullptr, fd})) return -1;
  ssize_t n;
  do {
    n = ::read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

// Reads at the given offset and leaves the descriptor's own position alone.
ssize_t PRead(int fd, void* buffer, std::size_t size, off_t offset, Place place) noexcept {
  if (Injected(CallOf{"pread", place, nullptr, fd})) return -1;
  ssize_t n;
  do {
    n = ::pread(fd, buffer, size, offset);
  } while (n < 0 && errno == EINTR);
  return n;
}

// May write only a part; WriteAll loops over the rest.
ssize_t Write(int fd, const void* data, std::size_t size, Place place) noexcept {
  if (Injected(CallOf{"write", place, nullptr, fd})) return -1;
  ssize_t n;
  do {
    n = ::write(fd, data, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

bool Fsync(int fd, Place place) noexcept {
  if (Injected(CallOf{"fsync", place, nullptr, fd})) return false;
  int result;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool Close(int fd, Place place) noexcept {
  if (Injected(CallOf{"close", place, nullptr, fd})) {
    // The descriptor is gone all the same, as after a real failure.
    const int error = errno;
    Closed(fd);
    ::close(fd);
    // The real close may have changed errno, and the caller is to see the injected error.
    errno = error;
    return false;
  }
  // Before the close, because the number can be handed out again as soon as the descriptor is
  // released.
  Closed(fd);
  // Linux releases the descriptor also when close is interrupted.
  return ::close(fd) == 0 || errno == EINTR;
}

bool Rename(const char* from, const char* to, Place place) noexcept {
  if (Injected(CallOf{"rename", place, from, -1, nullptr, -1, to})) return false;
  const bool renamed = ::rename(from, to) == 0;
  // The file now has its final name. A signal between the two steps finds nothing under the old
  // one.
  if (renamed) ForgetTemporary(from);
  return renamed;
}

bool Unlink(const char* path, Place place) noexcept {
  if (Injected(CallOf{"unlink", place, path})) return false;
  const bool removed = ::unlink(path) == 0;
  // ENOENT counts too: the name is gone already, so nothing is left for a signal handler to
  // remove.
  if (removed || errno == ENOENT) ForgetTemporary(path);
  return removed;
}

// name must be writable and end in XXXXXX, as mkostemp requires; on success it holds the name of
// the new file.
int MakeTemporary(char* name, Place place) noexcept {
  if (Injected(CallOf{"mkostemp", place, name})) return -1;
#ifdef BP_FAULT_INJECTION
  // Copied first, because mkostemp overwrites the pattern in place.
  char pattern[256];
  std::snprintf(pattern, sizeof pattern, "%s", name);
#endif
  // The signals that end the process wait until the new file's name is
  // known to their handler.
  sigset_t ending, before;
  // Unblocked, a signal arriving between mkostemp and NoteTemporary would end the process and
  // leave a file that its handler knows nothing of.
  sigemptyset(&ending);
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ending, sig);
  ::pthread_sigmask(SIG_BLOCK, &ending, &before);
  int fd;
  do {
    fd = ::mkostemp(name, O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  // Kept across the unblocking below, where a waiting signal's handler may run and change errno.
  const int error = errno;
  if (fd >= 0) NoteTemporary(name);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = error;
#ifdef BP_FAULT_INJECTION
  if (fd >= 0) fault::MadeTemporary(fd, name, pattern);
#endif
  return fd;
}

// Meant to run inside a signal handler: it reads the flag and calls only unlink, which POSIX
// allows there.
void RemoveTemporaryFile() noexcept {
  if (g_temporary_made) ::unlink(g_temporary);
}

bool Fchmod(int fd, mode_t mode, Place place) noexcept {
  if (Injected(CallOf{"fchmod", place, nullptr, fd})) return false;
  return ::fchmod(fd, mode) == 0;
}

bool Fchown(int fd, uid_t owner, gid_t group, Place place) noexcept {
  if (Injected(CallOf{"fchown", place, nullptr, fd})) return false;
  return ::fchown(fd, owner, group) == 0;
}

// Can also lengthen the file; the added bytes read as zeros.
bool Truncate(int fd, off_t length, Place place) noexcept {
  if (Injected(CallOf{"ftruncate", place, nullptr, fd})) return false;
  int result;
  do {
    result = ::ftruncate(fd, length);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

// Returns null with errno set on failure, also when all 16 guards are in use. The mapping is
// read-only and shared, so it can show changes that others make to the file.
const void* MapFile(int fd, std::size_t size, volatile std::sig_atomic_t* fault,
                    std::atomic<std::uintptr_t>* failedPage, Place place) noexcept {
  if (Injected(CallOf{"mmap", place, nullptr, fd})) return nullptr;
  Guarded* guard = FreeGuard();
  if (guard == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  // Comes before mmap, so no page of the mapping can be read without the handler in place.
  GuardMappings();
  void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (mapping == MAP_FAILED) return nullptr;
  const auto begin = reinterpret_cast<std::uintptr_t>(mapping);
  *fault = 0;
  // The flag and the page are cleared before the entry is published; clearing them later could
  // wipe out a fault already reported.
  failedPage->store(0, std::memory_order_relaxed);
  guard->fault.store(fault, std::memory_order_relaxed);
  guard->failedPage.store(failedPage, std::memory_order_relaxed);
  guard->end.store(begin + size, std::memory_order_relaxed);
  // Publishes the entry, so it must stay the last of the four stores.
  guard->begin.store(begin, std::memory_order_release);
#ifdef BP_FAULT_INJECTION
  fault::Mapped(mapping, fd);
#endif
  return mapping;
}

bool Advise(const void* mapping, std::size_t size, int advice, Place place) noexcept {
  if (Injected(CallOf{"madvise", place, nullptr, -1, mapping})) return false;
  return ::madvise(const_cast<void*>(mapping), size, advice) == 0;
}

bool Unmap(const void* mapping, std::size_t size, Place place) noexcept {
  // The answer is kept for later, so the guard is released whether or not the call is to fail.
  const bool injected = Injected(CallOf{"munmap", place, nullptr, -1, mapping});
  const auto begin = reinterpret_cast<std::uintptr_t>(mapping);
  // Before munmap, because the system may give the same addresses to another mapping at once, and
  // its faults must not be taken for this one's.
  for (Guarded& guard : g_guarded)
    if (guard.begin.load(std::memory_order_relaxed) == begin) guard.begin.store(0, std::memory_order_release);
#ifdef BP_FAULT_INJECTION
  fault::Unmapped(mapping);
#endif
  // An injected failure leaves the pages mapped, as a real one would.
  if (injected) return false;
  return ::munmap(const_cast<void*>(mapping), size) == 0;
}

mode_t CreationMask() noexcept {
  // The mask can only be read by setting it, so it is 0 for a moment; a file that another thread
  // creates just then gets its full mode.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace io

// ENOSPC gives kDiskWriteError when fullIsWriteError is set and kAccessDenied otherwise; so do
// errors outside the named ones, such as EMFILE, give kAccessDenied.
int OpenErrorCode(int error_number, bool fullIsWriteError) {
  if (fullIsWriteError && (error_number == ENOSPC || error_number == EDQUOT)) return kDiskWriteError;
  return error_number == ENOENT || error_number == ENOTDIR ? kFileNotFound : kAccessDenied;
}

int OpenChecked(const std::string& path, int flags, Place place, bool fullIsWriteError) {
  const int fd = io::Open(path.c_str(), flags, place);
  if (fd < 0) {
    const int error = errno;
    RaiseRuntimeError(OpenErrorCode(error, fullIsWriteError), place, error);
  }
  struct stat info;
  // Opening a directory for reading succeeds, so directories are refused here, as EISDIR.
  if (!io::Fstat(fd, info, place) || S_ISDIR(info.st_mode)) {
    const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
    // The caller never receives this descriptor, so it is closed before the error is raised.
    io::Close(fd, place);
    RaiseRuntimeError(kAccessDenied, place, error);
  }
  return fd;
}

// written is exact on failure too: of 10 bytes, a write of 4 and then an error give false and 4.
// Size 0 succeeds without a call.
bool WriteAll(int fd, const char* data, std::size_t size, std::size_t& written, Place place) noexcept {
  written = 0;
  while (written < size) {
    const ssize_t n = io::Write(fd, data + written, size - written, place);
    // A write that returns 0 sets no errno, so one is supplied for the caller's report.
    if (n == 0) errno = ENOSPC;  // a file that takes nothing more
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// The form without a place calls write directly: it is not offered to the fault injection, and it
// repeats interrupted calls itself.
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

// Removes from bytes what reached the file, so the rest can be written later without repeating
// anything. With fileBytes at 100 and 20 of 50 bytes written, 30 stay in bytes and the error
// carries 120.
void WriteAllChecked(int fd, std::string& bytes, Place place, std::uint64_t& fileBytes) {
  std::size_t written;
  const bool ok = WriteAll(fd, bytes.data(), bytes.size(), written, place);
  // Saved before erase, which may change errno.
  const int error = errno;
  bytes.erase(0, written);
  fileBytes += written;
  if (!ok) RaiseRuntimeError(kDiskWriteError, place, error, static_cast<std::int64_t>(fileBytes));
}

void WriteAllQuietly(int fd, const char* data, std::size_t size, Place place) noexcept {
  std::size_t written;
  WriteAll(fd, data, size, written, place);
}

// A file system may report a failed write only at close, so the result is checked, with a code the
// caller chooses.
void CloseChecked(int fd, int code, Place place) {
  if (!io::Close(fd, place)) RaiseRuntimeError(code, place, errno);
}

}  // namespace bp
