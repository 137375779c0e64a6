#include "run/driver.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <unistd.h>

#include "common/cp852.h"
#include "common/file_io.h"
#include "common/real6.h"
#include "common/weights_file.h"
#include "run/file_messages.h"
#include "run/options.h"
#include "run/prepare_run.h"
#include "run/terminal_console.h"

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

int Run(const Program& program, const RunOptions& options) {
  TerminalConsole console;
  What step = What::kStartUp;  // the step of the run under way, for 203
  // What the readers know of a failure a file caused.
  std::optional<FileProblem> problem;
  try {
    NetworkState state(program.rule);
    Random random;
    PrepareRun(state, console, random, options.seed, problem);
    ShowPrompt(console);
    state.modeKey = console.ReadKey();
    console.WriteChar(static_cast<char>(state.modeKey));
    console.EndLine();
    const char key = static_cast<char>(state.modeKey);
    step = What::kWeights;
    if (key == 'N' || key == 'n') {
      DrawInitialWeights(state, random);
      step = What::kTraining;
      Train(program, state, console);
    } else {
      LoadWeightsTelling(state, console, problem);
      step = What::kTraining;
      if (key == 'P' || key == 'p') Train(program, state, console);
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

// The arguments: --help, --version, a mistake (exit 2), or the options of
// the run. Nothing is read or written but the answer.
int RunArguments(const Program& program, int argc, char** argv) {
  const ProgramTraits& traits = Traits(program.rule);
  // The locale is looked at only when there is a text to word.
  const bool texts = argc > 1;
  const Language language = texts ? LanguageOfLocale() : Language::kEnglish;
  const CommandLine line = ReadCommandLine(argc, argv, language);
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
