/*
 * Turns the finished figures of a RunReport into the text of the summary, in English or Czech.
 * SummaryText goes from top to bottom: network, weights, settings, epochs, log, then one section
 * for each pattern set. The sections append to one Writer, which holds the text and the language,
 * so the order of the calls is the order on the page. Nothing is read or measured again here,
 * apart from averages and percentages. Columns are lined up by characters and not bytes, as the
 * Czech letters take more than one byte in UTF-8.
 */
#include "report/summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace bp::report {
namespace {

// The width of the labels on the left.
constexpr std::size_t kLabelWidth = 26;

// Counts the bytes that begin a character, skipping the continuation bytes of UTF-8, whose top
// bits are 10. "Síť" has 5 bytes and a width of 3.
std::size_t DisplayWidth(const std::string& utf8) {
  std::size_t n = 0;
  for (char c : utf8)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// A text that fills or exceeds the width still gets one blank, so that a long label never runs
// into what follows it.
std::string PadRight(const std::string& text, std::size_t width) {
  const std::size_t shown = DisplayWidth(text);
  return shown >= width ? text + " " : text + std::string(width - shown, ' ');
}

// Adds no blank and cuts nothing when the text is too wide; the rest of its row then moves to the
// right. A caller that needs a gap must include it in the width.
std::string PadLeft(const std::string& text, std::size_t width) {
  const std::size_t shown = DisplayWidth(text);
  return shown >= width ? text : std::string(width - shown, ' ') + text;
}

// Fixed to three decimals so that the points line up in the table of the log; 0.0004 shows as
// 0.000. Figure is the form for values whose size varies more.
std::string Logged(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

// An empty whole gives 0.0 % and not a division by zero. 7 of 8 gives 87.5 %; the parts are made
// double first, as whole numbers would divide to 0.
std::string Percent(std::uint64_t part, std::uint64_t whole) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %%", whole == 0 ? 0.0 : 100.0 * double(part) / double(whole));
  return text;
}

// The dots say that the pattern has more values than the list holds.
std::string Values(const std::vector<double>& values, bool more) {
  std::string text;
  for (std::size_t k = 0; k < values.size(); ++k) text += (k > 0 ? " " : "") + Figure(values[k]);
  if (more) text += " ...";
  return text;
}

class Writer {
 public:
  explicit Writer(Language language) : language_(language) {}
  // The call needs its namespace: a plain Say would find this member, which takes no language.
  std::string Say(std::string_view english, std::string_view czech) const {
    return report::Say(language_, english, czech);
  }
  // An empty label still takes the full label column, so a second line of text stands below the
  // text of the line before it.
  void Line(const std::string& label, const std::string& text) { text_ += PadRight(label, kLabelWidth) + text + "\n"; }
  void Raw(const std::string& line) { text_ += line + "\n"; }
  Language language() const { return language_; }
  std::string& text() { return text_; }

 private:
  Language language_;
  std::string text_;
};

// Needs r.log to hold a value, which SummaryText checks. The note comes from there too, and is
// shown for an empty log as well.
void LogSection(Writer& w, const RunReport& r, const std::string& note) {
  const LogFigures& log = *r.log;
  // Taken as an unsigned 16-bit number, as SummaryText does for the settings and the expected
  // lines; a stored -1 counts as 65535. The three places must agree, or the epochs here would
  // contradict the note.
  const std::uint64_t interval = static_cast<std::uint16_t>(r.setup.reportInterval);
  const std::uint64_t lines = log.lines;
  const std::string label = w.Say("Log", "Záznam učení");
  if (lines == 0) {
    w.Line(label, w.Say("perform.txt is empty: no logging epoch", "perform.txt je prázdný: žádná epocha se záznamem"));
    if (!note.empty()) w.Line("", note);
    return;
  }
  // 40 lines with an interval of 25 read as epochs 25 to 1000, every 25 epochs. Lines left out
  // count here as well, since each still stands for an epoch.
  w.Line(label, "perform.txt, " + Count(w.language(), lines, "line", "lines", "řádek", "řádky", "řádků") +
                    w.Say(": epochs " + std::to_string(interval) + " to " + std::to_string(lines * interval) +
                              (interval == 1 ? ", every epoch" : ", every " + std::to_string(interval) + " epochs"),
                          ": epochy " + std::to_string(interval) + " až " + std::to_string(lines * interval) +
                              (interval == 1 ? ", každá epocha" : ", po " + std::to_string(interval) + " epochách")));
  if (log.read < lines) {
    const std::uint64_t left = lines - log.read;
    w.Line("", w.Say(Count(Language::kEnglish, left, "line", "lines", "", "", "") +
                         " left out: not two numbers separated by a TAB",
                     "vynecháno řádků: " + std::to_string(left) + " (nejsou dvě čísla oddělená tabulátorem)"));
  }
  if (!note.empty()) w.Line("", note);
  // Without a single good line the figures are still their initial zeros, and a table would show
  // them as results.
  if (log.read == 0) return;

  // First, last and lowest of each column with its epoch (line * interval,
  // lines from 1).
  const std::uint64_t rows[3][2] = {
      {log.firstLine, log.firstLine}, {log.lastLine, log.lastLine}, {log.lowestLine[0], log.lowestLine[1]}};
  // Row n of rows, sums and names must mean the same thing, as the loop below uses one index for
  // the three. First and last have one line for both columns, because a line counts only with both
  // its numbers; the lowest sums may come from different lines.
  const double* sums[3] = {log.first, log.last, log.lowest};
  const std::string names[3] = {w.Say("first", "první"), w.Say("last", "poslední"), w.Say("lowest", "nejnižší")};
  // performv.txt's column beside them, when it has numbers.
  const LogFigures* valid = r.validationLog && r.validationLog->read > 0 ? &*r.validationLog : nullptr;
  // The zeros are mere fillers: without valid the validation columns are not written at all.
  const std::uint64_t validRows[3] = {valid ? valid->firstLine : 0, valid ? valid->lastLine : 0,
                                      valid ? valid->lowestLine[0] : 0};
  const double validSums[3] = {valid ? valid->first[0] : 0, valid ? valid->last[0] : 0, valid ? valid->lowest[0] : 0};
  w.Raw("");
  // The widths 10, 10, 12, 10 and for validation 12, 10 are repeated in the rows below; change
  // them in both places or the headings no longer stand over their numbers.
  w.Raw(PadRight(w.Say("Logged error sums", "Zaznamenané součty chyb"), kLabelWidth) +
        PadLeft(w.Say("training", "trénovací"), 10) + PadLeft(w.Say("epoch", "epocha"), 10) +
        PadLeft(w.Say("test", "testovací"), 12) + PadLeft(w.Say("epoch", "epocha"), 10) +
        (valid ? PadLeft(w.Say("validation", "validační"), 12) + PadLeft(w.Say("epoch", "epocha"), 10) : ""));
  for (int n = 0; n < 3; ++n)
    w.Raw(PadRight("  " + names[n], kLabelWidth) + PadLeft(Logged(sums[n][0]), 10) +
          PadLeft(std::to_string((rows[n][0] + 1) * interval), 10) + PadLeft(Logged(sums[n][1]), 12) +
          PadLeft(std::to_string((rows[n][1] + 1) * interval), 10) +
          (valid ? PadLeft(Logged(validSums[n]), 12) + PadLeft(std::to_string((validRows[n] + 1) * interval), 10)
                 : ""));
}

// Text cut to `width` characters, "..." at its end when it was longer.
std::string Cut(const std::string& text, std::size_t width) {
  // Short text returns here unchanged. A longer one needs a width of at least 3, since width - 3
  // is unsigned and would wrap.
  if (DisplayWidth(text) <= width) return text;
  std::string out;
  std::size_t shown = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Stops at the first byte of a character, so no character is split. With a width of 20 it
    // keeps 17 characters, and the dots make 20.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && ++shown > width - 3) break;
    out.push_back(text[i]);
  }
  return out + "...";
}

// The confusion table of a group: rows the target class, columns the
// class of the outputs, headed by the classes' names where the table
// stays within kWidestTable columns, else by their numbers (the rows then
// name them).
constexpr std::size_t kWidestTable = 100;
// With this limit a row label of a three-digit number, a blank and a name is 3 + 1 + 20 = 24
// characters, just the room that the rows have for it.
constexpr std::size_t kLongestName = 20;

// Needs one name for each class in rule.names, and classes * classes counts in figures.confusion,
// stored row after row. Two passes are made: the widths are settled first, then the heading and
// the rows are written with them.
void ConfusionTable(Writer& w, const ClassRule& rule, const GroupFigures& figures) {
  const std::size_t classes = rule.classes();
  std::vector<std::string> names;
  for (const std::string& name : rule.names) names.push_back(Cut(name, kLongestName));
  std::uint64_t most = 0;
  for (std::uint64_t n : figures.confusion) most = std::max(most, n);
  // Wide enough for the largest count and also for the highest class number, which heads a column
  // when the names do not fit.
  const std::size_t digits = std::max(std::to_string(most).size(), std::to_string(classes).size());
  std::size_t named = kLabelWidth;
  std::vector<std::size_t> widths;
  for (const std::string& name : names) {
    // The 2 is the gap between columns. With counts up to 120 and the name "north" the column is
    // max(3, 5) + 2 = 7 wide.
    widths.push_back(std::max(digits, DisplayWidth(name)) + 2);
    named += widths.back();
  }
  // Three names of 20 characters need 26 + 3 * 22 = 92 columns and are shown; six need 158, and
  // the columns are numbered.
  const bool byName = named <= kWidestTable;
  if (!byName) widths.assign(classes, digits + 2);
  std::string head = std::string(kLabelWidth, ' ');
  for (std::size_t c = 0; c < classes; ++c) head += PadLeft(byName ? names[c] : std::to_string(c + 1), widths[c]);
  w.Raw(head);
  for (std::size_t a = 0; a < classes; ++a) {
    const std::string label = byName ? names[a] : std::to_string(a + 1) + " " + names[a];
    // The label ends at 24 and two blanks follow, so the first column starts at 26, as in the
    // heading.
    std::string row = PadLeft(label, kLabelWidth - 2) + "  ";
    // The count for target a and output c is at a * classes + c: with 3 classes, target 2 given as
    // class 3 has a = 1 and c = 2, so index 5.
    for (std::size_t c = 0; c < classes; ++c)
      row += PadLeft(std::to_string(figures.confusion[a * classes + c]), widths[c]);
    w.Raw(row);
  }
}

// The errors of a group of outputs that is a column of numbers, in its
// own units.
void UnitLines(Writer& w, const OutputGroup& group, const GroupFigures& figures, std::uint64_t patterns) {
  // Leaves before the divisions below when there are no patterns, and writes nothing for a group
  // of classes, which has no units.
  if (!group.Numeric() || patterns == 0) return;
  const double n = static_cast<double>(patterns);
  // The sums are divided by the patterns only here. Errors of 1 and 3 in two patterns give (1 + 3)
  // / 2 = 2 as the mean, and sqrt((1 + 9) / 2) = 2.23607 as the root mean squared error, which
  // weighs large errors more.
  w.Line(w.Say("  mean absolute error", "  střední absolutní chyba"),
         Figure(figures.absoluteSum / n) + w.Say(" in the units of ", " v jednotkách sloupce ") + group.name);
  w.Line(w.Say("  root mean squared error", "  kvadratická chyba RMSE"),
         Figure(std::sqrt(figures.squaredSum / n)) + w.Say(" in the units of ", " v jednotkách sloupce ") + group.name);
}

// The accuracy and the confusion table of a group of outputs whose
// targets are classes.
void ClassLines(Writer& w, const OutputGroup& group, const ClassRule& rule, const GroupFigures& figures,
                std::uint64_t patterns) {
  // A group without a name gets no brackets at the end of its line.
  const std::string of = group.name.empty() ? "" : " (" + group.name + ")";
  // Selects the wording: for kLargest the outputs compete with each other, otherwise a class is
  // the side of Halfway() on which an output lies.
  const bool largest = rule.kind == ClassRule::Kind::kLargest;
  w.Line(w.Say("  accuracy", "  přesnost"),
         std::to_string(figures.correct) + w.Say(" of ", " z ") + std::to_string(patterns) + " (" +
             Percent(figures.correct, patterns) + ")" +
             (largest ? w.Say(": the largest output is the class", ": největší výstup je třída")
                      : w.Say(": the output is on its target's side of " + Figure(rule.Halfway()),
                              ": výstup je na straně " + Figure(rule.Halfway()) + " jako jeho cíl")) +
             of);
  // Without counts the accuracy stands alone; an empty vector must not reach ConfusionTable, which
  // reads it by index.
  if (!figures.confusion.empty()) {
    w.Line(w.Say("  confusion table", "  tabulka záměn"),
           largest
               ? w.Say("rows: target class, columns: largest output", "řádky: cílová třída, sloupce: největší výstup")
               : w.Say("rows: target, columns: the side of " + Figure(rule.Halfway()) + " the output is on",
                       "řádky: cíl, sloupce: strana " + Figure(rule.Halfway()) + ", na které je výstup"));
    ConfusionTable(w, rule, figures);
  }
}

// f.groups and rules run parallel to r.groups: index g means the same group of outputs in the
// three. The rules are passed apart from r because each set has its own.
void SetSection(Writer& w, const std::string& title, const char* file, const SetFigures& f,
                const std::vector<ClassRule>& rules, const RunReport& r) {
  const SetupParams& p = r.setup;
  const Language language = w.language();
  w.Raw("");
  // An empty set gets one line and nothing more, as it has no largest error and no worst pattern
  // to show.
  if (f.patterns == 0) {
    w.Raw(title + " (" + file + "): " + w.Say("no patterns", "žádné vzory"));
    return;
  }
  w.Raw(title + " (" + file + "): " + Count(language, f.patterns, "pattern", "patterns", "vzor", "vzory", "vzorů"));
  // The mean is taken over outputs and not patterns: 150 patterns of 3 outputs are 450 values, so
  // an error sum of 9 gives 0.02.
  const std::uint64_t values = f.patterns * static_cast<std::uint64_t>(p.outputCount);
  w.Line(w.Say("  sum of squared errors", "  součet čtverců chyb"), Figure(f.errorSum));
  w.Line(w.Say("  mean squared error", "  střední čtvercová chyba"),
         Figure(values == 0 ? 0.0 : f.errorSum / double(values)) + w.Say(" per output", " na výstup"));
  for (std::size_t g = 0; g < r.groups.size(); ++g) UnitLines(w, r.groups[g], f.groups[g], f.patterns);
  // With no outputs there is no pattern and output to name as the place of the largest error.
  if (p.outputCount > 0)
    w.Line(w.Say("  largest error", "  největší chyba"),
           Figure(f.largestError) + w.Say(" (pattern ", " (vzor ") + std::to_string(f.largestPattern) +
               w.Say(", output ", ", výstup ") + std::to_string(f.largestOutput) + ")");
  // This counts patterns, not outputs: a pattern with one output outside the tolerance is not
  // among them.
  w.Line(w.Say("  within tolerance ", "  v toleranci ") + Figure(p.tolerance),
         std::to_string(f.withinTolerance) + w.Say(" of ", " z ") + std::to_string(f.patterns) + " (" +
             Percent(f.withinTolerance, f.patterns) + ")" +
             w.Say(": every output within", ": každý výstup v toleranci"));
  for (std::size_t g = 0; g < r.groups.size(); ++g)
    if (rules[g].kind != ClassRule::Kind::kNone) ClassLines(w, r.groups[g], rules[g], f.groups[g], f.patterns);
  w.Line(w.Say("  worst patterns", "  nejhorší vzory"),
         w.Say("pattern: squared error, targets -> outputs", "vzor: čtverec chyby, cíle -> výstupy"));
  // Kept in the order in which they are given. The number ends at 24 and ": " fills the label
  // column, so the errors line up with the text above.
  for (const WorstPattern& worst : f.worst)
    w.Raw(PadLeft(std::to_string(worst.number), kLabelWidth - 2) + ": " + Figure(worst.squaredError) + ", " +
          Values(worst.targets, worst.more) + " -> " + Values(worst.outputs, worst.more));
}

}  // namespace

// Six significant digits without trailing zeros, with an exponent for very large or small values:
// 0.5 stays 0.5, 1234567 becomes 1.23457e+06.
std::string Figure(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

// Needs the training and test figures measured beforehand. The log and the validation set are
// optional and are tested before they are used.
std::string SummaryText(const RunReport& r, Language language) {
  Writer w(language);
  const SetupParams& p = r.setup;
  w.Line(w.Say("Network", "Síť"),
         std::to_string(p.inputCount) + "-" + std::to_string(p.hiddenCount) + "-" + std::to_string(p.outputCount) +
             ": " + Count(language, p.inputCount, "input", "inputs", "vstup", "vstupy", "vstupů") + ", " +
             Count(language, p.hiddenCount, "hidden neuron", "hidden neurons", "skrytý neuron", "skryté neurony",
                   "skrytých neuronů") +
             ", " + Count(language, p.outputCount, "output", "outputs", "výstup", "výstupy", "výstupů"));
  w.Line(w.Say("Weights", "Váhy"),
         "vahy.dat, " + Count(language, r.weightRecords, "record", "records", "záznam", "záznamy", "záznamů") + ": " +
             (r.slopes ? w.Say("with slopes, as bpslope writes it", "se strmostmi, jak je píše bpslope")
                       : w.Say("without slopes, as bpbatch and bponline write it",
                               "bez strmostí, jak je píší bpbatch a bponline")));
  // The names of the settings are the same in both languages; only the label is translated.
  w.Line(w.Say("Settings", "Nastavení"),
         "tolerance " + Figure(p.tolerance) + ", learningRate " + Figure(p.learningRate) + ", reportInterval " +
             std::to_string(static_cast<std::uint16_t>(p.reportInterval)) + ", epochLimit " +
             std::to_string(p.epochLimit) + ", trendWindow " + std::to_string(p.trendWindow));

  const std::string epochs = w.Say("Epochs", "Epochy");
  // The order of the tests matters: a missing or incomplete report also has 0 epochs, so it must
  // be ruled out before 0 can mean a run that only evaluated.
  if (!r.closing.exists) {
    w.Line(epochs, w.Say("vysledek.txt is missing: no run has reported here",
                         "vysledek.txt chybí: žádný běh zde nepodal zprávu"));
  } else if (!r.closing.complete) {
    w.Line(epochs, w.Say("vysledek.txt has no closing line: the last run ended before its report was complete",
                         "vysledek.txt nemá závěrečný řádek: poslední běh skončil před dokončením zprávy"));
  } else if (r.closing.epochs == 0) {
    w.Line(epochs, w.Say("0: the last run only evaluated the saved network (vysledek.txt)",
                         "0: poslední běh síť jen vyhodnotil (vysledek.txt)"));
  } else {
    w.Line(epochs, w.Say(std::to_string(r.closing.epochs) + " trained in the last run (vysledek.txt)",
                         std::to_string(r.closing.epochs) + " v posledním běhu (vysledek.txt)"));
  }

  if (!r.log) {
    w.Line(w.Say("Log", "Záznam učení"), w.Say("perform.txt is missing: no learning run has logged here",
                                               "perform.txt chybí: žádný učící běh zde nezapisoval"));
  } else {
    // The note says when the log does not come from the run that wrote vysledek.txt. It stays
    // empty when the two agree, and also when there is no complete closing line to compare with.
    std::string note;
    if (r.closing.complete && r.closing.epochs == 0) {
      note = w.Say("perform.txt belongs to an earlier learning run: a run that only evaluates leaves it",
                   "perform.txt patří dřívějšímu učícímu běhu: běh bez učení ho nechá být");
    } else if (r.closing.complete) {
      const std::uint64_t lines = r.log->lines;
      // Whole division, as an unfinished interval logs nothing: 1010 epochs with an interval of 25
      // give 40 lines, the same as 1000. It is compared with all lines, bad ones included, so a
      // damaged line alone does not make the log look foreign.
      const std::uint64_t expected =
          static_cast<std::uint64_t>(r.closing.epochs) / static_cast<std::uint16_t>(p.reportInterval);
      if (expected != lines)
        note = w.Say("perform.txt holds " + std::to_string(lines) + " lines, but " + std::to_string(r.closing.epochs) +
                         " epochs log " + std::to_string(expected) + ": it belongs to another run",
                     "perform.txt má " + std::to_string(lines) + " řádků, ale " + std::to_string(r.closing.epochs) +
                         " epoch jich zapíše " + std::to_string(expected) + ": patří jinému běhu");
    }
    LogSection(w, r, note);
  }

  SetSection(w, w.Say("Training set", "Trénovací množina"), "data.dat", r.training, r.rules.training, r);
  SetSection(w, w.Say("Test set", "Testovací množina"), "datatest.dat", r.test, r.rules.test, r);
  // The validation set has its section only when it was measured, while the training and test sets
  // have theirs even when they are empty.
  if (r.validation)
    SetSection(w, w.Say("Validation set", "Validační množina"), "datavalid.dat", *r.validation, r.validationRules, r);
  return w.text();
}

}  // namespace bp::report
