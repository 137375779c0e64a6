// The language of the programs' messages for people (the errors that name
// a file's place, --help, --version, bpreport's texts), and how they quote
// what they read.
//
// Messages are English by default and Czech when the locale says so: the
// first of LC_ALL, LC_MESSAGES and LANG that is set and not empty begins
// with "cs". They are composed in UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bp {

enum class Language { kEnglish, kCzech };

// The language the locale variables ask for.
Language LanguageOfLocale();

// The two forms of one text.
inline std::string Say(Language language, std::string_view english, std::string_view czech) {
  return std::string(language == Language::kCzech ? czech : english);
}

// A name or a token as it may be shown: printable ASCII and well-formed
// UTF-8 as they are, every other byte (a control character, a backslash,
// a stray byte of another encoding) and the invisible byte-order mark
// (EF BB BF) as \xNN.
std::string Printable(std::string_view bytes);

// A token or a line as a message quotes it: Printable, in double quotes, its
// first 60 bytes and "..." after them when it is longer or went on (`more`).
std::string Quoted(std::string_view bytes, bool more = false);

// A count with its thousands grouped: "4,096" in English, "4 096" in Czech.
std::string Grouped(Language language, std::uint64_t n);

}  // namespace bp
