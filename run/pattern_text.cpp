#include "run/pattern_text.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>

#include "common/real6.h"
#include "run/decimal_real.h"
#include "run/prepare_run.h"
#include "run/text_reader.h"
#include "train/worker_pool.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bp {
namespace {

// The six bytes of the record of a value as ParseReal gives it (0, or a
// 40-bit significand in the range) in the low bytes of a word, byte 0
// lowest: the exponent (double bias 1023, six-byte bias 129), the 39
// fraction bits, the sign (common/real6.h).
inline std::uint64_t RecordWord(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const std::uint64_t magnitude = bits & ~(std::uint64_t{1} << 63);
  if (magnitude == 0) return 0;
  return ((magnitude >> 52) - 894) | (((magnitude >> 13) & ((std::uint64_t{1} << 39) - 1)) << 8) |
         ((bits >> 63) << 47);
}

// A magnitude's bits rounded to the nearest 40-bit significand, ties away
// from zero (common/real6.h).
inline std::uint64_t RoundedMagnitudeBits(std::uint64_t magnitude) { return real6_detail::RoundedMagnitude(magnitude); }

// The record's six bytes at `to` (and two bytes after them, overwritten
// by the next record or left past the end).
inline void StoreRecord(std::uint8_t* to, std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(to, &word, 8);
  } else {
    for (int b = 0; b < 8; ++b) to[b] = static_cast<std::uint8_t>(word >> (8 * b));
  }
}

struct DigitRecords {
  std::uint64_t word[10];
};
DigitRecords MakeDigitRecords() {
  DigitRecords t{};
  for (int d = 0; d < 10; ++d) t.word[d] = RecordWord(d);
  return t;
}
const DigitRecords kDigitRecords = MakeDigitRecords();

inline bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// The digits at p (before end) into m = m * 10^n + digits, eight at a time
// where eight are there; the caller keeps the count below 20.
[[gnu::always_inline]] inline const char* Digits(const char* p, const char* end, std::uint64_t& m) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  if (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native != std::endian::little) w = __builtin_bswap64(w);
    // All eight bytes '0'..'9': high nibbles 3, and adding 6 carries none
    // of them out of 0x3?.
    if ((w & (0xF0 * kOnes)) == 0x30 * kOnes && ((w + 0x06 * kOnes) & (0xF0 * kOnes)) == 0x30 * kOnes) {
      w -= 0x30 * kOnes;
      w = (w * 10 + (w >> 8)) & 0x00FF00FF00FF00FFu;
      w = (w * 100 + (w >> 16)) & 0x0000FFFF0000FFFFu;
      w = (w * 10000 + (w >> 32)) & 0xFFFFFFFFu;
      m = m * 100000000 + w;
      p += 8;
    }
  }
  for (; p != end && IsDigit(*p); ++p) m = m * 10 + static_cast<unsigned>(*p - '0');
  return p;
}

constexpr std::uint64_t kOnes = 0x0101010101010101u;

// 10^k for 0 <= k <= 22, each exact in a double.
constexpr double kTens[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                              1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr std::uint64_t kTenPowers[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// The record of m * 10^scale, m > 0, at most 19 digits (so the value lies
// well inside the range), rounded once to 40 bits. For m < 2^53 and
// -22 <= scale <= 0, m and 10^-scale are exact doubles, and their quotient
// d is v = m * 10^scale rounded once to 53 bits, a rounding that keeps
// order. Every halfway point h between two 40-bit values of this range
// (1e-22 to 2^53) has 41 significant bits and is a double, so v < h gives
// d <= h, v > h gives d >= h and v = h gives d = h. Unless d is a halfway
// point itself (its 13 bits below the top 40 are 1 and twelve 0s), d and v
// lie strictly between the same two halfway points, and the 40-bit value
// nearest to d, which rounding d's bits gives (no tie can arise), is the
// one nearest to v. A d on a halfway point (v on either side of it or on
// it) and the other m and scales go the way of decimal_real.h.
[[gnu::always_inline]] inline bool ScaledRecord(std::uint64_t m, int scale, bool negative, std::uint64_t& word) {
  double magnitude;
  if (m < (std::uint64_t{1} << 53) && scale <= 0 && scale >= -22) {
    const double d = static_cast<double>(static_cast<std::int64_t>(m)) / kTens[-scale];
    const auto bits = std::bit_cast<std::uint64_t>(d);
    if ((bits & 0x1FFF) != 0x1000) [[likely]] {
      magnitude = std::bit_cast<double>(RoundedMagnitudeBits(bits));
      word = RecordWord(negative ? -magnitude : magnitude);
      return true;
    }
  }
  if (!NearestReal6Fast(m, scale, magnitude)) return false;
  word = RecordWord(negative ? -magnitude : magnitude);
  return true;
}

// The value of the eight bytes of w, all digits ('0'..'9'), the first the
// most significant.
[[gnu::always_inline]] inline std::uint64_t EightDigits(std::uint64_t w) {
  w -= 0x30 * kOnes;
  w = (w * 10 + (w >> 8)) & 0x00FF00FF00FF00FFu;
  w = (w * 100 + (w >> 16)) & 0x0000FFFF0000FFFFu;
  return (w * 10000 + (w >> 32)) & 0xFFFFFFFFu;
}

// Whether the bytes of w selected by `mask` are all digits: high nibble 3,
// and adding 6 carries none of them out of 0x3?.
[[gnu::always_inline]] inline bool AllDigits(std::uint64_t w, std::uint64_t mask) {
  return ((((w & (0xF0 * kOnes)) ^ (0x30 * kOnes)) | (((w + 0x06 * kOnes) & (0xF0 * kOnes)) ^ (0x30 * kOnes))) &
          mask) == 0;
}

// The record of the token [start, end), eight bytes after `start` (and
// ten after a sign) lying before `limit`: the commonest form, a digit, a
// point and one to eight digits, all at once; other forms of at most 19
// digits with a point among them here too; every other token as ParseReal
// takes its first 64 bytes. False for a token that is not a real.
[[gnu::always_inline]] inline bool TokenRecord(const char* start, const char* end, const char* limit,
                                               std::uint64_t& word) {
  const char* p = start;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  const std::ptrdiff_t length = end - p;
  if (length >= 3 && length <= 10 && p[1] == '.' && IsDigit(p[0]) && limit - p >= 10) {
    const int fraction = static_cast<int>(length) - 2;
    std::uint64_t w;
    std::memcpy(&w, p + 2, 8);
    if constexpr (std::endian::native != std::endian::little) w = __builtin_bswap64(w);
    const std::uint64_t mask = fraction == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * fraction)) - 1;
    if (AllDigits(w, mask)) {
      // The fraction's digits moved to the top bytes, zeros before them.
      const std::uint64_t m = static_cast<std::uint64_t>(p[0] - '0') * kTenPowers[fraction] +
                              EightDigits((w & mask) << (8 * (8 - fraction)) | (0x30 * kOnes & ~(mask << (8 * (8 - fraction)))));
      if (m == 0) {
        word = 0;
        return true;
      }
      if (ScaledRecord(m, -fraction, negative, word)) return true;
    }
  } else if (end - start <= 20) {
    const char* const mantissa = p;
    std::uint64_t m = 0;
    p = Digits(p, end, m);
    std::ptrdiff_t digits = p - mantissa;
    int scale = 0;
    if (p != end && *p == '.') {
      const char* const fraction = ++p;
      p = Digits(p, end, m);
      scale = static_cast<int>(fraction - p);
      digits -= scale;
    }
    if (p == end && digits > 0 && digits <= 19) {
      if (m == 0) {
        word = 0;
        return true;
      }
      if (ScaledRecord(m, scale, negative, word)) return true;
    }
  }
  double value;
  const std::size_t bytes = std::min(static_cast<std::size_t>(end - start), kRealTokenBytes);
  if (!ParseReal(std::string_view(start, bytes), value)) return false;
  word = RecordWord(value);
  return true;
}

// For the 64 bytes at p: bit i of `tokens` set when byte i lies above 32 (a
// token byte), of `stops` when it is 26, of `zeros` when it is '0'.
inline void ByteMasks(const char* p, std::uint64_t& tokens, std::uint64_t& stops, std::uint64_t& zeros) {
#if defined(__SSE2__)
  tokens = stops = zeros = 0;
  const __m128i above = _mm_set1_epi8(33), stop = _mm_set1_epi8(26), zero = _mm_set1_epi8('0');
  for (int i = 0; i < 4; ++i) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    const auto t = static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(x, above), x)));
    const auto s = static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, stop)));
    const auto z = static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, zero)));
    tokens |= std::uint64_t(t) << (16 * i);
    stops |= std::uint64_t(s) << (16 * i);
    zeros |= std::uint64_t(z) << (16 * i);
  }
#else
  tokens = stops = zeros = 0;
  for (int i = 0; i < 64; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    tokens |= std::uint64_t(c > 32) << i;
    stops |= std::uint64_t(c == 26) << i;
    zeros |= std::uint64_t(c == '0') << i;
  }
#endif
}

}  // namespace

TextScan ScanPatternText(const char* text, std::size_t size, bool last, std::uint8_t* out, std::size_t room) {
  TextScan scan;
  std::uint8_t* o = out;
  std::uint8_t* const full = out + 6 * room;
  auto done = [&](ScanStop stop, const char* at) {
    scan.stop = stop;
    scan.taken = static_cast<std::size_t>(at - text);
    scan.values = static_cast<std::size_t>(o - out) / 6;
    return scan;
  };
  // The text 64 bytes at a time: a token begins at a token byte after a
  // separator and ends at the separator after it (a token that runs on
  // into the next 64 bytes begins at `start`). The last bytes are copied
  // into 64.
  const char* start = nullptr;
  for (std::size_t at = 0; at < size; at += 64) {
    const char* const block = text + at;
    std::uint64_t tokens, stops, zeros;
    if (size - at >= 64) {
      ByteMasks(block, tokens, stops, zeros);
    } else {
      char tail[64];
      std::memset(tail, ' ', sizeof tail);
      std::memcpy(tail, block, size - at);
      ByteMasks(tail, tokens, stops, zeros);
      // After the text: blanks when it ends there, else token bytes, so
      // that a token reaching its end runs on.
      const std::uint64_t inText = (std::uint64_t{1} << (size - at)) - 1;
      tokens = last ? tokens & inText : tokens | ~inText;
    }
    // A byte 26 ends the text: the bytes from it on are no tokens.
    if (stops != 0) [[unlikely]]
      tokens &= (std::uint64_t{1} << std::countr_zero(stops)) - 1;
    const std::uint64_t before = (tokens << 1) | (start != nullptr ? 1 : 0);
    std::uint64_t starts = tokens & ~before;
    std::uint64_t ends = ~tokens & before;
    auto take = [&](const char* first, const char* end) {
      if (o == full) [[unlikely]]
        return done(ScanStop::kFull, first), false;
      std::uint64_t word;
      if (!TokenRecord(first, end, text + size, word)) [[unlikely]] {
        done(ScanStop::kBadToken, first);
        scan.tokenEnd = static_cast<std::size_t>(end - text);
        return false;
      }
      StoreRecord(o, word);
      o += 6;
      return true;
    };
    if (start != nullptr && ends != 0) {
      const char* end = block + std::countr_zero(ends);
      ends &= ends - 1;
      if (!take(start, end)) return scan;
      start = nullptr;
    }
    // The tokens "0" that end in these 64 bytes (the sparse inputs'
    // commonest): a run of them before the next other token gives its
    // records, all 0 bytes, at once.
    const std::uint64_t zeroTokens = starts & zeros & (ends >> 1);
    while (starts != 0) {
      if ((starts & (0 - starts) & zeroTokens) != 0) {
        const std::uint64_t others = starts & ~zeroTokens;
        const std::uint64_t run = others == 0 ? starts : starts & ((others & (0 - others)) - 1);
        const auto count = static_cast<std::size_t>(CountBits(run));
        if (static_cast<std::size_t>(full - o) >= 6 * count) [[likely]] {
          std::memset(o, 0, 6 * count);
          o += 6 * count;
          starts &= ~run;
          ends &= ~(run << 1);
          continue;
        }
      }
      const char* first = block + std::countr_zero(starts);
      starts &= starts - 1;
      if (ends == 0) {  // it runs on
        start = first;
        break;
      }
      const char* end = block + std::countr_zero(ends);
      ends &= ends - 1;
      if (end - first == 1 && IsDigit(*first) && o != full) [[likely]] {
        StoreRecord(o, kDigitRecords.word[*first - '0']);
        o += 6;
        continue;
      }
      if (!take(first, end)) return scan;
    }
    if (stops != 0) [[unlikely]]
      return done(ScanStop::kByte26, block + std::countr_zero(stops));
  }
  if (start != nullptr && start < text + size) {  // (the bytes after a text that goes on start none)
    if (!last) return done(ScanStop::kUnfinished, start);
    std::uint64_t word;
    if (o == full) return done(ScanStop::kFull, start);
    if (!TokenRecord(start, text + size, text + size, word)) {
      done(ScanStop::kBadToken, start);
      scan.tokenEnd = size;
      return scan;
    }
    StoreRecord(o, word);
    o += 6;
  }
  return done(ScanStop::kNone, text + size);
}

namespace {

// The line ends of a text before a place, counted as the reader counts
// them (text_reader.h).
struct LineCount {
  std::uint64_t lines = 0;     // line ends before the bytes taken next
  std::uint64_t lineFrom = 0;  // the offset after the last CR or LF
  bool crBefore = false;       // the last byte taken is a CR whose line end waits for the next byte

  // Takes the n bytes at p, which lie at `offset` in the text.
  void Take(const char* p, std::size_t n, std::uint64_t offset) {
    std::size_t last = 0;
    const std::uint64_t count = n == 0 ? 0 : LineEnds(p, n, last);
    Take(p, n, offset, count, last);
  }
  // The same with their LineEnds known.
  void Take(const char* p, std::size_t n, std::uint64_t offset, std::uint64_t count, std::size_t last) {
    if (n == 0) return;
    if (crBefore && p[0] != '\n') ++lines;
    crBefore = p[n - 1] == '\r';
    if (crBefore) --count;
    lines += count;
    if (last != 0) lineFrom = offset + last;
  }
  // The place of p[index], a token byte, p at `offset` and taken up to p.
  TextPosition At(const char* p, std::size_t index, std::uint64_t offset) const {
    LineCount c = *this;
    c.Take(p, index, offset);
    if (c.crBefore) ++c.lines;
    return {offset + index, c.lines + 1, offset + index - c.lineFrom + 1};
  }
};

// The token at p (its first bytes, its whole length up to end) as a
// message shows it, at `at`.
TextToken TokenAtPlace(const char* p, const char* end, TextPosition at) {
  TextToken token;
  token.at = at;
  const char* e = TokenEnd(p, end);
  token.length = static_cast<std::uint64_t>(e - p);
  token.kept = static_cast<std::uint8_t>(std::min<std::size_t>(token.length, token.bytes.size()));
  std::memcpy(token.bytes.data(), p, token.kept);
  return token;
}

// The start of token n (from 0) of text[0, size), or null.
const char* NthToken(const char* p, const char* end, std::uint64_t n) {
  for (;;) {
    while (p != end && static_cast<unsigned char>(*p) <= 32) ++p;
    if (p == end) return nullptr;
    if (n-- == 0) return p;
    p = TokenEnd(p, end);
  }
}


// Bytes of text a thread converts at a time; the most bytes of a token
// carried on from one block into the next (a longer one is gathered as the
// reader gathers it, keeping its first bytes); the most threads, and the
// threads asked for (0: as many as the CPUs of the process).
std::size_t g_piece = std::size_t{1} << 18;
std::size_t g_carryMost = std::size_t{1} << 16;
constexpr int kThreadsMost = 8;
int g_threads = 0;

class Conversion {
 public:
  Conversion(NetworkState& state, TextReader& text, RecordFile& records)
      : state_(state),
        text_(text),
        records_(records),
        values_(static_cast<std::size_t>(state.setup.inputCount) + static_cast<std::size_t>(state.setup.outputCount)) {}

  void Run(PatternCut& cut);

 private:
  struct Piece {
    const char* text = nullptr;
    std::size_t size = 0;
    bool last = false;  // no token runs on past its end
    TextScan scan;
    // The LineEnds of its bytes, counted with the scan when it took them all.
    bool counted = false;
    std::uint64_t lineEnds = 0;
    std::size_t lastLineEnd = 0;
    // What the pieces before it give: the line ends before it, the values.
    LineCount lines;
    std::uint64_t first = 0;
  };

  void Allocate(int pieces);
  std::size_t Fill();
  int CutIntoPieces(std::size_t size, int pieces);
  std::uint8_t* Out(int piece) const { return out_.get() + (6 * room_ + 8) * static_cast<std::size_t>(piece); }
  static void ScanJob(void* context, int thread, int threads);
  bool TakePieces(int count);
  void Write(const std::uint8_t* records, std::size_t n);
  std::size_t Gather(std::size_t at, std::size_t size, std::size_t& fill);
  [[noreturn]] void CutShort(PatternCut& cut);
  std::optional<TextToken> TokenOfValue(std::uint64_t value) const;

  NetworkState& state_;
  TextReader& text_;
  RecordFile& records_;
  const std::size_t values_;  // of a pattern

  std::unique_ptr<char[]> buffer_;  // capacity_ + g_carryMost bytes
  std::unique_ptr<std::uint8_t[]> out_;
  std::size_t capacity_ = 0;  // the bytes of text a block takes
  std::size_t room_ = 0;      // records of a piece
  Piece pieces_[kThreadsMost];
  int threads_ = 1;
  int pieceCount_ = 0;  // of the block just taken

  std::size_t carry_ = 0;   // bytes at the front of buffer_ not yet taken
  bool ended_ = false;      // the end of the file was read
  std::uint64_t base_ = 0;  // the offset in the text of buffer_[0]
  LineCount lines_;         // of the bytes taken
  std::uint64_t written_ = 0;  // values
  std::uint64_t textEnd_ = 0;  // where the text ended
};

void Conversion::Allocate(int pieces) {
  capacity_ = g_piece * static_cast<std::size_t>(pieces);
  // A piece takes about g_piece bytes, one of them the rest of the block; a
  // piece with more tokens than its room is taken on by the caller.
  room_ = MostRecords(pieces == 1 ? capacity_ + g_carryMost : 2 * g_piece);
  std::unique_ptr<char[]> buffer(new char[capacity_ + g_carryMost]);
  if (carry_ != 0) std::memcpy(buffer.get(), buffer_.get(), carry_);
  buffer_ = std::move(buffer);
  out_.reset();
  out_.reset(new std::uint8_t[(6 * room_ + 8) * static_cast<std::size_t>(pieces)]);
  threads_ = pieces;
}

// Reads after the bytes carried on until the block is full or the file
// ends, at least once while there is room (the bytes carried may be a
// token that goes on); the bytes in the buffer.
std::size_t Conversion::Fill() {
  std::size_t fill = carry_;
  for (bool first = true; !ended_ && (fill < capacity_ || (first && fill < capacity_ + g_carryMost)); first = false) {
    const std::size_t n = text_.ReadBlock(buffer_.get() + fill, capacity_ + g_carryMost - fill);
    if (n == 0) ended_ = true;
    fill += n;
  }
  return fill;
}

// The pieces of buffer_[0, size): about g_piece bytes each, each after the
// first beginning at a separator, so that no token is cut; the last takes
// the rest.
int Conversion::CutIntoPieces(std::size_t size, int pieces) {
  const char* const text = buffer_.get();
  std::size_t from = 0;
  int count = 0;
  while (from < size) {
    std::size_t to = size;
    if (count + 1 < pieces && size - from > g_piece + g_piece / 2) {
      to = from + g_piece;
      while (to < size && static_cast<unsigned char>(text[to]) > 32) ++to;
    }
    Piece& piece = pieces_[count++];
    piece.text = text + from;
    piece.size = to - from;
    piece.last = to < size || ended_;
    from = to;
  }
  return count;
}

void Conversion::ScanJob(void* context, int thread, int threads) {
  Conversion& c = *static_cast<Conversion*>(context);
  for (int t = thread; t < c.pieceCount_; t += threads) {
    Piece& piece = c.pieces_[t];
    piece.scan = ScanPatternText(piece.text, piece.size, piece.last, c.Out(t), c.room_);
    piece.counted = piece.scan.stop == ScanStop::kNone && piece.scan.taken == piece.size && piece.size != 0;
    if (piece.counted) piece.lineEnds = LineEnds(piece.text, piece.size, piece.lastLineEnd);
  }
}

// Records written, and the last of them in the staging vectors (value n
// of a pattern in inputs[n] or targets[n - inputCount]), as each value
// read goes there.
void Conversion::Write(const std::uint8_t* records, std::size_t n) {
  records_.WriteRecords(records, n);
  const std::size_t in = static_cast<std::size_t>(state_.setup.inputCount);
  for (std::size_t r = n > values_ ? n - values_ : 0; r < n; ++r) {
    const auto slot = static_cast<std::size_t>((written_ + r) % values_);
    (slot < in ? state_.inputs[slot] : state_.targets[slot - in]) = DecodeReal6(records + 6 * r);
  }
  written_ += n;
}

// The pieces' records in order, and the line ends of their bytes; a bad
// token is runtime error 106. False when a byte 26 ended the text.
bool Conversion::TakePieces(int count) {
  for (int t = 0; t < count; ++t) {
    Piece& piece = pieces_[t];
    piece.lines = lines_;
    piece.first = written_;
    const std::uint64_t offset = base_ + static_cast<std::uint64_t>(piece.text - buffer_.get());
    std::size_t from = 0;  // a piece with more tokens than its room goes on here
    for (;;) {
      TextScan& scan = piece.scan;
      Write(Out(t), scan.values);
      if (from == 0 && piece.counted) {
        lines_.Take(piece.text, scan.taken, offset, piece.lineEnds, piece.lastLineEnd);
      } else {
        lines_.Take(piece.text + from, scan.taken, offset + from);
      }
      if (scan.stop == ScanStop::kBadToken) {
        const char* start = piece.text + from + scan.taken;
        text_.SetBadToken(TokenAtPlace(start, piece.text + from + scan.tokenEnd, lines_.At(start, 0, offset + from + scan.taken)));
        RaiseRuntimeError(kInvalidNumericFormat, {text_.where(), What::kReadNumber});
      }
      if (scan.stop == ScanStop::kByte26) {
        textEnd_ = offset + from + scan.taken;
        pieceCount_ = t + 1;  // the text ends in this piece
        return false;
      }
      if (scan.stop != ScanStop::kFull) break;
      from += scan.taken;
      scan = ScanPatternText(piece.text + from, piece.size - from, piece.last, Out(t), room_);
    }
    if (from != 0) {  // as if the piece had been taken in one scan
      piece.scan.taken += from;
      piece.scan.tokenEnd += from;
    }
  }
  return true;
}

// The token at `at` runs on past the block's `size` bytes for more than
// g_carryMost bytes: its first bytes are kept, the rest read past, and it
// is converted as the reader converts it. Returns where the bytes after
// it begin in the buffer (the bytes before are taken).
std::size_t Conversion::Gather(std::size_t at, std::size_t size, std::size_t& fill) {
  pieceCount_ = 0;  // the pieces' bytes give way
  TextToken token = TokenAtPlace(buffer_.get() + at, buffer_.get() + size, lines_.At(buffer_.get() + at, 0, base_ + at));
  lines_.Take(buffer_.get() + at, size - at, base_ + at);
  base_ += size;
  carry_ = 0;
  std::size_t end = 0;
  for (;;) {
    fill = Fill();
    end = static_cast<std::size_t>(TokenEnd(buffer_.get(), buffer_.get() + fill) - buffer_.get());
    token.length += end;
    lines_.Take(buffer_.get(), end, base_);
    if (end < fill || fill == 0) break;
    base_ += fill;
  }
  double value;
  if (!ParseReal(token.Bytes(), value)) {
    text_.SetBadToken(token);
    RaiseRuntimeError(kInvalidNumericFormat, {text_.where(), What::kReadNumber});
  }
  std::uint8_t record[8];
  StoreRecord(record, RecordWord(value));
  Write(record, 1);
  return end;
}

// Where the token of value `value` begins, with its place, for the message
// of a pattern cut short: found in the pieces of the block just taken, or
// read again from the file.
std::optional<TextToken> Conversion::TokenOfValue(std::uint64_t value) const {
  for (int t = pieceCount_ - 1; t >= 0; --t) {
    const Piece& piece = pieces_[t];
    if (value < piece.first) continue;
    const char* end = piece.text + piece.scan.taken;
    const char* p = NthToken(piece.text, end, value - piece.first);
    if (p == nullptr) return std::nullopt;
    const std::uint64_t offset = base_ + static_cast<std::uint64_t>(piece.text - buffer_.get());
    return TokenAtPlace(p, end, piece.lines.At(piece.text, static_cast<std::size_t>(p - piece.text), offset));
  }
  // From the file's first byte: its tokens counted, and its line ends.
  char block[4096];
  LineCount lines;
  std::uint64_t at = 0, tokens = 0;
  bool inToken = false;
  for (;;) {
    const ssize_t n = text_.ReadAt(block, sizeof block, at);
    if (n <= 0) return std::nullopt;
    for (ssize_t b = 0; b < n; ++b) {
      const bool tokenByte = static_cast<unsigned char>(block[b]) > 32;
      if (tokenByte && !inToken && tokens++ == value) {
        TextToken token = TokenAtPlace(block + b, block + n, lines.At(block, static_cast<std::size_t>(b), at));
        // The rest of a token that runs past the block.
        for (std::uint64_t from = at + static_cast<std::uint64_t>(n); token.length == static_cast<std::uint64_t>(n - b);) {
          char more[256];
          const ssize_t m = text_.ReadAt(more, sizeof more, from);
          if (m <= 0) break;
          const std::size_t length = static_cast<std::size_t>(TokenEnd(more, more + m) - more);
          for (std::size_t i = 0; i < length && token.kept < token.bytes.size(); ++i) token.bytes[token.kept++] = more[i];
          token.length += length;
          if (length < static_cast<std::size_t>(m)) break;
          from += static_cast<std::uint64_t>(m);
        }
        return token;
      }
      inToken = tokenByte;
    }
    lines.Take(block, static_cast<std::size_t>(n), at);
    at += static_cast<std::uint64_t>(n);
  }
}

// The text ends inside a pattern: runtime error 100 at the first value
// missing, `cut` telling where the pattern began.
void Conversion::CutShort(PatternCut& cut) {
  cut.read = written_ % values_;
  const std::uint64_t first = written_ - cut.read;
  cut.first = TokenOfValue(first);
  if (cut.first) {
    cut.start = cut.first->at.offset;
  } else {
    // Where the text ended, as the reader tells it.
    TextToken end;
    end.at = {textEnd_, lines_.lines + (lines_.crBefore ? 1 : 0) + 1, textEnd_ - lines_.lineFrom + 1};
    cut.first = end;
  }
  RaiseRuntimeError(kDiskReadError, {text_.where(), What::kRead});
}

void Conversion::Run(PatternCut& cut) {
  Allocate(1);
  bool switched = false;
  for (;;) {
    std::size_t size = Fill();
    textEnd_ = base_ + size;
    if (size == 0) break;
    pieceCount_ = CutIntoPieces(size, threads_);
    if (pieceCount_ > 1) {
      WorkerPool::Get().Run(threads_, ScanJob, this);
    } else {
      ScanJob(this, 0, 1);
    }
    if (!TakePieces(pieceCount_)) break;  // a byte 26
    const Piece& last = pieces_[pieceCount_ - 1];
    std::size_t taken = static_cast<std::size_t>(last.text - buffer_.get()) + last.scan.taken;
    if (size - taken > g_carryMost) taken = Gather(taken, size, size);
    if (taken == size && ended_) break;
    // What is not taken (a token that goes on, or the bytes after a token
    // gathered) goes to the front; the pieces' bytes give way.
    carry_ = size - taken;
    std::memmove(buffer_.get(), buffer_.get() + taken, carry_);
    base_ += taken;
    pieceCount_ = 0;
    // A text larger than one block: on several threads from now on.
    if (!switched && !ended_) {
      switched = true;
      int threads = std::min(g_threads > 0 ? g_threads : WorkerPool::Cpus(), kThreadsMost);
      if (threads > 1) {
        if (!WorkerPool::Get().Start(threads)) throw std::bad_alloc();
        threads = std::min(threads, WorkerPool::Get().Size());
        if (threads > 1) Allocate(threads);
      }
    }
  }
  if (written_ % values_ != 0) CutShort(cut);
}

}  // namespace

void SetConversionPieces(std::size_t bytes, int threads) {
  g_piece = bytes;
  g_carryMost = std::max<std::size_t>(bytes / 4, 2 * kRealTokenBytes);
  g_threads = threads;
}

void ConvertPatterns(NetworkState& state, TextReader& text, RecordFile& records, PatternCut* cut) {
  text.Open();
  records.Create();
  PatternCut where;
  Conversion conversion(state, text, records);
  try {
    conversion.Run(where);
  } catch (const RuntimeError&) {
    if (cut != nullptr) *cut = where;
    throw;
  }
  text.Close();
  records.Close();
}

}  // namespace bp
