/*
 * Gives the fuzz targets scratch files, failure reporting and plain reference models to compare
 * the real readers and codec with. The first path request creates the folder, and its name stays
 * in one shared global that later requests and the cleanup both use. A target writes its input
 * under such a path, lets the tested code work on it, then reads the result back. The token,
 * record and filler helpers touch no shared state.
 */
#include "fuzz/fuzz_support.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bp::fuzz {
namespace {

std::string g_folder;

// Deletes plain files only: a subdirectory would survive unlink and make the final rmdir fail.
void RemoveFolder() {
  if (g_folder.empty()) return;
  if (DIR* dir = ::opendir(g_folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") ::unlink((g_folder + "/" + name).c_str());
    }
    ::closedir(dir);
  }
  ::rmdir(g_folder.c_str());
}

const std::string& Folder() {
  if (!g_folder.empty()) return g_folder;
  struct stat info;
  const char* base = ::stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) ? "/dev/shm" : std::getenv("TMPDIR");
  // mkdtemp overwrites the six X characters in place, so this string becomes the real folder name.
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/bp-fuzz-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("bp-fuzz: mkdtemp");
    std::abort();
  }
  g_folder = pattern;
  std::atexit(RemoveFolder);
  return g_folder;
}

}  // namespace

std::string PathOf(const std::string& name) { return Folder() + "/" + name; }

void WriteFile(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail("cannot create %s", path.c_str());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A short write just advances the loop; zero counts as failure, so the loop cannot spin
    // without progress.
    if (n <= 0) Fail("cannot write %s", path.c_str());
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

std::string ReadFile(const std::string& path) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A file that cannot be opened gives the same result as an empty one.
  if (fd < 0) return bytes;
  char block[65536];
  for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;) bytes.append(block, static_cast<std::size_t>(n));
  ::close(fd);
  return bytes;
}

void Fail(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::fputs("bp-fuzz: ", stderr);
  std::vfprintf(stderr, format, arguments);
  std::fputc('\n', stderr);
  va_end(arguments);
  // abort skips atexit handlers, so the folder has to be removed here.
  RemoveFolder();
  std::abort();
}

std::string Quoted(std::string_view bytes) {
  // The two ends total 256 bytes, so they never overlap, and each is short enough not to recurse
  // again.
  if (bytes.size() > 256)  // a long filler: its ends tell enough
    return Quoted(bytes.substr(0, 96)) + " ... " + Quoted(bytes.substr(bytes.size() - 160)) + " (" +
           std::to_string(bytes.size()) + " bytes)";
  std::string text = "\"";
  for (unsigned char c : bytes) {
    if (c >= 32 && c < 127 && c != '"' && c != '\\') {
      text.push_back(static_cast<char>(c));
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      text += escape;
    }
  }
  return text + "\"";
}

std::string Describe(const Outcome& outcome) {
  if (outcome.code == 0) return "no error";
  return RuntimeErrorText(RuntimeError{outcome.code, outcome.place});
}

// Without a byte 26, find returns npos and substr keeps the whole text.
std::string_view TextBeforeEnd(std::string_view text) { return text.substr(0, text.find('\x1a')); }

std::vector<std::string_view> Tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  text = TextBeforeEnd(text);
  std::size_t at = 0;
  while (at < text.size()) {
    if (static_cast<unsigned char>(text[at]) <= 32) {
      ++at;
      continue;
    }
    const std::size_t start = at;
    while (at < text.size() && static_cast<unsigned char>(text[at]) > 32) ++at;
    // The tokens are views into the caller's text, which must outlive them.
    tokens.push_back(text.substr(start, at - start));
  }
  return tokens;
}

double DecodeByTheRules(const std::uint8_t* record) {
  if (record[0] == 0) return 0.0;
  std::uint64_t fraction = record[5] & 0x7F;
  for (int b = 4; b >= 1; --b) fraction = (fraction << 8) | record[b];
  // For bytes 130, 0, 0, 0, 0, 0x40 the fraction is 2^38, giving (2^39 + 2^38) * 2^-38 = 3.
  const double magnitude = std::ldexp(static_cast<double>((std::uint64_t(1) << 39) + fraction), record[0] - 129 - 39);
  return (record[5] & 0x80) != 0 ? -magnitude : magnitude;
}

std::string Filler(std::string_view unit, std::size_t size) {
  std::string filler(unit);
  // Rounds down to whole units: "\r\n" with size 65535 gives 65534. The unit must not be empty,
  // and size must cover at least one.
  const std::size_t length = size / unit.size() * unit.size();
  while (filler.size() * 2 <= length) filler += filler;
  filler.append(filler, 0, length - filler.size());
  return filler;
}

}  // namespace bp::fuzz
