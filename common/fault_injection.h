// Fault injection for the tests: only in the programs built with the CMake
// option BP_FAULT_INJECTION (build/fault/ of a test build). The programs as
// built normally contain none of this and read no environment variable.
//
// A program of the test build reads the variable BP_FAULT, words separated
// by blanks:
//   trace=PATH   every call of the file layer is appended to PATH as a line
//                "N CALL SSSS:OOOO FILE MODE" (N counts the calls from 1;
//                CALL is the system call, SSSS:OOOO the place the call
//                serves, FILE the path or the file of the descriptor, MODE
//                its open mode such as r, rw,create,trunc or - ); every
//                allocation by operator new as a line "N alloc".
//   fail=N:E     the N-th call fails with errno E (a number), not made.
//   fail=CALL:E  every call of that name (e.g. mmap) fails with errno E.
//   kill=N       the process kills itself with SIGKILL at the N-th call,
//                before making it.
//   signal=N:S   the process sends itself signal S (a number) at the N-th
//                call, before making it.
//   change=N:HOW:PATH:SIZE
//                before the N-th call, the file PATH is changed as someone
//                else would change it: HOW is cut (truncated to SIZE bytes),
//                grow (SIZE bytes of records of 1.0 appended), replace (a new
//                file of SIZE such bytes renamed over it), remove (unlinked)
//                or zero (its first SIZE bytes overwritten with zeros).
//   alloc=N      the N-th allocation by operator new throws std::bad_alloc.
// A temporary file's name is traced as its pattern (.vahy.dat.XXXXXX), so
// that the traces of two runs compare.
#pragma once

#include "common/errors.h"

namespace bp::fault {

struct Call {
  const char* name;
  Place place;
  const char* path = nullptr;      // a call on a path
  int fd = -1;                     // a call on an open file
  const void* mapping = nullptr;   // a call on a mapping
  int flags = -1;                  // open(2) flags
  const char* target = nullptr;    // the new name of a rename
};

// Before every call of the layer: true when this call is to fail (errno
// is set then).
bool BeforeCall(const Call& call) noexcept;

// What the layer made, so that the trace names files by their names.
void Opened(int fd, const char* path, int flags) noexcept;
void MadeTemporary(int fd, const char* name, const char* pattern) noexcept;
void Closed(int fd) noexcept;
void Mapped(const void* mapping, int fd) noexcept;
void Unmapped(const void* mapping) noexcept;

}  // namespace bp::fault
