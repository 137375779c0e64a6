#include "report/language.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>

namespace bp::report {
namespace {

// The first of the variables that is set and not empty.
const char* FirstSet(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return nullptr;
}

bool IsUtf8(std::string codeset) {
  std::string plain;
  // Spellings differ between systems: "utf8", "UTF-8" and "utf_8" all become UTF8. Letters are
  // raised by hand, so the locale has no say in it.
  for (char c : codeset)
    if (c != '-' && c != '_') plain.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
  return plain == "UTF8";
}

// The encoding of the character type: the locale's own when it is
// installed, otherwise the one its name gives ("cs_CZ.UTF-8"), UTF-8 when
// the name gives none, ASCII for the C and POSIX locales.
std::string& Codeset() {
  static std::string codeset = "UTF-8";
  return codeset;
}

}  // namespace

std::string Count(Language language, std::uint64_t n, std::string_view english_one,
                  std::string_view english_more, std::string_view czech_one, std::string_view czech_few,
                  std::string_view czech_many) {
  std::string_view word;
  if (language == Language::kEnglish) {
    word = n == 1 ? english_one : english_more;
  } else {
    // The choice goes by the whole number, not its last digit: 3 takes the few form, 0 and 22 the
    // many form.
    word = n == 1 ? czech_one : (n >= 2 && n <= 4) ? czech_few : czech_many;
  }
  return std::to_string(n) + " " + std::string(word);
}

void SetUpLocale() {
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    Codeset() = nl_langinfo(CODESET);
    return;
  }
  // The named locale is not installed, so its encoding has to be read from the same variables that
  // setlocale consults, in the same order.
  const char* name = FirstSet({"LC_ALL", "LC_CTYPE", "LANG"});
  std::string_view text = name != nullptr ? name : "C";
  if (text == "C" || text == "POSIX") {
    Codeset() = "ASCII";
    return;
  }
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return;  // UTF-8
  std::string_view codeset = text.substr(dot + 1);
  // Cuts off a modifier: "cs_CZ.ISO-8859-2@euro" leaves "ISO-8859-2". Without an @, find gives
  // npos and the whole rest stays.
  codeset = codeset.substr(0, codeset.find('@'));
  if (!codeset.empty()) Codeset() = std::string(codeset);
}

// The letter without its accent, for an encoding that lacks the letter.
char Unaccented(char32_t c) {
  static const char32_t kAccented[] = U"áäčďéěíĺľňóôŕřšťúůýžÁÄČĎÉĚÍĹĽŇÓÔŔŘŠŤÚŮÝŽ";
  static const char kPlain[] = "aacdeeillnoorrstuuyzAACDEEILLNOORRSTUUYZ";
  for (std::size_t n = 0; kAccented[n] != 0; ++n)
    if (kAccented[n] == c) return kPlain[n];
  return '?';
}

std::string InLocaleEncoding(std::string_view utf8) {
  if (IsUtf8(Codeset())) return std::string(utf8);
  iconv_t converter = iconv_open(Codeset().c_str(), "UTF-8");
  // With no converter for the encoding, the text goes out as UTF-8 rather than being lost.
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::string(utf8);
  std::string out;
  char buffer[4096];
  char* in = const_cast<char*>(utf8.data());
  std::size_t in_left = utf8.size();
  while (in_left > 0) {
    char* next = buffer;
    std::size_t out_left = sizeof buffer;
    const std::size_t done = iconv(converter, &in, &in_left, &next, &out_left);
    // Whatever was converted before a stop is kept, also when iconv reports an error. E2BIG only
    // means that the buffer is full, and the loop goes on from where `in` now stands.
    out.append(buffer, static_cast<std::size_t>(next - buffer));
    if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
      // A character the encoding lacks: its letter without the accent.
      const auto lead = static_cast<unsigned char>(*in);
      std::size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      // A sequence cut short by the end of the text is taken as a single byte, so in_left cannot
      // drop below 0.
      if (lead < 0x80 || length > in_left) length = 1;
      // The mask keeps the payload bits of the lead byte. For C4 8D the length is 2 and the mask
      // 1F, giving 4, then 4 * 64 + 13 = 0x10D, which is č and comes out as c.
      char32_t c = length == 1 ? lead : lead & (0x7F >> length);
      for (std::size_t n = 1; n < length; ++n) c = (c << 6) | (static_cast<unsigned char>(in[n]) & 0x3F);
      out.push_back(Unaccented(c));
      in += length;
      in_left -= length;
    }
  }
  iconv_close(converter);
  return out;
}

}  // namespace bp::report
