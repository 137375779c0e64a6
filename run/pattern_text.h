// Converting a pattern text into its record file, a block of text at a
// time.
//
// ConvertPatterns (prepare_run.h) reads data.txt or datatest.txt in large
// blocks and takes the tokens of a block in one pass (ScanPatternText):
// every token as the reader takes it (text_reader.h: a run of bytes above
// 32, its first 64 bytes converted by ParseReal), its six-byte record
// written in the order of the tokens. A text larger than its first block,
// where the process may use several CPUs, is cut at separators into
// pieces, one a thread; the calling thread then writes each piece's
// records in order through RecordFile::WriteRecords, which passes the same
// blocks to the file at the same records as a value-by-value conversion.
// So the record file, the error and what the files hold after it are those
// of one pass through the text: the first bad token decides, a byte 26
// ends the text, whatever the pieces after it found.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bp {

enum class ScanStop : std::uint8_t {
  kNone,        // every token of the text taken
  kUnfinished,  // a token reaches the end of a text that goes on: `taken` is where it begins
  kFull,        // `room` records written: the next token begins at `taken`
  kBadToken,    // a token that is not a real: [taken, tokenEnd)
  kByte26,      // a byte 26 at `taken`: the text ends there
};

struct TextScan {
  std::size_t values = 0;    // records written
  std::size_t taken = 0;     // bytes taken: up to the stop, or all
  std::size_t tokenEnd = 0;  // the end of a bad token
  ScanStop stop = ScanStop::kNone;
};

// The records a text of `size` bytes gives at most: a token takes a byte
// and a separator, and the last needs none.
constexpr std::size_t MostRecords(std::size_t size) { return size / 2 + 1; }

// The tokens of text[0, size), their records in order at `out`, at most
// `room` of them (out has room for 6 * room + 2 bytes: the records are
// stored eight bytes at a time); `last`: the text ends at `size`
// (otherwise a token that reaches it is not taken).
TextScan ScanPatternText(const char* text, std::size_t size, bool last, std::uint8_t* out, std::size_t room);

// For tests: the bytes of text a thread takes at a time (a block takes one
// piece a thread, the first block one piece; a token longer than a quarter
// of it is gathered) and the threads (0: as many as the CPUs of the
// process, at most 8), instead of 256 KiB and 0.
void SetConversionPieces(std::size_t bytes, int threads);

}  // namespace bp
