// What the fuzz targets share: the input taken apart, a folder for the files
// the readers open by name, the text rules as a plain model, and the failure
// that keeps an input as a crash.
//
// Each target defines LLVMFuzzerTestOneInput. Built with clang and
// -fsanitize=fuzzer it is a libFuzzer program (make fuzz); built with the
// tests it is linked with replay_main.cpp and runs the inputs kept in the
// tree, its seed corpus and its regressions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"

namespace bp::fuzz {

// The fuzzer's bytes, taken from the front; past the end every byte is 0.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  // Little-endian, `bytes` of them (at most 8).
  std::uint64_t Bits(int bytes) {
    std::uint64_t value = 0;
    for (int b = 0; b < bytes; ++b) value |= std::uint64_t(Byte()) << (8 * b);
    return value;
  }
  // The bytes not yet taken.
  std::string_view Rest() {
    const std::size_t from = at_ < size_ ? at_ : size_;
    at_ = size_;
    return {reinterpret_cast<const char*>(data_ + from), size_ - from};
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// A folder of this process's own (on /dev/shm where there is one), made at
// first use and removed at exit; the path of `name` in it.
std::string PathOf(const std::string& name);
void WriteFile(const std::string& path, std::string_view bytes);
std::string ReadFile(const std::string& path);

// Prints what broke and aborts, so that libFuzzer keeps the input.
[[noreturn]] [[gnu::format(printf, 1, 2)]] void Fail(const char* format, ...);

// The bytes as a C string literal, for the messages (a long text by its ends).
std::string Quoted(std::string_view bytes);

// The outcome of a reader call: 0 or the runtime error it raised.
struct Outcome {
  int code = 0;
  Place place{};
  bool operator==(const Outcome& other) const {
    return code == other.code && (code == 0 || (place.where == other.place.where && place.what == other.place.what));
  }
};
std::string Describe(const Outcome& outcome);

template <typename F>
Outcome OutcomeOf(F action) {
  try {
    action();
  } catch (const RuntimeError& error) {
    return {error.code, error.place};
  }
  return {};
}

// The text rules, plainly: the text ends at its first byte 26; a token is a
// run of bytes above 32.
std::string_view TextBeforeEnd(std::string_view text);
std::vector<std::string_view> Tokens(std::string_view text);

// A six-byte record's value by the format's rule: 0 when byte 0 is 0, else
// (-1)^s * 2^(e - 129) * (1 + f / 2^39).
double DecodeByTheRules(const std::uint8_t* record);

// A long run of `unit` (repeated) of about `size` bytes, so that what follows
// it meets the end of the readers' 64 KiB buffer.
std::string Filler(std::string_view unit, std::size_t size);

}  // namespace bp::fuzz
