// The language and the character encoding of bpreport's texts.
//
// Texts are written in English by default and in Czech when the locale
// says so (LC_ALL, else LC_MESSAGES, else LANG beginning with "cs"), or as
// --lang chooses. They are composed in UTF-8 and passed on in the encoding
// of the user's locale (LC_CTYPE); a letter the encoding lacks loses its
// accent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bp::report {

enum class Language { kEnglish, kCzech };

// The language the locale variables ask for.
Language LanguageOfLocale();

// The two forms of one text.
inline std::string Say(Language language, std::string_view english, std::string_view czech) {
  return std::string(language == Language::kCzech ? czech : english);
}

// "1 input", "2 inputs"; in Czech the forms for 1, for 2 to 4 and for 0
// and 5 or more ("1 vstup", "2 vstupy", "5 vstupů").
std::string Count(Language language, std::uint64_t n, std::string_view english_one,
                  std::string_view english_more, std::string_view czech_one, std::string_view czech_few,
                  std::string_view czech_many);

// Converts UTF-8 text into the encoding of the user's locale. Call
// SetUpLocale first.
std::string InLocaleEncoding(std::string_view utf8);

// Takes the character type of the user's locale (only LC_CTYPE: numbers
// keep their full stop).
void SetUpLocale();

// A name or a token as it may be shown: printable ASCII and well-formed
// UTF-8 as they are, every other byte (a control character, a backslash,
// a stray byte of another encoding) as \xNN.
std::string Printable(std::string_view bytes);

// A token or a line as a message quotes it: Printable, in double quotes, its
// first 60 bytes and "..." after them when it is longer or went on (`more`).
std::string Quoted(std::string_view bytes, bool more = false);

}  // namespace bp::report
