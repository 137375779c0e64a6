// Checked wrappers around the POSIX file calls. Every file operation of the
// system goes through these, so that each failure becomes the runtime error
// of its operation at its place.
#pragma once

#include <cstddef>
#include <string>

#include "common/errors.h"

namespace bp {

// The runtime error of a failed open or create: 2 when the file (or a
// directory on its path) does not exist, 5 for every refusal.
int OpenErrorCode(int error_number);

// open(2) with O_CLOEXEC; a failure (or a directory) is the runtime error
// of OpenErrorCode at `place`.
int OpenChecked(const std::string& path, int flags, Place place);

// Writes all bytes, retrying short writes; false on a failure. `written`
// receives the number of bytes that reached the file.
bool WriteAll(int fd, const char* data, std::size_t size, std::size_t& written) noexcept;

// Writes all of `bytes` and removes from it what reached the file; any
// failure is runtime error 101 at `place`.
void WriteAllChecked(int fd, std::string& bytes, Place place);

// Writes as much as the file takes, ignoring failures (used only on the way
// out of a failed run, so that nothing written is lost).
void WriteAllQuietly(int fd, const char* data, std::size_t size) noexcept;

void CloseChecked(int fd, Place place);

}  // namespace bp
