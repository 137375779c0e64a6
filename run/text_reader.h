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
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/errors.h"

namespace bp {

class TextReader {
 public:
  TextReader(std::string name, Where where) : name_(std::move(name)), where_(where) {}
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;
  ~TextReader();

  // Opens the file for reading: 2 when missing, 5 when refused.
  void Open();
  void Close();

  // The next byte, or -1 at the end of the text.
  int Peek() {
    if (next_ == end_ && !Refill()) return -1;
    const unsigned char c = *next_;
    if (c == 26) {  // Ctrl-Z ends the text for good
      ended_ = true;
      next_ = end_;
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

 private:
  bool Fill();
  bool Refill() {
    index_count_ = 0;  // the buffer's bytes change
    return Fill();
  }
  bool NextTokenByBytes(std::size_t limit, std::string_view& token);
  void IndexTokens();

  std::string name_;
  Where where_;
  int fd_ = -1;
  bool ended_ = false;
  char buffer_[65536];
  const char* next_ = buffer_;
  const char* end_ = buffer_;
  char token_[64];  // a token that runs across the end of the buffer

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

// Conversions of one whole token (of any length); false when it does not
// match its form or is out of range.
bool ParseInteger(std::string_view token, std::int32_t& value);
bool ParseReal(std::string_view token, double& value);

// Skips separators and reads one number; 0 at the end of the text.
std::int32_t ReadTextInteger(TextReader& text);
double ReadTextReal(TextReader& text);

// As ReadTextReal, but false (nothing read) when the text has ended.
bool ReadTextRealIfAny(TextReader& text, double& value);

// Skips the rest of the line and its line end: CR LF, CR alone or LF alone.
void SkipLine(TextReader& text);

// Skips separators; true when the end of the text is reached.
bool OnlyBlanksLeft(TextReader& text);

}  // namespace bp
