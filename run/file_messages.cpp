/*
 * Words the trouble a run has with its files as a single line of English or Czech. A failure
 * reaches the text in two stages: one group of functions turns a runtime error, a bad token, a
 * pattern cut short, a refused setting or an odd record count into a FileProblem, and MessageOf
 * then looks up its sentence and fills in the fields. The builders choose the most specific
 * Problem they can prove, so the order of their tests decides the wording. The one piece of shared
 * state is the name of the validation text, which has to be set before an error on that file is
 * worded. Driver code prefers a problem noted by a reader over the one derived here from the bare
 * runtime error, provided the codes agree.
 */
#include "run/file_messages.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "common/file_io.h"
#include "common/weights_file.h"

namespace bp {
namespace {

// The table of messages. A field in braces is filled in from the problem:
// {token} (quoted), {subject}, {other}, {value}, {least}, {most}, {file},
// {system} (what the failed call said), {count}, {total} and
// {alternative} (grouped digits). A count with the words after it takes the word that fits it:
// {count:record:records} in English (1, others), {count:vzor:vzory:vzorů}
// in Czech (1, 2 to 4, others).
struct Message {
  // The key MessageFor searches by; the position of a row plays no part in the lookup, except that
  // the first row also answers for a problem without one.
  Problem problem;
  // Both texts name their fields in braces, so a translation may put them in another order or
  // leave the word forms out where its grammar does not need them.
  const char* english;
  const char* czech;
};

// A new field name used here needs its branch in Field, and each opening brace needs its closing
// one, because MessageOf looks for the pair without checking.
constexpr Message kMessages[] = {
    {Problem::kSetupNotFound, "no such file: the settings must be in it",
     "soubor neexistuje: musí v něm být nastavení"},
    {Problem::kDataNotFound, "no such file: the training patterns must be in it",
     "soubor neexistuje: musí v něm být trénovací data"},
    {Problem::kTestNotFound, "no such file: the test patterns must be in it (an empty file is an empty test set)",
     "soubor neexistuje: musí v něm být testovací data (prázdný soubor je prázdná testovací množina)"},
    {Problem::kValidationNotFound, "no such file: the validation patterns of --validation must be in it",
     "soubor neexistuje: musí v něm být validační data volby --validation"},
    {Problem::kWeightsNotFound,
     "no such file: key P and an evaluation read the network of an earlier run from it (key N makes it)",
     "soubor neexistuje: klávesa P i zpracování bez učení z něj čtou síť dřívějšího běhu (klávesa N ho vytvoří)"},
    {Problem::kNotFound, "no such file or folder", "soubor ani složka neexistuje"},
    {Problem::kNotReadable, "cannot be read: permission denied", "nelze číst: přístup odepřen"},
    {Problem::kWriteProtected, "write-protected", "chráněn proti zápisu"},
    {Problem::kFolderWriteProtected, "cannot be made: the folder is write-protected",
     "nelze vytvořit: složka je chráněna proti zápisu"},
    {Problem::kFolder, "is a folder, not a file", "je složka, ne soubor"},
    {Problem::kNotOpened, "cannot be opened: {system}", "nelze otevřít: {system}"},
    {Problem::kNotRegular, "is not a regular file: bpreport reads files only",
     "není obyčejný soubor: bpreport čte jen soubory"},
    {Problem::kReadFailed, "cannot be read: {system}", "nelze číst: {system}"},
    {Problem::kNotClosedAfterReading, "cannot be closed after reading: {system}", "nelze po čtení zavřít: {system}"},
    {Problem::kPatternCutShort,
     "the last pattern stops after {count} of its {total} values (it begins with {token}): a value is missing, or "
     "the counts in setup.txt do not match the data",
     "poslední vzor končí předčasně, hodnot v něm je {count} z {total} (začíná {token}): některá hodnota chybí, "
     "nebo počty v setup.txt neodpovídají datům"},
    {Problem::kWeightsTooShort, "{count:record:records}; this network needs {total}",
     "záznamů je {count}; tato síť jich potřebuje {total}"},
    {Problem::kWeightsWithoutSlopes,
     "{count:record:records}, as bpbatch and bponline write it for this network; bpslope needs {total}, with the "
     "slopes",
     "záznamů je {count}, jak ho pro tuto síť píší bpbatch a bponline; bpslope jich potřebuje {total}, se "
     "strmostmi"},
    {Problem::kRecordsShortened, "became shorter while the run read it", "během běhu se zkrátil"},
    {Problem::kDiskFull, "the disk is full after {count:byte:bytes}", "disk je plný, zapsáno bajtů: {count}"},
    {Problem::kFileSizeLimit, "the disk is full after {count:byte:bytes} (the file-size limit, ulimit -f)",
     "disk je plný, zapsáno bajtů: {count} (limit velikosti souboru, ulimit -f)"},
    {Problem::kNoRoom, "the disk is full: no room for the file", "disk je plný: pro soubor není místo"},
    {Problem::kWriteFailed, "cannot be written: {system}", "nelze zapsat: {system}"},
    {Problem::kNotWrittenToTheEnd, "cannot be written to the end: {system}", "nelze dopsat: {system}"},
    {Problem::kNotPutInPlace, "the new file cannot take the old one's place: {system}; the old one is as it was",
     "nový soubor nemůže nahradit starý: {system}; starý zůstal, jak byl"},
    {Problem::kNotAReal, "{token} is not a number: a real is digits with an optional full stop",
     "{token} není číslo: reálné číslo tvoří číslice s případnou desetinnou tečkou"},
    {Problem::kNotARealSetting, "{token} is not a number: {subject} is a real, digits with an optional full stop",
     "{token} není číslo: {subject} je reálné číslo, číslice s případnou desetinnou tečkou"},
    {Problem::kNotAnInteger,
     "{token} is not a number: {subject} is an integer, digits (or $ and hexadecimal digits) with no full stop",
     "{token} není číslo: {subject} je celé číslo, číslice (nebo $ a šestnáctkové číslice) bez tečky"},
    {Problem::kCommaSeparated,
     "{token} is not a number: values are separated by blanks, tabs or line ends, not by commas or semicolons",
     "{token} není číslo: hodnoty se oddělují mezerami, tabulátory nebo konci řádků, ne čárkami ani středníky"},
    {Problem::kByteOrderMark,
     "{token} is not a number: the file begins with a UTF-8 byte-order mark (EF BB BF); save it without one",
     "{token} není číslo: soubor začíná značkou pořadí bajtů UTF-8 (EF BB BF); uložte ho bez ní"},
    {Problem::kWords, "{token} is not a number: the file holds numbers only, no header and no remarks",
     "{token} není číslo: soubor obsahuje jen čísla, žádné záhlaví ani poznámky"},
    {Problem::kRemarkAlone,
     "{token} is not a number: a remark must follow its value on the value's line (here {subject} was expected)",
     "{token} není číslo: poznámka musí stát za hodnotou na jejím řádku (zde se čekala hodnota {subject})"},
    {Problem::kExponentRange, "{token} is out of range: the exponent lies between -63 and 63",
     "{token} je mimo rozsah: exponent leží mezi -63 a 63"},
    {Problem::kScaleRange,
     "{token} is out of range: its power of ten (the exponent less the digits after the full stop) lies between "
     "-74 and 38",
     "{token} je mimo rozsah: jeho mocnina deseti (exponent minus počet číslic za tečkou) leží mezi -74 a 38"},
    {Problem::kRealRange, "{token} is out of range: a real is at most about 1.7E38 in magnitude",
     "{token} je mimo rozsah: reálné číslo je v absolutní hodnotě nejvýše asi 1.7E38"},
    {Problem::kIntegerRange,
     "{token} is out of range: {subject} is an integer below 2147483648 in magnitude (or $ and at most 8 "
     "hexadecimal digits)",
     "{token} je mimo rozsah: {subject} je celé číslo menší než 2147483648 v absolutní hodnotě (nebo $ a nejvýše 8 "
     "šestnáctkových číslic)"},
    {Problem::kValueMissingRefused,
     "the value of {subject} is missing: it and the values after it read as 0, and {other} 0 is refused (the "
     "programs take {least} to {most})",
     "chybí hodnota {subject}: ta i hodnoty za ní se čtou jako 0 a {other} 0 programy odmítnou (berou {least} až "
     "{most})"},
    {Problem::kSettingRefused, "{subject} {value} is refused: the programs take {least} to {most}",
     "{subject} {value} programy odmítnou: berou {least} až {most}"},
    {Problem::kSettingRefusedBy, "{subject} {value} is refused: {other} takes {least} to {most}",
     "{subject} {value} {other} odmítne: bere {least} až {most}"},
    {Problem::kCountNegative, "{subject} {value} is refused: a count cannot be negative",
     "{subject} {value} programy odmítnou: počet nemůže být záporný"},
    {Problem::kNoInputsOrOutputs,
     "inputCount + outputCount is 0: the programs refuse a network without inputs and outputs",
     "inputCount + outputCount je 0: programy síť bez vstupů a výstupů odmítnou"},
    {Problem::kNetworkTooLarge, "the {value} network does not fit in memory", "síť {value} se nevejde do paměti"},
    {Problem::kWeightsOfAnotherNetwork,
     "{count:record:records} fit neither this {value} network with slopes ({total}, as bpslope writes it) nor "
     "without ({alternative}, as bpbatch and bponline write it): written for another network? The programs read it all "
     "the same, its values in the wrong places",
     "záznamů je {count}, což nesedí na tuto síť {value} se strmostmi ({total}, jak ho píše bpslope) ani bez nich "
     "({alternative}, jak ho píší bpbatch a bponline): je pro jinou síť? Programy ho přesto čtou, hodnoty na špatných "
     "místech"},
    {Problem::kWeightsTooShortForAny,
     "{count:record:records} fit neither this {value} network with slopes ({total}, as bpslope writes it) nor "
     "without ({alternative}, as bpbatch and bponline write it): written for another network? Key P and an evaluation "
     "end with runtime error 100",
     "záznamů je {count}, což nesedí na tuto síť {value} se strmostmi ({total}, jak ho píše bpslope) ani bez nich "
     "({alternative}, jak ho píší bpbatch a bponline): je pro jinou síť? Klávesa P i zpracování bez učení skončí "
     "běhovou "
     "chybou 100"},
    {Problem::kWeightsOfSlopeLearner,
     "{count:record:records}, as bpslope writes it with its slopes: bpbatch and bponline read it without them, and "
     "lose them when they save",
     "záznamů je {count}, jak ho píše bpslope se strmostmi: bpbatch a bponline ho čtou bez nich a při uložení je "
     "ztratí"},
    {Problem::kTargetOutsideRange,
     "pattern {count}: target {subject} is {value}, outside 0..1: the outputs of the logistic function lie between "
     "0 and 1, so the targets must be scaled into 0..1",
     "vzor {count}: cíl {subject} je {value}, mimo 0..1: výstupy logistické funkce leží mezi 0 a 1, cíle je třeba "
     "převést do 0..1"},
    {Problem::kInputAboveTen,
     "pattern {count}: input {subject} is {value}: an input above 10 in magnitude saturates the neurons it feeds, "
     "so the inputs should be scaled (inputs above 10: {other})",
     "vzor {count}: vstup {subject} je {value}: vstup nad 10 v absolutní hodnotě saturuje neurony, které napájí, "
     "vstupy je třeba převést (vstupy nad 10: {other})"},
    {Problem::kInputsConstant,
     "inputs that never change: {subject} (each has one value in every training pattern and tells them nothing "
     "apart)",
     "vstupy, které se nemění: {subject} (každý má ve všech trénovacích vzorech stejnou hodnotu a nic "
     "nerozlišuje)"},
    {Problem::kEmptyTestSet, "holds no pattern: the test set is empty, and every test error sum is 0",
     "neobsahuje žádný vzor: testovací množina je prázdná a každý součet chyb na ní je 0"},
    {Problem::kSameAsTrainingSet,
     "holds the very patterns of the training set: its error says nothing of patterns the network has not seen",
     "obsahuje právě vzory trénovací množiny: chyba na ní neříká nic o vzorech, které síť neviděla"},
    {Problem::kLinesOfAnotherCount,
     "every line holds {count:value:values}, a pattern {total} (inputCount {subject} + outputCount {other}): the "
     "counts in setup.txt likely do not match the data, whose values are read as a stream, into the wrong places",
     "každý řádek má hodnot {count}, vzor {total} (inputCount {subject} + outputCount {other}): počty v setup.txt "
     "asi neodpovídají datům, jejichž hodnoty se čtou jedna za druhou, na špatná místa"},
    {Problem::kToleranceOnlyKey,
     "tolerance {value} with the tolerance rule (trendWindow {other}): no output is ever within it of its target, "
     "so only a key stops the run",
     "tolerance {value} s pravidlem tolerance (trendWindow {other}): žádný výstup se ke svému cíli tak nepřiblíží, "
     "běh zastaví jen klávesa"},
    {Problem::kToleranceOnlyTrend,
     "tolerance {value} with the tolerance rule (trendWindow {other}): no output is ever within it of its target, "
     "so only the trend rule or a key stops the run",
     "tolerance {value} s pravidlem tolerance (trendWindow {other}): žádný výstup se ke svému cíli tak nepřiblíží, "
     "běh zastaví jen pravidlo trendu nebo klávesa"},
    {Problem::kLearningRateZero, "learningRate 0: the weights never change", "learningRate 0: váhy se nikdy nezmění"},
    {Problem::kOutputWriteProtected, "write-protected: the programs write it",
     "chráněn proti zápisu: programy ho píší"},
    {Problem::kOutputFolderWriteProtected, "cannot be made: the folder is write-protected, and the programs make it",
     "nelze vytvořit: složka je chráněna proti zápisu a programy tento soubor vytvářejí"},
    {Problem::kStateMissing, "no such file: {subject} starts afresh, as in a new learning",
     "soubor neexistuje: {subject} začíná znovu jako při novém učení"},
    {Problem::kStateUnreadable, "cannot be read: {system}; {subject} starts afresh, as in a new learning",
     "nelze číst: {system}; {subject} začíná znovu jako při novém učení"},
    {Problem::kStateNotFitting,
     "does not fit this program, rule and network (or is damaged): {subject} starts afresh, as in a new learning",
     "nesedí na tento program, pravidlo a síť (nebo je poškozen): {subject} začíná znovu jako při novém učení"},
    {Problem::kStateOfOtherWeights,
     "was saved with other weights than those of vahy.dat: {subject} starts afresh, as in a new learning",
     "byl uložen s jinými vahami, než jsou ve vahy.dat: {subject} začíná znovu jako při novém učení"},
};

// A linear search is enough, since a message is worded only when something went wrong. The
// reference points into the constant table and stays valid for the whole run.
const Message& MessageFor(Problem problem) {
  for (const Message& m : kMessages)
    if (m.problem == problem) return m;
  // Keeps the function total: wording a failure must not itself fail.
  return kMessages[0];  // every problem has its message (the test of the table)
}

// Zero means that no system call reported a reason, so strerror is not asked, as it would describe
// success. The result is copied into a string at once because strerror may reuse its buffer.
std::string SystemText(int error) { return error != 0 ? std::strerror(error) : "unknown error"; }

// The word of `forms` ("record:records", "vzor:vzory:vzorů") that fits n.
std::string_view FormFor(std::string_view forms, std::uint64_t n) {
  // Views into `forms`, not copies; they are good for as long as the text they were cut from,
  // which for a message is the constant table.
  std::string_view parts[3];
  std::size_t count = 0;
  // Cuts one form off the front on each pass. "vzor:vzory:vzorů" gives three parts; the last has
  // no colon after it, so substr runs to the end and the loop stops. The bound of three keeps
  // `parts` from overflowing.
  while (count < 3) {
    const std::size_t colon = forms.find(':');
    parts[count++] = forms.substr(0, colon);
    if (colon == std::string_view::npos) break;
    forms.remove_prefix(colon + 1);
  }
  // Two forms are the English rule, where 0 also takes the plural: "0 records", "1 record", "2
  // records".
  if (count == 2) return n == 1 ? parts[0] : parts[1];
  // Three forms are the Czech rule: 1 takes the first, 3 the second, and 0, 5 or 22 the third. The
  // number itself is compared, not its last digit.
  if (count == 3) return n == 1 ? parts[0] : (n >= 2 && n <= 4) ? parts[1] : parts[2];
  return parts[0];
}

// Gives the text for what stood between two braces. The value is taken from the problem as it is,
// so whoever builds the problem must have set the fields its message names.
std::string Field(const FileProblem& p, Language language, std::string_view field) {
  // For "count:record:records" the name is "count" and the forms are what follows the first colon.
  // Without a colon the position is npos and substr returns the whole field.
  const std::size_t colon = field.find(':');
  const std::string_view name = field.substr(0, colon);
  if (name == "count" || name == "total" || name == "alternative") {
    // Number and word must come from the same n, or the word would not agree with the number
    // printed before it.
    const std::uint64_t n = name == "count" ? p.count : name == "total" ? p.total : p.alternative;
    std::string text = Grouped(language, n);
    if (colon != std::string_view::npos) text += " " + std::string(FormFor(field.substr(colon + 1), n));
    return text;
  }
  // The token may be longer than the part of it that was kept; the second argument tells Quoted
  // so. A problem without a token shows an empty pair of quotes.
  if (name == "token") return p.token ? Quoted(p.token->Bytes(), p.token->length > p.token->kept) : "\"\"";
  if (name == "subject") return p.subject;
  if (name == "other") return p.other;
  if (name == "value") return p.value;
  if (name == "least") return p.least;
  if (name == "most") return p.most;
  if (name == "file") return Printable(p.file);
  if (name == "system") return SystemText(p.systemError);
  // An unknown name comes back as plain text without its braces, so a misspelt field shows up in
  // the message instead of vanishing.
  return std::string(field);
}

// Compares the characters directly, which depends on no locale and is well defined for bytes from
// 0x80 up, where the library's isdigit needs a cast first.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The pattern text's token with a comma where a separator should be: a
// comma at an end, several of them, or a semicolon ("1,5" alone is a
// decimal comma: a real's own message says what a real is).
bool CommaSeparated(std::string_view t) {
  // A semicolon has no place in a number, so one anywhere is enough; a comma needs the closer look
  // below.
  if (t.find(';') != std::string_view::npos) return true;
  const std::size_t comma = t.find(',');
  if (comma == std::string_view::npos) return false;
  // "1,5" has its only comma inside and gives false; "1," has it at the end, ",5" at the start and
  // "1,2,3" has a second one, so these give true.
  return comma == 0 || comma + 1 == t.size() || t.find(',', comma + 1) != std::string_view::npos;
}

// The forms of the text reader (run/text_reader.h), only to say why a
// token failed: an integer's own form, and a real's with its exponent and
// scale; false when the token does not even have the form.
bool IntegerForm(std::string_view t) {
  // Checks the shape only: an optional sign, an optional $, then digits to the end. The size of
  // the number is left out on purpose, so that a token with too many digits still has the form and
  // can be reported as out of range.
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  // The $ comes after the sign, so "-$1F" has the form and "$-1F" has not.
  const bool hex = i < t.size() && t[i] == '$';
  if (hex) ++i;
  // Nothing is left after the sign and the $: this turns away an empty token, a sign alone and "$"
  // alone, which the loop below would let through.
  if (i == t.size()) return false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    // Letters count as digits only after a $, so "$1F" passes and "1F" does not.
    const bool digit = IsDigit(c) || (hex && ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')));
    if (!digit) return false;
  }
  return true;
}

// What a real token failed on, in the order RealFormOf tests it. kMagnitude is the conclusion left
// when form, exponent and scale are all in order: it is meaningful only for a token the reader has
// already turned down.
enum class RealShape { kNoForm, kExponent, kScale, kMagnitude };

// Walks the token from left to right through sign, digits, full stop, digits and exponent, and
// returns at the first thing that does not hold. It never computes the value.
RealShape RealFormOf(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  // Remembers where the part after the sign begins, to tell later whether anything was there at
  // all.
  const std::size_t mantissa = i;
  while (i < t.size() && IsDigit(t[i])) ++i;
  // Digits after the full stop lower the power of ten; those before it do not matter here.
  std::int64_t after_point = 0;
  if (i < t.size() && t[i] == '.') {
    ++i;
    for (; i < t.size() && IsDigit(t[i]); ++i) ++after_point;
  }
  // Neither a digit nor a full stop followed the sign, as in "abc" or "+".
  if (i == mantissa) return RealShape::kNoForm;
  std::int64_t exponent = 0;
  if (i < t.size() && (t[i] == 'E' || t[i] == 'e')) {
    // The exponent is an integer token in its own right, with its own optional sign or $. For "1E"
    // the rest is empty, which IntegerForm refuses.
    const std::string_view rest = t.substr(i + 1);
    if (!IntegerForm(rest)) return RealShape::kNoForm;
    std::int32_t x = 0;
    // The form is already known to be good, so a failure of ParseInteger is taken as a number too
    // large and reported like any exponent beyond 63, such as that of "1E64".
    if (!ParseInteger(rest, x) || x < -63 || x > 63) return RealShape::kExponent;
    exponent = x;
  } else if (i != t.size()) {
    // Something other than an exponent follows the digits, as the comma does in "1,5".
    return RealShape::kNoForm;
  }
  // The digits are read as one whole number, so the stop is paid for here: "1.25E-3" is 125 with
  // scale -3 - 2 = -5.
  const std::int64_t scale = exponent - after_point;
  // The same limits as kLeastScale and kGreatestScale in run/decimal_real.h; they must change
  // together. "1E39" has scale 39 and fails here, while "1.0E39" has scale 38 and passes on to
  // kMagnitude.
  if (scale < -74 || scale > 38) return RealShape::kScale;
  return RealShape::kMagnitude;
}

// Sets what all the builders share. A runtime error of 0 means the problem ends no run with a code
// of its own, and MessageOf then leaves the code out.
FileProblem Make(Problem problem, const std::string& file, int runtimeError) {
  FileProblem p;
  p.problem = problem;
  p.file = file;
  p.runtimeError = runtimeError;
  return p;
}

// The system errors that mean permission was denied: by the file's mode, by a forbidden operation
// or by a read-only file system. ProblemOf words other errors under the same runtime code as
// kNotOpened.
bool Refusal(int error) { return error == EACCES || error == EPERM || error == EROFS; }

}  // namespace

// Builds "file:line:column: error: text (runtime error n)", leaving out each part that is not
// known or not asked for.
std::string MessageOf(const FileProblem& p, Language language, MessageKind kind, bool withRuntimeError) {
  std::string line = Printable(p.file);
  if (p.at.line != 0) {
    line += ":" + std::to_string(p.at.line);
    if (p.at.column != 0) line += ":" + std::to_string(p.at.column);
  }
  line += ": ";
  if (kind == MessageKind::kError) line += Say(language, "error: ", "chyba: ");
  if (kind == MessageKind::kWarning) line += Say(language, "warning: ", "varování: ");
  const Message& m = MessageFor(p.problem);
  const std::string_view text = language == Language::kCzech ? m.czech : m.english;
  // Copies the plain text up to the next brace, then the field's value, and goes on after the
  // closing brace. Inserted values are not scanned again, so a brace inside a token from the
  // user's file is printed as it stands.
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t open = text.find('{', i);
    if (open == std::string_view::npos) {
      line += text.substr(i);
      break;
    }
    const std::size_t close = text.find('}', open);
    line += text.substr(i, open - i);
    line += Field(p, language, text.substr(open + 1, close - open - 1));
    i = close + 1;
  }
  // Both conditions are needed: a warning or a refused setting has no code to show even when the
  // caller asks for one.
  if (withRuntimeError && p.runtimeError != 0)
    line += Say(language, " (runtime error ", " (běhová chyba ") + std::to_string(p.runtimeError) + ")";
  return line;
}

namespace {
// The one file name here that the user chooses. It lives at namespace scope because FileNameOf
// hands out a pointer into it.
std::string validationText;
}  // namespace

// Has to run before an error on the validation text is worded; until then the name is empty and
// ProblemOf has nothing to say about that file. A new name makes pointers from earlier calls of
// FileNameOf unusable.
void NameValidationText(const std::string& name) { validationText = name; }

// Returns a pointer the caller does not own. ProblemOf copies it into a string straight away,
// which keeps it clear of a later change of the validation name.
const char* FileNameOf(Where where) {
  switch (where) {
    case Where::kValidationTxt: return validationText.c_str();
    case Where::kDataValidDat: return kDataValidDat;
    case Where::kPerformVTxt: return kPerformVTxt;
    case Where::kVahyState: return kVahyState;
    case Where::kSetupTxt: return kSetupTxt;
    case Where::kDataTxt: return kDataTxt;
    case Where::kDataTestTxt: return kDataTestTxt;
    case Where::kDataDat: return kDataDat;
    case Where::kDataTestDat: return kDataTestDat;
    case Where::kVahyDat: return kVahyDat;
    case Where::kPerformTxt: return kPerformTxt;
    case Where::kVysledekTxt: return kVysledekTxt;
    case Where::kV2Txt: return kV2Txt;
    case Where::kV2TestTxt: return kV2TestTxt;
    // A place that is not a file, such as the heap, gets an empty name, which ProblemOf takes as
    // the sign that there is no file to speak of.
    default: return "";
  }
}

// Works back from the runtime error's code, place, step and system error to a problem. No result
// means there is nothing to add, and Run then prints only its runtime-error line.
std::optional<FileProblem> ProblemOf(const RuntimeError& e) {
  const std::string file = FileNameOf(e.place.where);
  if (file.empty()) return std::nullopt;
  const int error = e.systemError;
  const What what = e.place.what;
  // Adds the system's own error to what Make sets, for the messages that contain {system}.
  auto make = [&](Problem problem) {
    FileProblem p = Make(problem, file, e.code);
    p.systemError = error;
    return p;
  };
  switch (e.code) {
    case kFileNotFound:
      // Part of the path is a file where a folder should be, so the advice on what the missing
      // file must contain would not fit; the general wording is used for every place.
      if (error == ENOTDIR) return make(Problem::kNotFound);
      switch (e.place.where) {
        case Where::kSetupTxt: return make(Problem::kSetupNotFound);
        case Where::kDataTxt: return make(Problem::kDataNotFound);
        case Where::kDataTestTxt: return make(Problem::kTestNotFound);
        case Where::kValidationTxt: return make(Problem::kValidationNotFound);
        case Where::kVahyDat: return make(Problem::kWeightsNotFound);
        default: return make(Problem::kNotFound);
      }
    case kAccessDenied: {
      // Tested before the refusals because a folder opened for writing fails with its own error,
      // whatever the permissions are.
      if (error == EISDIR) return make(Problem::kFolder);
      if (!Refusal(error)) return make(Problem::kNotOpened);
      // The texts are only read; vahy.dat is opened for reading and
      // writing, and every other file is written.
      const bool read_only = what == What::kOpenRead && e.place.where != Where::kVahyDat &&
                             e.place.where != Where::kDataValidDat;
      // Only for a file that is just read does a refusal mean missing read permission; for the
      // others it is worded below as write protection.
      if (read_only) return make(Problem::kNotReadable);
      if (what == What::kCreate) {
        struct stat info {};
        // Creating was refused: if the name does not exist, it was the folder that refused,
        // otherwise the file itself. Lstat does not follow links, so a link whose target is gone
        // still counts as there. errno is read right after the call, before anything can overwrite
        // it.
        if (!io::Lstat(file.c_str(), info, e.place) && errno == ENOENT) return make(Problem::kFolderWriteProtected);
      }
      return make(Problem::kWriteProtected);
    }
    case kDiskReadError:
      // Comes before the test of the error, since a failed close also carries one and would
      // otherwise be worded as a failed read.
      if (what == What::kClose) return make(Problem::kNotClosedAfterReading);
      if (error != 0) return make(Problem::kReadFailed);
      // No system error means the data simply ended too soon. For the record files this is worded
      // as a file that shrank during the run. A vahy.dat too short is noted earlier by
      // LoadWeightsTelling, whose problem Run prefers.
      if (e.place.where == Where::kDataDat || e.place.where == Where::kDataTestDat ||
          e.place.where == Where::kDataValidDat)
        return make(Problem::kRecordsShortened);
      return make(Problem::kReadFailed);
    case kDiskWriteError: {
      // Starts from the general wording and is narrowed below by the step that failed and by the
      // reason.
      FileProblem p = make(Problem::kWriteFailed);
      // A used-up quota is treated like a full disk.
      const bool full = error == ENOSPC || error == EDQUOT;
      if (what == What::kCreate) {
        p.problem = full ? Problem::kNoRoom : Problem::kNotOpened;
      } else if (full || error == EFBIG) {
        p.problem = full ? Problem::kDiskFull : Problem::kFileSizeLimit;
        // The size reached is shown only if it is known; a negative fileBytes means it is not, and
        // the next line then switches to a message without a count.
        p.count = e.fileBytes >= 0 ? static_cast<std::uint64_t>(e.fileBytes) : 0;
        if (e.fileBytes < 0) p.problem = Problem::kNoRoom;
      } else if (what == What::kClose) {
        // The weights and the rule's state are replaced by a new file, so their message says that
        // the old one is kept; for other files a failed close means the end may not have been
        // written.
        p.problem = e.place.where == Where::kVahyDat || e.place.where == Where::kVahyState ? Problem::kNotPutInPlace
                                                                                            : Problem::kNotWrittenToTheEnd;
      }
      return p;
    }
    case kInvalidNumericFormat: return make(Problem::kNotAReal);
    default: return std::nullopt;
  }
}

// Explains why a token was not accepted as a number. A `setting` means the token stood in the
// settings and is named in the message; without one it comes from the patterns. The tests run from
// the most telling cause to the least, and kNotAReal remains when none fits, as for "1,5" among
// patterns.
FileProblem NumberProblem(const std::string& file, const TextToken& token, SettingForm form,
                          std::optional<Setting> setting) {
  FileProblem p = Make(Problem::kNotAReal, file, kInvalidNumericFormat);
  p.at = token.at;
  p.token = token;
  if (setting) p.subject = InfoOf(*setting).name;
  const std::string_view t = token.Bytes();
  const bool real = form == SettingForm::kReal;
  // The token begins like a remark or a word: a usual remark sign, a letter or a byte of a
  // non-ASCII character. The cast is needed because char may be signed, and such bytes would then
  // compare as negative.
  const bool first_word = !t.empty() && (t[0] == '#' || t[0] == ';' || t[0] == '/' || t[0] == '%' ||
                                         (static_cast<unsigned char>(t[0]) >= 0x80) ||
                                         ((t[0] >= 'A' && t[0] <= 'Z') || (t[0] >= 'a' && t[0] <= 'z')));
  // Only at the very start of the file is this a byte-order mark. It has to be tested first: its
  // first byte is above 0x80, so it would otherwise pass for a word or a remark.
  if (token.at.offset == 0 && t.substr(0, 3) == "\xEF\xBB\xBF") {
    p.problem = Problem::kByteOrderMark;
  } else if (real ? RealFormOf(t) != RealShape::kNoForm : IntegerForm(t)) {
    // The form is right, so the size must be what failed. For a real, "1E64" gives the exponent,
    // "1E39" the scale and "9E38" the magnitude; an integer has just one range message.
    switch (real ? RealFormOf(t) : RealShape::kMagnitude) {
      case RealShape::kExponent: p.problem = Problem::kExponentRange; break;
      case RealShape::kScale: p.problem = Problem::kScaleRange; break;
      default: p.problem = real ? Problem::kRealRange : Problem::kIntegerRange; break;
    }
  } else if (setting && first_word) {
    // In the settings a word where a value was due is most likely a remark on a line of its own,
    // so the message says where remarks go and which value was expected.
    p.problem = Problem::kRemarkAlone;
  } else if (!setting && CommaSeparated(t)) {
    // Tested before the words, so a pattern token that begins with a semicolon is explained as a
    // wrong separator.
    p.problem = Problem::kCommaSeparated;
  } else if (!setting && first_word && !(t[0] == 'e' || t[0] == 'E')) {
    // A token beginning with e or E is left out because it may be a number that lost its digits,
    // such as "E5"; it keeps the message on what a real is.
    p.problem = Problem::kWords;
  } else if (setting) {
    p.problem = real ? Problem::kNotARealSetting : Problem::kNotAnInteger;
  }
  return p;
}

// Points at the first value of the unfinished pattern, where the user can start counting, not at
// the end of the file. `read` is the number of values found and `values` the number a pattern
// needs.
FileProblem PatternCutProblem(const std::string& file, const TextToken& first, std::uint64_t read,
                              std::uint64_t values) {
  // Carries the code of the read error that ends the run, so that Run finds the codes equal and
  // shows this message in place of the general one.
  FileProblem p = Make(Problem::kPatternCutShort, file, kDiskReadError);
  p.at = first.at;
  p.token = first;
  p.count = read;
  p.total = values;
  return p;
}

// Inputs, hidden neurons and outputs in that order: 4, 3 and 2 give "4-3-2".
std::string NetworkName(const SetupParams& s) {
  return std::to_string(s.inputCount) + "-" + std::to_string(s.hiddenCount) + "-" + std::to_string(s.outputCount);
}

// Explains a refused setting, looking first for a value the text lacks, since a refused 0 is often
// only the result of that. `program` may be null; when given, it names the one program whose
// limits were broken.
FileProblem RefusalProblem(const std::string& file, const SetupReading& reading, const SetupRefusal& r,
                           const char* program) {
  FileProblem p = Make(Problem::kSettingRefused, file, 0);
  // The size comes from several settings together, so there is no single place in the text to
  // point to.
  if (r.subject == SetupRefusal::Subject::kNetwork) {
    p.problem = Problem::kNetworkTooLarge;
    p.value = NetworkName(reading.setup);
    return p;
  }
  // The sum of inputs and outputs is no setting of its own; it gets a made-up name here and stands
  // at its later part, outputCount.
  const bool sum = r.subject == SetupRefusal::Subject::kInputsAndOutputs;
  const std::string name = sum ? "inputCount + outputCount" : InfoOf(r.setting).name;
  p.least = std::to_string(r.least);
  p.most = std::to_string(r.most);
  // The value refused, or the first of those it depends on, the text may
  // lack: a value missing reads as 0, and so does every one after it.
  const Setting last = sum ? Setting::kOutputCount : r.setting;
  // Relies on the numbers of Setting following the order of the values in the text and indexing
  // `sources`. The search stops at the refused setting, as a value missing after it cannot have
  // caused the refusal.
  for (int n = 0; n <= static_cast<int>(last); ++n) {
    const SettingSource& source = reading.sources[static_cast<std::size_t>(n)];
    if (source.present) continue;
    p.problem = Problem::kValueMissingRefused;
    // A missing value has no column, so 0 makes MessageOf show the line alone.
    p.at = {source.token.at.offset, source.token.at.line, 0};
    p.subject = InfoOf(static_cast<Setting>(n)).name;
    p.other = name;
    return p;
  }
  // Everything up to the refused value is there, so the value itself is at fault and the message
  // can point to it.
  const SettingSource& source = reading.SourceOf(last);
  p.at = source.token.at;
  p.token = source.token;
  if (sum) {
    p.problem = Problem::kNoInputsOrOutputs;
    return p;
  }
  p.subject = name;
  p.value = std::to_string(r.value);
  // The settings up to outputCount are the counts, for which the sentence on negative numbers says
  // more than a range. This goes before the program's name, which that sentence does not use.
  if (r.setting <= Setting::kOutputCount) {
    p.problem = Problem::kCountNegative;
  } else if (program != nullptr) {
    p.problem = Problem::kSettingRefusedBy;
    p.other = program;
  }
  return p;
}

// Compares the number of records with both sizes this network can have. If it would need 20
// without slopes and 25 with them, 20 and 25 give no warning, 22 is taken for another network's
// file and 12 is too short for either.
std::optional<FileProblem> WeightsCountWarning(const std::string& file, std::uint64_t records,
                                               const SetupParams& setup) {
  const std::uint64_t with = WeightRecords(setup, true), without = WeightRecords(setup, false);
  if (records == with || records == without) return std::nullopt;
  // No runtime error goes with it, as the count alone stops nothing here. LoadWeightsTelling asks
  // only after it has found enough records for its own rule.
  FileProblem p =
      Make(records > without ? Problem::kWeightsOfAnotherNetwork : Problem::kWeightsTooShortForAny, file, 0);
  p.count = records;
  p.total = with;
  p.alternative = without;
  p.value = NetworkName(setup);
  return p;
}

}  // namespace bp
