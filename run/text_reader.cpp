#include "run/text_reader.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "common/file_io.h"
#include "common/real6.h"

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

// Skips separators; false at the end of the text. Then collects the token,
// keeping its first `limit` bytes; the separator after it stays unread.
bool NextToken(TextReader& text, std::size_t limit, std::string& token) {
  if (OnlyBlanksLeft(text)) return false;
  token.clear();
  for (int c = text.Peek(); c > 32; c = text.Peek()) {
    if (token.size() < limit) token.push_back(static_cast<char>(c));
    text.Advance();
  }
  return true;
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
  std::size_t i = 0;
  const bool negative = i < token.size() && token[i] == '-';
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
  std::string digits;
  int after_point = 0;
  bool mantissa = false;
  for (; i < token.size() && IsDigit(token[i]); ++i) {
    digits.push_back(token[i]);
    mantissa = true;
  }
  if (i < token.size() && token[i] == '.') {
    mantissa = true;
    for (++i; i < token.size() && IsDigit(token[i]); ++i) {
      digits.push_back(token[i]);
      ++after_point;
    }
  }
  if (!mantissa) return false;
  std::int32_t exponent = 0;
  if (i < token.size() && (token[i] == 'E' || token[i] == 'e')) {
    if (!ParseInteger(token.substr(i + 1), exponent) || exponent < -63 || exponent > 63) return false;
  } else if (i != token.size()) {
    return false;
  }
  const int scale = exponent - after_point;
  if (scale < -74 || scale > 38) return false;
  if (digits.find_first_not_of('0') == std::string::npos) {
    value = 0.0;
    return true;
  }
  const std::string decimal = digits + "e" + std::to_string(scale);
  const double rounded = RoundToReal6Precision(std::strtod(decimal.c_str(), nullptr));
  if (rounded > kMaxReal) return false;
  if (rounded < kMinReal) {
    value = 0.0;
    return true;
  }
  value = negative ? -rounded : rounded;
  return true;
}

std::int32_t ReadTextInteger(TextReader& text) {
  std::string token;
  if (!NextToken(text, kIntegerTokenBytes, token)) return 0;
  std::int32_t value;
  if (!ParseInteger(token, value)) RaiseFormat(text);
  return value;
}

bool ReadTextRealIfAny(TextReader& text, double& value) {
  std::string token;
  if (!NextToken(text, kRealTokenBytes, token)) return false;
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
