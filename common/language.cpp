/*
 * Turns text and numbers into what a message may show, and picks the message language from the
 * environment. Quoted cuts its input and leaves the escaping to Printable; Grouped takes the
 * language as an argument. Nothing is kept between calls.
 */
#include "common/language.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace bp {

Language LanguageOfLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // The first non-empty variable decides even when it is not Czech: LC_ALL=C with LANG=cs_CZ
    // gives English.
    if (value != nullptr && *value != '\0')
      return std::strncmp(value, "cs", 2) == 0 ? Language::kCzech : Language::kEnglish;
  }
  return Language::kEnglish;
}

std::string Printable(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    // The length of a well-formed UTF-8 sequence starting here, 0 if none.
    std::size_t length = 0;
    if (b >= 32 && b < 127 && b != '\\') {
      length = 1;
    } else if (b >= 0xC2 && b <= 0xF4) {
      const std::size_t need = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      length = need;
      for (std::size_t n = 1; n < need; ++n)
        if (i + n >= bytes.size() || (static_cast<unsigned char>(bytes[i + n]) & 0xC0) != 0x80) length = 0;
      if (bytes.substr(i, length) == "\xEF\xBB\xBF") length = 0;  // shows nothing
    }
    if (length > 0) {
      out.append(bytes.substr(i, length));
      i += length;
      continue;
    }
    // Apart from the mark, one byte is escaped and the scan resumes at the next, so a broken
    // sequence does not swallow what follows: C3 41 becomes \xC3A.
    for (const std::size_t end = i + (bytes.substr(i, 3) == "\xEF\xBB\xBF" ? 3 : 1); i < end; ++i) {
      const auto c = static_cast<unsigned char>(bytes[i]);
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string Quoted(std::string_view bytes, bool more) {
  constexpr std::size_t kShown = 60;
  // The limit counts raw bytes before escaping, so 60 control bytes show as 240 characters.
  if (bytes.size() > kShown || more) return "\"" + Printable(bytes.substr(0, kShown)) + "...\"";
  return "\"" + Printable(bytes) + "\"";
}

std::string Grouped(Language language, std::uint64_t n) {
  const std::string digits = std::to_string(n);
  const char* separator = language == Language::kCzech ? " " : ",";
  std::string out;
  for (std::size_t d = 0; d < digits.size(); ++d) {
    // A separator goes where the digits left are a multiple of three: 1234567 gets one before 2
    // (six left) and before 5 (three left).
    if (d != 0 && (digits.size() - d) % 3 == 0) out += separator;
    out.push_back(digits[d]);
  }
  return out;
}

}  // namespace bp
