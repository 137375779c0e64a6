// Stand-ins for two calls of the programs, for the differential campaign:
//
// - the clock (gettimeofday), so that a new learning ("N") draws its
//   weights from a time of day the campaign chose;
// - the mapping of a record file (mmap of a file, read only), so that the
//   last record of the file ends right before a page that cannot be read:
//   a file whose size is a whole number of pages is mapped itself with an
//   unreadable page after it, any other is copied so that it ends there.
//   A read of a single byte past the last record is then SIGSEGV, wherever
//   the system would have put the file. Or no mapping at all, so that the
//   records are read in chunks.
//
// Linked into the campaign, they take the place of the C library's calls
// for the programs' code run in its child processes; built as a shared
// library (libbp_stand_ins.so) they do the same for the real programs
// through LD_PRELOAD, set by the environment variables BP_TEST_CLOCK
// ("hour:minute:second.hundredths") and BP_TEST_MAPPINGS ("guarded" or
// "none"). Unset, both calls are the system's own.
#pragma once

namespace bp::test {

enum class Mappings { kSystem, kGuarded, kNone };

void UseClock(int hour, int minute, int second, int hundredths);
void UseMappings(Mappings mappings);

}  // namespace bp::test
