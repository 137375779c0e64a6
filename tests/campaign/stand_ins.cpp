/*
 * Defines gettimeofday, mmap and mmap64 with C linkage, so that calls by those names bind here
 * before the C library. UseClock and UseMappings fill the variables below, and the replacements
 * read them at each call; until then the calls pass to the kernel through syscall. The variables
 * have no lock, so the choice must be made before other threads call in. Once a clock is set,
 * nothing here turns it back to the system's.
 */
#include "campaign/stand_ins.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace bp::test {
namespace {

bool clockSet = false;
int clockHour = 0, clockMinute = 0, clockSecond = 0, clockHundredths = 0;
Mappings mappings = Mappings::kSystem;

// The raw system call is needed: mmap by name would resolve to the replacement below and recurse.
void* SystemMap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset) {
  return reinterpret_cast<void*>(::syscall(SYS_mmap, address, length, protection, flags, fd, offset));
}

// `length` bytes of the file at `fd` ending right before a page that
// cannot be read.
void* GuardedMap(std::size_t length, int fd) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t pages = (length + page - 1) / page;
  // One page more than the data needs is reserved in one piece; the fixed mappings below replace
  // only the pages before it, so it stays PROT_NONE.
  void* reserved = SystemMap(nullptr, (pages + 1) * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reserved == MAP_FAILED) return MAP_FAILED;
  auto* base = static_cast<unsigned char*>(reserved);
  if (length % page == 0) {
    // The file itself, its last page full.
    return SystemMap(base, length, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0);
  }
  // A copy whose last byte is the last of its page.
  if (SystemMap(base, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
      MAP_FAILED)
    return MAP_FAILED;
  // With 4096-byte pages, 5000 bytes take 2 pages and start at base + 3192, ending at base + 8191.
  // The result is then not page-aligned, unlike the system's.
  unsigned char* begin = base + pages * page - length;
  for (std::size_t done = 0; done < length;) {
    const ssize_t got = ::pread(fd, begin + done, length - done, static_cast<off_t>(done));
    // pread returns 0 without setting errno when the file is shorter than `length`, so errno is
    // set here.
    if (got <= 0) {
      errno = EIO;
      return MAP_FAILED;
    }
    done += static_cast<std::size_t>(got);
  }
  if (::mprotect(base, pages * page, PROT_READ) != 0) return MAP_FAILED;
  return begin;
}

#ifdef BP_STAND_INS_FROM_ENVIRONMENT
[[gnu::constructor]] void FromEnvironment() {
  if (const char* text = std::getenv("BP_TEST_CLOCK")) {
    int h = 0, m = 0, s = 0, cs = 0;
    // All four numbers must parse, or the system's clock stays.
    if (std::sscanf(text, "%d:%d:%d.%d", &h, &m, &s, &cs) == 4) UseClock(h, m, s, cs);
  }
  if (const char* text = std::getenv("BP_TEST_MAPPINGS")) {
    if (std::strcmp(text, "guarded") == 0) UseMappings(Mappings::kGuarded);
    if (std::strcmp(text, "none") == 0) UseMappings(Mappings::kNone);
  }
}
#endif

}  // namespace

void UseClock(int hour, int minute, int second, int hundredths) {
  clockSet = true;
  clockHour = hour;
  clockMinute = minute;
  clockSecond = second;
  clockHundredths = hundredths;
}

void UseMappings(Mappings m) { mappings = m; }

}  // namespace bp::test

using bp::test::Mappings;

extern "C" {

// The time of day that was set, on a day without a change of the clocks,
// in the local time that localtime_r gives back.
int gettimeofday(struct timeval* now, void* zone) {
  if (!bp::test::clockSet) return static_cast<int>(::syscall(SYS_gettimeofday, now, zone));
  std::tm local{};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 0;
  local.tm_mday = 15;
  local.tm_hour = bp::test::clockHour;
  local.tm_min = bp::test::clockMinute;
  local.tm_sec = bp::test::clockSecond;
  local.tm_isdst = -1;
  now->tv_sec = std::mktime(&local);
  // The extra 5000 microseconds land in the middle of the hundredth: 7 hundredths give 75000, and
  // cutting down to hundredths gives 7 again.
  now->tv_usec = bp::test::clockHundredths * 10000 + 5000;
  return 0;
}

void* mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset) {
  // Anonymous and private mappings fail this test and go on to the system unchanged.
  const bool recordFile = fd >= 0 && address == nullptr && protection == PROT_READ && (flags & MAP_SHARED) != 0 &&
                          offset == 0 && length > 0;
  if (!recordFile || bp::test::mappings == Mappings::kSystem)
    return bp::test::SystemMap(address, length, protection, flags, fd, offset);
  if (bp::test::mappings == Mappings::kNone) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  return bp::test::GuardedMap(length, fd);
}

void* mmap64(void* address, std::size_t length, int protection, int flags, int fd, off_t offset) {
  return mmap(address, length, protection, flags, fd, offset);
}

}  // extern "C"
