// The start of every run: screen, seeding, the information lines, the setup
// and the conversion of the pattern texts into record files.
#pragma once

#include <cstdint>
#include <optional>

#include "common/console.h"
#include "common/network_state.h"
#include "run/file_messages.h"
#include "run/options.h"
#include "run/random.h"
#include "run/setup_file.h"
#include "run/text_reader.h"

namespace bp {

// Where a pattern text ends inside a pattern: the offset of its first
// value, and the values of it read.
struct PatternCut {
  std::uint64_t start = 0;
  std::uint64_t read = 0;
  // That value's token with its place, when the conversion knows it (or
  // where the text ended, when it does not know the token).
  std::optional<TextToken> first;
};

// Reads a pattern text value by value, in groups of `values` (inputCount +
// outputCount): take(n, value, token) for value n of its pattern, as read
// from `token` (valid until the next value). A bad token is runtime error
// 106; a text that ends inside a pattern is runtime error 100 at the first
// missing value, `cut` telling where that pattern began. Separators after
// the last whole pattern are no pattern.
template <typename Take>
void ReadPatterns(TextReader& text, std::size_t values, PatternCut& cut, Take&& take) {
  while (!OnlyBlanksLeft(text)) {
    const std::uint64_t start = text.Offset();
    for (std::size_t n = 0; n < values; ++n) {
      std::string_view token;
      if (!text.NextToken(kRealTokenBytes, token)) [[unlikely]] {
        cut = {start, n, std::nullopt};
        RaiseRuntimeError(kDiskReadError, {text.where(), What::kRead});
      }
      double value;
      if (!ParseReal(token, value)) [[unlikely]]
        RaiseBadToken(text, token);
      take(n, value, token);
    }
  }
}

// Converts a pattern text into its record file (pattern_text.h): the
// records and the failures of one pass that writes each value as soon as
// it is read, the staging vectors left holding the last pattern. A text
// that ends inside a pattern is runtime error 100 at the first missing
// value (`cut`, when given, says where it began).
void ConvertPatterns(NetworkState& state, TextReader& text, RecordFile& records, PatternCut* cut = nullptr);

// `options.seed`: the generator's state for new learning; without it the
// time of day. The training options go into the state before it is
// allocated; with --validation FILE, FILE is converted into datavalid.dat
// after the two others. A failure that a file caused leaves in `problem`
// what the readers know of it (the bad token, the pattern cut short, the
// setup refused).
void PrepareRun(NetworkState& state, Console& console, Random& random, const RunOptions& options,
                std::optional<FileProblem>& problem);

}  // namespace bp
