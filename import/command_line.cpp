/*
 * Turns the arguments of bpimport into a folder of training files and an exit code. RunBpimport
 * sets up the locale, has ParseOptions fill an Options, answers --help and --version itself, and
 * otherwise calls Run. Run reads the CSV file and perhaps a separate test file, builds the data
 * set, fills in the defaults that depend on it, writes the files and prints a summary. The input
 * is read and checked before the folder is made. Mistakes travel up as exceptions whose message is
 * already in the user's language, and RunBpimport adds the program name and returns the code.
 */
#include "import/command_line.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <getopt.h>
#include <new>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "common/file_io.h"
#include "common/real6.h"
#include "import/dataset.h"
#include "import/folder.h"

namespace bp::import {
namespace {

using report::Printable;
using report::Say;

constexpr int kExitError = 2;

// What the command line asks for. ParseOptions fills it, and Run later puts the missing defaults
// for hidden and rate into settings, so Summary can print the values really used.
struct Options {
  std::string csv;
  std::string out = ".";
  bool force = false;
  // No value means that the user left the choice open. Run passes the optional on as it is, and
  // the same holds for header.
  std::optional<char> delimiter;
  std::optional<bool> header;
  std::optional<std::string> testFile;
  ImportOptions import;
  Settings settings;
  // The defaults of these two depend on the numbers of inputs, outputs and training rows, known
  // only once the data set is built. The flags tell Run then whether the user has chosen already.
  bool hiddenGiven = false, rateGiven = false;
};

// Thrown by ParseOptions. The message has neither the program name nor a line end; RunBpimport
// adds both, and a hint to try --help that an ImportError does not get.
struct UsageError {
  std::string message;
};

// The defaults in both texts are typed out, not taken from the code, so a change to an option or a
// default has to be made in the Czech and in the English text too. Every language but Czech gets
// English.
std::string HelpText(Language language) {
  if (language == Language::kCzech)
    return "Použití: bpimport [VOLBA]... SOUBOR.csv\n"
           "Ze SOUBORU.csv udělá složku pro bpslope, bpbatch a bponline: setup.txt, data.txt,\n"
           "datatest.txt a scaling.txt (škálování, aby šlo vrátit zpět).\n"
           "\n"
           "  -o, --out=SLOŽKA         zapíše soubory do SLOŽKY (výchozí: aktuální složka)\n"
           "  -f, --force              přepíše soubory, které už ve složce jsou\n"
           "      --delimiter=ZNAK     comma, semicolon nebo tab (výchozí: podle souboru)\n"
           "      --header, --no-header  první řádek je / není záhlaví (výchozí: podle souboru)\n"
           "  -t, --target=SLOUPEC     cílový sloupec, jménem nebo číslem (lze opakovat;\n"
           "                           výchozí: poslední sloupec)\n"
           "  -i, --ignore=SLOUPEC     sloupec vynechá (lze opakovat)\n"
           "      --skip-bad           vadné řádky vynechá a spočítá místo chyby\n"
           "      --inputs=none        číselné vstupy neškáluje (výchozí: na 0 až 1)\n"
           "      --targets=LO,HI      číselné cíle škáluje na LO až HI (výchozí: 0.1,0.9)\n"
           "      --test-fraction=F    podíl řádků pro test (výchozí: 0.2)\n"
           "      --validation-fraction=F  podíl řádků pro validaci do datavalid.txt\n"
           "      --test=SOUBOR.csv    testovací řádky ze SOUBORU místo podílu\n"
           "      --seed=S             rozdělení řádků ze semínka S (výchozí: 1)\n"
           "      --hidden=N           skrytých neuronů (výchozí: polovina vstupů a výstupů, aspoň 3)\n"
           "      --rate=R             learningRate (výchozí: 10 / počet trénovacích vzorů, nejvýš 2)\n"
           "      --tolerance=T        tolerance (výchozí: 0.1)\n"
           "      --interval=N         reportInterval (výchozí: 20)\n"
           "      --epochs=N           epochLimit (výchozí: 5000)\n"
           "      --window=N           trendWindow (výchozí: 0)\n"
           "  -h, --help               vypíše tuto nápovědu a skončí\n"
           "  -V, --version            vypíše verzi a skončí\n"
           "\n"
           "Návratový kód: 0, když je složka zapsaná, 2 při chybě (chybná volba, vadný řádek,\n"
           "soubor, který už existuje, soubor, který nelze číst nebo zapsat).\n";
  return "Usage: bpimport [OPTION]... FILE.csv\n"
         "Makes a folder for bpslope, bpbatch and bponline from FILE.csv: setup.txt,\n"
         "data.txt, datatest.txt and scaling.txt (the scaling, so that it can be undone).\n"
         "\n"
         "  -o, --out=FOLDER         write the files into FOLDER (default: the current one)\n"
         "  -f, --force              replace files that are there already\n"
         "      --delimiter=CHAR     comma, semicolon or tab (default: found from the file)\n"
         "      --header, --no-header  the first row names the columns, or does not\n"
         "                           (default: found from the file)\n"
         "  -t, --target=COLUMN      a target column, by name or number (repeatable;\n"
         "                           default: the last column)\n"
         "  -i, --ignore=COLUMN      leave a column out (repeatable)\n"
         "      --skip-bad           leave bad rows out and count them instead of failing\n"
         "      --inputs=none        keep numeric inputs as they are (default: into 0..1)\n"
         "      --targets=LO,HI      scale numeric targets into LO..HI (default: 0.1,0.9)\n"
         "      --test-fraction=F    the share of the rows for testing (default: 0.2)\n"
         "      --validation-fraction=F  the share of the rows for datavalid.txt\n"
         "      --test=FILE.csv      the test rows from FILE.csv instead of a share\n"
         "      --seed=S             draw the split from seed S (default: 1)\n"
         "      --hidden=N           hidden neurons (default: half the inputs and outputs,\n"
         "                           at least 3)\n"
         "      --rate=R             learningRate (default: 10 / training patterns, at most 2)\n"
         "      --tolerance=T        tolerance (default: 0.1)\n"
         "      --interval=N         reportInterval (default: 20)\n"
         "      --epochs=N           epochLimit (default: 5000)\n"
         "      --window=N           trendWindow (default: 0)\n"
         "  -h, --help               show this help and exit\n"
         "  -V, --version            show the version and exit\n"
         "\n"
         "Exit status: 0 when the folder is written, 2 on an error (a bad option, a bad\n"
         "row, a file that is there already, a file that cannot be read or written).\n";
}

void WriteText(int fd, const std::string& utf8) {
  const std::string text = report::InLocaleEncoding(utf8);
  std::size_t written = 0;
  WriteAll(fd, text.data(), text.size(), written);
}

// std::to_chars without a precision gives the fewest digits that read back as the same double, so
// 0.1 stays "0.1". The longest such text has 24 characters, so the buffer cannot run out.
std::string Shortest(double value) {
  char text[64];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// A whole number from `low` to `high`.
template <typename T>
bool ParseWhole(const char* text, T low, T high, T& value) {
  // from_chars takes no leading space or plus sign and stops at the first character that does not
  // fit, so the test of result.ptr refuses "12x". A number too big for T shows in result.ec. The
  // range is tested when value is already overwritten: with limits 1 and 32767, "40000" returns
  // false but leaves 40000 in value, so a caller must not use it after a failure.
  const char* end = text + std::strlen(text);
  const std::from_chars_result result = std::from_chars(text, end, value);
  return end != text && result.ec == std::errc() && result.ptr == end && value >= low && value <= high;
}

// A real in the C form (a full stop), within the trainers' range.
bool ParseRealOption(const char* text, double& value) {
  // Nothing is split here; the ',' tells ParseNumber to take only the full stop as the decimal
  // mark, so "0,5" is refused. FitsTrainers comes second because value is set only when a number
  // was read.
  return ParseNumber(text, ',', value) == NumberForm::kNumber && FitsTrainers(value);
}

// Goes through all the options before it fails: the first mistake is kept and thrown after the
// loop. So a value stored by a case that also reported a mistake is not used, and a mistake beats
// --help wherever it stands. help and version are only ever set to true, so the caller must start
// them at false.
Options ParseOptions(int argc, char** argv, Language language, bool& help, bool& version) {
  // Numbers from 256 up lie above every char, so they cannot meet a short option's letter or the
  // ':' and '?' that getopt_long returns for errors.
  enum : int {
    kDelimiter = 256, kHeader, kNoHeader, kSkipBad, kInputs, kTargets, kTestFraction, kValidationFraction, kTest,
    kSeed, kHidden, kRate, kTolerance, kInterval, kEpochs, kWindow
  };
  // getopt_long also takes a shortened long name if it fits one entry only, so --val=0.1 works as
  // --validation-fraction. A full name wins over longer ones, which keeps --target apart from
  // --targets. A new entry can make a shortened name ambiguous. The row of nulls ends the table.
  static const option kLongOptions[] = {
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {"out", required_argument, nullptr, 'o'},
      {"force", no_argument, nullptr, 'f'},
      {"delimiter", required_argument, nullptr, kDelimiter},
      {"header", no_argument, nullptr, kHeader},
      {"no-header", no_argument, nullptr, kNoHeader},
      {"target", required_argument, nullptr, 't'},
      {"ignore", required_argument, nullptr, 'i'},
      {"skip-bad", no_argument, nullptr, kSkipBad},
      {"inputs", required_argument, nullptr, kInputs},
      {"targets", required_argument, nullptr, kTargets},
      {"test-fraction", required_argument, nullptr, kTestFraction},
      {"validation-fraction", required_argument, nullptr, kValidationFraction},
      {"test", required_argument, nullptr, kTest},
      {"seed", required_argument, nullptr, kSeed},
      {"hidden", required_argument, nullptr, kHidden},
      {"rate", required_argument, nullptr, kRate},
      {"tolerance", required_argument, nullptr, kTolerance},
      {"interval", required_argument, nullptr, kInterval},
      {"epochs", required_argument, nullptr, kEpochs},
      {"window", required_argument, nullptr, kWindow},
      {nullptr, 0, nullptr, 0},
  };
  Options o;
  std::optional<UsageError> error;  // the first mistake
  // Reads the global optarg, so it is only for options that take a value. --hidden=0 gives:
  // --hidden takes a whole number from 1 to 32767, not "0".
  auto bad = [&](std::string_view option, std::string_view english, std::string_view czech) {
    if (!error)
      error = UsageError{std::string(option) + Say(language, " takes ", " bere ") + Say(language, english, czech) +
                         Say(language, ", not \"", ", ne \"") + Printable(optarg) + "\""};
  };
  // Keeps getopt_long from printing messages of its own; the last two cases of the switch build
  // them in the user's language.
  opterr = 0;
  optind = 1;
  for (;;) {
    const int before = optind;
    // The colon at the front makes a missing value come back as ':' instead of '?', so the two
    // mistakes get different messages.
    const int c = getopt_long(argc, argv, ":hVo:ft:i:", kLongOptions, nullptr);
    if (c == -1) break;
    const std::string word = Printable(argv[std::min(before, argc - 1)]);
    switch (c) {
      case 'h': help = true; break;
      case 'V': version = true; break;
      case 'o': o.out = *optarg != '\0' ? optarg : "."; break;
      case 'f': o.force = true; break;
      case kDelimiter:
        o.delimiter = DelimiterOfName(optarg);
        if (*o.delimiter == 0) bad("--delimiter", "comma, semicolon or tab", "comma, semicolon nebo tab");
        break;
      case kHeader: o.header = true; break;
      case kNoHeader: o.header = false; break;
      case 't': o.import.targets.emplace_back(optarg); break;
      case 'i': o.import.ignored.emplace_back(optarg); break;
      case kSkipBad: o.import.skipBad = true; break;
      case kInputs:
        // scale names the default, so a later --inputs=scale takes back an earlier --inputs=none.
        if (std::strcmp(optarg, "none") == 0)
          o.import.scaleInputs = false;
        else if (std::strcmp(optarg, "scale") == 0)
          o.import.scaleInputs = true;
        else
          bad("--inputs", "none or scale", "none nebo scale");
        break;
      case kTargets: {
        // Cut at the first comma: "0.1,0.9" gives low 0.1 and high 0.9. Equal bounds are refused
        // like reversed ones, since all targets would fall on one value. The options change only
        // when both halves are good.
        const char* comma = std::strchr(optarg, ',');
        double low = 0, high = 0;
        if (comma == nullptr ||
            ParseNumber(std::string_view(optarg, static_cast<std::size_t>(comma - optarg)), ',', low) !=
                NumberForm::kNumber ||
            ParseNumber(comma + 1, ',', high) != NumberForm::kNumber || !(0 <= low && low < high && high <= 1)) {
          bad("--targets", "LO,HI with 0 <= LO < HI <= 1", "LO,HI, kde 0 <= LO < HI <= 1");
        } else {
          o.import.targetLow = low;
          o.import.targetHigh = high;
        }
        break;
      }
      case kTestFraction:
      case kValidationFraction: {
        // 0 is allowed and asks for no rows; 1 is refused, as one share would then take them all.
        // The sum is checked after the loop, when both shares are known whatever their order.
        double f = 0;
        if (ParseNumber(optarg, ',', f) != NumberForm::kNumber || f < 0 || f >= 1)
          bad(c == kTestFraction ? "--test-fraction" : "--validation-fraction", "a number from 0 to below 1",
              "číslo od 0 do méně než 1");
        else
          (c == kTestFraction ? o.import.testFraction : o.import.validationFraction) = f;
        break;
      }
      case kTest: o.testFile = optarg; break;
      case kSeed:
        // The type is named because 0 and UINT64_MAX differ in type and T could not be deduced.
        // For an unsigned type from_chars refuses a minus sign, so -1 does not wrap round to a
        // huge seed.
        if (!ParseWhole<std::uint64_t>(optarg, 0, UINT64_MAX, o.import.seed))
          bad("--seed", "a whole number from 0 to 18446744073709551615", "celé číslo od 0 do 18446744073709551615");
        break;
      case kHidden:
        if (!ParseWhole(optarg, 1, 32767, o.settings.hidden))
          bad("--hidden", "a whole number from 1 to 32767", "celé číslo od 1 do 32767");
        o.hiddenGiven = true;
        break;
      case kRate:
        // Below 1e-38 the trainers would read a rate of 0.
        if (!ParseRealOption(optarg, o.settings.rate) || o.settings.rate < 1e-38)
          bad("--rate", "a number from 1e-38 up", "číslo od 1e-38 výš");
        o.rateGiven = true;
        break;
      case kTolerance:
        if (!ParseRealOption(optarg, o.settings.tolerance) || o.settings.tolerance < 0)
          bad("--tolerance", "a number from 0 up", "číslo od 0 výš");
        break;
      case kInterval:
        if (!ParseWhole(optarg, 1, 65535, o.settings.interval))
          bad("--interval", "a whole number from 1 to 65535", "celé číslo od 1 do 65535");
        break;
      case kEpochs:
        if (!ParseWhole<std::int32_t>(optarg, 0, 2147483647, o.settings.epochs))
          bad("--epochs", "a whole number from 0 to 2147483647", "celé číslo od 0 do 2147483647");
        break;
      case kWindow:
        if (!ParseWhole(optarg, -32768, 40, o.settings.window))
          bad("--window", "a whole number from -32768 to 40", "celé číslo od -32768 do 40");
        break;
      case ':':
        if (!error) error = UsageError{Say(language, "option ", "volba ") + word + Say(language, " needs a value", " potřebuje hodnotu")};
        break;
      default:
        if (!error) error = UsageError{Say(language, "unknown option ", "neznámá volba ") + word};
        break;
    }
  }
  // GNU getopt_long moves the arguments that are not options to the end, unless POSIXLY_CORRECT is
  // set, so the CSV file may also stand before the options. A second name is reported only if no
  // option was wrong.
  for (int a = optind; a < argc; ++a) {
    if (a == optind) {
      o.csv = argv[a];
    } else if (!error) {
      error = UsageError{Say(language, "one CSV file only, not also ", "jen jeden soubor CSV, ne ještě ") +
                         Printable(argv[a])};
    }
  }
  if (error) throw *error;
  if (help || version) return o;
  if (o.csv.empty()) throw UsageError{Say(language, "no CSV file given", "chybí soubor CSV")};
  // 0.5 and 0.5 are each accepted above but refused together, because no row would be left to
  // train on. With a test file the test share does not count, and the validation share alone is
  // below 1 already.
  if (o.import.testFraction + o.import.validationFraction >= 1 && !o.testFile)
    throw UsageError{Say(language, "--test-fraction and --validation-fraction leave no rows for training",
                         "--test-fraction a --validation-fraction nenechají žádné řádky pro učení")};
  return o;
}

// The folder, made when it does not exist (its parent must). mkdir(2)
// is no operation on a file of the trainers, so it is called directly.
void MakeFolder(const std::string& folder, Language language) {
  if (Exists(folder)) return;
  if (::mkdir(folder.c_str(), 0777) != 0)
    throw ImportError{Printable(folder) + Say(language, ": the folder cannot be made: ", ": složku nelze vytvořit: ") +
                      std::strerror(errno)};
}

// The current folder adds nothing, so messages show "setup.txt" and not "./setup.txt"; "run" and
// "run/" both give "run/setup.txt". back() needs a folder that is not empty, which ParseOptions
// ensures by turning an empty --out into ".".
std::string Path(const std::string& folder, const char* name) {
  return folder == "." ? std::string(name) : folder + (folder.back() == '/' ? "" : "/") + name;
}

// What was done, for standard output.
std::string Summary(const Options& o, const Dataset& data, const CsvTable& table, const std::vector<FileToWrite>& files,
                    Language language) {
  using report::Count;
  const Scaling& scaling = data.scaling;
  std::string out = Printable(o.csv) + ": " +
                    Count(language, data.rows, "row used", "rows used", "použitý řádek", "použité řádky",
                          "použitých řádků") +
                    ", " + Count(language, scaling.columns.size(), "column", "columns", "sloupec", "sloupce", "sloupců") +
                    ", ";
  out += table.form.delimiter == ','   ? Say(language, "commas", "čárky")
         : table.form.delimiter == ';' ? Say(language, "semicolons", "středníky")
                                       : Say(language, "tabs", "tabulátory");
  out += Say(language, " between fields", " mezi poli");
  if (ReadsDecimalComma(table.form.delimiter)) out += Say(language, " (a decimal comma read)", " (čte i desetinnou čárku)");
  out += ", " + (table.form.header ? Say(language, "a header row", "se záhlavím") : Say(language, "no header row", "bez záhlaví")) +
         "\n";
  if (!data.skipped.empty())
    out += Say(language, "  left out: ", "  vynecháno: ") +
           Count(language, data.skipped.size(), "bad row", "bad rows", "vadný řádek", "vadné řádky", "vadných řádků") +
           Say(language, " (--skip-bad), each named on standard error", " (--skip-bad), každý uveden na standardním chybovém výstupu") +
           "\n";
  for (std::size_t c = 0; c < scaling.columns.size(); ++c) {
    const ColumnScaling& column = scaling.columns[c];
    out += "  " + std::to_string(c + 1) + " " + (column.name.empty() ? std::string() : Printable(column.name) + " ") + "- ";
    // constant and empty hold column indexes counted from 0, while the number printed is c + 1.
    const bool constant = std::find(data.constant.begin(), data.constant.end(), c) != data.constant.end();
    const std::string range = Say(language, "numbers from ", "čísla od ") + Shortest(column.min) +
                              Say(language, " to ", " do ") + Shortest(column.max);
    // An ignored column was either named with --ignore or has no value in any row; data.empty
    // tells which.
    if (column.role == Role::kIgnored) {
      const bool empty = std::find(data.empty.begin(), data.empty.end(), c) != data.empty.end();
      out += empty ? Say(language, "left out: empty in every row", "vynechán: v každém řádku prázdný")
                   : Say(language, "left out (--ignore)", "vynechán (--ignore)");
    } else {
      out += column.role == Role::kInput ? Say(language, "input: ", "vstup: ") : Say(language, "target: ", "cíl: ");
      if (column.kind == ColumnScaling::Kind::kClasses) {
        out += Count(language, column.classes.size(), "class", "classes", "třída", "třídy", "tříd") +
               (column.role == Role::kInput ? Say(language, ", one input each", ", každá jeden vstup")
                                            : Say(language, ", one output each", ", každá jeden výstup")) +
               " (0/1): ";
        for (std::size_t k = 0; k < column.classes.size(); ++k) out += (k > 0 ? ", " : "") + Printable(column.classes[k]);
      } else if (constant) {
        // min and max are equal here, so there is no range to stretch: the column is either kept
        // as it is or held at 0.
        out += Say(language, "the same number in every training row, ", "v každém trénovacím řádku totéž číslo, ") +
               Shortest(column.min) +
               (column.kind == ColumnScaling::Kind::kKept ? Say(language, ", kept", ", ponecháno")
                                                           : Say(language, ": kept at 0", ": stále 0"));
      } else if (column.kind == ColumnScaling::Kind::kKept) {
        out += range + Say(language, ", kept as they are", ", ponechána, jak jsou");
      } else {
        out += range + Say(language, ", scaled to ", ", škálována na ") + Shortest(column.low) + ".." + Shortest(column.high);
      }
    }
    out += "\n";
  }
  out += Say(language, "  split: ", "  rozdělení: ") +
         Count(language, data.training.size(), "training row", "training rows", "trénovací řádek", "trénovací řádky",
               "trénovacích řádků") +
         " (data.txt), " +
         Count(language, data.test.size(), "test row", "test rows", "testovací řádek", "testovací řádky",
               "testovacích řádků") +
         " (datatest.txt" + (o.testFile ? Say(language, ", from ", ", ze souboru ") + Printable(*o.testFile) : std::string()) +
         ")";
  if (!data.validation.lines.empty())
    out += ", " +
           Count(language, data.validation.size(), "validation row", "validation rows", "validační řádek",
                 "validační řádky", "validačních řádků") +
           " (datavalid.txt)";
  // The seed is left out when the test rows came from a file and there are no validation rows, as
  // there is then no draw to report.
  if (!o.testFile || !data.validation.lines.empty())
    out += Say(language, ", drawn with seed ", ", losováno se semínkem ") + std::to_string(o.import.seed) +
           (data.stratified ? Say(language, ", each class in its share", ", každá třída ve svém podílu") : "");
  out += "\n";
  const Settings& s = o.settings;
  // With 4 inputs, 3 hidden neurons and 1 output this reads 4-3-1. A rate the user did not give is
  // followed by the quotient behind it.
  out += Say(language, "  network: ", "  síť: ") + std::to_string(scaling.InputCount()) + "-" + std::to_string(s.hidden) +
         "-" + std::to_string(scaling.OutputCount()) + ", learningRate " + PatternToken(s.rate) +
         (o.rateGiven ? "" : " (" + PatternToken(kRateBudget) + " / " + std::to_string(data.training.size()) + ")") +
         ", tolerance " + PatternToken(s.tolerance) + ", reportInterval " + std::to_string(s.interval) +
         ", epochLimit " + std::to_string(s.epochs) + ", trendWindow " + std::to_string(s.window) + "\n";
  std::string names;
  // Joins the names as "a, b and c". For a path without a slash rfind gives npos, and npos + 1
  // wraps round to 0, so the whole name is taken; "run/data.txt" gives "data.txt".
  for (std::size_t n = 0; n < files.size(); ++n)
    names += (n == 0 ? "" : n + 1 == files.size() ? Say(language, " and ", " a ") : ", ") +
             Printable(files[n].path.substr(files[n].path.rfind('/') + 1));
  out += Say(language, "Wrote ", "Zapsáno ") + names +
         (o.out == "." ? Say(language, " in the current folder.", " do aktuální složky.")
                       : Say(language, " in ", " do složky ") + Printable(o.out) + ".") +
         "\n";
  out += Say(language, "Next, in that folder: printf N | bpbatch", "Dál v té složce: printf N | bpbatch");
  if (!data.validation.lines.empty()) out += " --validation datavalid.txt";
  out += Say(language, " (or bpslope, bponline), then bpreport\n", " (nebo bpslope, bponline), pak bpreport\n");
  return out;
}

// The order matters: what can go wrong with the input comes before MakeFolder, the search for
// files in the way comes before WriteFiles, and the summary, which says "Wrote", comes last.
// Errors leave as exceptions, so 0 is the only value returned.
int Run(Options& o, Language language) {
  const CsvTable table =
      ParseCsvTable(o.csv, ReadTextFile(o.csv, Where::kDataTxt, language), o.delimiter, o.header, language);
  // Stays empty without --test, and BuildDataset then gets a null pointer. The test file is parsed
  // with the same delimiter and header choices as the main one.
  std::optional<CsvTable> test;
  if (o.testFile)
    test = ParseCsvTable(*o.testFile, ReadTextFile(*o.testFile, Where::kDataTestTxt, language), o.delimiter, o.header,
                         language);
  const Dataset data = BuildDataset(table, test ? &*test : nullptr, o.import, language);
  // Written before the checks below, so the user learns of the bad rows even if the import then
  // fails.
  for (const std::string& skipped : data.skipped)
    WriteText(2, "bpimport: " + Say(language, "left out: ", "vynecháno: ") + skipped + "\n");

  const std::size_t inputs = data.scaling.InputCount(), outputs = data.scaling.OutputCount();
  // A column of classes takes one input or output for each class, so a single column with 40000
  // classes is over the limit however narrow the table is.
  if (inputs > 32767 || outputs > 32767)
    throw ImportError{Printable(o.csv) + Say(language, ": ", ": ") + std::to_string(inputs) +
                      Say(language, " inputs and ", " vstupů a ") + std::to_string(outputs) +
                      Say(language, " outputs; the trainers take at most 32767 of each",
                          " výstupů; trenéři berou nejvýš 32767 od každého")};
  // These have to wait for the data set. By the rule in the help text, 80 training rows give a
  // rate of 10 / 80 = 0.125, and 4 rows give the upper limit of 2, since 10 / 4 is above it.
  if (!o.hiddenGiven) o.settings.hidden = DefaultHidden(inputs, outputs);
  if (!o.rateGiven) o.settings.rate = DefaultRate(data.training.size());

  MakeFolder(o.out, language);
  std::vector<FileToWrite> files = {
      {Path(o.out, "setup.txt"), SetupText(data.scaling, o.settings, data.training.size(), o.rateGiven), Where::kSetupTxt},
      {Path(o.out, "data.txt"), PatternText(data.training, inputs, outputs), Where::kDataTxt},
      {Path(o.out, "datatest.txt"), PatternText(data.test, inputs, outputs), Where::kDataTestTxt},
  };
  if (!data.validation.lines.empty())
    files.push_back({Path(o.out, "datavalid.txt"), PatternText(data.validation, inputs, outputs), Where::kDataTestTxt});
  files.push_back({Path(o.out, "scaling.txt"), ScalingText(data.scaling), Where::kSetupTxt});
  // Collects all the names that are taken, so one message tells the user about them together. Only
  // files of this run are looked for: an old datavalid.txt does not stop a run without validation
  // rows.
  if (!o.force) {
    std::string there;
    for (const FileToWrite& file : files)
      if (Exists(file.path)) there += (there.empty() ? "" : ", ") + Printable(file.path);
    if (!there.empty())
      throw ImportError{there + Say(language, ": there already; --force replaces", ": už existuje; --force přepíše")};
  }
  WriteFiles(files, language);
  WriteText(1, Summary(o, data, table, files, language));
  return 0;
}

}  // namespace

int RunBpimport(int argc, char** argv) {
  // Comes first because the language is read from the locale and WriteText converts each message
  // to its encoding.
  report::SetUpLocale();
  const Language language = report::LanguageOfLocale();
  bool help = false, version = false;
  Options options;
  try {
    options = ParseOptions(argc, argv, language, help, version);
  } catch (const UsageError& error) {
    WriteText(2, "bpimport: " + error.message + "\n" +
                     Say(language, "Try 'bpimport --help'.\n", "Nápovědu vypíše 'bpimport --help'.\n"));
    return kExitError;
  }
  if (help) {
    WriteText(1, HelpText(language));
    return 0;
  }
  if (version) {
    WriteText(1, std::string("bpimport ") + BP_VERSION + "\n");
    return 0;
  }
  // An ImportError and a lack of memory become a message, and both handlers go on to the return of
  // the error code below. Any other exception passes on to the caller.
  try {
    return Run(options, language);
  } catch (const ImportError& error) {
    WriteText(2, "bpimport: " + error.message + "\n");
  } catch (const std::bad_alloc&) {
    WriteText(2, "bpimport: " + Say(language, "out of memory", "nedostatek paměti") + "\n");
  }
  return kExitError;
}

}  // namespace bp::import
