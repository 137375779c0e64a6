/*
 * Opens, checks and reads the files of a run for the report, and words what is wrong with them as
 * a ReportError in the chosen language. RunInputs::Open is the gate: the readers get their
 * descriptors from it, and it records the device and inode of what it opened, against which
 * Holding compares an output. The setup is needed first, since its counts fix the sizes that
 * WeightsInput and PatternSet demand of their files. The log and the report's closing line are
 * optional, so a missing one is a state for the caller to test. The log is streamed through
 * callbacks, which MeasureLog folds into one set of figures.
 */
#include "report/run_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "common/cp852.h"
#include "common/file_io.h"
#include "common/weights_file.h"
#include "run/file_messages.h"
#include "run/text_reader.h"

namespace bp::report {
namespace {

constexpr std::size_t kRecordBytes = 6;
// A line of perform.txt is two sums of at most 43 characters each, two
// TABs and CR LF: no line the programs write is longer than this.
constexpr std::size_t kLongestLogLine = 256;

// Throws, so the callers need no return after it and may rely on the condition they tested before
// it.
[[noreturn]] void Fail(const std::string& path, Language language, std::string_view english, std::string_view czech) {
  throw ReportError{Printable(path) + ": " + Say(language, english, czech)};
}

std::string LineText(Language language, std::uint64_t line) {
  return Say(language, "line ", "řádek ") + std::to_string(line) + ": ";
}

// The counts as a message shows them, for instance "4-8-3" for 4 inputs, 8 hidden neurons and 3
// outputs.
std::string Network(const SetupParams& p) {
  return std::to_string(p.inputCount) + "-" + std::to_string(p.hiddenCount) + "-" + std::to_string(p.outputCount);
}

// What the record files' reader raises, as bpreport says it.
[[noreturn]] void FailReading(const std::string& path, Language language) {
  Fail(path, language, "a read error, or the file was cut short while it was read",
       "chyba čtení, nebo byl soubor během čtení zkrácen");
}

}  // namespace

// An empty folder gives the bare name, which is relative to the current folder; adding a slash
// there would point to the root. "runs" and "runs/" both give "runs/setup.txt".
std::string RunFile(const std::string& folder, const char* name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

InputFile RunInputs::Open(const std::string& path, Where where, bool optional, std::string_view missing_en,
                          std::string_view missing_cs) {
  // Without waiting: a FIFO opens at once, and is then refused.
  const Place place{where, What::kOpenRead};
  const int fd = io::Open(path.c_str(), O_RDONLY | O_NONBLOCK, place);
  if (fd < 0) {
    // Copied at once, because the calls that build the message may change errno.
    const int error = errno;
    // An optional file that is missing returns the default InputFile, whose fd is -1, and is not
    // recorded in files_. Other failures, such as a denied permission, are errors for an optional
    // file too.
    if (error == ENOENT && optional) return {};
    if (error == ENOENT) Fail(path, language_, missing_en, missing_cs);
    if (error == EACCES) Fail(path, language_, "permission denied", "přístup odepřen");
    Fail(path, language_, std::strerror(error), std::strerror(error));
  }
  struct stat info {};
  const bool known = io::Fstat(fd, info, place);
  // Saved before io::Close below, which may overwrite errno. The value means something only when
  // the status could not be read.
  const int error = errno;
  // The type is tested on the open descriptor and not on the path, so the file tested is the one
  // that will be read, even if the path is replaced meanwhile. The descriptor is closed here
  // before Fail throws, since the caller never receives it.
  if (!known || !S_ISREG(info.st_mode)) {
    io::Close(fd, {where, What::kClose});
    if (!known) Fail(path, language_, std::strerror(error), std::strerror(error));
    if (S_ISDIR(info.st_mode)) Fail(path, language_, "is a folder, not a file", "je složka, ne soubor");
    Fail(path, language_, "is not a regular file: bpreport reads files only",
         "není obyčejný soubor: bpreport čte jen soubory");
  }
  // Recorded only after the checks have passed, so that Holding knows exactly the regular files
  // handed out.
  files_.push_back({info.st_dev, info.st_ino, path});
  return {fd, static_cast<std::uint64_t>(info.st_size), info.st_dev, info.st_ino};
}

// A pipe or a terminal is left out: no output file can be the same as it. A failing fstat is
// passed over in the same way.
void RunInputs::AddStandardInput() {
  struct stat info {};
  if (::fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode))
    files_.push_back({info.st_dev, info.st_ino, Say(language_, "standard input", "standardní vstup")});
}

// Device and inode are compared, not names, so an output reached by another path or a hard link is
// still recognised. The pointer leads into files_ and holds only until the next file is added,
// which may move the entries.
const std::string* RunInputs::Holding(const struct stat& output) const {
  for (const Identity& file : files_)
    if (file.device == output.st_dev && file.inode == output.st_ino) return &file.name;
  return nullptr;
}

// Works in three steps that build on each other: read the values, refuse a token that is no
// number, then check the values against their ranges. The last step needs the numbers of the first
// two.
RunSetup ReadSetupFile(RunInputs& inputs, const std::string& path) {
  const Language language = inputs.language();
  RunSetup run;
  run.path = path;
  TextReader text(path, Where::kSetupTxt);
  text.Open(inputs.Open(path, Where::kSetupTxt).fd);
  try {
    run.reading = ReadSetupValues(text);
  } catch (const RuntimeError&) {
    Fail(path, language, "cannot be read", "nelze přečíst");
  }
  // The message quotes the token as it stands in the file, which SourceOf finds for the setting
  // that could not be read.
  if (run.reading.bad) {
    const Setting bad = *run.reading.bad;
    throw ReportError{MessageOf(NumberProblem(path, run.reading.SourceOf(bad).token, InfoOf(bad).form, bad), language,
                                MessageKind::kPlain, false)};
  }
  CheckSetupFor(run, kMaxHistoryCapacity, language);
  return run;
}

// Returns quietly when RefusalOf finds nothing. The capacity is a parameter because the permitted
// trend window depends on it, so the same setup can pass for one program and be refused for
// another.
void CheckSetupFor(const RunSetup& run, int historyCapacity, Language language) {
  const std::optional<SetupRefusal> refusal = RefusalOf(run.setup(), historyCapacity);
  if (!refusal) return;
  // Only bpslope keeps a shorter errorHistory than the others.
  const bool all = historyCapacity == kMaxHistoryCapacity || refusal->setting != Setting::kTrendWindow;
  throw ReportError{
      MessageOf(RefusalProblem(run.path, run.reading, *refusal, all ? nullptr : Traits(LearningRule::kSlopeBatch).name),
                language)};
}

// file_ is built from path_, not from the parameter, which has been moved from by then. This works
// because path_ is declared before file_ in the class, and members are initialised in the order of
// their declaration.
WeightsInput::WeightsInput(RunInputs& inputs, std::string path, const SetupParams& setup)
    : path_(std::move(path)), language_(inputs.language()), file_(path_, Where::kVahyDat) {
  const Language language = language_;
  const InputFile input = inputs.Open(path_, Where::kVahyDat);
  try {
    file_.OpenReadOnly(input.fd);
  } catch (const RuntimeError&) {
    FailReading(path_, language);
  }
  const std::uint64_t size = input.size;
  // The setup allows two record counts, and the file's length alone tells which kind it is.
  const std::size_t without = WeightRecords(setup, false), with = WeightRecords(setup, true);
  const std::uint64_t records = size / kRecordBytes;
  // Both tests are needed, as the division drops a remainder: 64 bytes would count as 10 records
  // with 4 bytes over. The remainder is tested first, and the message below then speaks of bytes
  // and not of records.
  if (size % kRecordBytes != 0 || (records != without && records != with)) {
    std::string needs = std::to_string(without);
    std::string needs_cs = needs;
    if (with != without) {
      needs += " (without slopes, as bpbatch and bponline write it) or " + std::to_string(with) +
               " (with slopes, as bpslope writes it)";
      needs_cs += " (bez strmostí, jak ho píší bpbatch a bponline) nebo " + std::to_string(with) +
                  " (se strmostmi, jak ho píše bpslope)";
    }
    const std::string held =
        size % kRecordBytes != 0
            ? Say(language, std::to_string(size) + " bytes, not a whole number of six-byte records",
                  std::to_string(size) + " bajtů, není to celý počet šestibajtových záznamů")
            : Say(language, std::to_string(records) + " records", std::to_string(records) + " záznamů");
    throw ReportError{Printable(path_) + ": " + held +
                      Say(language, "; the " + Network(setup) + " network of setup.txt needs " + needs,
                          "; síť " + Network(setup) + " ze setup.txt potřebuje " + needs_cs)};
  }
  // When the two counts are equal the length cannot tell the kinds apart, and the file counts as
  // one without slopes.
  slopes_ = records == with && with != without;
  records_ = static_cast<std::size_t>(records);
}

// Rewinds first, so it can be called more than once. The size check comes after the reading, to
// notice a file that changed while its records were read.
void WeightsInput::ReadInto(NetworkState& state) {
  try {
    file_.Rewind();
    ReadWeights(state, file_);
    file_.CheckSize();
  } catch (const RuntimeError&) {
    FailReading(path_, language_);
  }
}

PatternSet::PatternSet(RunInputs& inputs, std::string path, Where where, const SetupParams& setup)
    : path_(std::move(path)),
      language_(inputs.language()),
      file_(path_, where),
      inputs_(static_cast<std::size_t>(setup.inputCount)),
      outputs_(static_cast<std::size_t>(setup.outputCount)) {
  const InputFile input =
      inputs.Open(path_, where, false, "no such file (the programs make it from its text at every start)",
                  "soubor neexistuje (programy ho při každém startu vytvoří z jeho textu)");
  try {
    file_.OpenReadOnly(input.fd);
  } catch (const RuntimeError&) {
    FailReading(path_, language_);
  }
  const std::uint64_t size = input.size;
  // With 2 inputs and 1 output a pattern takes 6 * 3 = 18 bytes: a file of 72 bytes holds 4
  // patterns, one of 80 is refused for the 8 bytes left over. An empty file passes, with 0
  // patterns.
  const std::uint64_t pattern_bytes = kRecordBytes * (inputs_ + outputs_);
  if (size % pattern_bytes != 0) {
    const std::string records = std::to_string(inputs_ + outputs_), bytes = std::to_string(pattern_bytes);
    Fail(path_, language_,
         std::to_string(size) + " bytes, not a whole number of patterns of " + records + " records (" + bytes +
             " bytes): the last pattern is cut short",
         std::to_string(size) + " bajtů, není to celý počet vzorů po " + records + " záznamech (" + bytes +
             " bajtů): poslední vzor je zkrácený");
  }
  patterns_ = size / pattern_bytes;
}

void PatternSet::Changed() const { FailReading(path_, language_); }

// Fills both arrays, which the caller provides with room for inputCount and outputCount numbers.
// The count taken at opening decides where the set ends, not an end of file, so a file that
// shrinks meanwhile shows as an error and not as a shorter set.
bool PatternSet::Next(double* inputs, double* targets) {
  try {
    if (read_ == patterns_) {
      // The patterns read were all in the file.
      if (patterns_ != 0) file_.CheckSize();
      return false;
    }
    file_.Read(inputs, inputs_);
    file_.Read(targets, outputs_);
  } catch (const RuntimeError&) {
    Changed();
  }
  // Counted only when both halves have been read. Changed does not return, so a failed reading
  // never gets here.
  ++read_;
  return true;
}

// The file position and the count must go back together, or Next would stop too early or read past
// the last pattern.
void PatternSet::Rewind() {
  file_.Rewind();
  read_ = 0;
}

// A missing file leaves fd_ at -1, which exists() reports and the destructor respects. The object
// owns the descriptor from here on.
PerformFile::PerformFile(RunInputs& inputs, std::string path, Where where, int columns)
    : path_(std::move(path)), language_(inputs.language()), where_(where), columns_(columns) {
  fd_ = inputs.Open(path_, where_, true).fd;
}

PerformFile::~PerformFile() {
  if (fd_ >= 0) io::Close(fd_, {where_, What::kClose});
}

// Reads with offsets of its own from 0, so each call goes through the whole log again, whatever
// was read before. It needs an open file: ask exists() first. The callbacks run during the
// reading, in the order of the lines.
std::uint64_t PerformFile::Read(const std::function<void(std::uint64_t, double, double)>& visit,
                                const std::function<void(std::uint64_t, const std::string&)>& bad) {
  std::uint64_t lines = 0;
  char line[kLongestLogLine];
  std::size_t length = 0;
  auto notTwoNumbers = [&](std::string_view row, bool more) {
    bad(lines - 1, Printable(path_) + ": " + LineText(language_, lines) + Quoted(row, more) +
                       (columns_ == 1 ? Say(language_, " is not a number", " není číslo")
                                      : Say(language_, " is not two numbers separated by a TAB",
                                            " nejsou dvě čísla oddělená tabulátorem")));
  };
  // Ends the line gathered so far and passes it to visit or to bad. Setting length to 0 leaves the
  // bytes in place, so row stays valid until the next byte is stored, after take has returned.
  auto take = [&] {
    std::string_view row(line, length);
    ++lines;
    length = 0;
    if (!row.empty() && row.back() == '\r') row.remove_suffix(1);
    if (columns_ == 1) {
      if (!row.empty() && row.back() == '\t') row.remove_suffix(1);  // bpbatch, bponline
      double value;
      // A TAB still in the row means a second column, which makes the line a bad one here. At most
      // the first kRealTokenBytes characters of the number are read.
      if (row.empty() || row.find('\t') != std::string_view::npos || !ParseReal(row.substr(0, kRealTokenBytes), value)) {
        notTwoNumbers(row, false);
        return;
      }
      visit(lines - 1, value, 0.0);
      return;
    }
    // For "12.5 TAB 3.25 TAB" the first TAB is at 4, the rest is "3.25 TAB", and dropping its last
    // TAB leaves 3.25. For "1 TAB 2 TAB 3" the rest still holds a TAB, so the line is bad.
    const std::size_t tab = row.find('\t');
    std::string_view second = tab == std::string_view::npos ? std::string_view() : row.substr(tab + 1);
    if (!second.empty() && second.back() == '\t') second.remove_suffix(1);  // bpbatch, bponline
    if (tab == std::string_view::npos || tab == 0 || second.empty() || second.find('\t') != std::string_view::npos) {
      notTwoNumbers(row, false);
      return;
    }
    // Both fields are read before visit is called, so a line with one unreadable number gives
    // neither of its sums.
    double values[2];
    const std::string_view fields[2] = {row.substr(0, tab), second};
    for (int f = 0; f < 2; ++f)
      if (!ParseReal(fields[f].substr(0, kRealTokenBytes), values[f])) {
        bad(lines - 1, Printable(path_) + ": " + LineText(language_, lines) + Quoted(fields[f]) +
                           Say(language_, " is not a number", " není číslo"));
        return;
      }
    visit(lines - 1, values[0], values[1]);
  };
  char block[65536];
  // Blocks and lines are independent: line and length live outside the loop, so a line that begins
  // in one block goes on in the next.
  for (std::uint64_t offset = 0;;) {
    const ssize_t n =
        io::PRead(fd_, block, sizeof block, static_cast<off_t>(offset), {where_, What::kRead});
    if (n < 0) Fail(path_, language_, "cannot be read", "nelze přečíst");
    if (n == 0) break;
    offset += static_cast<std::uint64_t>(n);
    for (ssize_t b = 0; b < n; ++b) {
      // The line end is tested before the length, so a line that exactly fills the buffer is still
      // taken; one byte more and it is refused. The refused line is included in the count
      // returned.
      if (block[b] == '\n') {
        take();
      } else if (length == sizeof line) {
        // Longer than any line of the programs: no log of theirs, so
        // nothing more of it is read.
        ++lines;
        notTwoNumbers(std::string_view(line, length), true);
        return lines;
      } else {
        line[length++] = block[b];
      }
    }
  }
  // A file that ends with a line end has length 0 here and gets no extra line. An empty line in
  // the middle is counted, and reported as bad.
  if (length > 0) take();  // the last line without its line end
  return lines;
}

LogFigures MeasureLog(PerformFile& log) {
  LogFigures f;
  f.lines = log.Read(
      [&](std::uint64_t line, double training, double test) {
        const double sums[2] = {training, test};
        // The figures start at 0, so the first good line must set first and lowest outright;
        // otherwise a lowest of 0 would remain that no line holds. The strict comparison further
        // down keeps the earliest of equal sums.
        const bool first = f.read++ == 0;
        if (first) f.firstLine = line;
        f.lastLine = line;
        for (int c = 0; c < 2; ++c) {
          if (first) f.first[c] = sums[c];
          f.last[c] = sums[c];
          if (first || sums[c] < f.lowest[c]) {
            f.lowest[c] = sums[c];
            f.lowestLine[c] = line;
          }
          f.largest[c] = std::max(f.largest[c], sums[c]);
          if (sums[c] > 0 && (f.smallestPositive[c] == 0 || sums[c] < f.smallestPositive[c]))
            f.smallestPositive[c] = sums[c];
          f.zero[c] |= sums[c] <= 0;
        }
      },
      [&](std::uint64_t, const std::string& message) {
        // Later messages are dropped, but no count is lost: lines minus read still gives the
        // number of bad lines.
        if (f.warnings.size() < kLogWarnings) f.warnings.push_back(message);
      });
  return f;
}

// Tells three cases apart: no file, a file without a proper closing line, and a complete one with
// its number of epochs. A text that does not match is no error, since a run may have been stopped;
// only a failed opening or reading throws.
ReportClosing ReadReportClosing(RunInputs& inputs, const std::string& path) {
  ReportClosing closing;
  const InputFile file = inputs.Open(path, Where::kVysledekTxt, true);
  if (file.fd < 0) return closing;
  closing.exists = true;
  // The closing line is short: the last bytes hold it.
  constexpr std::uint64_t kTail = 80;
  char tail[kTail];
  // A file of 1000 bytes is read from 920, one of 50 from its start. The closing line with a
  // number of up to 11 characters and both line ends takes 39 bytes in CP852, well within the
  // tail.
  const ssize_t n = io::PRead(file.fd, tail, sizeof tail, static_cast<off_t>(file.size > kTail ? file.size - kTail : 0),
                              {Where::kVysledekTxt, What::kRead});
  // Closed before the result is tested, as Fail throws and would leave the descriptor open.
  io::Close(file.fd, {Where::kVysledekTxt, What::kClose});
  if (n < 0) Fail(path, inputs.language(), "cannot be read", "nelze přečíst");
  std::string_view bytes(tail, static_cast<std::size_t>(n));
  if (bytes.size() < 2 || bytes.substr(bytes.size() - 2) != "\r\n") return closing;
  bytes.remove_suffix(2);
  // The line end before the closing line must be in the tail too: it proves that the line was read
  // from its beginning.
  const std::size_t start = bytes.rfind("\r\n");
  if (start == std::string_view::npos) return closing;
  bytes.remove_prefix(start + 2);
  // The file is in CP852, so the UTF-8 text is converted once and then compared byte by byte.
  static const std::string kBefore = Cp852("Váhy byly změněny "), kAfter = Cp852(" krát.");
  // The length test keeps the two fixed parts from overlapping; without it the length of the
  // number below could wrap below zero.
  if (bytes.substr(0, kBefore.size()) != kBefore || bytes.size() < kBefore.size() + kAfter.size() ||
      bytes.substr(bytes.size() - kAfter.size()) != kAfter)
    return closing;
  const std::string_view number = bytes.substr(kBefore.size(), bytes.size() - kBefore.size() - kAfter.size());
  std::int32_t epochs = 0;
  if (!ParseInteger(number, epochs)) return closing;
  closing.complete = true;
  closing.epochs = epochs;
  return closing;
}

}  // namespace bp::report
