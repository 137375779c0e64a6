// Fault injection of the test build (see fault_injection.h). Nothing here
// may allocate: it also counts the allocations.
#include "common/fault_injection.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace bp::fault {
namespace {

// One fail= request, filled by Load and matched by BeforeCall. "fail=3:5" gives call 3 and error
// 5; "fail=mmap:12" leaves call at 0 and gives name "mmap" and error 12.
struct Rule {
  long call = 0;       // the call's number, or 0 for
  char name[16] = {};  // every call of this name
  int error = 0;
};

// A file changed from outside at a call.
struct Change {
  long call = 0;
  char how[16] = {};
  char path[128] = {};
  long size = 0;
};

// A file as a trace line shows it. Fixed arrays, because recording a name must not allocate.
struct Name {
  char path[128] = {};
  char mode[32] = {};
};

// All state sits in fixed-size members: operator new below asks this code first, so a container
// here would call back into its own count. The counts start at 1, so a request number of 0 matches
// no call and means "not requested".
struct Settings {
  bool loaded = false;
  int trace = -1;
  Rule rules[8];
  int ruleCount = 0;
  long kill = 0;
  long signalCall = 0;
  int signal = 0;
  Change change;
  long failAllocation = 0;
  long calls = 0;
  long allocations = 0;
  // Descriptors from 256 on are not recorded and are traced as "-".
  Name files[256];  // by descriptor
  struct {
    const void* mapping = nullptr;
    Name name;
  } mappings[16];
  struct {
    char name[128] = {};
    char pattern[128] = {};
  } temporaries[4];
};

// Every member has a constant initial value, so g is ready before any constructor of a global
// object runs and allocates.
Settings g;

// Copies at most size - 1 characters and always ends the text: with size 16, a name of 20
// characters keeps its first 15. A null source becomes "-". size must be at least 1.
void Copy(char* to, std::size_t size, const char* from) {
  if (from == nullptr) from = "-";
  std::size_t n = 0;
  for (; n + 1 < size && from[n] != '\0'; ++n) to[n] = from[n];
  to[n] = '\0';
}

// Parses BP_FAULT once, at the first file call or allocation, whichever comes first. The flag is
// set before the parsing, so a nested call returns at once. Words of an unknown form are skipped.
void Load() {
  if (g.loaded) return;
  g.loaded = true;
  const char* request = std::getenv("BP_FAULT");
  if (request == nullptr) return;
  for (const char* word = request; *word != '\0';) {
    while (*word == ' ') ++word;
    const char* end = word;
    while (*end != '\0' && *end != ' ') ++end;
    char item[256];
    // Works on a copy of the word, cut to 255 characters, because the parsing below overwrites
    // colons and must not alter the environment.
    std::snprintf(item, sizeof item, "%.*s", static_cast<int>(end - word), word);
    word = end;
    if (std::strncmp(item, "trace=", 6) == 0) {
      // A direct open, so the trace file itself is neither counted nor traced. If it fails, trace
      // stays -1 and Trace writes nothing.
      g.trace = ::open(item + 6, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    } else if (std::strncmp(item, "kill=", 5) == 0) {
      g.kill = std::atol(item + 5);
    } else if (std::strncmp(item, "signal=", 7) == 0) {
      char* colon = std::strchr(item + 7, ':');
      if (colon == nullptr) continue;
      g.signalCall = std::atol(item + 7);
      g.signal = std::atoi(colon + 1);
    } else if (std::strncmp(item, "change=", 7) == 0) {
      // N:HOW:PATH:SIZE
      char* fields[4] = {item + 7, nullptr, nullptr, nullptr};
      // Cuts at the first three colons: "5:cut:data:12" becomes "5", "cut", "data" and "12". A
      // missing colon leaves the later fields null and the request is dropped. PATH therefore
      // cannot contain a colon.
      for (int f = 1; f < 4; ++f) {
        fields[f] = fields[f - 1] != nullptr ? std::strchr(fields[f - 1], ':') : nullptr;
        if (fields[f] != nullptr) *fields[f]++ = '\0';
      }
      if (fields[3] == nullptr) continue;
      g.change.call = std::atol(fields[0]);
      Copy(g.change.how, sizeof g.change.how, fields[1]);
      Copy(g.change.path, sizeof g.change.path, fields[2]);
      g.change.size = std::atol(fields[3]);
    } else if (std::strncmp(item, "alloc=", 6) == 0) {
      g.failAllocation = std::atol(item + 6);
    } else if (std::strncmp(item, "fail=", 5) == 0 && g.ruleCount < 8) {
      char* colon = std::strchr(item + 5, ':');
      if (colon == nullptr) continue;
      *colon = '\0';
      Rule& rule = g.rules[g.ruleCount++];
      // The first character decides between a call number and a call name.
      if (item[5] >= '0' && item[5] <= '9') {
        rule.call = std::atol(item + 5);
      } else {
        Copy(rule.name, sizeof rule.name, item + 5);
      }
      rule.error = std::atoi(colon + 1);
    }
  }
}

// One write per line on a descriptor opened with O_APPEND. A failed write is ignored but may
// change errno, which is why BeforeCall sets errno only after tracing.
void Trace(const char* line) {
  if (g.trace < 0) return;
  const std::size_t size = std::strlen(line);
  if (::write(g.trace, line, size) != static_cast<ssize_t>(size)) {
  }
}

// A temporary file is named by its pattern.
const char* Stable(const char* path) {
  if (path == nullptr) return "-";
  for (const auto& temporary : g.temporaries)
    if (temporary.name[0] != '\0' && std::strcmp(temporary.name, path) == 0) return temporary.pattern;
  return path;
}

// The access mode is compared as a value, since O_RDONLY is 0 and has no bit to test. O_RDWR |
// O_CREAT | O_EXCL gives "rw,create,excl".
void ModeOf(int flags, char* mode, std::size_t size) {
  const int access = flags & O_ACCMODE;
  char text[64];
  std::snprintf(text, sizeof text, "%s%s%s%s%s%s", access == O_RDONLY ? "r" : access == O_WRONLY ? "w" : "rw",
                (flags & O_CREAT) != 0 ? ",create" : "", (flags & O_TRUNC) != 0 ? ",trunc" : "",
                (flags & O_EXCL) != 0 ? ",excl" : "", (flags & O_NONBLOCK) != 0 ? ",nonblock" : "",
                (flags & O_DIRECTORY) != 0 ? ",directory" : "");
  Copy(mode, size, text);
}

// Null for a descriptor outside the table; an entry with an empty path is one that nothing was
// recorded for.
const Name* FileOf(int fd) { return fd >= 0 && fd < 256 ? &g.files[fd] : nullptr; }

// `size` bytes of records of 1.0 to `fd`.
void WriteOnes(int fd, long size) {
  // Written byte by byte, so that any size is met exactly: size 8 gives one whole record and the
  // first two bytes of the next.
  static const char kOne[6] = {'\x81', 0, 0, 0, 0, 0};
  for (long at = 0; at < size; ++at)
    if (::write(fd, &kOne[at % 6], 1) != 1) return;
}

// Uses the system calls directly, not the file layer, so a change is not counted, traced or made
// to fail itself. An unknown HOW does nothing.
void MakeChange(const Change& change) {
  const char* how = change.how;
  if (std::strcmp(how, "cut") == 0) {
    if (::truncate(change.path, change.size) != 0) {
    }
  } else if (std::strcmp(how, "grow") == 0) {
    const int fd = ::open(change.path, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd >= 0) {
      WriteOnes(fd, change.size);
      ::close(fd);
    }
  } else if (std::strcmp(how, "replace") == 0) {
    // The rename gives the path a new file; descriptors and mappings already open keep the old
    // one.
    char fresh[160];
    std::snprintf(fresh, sizeof fresh, "%s.new", change.path);
    const int fd = ::open(fresh, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      WriteOnes(fd, change.size);
      ::close(fd);
      ::rename(fresh, change.path);
    }
  } else if (std::strcmp(how, "remove") == 0) {
    ::unlink(change.path);
  } else if (std::strcmp(how, "zero") == 0) {
    // Neither O_CREAT nor O_TRUNC: a missing file stays missing, and the bytes after the first
    // SIZE are kept.
    const int fd = ::open(change.path, O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
      const char zero = 0;
      for (long at = 0; at < change.size; ++at)
        if (::write(fd, &zero, 1) != 1) break;
      ::close(fd);
    }
  }
}

}  // namespace

// Numbers the call and traces it before acting on it, so the last line of a killed process names
// the call it died at. On true the caller must skip the real call and report failure with the
// errno set here.
bool BeforeCall(const Call& call) noexcept {
  Load();
  const long n = ++g.calls;
  char file[300];
  char mode[32] = "-";
  if (call.path != nullptr) {
    if (call.target != nullptr) {
      std::snprintf(file, sizeof file, "%s>%s", Stable(call.path), Stable(call.target));
    } else {
      Copy(file, sizeof file, Stable(call.path));
    }
    // Calls on a path without open flags pass -1 and keep the mode "-".
    if (call.flags >= 0) ModeOf(call.flags, mode, sizeof mode);
  } else if (call.mapping != nullptr) {
    Copy(file, sizeof file, "-");
    for (const auto& mapping : g.mappings)
      if (mapping.mapping == call.mapping) {
        Copy(file, sizeof file, mapping.name.path);
        Copy(mode, sizeof mode, mapping.name.mode);
      }
  } else if (const Name* name = FileOf(call.fd); name != nullptr && name->path[0] != '\0') {
    Copy(file, sizeof file, name->path);
    Copy(mode, sizeof mode, name->mode);
  } else {
    Copy(file, sizeof file, "-");
  }
  char line[400];
  std::snprintf(line, sizeof line, "%ld %s %04X:%04X %s %s\n", n, call.name, static_cast<unsigned>(call.place.where),
                static_cast<unsigned>(call.place.what), file, mode);
  Trace(line);
  if (g.kill == n) ::kill(::getpid(), SIGKILL);
  // If the process survives the signal, the same call still goes through the change and the rules
  // below.
  if (g.signalCall == n) ::kill(::getpid(), g.signal);
  if (g.change.call == n) MakeChange(g.change);
  // The first matching rule wins: with "fail=mmap:12 fail=3:5", a third call that is an mmap fails
  // with 12.
  for (int r = 0; r < g.ruleCount; ++r) {
    const Rule& rule = g.rules[r];
    if (rule.call == n || (rule.call == 0 && std::strcmp(rule.name, call.name) == 0)) {
      errno = rule.error;
      return true;
    }
  }
  return false;
}

// Replaces whatever the entry held, since the system reuses descriptor numbers.
void Opened(int fd, const char* path, int flags) noexcept {
  if (fd < 0 || fd >= 256) return;
  Copy(g.files[fd].path, sizeof g.files[fd].path, Stable(path));
  ModeOf(flags, g.files[fd].mode, sizeof g.files[fd].mode);
}

// The pair must be in the table before Opened runs, because Opened looks the name up through
// Stable to record the pattern. With all four entries taken, a further file is traced under its
// own name.
void MadeTemporary(int fd, const char* name, const char* pattern) noexcept {
  for (auto& temporary : g.temporaries)
    if (temporary.name[0] == '\0') {
      Copy(temporary.name, sizeof temporary.name, name);
      Copy(temporary.pattern, sizeof temporary.pattern, pattern);
      break;
    }
  Opened(fd, name, O_RDWR | O_CREAT | O_EXCL);
}

void Closed(int fd) noexcept {
  if (fd >= 0 && fd < 256) g.files[fd] = Name{};
}

// Copies the name instead of keeping the descriptor, since a mapping outlives the close of its
// file.
void Mapped(const void* mapping, int fd) noexcept {
  for (auto& entry : g.mappings)
    if (entry.mapping == nullptr) {
      entry.mapping = mapping;
      if (const Name* name = FileOf(fd)) entry.name = *name;
      return;
    }
}

void Unmapped(const void* mapping) noexcept {
  for (auto& entry : g.mappings)
    if (entry.mapping == mapping) entry.mapping = nullptr;
}

// Counts an allocation; true when it is the one to fail.
bool AllocationFails() noexcept {
  Load();
  // Allocations have a sequence of their own, apart from the numbers of the file calls.
  const long n = ++g.allocations;
  if (g.trace >= 0) {
    char line[48];
    std::snprintf(line, sizeof line, "%ld alloc\n", n);
    Trace(line);
  }
  return n == g.failAllocation;
}

}  // namespace bp::fault

// Every allocation of the program passes the count.
void* operator new(std::size_t size) {
  if (bp::fault::AllocationFails()) throw std::bad_alloc();
  // malloc(0) may return null, which would look like a failure, so an empty request asks for one
  // byte.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
// Forwards to the single-object form, so an array allocation is counted once.
void* operator new[](std::size_t size) { return ::operator new(size); }
// Reports an injected failure as it does a real one, by null.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (bp::fault::AllocationFails()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
// Every form of delete ends in free, because every form of new above takes its memory from malloc.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
