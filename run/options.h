// The command line of the three programs: their options in one table, read
// as getopt programs read theirs.
//
// Every option is spelt in full, "--name", and one that takes a value takes
// it as "--name VALUE" or "--name=VALUE". "--" ends the options. An unknown
// option, a value missing or refused, a value given to an option that takes
// none, and any argument that is no option is a mistake: the programs then
// write one line naming it and the usage line on standard error and exit
// with 2, having read and written nothing. --help and --version are done as
// soon as they are read (a mistake after them is not looked at).
//
// Adding an option: a field in RunOptions (absent, it changes nothing), a
// row in kOptions (run/options.cpp) with its name, the name of its value,
// the function that takes the value into the field (TakeWhole reads a
// whole number in a range) and its lines of --help in both languages; then
// the run reads the field. The usage line, --help and every mistake follow from the row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/language.h"
#include "common/program_traits.h"
#include "common/training_options.h"

namespace bp {

// What the options ask of a run; each one absent leaves the run as the
// programs run without it.
struct RunOptions {
  RunOptions();
  // --seed S: new learning draws its initial weights from generator state S
  // instead of the time of day.
  std::optional<std::uint32_t> seed;
  // --validation FILE: the pattern text converted to datavalid.dat; empty
  // without the option.
  std::string validationFile;
  // --validation, --keep-best, --max-epochs N, --momentum M, --rprop and
  // the parameters of --rprop; the RPROP parameters hold their defaults.
  TrainingOptions training;
  // The option that gave the first RPROP parameter ("--rprop-step"), and
  // whether --momentum was given (--momentum 0 is the plain rule): both
  // only for the mistakes of their combinations.
  std::string rpropParameter;
  bool momentumGiven = false;
  // The texts of --rprop-step, --rprop-min and --rprop-max, for the mistake
  // of a first step outside the bounds.
  std::string firstText = "0.1", leastText = "0.000001", mostText = "50";
};

// A value as an option reads it: the value, or the text of what was
// expected (English and Czech, "a whole number from 0 to 4294967295").
struct Refusal {
  const char* english;
  const char* czech;
};

// One row of the table.
struct OptionSpec {
  const char* name;       // "seed" for --seed
  const char* valueName;  // "S" in --help; null for an option without a value
  // Takes the value (empty for an option without one); the refusal, or
  // none. Null for --help and --version.
  std::optional<Refusal> (*take)(RunOptions& options, std::string_view value);
  // --help: what the option does, lines separated by '\n'.
  const char* helpEnglish;
  const char* helpCzech;
  // Only for the batch programs: bponline lists it nowhere and refuses it.
  bool batchOnly = false;
};

// The value of an option as a whole number from `least` to `most`: decimal
// digits only, no sign, no blank.
bool TakeWhole(std::string_view value, std::uint64_t least, std::uint64_t most, std::uint64_t& number);

struct CommandLine {
  enum class Kind { kRun, kHelp, kVersion, kMistake } kind = Kind::kRun;
  RunOptions options;
  std::string mistake;  // the line naming the mistake, without the program's name
};

CommandLine ReadCommandLine(int argc, char** argv, const ProgramTraits& program, Language language);

// "Usage: bpslope [--seed S] [--validation FILE] ... [--help] [--version]"
std::string UsageLine(const ProgramTraits& program, Language language);

// The texts of --help and --version, UTF-8, lines ending in LF.
std::string HelpText(const ProgramTraits& program, Language language);
std::string VersionText(const ProgramTraits& program, Language language, const char* version);

}  // namespace bp
