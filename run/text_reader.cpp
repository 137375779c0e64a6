#include "run/text_reader.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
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

// For the 64 bytes at p: bit i of `bytes` set when byte i lies above 32 (a
// token byte), of `stops` when it is 26.
void TokenBytes(const char* p, std::uint64_t& bytes, std::uint64_t& stops) {
#if defined(__SSE2__)
  bytes = stops = 0;
  const __m128i above = _mm_set1_epi8(33), stop = _mm_set1_epi8(26);
  for (int i = 0; i < 4; ++i) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    const auto token = static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(x, above), x)));
    const auto end = static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, stop)));
    bytes |= std::uint64_t(token) << (16 * i);
    stops |= std::uint64_t(end) << (16 * i);
  }
#else
  bytes = stops = 0;
  for (int i = 0; i < 64; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    bytes |= std::uint64_t(c > 32) << i;
    stops |= std::uint64_t(c == 26) << i;
  }
#endif
}

// Takes the run of digits at p into m = m * 10^n + digits; once m would no
// longer fit in 64 bits it is left as it is and `wide` set. Eight digits at
// a time where they are there.
[[gnu::always_inline]] inline void TakeDigits(const char*& p, const char* end, std::uint64_t& m, bool& wide) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native != std::endian::little) w = __builtin_bswap64(w);
    // All eight bytes '0'..'9' (0x30..0x39): high nibbles 3, and adding 6
    // carries none of them out of 0x3?.
    if ((w & (0xF0 * kOnes)) != 0x30 * kOnes || ((w + 0x06 * kOnes) & (0xF0 * kOnes)) != 0x30 * kOnes) break;
    // The eight digit values, first digit lowest, combined in pairs, fours, eight.
    w -= 0x30 * kOnes;
    w = (w * 10 + (w >> 8)) & 0x00FF00FF00FF00FFu;
    w = (w * 100 + (w >> 16)) & 0x0000FFFF0000FFFFu;
    w = (w * 10000 + (w >> 32)) & 0xFFFFFFFFu;
    if (m < 184467440737u) {  // m * 10^8 + 99999999 < 2^64
      m = m * 100000000 + w;
    } else {
      wide = true;
    }
    p += 8;
  }
  for (; p != end && IsDigit(*p); ++p) {
    if (m < 1844674407370955161u) {  // m * 10 + 9 < 2^64
      m = m * 10 + static_cast<unsigned>(*p - '0');
    } else {
      wide = true;
    }
  }
}

[[noreturn]] void RaiseFormat(const TextReader& text) {
  RaiseRuntimeError(kInvalidNumericFormat, {text.where(), What::kReadNumber});
}

}  // namespace

TextReader::~TextReader() {
  if (fd_ >= 0) io::Close(fd_, {where_, What::kClose});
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
  CloseChecked(fd, kDiskReadError, {where_, What::kClose});
}

bool TextReader::Fill() {
  if (ended_ || fd_ < 0) return false;
  const ssize_t n = io::Read(fd_, buffer_, sizeof buffer_, {where_, What::kRead});
  if (n < 0) RaiseRuntimeError(kDiskReadError, {where_, What::kRead});
  if (n == 0) {
    ended_ = true;
    return false;
  }
  next_ = buffer_;
  end_ = buffer_ + n;
  return true;
}

bool TextReader::NextTokenByBytes(std::size_t limit, std::string_view& token) {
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
    if (!Refill()) return false;
    p = next_;
  }
  // The token: bytes above 32. Most end inside the buffer and are used where
  // they lie; one that reaches the buffer's end is gathered in token_.
  const char* const start = p;
  p = TokenEnd(p, end_);
  if (p != end_) {
    next_ = p;
    token = std::string_view(start, std::min<std::size_t>(p - start, limit));
    IndexTokens();
    return true;
  }
  std::size_t length = std::min<std::size_t>(p - start, limit);
  std::memcpy(token_, start, length);
  next_ = p;
  while (Refill()) {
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

void TextReader::IndexTokens() {
  // From next_ (not inside a token), blocks of 64 bytes: bit i of `bytes`
  // is set when byte i is a token byte. A token starts where a token byte
  // follows a separator and ends at the separator after it; the token that
  // reaches past the last block, and everything from a byte 26 on, are
  // left to NextTokenByBytes.
  indexed_ = index_count_ = 0;
  index_from_ = static_cast<std::size_t>(next_ - buffer_);
  std::size_t starts = 0, ends = 0;
  std::uint64_t before = 0;  // the last byte of the block before was a token byte
  for (const char* block = next_; end_ - block >= 64 && starts + 32 <= kIndexTokens; block += 64) {
    std::uint64_t bytes, stops;
    TokenBytes(block, bytes, stops);
    const auto base = static_cast<std::size_t>(block - buffer_);
    std::uint64_t valid = ~std::uint64_t(0);  // bytes up to a byte 26, which ends a token as a separator does
    if (stops != 0) valid = (std::uint64_t(2) << std::countr_zero(stops)) - 1;
    bytes &= valid;
    const std::uint64_t shifted = (bytes << 1) | before;
    for (std::uint64_t s = bytes & ~shifted; s != 0; s &= s - 1) starts_[starts++] = static_cast<std::uint16_t>(base + std::countr_zero(s));
    for (std::uint64_t e = ~bytes & shifted & valid; e != 0; e &= e - 1) ends_[ends++] = static_cast<std::uint16_t>(base + std::countr_zero(e));
    before = bytes >> 63;
    if (stops != 0) break;
  }
  index_count_ = std::min(starts, ends);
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
  if (token.size() == 1 && IsDigit(token[0])) {  // the commonest tokens: 0 and 1
    value = token[0] - '0';
    return true;
  }
  const char* p = token.data();
  const char* const end = p + token.size();
  const bool negative = p != end && *p == '-';
  if (p != end && (*p == '+' || *p == '-')) ++p;
  // The mantissa: M is the integer of all its digits, after_point the count
  // of digits after the point. m holds M while it fits in 64 bits (leading
  // zeros cost nothing); `wide` tells when it did not.
  const char* const mantissa = p;
  std::uint64_t m = 0;
  bool wide = false;
  TakeDigits(p, end, m, wide);
  int after_point = 0;
  if (p != end && *p == '.') {
    const char* const fraction = ++p;
    TakeDigits(p, end, m, wide);
    after_point = static_cast<int>(p - fraction);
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
  double magnitude;
  if (!wide) {
    if (m == 0) {
      value = 0.0;
      return true;
    }
    if (!NearestReal6Fast(m, scale, magnitude)) magnitude = NearestReal6Exact(digits, scale);
  } else {
    // With more digits than the exact way takes, the integer part alone has
    // over a hundred digits (at most 137 lie after the point at these
    // scales): far beyond the largest real.
    std::size_t significant = 0;
    for (char c : digits) significant += c != '.' && (significant != 0 || c != '0');
    if (significant > static_cast<std::size_t>(kExactDigits)) return false;
    magnitude = NearestReal6Exact(digits, scale);
  }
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
