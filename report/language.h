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

#include "common/language.h"

namespace bp::report {

// The language and the quoting are the programs' own (common/language.h).
using bp::Grouped;
using bp::Language;
using bp::LanguageOfLocale;
using bp::Printable;
using bp::Quoted;
using bp::Say;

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

}  // namespace bp::report
