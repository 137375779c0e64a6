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
#include "run/prepare_run.h"
#include "run/terminal_console.h"

namespace bp {
namespace {

// The version of the project (CMakeLists.txt), the same in all four programs.
constexpr const char* kVersion = BP_VERSION;

std::string HelpText(const Program& program) {
  const std::string name = Traits(program.rule).name;
  return "Použití: " + name + " [--help] [--version]\r\n" +
         "Učí třívrstvou neuronovou síť zpětným šířením chyby (" + Traits(program.rule).description +
         ").\r\n"
         "Pracuje v aktuálním adresáři: čte setup.txt, data.txt, datatest.txt a vahy.dat,\r\n"
         "zapisuje data.dat, datatest.dat, perform.txt, vysledek.txt, v2.txt, v2test.txt a vahy.dat.\r\n"
         "Po spuštění se ptá na jednu klávesu: N = učení od náhodných vah, P = pokračování\r\n"
         "v učení z vahy.dat, cokoli jiného = zpracování dat bez učení.";
}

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

int Run(const Program& program, int argc, char** argv) {
  for (int a = 1; a < argc; ++a) {
    const bool help = std::strcmp(argv[a], "--help") == 0;
    if (help || std::strcmp(argv[a], "--version") == 0) {
      TerminalConsole console;
      console.WriteFinalLine(Cp852(help ? HelpText(program) : std::string(Traits(program.rule).name) + " verze " + kVersion));
      return 0;
    }
  }

  TerminalConsole console;
  What step = What::kStartUp;  // the step of the run under way, for 203
  try {
    NetworkState state(program.rule);
    Random random;
    PrepareRun(state, console, random);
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
      LoadWeights(state);
      step = What::kTraining;
      if (key == 'P' || key == 'p') Train(program, state, console);
    }
    step = What::kReport;
    program.writeResults(state, console);
    return 0;
  } catch (const RuntimeError& error) {
    // The state is gone by now: every file holds what was written to it.
    console.WriteFinalLine(RuntimeErrorText(error));
    return error.code;
  } catch (const SetupRefused& refusal) {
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

}  // namespace

int RunProgram(const Program& program, int argc, char** argv) {
  OpenClosedStandardStreams();
  try {
    return Run(program, argc, argv);
  } catch (const std::exception&) {
    // The memory ran out before the run could begin: making the console, or
    // the text of --help. The line goes to the screen without allocating.
    char line[kRuntimeErrorTextSize];
    const std::size_t size = FormatRuntimeError({kHeapOverflow, {Where::kHeap, What::kStartUp}}, line);
    std::size_t written;
    WriteAll(STDOUT_FILENO, line, size, written);
    WriteAll(STDOUT_FILENO, kLineEnd.data(), kLineEnd.size(), written);
    return kHeapOverflow;
  }
}

}  // namespace bp
