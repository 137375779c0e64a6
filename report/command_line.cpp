/*
 * Turns bpreport's command line into a summary, a CSV table, the network's outputs for new inputs,
 * a check of the folder, help or a version line, with an optional SVG curve beside the first
 * three. Control passes from RunBpreport to RunArguments, which settles the language, has
 * ParseOptions fill an Options, and hands that to CheckFolder or Run. Run opens its inputs through
 * one RunInputs, and the checks of standard output and of the picture's target ask that same
 * object, so they have to come after the opening. Failures travel as exceptions up to
 * RunArguments, which words them on standard error and returns 2.
 */
#include "report/command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_io.h"
#include "report/check.h"
#include "report/csv_table.h"
#include "report/learning_curve.h"
#include "report/predict.h"
#include "report/summary.h"
#include "report/units.h"

namespace bp::report {
namespace {

// The same number CheckFolder returns for errors, so a caller of --check sees 2 both for a bad
// folder and for a check that could not run.
constexpr int kExitError = 2;

// What the command line asked for. The defaults mean a summary of the current folder; ParseOptions
// refuses the combinations that make no sense, so Run does not test them again.
struct Options {
  // Empty unless --lang was given, in which case it overrides what the locale suggests.
  std::optional<Language> language;
  std::string folder;
  // Empty means no picture, so "--plot=" with nothing after it counts as not given.
  std::string plot;
  bool logScale = false;
  bool sums = false;  // the curve of the log's sums, not of the means per pattern
  bool raw = false;   // scaling.txt left out
  // Optional rather than a plain string, so that an empty name still counts as a request for
  // predictions.
  std::optional<std::string> predict;
  bool csv = false;
  // -1 stands for "not given" and selects the shortest exact form; 0 is a real request for whole
  // numbers, hence the tests with >= 0.
  int decimals = -1;
  bool check = false;  // --check: the folder before training (report/check.h)
  bool quiet = false;
};

// A mistake on the command line.
struct UsageError {
  // In the chosen language and without the "bpreport: " in front, which RunArguments adds together
  // with the hint about --help.
  std::string message;
};

// Both texts are UTF-8 and list the same options; a new option needs its lines in each. WriteText
// converts the text to the locale's encoding.
std::string HelpText(Language language) {
  if (language == Language::kCzech)
    return "Použití: bpreport [VOLBA]... [SLOŽKA]\n"
           "Shrne běh programu bpslope, bpbatch nebo bponline ve SLOŽCE (výchozí je\n"
           "aktuální složka) ze souborů setup.txt, vahy.dat, data.dat, datatest.dat,\n"
           "perform.txt a vysledek.txt, a když složku vytvořil bpimport, v jednotkách\n"
           "dat ze scaling.txt. Ve složce nic nemění.\n"
           "\n"
           "  --plot=SOUBOR.svg  zapíše navíc křivku učení z perform.txt jako SVG: střední\n"
           "                     čtvercovou chybu na vzor obou množin\n"
           "  --sums             křivka součtů chyb z perform.txt, jak jsou\n"
           "  --log              osa chyb křivky v mocninách deseti\n"
           "  --predict=SOUBOR   místo shrnutí vypíše výstupy sítě pro vstupy ze SOUBORU,\n"
           "                     jeden vzor na řádek (\"-\": standardní vstup); se\n"
           "                     scaling.txt řádky tabulky CSV a výstupy v jejích jednotkách\n"
           "  --csv              místo shrnutí vypíše vstupy, cíle, výstupy a chyby všech\n"
           "                     vzorů jako CSV\n"
           "  --raw              bez scaling.txt: vstupy a výstupy sítě, jak jsou\n"
           "  --decimals=N       hodnoty z --predict a --csv s N desetinnými místy\n"
           "                     (výchozí: nejkratší zápis, který se přečte přesně)\n"
           "  --check            místo shrnutí prověří před učením setup.txt, data.txt,\n"
           "                     datatest.txt a vahy.dat; návratový kód 0 bez nálezu,\n"
           "                     1 jen s varováními, 2 s chybami\n"
           "  --quiet            s --check vypíše jen chyby a varování\n"
           "  --lang=en|cs       jazyk textů (výchozí: podle locale)\n"
           "  -h, --help         vypíše tuto nápovědu a skončí\n"
           "  -V, --version      vypíše verzi a skončí\n"
           "\n"
           "Návratový kód: 0, když vše proběhlo, 2 při chybě (chybná volba, soubor chybí\n"
           "nebo neobsahuje, co do něj programy píší, výstup nelze zapsat).\n";
  return "Usage: bpreport [OPTION]... [FOLDER]\n"
         "Summarises a run of bpslope, bpbatch or bponline in FOLDER (the current\n"
         "folder by default) from setup.txt, vahy.dat, data.dat, datatest.dat,\n"
         "perform.txt and vysledek.txt, and when bpimport made the folder, in the\n"
         "data's own units from scaling.txt. Nothing in the folder is changed.\n"
         "\n"
         "  --plot=FILE.svg    also write the learning curve of perform.txt as SVG: the\n"
         "                     mean squared error per pattern of both sets\n"
         "  --sums             the curve of the error sums of perform.txt as they are\n"
         "  --log              the error axis of the curve in powers of ten\n"
         "  --predict=FILE     print the network's outputs for the inputs in FILE, one\n"
         "                     pattern a line (\"-\": standard input), instead of the\n"
         "                     summary; with scaling.txt rows of its CSV file, and the\n"
         "                     outputs in its units\n"
         "  --csv              print every pattern's inputs, targets, outputs and errors\n"
         "                     as CSV instead of the summary\n"
         "  --raw              leave scaling.txt out: the network's own inputs and outputs\n"
         "  --decimals=N       write the values of --predict and --csv with N decimals\n"
         "                     (default: the shortest that reads back exactly)\n"
         "  --check            instead of the summary, check setup.txt, data.txt,\n"
         "                     datatest.txt and vahy.dat before training; exit status 0\n"
         "                     when clean, 1 with warnings only, 2 with errors\n"
         "  --quiet            with --check, print only the errors and warnings\n"
         "  --lang=en|cs       the language of the texts (default: from the locale)\n"
         "  -h, --help         show this help and exit\n"
         "  -V, --version      show the version and exit\n"
         "\n"
         "Exit status: 0 when all went well, 2 on an error (a bad option, a file that is\n"
         "missing or does not hold what the programs write, an output that cannot be\n"
         "written).\n";
}

// For short messages, help and version. The text is converted as a whole first, because the length
// handed to WriteAll must be that of the converted bytes, which can differ from the UTF-8 length.
void WriteText(int fd, const std::string& utf8) {
  const std::string text = InLocaleEncoding(utf8);
  std::size_t written = 0;
  WriteAll(fd, text.data(), text.size(), written);
}

// The picture is SVG only: its name says so.
bool EndsInSvg(const std::string& name) {
  // Without this test the subtraction below would wrap around for a short name and substr would
  // throw.
  if (name.size() < 4) return false;
  std::string end = name.substr(name.size() - 4);
  // Lower case by hand for A to Z only, so the result does not hang on the locale: "curve.SVG"
  // passes under any of them.
  for (char& c : end) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return end == ".svg";
}

// Reads all the words before complaining, then throws the first mistake found as a UsageError.
// `language` is only for the wording of mistakes; the language asked for comes back in the
// Options. `help` and `version` are set to true when asked for and otherwise left alone, so the
// caller must start them at false.
Options ParseOptions(int argc, char** argv, Language language, bool& help, bool& version) {
  // The codes of the long options start above the range of a char, so none can be mistaken for
  // 'h', 'V', ':' or '?'.
  enum : int { kLang = 256, kPlot, kLog, kPredict, kCsv, kDecimals, kSums, kRaw, kCheck, kQuiet };
  static const option kLongOptions[] = {
      {"help", no_argument, nullptr, 'h'},          {"version", no_argument, nullptr, 'V'},
      {"lang", required_argument, nullptr, kLang},  {"plot", required_argument, nullptr, kPlot},
      {"log", no_argument, nullptr, kLog},          {"predict", required_argument, nullptr, kPredict},
      {"csv", no_argument, nullptr, kCsv},          {"decimals", required_argument, nullptr, kDecimals},
      {"sums", no_argument, nullptr, kSums},        {"raw", no_argument, nullptr, kRaw},
      {"check", no_argument, nullptr, kCheck},      {"quiet", no_argument, nullptr, kQuiet},
      {nullptr, 0, nullptr, 0},
  };
  // Returns the error instead of throwing it, so the loop can keep the first one and go on, while
  // the tests after the loop throw it at once.
  auto fail = [&](std::string_view english, std::string_view czech) -> UsageError {
    return UsageError{Say(language, english, czech)};
  };
  Options o;
  std::optional<UsageError> error;  // the first mistake
  // Keeps getopt_long from printing its own messages; the mistakes are worded here in the chosen
  // language. The ':' at the start of ":hV" belongs to this too: it makes a missing value come
  // back as ':' and not as '?', so the two get different messages.
  opterr = 0;
  optind = 1;
  for (;;) {
    const int before = optind;
    const int c = getopt_long(argc, argv, ":hV", kLongOptions, nullptr);
    if (c == -1) break;
    // The word getopt_long has just taken (an option's value may be the next one).
    const std::string word = Printable(argv[std::min(before, argc - 1)]);
    switch (c) {
      case 'h': help = true; break;
      case 'V': version = true; break;
      case kLang:
        if (std::strcmp(optarg, "en") == 0) {
          o.language = Language::kEnglish;
        } else if (std::strcmp(optarg, "cs") == 0) {
          o.language = Language::kCzech;
        } else if (!error) {
          error = fail("--lang takes en or cs, not \"" + Printable(optarg) + "\"",
                       "--lang bere en nebo cs, ne \"" + Printable(optarg) + "\"");
        }
        break;
      case kPlot: o.plot = optarg; break;
      case kLog: o.logScale = true; break;
      case kPredict: o.predict = optarg; break;
      case kCsv: o.csv = true; break;
      case kSums: o.sums = true; break;
      case kRaw: o.raw = true; break;
      case kCheck: o.check = true; break;
      case kQuiet: o.quiet = true; break;
      case kDecimals: {
        char* end = nullptr;
        // strtol sets errno only when the number is out of range and does not clear it otherwise,
        // so an old value would look like a failure.
        errno = 0;
        const long n = std::strtol(optarg, &end, 10);
        // The test of the first character refuses what strtol would let through: leading blanks, a
        // sign and, since '\0' is below '0', an empty value. The end pointer refuses "12x", and
        // the limit refuses 100. "07" is accepted and gives 7.
        if (*optarg < '0' || *optarg > '9' || *end != '\0' || errno != 0 || n > 99) {
          if (!error)
            error = fail("--decimals takes a whole number from 0 to 99, not \"" + Printable(optarg) + "\"",
                         "--decimals bere celé číslo od 0 do 99, ne \"" + Printable(optarg) + "\"");
        } else {
          o.decimals = static_cast<int>(n);
        }
        break;
      }
      case ':':
        if (!error) error = fail("option " + word + " needs a value", "volba " + word + " potřebuje hodnotu");
        break;
      // getopt_long returns '?' for an unknown option, for an ambiguous abbreviation and for a
      // value given to an option that takes none, as in "--csv=x"; all of them end here.
      default:
        if (!error) error = fail("unknown option " + word, "neznámá volba " + word);
        break;
    }
  }
  // getopt_long has moved the words that are not options to the end of argv, so the folder may
  // stand before or after the options. The first such word is the folder, a second one is a
  // mistake.
  for (int a = optind; a < argc; ++a) {
    if (a == optind) {
      o.folder = argv[a];
      if (o.folder.empty()) o.folder = ".";
    } else if (!error) {
      error = fail("one folder only, not also " + Printable(argv[a]), "jen jedna složka, ne ještě " + Printable(argv[a]));
    }
  }
  // Before the help is considered: "--help --bogus" is an error, not a help text.
  if (error) throw *error;
  // The rules on combinations below are skipped for help and version, so "--help --log" still
  // shows the help.
  if (help || version) return o;
  if (o.logScale && o.plot.empty()) throw fail("--log needs --plot", "--log potřebuje --plot");
  if (o.sums && o.plot.empty()) throw fail("--sums needs --plot", "--sums potřebuje --plot");
  if (!o.plot.empty() && !EndsInSvg(o.plot)) {
    // The name the picture could have, and the conversion to what was asked.
    const std::size_t slash = o.plot.rfind('/'), dot = o.plot.rfind('.');
    // A dot counts as the start of an extension only in the last part of the path and not as its
    // first character after a slash. "out/curve.png" has its slash at 3 and its dot at 9, so it
    // has one; "v1.2/curve" has its dot before the slash and "out/.png" right after it, so neither
    // has.
    const bool extension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string svg = Printable(extension ? o.plot.substr(0, dot) : o.plot) + ".svg";
    // With an extension the name asked for is itself the target of the conversion: "out/curve.png"
    // gives "out/curve.svg" and "out/curve.png". Without one, "curve" gives "curve.svg", and its
    // last four characters are exchanged to make "curve.png".
    const std::string png = extension ? Printable(o.plot) : svg.substr(0, svg.size() - 4) + ".png";
    throw fail("--plot writes SVG only, and \"" + Printable(o.plot) + "\" does not end in .svg: --plot=" + svg +
                   ", then rsvg-convert " + svg + " -o " + png + " for a PNG",
               "--plot zapisuje jen SVG a \"" + Printable(o.plot) + "\" nekončí na .svg: --plot=" + svg +
                   ", pak rsvg-convert " + svg + " -o " + png + " pro PNG");
  }
  if (o.decimals >= 0 && !o.predict && !o.csv)
    throw fail("--decimals needs --predict or --csv", "--decimals potřebuje --predict nebo --csv");
  // Both write their rows to standard output, so only one can be chosen. Either may be joined with
  // --plot, which has a file of its own.
  if (o.predict && o.csv) throw fail("--predict and --csv cannot be combined", "--predict a --csv nelze spojit");
  if (o.check && (o.predict || o.csv || !o.plot.empty()))
    throw fail("--check goes with no other output", "--check nelze spojit s jiným výstupem");
  if (o.quiet && !o.check) throw fail("--quiet needs --check", "--quiet potřebuje --check");
  return o;
}

// The checks of an output are counted with the picture's file operations.
constexpr Place kOutputCheck{Where::kPerformTxt, What::kCreate};

// The device and inode of an existing file, through the file layer; the
// file is opened without waiting, so that a FIFO does not hold it up.
bool Identity(const std::string& path, struct stat& info) {
  const int fd = io::Open(path.c_str(), O_RDONLY | O_NONBLOCK, kOutputCheck);
  // A file that is not there gives false, and so matches no output. Opening without O_CREAT keeps
  // the look itself from making the file.
  if (fd < 0) return false;
  const bool known = io::Fstat(fd, info, kOutputCheck);
  io::Close(fd, kOutputCheck);
  return known;
}

// An output that is one of the run's files or an input of this run; the
// error's text when it is.
std::optional<std::string> OntoAnInput(const std::string& name, const struct stat& output, const std::string& folder,
                                       const RunInputs& inputs, Language language) {
  for (const char* file : {kSetupTxt, kDataTxt, kDataTestTxt, kDataDat, kDataTestDat, kVahyDat, kPerformTxt,
                           kVysledekTxt, kV2Txt, kV2TestTxt, kDataValidDat, kPerformVTxt, kVahyState}) {
    struct stat info {};
    // Device and inode together name a file, so a link or another spelling of the path is
    // recognised as well; the inode alone could repeat on another device.
    if (Identity(RunFile(folder, file), info) && info.st_dev == output.st_dev && info.st_ino == output.st_ino)
      return name + Say(language, ": is the run's ", ": je soubor běhu ") + file +
             Say(language, "; bpreport never changes a file of the run", "; bpreport soubory běhu nikdy nemění");
  }
  // The list above covers the folder's own names; this covers inputs from elsewhere, such as the
  // file of --predict. It knows only what has been opened through `inputs` before the call.
  if (const std::string* input = inputs.Holding(output))
    return name + Say(language, ": bpreport reads this file (as " + Printable(*input) + ") and never writes over its input",
                      ": tento soubor bpreport čte (jako " + Printable(*input) + ") a svůj vstup nikdy nepřepíše");
  return std::nullopt;
}

// Standard output, when it is a file, is none of the inputs: checked before
// anything is written.
void CheckStandardOutput(const std::string& folder, const RunInputs& inputs, Language language) {
  struct stat info {};
  // A terminal or a pipe cannot be one of the files, so only a regular file is compared, as after
  // "bpreport >> perform.txt".
  if (::fstat(STDOUT_FILENO, &info) != 0 || !S_ISREG(info.st_mode)) return;
  if (const std::optional<std::string> onto =
          OntoAnInput(Say(language, "standard output", "standardní výstup"), info, folder, inputs, language))
    throw ReportError{*onto};
}

// Writes the picture to `path`, which must be none of the run's files and
// none of the inputs. The target is opened for writing only (a FIFO takes
// the picture as soon as someone reads it) and emptied only once it is
// known to be neither. Its file operations are counted with those of
// perform.txt, which the picture is drawn from.
void WritePlot(const std::string& path, const std::string& folder, const std::string& svg, const RunInputs& inputs,
               Language language) {
  // Takes the error number as an argument because errno may have changed by the time it is called,
  // for instance through the closing of the file.
  auto fail = [&](int error) { throw ReportError{Printable(path) + ": " + std::strerror(error)}; };
  // Opened without O_TRUNC, which would empty a file of the run before it could be compared.
  const int fd = io::Open(path.c_str(), O_WRONLY | O_CREAT, {Where::kPerformTxt, What::kCreate});
  if (fd < 0) fail(errno);
  struct stat target {};
  if (!io::Fstat(fd, target, {Where::kPerformTxt, What::kCreate})) {
    const int error = errno;
    io::Close(fd, {Where::kPerformTxt, What::kClose});
    fail(error);
  }
  // Compared through the open descriptor, so the file that was checked is the very one that is
  // written, whatever happens to the name in between.
  if (const std::optional<std::string> onto = OntoAnInput(Printable(path), target, folder, inputs, language)) {
    io::Close(fd, {Where::kPerformTxt, What::kClose});
    throw ReportError{*onto};
  }
  std::size_t written = 0;
  // Only a regular file has old contents to drop, and truncating a FIFO or a device would fail. If
  // emptying fails, && skips the writing.
  const bool emptied = !S_ISREG(target.st_mode) || io::Truncate(fd, 0, {Where::kPerformTxt, What::kCreate});
  const bool good = emptied && WriteAll(fd, svg.data(), svg.size(), written, {Where::kPerformTxt, What::kWrite});
  // Kept before the closing, which may set errno anew. It means something only when `good` is
  // false.
  const int error = errno;
  const bool closed = io::Close(fd, {Where::kPerformTxt, What::kClose});
  // The earlier failure is the one reported; errno is that of the closing only when emptying and
  // writing went well. A failed close counts, since some file systems report a write error only
  // then.
  if (!good || !closed) fail(good ? errno : error);
}

// The warnings of the bad lines of perform.txt, for standard error, in
// the locale's encoding.
std::string LogWarnings(const LogFigures& figures, const std::string& path, Language language) {
  std::string text;
  const std::string warning = "bpreport: " + Say(language, "warning: ", "varování: ");
  for (const std::string& message : figures.warnings) text += warning + message + "\n";
  // Lines that gave no pair of numbers. The messages kept may be fewer than that: with 1000 lines,
  // 990 of them read, and 3 messages, 10 were left out and the closing line speaks of 7 more. When
  // every such line has its message, no closing line is added.
  const std::uint64_t left = figures.lines - figures.read;
  if (left > figures.warnings.size()) {
    const std::uint64_t more = left - figures.warnings.size();
    text += warning + Printable(path) + ": " +
            Say(language, Count(Language::kEnglish, more, "more line", "more lines", "", "", "") + " left out",
                "vynecháno dalších řádků: " + std::to_string(more)) +
            "\n";
  }
  return InLocaleEncoding(text);
}

// Produces the summary, the CSV table or the predictions, and the picture if asked. The order is
// the point of it: read, check standard output, work out, write the picture, write the text, and
// last the warnings. A failure while reading therefore leaves nothing written.
int Run(const Options& o, Language language) {
  auto path = [&](const char* name) { return RunFile(o.folder, name); };
  // Every input is opened and checked before anything is written.
  RunInputs inputs(language);
  const RunSetup run = ReadSetupFile(inputs, path(kSetupTxt));
  const SetupParams& setup = run.setup();

  const bool summary = !o.predict && !o.csv;
  std::unique_ptr<PerformFile> log;
  // Empty when there is no perform.txt, which the summary can do without but a picture cannot.
  std::optional<LogFigures> figures;
  // With --validation the run also logged the validation set.
  std::unique_ptr<PerformFile> validationLog;
  std::optional<LogFigures> validationFigures;
  // --csv and --predict without a picture do not use the logs, so they are not opened and give no
  // warnings about them.
  if (summary || !o.plot.empty()) {
    log = std::make_unique<PerformFile>(inputs, path(kPerformTxt));
    if (log->exists()) figures = MeasureLog(*log);
    validationLog = std::make_unique<PerformFile>(inputs, path(kPerformVTxt), Where::kPerformVTxt, 1);
    if (validationLog->exists()) validationFigures = MeasureLog(*validationLog);
  }
  if (!o.plot.empty() && !figures)
    throw ReportError{Printable(path(kPerformTxt)) +
                      Say(language, ": no such file: no learning curve to plot", ": soubor neexistuje: není co kreslit")};
  // `figures` holds a value here, because the test before has thrown otherwise.
  if (!o.plot.empty() && figures->read == 0)
    throw ReportError{Printable(path(kPerformTxt)) +
                      (figures->lines == 0
                           ? Say(language, ": empty: no learning curve to plot", ": je prázdný: není co kreslit")
                           : Say(language, ": no line of two numbers: no learning curve to plot",
                                 ": žádný řádek dvou čísel: není co kreslit"))};

  // On the heap so that it can be let go as soon as the network has been built.
  auto weights = std::make_unique<WeightsInput>(inputs, path(kVahyDat), setup);
  // bpslope, whose file has slopes, keeps the shortest errorHistory.
  if (weights->slopes()) CheckSetupFor(run, HistoryCapacity(LearningRule::kSlopeBatch), language);
  Network network(setup, *weights, language);
  // Taken now because the summary needs the count after `weights` is gone.
  const std::size_t weight_records = weights->records();
  weights.reset();  // read: its mapping goes

  // The data's own terms, when bpimport made the folder.
  const std::optional<import::Scaling> scaling =
      o.raw ? std::nullopt : ReadRunScaling(inputs, path(kScalingTxt), setup);
  // Null when there is no scaling or --raw was given; the outputs are then in the network's own
  // values.
  const import::Scaling* terms = scaling ? &*scaling : nullptr;

  std::optional<PredictInput> predict;
  std::unique_ptr<PatternSet> training, test, validation;
  if (o.predict) predict = OpenPredictInput(inputs, *o.predict);
  // The picture of the means per pattern needs the sets' counts.
  if (!o.predict || (!o.plot.empty() && !o.sums)) {
    // With --predict both sets stay null unless a picture of the means is drawn; the code below
    // uses them only in cases that loaded them.
    training = std::make_unique<PatternSet>(inputs, path(kDataDat), Where::kDataDat, setup);
    test = std::make_unique<PatternSet>(inputs, path(kDataTestDat), Where::kDataTestDat, setup);
    // datavalid.dat, when a run made one, for the summary and the curve.
    if (!o.csv && validationFigures) {
      // A trial opening: a descriptor below 0 means no file, and `validation` stays null.
      // Otherwise it is closed again, since PatternSet is given the path and not this descriptor.
      const InputFile there = inputs.Open(path(kDataValidDat), Where::kDataValidDat, true);
      if (there.fd >= 0) {
        io::Close(there.fd, {Where::kDataValidDat, What::kClose});
        validation = std::make_unique<PatternSet>(inputs, path(kDataValidDat), Where::kDataValidDat, setup);
      }
    }
  }
  // Index 0 is the training set, 1 the test set and 2 the validation set. The divisor turns a sum
  // of errors from the log into a mean per pattern: a sum of 5 over 250 patterns is drawn as 0.02.
  CurveSets sets;
  sets.sums = o.sums;
  if (!o.plot.empty() && !o.sums) {
    for (int c = 0; c < 2; ++c) {
      sets.patterns[c] = (c == 0 ? training : test)->patterns();
      sets.divisor[c] = static_cast<double>(sets.patterns[c]);
      // An empty set has no mean and would divide by 0, so its curve is left out.
      sets.drawn[c] = sets.patterns[c] > 0;
    }
    if (validation) {
      sets.patterns[2] = validation->patterns();
      sets.divisor[2] = static_cast<double>(sets.patterns[2]);
      sets.drawn[2] = sets.patterns[2] > 0;
    }
    // One empty set is acceptable, the other is still drawn. A validation set alone does not make
    // a picture.
    if (!sets.drawn[0] && !sets.drawn[1])
      throw ReportError{Say(language,
                            "data.dat and datatest.dat hold no patterns: no mean squared error to plot (--sums plots "
                            "the sums of perform.txt)",
                            "data.dat a datatest.dat nemají žádné vzory: není co kreslit (--sums nakreslí součty "
                            "z perform.txt)")};
  }
  ReportClosing closing;
  if (summary) closing = ReadReportClosing(inputs, path(kVysledekTxt));
  // After the last input has been opened, so that `inputs` can recognise them all, and before the
  // first byte goes out.
  CheckStandardOutput(o.folder, inputs, language);

  Output out(1, Say(language, "standard output", "standardní výstup"));
  // The picture is written once everything it needs has been read, and
  // the warnings of the log after the output (made before it, so that
  // nothing can fail once it is written), so that standard error holds one
  // line alone when something fails.
  auto plot = [&] {
    if (o.plot.empty()) return;
    // The third curve needs a line that could be read in the validation log and, for means, the
    // number of patterns as divisor. If datavalid.dat is gone, the curve is drawn with --sums and
    // left out without it.
    const bool validated = validationFigures && validationFigures->read > 0 && (o.sums || validation);
    WritePlot(o.plot, o.folder,
              LearningCurveSvg(*log, *figures, static_cast<std::uint16_t>(setup.reportInterval), sets, o.logScale,
                               language, validated ? validationLog.get() : nullptr,
                               validated ? &*validationFigures : nullptr),
              inputs, language);
  };
  const std::string warnings =
      (figures ? LogWarnings(*figures, path(kPerformTxt), language) : std::string()) +
      (validationFigures ? LogWarnings(*validationFigures, path(kPerformVTxt), language) : std::string());
  auto warn = [&] {
    std::size_t written = 0;
    WriteAll(2, warnings.data(), warnings.size(), written);
  };

  if (predict) {
    // The picture comes before the rows, so if it cannot be written the error appears before any
    // row has gone out.
    plot();
    Predict(network, *predict, inputs, terms, o.decimals, out, language);
    out.Flush();
    warn();
    return 0;
  }
  if (o.csv) {
    // Ahead of the picture and the table, so that patterns it refuses stop the run with neither of
    // them written.
    CheckPatterns(network, *training, *test, language);
    plot();
    WritePatternTable(network, *training, *test, terms, o.decimals, out, language);
    out.Flush();
    warn();
    return 0;
  }

  RunReport report;
  report.setup = setup;
  report.weightRecords = weight_records;
  report.slopes = network.slopes();
  report.closing = closing;
  report.log = figures;
  // The groups come first, the class rules are found from them, and the measuring takes both; this
  // order cannot be changed.
  report.groups = OutputGroups(terms, setup.outputCount);
  report.rules = FindClassRules(report.groups, *training, *test, setup.inputCount);
  report.training = MeasureSet(network, *training, setup.tolerance, report.groups, report.rules.training, language);
  report.test = MeasureSet(network, *test, setup.tolerance, report.groups, report.rules.test, language);
  report.validationLog = validationFigures;
  if (validation) {
    // The same search with the validation set in the place of the test set; only the rule for that
    // second set is kept, as the training rule is already in the report.
    report.validationRules = FindClassRules(report.groups, *training, *validation, setup.inputCount).test;
    report.validation =
        MeasureSet(network, *validation, setup.tolerance, report.groups, report.validationRules, language);
  }
  // Made before the picture is written, so that a failure in measuring or wording leaves no
  // picture behind.
  const std::string text = SummaryText(report, language);
  plot();
  out.Write(InLocaleEncoding(text));
  out.Flush();
  warn();
  return 0;
}

// `language` is a reference so that RunBpreport still knows it when memory runs out and no message
// can be built here.
int RunArguments(int argc, char** argv, Language& language) {
  SetUpLocale();
  language = LanguageOfLocale();
  // The language first, so that every message is in it.
  for (int a = 1; a < argc; ++a) {
    // Words after "--" are not options. As in ParseOptions, the last --lang wins.
    if (std::strcmp(argv[a], "--") == 0) break;
    if (std::strcmp(argv[a], "--lang=cs") == 0 || (std::strcmp(argv[a], "--lang") == 0 && a + 1 < argc &&
                                                   std::strcmp(argv[a + 1], "cs") == 0))
      language = Language::kCzech;
    if (std::strcmp(argv[a], "--lang=en") == 0 || (std::strcmp(argv[a], "--lang") == 0 && a + 1 < argc &&
                                                   std::strcmp(argv[a + 1], "en") == 0))
      language = Language::kEnglish;
  }
  bool help = false, version = false;
  Options options;
  try {
    // Has a try of its own because only mistakes on the command line get the hint about --help.
    options = ParseOptions(argc, argv, language, help, version);
  } catch (const UsageError& error) {
    WriteText(2, "bpreport: " + error.message + "\n" +
                     Say(language, "Try 'bpreport --help'.\n", "Nápovědu vypíše 'bpreport --help'.\n"));
    return kExitError;
  }
  // Catches what the search above does not match, such as the abbreviation "--la=cs" that
  // getopt_long accepts.
  if (options.language) language = *options.language;
  if (help) {
    WriteText(1, HelpText(language));
    return 0;
  }
  if (version) {
    WriteText(1, std::string("bpreport ") + BP_VERSION + "\n");
    return 0;
  }
  try {
    // The result of the check, 0, 1 or 2, is the exit status as it stands.
    if (options.check) return CheckFolder(options.folder, options.quiet, language);
    return Run(options, language);
  } catch (const ReportError& error) {
    WriteText(2, "bpreport: " + error.message + "\n");
  } catch (const RuntimeError& error) {
    WriteText(2, "bpreport: " + RuntimeErrorText(error) + "\n");
  } catch (const std::bad_alloc&) {
    // Building this message allocates too. If that fails, the new bad_alloc leaves this function,
    // since handlers of the same try do not catch it, and RunBpreport takes over.
    WriteText(2, "bpreport: " + Say(language, "out of memory", "nedostatek paměti") + "\n");
  }
  return kExitError;
}

}  // namespace

// The outermost frame, which returns the exit status. English holds until RunArguments has read
// the locale, so a failure before that still has a language.
int RunBpreport(int argc, char** argv) {
  Language language = Language::kEnglish;
  try {
    return RunArguments(argc, argv, language);
  } catch (const std::bad_alloc&) {
    // Not even the message could be had: a line of its own, without
    // allocating (ASCII, so in any encoding).
    const std::string_view line = language == Language::kCzech ? "bpreport: nedostatek pameti\n" : "bpreport: out of memory\n";
    std::size_t written = 0;
    WriteAll(2, line.data(), line.size(), written);
    return kExitError;
  }
}

}  // namespace bp::report
