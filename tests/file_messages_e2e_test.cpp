// The common mistakes in a run's files: each ends the run as it always has
// (the same standard output byte for byte, the runtime-error line the last
// of it, the same exit code), and before that one line on standard error
// names the file, for a text the line, the column and the token, what was
// expected and the runtime error, in English or with a Czech locale in
// Czech.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace bp::test {
namespace {

const std::string kXor = "0 0 0\r\n0 1 1\r\n1 0 1\r\n1 1 0\r\n";
// The settings of a 2-3-1 network, one per line. The record counts 13 and 17 in the weight-file
// cases belong to this network, so changing these values means changing those messages and file
// sizes too.
const std::string kThreeEpochs = SetupText({"2", "3", "1", "0.1", "0.5", "1", "2", "0"});
// Root passes over permission bits, so the write-protection cases run the program under another
// user and group with no extra groups. It must be defined above kCases, which stores its c_str():
// initialisation goes in order within a file, and the string outlives the tests.
const std::string kUnprivileged = "setpriv --reuid=65534 --regid=65534 --clear-groups";

struct MistakeCase {
  const char* name;
  const char* program;
  // A name given here replaces the default text or adds a file. A name ending in '/' makes a
  // folder, and an empty setup.txt means that the file is not created at all.
  std::map<std::string, std::string> files;  // over setup.txt, data.txt and datatest.txt of kThreeEpochs and kXor
  std::string key;
  const char* locale;   // shell words of the locale variables
  const char* prefix;   // before the program: a limit, another user
  bool folderReadOnly;  // the folder may not be written
  int exitCode;
  // It decides what must stand at the start of the output. Where trains is set as well, only the
  // start and the end are compared, so false there does not prove that no prompt came.
  bool prompted;     // the prompt and the key come before the last line
  std::string last;  // the last line of standard output (code page 852); "" after a report
  // Read only when last is not empty; it loosens the check from the whole rest of the output to
  // its end.
  bool trains;       // the progress lines come before the last line
  std::string message;  // standard error without its line end
};

// The code is padded to three digits: Error(2, "0001:0001") gives "Runtime error 002 at
// 0001:0001.", 31 characters, well within the buffer.
std::string Error(int code, const char* place) {
  char line[64];
  std::snprintf(line, sizeof line, "Runtime error %03d at %s.", code, place);
  return line;
}

// All records hold the same value because these cases turn on the number of records, not on what
// is in them.
std::string Weights(std::size_t records) { return Records(std::vector<double>(records, 0.25)); }

const MistakeCase kCases[] = {
    {"DecimalComma", "bpbatch", {{"data.txt", kXor + "1 0 1\r\n0.125   1,5 1\r\n"}}, "N", "", "", false, 106, false,
     Error(106, "0002:0007"), false,
     "data.txt:6:9: \"1,5\" is not a number: a real is digits with an optional full stop (runtime error 106)"},
    {"DecimalCommaInCzech", "bpbatch", {{"data.txt", "0 0,5 1\r\n"}}, "N", "LANG=cs_CZ.UTF-8", "", false, 106, false,
     Error(106, "0002:0007"), false,
     "data.txt:1:3: \"0,5\" není číslo: reálné číslo tvoří číslice s případnou desetinnou tečkou (běhová chyba 106)"},
    {"CsvCommas", "bponline", {{"data.txt", "0,0,0\r\n0,1,1\r\n"}}, "N", "", "", false, 106, false,
     Error(106, "0002:0007"), false,
     "data.txt:1:1: \"0,0,0\" is not a number: values are separated by blanks, tabs or line ends, not by commas or "
     "semicolons (runtime error 106)"},
    {"HeaderRow", "bpslope", {{"data.txt", "x1\tx2\txor\r\n" + kXor}}, "N", "", "", false, 106, false,
     Error(106, "0002:0007"), false,
     "data.txt:1:1: \"x1\" is not a number: the file holds numbers only, no header and no remarks (runtime error 106)"},
    {"NoteAfterTheValues", "bpbatch", {{"datatest.txt", "0 0 0\r\n0 1 1  # odd\r\n"}}, "N", "", "", false, 106, false,
     Error(106, "0003:0007"), false,
     "datatest.txt:2:8: \"#\" is not a number: the file holds numbers only, no header and no remarks (runtime error "
     "106)"},
    {"ByteOrderMark", "bpbatch", {{"data.txt", "\xEF\xBB\xBF" + kXor}}, "N", "", "", false, 106, false,
     Error(106, "0002:0007"), false,
     "data.txt:1:1: \"\\xEF\\xBB\\xBF0\" is not a number: the file begins with a UTF-8 byte-order mark (EF BB BF); "
     "save it without one (runtime error 106)"},
    {"CrLineEnds", "bpbatch", {{"data.txt", "0 0 0\r0 1 1\r1 0 1.0.1\r"}}, "N", "", "", false, 106, false,
     Error(106, "0002:0007"), false,
     "data.txt:3:5: \"1.0.1\" is not a number: a real is digits with an optional full stop (runtime error 106)"},
    {"ExponentBeyond63", "bpbatch", {{"data.txt", "0 0 1e64\n"}}, "N", "", "", false, 106, false,
     Error(106, "0002:0007"), false,
     "data.txt:1:5: \"1e64\" is out of range: the exponent lies between -63 and 63 (runtime error 106)"},
    // The values are read as a stream: a value missing on line 2 shifts
    // every pattern after it, and the last one is cut short.
    {"MissingValue", "bpbatch", {{"data.txt", "0 0 0\r\n0 1\r\n1 0 1\r\n1 1 0\r\n"}}, "N", "", "", false, 100, false,
     Error(100, "0002:0003"), false,
     "data.txt:4:3: the last pattern stops after 2 of its 3 values (it begins with \"1\"): a value is missing, or the "
     "counts in setup.txt do not match the data (runtime error 100)"},
    {"PatternCutShort", "bponline", {{"datatest.txt", "0 0 0\r\n0 1"}}, "N", "", "", false, 100, false,
     Error(100, "0003:0003"), false,
     "datatest.txt:2:1: the last pattern stops after 2 of its 3 values (it begins with \"0\"): a value is missing, or "
     "the counts in setup.txt do not match the data (runtime error 100)"},
    {"SetupMissing", "bpbatch", {{"setup.txt", ""}}, "N", "", "", false, 2, false, Error(2, "0001:0001"), false,
     "setup.txt: no such file: the settings must be in it (runtime error 2)"},
    {"SetupIntegerWithAPoint", "bpslope", {{"setup.txt", "2\r\n3.5 hidden\r\n"}}, "N", "", "", false, 106, false,
     Error(106, "0001:0007"), false,
     "setup.txt:2:1: \"3.5\" is not a number: hiddenCount is an integer, digits (or $ and hexadecimal digits) with no "
     "full stop (runtime error 106)"},
    {"SetupRemarkAlone", "bpslope", {{"setup.txt", "2\r\n# hidden neurons\r\n3\r\n"}}, "N", "", "", false, 106, false,
     Error(106, "0001:0007"), false,
     "setup.txt:2:1: \"#\" is not a number: a remark must follow its value on the value's line (here hiddenCount was "
     "expected) (runtime error 106)"},
    {"SetupIntegerOutOfRange", "bpbatch", {{"setup.txt", SetupText({"2", "3", "1", "0.1", "0.5", "1", "3000000000"})}},
     "N", "", "", false, 106, false, Error(106, "0001:0007"), false,
     "setup.txt:7:1: \"3000000000\" is out of range: epochLimit is an integer below 2147483648 in magnitude (or $ and "
     "at most 8 hexadecimal digits) (runtime error 106)"},
    {"SetupValueMissing", "bpbatch", {{"setup.txt", "2\r\n\r\n"}}, "N", "", "", false, 1, false,
     Cp("Nastavení odmítnuto: reportInterval (řádek 6 v \"setup.txt\") má hodnotu 0, povolený rozsah je 1 až 65535."), false,
     "setup.txt:3: the value of hiddenCount is missing: it and the values after it read as 0, and reportInterval 0 is "
     "refused (the programs take 1 to 65535)"},
    {"SetupRefusedInCzech", "bpslope", {{"setup.txt", SetupText({"2", "3", "1", "0.1", "0.5", "1", "2", "41"})}}, "N",
     "LC_MESSAGES=cs_CZ.UTF-8", "", false, 1, false,
     Cp("Nastavení odmítnuto: trendWindow (řádek 8 v \"setup.txt\") má hodnotu 41, povolený rozsah je -32768 až 40."), false,
     "setup.txt:8:1: trendWindow 41 bpslope odmítne: bere -32768 až 40"},
    {"WeightsMissing", "bpbatch", {}, "P", "", "", false, 2, true, Error(2, "0006:0001"), false,
     "vahy.dat: no such file: key P and an evaluation read the network of an earlier run from it (key N makes it) "
     "(runtime error 2)"},
    {"WeightsMissingInCzech", "bponline", {}, "x", "LANG=cs_CZ.UTF-8", "", false, 2, true, Error(2, "0006:0001"), false,
     "vahy.dat: soubor neexistuje: klávesa P i zpracování bez učení z něj čtou síť dřívějšího běhu (klávesa N ho "
     "vytvoří) (běhová chyba 2)"},
    {"WeightsShort", "bpbatch", {{"vahy.dat", Weights(10)}}, "P", "", "", false, 100, true, Error(100, "0006:0003"), false,
     "vahy.dat: 10 records; this network needs 13 (runtime error 100)"},
    {"WeightsWithoutSlopes", "bpslope", {{"vahy.dat", Weights(13)}}, "x", "", "", false, 100, true,
     Error(100, "0006:0003"), false,
     "vahy.dat: 13 records, as bpbatch and bponline write it for this network; bpslope needs 17, with the slopes "
     "(runtime error 100)"},
    {"WeightsWriteProtected", "bpbatch", {{"vahy.dat", Weights(13)}}, "P", "", kUnprivileged.c_str(), false, 5, true,
     Error(5, "0006:0001"), false, "vahy.dat: write-protected (runtime error 5)"},
    {"OutputIsAFolder", "bpbatch", {{"vahy.dat", Weights(13)}, {"v2.txt/", ""}}, "x", "", "", false, 5, true,
     Error(5, "0009:0002"), false, "v2.txt: is a folder, not a file (runtime error 5)"},
    {"FolderWriteProtected", "bponline", {}, "N", "", kUnprivileged.c_str(), true, 5, false, Error(5, "0004:0002"), false,
     "data.dat: cannot be made: the folder is write-protected (runtime error 5)"},
    // Ten thousand log lines against a file-size limit of 4 KiB.
    {"DiskFull", "bpbatch", {{"setup.txt", SetupText({"2", "3", "1", "0.1", "0.5", "1", "10000", "0"})}}, "N", "",
     "prlimit --fsize=4096", false, 101, false, Error(101, "0007:0004"), true,
     "perform.txt: the disk is full after 4,096 bytes (the file-size limit, ulimit -f) (runtime error 101)"},
    // A file of another network that is long enough is read as it is.
    {"WeightsOfAnotherNetwork", "bpbatch", {{"vahy.dat", Weights(20)}}, "x", "", "", false, 0, true, "", false,
     "vahy.dat: warning: 20 records fit neither this 2-3-1 network with slopes (17, as bpslope writes it) nor without "
     "(13, as bpbatch and bponline write it): written for another network? The programs read it all the same, its "
     "values in the wrong places"},
};

// GoogleTest finds this by the namespace of MistakeCase, so it must stay beside the type. Without
// it a failure would show the parameter as raw bytes.
void PrintTo(const MistakeCase& c, std::ostream* os) { *os << c.name; }

class FileMessageTest : public ::testing::TestWithParam<MistakeCase> {};

TEST_P(FileMessageTest, NamesThePlaceOnStandardErrorAndEndsTheRunAsBefore) {
  const MistakeCase& c = GetParam();
  ScratchDir dir;
  std::map<std::string, std::string> files = {
      {"setup.txt", kThreeEpochs}, {"data.txt", kXor}, {"datatest.txt", kXor}};
  // Assignment through the index covers both uses: an existing name gets the case's text, a new
  // name such as vahy.dat is added.
  for (const auto& [name, content] : c.files) files[name] = content;
  for (const auto& [name, content] : files) {
    if (name.back() == '/') {
      // A failure stops the test here, since without the folder the run would meet a different
      // situation from the one expected.
      ASSERT_EQ(::mkdir(dir.File(name).c_str(), 0755), 0);
    } else if (name == "setup.txt" && content.empty()) {
      // no setup.txt
    } else {
      dir.Write(name, content);
    }
  }
  if (c.files.count("vahy.dat") != 0) ::chmod(dir.File("vahy.dat").c_str(), 0444);  // written by root: another user may not
  // This has to follow the writing of the files: mode 0555 allows reading and entering the folder
  // but no new entries. The mode is opened again straight after the run, before any assertion can
  // leave the test.
  if (c.folderReadOnly) ::chmod(dir.path().c_str(), 0555);
  // The three variables are cleared first, as an inherited LC_ALL would override the case's
  // LC_MESSAGES or LANG and change the language of the message. The case's prefix comes before
  // env, so its user or limit passes on through env to the program.
  const std::string prefix = std::string(c.prefix) + " env -u LC_ALL -u LC_MESSAGES -u LANG " + c.locale;

  const RunResult run = RunProgram(c.program, dir, c.key, prefix);
  ::chmod(dir.path().c_str(), 0777);

  EXPECT_EQ(run.exitCode, c.exitCode);
  // The whole of standard error is compared, so a second line fails the test as surely as a wrong
  // one.
  EXPECT_EQ(run.errors, c.message + "\n");
  const std::string start = InformationLines() + (c.prompted ? PromptLines() + c.key + "\r\n" : "");
  // It must stop the test on a mismatch, because the substr below needs an output at least as long
  // as start.
  ASSERT_EQ(run.output.compare(0, start.size(), start), 0) << run.output;
  if (c.last.empty()) {
    // An empty last stands for a run that only warns, so the program must reach its normal closing
    // message.
    EXPECT_TRUE(EndsWith(run.output, ClosingMessage(c.program))) << run.output;
  } else if (c.trains) {
    EXPECT_TRUE(EndsWith(run.output, c.last + "\r\n")) << run.output.substr(run.output.size() - 80);
  } else {
    // Nothing may stand between the opening lines and the error line, nor after it.
    EXPECT_EQ(run.output.substr(start.size()), c.last + "\r\n");
  }
}

// The case name becomes the end of the test's name, as in ".../DecimalComma", so each must be
// unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Mistakes, FileMessageTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bp::test
