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

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

namespace {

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

}  // namespace

std::uint64_t LineEnds(const char* p, std::size_t n, std::size_t& last) {
  std::uint64_t count = 0;
  bool cr_before = false;  // the byte before p[i] is a CR
  last = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  // 64 bytes at a time, skipped at once where they hold no CR and no LF
  // (the common case: lines are long against 64 bytes, or few).
  const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
  for (; i + 64 <= n; i += 64) {
    __m128i lfs[4], crs[4];
    __m128i any = _mm_setzero_si128();
    for (int v = 0; v < 4; ++v) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16 * v));
      lfs[v] = _mm_cmpeq_epi8(x, lf);
      crs[v] = _mm_cmpeq_epi8(x, cr);
      any = _mm_or_si128(any, _mm_or_si128(lfs[v], crs[v]));
    }
    if (_mm_movemask_epi8(any) == 0) {
      cr_before = false;
      continue;
    }
    std::uint64_t lf_bits = 0, cr_bits = 0;
    for (int v = 0; v < 4; ++v) {
      lf_bits |= std::uint64_t(static_cast<std::uint16_t>(_mm_movemask_epi8(lfs[v]))) << (16 * v);
      cr_bits |= std::uint64_t(static_cast<std::uint16_t>(_mm_movemask_epi8(crs[v]))) << (16 * v);
    }
    // A CR LF is one line end: the pairs within the block, and one across
    // the block before.
    const std::uint64_t pairs = cr_bits & (lf_bits >> 1);
    count += static_cast<std::uint64_t>(CountBits(lf_bits) + CountBits(cr_bits) - CountBits(pairs)) -
             (cr_before && (lf_bits & 1) != 0 ? 1 : 0);
    cr_before = (cr_bits >> 63) != 0;
    last = i + 64 - static_cast<std::size_t>(std::countl_zero(lf_bits | cr_bits));
  }
#endif
  for (; i < n; ++i) {
    if (p[i] == '\n') {
      if (!cr_before) ++count;
    } else if (p[i] == '\r') {
      ++count;
    }
    cr_before = p[i] == '\r';
    if (p[i] == '\n' || p[i] == '\r') last = i + 1;
  }
  return count;
}

void RaiseBadToken(TextReader& text, std::string_view token) {
  text.NoteBadToken(token);
  RaiseRuntimeError(kInvalidNumericFormat, {text.where(), What::kReadNumber});
}

TextReader::~TextReader() {
  if (fd_ >= 0) io::Close(fd_, {where_, What::kClose});
}

void TextReader::Open() {
  if (fd_ >= 0) Close();
  Open(OpenChecked(name_, O_RDONLY, {where_, What::kOpenRead}));
}

void TextReader::Open(int fd) {
  if (fd_ >= 0) Close();
  fd_ = fd;
  ended_ = false;
  next_ = end_ = buffer_;
  index_count_ = 0;
  buffer_offset_ = lines_before_ = line_from_ = 0;
  cr_before_ = false;
}

std::size_t TextReader::ReadBlock(char* to, std::size_t size) {
  if (fd_ < 0) return 0;
  const ssize_t n = io::Read(fd_, to, size, {where_, What::kRead});
  if (n < 0) RaiseRuntimeError(kDiskReadError, {where_, What::kRead}, errno);
  return static_cast<std::size_t>(n);
}

ssize_t TextReader::ReadAt(char* to, std::size_t size, std::uint64_t offset) {
  if (fd_ < 0) return -1;
  return io::PRead(fd_, to, size, static_cast<off_t>(offset), {where_, What::kRead});
}

void TextReader::Close() {
  const int fd = fd_;
  fd_ = -1;
  CloseChecked(fd, kDiskReadError, {where_, What::kClose});
}

bool TextReader::Fill() {
  if (ended_ || fd_ < 0) return false;
  // Every byte of the buffer has been taken: its line ends are counted
  // before the next bytes take its place.
  CountLines();
  buffer_offset_ += static_cast<std::uint64_t>(end_ - buffer_);
  next_ = end_ = buffer_;
  const ssize_t n = io::Read(fd_, buffer_, sizeof buffer_, {where_, What::kRead});
  if (n < 0) RaiseRuntimeError(kDiskReadError, {where_, What::kRead}, errno);
  if (n == 0) {
    ended_ = true;
    return false;
  }
  end_ = buffer_ + n;
  return true;
}

void TextReader::CountLines() {
  const std::size_t n = static_cast<std::size_t>(end_ - buffer_);
  if (n == 0) return;
  // A CR that ended the bytes before: its line end, unless an LF follows.
  if (cr_before_ && buffer_[0] != '\n') ++lines_before_;
  std::size_t last;
  std::uint64_t count = LineEnds(buffer_, n, last);
  cr_before_ = buffer_[n - 1] == '\r';
  if (cr_before_) --count;  // the next byte tells
  lines_before_ += count;
  if (last != 0) line_from_ = buffer_offset_ + last;
}

TextToken TextReader::TokenOf(std::string_view token) const {
  TextToken t;
  t.at = PositionOf(token);
  t.length = Offset() - t.at.offset;
  t.kept = static_cast<std::uint8_t>(std::min(token.size(), t.bytes.size()));
  std::copy_n(token.data(), t.kept, t.bytes.data());
  return t;
}

bool TextReader::TokenAt(std::uint64_t offset, TextToken& token) {
  token = TextToken{};
  const std::uint64_t in_buffer = static_cast<std::uint64_t>(end_ - buffer_);
  if (offset >= buffer_offset_ && offset < buffer_offset_ + in_buffer) {
    const char* start = buffer_ + (offset - buffer_offset_);
    const char* end = TokenEnd(start, end_);
    if (end != end_) {
      token.at = PositionAt(offset);
      token.length = static_cast<std::uint64_t>(end - start);
      token.kept = static_cast<std::uint8_t>(std::min<std::size_t>(end - start, token.bytes.size()));
      std::copy_n(start, token.kept, token.bytes.data());
      return true;
    }
  }
  // From the file's first byte: its line ends counted as the reader counts
  // them, up to the token, and the token's bytes.
  if (fd_ < 0) return false;
  const Place place{where_, What::kRead};
  char block[4096];
  std::uint64_t at = 0, line = 1, line_start = 0;
  bool cr_before = false, in_token = false;
  for (;;) {
    const ssize_t n = io::PRead(fd_, block, sizeof block, static_cast<off_t>(at), place);
    if (n <= 0) return in_token;
    for (ssize_t b = 0; b < n; ++b, ++at) {
      const char c = block[b];
      if (at < offset) {
        if (c == '\r' || (c == '\n' && !cr_before)) ++line;
        if (c == '\r' || c == '\n') line_start = at + 1;
        cr_before = c == '\r';
        continue;
      }
      if (static_cast<unsigned char>(c) <= 32) return in_token;
      if (!in_token) {
        in_token = true;
        token.at = {offset, line, offset - line_start + 1};
      }
      if (token.kept < token.bytes.size()) token.bytes[token.kept++] = c;
      ++token.length;
    }
  }
}

TextPosition TextReader::PositionAt(std::uint64_t offset) const {
  TextPosition at;
  at.offset = offset;
  std::uint64_t lines = lines_before_, from = line_from_;
  if (offset >= buffer_offset_) {
    const std::size_t size = static_cast<std::size_t>(end_ - buffer_);
    const std::size_t index = static_cast<std::size_t>(std::min<std::uint64_t>(offset - buffer_offset_, size));
    if (cr_before_ && (size == 0 || buffer_[0] != '\n')) ++lines;
    std::size_t last;
    std::uint64_t count = LineEnds(buffer_, index, last);
    // A CR just before the place ends its line unless an LF follows it.
    if (index > 0 && buffer_[index - 1] == '\r' && index < size && buffer_[index] == '\n') --count;
    lines += count;
    if (last != 0) from = buffer_offset_ + last;
  }
  // Before the buffer lie only the bytes of the token that runs into it.
  at.line = lines + 1;
  at.column = offset - from + 1;
  return at;
}

bool TextReader::NextTokenByBytes(std::size_t limit, std::string_view& token) {
  // Separators: bytes 32 and below; a byte 26 ends the text.
  const char* p = next_;
  for (;;) {
    while (p != end_ && static_cast<unsigned char>(*p) <= 32) {
      if (*p == 26) {
        ended_ = true;
        next_ = end_ = p;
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
  gathered_from_ = buffer_offset_ + static_cast<std::uint64_t>(start - buffer_);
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
  if (!ParseInteger(token, value)) RaiseBadToken(text, token);
  return value;
}

bool ReadTextRealIfAny(TextReader& text, double& value) {
  std::string_view token;
  if (!text.NextToken(kRealTokenBytes, token)) return false;
  if (!ParseReal(token, value)) RaiseBadToken(text, token);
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
