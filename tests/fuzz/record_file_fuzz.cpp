// Fuzz target: reading a record file as the trainers read the pattern
// files. Any file contents; passes that read whole patterns until AtEnd,
// each pass from record 0 again.
// - Every value read is the record at its place in the file, decoded by the
//   format's rule; the count of records is the length divided by 6.
// - A pattern cut short by the end of the file is runtime error 100 at the
//   file's read place; nothing beyond the last whole record is ever read.
// - The file read through its mapping and, with mapping refused, in chunks.
// - The file cut short by someone else while it is read: a record in a page
//   that is gone is runtime error 100 at the read, never a signal.
//
// Input: byte 0, the pattern size: 1 + bits 0-6, or with bit 7 set
// 1 + (the next 2 bytes) % 40000. Byte 1, the way of reading: bits 0-1 the
// passes - 1; bit 2 one record a call; bit 3 closed and opened again between
// passes; bit 4 no mapping; bit 5 the file's length given (3 bytes, % 2^18,
// the rest of the input repeated to fill it; bit 6 rounds it down to whole
// pages, so that a read past the end faults); bit 7 the file cut short (4
// bytes: the new length, % (length + 1); 1 byte: after that many reads).
// The rest: the file's bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "common/record_file.h"
#include "fuzz/fuzz_support.h"

namespace {
// Linked with --wrap=mmap: mappings of files are refused while set, so that
// the record file reads in chunks.
bool g_refuse_file_mappings = false;
}  // namespace

extern "C" void* __real_mmap(void* address, std::size_t size, int protection, int flags, int fd, off_t offset);
extern "C" void* __wrap_mmap(void* address, std::size_t size, int protection, int flags, int fd, off_t offset) {
  if (g_refuse_file_mappings && fd >= 0) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  return __real_mmap(address, size, protection, flags, fd, offset);
}

namespace bp::fuzz {
namespace {

constexpr std::size_t kPage = 4096;

struct Plan {
  std::size_t patternSize = 1;
  int passes = 1;
  bool oneByOne = false;
  bool reopen = false;
  bool mapped = true;
  bool cut = false;
  std::size_t cutLength = 0;
  int cutAfter = 0;  // reads
  std::string bytes;
};

Plan PlanOf(Input& in) {
  Plan plan;
  const std::uint8_t size = in.Byte();
  plan.patternSize = (size & 0x80) != 0 ? 1 + in.Bits(2) % 40000 : 1 + (size & 0x7F);
  const std::uint8_t way = in.Byte();
  plan.passes = 1 + (way & 3);
  plan.oneByOne = (way & 4) != 0;
  plan.reopen = (way & 8) != 0;
  plan.mapped = (way & 16) == 0;
  std::size_t length = 0;
  if ((way & 32) != 0) {
    length = in.Bits(3) % (std::size_t(1) << 18);
    if ((way & 64) != 0) length -= length % kPage;
  }
  std::uint32_t cutLength = 0;
  if ((way & 128) != 0) {
    plan.cut = true;
    cutLength = static_cast<std::uint32_t>(in.Bits(4));
    plan.cutAfter = in.Byte();
  }
  const std::string_view rest = in.Rest();
  if ((way & 32) != 0) {
    plan.bytes.resize(length, '\0');
    if (!rest.empty())
      for (std::size_t i = 0; i < length; ++i) plan.bytes[i] = rest[i % rest.size()];
  } else {
    plan.bytes = rest;
  }
  plan.cutLength = cutLength % (plan.bytes.size() + 1);
  return plan;
}

class Reading {
 public:
  explicit Reading(const Plan& plan)
      : plan_(plan), path_(PathOf("data.dat")), file_(path_, Where::kDataDat), bytes_(plan.bytes) {}

  void Run() {
    WriteFile(path_, bytes_);
    Opened();
    file_.OpenForReading();
    for (int pass = 0; pass < plan_.passes; ++pass) {
      if (pass > 0) {
        if (plan_.reopen) {
          file_.Close();
          Opened();
        }
        file_.OpenForReading();  // from record 0 again
      }
      Pass(pass + 1 == plan_.passes);
    }
    file_.Close();
  }

 private:
  // The count of records is taken when the file is opened (and mapped).
  void Opened() {
    count_ = bytes_.size() / 6;
    cutWhileOpen_ = false;
    faulted_ = false;
  }

  void Cut() {
    if (::truncate(path_.c_str(), static_cast<off_t>(plan_.cutLength)) != 0) Fail("cannot cut %s", path_.c_str());
    cutDone_ = true;
    cutWhileOpen_ = true;
    before_ = bytes_;
    bytes_.resize(plan_.cutLength);
    // Through the mapping: the bytes before the cut and zeros to the end of
    // that page; the pages after it are gone.
    pages_ = (plan_.cutLength + kPage - 1) / kPage * kPage;
    shown_ = bytes_;
    shown_.resize(before_.size() + 6, '\0');
  }

  // One read of records [first, first + n); false when it failed.
  bool Read(std::size_t first, std::size_t n) {
    if (plan_.cut && !cutDone_ && reads_ == plan_.cutAfter) Cut();
    ++reads_;
    values_.assign(n, 12345.0);
    const Outcome outcome = OutcomeOf([&] {
      if (n == 1) {
        values_[0] = file_.Read();
      } else {
        file_.Read(values_.data(), n);
      }
    });
    const Outcome diskRead{kDiskReadError, {Where::kDataDat, What::kRead}};
    const char* source = bytes_.data();
    if (first + n > count_ || faulted_) {  // after a fault every read fails: the run ends at the first
      if (!(outcome == diskRead))
        Fail("records %zu..%zu of %zu: %s, not runtime error 100 at 0004:0003", first, first + n - 1, count_,
             Describe(outcome).c_str());
      return false;
    }
    if (cutWhileOpen_ && plan_.mapped) {
      // A record that starts in a page that is gone is read there: a fault.
      // One that only reaches into such a page may be decoded from its
      // first byte alone (a zero).
      const bool starts = 6 * (first + n - 1) >= pages_, reaches = 6 * (first + n) > pages_;
      if (starts || (reaches && outcome == diskRead)) {
        if (!(outcome == diskRead))
          Fail("records %zu..%zu of %zu, in pages cut off the file: %s, not runtime error 100 at 0004:0003", first,
               first + n - 1, count_, Describe(outcome).c_str());
        faulted_ = true;
        return false;
      }
      source = shown_.data();
    } else if (cutWhileOpen_) {
      // Read in chunks: records past the cut may have been read before it.
      if (outcome == diskRead && 6 * (first + n) > plan_.cutLength) return false;
      source = before_.data();
    }
    if (outcome.code != 0)
      Fail("records %zu..%zu of %zu: %s", first, first + n - 1, count_, Describe(outcome).c_str());
    for (std::size_t r = 0; r < n; ++r) {
      const double expected = DecodeByTheRules(reinterpret_cast<const std::uint8_t*>(source) + 6 * (first + r));
      if (std::bit_cast<std::uint64_t>(values_[r]) != std::bit_cast<std::uint64_t>(expected))
        Fail("record %zu of %zu read as %a, the file holds %a", first + r, count_, values_[r], expected);
    }
    return true;
  }

  // Whole patterns until AtEnd; after the last pass one read more, which
  // must fail.
  void Pass(bool last) {
    std::size_t position = 0;
    for (;;) {
      const bool atEnd = file_.AtEnd();
      if (atEnd != (position >= count_)) Fail("AtEnd %d at record %zu of %zu", atEnd, position, count_);
      if (atEnd) {
        if (last) Read(position, plan_.patternSize);
        return;
      }
      if (plan_.oneByOne) {
        for (std::size_t v = 0; v < plan_.patternSize; ++v)
          if (!Read(position++, 1)) return;
      } else {
        if (!Read(position, plan_.patternSize)) return;
        position += plan_.patternSize;
      }
    }
  }

  const Plan& plan_;
  std::string path_;
  RecordFile file_;
  std::string bytes_;      // the file now
  std::size_t count_ = 0;  // its records when it was opened
  bool cutDone_ = false;
  bool cutWhileOpen_ = false;
  std::string before_;     // the file before the cut
  std::size_t pages_ = 0;  // mapped: the bytes in the pages left after the cut
  std::string shown_;      // mapped: what those pages show, zeros after them
  bool faulted_ = false;   // mapped: a fault was reported
  int reads_ = 0;
  std::vector<double> values_;
};

}  // namespace
}  // namespace bp::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace bp::fuzz;
  Input in(data, size);
  const Plan plan = PlanOf(in);
  g_refuse_file_mappings = !plan.mapped;
  Reading(plan).Run();
  g_refuse_file_mappings = false;
  return 0;
}
