#include "run/driver.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "common/cp852.h"
#include "common/file_io.h"
#include "common/real6.h"
#include "common/state_file.h"
#include "common/text_form.h"
#include "common/weights_file.h"
#include "run/file_messages.h"
#include "run/options.h"
#include "run/prepare_run.h"
#include "run/terminal_console.h"
#include "train/update_rules.h"

namespace bp {
namespace {

// The version of the project (CMakeLists.txt), the same in all four programs.
constexpr const char* kVersion = BP_VERSION;

void ShowPrompt(Console& console) {
  for (const char* line : {"Začínáte-li učit, stiskněte klávesu \"N\".",
                           "Pokračujete-li v učení, stiskněte klávesu \"P\".",
                           "Zadáte-li cokoli jiného, síť zpracuje data bez učení."}) {
    console.WriteString(Cp852(line));
    console.EndLine();
  }
}

// Training with its progress line on the console. However training ends,
// the progress line ends with it (its last epoch shown, its timer stopped)
// before anything else happens.
void Train(const Program& program, NetworkState& state, TerminalConsole& console) {
  struct EndOfProgress {
    TerminalConsole& console;
    ~EndOfProgress() { console.Flush(); }
  } end{console};
  program.trainNetwork(state, console);
}

}  // namespace

void DrawInitialWeights(NetworkState& s, Random& random) {
  for (std::size_t x = 0; x < s.weight1Size(); ++x)
    s.weight1[x] = Checked(static_cast<double>(RandomBelow(random, 100)) / 100.0 - 0.5, What::kInitialWeights);
  for (std::size_t x = 0; x < s.weight2Size(); ++x)
    s.weight2[x] = Checked(static_cast<double>(RandomBelow(random, 100)) / 100.0 - 0.5, What::kInitialWeights);
  if (HasSlopes(s.rule)) {
    std::fill_n(s.slope2, s.setup.hiddenCount, 1.0);
    std::fill_n(s.slope3, s.setup.outputCount, 1.0);
  }
}

namespace {

// A line for people on standard error, in the user's language; a message
// that cannot be had (no memory) is left out, the run's own lines are not.
template <typename Compose>
void Tell(TerminalConsole& console, Compose compose) {
  try {
    const std::string line = compose(LanguageOfLocale());
    if (!line.empty()) console.WriteMessage(line);
  } catch (const std::exception&) {
  }
}

// LoadWeights, with the messages of vahy.dat: a file too short for this
// network is noted in `problem` before its runtime error; one that fits
// neither this network with slopes nor without, but is long enough, is
// read as it is, after a warning. (Opened first to count its records,
// the file is only rewound by LoadWeights.)
void LoadWeightsTelling(NetworkState& s, TerminalConsole& console, std::optional<FileProblem>& problem) {
  s.weightsFile.OpenForReading();
  const std::uint64_t records = s.weightsFile.Records();
  const std::uint64_t needed = WeightRecords(s.setup, HasSlopes(s.rule));
  if (records < needed) {
    FileProblem short_file;
    short_file.problem = HasSlopes(s.rule) && records == WeightRecords(s.setup, false) ? Problem::kWeightsWithoutSlopes
                                                                                       : Problem::kWeightsTooShort;
    short_file.file = kVahyDat;
    short_file.count = records;
    short_file.total = needed;
    short_file.runtimeError = kDiskReadError;
    problem = short_file;
  } else if (const std::optional<FileProblem> warning = WeightsCountWarning(kVahyDat, records, s.setup)) {
    Tell(console, [&](Language language) { return MessageOf(*warning, language, MessageKind::kWarning); });
  }
  LoadWeights(s);
}

// Key P with --momentum or --rprop: the rule's state from vahy.state, or
// afresh with a warning.
void LoadRuleStateTelling(NetworkState& s, TerminalConsole& console) {
  StartRuleState(s);
  const StateOutcome outcome = LoadRuleState(s);
  if (outcome.reading == StateReading::kRead) return;
  StartRuleState(s);
  FileProblem warning;
  warning.file = kVahyState;
  warning.subject = s.training.update == UpdateRule::kRprop ? "--rprop" : "--momentum";
  warning.systemError = outcome.systemError;
  switch (outcome.reading) {
    case StateReading::kMissing: warning.problem = Problem::kStateMissing; break;
    case StateReading::kUnreadable: warning.problem = Problem::kStateUnreadable; break;
    case StateReading::kOtherWeights: warning.problem = Problem::kStateOfOtherWeights; break;
    default: warning.problem = Problem::kStateNotFitting; break;
  }
  Tell(console, [&](Language language) { return MessageOf(warning, language, MessageKind::kWarning); });
}

// --keep-best: which epoch's weights vahy.dat and the report hold.
void TellKeptEpoch(const NetworkState& s, TerminalConsole& console) {
  Tell(console, [&](Language language) {
    if (s.bestEpoch == 0)
      return Say(language, "--keep-best: no logging epoch was measured; vahy.dat holds the last weights",
                 "--keep-best: žádná epocha se záznamem nebyla změřena; vahy.dat obsahuje poslední váhy");
    std::string sum;
    AppendReal(sum, s.bestErrorSum, 0, 3);
    const std::string epoch = std::to_string(s.bestEpoch);
    return s.training.validation
               ? Say(language,
                     "--keep-best: vahy.dat and the report hold the weights of epoch " + epoch +
                         ", whose validation error sum " + sum + " is the lowest of the logging epochs",
                     "--keep-best: vahy.dat a zpráva obsahují váhy epochy " + epoch +
                         ", jejíž součet chyb na validační množině " + sum + " je nejnižší z epoch se záznamem")
               : Say(language,
                     "--keep-best: vahy.dat and the report hold the weights of epoch " + epoch +
                         ", whose test error sum " + sum + " is the lowest of the logging epochs",
                     "--keep-best: vahy.dat a zpráva obsahují váhy epochy " + epoch +
                         ", jejíž součet chyb na testovací množině " + sum + " je nejnižší z epoch se záznamem");
  });
}

int Run(const Program& program, const RunOptions& options) {
  TerminalConsole console;
  What step = What::kStartUp;  // the step of the run under way, for 203
  // What the readers know of a failure a file caused.
  std::optional<FileProblem> problem;
  try {
    NetworkState state(program.rule);
    Random random;
    PrepareRun(state, console, random, options, problem);
    ShowPrompt(console);
    state.modeKey = console.ReadKey();
    console.WriteChar(static_cast<char>(state.modeKey));
    console.EndLine();
    const char key = static_cast<char>(state.modeKey);
    step = What::kWeights;
    const bool learning = LearningKey(state.modeKey);
    if (key == 'N' || key == 'n') {
      DrawInitialWeights(state, random);
      StartRuleState(state);
    } else {
      LoadWeightsTelling(state, console, problem);
      if (learning && state.training.HasRuleState()) LoadRuleStateTelling(state, console);
    }
    step = What::kTraining;
    if (learning) {
      Train(program, state, console);
      if (state.training.keepBest) TellKeptEpoch(state, console);
    }
    step = What::kReport;
    program.writeResults(state, console);
    return 0;
  } catch (const RuntimeError& error) {
    // The state is gone by now: every file holds what was written to it.
    // First the file and the place, then the runtime-error line, the last.
    Tell(console, [&](Language language) {
      const std::optional<FileProblem> p = problem && problem->runtimeError == error.code ? problem : ProblemOf(error);
      return p ? MessageOf(*p, language) : std::string();
    });
    console.WriteFinalLine(RuntimeErrorText(error));
    return error.code;
  } catch (const SetupRefused& refusal) {
    if (problem) Tell(console, [&](Language language) { return MessageOf(*problem, language); });
    console.WriteFinalLine(refusal.message);
    return 1;
  } catch (const BreakRequest&) {
    return 255;
  } catch (const std::exception&) {
    // Memory (or another resource of the system) that could not be had
    // after start-up: everything a run needs is allocated with the state,
    // so this is rare. The state, freed by now, has left every file as
    // far as written.
    const RuntimeError error{kHeapOverflow, {Where::kHeap, step}};
    console.WriteFinalLine(RuntimeErrorText(error));
    return error.code;
  }
}

// Whether `path` and `name` lead to one file (both there).
bool IsFileOf(const std::string& path, const char* name) {
  const Place place{Where::kValidationTxt, What::kOpenRead};
  struct stat a {}, b {};
  for (auto [file, info] : {std::pair{path.c_str(), &a}, std::pair{name, &b}}) {
    const int fd = io::Open(file, O_RDONLY | O_NONBLOCK, place);
    if (fd < 0) return false;
    const bool known = io::Fstat(fd, *info, place);
    io::Close(fd, place);
    if (!known) return false;
  }
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The arguments: --help, --version, a mistake (exit 2), or the options of
// the run. Nothing is read or written but the answer.
int RunArguments(const Program& program, int argc, char** argv) {
  const ProgramTraits& traits = Traits(program.rule);
  // The locale is looked at only when there is a text to word.
  const bool texts = argc > 1;
  const Language language = texts ? LanguageOfLocale() : Language::kEnglish;
  CommandLine line = ReadCommandLine(argc, argv, traits, language);
  if (line.kind == CommandLine::Kind::kRun && !line.options.validationFile.empty() &&
      IsFileOf(line.options.validationFile, kDataValidDat)) {
    line.kind = CommandLine::Kind::kMistake;
    line.mistake = Say(language, "--validation names datavalid.dat, which the run makes from it",
                       "--validation jmenuje datavalid.dat, který z něj běh vytváří");
  }
  std::size_t written;
  auto write = [&](int fd, const std::string& text) { WriteAll(fd, text.data(), text.size(), written); };
  switch (line.kind) {
    case CommandLine::Kind::kHelp: write(STDOUT_FILENO, HelpText(traits, language)); return 0;
    case CommandLine::Kind::kVersion: write(STDOUT_FILENO, VersionText(traits, language, kVersion)); return 0;
    case CommandLine::Kind::kMistake:
      write(STDERR_FILENO, std::string(traits.name) + ": " + line.mistake + "\n" + UsageLine(traits, language) + "\n");
      return 2;
    case CommandLine::Kind::kRun: break;
  }
  return Run(program, line.options);
}

}  // namespace

int RunProgram(const Program& program, int argc, char** argv) {
  OpenClosedStandardStreams();
  try {
    return RunArguments(program, argc, argv);
  } catch (const std::exception&) {
    // The memory ran out before the run could begin: making the console, or
    // the texts of the arguments. The line goes to the screen without
    // allocating.
    char line[kRuntimeErrorTextSize];
    const std::size_t size = FormatRuntimeError({kHeapOverflow, {Where::kHeap, What::kStartUp}}, line);
    std::size_t written;
    WriteAll(STDOUT_FILENO, line, size, written);
    WriteAll(STDOUT_FILENO, kLineEnd.data(), kLineEnd.size(), written);
    return kHeapOverflow;
  }
}

}  // namespace bp
