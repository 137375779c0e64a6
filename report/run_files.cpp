/*
 * Reads the files of a run into values for the report and refuses contents that do not fit. The
 * setup has to be read first, because its counts give the lengths against which the weights and
 * the pattern files are checked. Binary files and the log go through ReadOnlyFile, which holds the
 * descriptor and turns failures into errors with a reason, while the setup text goes through a
 * TextReader. The log and the closing line may be missing, and their readers return that as a
 * result instead of throwing.
 */
#include "report/run_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "common/cp852.h"
#include "common/file_io.h"
#include "common/real6.h"
#include "common/weights_file.h"
#include "run/text_reader.h"

namespace bp::report {
namespace {

constexpr std::size_t kRecordBytes = 6;
// Only the first bytes of a token are converted, as in the programs.
constexpr std::size_t kIntegerTokenBytes = 32;
constexpr std::size_t kRealTokenBytes = 64;
// A token or a line is shown up to this many bytes.
constexpr std::size_t kShownBytes = 60;

// Takes the raw path and makes it printable here, so callers must not convert it first. As it does
// not return, the checks that call it need no else branch.
[[noreturn]] void Fail(const std::string& path, Language language, std::string_view english, std::string_view czech) {
  throw ReportError{Printable(path) + ": " + Say(language, english, czech)};
}

std::string LineText(Language language, std::uint64_t line) {
  return Say(language, "line ", "řádek ") + std::to_string(line) + ": ";
}

// Length and cut are measured in raw bytes, before Printable: 60 bytes are shown whole, 61 as the
// first 60 and three dots.
std::string Quoted(std::string_view bytes) {
  if (bytes.size() > kShownBytes) return "\"" + Printable(bytes.substr(0, kShownBytes)) + "...\"";
  return "\"" + Printable(bytes) + "\"";
}

}  // namespace

// A file of the run opened read-only through the file layer, closed at the
// end of its life. A missing file, a refusal or a folder is an error with
// its reason, except that an optional file may be missing.
class ReadOnlyFile {
 public:
  // After construction either the file is open and its size known, or it was optional and missing
  // and fd_ is still -1. In the second case the caller has to ask exists() before reading.
  ReadOnlyFile(std::string path, Where where, Language language, bool optional = false,
               std::string_view missing_en = "no such file", std::string_view missing_cs = "soubor neexistuje")
      : path_(std::move(path)), where_(where), language_(language) {
    fd_ = io::Open(path_.c_str(), O_RDONLY, {where_, What::kOpenRead});
    if (fd_ < 0) {
      // Copied at once, since later calls may overwrite errno.
      const int error = errno;
      if (error == ENOENT && optional) return;
      if (error == ENOENT) Fail(path_, language_, missing_en, missing_cs);
      if (error == EACCES) Fail(path_, language_, "permission denied", "přístup odepřen");
      Fail(path_, language_, std::strerror(error), std::strerror(error));
    }
    struct stat info {};
    if (!io::Fstat(fd_, info, {where_, What::kAtEnd})) Fail(path_, language_, std::strerror(errno), std::strerror(errno));
    if (S_ISDIR(info.st_mode)) Fail(path_, language_, "is a folder, not a file", "je složka, ne soubor");
    // The length at the time of opening. Readers compare what they get with it to notice a file
    // that shrinks meanwhile.
    size_ = static_cast<std::uint64_t>(info.st_size);
  }
  // A copy would hold the same descriptor, and it would be closed twice.
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile() {
    if (fd_ >= 0) io::Close(fd_, {where_, What::kClose});
  }

  bool exists() const { return fd_ >= 0; }
  std::uint64_t size() const { return size_; }

  // Reads up to `size` bytes from the current position, or from `offset`;
  // fewer only at the end of the file.
  std::size_t Read(std::uint8_t* data, std::size_t size) { return ReadFrom(data, size, -1); }
  std::size_t ReadAt(std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    return ReadFrom(data, size, static_cast<off_t>(offset));
  }

  // A block that is not full marks the end. A file of exactly 65536 bytes therefore takes a second
  // round, which reads 0 bytes and returns.
  std::string ReadWhole() {
    std::string bytes;
    std::uint8_t block[65536];
    for (;;) {
      const std::size_t n = Read(block, sizeof block);
      bytes.append(reinterpret_cast<const char*>(block), n);
      if (n < sizeof block) return bytes;
    }
  }

 private:
  // A negative offset stands for reading on from the current position. The loop is needed because
  // one call may deliver fewer bytes than asked; only a result of 0 is taken as the end, so a
  // short count returned from here does mean the end of the file.
  std::size_t ReadFrom(std::uint8_t* data, std::size_t size, off_t offset) {
    std::size_t done = 0;
    while (done < size) {
      // With an offset, each round has to add the bytes already read, as the position is given
      // anew in every call.
      const ssize_t n = offset < 0 ? io::Read(fd_, data + done, size - done, {where_, What::kRead})
                                   : io::PRead(fd_, data + done, size - done, offset + static_cast<off_t>(done),
                                               {where_, What::kRead});
      if (n < 0)
        Fail(path_, language_, std::string("read error: ") + std::strerror(errno),
             std::string("chyba čtení: ") + std::strerror(errno));
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

  std::string path_;
  Where where_;
  Language language_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

namespace {

std::string Network(const SetupParams& p) {
  return std::to_string(p.inputCount) + "-" + std::to_string(p.hiddenCount) + "-" + std::to_string(p.outputCount);
}

// The eight values of setup.txt: name, form and whether 16 bits are kept.
enum class Form { kInteger16, kInteger32, kReal };
struct SetupField {
  const char* name;
  Form form;
};
// The order is that of the values in the file. ReadSetupFile relies on the indexes in its switch,
// in the choice between the two reals and in its later checks, so a change here must be carried
// over there.
constexpr SetupField kSetupFields[8] = {
    {"inputCount", Form::kInteger16},     {"hiddenCount", Form::kInteger16}, {"outputCount", Form::kInteger16},
    {"tolerance", Form::kReal},           {"learningRate", Form::kReal},     {"reportInterval", Form::kInteger16},
    {"epochLimit", Form::kInteger32},     {"trendWindow", Form::kInteger16},
};

}  // namespace

// An empty folder must not produce a leading slash, which would point to the root. "run" and
// "run/" both give "run/setup.txt".
std::string RunFile(const std::string& folder, const char* name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

SetupParams ReadSetupFile(const std::string& path, Language language) {
  { ReadOnlyFile check(path, Where::kSetupTxt, language); }  // a missing file with its reason
  // The check above has closed its own descriptor again; the text is opened a second time here.
  TextReader text(path, Where::kSetupTxt);
  SetupParams p;
  // The line on which each value was found, kept for the checks that follow after the whole text
  // has been read.
  std::uint64_t lines[8] = {};
  try {
    text.Open();
    std::uint64_t line = 1;
    // A line ends at CR LF, at CR alone and at LF alone.
    auto pass_line_end = [&](int c) {
      // Expects c to be the byte just peeked and not yet passed. The LF of a CR LF pair is taken
      // along, so the pair counts as one line.
      text.Advance();
      if (c == '\r' && text.Peek() == '\n') text.Advance();
      ++line;
    };
    // Each round takes one value and then drops the rest of its line. With "4 3" on the first
    // line, inputCount becomes 4, the 3 is ignored and hiddenCount comes from a later line.
    for (int field = 0; field < 8; ++field) {
      // Separators (bytes 32 and below, line ends among them) before the
      // value; at the end of the text the value is 0.
      int c = text.Peek();
      while (c >= 0 && c <= 32) {
        if (c == '\r' || c == '\n') {
          pass_line_end(c);
        } else {
          text.Advance();
        }
        c = text.Peek();
      }
      // Noted before the test for the end, so that a value missing from the text has a line for
      // the messages too.
      lines[field] = line;
      if (c < 0) continue;
      std::string token;
      for (; c > 32; c = text.Peek()) {
        token.push_back(static_cast<char>(c));
        text.Advance();
      }
      const SetupField& f = kSetupFields[field];
      bool good;
      if (f.form == Form::kReal) {
        double value = 0;
        // The value is stored before good is looked at; this does no harm, because a bad token
        // throws below and p is then not returned.
        good = ParseReal(std::string_view(token).substr(0, kRealTokenBytes), value);
        (field == 3 ? p.tolerance : p.learningRate) = value;
      } else {
        std::int32_t value = 0;
        good = ParseInteger(std::string_view(token).substr(0, kIntegerTokenBytes), value);
        // Only the low 16 bits are kept, read as signed: 65537 becomes 1 and 40000 becomes -25536.
        // A count of 40000 is thus refused below as negative, while the report turns a
        // reportInterval back into 40000 by an unsigned cast.
        const auto low16 = static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
        // Fields 3 and 4 are reals and were handled above, so default stands for field 7 alone.
        switch (field) {
          case 0: p.inputCount = low16; break;
          case 1: p.hiddenCount = low16; break;
          case 2: p.outputCount = low16; break;
          case 5: p.reportInterval = low16; break;
          case 6: p.epochLimit = value; break;
          default: p.trendWindow = low16; break;
        }
      }
      if (!good)
        throw ReportError{Printable(path) + ": " + LineText(language, line) + f.name + ": " + Quoted(token) +
                          Say(language,
                              f.form == Form::kReal ? " is not a real number in range" : " is not an integer in range",
                              f.form == Form::kReal ? " není reálné číslo v rozsahu" : " není celé číslo v rozsahu")};
      // The rest of the value's line is a remark.
      for (c = text.Peek(); c >= 0; c = text.Peek()) {
        if (c == '\r' || c == '\n') {
          pass_line_end(c);
          break;
        }
        text.Advance();
      }
    }
    text.Close();
  } catch (const RuntimeError&) {
    // The ReportErrors thrown inside the block are of another type and pass by this handler with
    // their own text.
    Fail(path, language, "cannot be read", "nelze přečíst");
  }

  // These checks come after all eight values have been read, so a malformed token further down is
  // reported before a negative count.
  const std::int16_t counts[3] = {p.inputCount, p.hiddenCount, p.outputCount};
  for (int n = 0; n < 3; ++n)
    if (counts[n] < 0)
      throw ReportError{Printable(path) + ": " + LineText(language, lines[n]) + kSetupFields[n].name + " " +
                        std::to_string(counts[n]) +
                        Say(language, ": the programs refuse a negative count", ": programy záporný počet odmítnou")};
  // Neither count is negative by now, so the sum is 0 only when both are. PatternFile depends on
  // this refusal: it divides by the size of a pattern, which would otherwise be 0.
  if (p.inputCount + p.outputCount == 0)
    Fail(path, language, "inputCount + outputCount is 0: the programs refuse a network without inputs and outputs",
         "inputCount + outputCount je 0: programy síť bez vstupů a výstupů odmítnou");
  // The summary divides the epochs by this value. A 65536 in the text also ends here, as its low
  // 16 bits are 0.
  if (p.reportInterval == 0)
    throw ReportError{Printable(path) + ": " + LineText(language, lines[5]) +
                      Say(language, "reportInterval 0: the programs refuse it", "reportInterval 0: programy ho odmítnou")};
  return p;
}

WeightsFile ReadWeightsFile(const std::string& path, const SetupParams& setup, Language language) {
  ReadOnlyFile file(path, Where::kVahyDat, language);
  const std::uint64_t size = file.size();
  const std::size_t without = WeightRecords(setup, false), with = WeightRecords(setup, true);
  const std::uint64_t records = size / kRecordBytes;
  // The remainder has to be tested as well, because the division hides it: 61 bytes give 10
  // records with one byte left over.
  if (size % kRecordBytes != 0 || (records != without && records != with)) {
    std::string needs = std::to_string(without);
    std::string needs_cs = needs;
    // When both kinds need the same number of records, one number is enough for the message.
    if (with != without) {
      needs += " (without slopes, as bpbatch and bponline write it) or " + std::to_string(with) +
               " (with slopes, as bpslope writes it)";
      needs_cs += " (bez strmostí, jak ho píší bpbatch a bponline) nebo " + std::to_string(with) +
                  " (se strmostmi, jak ho píše bpslope)";
    }
    const std::string held = size % kRecordBytes != 0
                                 ? Say(language, std::to_string(size) + " bytes, not a whole number of six-byte records",
                                       std::to_string(size) + " bajtů, není to celý počet šestibajtových záznamů")
                                 : Say(language, std::to_string(records) + " records", std::to_string(records) + " záznamů");
    throw ReportError{Printable(path) + ": " + held +
                      Say(language, "; the " + Network(setup) + " network of setup.txt needs " + needs,
                          "; síť " + Network(setup) + " ze setup.txt potřebuje " + needs_cs)};
  }
  std::vector<std::uint8_t> bytes(size);
  // The size was taken at opening; fewer bytes now mean that the file has been shortened since.
  if (file.Read(bytes.data(), bytes.size()) != size)
    Fail(path, language, "changed while it was read", "se změnil během čtení");
  WeightsFile weights;
  // When the two counts coincide the length cannot tell the kinds apart, and the file is taken as
  // one without slopes.
  weights.slopes = records == with && with != without;
  weights.values.resize(records);
  for (std::size_t r = 0; r < records; ++r) weights.values[r] = DecodeReal6(bytes.data() + kRecordBytes * r);
  return weights;
}

// The counts must have passed the checks of ReadSetupFile: a negative one would turn into a huge
// size_t in the conversion.
PatternFile::PatternFile(std::string path, Where where, const SetupParams& setup, Language language)
    : path_(std::move(path)),
      language_(language),
      inputs_(static_cast<std::size_t>(setup.inputCount)),
      outputs_(static_cast<std::size_t>(setup.outputCount)) {
  file_ = std::make_unique<ReadOnlyFile>(path_, where, language_, false,
                                         "no such file (the programs make it from its text at every start)",
                                         "soubor neexistuje (programy ho při každém startu vytvoří z jeho textu)");
  const std::uint64_t size = file_->size();
  // With 2 inputs and 1 output a pattern takes 6 * 3 = 18 bytes, so a file of 180 bytes holds 10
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
  // The buffer holds whole patterns only, so none is split between two reads. At 18 bytes a
  // pattern, 65536 / 18 gives 3640 patterns and a buffer of 65520 bytes. A pattern larger than
  // 65536 bytes gets a buffer for just one.
  const std::size_t per_block = std::max<std::size_t>(1, 65536 / pattern_bytes);
  buffer_.resize(per_block * pattern_bytes);
}

// Defined here because unique_ptr needs the complete ReadOnlyFile to delete it, and the header
// only declares that class.
PatternFile::~PatternFile() = default;

// Both arrays belong to the caller and need room for all inputs and all outputs. They are
// overwritten by each call that returns true.
bool PatternFile::Next(double* inputs, double* targets) {
  // The number of patterns was fixed at opening, so bytes appended later are not read and an empty
  // file ends here without a read.
  if (read_ == patterns_) return false;
  const std::size_t pattern_bytes = kRecordBytes * (inputs_ + outputs_);
  if (next_ == end_) {
    end_ = file_->Read(buffer_.data(), buffer_.size());
    next_ = 0;
    // A read of 0 bytes leaves no remainder, so the first comparison is what catches it.
    if (end_ < pattern_bytes || end_ % pattern_bytes != 0)
      Fail(path_, language_, "changed while it was read", "se změnil během čtení");
  }
  const std::uint8_t* bytes = buffer_.data() + next_;
  for (std::size_t i = 0; i < inputs_; ++i) inputs[i] = DecodeReal6(bytes + kRecordBytes * i);
  for (std::size_t k = 0; k < outputs_; ++k) targets[k] = DecodeReal6(bytes + kRecordBytes * (inputs_ + k));
  next_ += pattern_bytes;
  ++read_;
  return true;
}

// A missing file gives nullopt, an empty one a log without lines; the summary has a different text
// for each. Both columns grow together, so an index means the same line in either.
std::optional<PerformLog> ReadPerformLog(const std::string& path, Language language) {
  ReadOnlyFile file(path, Where::kPerformTxt, language, true);
  if (!file.exists()) return std::nullopt;
  const std::string text = file.ReadWhole();
  PerformLog log;
  std::uint64_t line = 0;
  for (std::size_t begin = 0; begin < text.size();) {
    ++line;
    // Rows are split at LF, and a CR before it is removed below. A last row without LF is
    // accepted, and an LF at the very end does not open another, empty row.
    std::size_t end = text.find('\n', begin);
    const std::size_t next = end == std::string::npos ? text.size() : end + 1;
    if (end == std::string::npos) end = text.size();
    std::string_view row(text.data() + begin, end - begin);
    if (!row.empty() && row.back() == '\r') row.remove_suffix(1);
    begin = next;

    const std::size_t tab = row.find('\t');
    // For "1.5 TAB 2.5 TAB" the first tab is at 3 and second is "2.5 TAB", from which the closing
    // tab is taken off. A tab still left after that means a third field, and the row is refused,
    // as is an empty row.
    std::string_view second = tab == std::string_view::npos ? std::string_view() : row.substr(tab + 1);
    if (!second.empty() && second.back() == '\t') second.remove_suffix(1);  // bpbatch, bponline
    if (tab == std::string_view::npos || tab == 0 || second.empty() || second.find('\t') != std::string_view::npos)
      throw ReportError{Printable(path) + ": " + LineText(language, line) + Quoted(row) +
                        Say(language, " is not two numbers separated by a TAB",
                            " nejsou dvě čísla oddělená tabulátorem")};
    double values[2];
    const std::string_view fields[2] = {row.substr(0, tab), second};
    for (int f = 0; f < 2; ++f)
      if (!ParseReal(fields[f].substr(0, kRealTokenBytes), values[f]))
        throw ReportError{Printable(path) + ": " + LineText(language, line) + Quoted(fields[f]) +
                          Say(language, " is not a number", " není číslo")};
    log.training.push_back(values[0]);
    log.test.push_back(values[1]);
  }
  return log;
}

// Has three results: no file, a file without a usable closing line, and a complete one with its
// epochs. An unexpected ending is not an error, but a file that cannot be opened or read still
// throws.
ReportClosing ReadReportClosing(const std::string& path, Language language) {
  ReportClosing closing;
  ReadOnlyFile file(path, Where::kVysledekTxt, language, true);
  if (!file.exists()) return closing;
  closing.exists = true;
  // The closing line is short: the last bytes hold it.
  constexpr std::uint64_t kTail = 80;
  const std::uint64_t size = file.size();
  std::uint8_t tail[kTail];
  // A file of 1000 bytes is read from offset 920. One shorter than the tail is read from 0, and n
  // is then its length.
  const std::size_t n = file.ReadAt(tail, sizeof tail, size > kTail ? size - kTail : 0);
  std::string_view bytes(reinterpret_cast<const char*>(tail), n);
  if (bytes.size() < 2 || bytes.substr(bytes.size() - 2) != "\r\n") return closing;
  bytes.remove_suffix(2);
  // The closing line must have another line end before it within the tail. Without one its
  // beginning is not certain, and the file counts as incomplete.
  const std::size_t start = bytes.rfind("\r\n");
  if (start == std::string_view::npos) return closing;
  bytes.remove_prefix(start + 2);
  // The file's bytes are in code page 852, so the UTF-8 texts are converted once and then compared
  // byte for byte.
  static const std::string kBefore = Cp852("Váhy byly změněny "), kAfter = Cp852(" krát.");
  // The length has to be tested before the ending is cut out, because the subtraction would wrap
  // around on a shorter line. It also keeps the two fixed texts from overlapping.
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
