// Reading numbers from the text files (setup.txt, data.txt, datatest.txt).
//
// Bytes 32 and below separate tokens. Byte 26 and the end of the file both
// end the text: nothing after a byte 26 is read.
//
// Integer form: optional sign, then decimal digits or "$" and hexadecimal
// digits; a decimal magnitude must stay below 2147483648, hexadecimal digits
// may fill 32 bits (the sign then negates the 32-bit value). Only the first
// 32 bytes of a token are converted.
//
// Real form: optional sign; digits, optionally "." and more digits, or "."
// and digits (possibly none); optionally "E" or "e" and an integer X in the
// integer form, -63 <= X <= 63. The value M * 10^(X-F) (M all the digits,
// F those after the point) needs -74 <= X-F <= 38 and is rounded once, from
// the exact decimal value straight to the nearest six-byte real (ties away
// from zero, see decimal_real.h); a rounded value beyond the largest
// six-byte real is out of range, one below the smallest is 0, and -0 is 0.
// Only the first 64 bytes of a token are converted.
//
// A token that does not match its form, or a value out of range, is runtime
// error 106.
//
// Where a token lies: the reader counts the line ends of every buffer it is
// done with (CR LF, CR alone, LF alone, as SkipLine takes them), a pass of
// the block's bytes per 64 KiB read that costs next to nothing beside the
// conversion, so that the line and the column of the token just taken, or
// of the next byte, can be told at any time, also of a pipe.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "common/errors.h"

namespace bp {

// A place in a text: the bytes before it, its line (from 1) and its column
// (from 1, in bytes: a TAB is one column).
struct TextPosition {
  std::uint64_t offset = 0;
  std::uint64_t line = 1;
  std::uint64_t column = 1;
};

// A token as read: where it lies, its whole length, and its first bytes
// (those converted: at most 64).
struct TextToken {
  TextPosition at;
  std::uint64_t length = 0;
  std::array<char, 64> bytes{};
  std::uint8_t kept = 0;

  std::string_view Bytes() const { return std::string_view(bytes.data(), kept); }
};

// Only the first bytes of a token are converted: 32 of an integer, 64 of a
// real; the rest is consumed and ignored.
inline constexpr std::size_t kIntegerTokenBytes = 32;
inline constexpr std::size_t kRealTokenBytes = 64;

class TextReader {
 public:
  TextReader(std::string name, Where where) : name_(std::move(name)), where_(where) {}
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;
  ~TextReader();

  // Opens the file for reading: 2 when missing, 5 when refused.
  void Open();
  // Reads the file open as `fd` from its current offset instead (counted as
  // offset 0); the reader takes it over and closes it.
  void Open(int fd);
  void Close();

  // The next byte, or -1 at the end of the text.
  int Peek() {
    if (next_ == end_ && !Refill()) return -1;
    const unsigned char c = *next_;
    if (c == 26) [[unlikely]] {  // Ctrl-Z ends the text for good
      ended_ = true;
      end_ = next_;
      return -1;
    }
    return c;
  }
  void Advance() { ++next_; }

  // Skips separators and takes the next token: its first `limit` bytes
  // (at most 64), the rest of it consumed and ignored; the separator after
  // it stays unread. False at the end of the text. The view lasts until the
  // next call on the reader.
  bool NextToken(std::size_t limit, std::string_view& token) {
    // The tokens found ahead in the buffer (see IndexTokens) serve while
    // nothing else has moved the reader past the next of them.
    if (indexed_ < index_count_ && next_ != end_) {
      const std::size_t at = static_cast<std::size_t>(next_ - buffer_);
      const std::size_t start = starts_[indexed_];
      if (at >= index_from_ && at <= start) {
        const std::size_t end = ends_[indexed_];
        index_from_ = end;
        ++indexed_;
        next_ = buffer_ + end;
        token = std::string_view(buffer_ + start, std::min(end - start, limit));
        return true;
      }
      index_count_ = 0;  // moved past it: find them anew
    }
    return NextTokenByBytes(limit, token);
  }

  Where where() const { return where_; }

  // The bytes consumed so far.
  std::uint64_t Offset() const { return buffer_offset_ + static_cast<std::uint64_t>(next_ - buffer_); }
  // Where the next byte lies (at the end of the text: where it ended).
  TextPosition Position() const { return PositionAt(Offset()); }
  // Where the first byte of `token`, the last token NextToken gave, lies;
  // valid until the next call on the reader, as the token is.
  TextPosition PositionOf(std::string_view token) const {
    if (token.data() == token_) return PositionAt(gathered_from_);
    return PositionAt(buffer_offset_ + static_cast<std::uint64_t>(token.data() - buffer_));
  }
  // The same with the token's bytes and its whole length (the reader has
  // just taken it).
  TextToken TokenOf(std::string_view token) const;

  // The last token that was not a number of its form (ReadTextInteger,
  // ReadTextReal and ReadTextRealIfAny note it before their runtime error).
  const TextToken& BadToken() const { return bad_token_; }
  void NoteBadToken(std::string_view token) { bad_token_ = TokenOf(token); }

  // The token that begins at `offset`, which the reader has passed, with
  // its place: found in the buffer, or read again from the file (for a
  // message, once). False when neither can be (a pipe, a failed read).
  bool TokenAt(std::uint64_t offset, TextToken& token);

  // For a reader of its own that takes the bytes in large blocks (the
  // conversion of the pattern texts) instead of the calls above: the next
  // bytes of the file, 0 at its end (a failed read is runtime error 100);
  // the bytes at `offset`, read again for a message (-1 when they cannot
  // be); and the bad token it found, with its place, for the message.
  std::size_t ReadBlock(char* to, std::size_t size);
  ssize_t ReadAt(char* to, std::size_t size, std::uint64_t offset);
  void SetBadToken(const TextToken& token) { bad_token_ = token; }

 private:
  bool Fill();
  bool Refill() {
    index_count_ = 0;  // the buffer's bytes change
    return Fill();
  }
  bool NextTokenByBytes(std::size_t limit, std::string_view& token);
  void IndexTokens();
  // Counts the line ends of the buffer before its bytes give way.
  void CountLines();
  // An offset in the buffer, or before it where only token bytes lie
  // between it and the buffer (the start of a token gathered in token_).
  TextPosition PositionAt(std::uint64_t offset) const;

  std::string name_;
  Where where_;
  int fd_ = -1;
  bool ended_ = false;
  char buffer_[65536];
  const char* next_ = buffer_;
  const char* end_ = buffer_;
  char token_[64];  // a token that runs across the end of the buffer
  std::uint64_t gathered_from_ = 0;  // the offset where that token starts

  // Before buffer_: buffer_offset_ bytes, lines_before_ line ends in them,
  // the last CR or LF byte of them just before line_from_ (0 when none),
  // and whether the last byte is a CR whose line end waits for the next
  // byte (a CR LF counts once, as its LF).
  TextToken bad_token_;
  std::uint64_t buffer_offset_ = 0;
  std::uint64_t lines_before_ = 0;
  std::uint64_t line_from_ = 0;
  bool cr_before_ = false;

  // Tokens ahead of next_ in the buffer, each followed by a separator in
  // it, found 64 bytes at a time: token i is buffer_[starts_[i], ends_[i]),
  // tokens indexed_..index_count_-1 are still to be taken, and only
  // separators (no byte 26) lie between index_from_ and the next of them.
  static constexpr std::size_t kIndexTokens = 512;
  std::uint16_t starts_[kIndexTokens];
  std::uint16_t ends_[kIndexTokens];
  std::size_t indexed_ = 0;
  std::size_t index_count_ = 0;
  std::size_t index_from_ = 0;
};

// The first byte of 32 or below in [p, end) (the end of a token), or end.
// Eight bytes at a time: (w - 0x21 in each byte) & ~w has the top bit of
// every byte below 0x21 set, exactly up to the first such byte (a borrow
// only runs on from it).
inline const char* TokenEnd(const char* p, const char* end) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u, kTops = 0x8080808080808080u;
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native != std::endian::little) w = __builtin_bswap64(w);
    const std::uint64_t low = (w - 0x21 * kOnes) & ~w & kTops;
    if (low != 0) return p + std::countr_zero(low) / 8;
    p += 8;
  }
  while (p != end && static_cast<unsigned char>(*p) > 32) ++p;
  return p;
}

// The bits set in x, counted in the word (the programs are built for every
// x86-64, so std::popcount would be a call).
inline int CountBits(std::uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555u;
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<int>((x * 0x0101010101010101u) >> 56);
}

// The line ends among n bytes at p, as the reader counts them: every LF,
// every CR, and a CR LF once; a CR at the end counts here too. `last` is 1
// more than the index of the last CR or LF, 0 when there is none.
std::uint64_t LineEnds(const char* p, std::size_t n, std::size_t& last);

// Conversions of one whole token (of any length); false when it does not
// match its form or is out of range.
bool ParseInteger(std::string_view token, std::int32_t& value);
bool ParseReal(std::string_view token, double& value);

// Skips separators and reads one number; 0 at the end of the text.
std::int32_t ReadTextInteger(TextReader& text);
double ReadTextReal(TextReader& text);

// As ReadTextReal, but false (nothing read) when the text has ended.
bool ReadTextRealIfAny(TextReader& text, double& value);

// Notes `token`, which the reader has just taken, as its bad token and
// raises runtime error 106 at the reader's file.
[[noreturn]] void RaiseBadToken(TextReader& text, std::string_view token);

// Skips the rest of the line and its line end: CR LF, CR alone or LF alone.
void SkipLine(TextReader& text);

// Skips separators; true when the end of the text is reached.
bool OnlyBlanksLeft(TextReader& text);

}  // namespace bp
