// The programs' command line: --help and --version in the user's language
// and in UTF-8; every mistake (an unknown option, a stray argument, a value
// missing or refused) one line naming it and the usage line on standard
// error, exit code 2 and nothing read or written; --seed S making new
// learning start from generator state S.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "support/e2e.h"

namespace bp::test {
namespace {

// Well-formed UTF-8, and not plain ASCII when `accents` (the Czech text).
bool IsUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length of the sequence. A continuation byte in its place, 0xC0 and
    // 0xC1 (only overlong forms) and 0xF5 upwards (beyond U+10FFFF) get 0 and are refused.
    const std::size_t length = b < 0x80                ? 1
                               : b >= 0xC2 && b < 0xE0 ? 2
                               : b >= 0xE0 && b < 0xF0 ? 3
                               : b >= 0xF0 && b < 0xF5 ? 4
                                                       : 0;
    // A sequence cut off by the end of the text is refused here, which also keeps text[i + n]
    // below within the text.
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t n = 1; n < length; ++n)
      if ((static_cast<unsigned char>(text[i + n]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

// A folder ready for a run, and what it holds, to see that nothing changed.
struct ReadyFolder {
  ScratchDir dir;
  ReadyFolder() {
    dir.Write("setup.txt", SetupText({"2", "3", "1", "0.1", "0", "1", "0", "0"}));  // one epoch, no learning
    dir.Write("data.txt", "0 0 0\r\n0 1 1\r\n1 0 1\r\n1 1 0\r\n");
    dir.Write("datatest.txt", "0 1 1\r\n");
  }
  // One "name=content" entry for each file, so that comparing two snapshots shows a changed, added
  // or removed file alike. The comparison depends on the order, so ListFiles must give the names
  // in the same order each time.
  std::vector<std::string> Contents() const {
    std::vector<std::string> contents;
    for (const std::string& name : ListFiles(dir)) contents.push_back(name + "=" + dir.Read(name));
    return contents;
  }
};

// ---- --help and --version ----

struct TextCase {
  // Becomes part of the test's name, where GoogleTest takes only letters, digits and underscores,
  // and must be unique in its table.
  const char* name;
  const char* environment;  // locale variables, shell words
  bool czech;
};

// The rows pin the precedence LC_ALL, then LC_MESSAGES, then LANG, with an empty variable counting
// as unset. The codeset in the locale's name must not matter: the ISO-8859-2 row still has to give
// UTF-8.
const TextCase kTexts[] = {
    {"NoLocale", "", false},
    {"CzechLang", "LANG=cs_CZ.UTF-8", true},
    {"CzechMessagesOverLang", "LANG=en_GB.UTF-8 LC_MESSAGES=cs_CZ.UTF-8", true},
    {"AllBeforeMessages", "LC_MESSAGES=cs_CZ.UTF-8 LC_ALL=en_US.UTF-8", false},
    {"EmptyAllIsNotSet", "LC_ALL= LANG=cs_CZ.ISO-8859-2", true},
    {"CzechWithoutCodeset", "LANG=cs", true},
};

class TextTest : public ::testing::TestWithParam<std::tuple<std::string, TextCase>> {};

TEST_P(TextTest, HelpAndVersionInTheUsersLanguageInUtf8TouchingNothing) {
  const auto& [program, c] = GetParam();
  ScratchDir empty;
  // The key N is handed over as for a real run, so the empty folder checked at the end shows that
  // the option did not lead on to learning.
  const ToolResult help = RunTool(program, "--help", empty.path(), "N", c.environment);
  const ToolResult version = RunTool(program, "--version", empty.path(), "N", c.environment);

  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(help.errors + version.errors, "");
  EXPECT_TRUE(IsUtf8(help.output)) << help.output;
  EXPECT_EQ(help.output.find('\r'), std::string::npos);
  // rfind from position 0 can match only at the very start, so a result of 0 means that the text
  // begins with the word.
  EXPECT_EQ(help.output.rfind(c.czech ? "Použití: " : "Usage: ", 0), 0u) << help.output;
  EXPECT_NE(help.output.find("[--seed S]"), std::string::npos);
  EXPECT_NE(help.output.find(c.czech ? "generátoru S" : "generator state S"), std::string::npos) << help.output;
  const std::string named = program + (c.czech ? " verze " : " ");
  EXPECT_EQ(version.output.rfind(named, 0), 0u) << version.output;
  // The first line feed must be the last byte, so the version is a single line. Empty output would
  // pass this check, since npos equals size() - 1 wrapped round, but the checks before and after
  // it refuse that.
  EXPECT_EQ(version.output.find('\n'), version.output.size() - 1) << version.output;
  // The 1 stands for the line feed: something must follow the name on the line.
  EXPECT_GT(version.output.size(), named.size() + 1);
  EXPECT_TRUE(ListFiles(empty).empty());
}

INSTANTIATE_TEST_SUITE_P(Texts, TextTest,
                         ::testing::Combine(::testing::ValuesIn(kPrograms), ::testing::ValuesIn(kTexts)),
                         [](const auto& info) { return std::get<0>(info.param) + "_" + std::get<1>(info.param).name; });

// ---- mistakes ----

struct MistakeCase {
  const char* name;
  const char* arguments;  // shell words
  const char* message;    // the first line, after "<program>: "
  // A row that leaves this out holds for all three programs; rows about RPROP name the programs
  // they fit.
  const char* programs = "bpslope bpbatch bponline";  // whose mistake it is
};

// The shell splits and unquotes the arguments, so the inner quotes of a row are its own; in the
// control character row its printf puts a real escape byte after "--", which the message must show
// as the four characters \x1B. Limits are tried one step outside, as 4294967296 for --seed. Where
// a row holds two mistakes, the message tells which is named. --momentum 0 still conflicts with
// --rprop, so being given counts, not the value. With --rprop-max 0.05 alone, the default first
// step 0.1 is what falls outside.
const MistakeCase kMistakes[] = {
    {"UnknownOption", "--bogus", "unknown option '--bogus'"},
    {"MistypedSeed", "--sed 5", "unknown option '--sed'"},
    {"AbbreviatedSeed", "--se=5", "unknown option '--se'"},
    {"ShortOption", "-h", "unknown option '-h'"},
    {"StrayArgument", "setup.txt", "unexpected argument 'setup.txt': the program takes options only"},
    {"ArgumentAfterTheOptions", "--seed 5 extra", "unexpected argument 'extra': the program takes options only"},
    {"ArgumentAfterDoubleDash", "-- --help", "unexpected argument '--help': the program takes options only"},
    {"SeedWithoutValue", "--seed", "option '--seed' needs a value"},
    {"SeedEmpty", "--seed=", "--seed takes a whole number from 0 to 4294967295, not ''"},
    {"SeedNegative", "--seed -1", "--seed takes a whole number from 0 to 4294967295, not '-1'"},
    {"SeedBeyond32Bits", "--seed=4294967296", "--seed takes a whole number from 0 to 4294967295, not '4294967296'"},
    {"SeedNotDecimal", "--seed 0x10", "--seed takes a whole number from 0 to 4294967295, not '0x10'"},
    {"SeedWithBlank", "'--seed= 5'", "--seed takes a whole number from 0 to 4294967295, not ' 5'"},
    {"ValueToHelp", "--help=yes", "option '--help' takes no value"},
    {"ControlCharactersShownSafely", "\"$(printf '%s\\033[2J' --)\"", "unknown option '--\\x1B[2J'"},
    {"MistakeBeforeHelp", "--bogus --help", "unknown option '--bogus'"},
    {"ValidationEmpty", "--validation=", "--validation takes the name of a pattern text, not ''"},
    {"ValidationWithoutName", "--validation", "option '--validation' needs a value"},
    {"ValueToKeepBest", "--keep-best=yes", "option '--keep-best' takes no value"},
    {"MaxEpochsZero", "--max-epochs 0", "--max-epochs takes a whole number from 1 to 2147483647, not '0'"},
    {"MaxEpochsBeyond32Bits", "--max-epochs=2147483648",
     "--max-epochs takes a whole number from 1 to 2147483647, not '2147483648'"},
    {"MomentumOne", "--momentum 1", "--momentum takes a real from 0 to below 1, not '1'"},
    {"MomentumNegative", "--momentum=-0.1", "--momentum takes a real from 0 to below 1, not '-0.1'"},
    {"MomentumDecimalComma", "--momentum 0,9", "--momentum takes a real from 0 to below 1, not '0,9'"},
    {"RpropOnline", "--rprop", "--rprop needs batch learning: bponline changes the weights after every pattern",
     "bponline"},
    {"RpropParameterOnline", "--rprop-max=5",
     "--rprop-max needs batch learning: bponline changes the weights after every pattern", "bponline"},
    {"MomentumWithRprop", "--rprop --momentum 0.5",
     "--momentum and --rprop do not go together: each is a rule of its own for the weight changes",
     "bpslope bpbatch"},
    {"ZeroMomentumWithRprop", "--momentum 0 --rprop",
     "--momentum and --rprop do not go together: each is a rule of its own for the weight changes",
     "bpslope bpbatch"},
    {"RpropParameterWithoutRprop", "--rprop-step 0.2 --rprop-min 0.1",
     "--rprop-step is a parameter of --rprop, which is not given", "bpslope bpbatch"},
    {"RpropIncreaseOne", "--rprop --rprop-increase 1", "--rprop-increase takes a real above 1, not '1'",
     "bpslope bpbatch"},
    {"RpropDecreaseOne", "--rprop --rprop-decrease=1", "--rprop-decrease takes a real between 0 and 1, not '1'",
     "bpslope bpbatch"},
    {"RpropStepZero", "--rprop --rprop-step 0", "--rprop-step takes a real above 0, not '0'", "bpslope bpbatch"},
    {"RpropFirstStepAboveMost", "--rprop --rprop-max 0.05",
     "the first step '0.1' lies outside --rprop-min '0.000001' to --rprop-max '0.05'", "bpslope bpbatch"},
    {"RpropLeastAboveMost", "--rprop --rprop-min=2 --rprop-max 1 --rprop-step 1.5",
     "the first step '1.5' lies outside --rprop-min '2' to --rprop-max '1'", "bpslope bpbatch"},
};

// The options of the usage line: bponline has no RPROP.
std::string UsageOptions(const std::string& program) {
  // The mistake tests compare the whole of standard error, so a new option, or a change in their
  // order, must be made here as well as in the programs.
  const std::string rprop =
      program == "bponline"
          ? ""
          : " [--rprop] [--rprop-increase F] [--rprop-decrease F] [--rprop-step D] [--rprop-min D] [--rprop-max D]";
  return " [--seed S] [--validation FILE] [--keep-best] [--max-epochs N] [--momentum M]" + rprop +
         " [--help] [--version]";
}

// Every mistake with every program whose mistake it is.
std::vector<std::tuple<std::string, MistakeCase>> Mistakes() {
  std::vector<std::tuple<std::string, MistakeCase>> cases;
  // Both the list and the name are padded with blanks, so that only a whole word matches. A row
  // for "bpslope bpbatch" therefore gives two cases and none for bponline.
  for (const std::string& program : kPrograms)
    for (const MistakeCase& c : kMistakes)
      if ((" " + std::string(c.programs) + " ").find(" " + program + " ") != std::string::npos)
        cases.emplace_back(program, c);
  return cases;
}

class MistakeTest : public ::testing::TestWithParam<std::tuple<std::string, MistakeCase>> {};

TEST_P(MistakeTest, NamesItWithTheUsageLineExits2AndTouchesNothing) {
  const auto& [program, c] = GetParam();
  ReadyFolder folder;
  const std::vector<std::string> before = folder.Contents();

  const ToolResult run = RunTool(program, c.arguments, folder.dir.path(), "N");

  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.output, "");
  // An exact comparison: one message line, one usage line and nothing more. For -h, bpbatch must
  // write "bpbatch: unknown option '-h'" and then its usage.
  EXPECT_EQ(run.errors, program + ": " + c.message + "\nUsage: " + program + UsageOptions(program) + "\n");
  EXPECT_EQ(folder.Contents(), before);
}

INSTANTIATE_TEST_SUITE_P(Mistakes, MistakeTest, ::testing::ValuesIn(Mistakes()),
                         [](const auto& info) { return std::get<0>(info.param) + "_" + std::get<1>(info.param).name; });

// A plain TEST can share the suite's name, because the parameterized one is registered as
// Mistakes/MistakeTest.
TEST(MistakeTest, InCzechWithACzechLocale) {
  ReadyFolder folder;
  const ToolResult run = RunTool("bpbatch", "--seed=x", folder.dir.path(), "N", "LANG=cs_CZ.UTF-8");
  EXPECT_EQ(run.exitCode, 2);
  // Only the message and the word for usage are translated; the option list stays the same, hence
  // UsageOptions again.
  EXPECT_EQ(
      run.errors,
      "bpbatch: --seed bere celé číslo od 0 do 4294967295, ne 'x'\nPoužití: bpbatch" + UsageOptions("bpbatch") + "\n");
}

// ---- --seed ----

class SeedTest : public ::testing::TestWithParam<std::string> {};

// The same seed, in either spelling, gives the same run byte for byte; no
// other seed does. With a learning rate of 0 vahy.dat keeps the initial
// weights: from state 0 the generator's draws 0, 56, 29, 76, 86, 17 give
// -0.5, 0.06, -0.21, 0.26, 0.36, -0.33 as the first six.
TEST_P(SeedTest, NewLearningStartsFromTheSeedsState) {
  const std::string program = GetParam();
  std::vector<std::string> runs;
  // The order matters, as the checks after the loop go by index: 1 is the other spelling, 2 the
  // largest seed allowed, 3 the same number with a leading zero.
  for (const char* arguments : {"--seed 0", "--seed=0", "--seed 4294967295", "--seed 00"}) {
    // A new folder for each run, so that no vahy.dat of the run before is there.
    ReadyFolder folder;
    const ToolResult run = RunTool(program, arguments, folder.dir.path(), "N");
    // ASSERT leaves the test at the first failed run, so the indices used after the loop exist.
    ASSERT_EQ(run.exitCode, 0) << arguments;
    EXPECT_EQ(run.errors, "");
    runs.push_back(run.output + "|" + folder.dir.Read("vahy.dat") + "|" + folder.dir.Read("vysledek.txt") + "|" +
                   folder.dir.Read("perform.txt"));
    // Only the first run is held against known weights; the others are compared with it.
    if (runs.size() == 1) {
      const std::vector<double> weights = ParseRecords(folder.dir.Read("vahy.dat"));
      // Must stay an ASSERT before the first six are taken, or a short vahy.dat would be read past
      // its end.
      ASSERT_EQ(weights.size(), WeightRecords(program));
      // Each weight is draw / 100 - 0.5: draw 56 gives 0.06 and draw 17 gives -0.33.
      const std::vector<double> first = {-0.5, 0.06, -0.21, 0.26, 0.36, -0.33};
      // The expected values take the way through Records and ParseRecords too, so both sides carry
      // the same rounding and can be compared exactly.
      EXPECT_EQ(std::vector<double>(weights.begin(), weights.begin() + 6), ParseRecords(Records(first)));
    }
  }
  EXPECT_EQ(runs[1], runs[0]);  // both spellings
  EXPECT_NE(runs[2], runs[0]);  // another state
  EXPECT_EQ(runs[3], runs[0]);  // the same number
}

// Only key N draws: P and an evaluation read vahy.dat as without a seed.
TEST_P(SeedTest, ChangesNothingElse) {
  const std::string program = GetParam();
  for (const char* key : {"P", "x"}) {
    // Two folders with the same files and weights; the runs in them differ only in --seed 7.
    ReadyFolder seeded, plain;
    for (const ReadyFolder* folder : {&seeded, &plain})
      folder->dir.Write("vahy.dat", Records(std::vector<double>(WeightRecords(program), 0.25)));
    const ToolResult a = RunTool(program, "--seed 7", seeded.dir.path(), key);
    const ToolResult b = RunTool(program, "", plain.dir.path(), key);
    EXPECT_EQ(a.exitCode, 0);
    EXPECT_EQ(a.output, b.output) << key;
    // Covers every file in the folders, vahy.dat included, so a seed that touched the weights or
    // any result would show here.
    EXPECT_EQ(seeded.Contents(), plain.Contents()) << key;
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, SeedTest, ::testing::ValuesIn(kPrograms));

}  // namespace
}  // namespace bp::test
