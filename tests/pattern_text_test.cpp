// Converting pattern texts a block at a time (run/pattern_text.h): the
// scanner on its own, and ConvertPatterns on drawn texts against the
// value-by-value conversion (ReadPatterns, each value written as it is
// read): the same records, the same runtime error, the same bad token or
// the same pattern cut short with its place, the same staging vectors, in
// blocks of every size, on one thread and on several.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/network_state.h"
#include "common/real6.h"
#include "common/record_file.h"
#include "run/pattern_text.h"
#include "run/prepare_run.h"
#include "run/text_reader.h"
#include "support/e2e.h"

namespace bp {
namespace {

using test::ScratchDir;

// What a conversion left: its error, the record file, the message's token
// and the staging vectors.
struct Converted {
  int code = 0;
  Place place{};
  std::string records;
  TextToken token;         // the bad token, or the first of the pattern cut short
  std::uint64_t read = 0;  // values of the pattern cut short
  std::vector<double> staging;

  bool operator==(const Converted& o) const {
    return code == o.code && place == o.place && records == o.records && token.at.offset == o.token.at.offset &&
           token.at.line == o.token.at.line && token.at.column == o.token.at.column && token.length == o.token.length &&
           token.Bytes() == o.token.Bytes() && read == o.read && staging == o.staging;
  }
};

std::ostream& operator<<(std::ostream& os, const Converted& c) {
  return os << "code " << c.code << ", " << c.records.size() / 6 << " records, token \"" << c.token.Bytes() << "\" ("
            << c.token.length << " bytes) at " << c.token.at.offset << " line " << c.token.at.line << " column "
            << c.token.at.column << ", " << c.read << " read";
}

class PatternTextTest : public testing::Test {
 protected:
  void TearDown() override { SetConversionPieces(std::size_t{1} << 18, 0); }

  static void Size(NetworkState& state, int in, int out) {
    state.setup.inputCount = static_cast<std::int16_t>(in);
    state.setup.hiddenCount = 1;
    state.setup.outputCount = static_cast<std::int16_t>(out);
    EXPECT_TRUE(state.Allocate());
  }

  static std::vector<double> Staging(const NetworkState& s) {
    std::vector<double> v(s.inputs, s.inputs + s.setup.inputCount);
    v.insert(v.end(), s.targets, s.targets + s.setup.outputCount);
    return v;
  }

  // What `convert(state, reader, records, cut)` leaves of `text`; with
  // `placed` the conversion tells where a pattern cut short began.
  template <typename Convert>
  Converted Run(const std::string& text, int in, int out, bool placed, Convert&& convert) {
    dir_.Write("data.txt", text);
    NetworkState state(LearningRule::kBatch);
    Size(state, in, out);
    Converted c;
    {
      TextReader reader(dir_.File("data.txt"), Where::kDataTxt);
      RecordFile records(dir_.File("data.dat"), Where::kDataDat);
      PatternCut cut;
      try {
        convert(state, reader, records, cut);
      } catch (const RuntimeError& error) {
        c.code = error.code;
        c.place = error.place;
        if (error.code == kInvalidNumericFormat) c.token = reader.BadToken();
        if (error.code == kDiskReadError) {
          c.read = cut.read;
          EXPECT_EQ(cut.first.has_value(), placed);
          TextToken at;  // the reader finds the token at the offset
          EXPECT_TRUE(reader.TokenAt(cut.start, at));
          c.token = cut.first ? *cut.first : at;
          EXPECT_EQ(at.at.offset, c.token.at.offset);
        }
      }
    }
    c.records = dir_.Read("data.dat");
    c.staging = Staging(state);
    return c;
  }

  // The value-by-value conversion.
  Converted ByValue(const std::string& text, int in, int out) {
    return Run(text, in, out, false,
               [&](NetworkState& state, TextReader& reader, RecordFile& records, PatternCut& cut) {
                 reader.Open();
                 records.Create();
                 ReadPatterns(reader, static_cast<std::size_t>(in + out), cut,
                              [&](std::size_t n, double value, std::string_view) {
                                (n < static_cast<std::size_t>(in) ? state.inputs[n] : state.targets[n - in]) = value;
                                records.Write(value);
                              });
                 reader.Close();
                 records.Close();
               });
  }

  // ConvertPatterns, in pieces of `piece` bytes on `threads` threads.
  Converted InBlocks(const std::string& text, int in, int out, std::size_t piece, int threads) {
    SetConversionPieces(piece, threads);
    return Run(text, in, out, true, [](NetworkState& state, TextReader& reader, RecordFile& records, PatternCut& cut) {
      ConvertPatterns(state, reader, records, &cut);
    });
  }

  ScratchDir dir_;
};

// A drawn text: tokens of every kind the reader meets, among them now and
// then one that is no real or a byte 26, and every kind of separator.
std::string DrawnText(std::mt19937_64& random, std::size_t tokens, int badPerMille, int stopPerMille) {
  static const char* const kCommon[] = {"0",
                                        "1",
                                        "0.5",
                                        "0.99609375",
                                        "-0.25",
                                        "+3",
                                        "12.",
                                        ".5",
                                        ".",
                                        "-.",
                                        "1e5",
                                        "1E-3",
                                        "1.5e+2",
                                        "0.0078125",
                                        "-0",
                                        "123456789012345678",
                                        "7",
                                        "1234567890123456789012",
                                        "0.000000000000000000001",
                                        "9.99999999"};
  static const char* const kBad[] = {"x", "1,5", "--1", "1e99", "$1F", "1.2.3", "e5", "+"};
  static const char* const kSeparators[] = {" ", " ", " ", "\t", "\r\n", "\n", "\r", "  ", "\x01", "\r\r\n"};
  std::string text;
  for (std::size_t t = 0; t < tokens; ++t) {
    const int kind = static_cast<int>(random() % 1000);
    if (kind < badPerMille) {
      text += kBad[random() % std::size(kBad)];
    } else if (kind < badPerMille + stopPerMille) {
      text += '\x1a';
    } else if (kind < badPerMille + stopPerMille + 8) {
      // A token longer than the 64 bytes converted, or than a block.
      const std::size_t length = 60 + random() % (random() % 4 == 0 ? 3000 : 100);
      text += "0.";
      for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('0' + random() % 10);
    } else if (kind < badPerMille + stopPerMille + 300) {
      // k / 256 as the benchmark's cases write it.
      const unsigned k = static_cast<unsigned>(random() % 256);
      std::string value = "0.";
      std::uint64_t fraction = k;
      for (int bits = 8; fraction != 0; --bits) {
        fraction *= 10;
        value += static_cast<char>('0' + (fraction >> 8));
        fraction &= 255;
      }
      text += k == 0 ? "0" : value;
    } else {
      text += kCommon[random() % std::size(kCommon)];
    }
    text += kSeparators[random() % std::size(kSeparators)];
  }
  if (random() % 4 == 0) text.pop_back();  // a last token without a separator after it
  return text;
}

TEST_F(PatternTextTest, ScannerTakesTokensAndStops) {
  struct Case {
    std::string text;
    bool last;
    ScanStop stop;
    std::size_t values, taken;
  } cases[] = {
      {"1 2 3", true, ScanStop::kNone, 3, 5},
      {"1 2 3", false, ScanStop::kUnfinished, 2, 4},
      {"1 2 3 ", false, ScanStop::kNone, 3, 6},
      {"1 2 x 3", true, ScanStop::kBadToken, 2, 4},
      {"1 2\x1a 3", true, ScanStop::kByte26, 2, 3},
      {"1 2 3 4", true, ScanStop::kFull, 3, 6},  // room for three
      {"0 0 0 0", true, ScanStop::kFull, 3, 6},
      {"0 0 1 0 0", true, ScanStop::kFull, 3, 6},
      {"0 0 0", true, ScanStop::kNone, 3, 5},
      {std::string(63, ' ') + "0 0", true, ScanStop::kNone, 2, 66},  // a "0" across 64 bytes
      {std::string(62, ' ') + "00 0", true, ScanStop::kNone, 2, 66},
      {std::string(100, ' ') + "0.5", false, ScanStop::kUnfinished, 0, 100},
      {std::string(70, '0') + " 2", true, ScanStop::kNone, 2, 72},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> out(6 * 3 + 8);
    const TextScan scan = ScanPatternText(c.text.data(), c.text.size(), c.last, out.data(), 3);
    EXPECT_EQ(scan.stop, c.stop) << c.text;
    EXPECT_EQ(scan.values, c.values) << c.text;
    EXPECT_EQ(scan.taken, c.taken) << c.text;
  }
}

TEST_F(PatternTextTest, DrawnTextsConvertAsValueByValue) {
  std::mt19937_64 random(21);
  struct Blocks {
    std::size_t piece;
    int threads;
  };
  const Blocks blocks[] = {{64, 1}, {100, 3}, {333, 8}, {1000, 2}, {std::size_t{1} << 18, 0}};
  int failures = 0, cuts = 0, stops = 0;
#ifdef BP_SANITIZED
  constexpr int kTexts = 150;
#else
  constexpr int kTexts = 600;
#endif
  for (int n = 0; n < kTexts && failures < 5; ++n) {
    const int in = 1 + static_cast<int>(random() % 5), out = static_cast<int>(random() % 3);
    const std::size_t tokens = random() % 4 == 0 ? 20000 : random() % 400;
    const std::string text = DrawnText(random, tokens, n % 3 == 0 ? 1 : 0, n % 5 == 0 ? 1 : 0);
    const Converted expected = ByValue(text, in, out);
    cuts += expected.code == kDiskReadError;
    stops += text.find('\x1a') != std::string::npos;
    for (const Blocks& b : blocks) {
      const Converted got = InBlocks(text, in, out, b.piece, b.threads);
      if (!(got == expected)) {
        ++failures;
        ADD_FAILURE() << "text " << n << " (" << text.size() << " bytes, " << in << "+" << out << "), pieces of "
                      << b.piece << " on " << b.threads << " threads: " << got << "; value by value " << expected;
      }
    }
  }
  EXPECT_GT(cuts, kTexts / 30);
  EXPECT_GT(stops, kTexts / 30);
}

// A large text of the benchmark's kind on several threads: the same records
// as on one.
TEST_F(PatternTextTest, LargeTextOnSeveralThreads) {
  std::mt19937_64 random(5);
  const std::string text = DrawnText(random, 400000, 0, 0) + "\r\n";
  const Converted one = InBlocks(text, 6, 2, std::size_t{1} << 18, 1);
  const Converted several = InBlocks(text, 6, 2, std::size_t{1} << 16, 5);
  EXPECT_EQ(one.code, several.code);
  EXPECT_TRUE(one.records == several.records);
  EXPECT_EQ(one.staging, several.staging);
}

}  // namespace
}  // namespace bp
