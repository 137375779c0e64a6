#include "run/options.h"

#include <cstring>

namespace bp {
namespace {

std::optional<Refusal> TakeSeed(RunOptions& options, std::string_view value) {
  std::uint64_t seed;
  if (!TakeWhole(value, 0, 4294967295u, seed))
    return Refusal{"a whole number from 0 to 4294967295", "celé číslo od 0 do 4294967295"};
  options.seed = static_cast<std::uint32_t>(seed);
  return std::nullopt;
}

constexpr OptionSpec kOptions[] = {
    {"seed", "S", &TakeSeed,
     "key N draws the initial weights from generator state S (0 to\n"
     "4294967295) instead of the time of day: the same S, the same run",
     "klávesa N losuje počáteční váhy od stavu generátoru S (0 až\n"
     "4294967295) místo od denní doby: stejné S, stejný běh"},
    {"help", nullptr, nullptr, "show this help and exit", "vypíše tuto nápovědu a skončí"},
    {"version", nullptr, nullptr, "show the version and exit", "vypíše verzi a skončí"},
};

const OptionSpec* Find(std::string_view name) {
  for (const OptionSpec& option : kOptions)
    if (name == option.name) return &option;
  return nullptr;
}

// An argument as a message quotes it: in single quotes, every byte that
// could act on a terminal shown as \xNN.
std::string Named(std::string_view argument) { return "'" + Printable(argument) + "'"; }

}  // namespace

bool TakeWhole(std::string_view value, std::uint64_t least, std::uint64_t most, std::uint64_t& number) {
  if (value.empty() || value.size() > 20) return false;
  number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (digit > most || number > (most - digit) / 10) return false;  // beyond `most`
    number = number * 10 + digit;
  }
  return number >= least;
}

CommandLine ReadCommandLine(int argc, char** argv, Language language) {
  CommandLine line;
  auto mistake = [&](const std::string& english, const std::string& czech) {
    line.kind = CommandLine::Kind::kMistake;
    line.mistake = Say(language, english, czech);
    return line;
  };
  bool options_end = false;
  for (int a = 1; a < argc; ++a) {
    const std::string_view argument = argv[a];
    if (options_end || argument.size() < 3 || argument.substr(0, 2) != "--") {
      if (!options_end && argument == "--") {
        options_end = true;
        continue;
      }
      if (!options_end && argument.size() > 1 && argument[0] == '-')
        return mistake("unknown option " + Named(argument), "neznámá volba " + Named(argument));
      return mistake("unexpected argument " + Named(argument) + ": the program takes options only",
                     "nečekaný argument " + Named(argument) + ": program bere jen volby");
    }
    const std::size_t equals = argument.find('=');
    const std::string_view name = argument.substr(2, equals == std::string_view::npos ? argument.npos : equals - 2);
    const OptionSpec* option = Find(name);
    const std::string spelt = "--" + std::string(name);
    if (option == nullptr)
      return mistake("unknown option " + Named(argument.substr(0, equals)),
                     "neznámá volba " + Named(argument.substr(0, equals)));
    std::string_view value;
    if (option->valueName == nullptr) {
      if (equals != std::string_view::npos)
        return mistake("option " + Named(spelt) + " takes no value", "volba " + Named(spelt) + " nebere hodnotu");
    } else if (equals != std::string_view::npos) {
      value = argument.substr(equals + 1);
    } else if (a + 1 < argc) {
      value = argv[++a];
    } else {
      return mistake("option " + Named(spelt) + " needs a value", "volba " + Named(spelt) + " potřebuje hodnotu");
    }
    if (option->take == nullptr) {
      line.kind = name == "help" ? CommandLine::Kind::kHelp : CommandLine::Kind::kVersion;
      return line;
    }
    if (const std::optional<Refusal> refusal = option->take(line.options, value))
      return mistake(spelt + " takes " + refusal->english + ", not " + Named(value),
                     spelt + " bere " + refusal->czech + ", ne " + Named(value));
  }
  return line;
}

std::string UsageLine(const ProgramTraits& program, Language language) {
  std::string line = Say(language, "Usage: ", "Použití: ") + program.name;
  for (const OptionSpec& option : kOptions) {
    line += std::string(" [--") + option.name;
    if (option.valueName != nullptr) line += std::string(" ") + option.valueName;
    line += "]";
  }
  return line;
}

std::string HelpText(const ProgramTraits& program, Language language) {
  std::string text = UsageLine(program, language) + "\n";
  if (language == Language::kCzech) {
    text += std::string("Učí třívrstvou neuronovou síť zpětným šířením chyby:\n") + program.description +
            ".\n"
            "Pracuje v aktuální složce: čte setup.txt, data.txt, datatest.txt a vahy.dat,\n"
            "zapisuje data.dat, datatest.dat, perform.txt, vysledek.txt, v2.txt, v2test.txt\n"
            "a vahy.dat. Po spuštění se ptá na jednu klávesu: N = učení od náhodných vah,\n"
            "P = pokračování v učení z vahy.dat, cokoli jiného = zpracování dat bez učení.\n\n";
  } else {
    text += std::string("Trains a three-layer neural network by back-propagation of errors:\n") +
            program.descriptionEnglish +
            ".\n"
            "It works in the current folder: it reads setup.txt, data.txt, datatest.txt and\n"
            "vahy.dat, and writes data.dat, datatest.dat, perform.txt, vysledek.txt, v2.txt,\n"
            "v2test.txt and vahy.dat. After start-up it asks for one key: N = learning from\n"
            "random weights, P = learning continued from vahy.dat, anything else = the data\n"
            "evaluated without learning.\n\n";
  }
  // The options of the table: the name (and value) in a column of its own.
  constexpr std::size_t kColumn = 14;
  for (const OptionSpec& option : kOptions) {
    std::string name = std::string("  --") + option.name;
    if (option.valueName != nullptr) name += std::string(" ") + option.valueName;
    name.resize(std::max(kColumn, name.size() + 2), ' ');
    std::string_view help = language == Language::kCzech ? option.helpCzech : option.helpEnglish;
    for (bool first = true; !help.empty(); first = false) {
      const std::size_t end = help.find('\n');
      text += (first ? name : std::string(kColumn, ' ')) + std::string(help.substr(0, end)) + "\n";
      help.remove_prefix(end == std::string_view::npos ? help.size() : end + 1);
    }
  }
  text += Say(language,
              "\nA file that ends a run is named on standard error (a text with the line, the\n"
              "column and the token) before the runtime-error line. Exit status: 0, the\n"
              "runtime error's code, 1 for a refused setup, 2 for a mistake in the arguments,\n"
              "255 after Ctrl-C.\n",
              "\nSoubor, který běh ukončí, se vypíše na standardní chybový výstup (u textu\n"
              "s řádkem, sloupcem a slovem) před řádkem běhové chyby. Návratový kód: 0, kód\n"
              "běhové chyby, 1 při odmítnutém nastavení, 2 při chybě v argumentech, 255 po\n"
              "Ctrl-C.\n");
  return text;
}

std::string VersionText(const ProgramTraits& program, Language language, const char* version) {
  return std::string(program.name) + Say(language, " ", " verze ") + version + "\n";
}

}  // namespace bp
