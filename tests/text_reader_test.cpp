// Reading numbers from text: the token forms, the reader on real files, the
// setup file and the conversion of pattern texts into record files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <random>
#include <cmath>
#include <string>
#include <vector>

#include "common/network_state.h"
#include "common/real6.h"
#include "run/prepare_run.h"
#include "run/text_reader.h"
#include "support/e2e.h"

namespace bp {
namespace {

using test::ScratchDir;

// What an action ended with, copied into plain values so that a test can check the code and the
// place one by one after the exception is gone.
struct Failure {
  int code = 0;  // 0: no runtime error
  Place place{};
};

// Runs the action and turns a thrown RuntimeError into its code and place; a normal return gives
// code 0. Exceptions of other types are not caught here and reach the test framework, which
// reports them as failures of the test.
template <typename F>
Failure FailureOf(F action) {
  try {
    action();
  } catch (const RuntimeError& error) {
    return {error.code, error.place};
  }
  return {};
}

// A token as a C string literal, for the names of the cases.
std::string Quoted(const std::string& token) {
  std::string text = "\"";
  // The bytes are taken as unsigned: where plain char is signed, a byte such as 0xB1 would be
  // negative and %02X would print it sign-extended, as FFFFFFB1.
  for (unsigned char c : token) {
    // The quote and the backslash are escaped as well, so they cannot be mistaken for the end of
    // the literal or the start of an escape.
    if (c >= 32 && c < 127 && c != '"' && c != '\\') {
      text.push_back(static_cast<char>(c));
    } else {
      // One escape needs five bytes: the backslash, the x, two hexadecimal digits and the
      // terminating zero.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      text += escape;
    }
  }
  return text + "\"";
}

// ---- the integer form ----

struct IntegerToken {
  // The text ends at the first zero byte, so a case cannot hold a token with a zero byte in it.
  const char* token;
  bool valid;
  // Compared when `valid` is true; the refused tokens carry a filler 0 here.
  std::int32_t value;
};
// The test framework finds this overload through the namespace of its argument, so it must stay in
// the namespace of the type. Without it the framework would print the raw bytes of the struct, a
// pointer among them.
void PrintTo(const IntegerToken& c, std::ostream* os) { *os << Quoted(c.token); }

class TextReaderInteger : public testing::TestWithParam<IntegerToken> {};

TEST_P(TextReaderInteger, Parses) {
  const IntegerToken& c = GetParam();
  // A start value that no case expects: a parser that returned true without storing a result would
  // fail the comparison below.
  std::int32_t value = 12345;
  ASSERT_EQ(ParseInteger(c.token, value), c.valid) << '"' << c.token << '"';
  // What a refused token leaves in `value` is not part of what is tested.
  if (!c.valid) return;
  EXPECT_EQ(value, c.value) << c.token;
}

// Decimal and hexadecimal have different limits. Decimal -2147483648 is refused although 32 bits
// could hold it, while $80000000 yields that very value. The sign works on the 32-bit pattern:
// $FFFFFFFF is -1, so -$FFFFFFFF is 1, and negating $80000000 gives $80000000 again. Leading zeros
// do not count towards the range: $00000000000000FF is 255, but $100000000 needs a 33rd bit and is
// refused.
INSTANTIATE_TEST_SUITE_P(
    Tokens, TextReaderInteger,
    testing::Values(IntegerToken{"0", true, 0}, IntegerToken{"123", true, 123}, IntegerToken{"+7", true, 7},
                    IntegerToken{"-42", true, -42}, IntegerToken{"-0", true, 0},
                    IntegerToken{"0000000000000000000000000000042", true, 42},
                    IntegerToken{"2147483647", true, INT_MAX}, IntegerToken{"-2147483647", true, -INT_MAX},
                    // hexadecimal fills 32 bits; the sign negates the 32-bit value
                    IntegerToken{"$1F", true, 31}, IntegerToken{"$1f", true, 31}, IntegerToken{"-$1", true, -1},
                    IntegerToken{"+$A", true, 10}, IntegerToken{"$FFFFFFFF", true, -1},
                    IntegerToken{"$7FFFFFFF", true, INT_MAX}, IntegerToken{"$80000000", true, INT_MIN},
                    IntegerToken{"-$80000000", true, INT_MIN}, IntegerToken{"-$FFFFFFFF", true, 1},
                    IntegerToken{"$00000000000000FF", true, 255},
                    // out of range
                    IntegerToken{"2147483648", false, 0}, IntegerToken{"-2147483648", false, 0},
                    IntegerToken{"99999999999999999999", false, 0}, IntegerToken{"$100000000", false, 0},
                    // not of the form
                    IntegerToken{"", false, 0}, IntegerToken{"+", false, 0}, IntegerToken{"-", false, 0},
                    IntegerToken{"$", false, 0}, IntegerToken{"-$", false, 0}, IntegerToken{"2.0", false, 0},
                    IntegerToken{"1,5", false, 0}, IntegerToken{"1.5x", false, 0}, IntegerToken{"1e3", false, 0},
                    IntegerToken{"$G", false, 0}, IntegerToken{"$1G", false, 0}, IntegerToken{"0x1F", false, 0},
                    IntegerToken{"++1", false, 0}, IntegerToken{"+-1", false, 0}, IntegerToken{"$-1", false, 0},
                    IntegerToken{"1-", false, 0}, IntegerToken{"\xB1", false, 0}));

// ---- the real form ----

struct RealToken {
  const char* token;
  bool valid;
  // The exact double expected, after rounding to the precision of the six-byte real; a filler 0
  // for refused tokens.
  double value;
};
void PrintTo(const RealToken& c, std::ostream* os) { *os << Quoted(c.token); }

class TextReaderReal : public testing::TestWithParam<RealToken> {};

TEST_P(TextReaderReal, ParsesAndRoundsToSixBytes) {
  const RealToken& c = GetParam();
  double value = 12345;
  ASSERT_EQ(ParseReal(c.token, value), c.valid) << '"' << c.token << '"';
  if (!c.valid) return;
  // The comparison is exact, without a tolerance, and the message prints in hexadecimal floating
  // point so that a difference in the last bit can be seen.
  EXPECT_EQ(value, c.value) << std::hexfloat << c.token << " read as " << value;
  // Needed beside the comparison above, because -0.0 == 0.0 holds and a negative zero would pass
  // it unnoticed.
  EXPECT_FALSE(value == 0.0 && std::signbit(value)) << c.token << " read as -0";
}

// 0.1 has no exact binary form, so the expected value goes through the six-byte rounding too; the
// plain double 0.1 would differ from what the parser returns.
const double kTenth = RoundToReal6Precision(0.1);

// Two limits apply to the exponent, even when the digits are all zero. X is the written exponent
// and F the number of digits after the point. In 0.00000000000e-63 F is 11 and X-F is -74, still
// accepted; one more zero gives -75 and is refused. At the other end 0.01e40 gives 40-2 = 38 and
// passes, while 0e39 gives 39 and fails. Too small a value is no error and reads as zero, too
// large a value is refused.
INSTANTIATE_TEST_SUITE_P(
    Tokens, TextReaderReal,
    testing::Values(
        RealToken{".5", true, 0.5}, RealToken{"5.", true, 5.0}, RealToken{"+5e-1", true, 0.5},
        RealToken{"50E-2", true, 0.5}, RealToken{"0.5", true, 0.5}, RealToken{".", true, 0.0},
        RealToken{"-.", true, 0.0}, RealToken{"-2.5", true, -2.5}, RealToken{"1E+5", true, 1e5},
        RealToken{"1e-0", true, 1.0}, RealToken{"007", true, 7.0},
        // hexadecimal exponent
        RealToken{"1e$A", true, 1e10}, RealToken{"1e-$A", true, RoundToReal6Precision(1e-10)},
        // rounded to the six-byte real as read
        RealToken{"0.1", true, kTenth}, RealToken{"-0.1", true, -kTenth}, RealToken{"1e-1", true, kTenth},
        RealToken{"1.0000000000009094947017729282379150390625", true, 1.0 + 0x1p-39},  // 1 + 2^-40: a tie
        // no negative zero, and tiny values are zero
        RealToken{"-0", true, 0.0}, RealToken{"-0.0e5", true, 0.0}, RealToken{"1e-60", true, 0.0},
        RealToken{"-1e-60", true, 0.0}, RealToken{"2.9e-39", true, 0.0},
        RealToken{"3e-39", true, RoundToReal6Precision(3e-39)},
        // the top of the range
        RealToken{"1e38", true, RoundToReal6Precision(1e38)},
        RealToken{"1.7014118346031e38", true, kMaxReal}, RealToken{"-1.7014118346031e38", true, -kMaxReal},
        RealToken{"1.7014118346047e38", false, 0}, RealToken{"-1.7014118346047e38", false, 0},
        RealToken{"2e38", false, 0},
        // the exponent lies in -63..63, the scale X-F in -74..38
        RealToken{"1e64", false, 0}, RealToken{"0e64", false, 0}, RealToken{"1e-64", false, 0},
        RealToken{"1e-63", true, 0.0}, RealToken{"1e63", false, 0}, RealToken{"1e39", false, 0},
        RealToken{"0e38", true, 0.0}, RealToken{"0e39", false, 0},
        RealToken{"0.01e40", true, RoundToReal6Precision(1e38)},
        RealToken{"0.00000000000e-63", true, 0.0}, RealToken{"0.000000000000e-63", false, 0},
        RealToken{"12345678901234567890123456.12345678901e-63", true,
                  RoundToReal6Precision(1.234567890123456789012345612345678901e-38)},
        RealToken{"12345678901234567890123456.123456789012e-63", false, 0},
        // not of the form
        RealToken{"$1F", false, 0}, RealToken{"1,5", false, 0}, RealToken{"1.5x", false, 0},
        RealToken{"1e", false, 0}, RealToken{"e5", false, 0}, RealToken{"", false, 0}, RealToken{"+", false, 0},
        RealToken{"-", false, 0}, RealToken{"1.2.3", false, 0}, RealToken{"--1", false, 0},
        RealToken{"+-1", false, 0}, RealToken{"1e+", false, 0}, RealToken{"1e5.0", false, 0},
        RealToken{"1e5x", false, 0}, RealToken{"1e$", false, 0}, RealToken{"1e$G", false, 0},
        RealToken{"1e1e1", false, 0}, RealToken{"inf", false, 0}, RealToken{"nan", false, 0},
        RealToken{"1d5", false, 0}, RealToken{"0x10", false, 0}, RealToken{"1 ", false, 0}));

// ---- the reader on files ----

class TextReaderFile : public testing::Test {
 protected:
  // Declared in the base part of the fixture ahead of `reader_`. Members are destroyed in reverse
  // order, so the reader goes before the directory its file lies in.
  ScratchDir dir;
  // Writes the bytes to text.txt and opens a new reader on them. The fixture owns one reader at a
  // time: the next call destroys the previous one, so a reference from an earlier call must not be
  // used after it.
  TextReader& Reader(const std::string& bytes, Where where = Where::kDataTxt) {
    dir.Write("text.txt", bytes);
    reader_ = std::make_unique<TextReader>(dir.File("text.txt"), where);
    // Opening is a step of its own, apart from construction, and can throw a RuntimeError.
    reader_->Open();
    return *reader_;
  }
  // Everything the reader has not yet consumed.
  static std::string Rest(TextReader& text) {
    std::string rest;
    // Peek looks at the next byte without taking it, and Advance takes it. The end of the text is
    // a negative number, so the result must stay an int until it has been tested: as a signed
    // char, byte 0xFF would look like the end.
    for (int c = text.Peek(); c >= 0; c = text.Peek()) {
      rest.push_back(static_cast<char>(c));
      text.Advance();
    }
    return rest;
  }

 private:
  std::unique_ptr<TextReader> reader_;
};

TEST_F(TextReaderFile, ReadsNumbersAcrossSeparators) {
  // Integer and real reads take turns on one text, and the control bytes 1 and 31 separate tokens
  // just as blanks and line ends do. $10 is hexadecimal, hence 16.
  TextReader& text = Reader(" \t12\r\n\r\n-3.5\x01\x1f$10 .5");
  EXPECT_EQ(ReadTextInteger(text), 12);
  EXPECT_EQ(ReadTextReal(text), -3.5);
  EXPECT_EQ(ReadTextInteger(text), 16);
  EXPECT_EQ(ReadTextReal(text), 0.5);
  EXPECT_TRUE(OnlyBlanksLeft(text));
}

TEST_F(TextReaderFile, TheSeparatorAfterATokenStaysUnread) {
  // The line end has to stay, because a SkipLine called after the number would otherwise find it
  // gone and drop the whole next line.
  TextReader& text = Reader("5\r\nnext");
  EXPECT_EQ(ReadTextInteger(text), 5);
  EXPECT_EQ(Rest(text), "\r\nnext");
}

TEST_F(TextReaderFile, AtTheEndOfTheTextNumbersReadAsZero) {
  TextReader& text = Reader("7 \r\n\t ");
  EXPECT_EQ(ReadTextInteger(text), 7);
  EXPECT_EQ(ReadTextInteger(text), 0);
  EXPECT_EQ(ReadTextReal(text), 0.0);
  EXPECT_EQ(ReadTextInteger(text), 0);
  // ReadTextRealIfAny tells a missing number from a written zero: it returns false and leaves the
  // variable as it was, where ReadTextReal would return 0.
  double value = 99;
  EXPECT_FALSE(ReadTextRealIfAny(text, value));
  EXPECT_EQ(value, 99);
  EXPECT_TRUE(OnlyBlanksLeft(text));
}

TEST_F(TextReaderFile, IntegerTokensConvertTheirFirst32Bytes) {
  // 32 bytes "0...07", then bytes that are consumed and ignored.
  TextReader& text = Reader(std::string(31, '0') + "7x$% 8");
  EXPECT_EQ(ReadTextInteger(text), 7);
  EXPECT_EQ(ReadTextInteger(text), 8);
  // The 32nd byte is still converted.
  TextReader& bad = Reader(std::string(31, '0') + "x");
  EXPECT_EQ(FailureOf([&] { ReadTextInteger(bad); }).code, 106);
}

TEST_F(TextReaderFile, RealTokensConvertTheirFirst64Bytes) {
  // 63 zeros and the 5 fill the 64 bytes. The e99x after them would make the token invalid if it
  // were converted, yet it must still be consumed, or the next read would start inside it.
  TextReader& text = Reader(std::string(63, '0') + "5e99x\t-1.5");
  EXPECT_EQ(ReadTextReal(text), 5.0);
  EXPECT_EQ(ReadTextReal(text), -1.5);
  // Here the x is the 64th byte, the last one converted, so the token is refused.
  TextReader& bad = Reader(std::string(62, '0') + "5x");
  EXPECT_EQ(FailureOf([&] { ReadTextReal(bad); }).code, 106);
  // The cut comes before the conversion: the 64 bytes of 1 + 2^-40 (halfway
  // between 1 and 1 + 2^-39, rounded away from zero), an exponent after them.
  std::string tie = "1.0000000000009094947017729282379150390625";
  // The digits take 42 bytes and the zeros added up to 64 leave the value unchanged. The exponent
  // then falls wholly behind the cut; if it were converted, the result would be near 0.00001
  // instead of just above 1.
  tie.resize(64, '0');
  EXPECT_EQ(ReadTextReal(Reader(tie + "e-5")), 1.0 + 0x1p-39);
}

TEST_F(TextReaderFile, RealTokensRunAcrossTheReadBuffer) {
  // Tokens of 1 to 70 bytes ending at every place around the end of the
  // 64 KiB read buffer; the bytes beyond the 64th are ignored.
  std::string tie = "1.0000000000009094947017729282379150390625";
  tie.resize(70, '0');
  // 42 is the full length of the tie, 63 to 65 lie around the cut at 64 bytes, and 70 has six
  // bytes to be ignored.
  for (std::size_t length : {1, 2, 5, 42, 63, 64, 65, 70})
    for (std::size_t end = 65536 - 3; end <= 65536 + 72; ++end) {
      if (end < length) continue;
      const std::string token = length == 1 ? "7" : tie.substr(0, length);
      // The blanks place the last byte of the token at offset end - 1. With `end` at 65536 the
      // token just fits the first buffer; at 65537 its last byte lies in the next one. The -2
      // behind it shows that reading goes on at the right byte.
      TextReader& text = Reader(std::string(end - length, ' ') + token + "\t-2");
      // The prefixes of 2 and 5 bytes, "1." and "1.000", are exactly 1. From 42 bytes on the
      // closing 5 is there, which makes the value the tie that rounds up to 1 + 2^-39.
      EXPECT_EQ(ReadTextReal(text), length == 1 ? 7.0 : length < 42 ? 1.0 : 1.0 + 0x1p-39) << length << " " << end;
      EXPECT_EQ(ReadTextReal(text), -2.0);
      EXPECT_TRUE(OnlyBlanksLeft(text));
    }
}

TEST_F(TextReaderFile, Byte26EndsTheText) {
  // The literal is split after \x1a because a hexadecimal escape takes as many digits as follow:
  // written in one piece, the 3 and the 4 would become part of it.
  TextReader& text = Reader("12\x1a" "34 5\r\n");
  EXPECT_EQ(ReadTextInteger(text), 12);
  EXPECT_EQ(ReadTextInteger(text), 0);
  EXPECT_TRUE(OnlyBlanksLeft(text));
  // At the end of the text SkipLine neither fails nor steps over the byte 26, so the rest is still
  // empty.
  SkipLine(text);
  EXPECT_EQ(Rest(text), "");

  TextReader& blanks = Reader(" \r\n\x1a 5");
  EXPECT_TRUE(OnlyBlanksLeft(blanks));
  EXPECT_EQ(ReadTextReal(blanks), 0.0);
}

TEST_F(TextReaderFile, OnlyBlanksLeft) {
  EXPECT_TRUE(OnlyBlanksLeft(Reader("")));
  EXPECT_TRUE(OnlyBlanksLeft(Reader(" \t\r\n\x01\x1f ")));
  TextReader& text = Reader("  \r\n x");
  // The check consumes the blanks it passes, line ends included, even when its answer is false.
  EXPECT_FALSE(OnlyBlanksLeft(text));
  EXPECT_EQ(Rest(text), "x");  // the byte above 32 is not consumed
  // Bytes above 127 are token bytes, not separators.
  EXPECT_FALSE(OnlyBlanksLeft(Reader(" \xA0")));
  EXPECT_FALSE(OnlyBlanksLeft(Reader("\x7F")));
  EXPECT_FALSE(OnlyBlanksLeft(Reader(" !")));
}

TEST_F(TextReaderFile, TokensRunAcrossTheReadBuffer) {
  // A token across the 64 KiB read buffer, and a byte 26 after a refill.
  TextReader& text = Reader(std::string(65534, ' ') + "12345 " + std::string(70000, '\n') + "6\x1a" "7");
  EXPECT_EQ(ReadTextInteger(text), 12345);
  EXPECT_EQ(ReadTextInteger(text), 6);
  EXPECT_EQ(ReadTextInteger(text), 0);
}

TEST_F(TextReaderFile, TokensFoundAheadGiveWayToReadsByteByByte) {
  // Long lines, so that tokens are found ahead 64 bytes at a time; SkipLine,
  // OnlyBlanksLeft and single bytes taken between tokens move past them.
  std::string text;
  for (int line = 0; line < 3000; ++line) {
    // The numbers run from 100000 to 399929, so each has six digits and a line takes 30 * 7 + 2 =
    // 212 bytes. The last step of the check below, which cuts off leading digits, relies on this
    // width.
    for (int t = 0; t < 30; ++t) text += std::to_string(100000 + line * 100 + t) + (t % 7 == 6 ? "\t" : " ");
    text += "\r\n";
  }
  TextReader& r = Reader(text);
  for (int line = 0; line < 3000; ++line) {
    const int first = 100000 + line * 100;
    ASSERT_EQ(ReadTextInteger(r), first);
    // Takes the blank before the second number, so the next read begins right at a token that may
    // have been found ahead.
    ASSERT_FALSE(OnlyBlanksLeft(r));
    ASSERT_EQ(ReadTextReal(r), first + 1);
    if (line % 3 == 0) {
      // Take the separator and two bytes of the next token by hand: the
      // rest of that token is the next number.
      for (int i = 0; i < 3; ++i) r.Advance();
      ASSERT_EQ(ReadTextInteger(r), (first + 2) % 10000);
    }
    // Drops the rest of the line, many tokens that may already have been found ahead.
    SkipLine(r);
  }
  EXPECT_TRUE(OnlyBlanksLeft(r));

  // A remark line that runs to the end of the 64 KiB read buffer: what was
  // found ahead in it must not be taken from the bytes read next.
  std::string remark = "7 ";
  while (remark.size() < 65536) remark += "a ";
  // The remark is 65536 bytes long, so its line end opens the next buffer. An "a" taken by mistake
  // as a number would raise runtime error 106.
  TextReader& t = Reader(remark + "\r\n42 9\r\n");
  EXPECT_EQ(ReadTextInteger(t), 7);
  SkipLine(t);
  EXPECT_EQ(ReadTextInteger(t), 42);

  // A byte 26 among tokens found ahead ends the text there.
  std::string stopped;
  // The byte 26 stands in place of the blank before 321, so the numbers 0 to 320 are readable: 321
  // of them.
  for (int t = 0; t < 500; ++t) stopped += (t == 321 ? "\x1a" : " ") + std::to_string(t);
  TextReader& s = Reader(stopped);
  int count = 0;
  while (!OnlyBlanksLeft(s)) ASSERT_EQ(ReadTextInteger(s), count++);
  EXPECT_EQ(count, 321);
}

TEST_F(TextReaderFile, ABadTokenIsRuntimeError106AtTheFile) {
  // The place in the error comes from the `where` given to the reader, so a value other than the
  // default of Reader shows that it is passed through.
  TextReader& text = Reader("1 1.5x 2", Where::kDataTestTxt);
  EXPECT_EQ(ReadTextReal(text), 1.0);
  const Failure f = FailureOf([&] { ReadTextReal(text); });
  EXPECT_EQ(f.code, 106);
  EXPECT_EQ(f.place.where, Where::kDataTestTxt);
  EXPECT_EQ(f.place.what, What::kReadNumber);

  // Byte 0xFF must count as a token byte and be refused, not be taken for the end of the text,
  // which would read as 0.
  TextReader& setup = Reader("\xFF", Where::kSetupTxt);
  const Failure g = FailureOf([&] { ReadTextInteger(setup); });
  EXPECT_EQ(g.code, 106);
  EXPECT_EQ(g.place.where, Where::kSetupTxt);
  EXPECT_EQ(g.place.what, What::kReadNumber);
}

TEST_F(TextReaderFile, OpeningAMissingFileIs2) {
  // Constructed outside FailureOf: a missing file must not show before Open is called.
  TextReader text(dir.File("missing.txt"), Where::kDataTestTxt);
  const Failure f = FailureOf([&] { text.Open(); });
  EXPECT_EQ(f.code, 2);
  EXPECT_EQ(f.place.where, Where::kDataTestTxt);
  EXPECT_EQ(f.place.what, What::kOpenRead);
}

// ---- where a token lies ----

// The place of every token and of the end of the text, against a plain
// count of the text's line ends (CR LF, CR alone, LF alone): texts of short
// and long lines, with line ends, tokens and a byte 26 at every place around
// the end of the 64 KiB read buffer, a CR LF split by it among them.
TEST_F(TextReaderFile, TellsTheLineAndColumnOfEveryTokenAndOfTheEnd) {
  // A fixed seed makes the same texts in each run, so a failure reported with its round number can
  // be repeated.
  std::mt19937 random(17);
  // CR LF is one line end, but "\n\r" is two, and \x01 separates tokens without ending a line.
  const char* const separators[] = {" ", "\t", "\r\n", "\r", "\n", "\r\n\r\n", "\n\r", "\x01"};
  for (int round = 0; round < 48; ++round) {
    // A filler that ends just before the end of the buffer, then pieces.
    std::string text(65536 - 8 + round % 12, round % 3 == 0 ? ' ' : 'x');
    // A filler of line ends alone drives the line count above 65000 before the first token comes.
    if (round % 3 == 2) text.assign(65536 - 70 + round, '\n');
    while (text.size() < 65536 + 400) {
      if (random() % 3 == 0) {
        // Letter runs that follow one another join into one token. The odd rounds use up to 90
        // bytes a run, so tokens longer than the 64 bytes asked for below occur.
        text += std::string(1 + random() % (round % 2 == 0 ? 4 : 90), static_cast<char>('a' + random() % 26));
      } else {
        text += separators[random() % 8];
      }
    }
    if (round % 4 == 1) text[65535 - round % 5] = '\r';  // a CR at the buffer's end, or just before it
    if (round % 6 == 5) text[65536 + random() % 300] = '\x1a';

    // The model: for every token its offset, line and column.
    struct Place {
      // Offsets count from 0, lines and columns from 1, all in bytes.
      std::size_t offset;
      std::uint64_t line, column;
    };
    std::vector<Place> tokens;
    std::uint64_t line = 1;
    // `from` is the offset where the current line begins; `end` is the offset of the first byte
    // 26, or the text's length if there is none.
    std::size_t from = 0, end = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c == 26) {
        end = i;
        break;
      }
      if (c == '\r' || c == '\n') {
        // An LF right after a CR belongs to the same line end and is not counted again, yet the
        // start of the line still moves past it. So "\r\n" adds one line and "\n\r" adds two.
        if (!(c == '\n' && i > 0 && text[i - 1] == '\r')) ++line;
        from = i + 1;
      } else if (c > 32 && (i == 0 || static_cast<unsigned char>(text[i - 1]) <= 32)) {
        tokens.push_back({i, line, i - from + 1});
      }
    }
    const Place last{end, line, end - from + 1};

    TextReader& reader = Reader(text);
    std::string_view token;
    std::size_t n = 0;
    while (reader.NextToken(64, token)) {
      // Stops the test before the index below can run past the model, should the reader report too
      // many tokens. Too few are noticed by the count after the loop.
      ASSERT_LT(n, tokens.size()) << round;
      const TextToken t = reader.TokenOf(token);
      EXPECT_EQ(t.at.offset, tokens[n].offset) << round << " token " << n;
      EXPECT_EQ(t.at.line, tokens[n].line) << round << " token " << n;
      EXPECT_EQ(t.at.column, tokens[n].column) << round << " token " << n;
      // The length is that of the whole token, while the bytes kept are at most the 64 asked for.
      EXPECT_EQ(t.Bytes(), text.substr(tokens[n].offset, std::min<std::uint64_t>(t.length, 64))) << round;
      ++n;
    }
    EXPECT_EQ(n, tokens.size()) << round;
    const TextPosition at = reader.Position();
    EXPECT_EQ(at.offset, last.offset) << round;
    EXPECT_EQ(at.line, last.line) << round;
    EXPECT_EQ(at.column, last.column) << round;
  }
}

// A number that does not match its form is noted with its place and its
// bytes before the runtime error: the token as read, and how long it was.
TEST_F(TextReaderFile, ABadNumberIsNotedWithItsPlace) {
  TextReader& text = Reader("1 2\r\n\r\n  3 1,5 4\r\n");
  EXPECT_EQ(ReadTextReal(text), 1.0);
  EXPECT_EQ(ReadTextReal(text), 2.0);
  EXPECT_EQ(ReadTextReal(text), 3.0);
  EXPECT_EQ(FailureOf([&] { ReadTextReal(text); }).code, 106);
  // The third line is "  3 1,5 4": two blanks, the 3 in column 3, a blank, and the bad token from
  // column 5. The empty second line counts too.
  EXPECT_EQ(text.BadToken().Bytes(), "1,5");
  EXPECT_EQ(text.BadToken().at.line, 3u);
  EXPECT_EQ(text.BadToken().at.column, 5u);
  EXPECT_EQ(text.BadToken().length, 3u);

  TextReader& integer = Reader("\n" + std::string(40, '7') + "x");
  EXPECT_EQ(FailureOf([&] { ReadTextInteger(integer); }).code, 106);
  EXPECT_EQ(integer.BadToken().Bytes(), std::string(32, '7'));  // the bytes converted
  EXPECT_EQ(integer.BadToken().length, 41u);
  EXPECT_EQ(integer.BadToken().at.line, 2u);
}

// SkipLine: the text, and what is left after one SkipLine.
struct LineCase {
  // Becomes part of the test's name, so it must be made of letters and digits and differ from the
  // other names.
  const char* name;
  std::string text;
  std::string rest;
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

// The parameter comes in through WithParamInterface because the fixture already derives from
// testing::Test; TestWithParam would bring in that base a second time.
class TextReaderSkipLine : public TextReaderFile, public testing::WithParamInterface<LineCase> {};

TEST_P(TextReaderSkipLine, ConsumesTheLineAndOneLineEnd) {
  TextReader& text = Reader(GetParam().text);
  SkipLine(text);
  EXPECT_EQ(Rest(text), GetParam().rest);
}

// A CR takes one directly following LF with it, and nothing more: "ab\r\n\ncd" leaves "\ncd". In
// the order LF, CR the line ends at the LF and the CR stays. A byte 26 hides the line end behind
// it, so nothing is left to read.
INSTANTIATE_TEST_SUITE_P(
    LineEnds, TextReaderSkipLine,
    testing::Values(LineCase{"CrLf", "ab\r\ncd", "cd"}, LineCase{"CrAlone", "ab\rcd", "cd"},
                    LineCase{"LfAlone", "ab\ncd", "cd"}, LineCase{"CrLfThenEmptyLfLine", "ab\r\n\ncd", "\ncd"},
                    LineCase{"CrThenCr", "ab\r\rcd", "\rcd"}, LineCase{"LfThenCr", "ab\n\rcd", "\rcd"},
                    LineCase{"LfThenLf", "ab\n\ncd", "\ncd"}, LineCase{"EmptyLine", "\r\ncd", "cd"},
                    LineCase{"NoLineEnd", "ab cd", ""}, LineCase{"CrAtTheEnd", "ab\r", ""},
                    LineCase{"Byte26BeforeTheLineEnd", "ab\x1a\r\ncd", ""}, LineCase{"Empty", "", ""}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// ---- setup.txt ----

// ReadSetup works on setup.txt in the working directory.
class TextReaderSetupFile : public testing::Test {
 protected:
  ScratchDir dir;
  // The working directory belongs to the whole process, so the old one is stored before the change
  // and restored in TearDown.
  void SetUp() override {
    char here[PATH_MAX];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    previous_ = here;
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  }
  // Runs before the fixture is destroyed, so the scratch directory is no longer the working
  // directory when `dir` goes away, and the next test starts where this one did.
  void TearDown() override { EXPECT_EQ(::chdir(previous_.c_str()), 0); }

 private:
  std::string previous_;
};

struct SetupCase {
  const char* name;
  std::string text;
  SetupParams expected;
};
void PrintTo(const SetupCase& c, std::ostream* os) { *os << c.name; }

class TextReaderSetup : public TextReaderSetupFile, public testing::WithParamInterface<SetupCase> {};

TEST_P(TextReaderSetup, ReadsTheEightValues) {
  dir.Write("setup.txt", GetParam().text);
  const SetupParams p = ReadSetup();
  const SetupParams& e = GetParam().expected;
  EXPECT_EQ(p.inputCount, e.inputCount);
  EXPECT_EQ(p.hiddenCount, e.hiddenCount);
  EXPECT_EQ(p.outputCount, e.outputCount);
  EXPECT_EQ(p.tolerance, e.tolerance);
  EXPECT_EQ(p.learningRate, e.learningRate);
  EXPECT_EQ(p.reportInterval, e.reportInterval);
  EXPECT_EQ(p.epochLimit, e.epochLimit);
  EXPECT_EQ(p.trendWindow, e.trendWindow);
  EXPECT_EQ(dir.Read("setup.txt"), GetParam().text);  // read, not changed
}

// The values follow the member order of SetupParams. The casts are needed because a braced list
// does not allow narrowing from int. The epoch limit alone among the integers is passed on as a
// full int.
SetupParams Setup(int in, int hidden, int out, double tolerance, double rate, int interval, int limit, int window) {
  return {static_cast<std::int16_t>(in), static_cast<std::int16_t>(hidden), static_cast<std::int16_t>(out),
          tolerance, rate, static_cast<std::int16_t>(interval), limit, static_cast<std::int16_t>(window)};
}

// The tolerance is the rounded 0.1, as the reader returns it; 0.5 is exact and needs no rounding.
const SetupParams kTypical = Setup(2, 3, 1, RoundToReal6Precision(0.1), 0.5, 10, 1000, 5);

// The value is the first number found from the current line on, and the rest of its line is a
// remark, even if it holds numbers. Six integers are cut to 16 bits... 40000 becomes 40000 - 65536
// = -25536, 65537 becomes 1, 65536 becomes 0 and $FFFF8000 becomes -32768, while the epoch limit
// keeps 40000. Values missing at the end of the text are zero.
INSTANTIATE_TEST_SUITE_P(
    Files, TextReaderSetup,
    testing::Values(
        SetupCase{"Plain", "2\r\n3\r\n1\r\n0.1\r\n0.5\r\n10\r\n1000\r\n5\r\n", kTypical},
        SetupCase{"RemarksAfterValues",
                  "2   vstupy 7\r\n3\tskryt\xD8 neurony\r\n1 v\xEC" "stup\r\n0.1 tolerance\r\n"
                  "0.5 rychlost 0.9\r\n10\r\n1000 epoch\r\n5 okno\r\n",
                  kTypical},
        SetupCase{"EmptyLineBeforeAValue", "\r\n2\r\n3\r\n\r\n\r\n1 x\r\n0.1\r\n0.5\r\n10\r\n1000\r\n\t\r\n5\r\n",
                  kTypical},
        SetupCase{"LfLineEnds", "2\n3 skryte\n1\n0.1\n0.5\n10\n1000\n5\n", kTypical},
        SetupCase{"CrLineEnds", "2\r3\r1\r0.1\r0.5\r10\r1000\r5", kTypical},
        SetupCase{"AfterTheEighthLineIsIgnored", "2\r\n3\r\n1\r\n0.1\r\n0.5\r\n10\r\n1000\r\n5\r\nx y z 1.5x\r\n",
                  kTypical},
        SetupCase{"SixteenBitFieldsKeepTheLowBits",
                  "40000\r\n65537\r\n-1\r\n1\r\n2\r\n65536\r\n40000\r\n$FFFF8000\r\n",
                  Setup(-25536, 1, -1, 1.0, 2.0, 0, 40000, -32768)},
        SetupCase{"FullRangeOfTheEpochLimit", "0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n$FFFFFFFF\r\n0\r\n",
                  Setup(0, 0, 0, 0, 0, 0, -1, 0)},
        SetupCase{"FormsOfNumbers", "$A\r\n+3\r\n-0\r\n.5\r\n5.\r\n$10\r\n2147483647\r\n-$2\r\n",
                  Setup(10, 3, 0, 0.5, 5.0, 16, 2147483647, -2)},
        SetupCase{"MissingValuesReadAsZero", "2\r\n3\r\n1 and no more\r\n", Setup(2, 3, 1, 0, 0, 0, 0, 0)},
        SetupCase{"Empty", "", Setup(0, 0, 0, 0, 0, 0, 0, 0)},
        SetupCase{"Byte26EndsTheSetup", "2\r\n3\x1a\r\n1\r\n0.1\r\n0.5\r\n10\r\n1000\r\n5\r\n",
                  Setup(2, 3, 0, 0, 0, 0, 0, 0)}),
    [](const testing::TestParamInfo<SetupCase>& info) { return std::string(info.param.name); });

struct BadSetup {
  const char* name;
  std::string text;
};
void PrintTo(const BadSetup& c, std::ostream* os) { *os << c.name; }

class TextReaderBadSetup : public TextReaderSetupFile, public testing::WithParamInterface<BadSetup> {};

TEST_P(TextReaderBadSetup, IsRuntimeError106AtSetupTxt) {
  dir.Write("setup.txt", GetParam().text);
  const Failure f = FailureOf([] { ReadSetup(); });
  EXPECT_EQ(f.code, 106);
  EXPECT_EQ(f.place.where, Where::kSetupTxt);
  EXPECT_EQ(f.place.what, What::kReadNumber);
}

// Each field accepts its own form of number: 2.0 is fine for a real and refused for an integer,
// $1F the other way round. A line without a value does not give zero: its first word is taken as
// the token and refused.
INSTANTIATE_TEST_SUITE_P(
    Files, TextReaderBadSetup,
    testing::Values(BadSetup{"RealInAnIntegerField", "2.0\r\n"}, BadSetup{"CommaInARealField", "2\r\n3\r\n1\r\n1,5\r\n"},
                    BadSetup{"TrailingLetter", "2\r\n3\r\n1\r\n0.1\r\n1.5x\r\n"},
                    BadSetup{"HexInARealField", "2\r\n3\r\n1\r\n$1F\r\n"},
                    BadSetup{"OutOfRange", "2\r\n3\r\n1\r\n0.1\r\n0.5\r\n10\r\n2147483648\r\n"},
                    BadSetup{"RemarkWithoutAValue", "2\r\nskryte 3\r\n"},
                    // An LF-only file read as one line would have hidden this.
                    BadSetup{"LfLineEndsReachTheBadValue", "2\n3\nx\n"}),
    [](const testing::TestParamInfo<BadSetup>& info) { return std::string(info.param.name); });

TEST_F(TextReaderSetupFile, MissingSetupIsRuntimeError2) {
  const Failure f = FailureOf([] { ReadSetup(); });
  EXPECT_EQ(f.code, 2);
  EXPECT_EQ(f.place.where, Where::kSetupTxt);
  EXPECT_EQ(f.place.what, What::kOpenRead);
  // The failed open must not leave an empty setup.txt behind.
  EXPECT_FALSE(dir.Exists("setup.txt"));
}

// ---- pattern texts into record files ----

class TextReaderConvert : public testing::Test {
 protected:
  ScratchDir dir;
  NetworkState state{LearningRule::kBatch};

  // With two inputs and one output, three numbers in the text make up a pattern. The counts must
  // be set before Allocate is called.
  void SetUp() override {
    state.setup.inputCount = 2;
    state.setup.outputCount = 1;
    state.setup.hiddenCount = 3;
    ASSERT_TRUE(state.Allocate());
  }

  // Converts `text` as data.txt into data.dat; the failure, if any.
  Failure Convert(const std::string& text) {
    // The reader is handed over unopened; ConvertPatterns opens it. Both the reader and the record
    // file are destroyed on return, before a test looks at data.dat.
    dir.Write("data.txt", text);
    TextReader reader(dir.File("data.txt"), Where::kDataTxt);
    RecordFile records(dir.File("data.dat"), Where::kDataDat);
    return FailureOf([&] { ConvertPatterns(state, reader, records); });
  }
  std::string Records() const { return dir.Read("data.dat"); }
};

TEST_F(TextReaderConvert, WritesEveryValueAsARecord) {
  EXPECT_EQ(Convert("1 2 3\r\n0.1\t-0\r\n\r\n-4.5\r\n").code, 0);
  // The explicit length of 36, six values of six bytes each, is needed because the zero bytes
  // would otherwise end the string early.
  EXPECT_EQ(Records(), std::string("\x81\0\0\0\0\0"
                                   "\x82\0\0\0\0\0"
                                   "\x82\0\0\0\0\x40"
                                   "\x7D\xCD\xCC\xCC\xCC\x4C"
                                   "\0\0\0\0\0\0"
                                   "\x83\0\0\0\0\x90",
                                   36));
  // The staging vectors hold the last pattern.
  EXPECT_EQ(state.inputs[0], RoundToReal6Precision(0.1));
  EXPECT_EQ(state.inputs[1], 0.0);
  EXPECT_EQ(state.targets[0], -4.5);
}

TEST_F(TextReaderConvert, LinesCarryNoMeaning) {
  // Both patterns are spread over several lines, with all three kinds of line end inside or
  // between them.
  EXPECT_EQ(Convert("1\r\n2\n3 4\r5 6\r\n").code, 0);
  EXPECT_EQ(Records(), test::Records({1, 2, 3, 4, 5, 6}));
}

TEST_F(TextReaderConvert, TrailingSeparatorsAreNoPattern) {
  EXPECT_EQ(Convert("1 2 3\r\n\r\n   \t\r\n  ").code, 0);
  EXPECT_EQ(Records(), test::Records({1, 2, 3}));
}

TEST_F(TextReaderConvert, EmptyAndBlankTextsGiveAnEmptyFile) {
  for (const char* text : {"", " \r\n\t\r\n", "\x1a" "1 2 3"}) {
    dir.Write("data.dat", test::Records({9, 9, 9}));  // emptied, not kept
    EXPECT_EQ(Convert(text).code, 0);
    EXPECT_TRUE(dir.Exists("data.dat"));
    EXPECT_EQ(Records(), "");
  }
}

TEST_F(TextReaderConvert, Byte26EndsThePatterns) {
  EXPECT_EQ(Convert("1 2 3\x1a" "4 5 6").code, 0);
  EXPECT_EQ(Records(), test::Records({1, 2, 3}));
}

TEST_F(TextReaderConvert, APatternCutShortIsRuntimeError100AndKeepsWhatWasRead) {
  // Inside a pattern a missing number is an error, unlike a plain ReadTextReal, which gives 0 at
  // the end of the text. The 4 was written before the lack was noticed and stays in the file.
  const Failure f = Convert("1 2 3 4");
  EXPECT_EQ(f.code, 100);
  EXPECT_EQ(f.place.where, Where::kDataTxt);
  EXPECT_EQ(Records(), test::Records({1, 2, 3, 4}));
}

TEST_F(TextReaderConvert, APatternCutShortByByte26IsRuntimeError100) {
  const Failure f = Convert("1 2 3 4 5\x1a 6");
  EXPECT_EQ(f.code, 100);
  EXPECT_EQ(f.place.where, Where::kDataTxt);
  EXPECT_EQ(Records(), test::Records({1, 2, 3, 4, 5}));
}

// Where the pattern cut short began, for the message: found again in the
// buffer (a text ended by a byte 26 keeps it) or read again from the file
// (past the reader's buffer, after line ends of every kind).
TEST_F(TextReaderConvert, APatternCutShortTellsWhereItBegan) {
  std::string far;
  for (const char* end : {"\r\n", "\r", "\n"})
    for (int n = 0; n < 10000; ++n) far += std::string("1 2 3") + end;
  struct Case {
    std::string text;
    // `read` is how many numbers of the unfinished pattern were found; line and column are those
    // of its first number.
    std::uint64_t read, line, column;
  } cases[] = {
      {"1 2 3\r\n4 5\x1a 6", 2, 2, 1},
      {"1 2 3\n\r\n  4", 1, 3, 3},
      {far + "4 5 6  7 -0.25", 2, 30001, 8},
  };
  for (const Case& c : cases) {
    dir.Write("data.txt", c.text);
    TextReader reader(dir.File("data.txt"), Where::kDataTxt);
    RecordFile records(dir.File("data.dat"), Where::kDataDat);
    // Filled in even though ConvertPatterns ends with an exception, so it has to live outside the
    // action.
    PatternCut cut;
    EXPECT_EQ(FailureOf([&] { ConvertPatterns(state, reader, records, &cut); }).code, 100);
    EXPECT_EQ(cut.read, c.read);
    TextToken first;
    // Turns the stored start back into a token with line, column and bytes, after the reader has
    // already reached the end of the text.
    ASSERT_TRUE(reader.TokenAt(cut.start, first));
    EXPECT_EQ(first.at.line, c.line);
    EXPECT_EQ(first.at.column, c.column);
    EXPECT_EQ(first.Bytes(), c.read == 1 ? "4" : c.line == 30001 ? "7" : "4");
  }
}

TEST_F(TextReaderConvert, ABadNumberIsRuntimeError106AndKeepsWhatWasRead) {
  // The 4 precedes the bad token and is already in the record file; the 6 after it is never
  // reached.
  const Failure f = Convert("1 2 3\r\n4 x 6\r\n");
  EXPECT_EQ(f.code, 106);
  EXPECT_EQ(f.place.where, Where::kDataTxt);
  EXPECT_EQ(f.place.what, What::kReadNumber);
  EXPECT_EQ(Records(), test::Records({1, 2, 3, 4}));
}

TEST_F(TextReaderConvert, AMissingTextCreatesNoRecordFile) {
  TextReader reader(dir.File("data.txt"), Where::kDataTxt);
  RecordFile records(dir.File("data.dat"), Where::kDataDat);
  // The text has to be opened before the record file is created, or a missing data.txt would leave
  // an empty data.dat.
  const Failure f = FailureOf([&] { ConvertPatterns(state, reader, records); });
  EXPECT_EQ(f.code, 2);
  EXPECT_EQ(f.place.where, Where::kDataTxt);
  EXPECT_FALSE(dir.Exists("data.dat"));
}

TEST_F(TextReaderConvert, ManyPatternsStream) {
  std::string text;
  std::vector<double> values;
  for (int p = 0; p < 20000; ++p) {
    // Each line has at least 10 bytes, so the text exceeds 200000 bytes and spans several read
    // buffers. The whole numbers and 0.25 have short exact binary forms, so the expected values
    // need no rounding.
    text += std::to_string(p) + " " + std::to_string(-p) + "\t0.25\r\n";
    values.insert(values.end(), {double(p), double(-p), 0.25});
  }
  EXPECT_EQ(Convert(text).code, 0);
  EXPECT_EQ(Records(), test::Records(values));
}

}  // namespace
}  // namespace bp
