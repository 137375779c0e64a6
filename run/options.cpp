/*
 * Turns the command line into a set of run options or one worded mistake, and prints the help from
 * the same table. Each row of the table pairs an option's name with its help in two languages and
 * the function that checks and stores its value. ReadCommandLine walks the arguments, finds the
 * row, settles where the value comes from and calls that function, which writes into the options
 * or hands back what it would have accepted. Rules between two options are checked after the last
 * argument, so their order on the line does not matter. The usage line and the help read the same
 * rows, leaving out those a program without batch learning refuses.
 */
#include "run/options.h"

#include <cstring>

#include "common/real6.h"
#include "run/text_reader.h"

namespace bp {
namespace {

// Like the other takers, it returns nothing on success, or the phrase that completes "--seed takes
// ..., not '...'" in both languages. The caller adds the option and the value, so the phrase names
// just what is accepted.
std::optional<Refusal> TakeSeed(RunOptions& options, std::string_view value) {
  // Left unset: TakeWhole may return false before writing it, so it is read after a true result
  // alone.
  std::uint64_t seed;
  if (!TakeWhole(value, 0, 4294967295u, seed))
    return Refusal{"a whole number from 0 to 4294967295", "celé číslo od 0 do 4294967295"};
  // The cast loses nothing, because the upper limit above is the largest 32-bit unsigned number.
  options.seed = static_cast<std::uint32_t>(seed);
  return std::nullopt;
}

std::optional<Refusal> TakeValidation(RunOptions& options, std::string_view value) {
  // Catches "--validation=" and an empty argument. Whether the file exists is not looked at here.
  if (value.empty()) return Refusal{"the name of a pattern text", "jméno textu se vzory"};
  options.validationFile = std::string(value);
  // The name and this flag are set together; the training options carry just the flag.
  options.training.validation = true;
  return std::nullopt;
}

std::optional<Refusal> TakeKeepBest(RunOptions& options, std::string_view) {
  options.training.keepBest = true;
  return std::nullopt;
}

std::optional<Refusal> TakeMaxEpochs(RunOptions& options, std::string_view value) {
  std::uint64_t epochs;
  // Zero is refused, and the upper limit is the largest std::int32_t, which keeps the cast below
  // exact.
  if (!TakeWhole(value, 1, 2147483647u, epochs))
    return Refusal{"a whole number from 1 to 2147483647", "celé číslo od 1 do 2147483647"};
  options.training.maxEpochs = static_cast<std::int32_t>(epochs);
  return std::nullopt;
}

// A real as data.txt holds one (rounded to the six-byte real) within
// (low, high), each end taken or not.
bool TakeReal(std::string_view value, double low, bool withLow, double high, bool withHigh, double& real) {
  // The range is tested on the real after rounding, not on the text. So 0.99999999999999, which
  // rounds to 1 in a six-byte real, is refused where 1 is excluded.
  if (!ParseReal(value, real)) return false;
  return (withLow ? real >= low : real > low) && (withHigh ? real <= high : real < high);
}

// Any real (ParseReal refuses one beyond the six-byte range).
constexpr double kAnyLarge = kMaxReal;

std::optional<Refusal> TakeMomentum(RunOptions& options, std::string_view value) {
  double momentum;
  if (!TakeReal(value, 0.0, true, 1.0, false, momentum))
    return Refusal{"a real from 0 to below 1", "reálné číslo od 0 do méně než 1"};
  // Kept apart from the rule, because --rprop before or after this option leaves kRprop in
  // `update`. Without the flag the clash of the two could not be seen after the loop. It is set
  // for --momentum 0 too, so that also clashes with --rprop.
  options.momentumGiven = true;
  options.training.momentum = momentum;
  // --momentum 0 is the plain rule: the same bytes, no vahy.state.
  if (options.training.update != UpdateRule::kRprop)
    options.training.update = momentum == 0.0 ? UpdateRule::kPlain : UpdateRule::kMomentum;
  return std::nullopt;
}

std::optional<Refusal> TakeRprop(RunOptions& options, std::string_view) {
  // Replaces whatever rule --momentum chose before; TakeMomentum in turn leaves kRprop alone, so
  // the outcome is the same in either order.
  options.training.update = UpdateRule::kRprop;
  return std::nullopt;
}

// The RPROP parameters: each a real in its range.
template <int kWhich>
std::optional<Refusal> TakeRpropParameter(RunOptions& options, std::string_view value) {
  // The order follows kWhich in the table's rows: TakeRpropParameter<2> is --rprop-step. A name
  // moved here without its row would put the wrong option into a message.
  static constexpr const char* kNames[] = {"--rprop-increase", "--rprop-decrease", "--rprop-step", "--rprop-min",
                                           "--rprop-max"};
  // Remembers the first parameter given, for the message when --rprop is missing. It cannot be
  // refused here, since --rprop may still follow.
  if (options.rpropParameter.empty()) options.rpropParameter = kNames[kWhich];
  TrainingOptions& t = options.training;
  double real;
  if constexpr (kWhich == 0) {
    if (!TakeReal(value, 1.0, false, kAnyLarge, true, real)) return Refusal{"a real above 1", "reálné číslo nad 1"};
    t.increase = real;
  } else if constexpr (kWhich == 1) {
    if (!TakeReal(value, 0.0, false, 1.0, false, real))
      return Refusal{"a real between 0 and 1", "reálné číslo mezi 0 a 1"};
    t.decrease = real;
  } else {
    // The three step sizes share one range, and how they relate is checked after the loop. The
    // text is kept beside the number so that a message can quote the size as the user typed it.
    if (!TakeReal(value, 0.0, false, kAnyLarge, true, real)) return Refusal{"a real above 0", "reálné číslo nad 0"};
    (kWhich == 2 ? t.first : kWhich == 3 ? t.least : t.most) = real;
    (kWhich == 2 ? options.firstText : kWhich == 3 ? options.leastText : options.mostText) = std::string(value);
  }
  return std::nullopt;
}

// A row without a value name is a flag; a row without a function ends the reading at once (help,
// version). The last `true` marks an option for batch learning. Line ends in a help text are where
// HelpText indents again. Limits and defaults in the texts are repeated from the takers and the
// constructor, so a change to one needs the other.
constexpr OptionSpec kOptions[] = {
    {"seed", "S", &TakeSeed,
     "key N draws the initial weights from generator state S\n"
     "(0 to 4294967295) instead of the time of day: the same S,\n"
     "the same run",
     "klávesa N losuje počáteční váhy od stavu generátoru S\n"
     "(0 až 4294967295) místo od denní doby: stejné S, stejný běh"},
    {"validation", "FILE", &TakeValidation,
     "a third pattern text, in the form of data.txt, made into\n"
     "datavalid.dat: its error sum of each logging epoch goes\n"
     "to performv.txt, and the trend rule and --keep-best\n"
     "watch it instead of the test error",
     "třetí text se vzory ve tvaru data.txt, převedený do\n"
     "datavalid.dat: jeho součet chyb každé epochy se záznamem\n"
     "jde do performv.txt a pravidlo trendu i --keep-best\n"
     "sledují jej místo testovací chyby"},
    {"keep-best", nullptr, &TakeKeepBest,
     "at the end, vahy.dat and the report hold the weights of\n"
     "the logging epoch with the lowest validation error sum\n"
     "(without --validation: test error sum)",
     "na konci jsou ve vahy.dat a ve zprávě váhy epochy se\n"
     "záznamem s nejnižším součtem chyb na validační množině\n"
     "(bez --validation na testovací)"},
    {"max-epochs", "N", &TakeMaxEpochs,
     "learning ends after epoch N at the latest, whatever\n"
     "the rule (1 to 2147483647)",
     "učení skončí nejpozději po epoše N, ať platí kterékoli\n"
     "pravidlo (1 až 2147483647)"},
    {"momentum", "M", &TakeMomentum,
     "every weight change (and slope change) adds M times\n"
     "the previous one (0 <= M < 1; 0 is the plain rule);\n"
     "the previous changes are kept in vahy.state for key P",
     "ke každé změně váhy (i strmosti) se přičte M-násobek\n"
     "předchozí změny (0 <= M < 1; 0 je obyčejné pravidlo);\n"
     "předchozí změny se uchovávají ve vahy.state pro klávesu P"},
    {"rprop", nullptr, &TakeRprop,
     "iRprop-: every weight (and slope) moves by a step of its\n"
     "own the way the epoch's summed step points; learningRate\n"
     "plays no part; the steps are kept in vahy.state for key P",
     "iRprop-: každá váha (i strmost) se posune o vlastní krok\n"
     "ve směru součtu kroků epochy; learningRate se neuplatní;\n"
     "kroky se uchovávají ve vahy.state pro klávesu P",
     true},
    {"rprop-increase", "F", &TakeRpropParameter<0>, "a step's factor while its sign stays (1.2; above 1)",
     "násobek kroku, dokud znaménko trvá (1.2; nad 1)", true},
    {"rprop-decrease", "F", &TakeRpropParameter<1>, "a step's factor when its sign changes (0.5; 0 to 1)",
     "násobek kroku při změně znaménka (0.5; 0 až 1)", true},
    {"rprop-step", "D", &TakeRpropParameter<2>, "every step's first size (0.1)", "první velikost každého kroku (0.1)",
     true},
    {"rprop-min", "D", &TakeRpropParameter<3>, "the least step (0.000001)", "nejmenší krok (0.000001)", true},
    {"rprop-max", "D", &TakeRpropParameter<4>, "the largest step (50)", "největší krok (50)", true},
    {"help", nullptr, nullptr, "show this help and exit", "vypíše tuto nápovědu a skončí"},
    {"version", nullptr, nullptr, "show the version and exit", "vypíše verzi a skončí"},
};

// Whether the program lists and takes the option.
bool Offers(const ProgramTraits& program, const OptionSpec& option) { return program.batch || !option.batchOnly; }

// Names match in full: a shortened "--val" finds nothing and is reported as unknown.
const OptionSpec* Find(std::string_view name) {
  for (const OptionSpec& option : kOptions)
    if (name == option.name) return &option;
  return nullptr;
}

// An argument as a message quotes it: in single quotes, every byte that
// could act on a terminal shown as \xNN.
std::string Named(std::string_view argument) { return "'" + Printable(argument) + "'"; }

}  // namespace

// Defaults go through ParseReal like typed values, so giving --rprop-increase 1.2 yields the very
// same real as leaving it out.
RunOptions::RunOptions() {
  // The defaults of --rprop, as the options read their texts.
  ParseReal("1.2", training.increase);
  ParseReal("0.5", training.decrease);
  // These three start from texts because the range message quotes them: a user who sets just one
  // still sees the defaults of the others.
  ParseReal(firstText, training.first);
  ParseReal(leastText, training.least);
  ParseReal(mostText, training.most);
}

// Takes decimal digits alone: no sign, no space, no empty text. Leading zeros count towards the 20
// characters, so "007" is 7. `number` may hold a part of the value after a false result.
bool TakeWhole(std::string_view value, std::uint64_t least, std::uint64_t most, std::uint64_t& number) {
  if (value.empty() || value.size() > 20) return false;
  number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so `number` cannot overflow. With `most` 4294967295 and 429496729
    // read so far, a digit 5 passes, as (4294967295 - 5) / 10 is 429496729; a digit 6 gives
    // 429496728 and is refused. The first half keeps `most - digit` from wrapping below zero when
    // `most` is under 9.
    if (digit > most || number > (most - digit) / 10) return false;  // beyond `most`
    number = number * 10 + digit;
  }
  // The lower limit can be judged only once the last digit is in.
  return number >= least;
}

// Reads from left to right and returns at the first mistake, so later arguments are not looked at.
// A repeated option overwrites its earlier value.
CommandLine ReadCommandLine(int argc, char** argv, const ProgramTraits& program, Language language) {
  CommandLine line;
  // Marks the result as a mistake and returns it, so that each check can be a single return
  // statement.
  auto mistake = [&](const std::string& english, const std::string& czech) {
    line.kind = CommandLine::Kind::kMistake;
    line.mistake = Say(language, english, czech);
    return line;
  };
  bool options_end = false;
  for (int a = 1; a < argc; ++a) {
    const std::string_view argument = argv[a];
    // Two characters are too few for a long option, so "--" alone, "-x", "-" and the empty
    // argument land here, as does everything after "--".
    if (options_end || argument.size() < 3 || argument.substr(0, 2) != "--") {
      if (!options_end && argument == "--") {
        // After "--" the next argument is always refused as unexpected, even "--seed=1", since no
        // program takes anything but options.
        options_end = true;
        continue;
      }
      if (!options_end && argument.size() > 1 && argument[0] == '-')
        return mistake("unknown option " + Named(argument), "neznámá volba " + Named(argument));
      return mistake("unexpected argument " + Named(argument) + ": the program takes options only",
                     "nečekaný argument " + Named(argument) + ": program bere jen volby");
    }
    const std::size_t equals = argument.find('=');
    // For "--seed=7" `equals` is 6 and the name is the 4 characters from position 2. For "--=7"
    // the name is empty, which no row matches.
    const std::string_view name = argument.substr(2, equals == std::string_view::npos ? argument.npos : equals - 2);
    const OptionSpec* option = Find(name);
    const std::string spelt = "--" + std::string(name);
    if (option == nullptr)
      return mistake("unknown option " + Named(argument.substr(0, equals)),
                     "neznámá volba " + Named(argument.substr(0, equals)));
    // Checked before the value is read, so a program that learns pattern by pattern refuses the
    // option itself, whatever value follows.
    if (!Offers(program, *option))
      return mistake(spelt + " needs batch learning: " + program.name + " changes the weights after every pattern",
                     spelt + " potřebuje dávkové učení: " + program.name + " mění váhy po každém vzoru");
    std::string_view value;
    if (option->valueName == nullptr) {
      // A flag with "=" is refused even when nothing follows the sign, as in "--rprop=".
      if (equals != std::string_view::npos)
        return mistake("option " + Named(spelt) + " takes no value", "volba " + Named(spelt) + " nebere hodnotu");
    } else if (equals != std::string_view::npos) {
      value = argument.substr(equals + 1);
    } else if (a + 1 < argc) {
      // Takes the next argument whatever it looks like: in "--validation --rprop" the file name is
      // "--rprop". The step forward keeps the loop from reading it again as an option.
      value = argv[++a];
    } else {
      return mistake("option " + Named(spelt) + " needs a value", "volba " + Named(spelt) + " potřebuje hodnotu");
    }
    if (option->take == nullptr) {
      // The name tells the two rows without a function apart; another such row would come out as
      // the version. Returning here skips later arguments and the checks between options, so
      // "--momentum 0.5 --rprop --help" still gives help.
      line.kind = name == "help" ? CommandLine::Kind::kHelp : CommandLine::Kind::kVersion;
      return line;
    }
    if (const std::optional<Refusal> refusal = option->take(line.options, value))
      return mistake(spelt + " takes " + refusal->english + ", not " + Named(value),
                     spelt + " bere " + refusal->czech + ", ne " + Named(value));
  }
  // Options that do not go together.
  const RunOptions& o = line.options;
  const bool rprop = o.training.update == UpdateRule::kRprop;
  if (rprop && o.momentumGiven)
    return mistake("--momentum and --rprop do not go together: each is a rule of its own for the weight changes",
                   "--momentum a --rprop nejdou dohromady: každá je samostatné pravidlo pro změny vah");
  if (!rprop && !o.rpropParameter.empty())
    return mistake(o.rpropParameter + " is a parameter of --rprop, which is not given",
                   o.rpropParameter + " je parametr volby --rprop, která není zadána");
  // Both ends are allowed. With --rprop-step 60 and a largest step of 50 the run is refused. A
  // least step above the largest needs no check of its own, as no first step can then lie between
  // them.
  if (rprop && (o.training.first < o.training.least || o.training.first > o.training.most))
    return mistake("the first step " + Named(o.firstText) + " lies outside --rprop-min " + Named(o.leastText) +
                       " to --rprop-max " + Named(o.mostText),
                   "první krok " + Named(o.firstText) + " leží mimo --rprop-min " + Named(o.leastText) +
                       " až --rprop-max " + Named(o.mostText));
  return line;
}

std::string UsageLine(const ProgramTraits& program, Language language) {
  std::string line = Say(language, "Usage: ", "Použití: ") + program.name;
  for (const OptionSpec& option : kOptions) {
    if (!Offers(program, option)) continue;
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
  constexpr std::size_t kColumn = 22;
  for (const OptionSpec& option : kOptions) {
    if (!Offers(program, option)) continue;
    std::string name = std::string("  --") + option.name;
    if (option.valueName != nullptr) name += std::string(" ") + option.valueName;
    // Pads the name to 22 characters, or to two spaces past a longer one. "  --rprop-increase F"
    // has 20 and just fits; a longer name would push its own first help line to the right.
    name.resize(std::max(kColumn, name.size() + 2), ' ');
    std::string_view help = language == Language::kCzech ? option.helpCzech : option.helpEnglish;
    // One line of output for each line of the help, the name in front of the first and blanks
    // before the rest. An empty help text would drop the option from the list altogether.
    for (bool first = true; !help.empty(); first = false) {
      const std::size_t end = help.find('\n');
      text += (first ? name : std::string(kColumn, ' ')) + std::string(help.substr(0, end)) + "\n";
      // Without a line end left, the whole rest is removed, which ends the loop; otherwise the
      // line end goes too.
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
