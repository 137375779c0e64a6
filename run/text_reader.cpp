#include "run/text_reader.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "common/file_io.h"
#include "common/real6.h"
#include "run/decimal_real.h"

namespace bp {
namespace {

constexpr std::size_t kIntegerTokenBytes = 32;
constexpr std::size_t kRealTokenBytes = 64;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The first byte of 32 or below in [p, end), or end. Eight bytes at a time:
// (w - 0x21 in each byte) & ~w has the top bit of every byte below 0x21 set,
// exactly up to the first such byte (a borrow only runs on from it).
const char* TokenEnd(const char* p, const char* end) {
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

[[noreturn]] void RaiseFormat(const TextReader& text) {
  RaiseRuntimeError(kInvalidNumericFormat, {text.where(), What::kReadNumber});
}

}  // namespace

TextReader::~TextReader() {
  if (fd_ >= 0) ::close(fd_);
}

void TextReader::Open() {
  if (fd_ >= 0) Close();
  fd_ = OpenChecked(name_, O_RDONLY, {where_, What::kOpenRead});
  ended_ = false;
  next_ = end_ = buffer_;
}

void TextReader::Close() {
  const int fd = fd_;
  fd_ = -1;
  CloseChecked(fd, {where_, What::kClose});
}

bool TextReader::Fill() {
  if (ended_ || fd_ < 0) return false;
  ssize_t n;
  do {
    n = ::read(fd_, buffer_, sizeof buffer_);
  } while (n < 0 && errno == EINTR);
  if (n < 0) RaiseRuntimeError(kDiskReadError, {where_, What::kRead});
  if (n == 0) {
    ended_ = true;
    return false;
  }
  next_ = buffer_;
  end_ = buffer_ + n;
  return true;
}

bool TextReader::NextToken(std::size_t limit, std::string_view& token) {
  // Separators: bytes 32 and below; a byte 26 ends the text.
  const char* p = next_;
  for (;;) {
    while (p != end_ && static_cast<unsigned char>(*p) <= 32) {
      if (*p == 26) {
        ended_ = true;
        next_ = end_;
        return false;
      }
      ++p;
    }
    if (p != end_) break;
    next_ = p;
    if (!Fill()) return false;
    p = next_;
  }
  // The token: bytes above 32. Most end inside the buffer and are used where
  // they lie; one that reaches the buffer's end is gathered in token_.
  const char* const start = p;
  p = TokenEnd(p, end_);
  if (p != end_) {
    next_ = p;
    token = std::string_view(start, std::min<std::size_t>(p - start, limit));
    return true;
  }
  std::size_t length = std::min<std::size_t>(p - start, limit);
  std::memcpy(token_, start, length);
  next_ = p;
  while (Fill()) {
    p = TokenEnd(next_, end_);
    const std::size_t taken = std::min<std::size_t>(p - next_, limit - length);
    std::memcpy(token_ + length, next_, taken);
    length += taken;
    next_ = p;
    if (p != end_) break;
  }
  token = std::string_view(token_, length);
  return true;
}

bool ParseInteger(std::string_view token, std::int32_t& value) {
  std::size_t i = 0;
  const bool negative = i < token.size() && token[i] == '-';
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
  std::uint64_t magnitude = 0;
  std::uint64_t limit;
  if (i < token.size() && token[i] == '$') {
    ++i;
    limit = 0xFFFFFFFFu;
    if (i == token.size()) return false;
    for (; i < token.size(); ++i) {
      const int digit = HexValue(token[i]);
      if (digit < 0) return false;
      magnitude = magnitude * 16 + static_cast<unsigned>(digit);
      if (magnitude > limit) return false;
    }
  } else {
    limit = 2147483647u;
    if (i == token.size()) return false;
    for (; i < token.size(); ++i) {
      if (!IsDigit(token[i])) return false;
      magnitude = magnitude * 10 + static_cast<unsigned>(token[i] - '0');
      if (magnitude > limit) return false;
    }
  }
  const auto bits = static_cast<std::uint32_t>(magnitude);
  value = static_cast<std::int32_t>(negative ? 0u - bits : bits);
  return true;
}

bool ParseReal(std::string_view token, double& value) {
  const char* p = token.data();
  const char* const end = p + token.size();
  const bool negative = p != end && *p == '-';
  if (p != end && (*p == '+' || *p == '-')) ++p;
  // The mantissa: M is the integer of all its digits, after_point the count
  // of digits after the point. m holds M while it has at most 19 digits
  // after its leading zeros (significant).
  const char* const mantissa = p;
  std::uint64_t m = 0;
  int significant = 0;
  int after_point = 0;
  auto take = [&](char c) {
    if (significant == 0 && c == '0') return;
    if (++significant <= 19) m = m * 10 + static_cast<unsigned>(c - '0');
  };
  for (; p != end && IsDigit(*p); ++p) take(*p);
  if (p != end && *p == '.') {
    for (++p; p != end && IsDigit(*p); ++p) {
      take(*p);
      ++after_point;
    }
  }
  if (p == mantissa) return false;  // neither digits nor a point
  const std::string_view digits(mantissa, static_cast<std::size_t>(p - mantissa));
  std::int32_t exponent = 0;
  if (p != end && (*p == 'E' || *p == 'e')) {
    ++p;
    if (!ParseInteger(std::string_view(p, static_cast<std::size_t>(end - p)), exponent) || exponent < -63 ||
        exponent > 63)
      return false;
  } else if (p != end) {
    return false;
  }
  const int scale = exponent - after_point;
  if (scale < kLeastScale || scale > kGreatestScale) return false;
  if (significant == 0) {
    value = 0.0;
    return true;
  }
  // With more digits than the exact way takes, the integer part alone has
  // over a hundred digits (at most 137 lie after the point at these scales):
  // far beyond the largest real.
  if (significant > kExactDigits) return false;
  double magnitude;
  if (significant > 19 || !NearestReal6Fast(m, scale, magnitude)) magnitude = NearestReal6Exact(digits, scale);
  if (magnitude > kMaxReal) return false;
  value = magnitude < kMinReal ? 0.0 : negative ? -magnitude : magnitude;
  return true;
}

std::int32_t ReadTextInteger(TextReader& text) {
  std::string_view token;
  if (!text.NextToken(kIntegerTokenBytes, token)) return 0;
  std::int32_t value;
  if (!ParseInteger(token, value)) RaiseFormat(text);
  return value;
}

bool ReadTextRealIfAny(TextReader& text, double& value) {
  std::string_view token;
  if (!text.NextToken(kRealTokenBytes, token)) return false;
  if (!ParseReal(token, value)) RaiseFormat(text);
  return true;
}

double ReadTextReal(TextReader& text) {
  double value = 0.0;
  ReadTextRealIfAny(text, value);
  return value;
}

void SkipLine(TextReader& text) {
  for (int c = text.Peek(); c >= 0; c = text.Peek()) {
    text.Advance();
    if (c == '\n') return;
    if (c == '\r') {
      if (text.Peek() == '\n') text.Advance();
      return;
    }
  }
}

bool OnlyBlanksLeft(TextReader& text) {
  for (int c = text.Peek(); c >= 0; c = text.Peek()) {
    if (c > 32) return false;
    text.Advance();
  }
  return true;
}

}  // namespace bp
