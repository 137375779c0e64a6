// Fault injection: the three programs of the test build (build/fault/, see
// common/fault_injection.h) run a whole training and report while the calls
// of the file layer fail one after the other. A clean run's trace names
// every call; each is failed in turn, and the outcome must be the one the
// table below writes down for its site: the runtime error and its place,
// every file as far as written (nothing written before the failure lost),
// vahy.dat the old one or the new one, never torn. Then the calls made on
// the way out of each failed run fail too. Further: a kill at every call
// of the weights write, every allocation failing in turn, and the records
// read in chunks where no mapping can be had.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/e2e.h"

namespace bp::test {
namespace {

// ---------------------------------------------------------------- traces

struct Call {
  long number = 0;
  std::string name, place, file;
  std::string site;  // "close 0006:0006 vahy.dat rw": call, place, file, mode
};

struct Trace {
  std::vector<Call> calls;  // calls[n - 1] is call n
  // For each allocation, the number of calls before it.
  std::vector<long> callsBeforeAllocation;

  // The number of the first call at `site`, 0 when there is none.
  long First(const std::string& site) const {
    for (const Call& call : calls)
      if (call.site == site) return call.number;
    return 0;
  }
};

Trace ParseTrace(const std::string& text) {
  Trace trace;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    Call call;
    std::string mode;
    words >> call.number >> call.name;
    if (call.name == "alloc") {
      trace.callsBeforeAllocation.push_back(static_cast<long>(trace.calls.size()));
      continue;
    }
    words >> call.place >> call.file >> mode;
    call.site = call.name + " " + call.place + " " + call.file + " " + mode;
    trace.calls.push_back(call);
  }
  return trace;
}

// A temporary vahy.dat, by its name or by its path.
bool IsTemporary(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return path.compare(slash == std::string::npos ? 0 : slash + 1, 10, ".vahy.dat.") == 0;
}

// ---------------------------------------------------------------- the table

enum class Weights {
  kOld,             // vahy.dat as before the run (none, when there was none)
  kNew,             // the new file, whole
  kNewInPlace,      // the new file, written into the old one
  kAsFarAsWritten,  // rewritten in place, not atomic: the new file's first bytes
};

struct Row {
  const char* site;
  int error;          // the errno injected
  int code;           // 0: the run ends normally, with the files of a clean run
  const char* place;  // of the runtime-error line
  Weights weights;
  const char* note;   // what the program does instead, where the call has a fallback
};

using enum Weights;

const Row kRows[] = {
    // The texts read at start-up.
    {"open 0001:0001 setup.txt r", EACCES, 5, "0001:0001", kOld, ""},
    {"fstat 0001:0001 setup.txt r", EIO, 5, "0001:0001", kOld, ""},
    {"read 0001:0003 setup.txt r", EIO, 100, "0001:0003", kOld, ""},
    {"close 0001:0006 setup.txt r", EIO, 100, "0001:0006", kOld, ""},
    {"open 0002:0001 data.txt r", EACCES, 5, "0002:0001", kOld, ""},
    {"fstat 0002:0001 data.txt r", EIO, 5, "0002:0001", kOld, ""},
    {"read 0002:0003 data.txt r", EIO, 100, "0002:0003", kOld, ""},
    {"close 0002:0006 data.txt r", EIO, 100, "0002:0006", kOld, ""},
    {"open 0003:0001 datatest.txt r", EACCES, 5, "0003:0001", kOld, ""},
    {"fstat 0003:0001 datatest.txt r", EIO, 5, "0003:0001", kOld, ""},
    {"read 0003:0003 datatest.txt r", EIO, 100, "0003:0003", kOld, ""},
    {"close 0003:0006 datatest.txt r", EIO, 100, "0003:0006", kOld, ""},
    // The pattern files made at start-up.
    {"open 0004:0002 data.dat rw,create,trunc", EACCES, 5, "0004:0002", kOld, ""},
    {"fstat 0004:0002 data.dat rw,create,trunc", EIO, 5, "0004:0002", kOld, ""},
    {"write 0004:0004 data.dat rw,create,trunc", ENOSPC, 101, "0004:0004", kOld, ""},
    {"close 0004:0006 data.dat rw,create,trunc", EIO, 101, "0004:0006", kOld, ""},
    {"open 0005:0002 datatest.dat rw,create,trunc", EACCES, 5, "0005:0002", kOld, ""},
    {"fstat 0005:0002 datatest.dat rw,create,trunc", EIO, 5, "0005:0002", kOld, ""},
    {"write 0005:0004 datatest.dat rw,create,trunc", ENOSPC, 101, "0005:0004", kOld, ""},
    {"close 0005:0006 datatest.dat rw,create,trunc", EIO, 101, "0005:0006", kOld, ""},
    // The training log.
    {"open 0007:0002 perform.txt w,create,trunc", EACCES, 5, "0007:0002", kOld, ""},
    {"fstat 0007:0002 perform.txt w,create,trunc", EIO, 5, "0007:0002", kOld, ""},
    {"write 0007:0004 perform.txt w,create,trunc", ENOSPC, 101, "0007:0004", kOld, ""},
    {"close 0007:0006 perform.txt w,create,trunc", EIO, 101, "0007:0006", kOld, ""},
    // The record files opened for reading: mapped for the run, or read in
    // chunks where no mapping can be had.
    {"open 0004:0001 data.dat rw", EACCES, 5, "0004:0001", kOld, ""},
    {"fstat 0004:0001 data.dat rw", EIO, 5, "0004:0001", kOld, ""},
    {"fstat 0004:0005 data.dat rw", EIO, 100, "0004:0005", kOld, ""},
    {"mmap 0004:0001 data.dat rw", ENOMEM, 0, "", kNew, "read in chunks instead"},
    {"madvise 0004:0001 data.dat rw", EINVAL, 0, "", kNew, "ignored: a hint"},
    {"pread 0004:0003 data.dat rw", EIO, 100, "0004:0003", kOld, ""},
    {"fstat 0004:0003 data.dat rw", EIO, 100, "0004:0003", kOld, ""},
    {"open 0005:0001 datatest.dat rw", EACCES, 5, "0005:0001", kOld, ""},
    {"fstat 0005:0001 datatest.dat rw", EIO, 5, "0005:0001", kOld, ""},
    {"fstat 0005:0005 datatest.dat rw", EIO, 100, "0005:0005", kOld, ""},
    {"mmap 0005:0001 datatest.dat rw", ENOMEM, 0, "", kNew, "read in chunks instead"},
    {"madvise 0005:0001 datatest.dat rw", EINVAL, 0, "", kNew, "ignored: a hint"},
    {"pread 0005:0003 datatest.dat rw", EIO, 100, "0005:0003", kOld, ""},
    {"fstat 0005:0003 datatest.dat rw", EIO, 100, "0005:0003", kOld, ""},
    {"open 0006:0001 vahy.dat rw", EACCES, 5, "0006:0001", kOld, ""},
    {"fstat 0006:0001 vahy.dat rw", EIO, 5, "0006:0001", kOld, ""},
    {"fstat 0006:0005 vahy.dat rw", EIO, 100, "0006:0005", kOld, ""},
    {"mmap 0006:0001 vahy.dat rw", ENOMEM, 0, "", kNew, "read in chunks instead"},
    {"madvise 0006:0001 vahy.dat rw", EINVAL, 0, "", kNew, "ignored: a hint"},
    {"pread 0006:0003 vahy.dat rw", EIO, 100, "0006:0003", kOld, ""},
    {"fstat 0006:0003 vahy.dat rw", EIO, 100, "0006:0003", kOld, ""},
    // The report's texts.
    {"open 0008:0002 vysledek.txt w,create,trunc", EACCES, 5, "0008:0002", kOld, ""},
    {"fstat 0008:0002 vysledek.txt w,create,trunc", EIO, 5, "0008:0002", kOld, ""},
    {"write 0008:0004 vysledek.txt w,create,trunc", ENOSPC, 101, "0008:0004", kOld, ""},
    {"close 0008:0006 vysledek.txt w,create,trunc", EIO, 101, "0008:0006", kOld, ""},
    {"open 0009:0002 v2.txt w,create,trunc", EACCES, 5, "0009:0002", kOld, ""},
    {"fstat 0009:0002 v2.txt w,create,trunc", EIO, 5, "0009:0002", kOld, ""},
    {"write 0009:0004 v2.txt w,create,trunc", ENOSPC, 101, "0009:0004", kNew, ""},
    {"close 0009:0006 v2.txt w,create,trunc", EIO, 101, "0009:0006", kNew, ""},
    {"open 000A:0002 v2test.txt w,create,trunc", EACCES, 5, "000A:0002", kOld, ""},
    {"fstat 000A:0002 v2test.txt w,create,trunc", EIO, 5, "000A:0002", kOld, ""},
    {"write 000A:0004 v2test.txt w,create,trunc", ENOSPC, 101, "000A:0004", kNew, ""},
    {"close 000A:0006 v2test.txt w,create,trunc", EIO, 101, "000A:0006", kNew, ""},
    // The record files read, closed by the report.
    {"munmap 0004:0006 data.dat rw", EINVAL, 0, "", kNew, "ignored: nothing to lose"},
    {"close 0004:0006 data.dat rw", EIO, 100, "0004:0006", kOld, ""},
    {"munmap 0005:0006 datatest.dat rw", EINVAL, 0, "", kNew, "ignored: nothing to lose"},
    {"close 0005:0006 datatest.dat rw", EIO, 100, "0005:0006", kOld, ""},
    {"munmap 0006:0006 vahy.dat rw", EINVAL, 0, "", kNew, "ignored: nothing to lose"},
    {"close 0006:0006 vahy.dat rw", EIO, 100, "0006:0006", kOld, ""},
    // vahy.dat written beside the old one and renamed over it.
    {"lstat 0006:0002 vahy.dat -", EIO, 5, "0006:0002", kOld, ""},
    {"open 0006:0002 vahy.dat w,nonblock", EACCES, 5, "0006:0002", kOld, ""},
    {"fstat 0006:0002 vahy.dat w,nonblock", EIO, 5, "0006:0002", kOld, ""},
    {"close 0006:0002 vahy.dat w,nonblock", EIO, 0, "", kNew, "ignored: nothing went through it"},
    {"mkostemp 0006:0002 ./.vahy.dat.XXXXXX -", EACCES, 0, "", kNewInPlace, "rewritten in place instead"},
    {"mkostemp 0006:0002 ./.vahy.dat.XXXXXX -", ENOSPC, 0, "", kNewInPlace, "rewritten in place instead"},
    {"mkostemp 0006:0002 ./.vahy.dat.XXXXXX -", EIO, 0, "", kNewInPlace, "rewritten in place instead"},
    {"fchown 0006:0002 ./.vahy.dat.XXXXXX rw,create,excl", EPERM, 0, "", kNew, "ignored: the file stays ours"},
    {"fchmod 0006:0002 ./.vahy.dat.XXXXXX rw,create,excl", EIO, 5, "0006:0002", kOld, ""},
    {"write 0006:0004 ./.vahy.dat.XXXXXX rw,create,excl", ENOSPC, 101, "0006:0004", kOld, ""},
    {"fsync 0006:0006 ./.vahy.dat.XXXXXX rw,create,excl", EIO, 101, "0006:0006", kOld, ""},
    {"close 0006:0006 ./.vahy.dat.XXXXXX rw,create,excl", EIO, 101, "0006:0006", kOld, ""},
    {"rename 0006:0006 ./.vahy.dat.XXXXXX>vahy.dat -", EIO, 101, "0006:0006", kOld, ""},
    {"open 0006:0006 . r,directory", EACCES, 0, "", kNew, "ignored: the folder's flush"},
    {"fsync 0006:0006 . r,directory", EIO, 0, "", kNew, "ignored: the folder's flush"},
    {"close 0006:0006 . r,directory", EIO, 0, "", kNew, "ignored: the folder's flush"},
    // vahy.dat rewritten in place, where no temporary file can be made: the
    // old file stays until a new record reaches it.
    {"open 0006:0002 vahy.dat rw,create", EACCES, 5, "0006:0002", kOld, ""},
    {"open 0006:0002 vahy.dat rw,create", ENOSPC, 101, "0006:0002", kOld, ""},
    {"fstat 0006:0002 vahy.dat rw,create", EIO, 5, "0006:0002", kOld, ""},
    {"write 0006:0004 vahy.dat rw,create", ENOSPC, 101, "0006:0004", kOld, ""},
    {"ftruncate 0006:0006 vahy.dat rw,create", EIO, 101, "0006:0006", kAsFarAsWritten, ""},
    {"close 0006:0006 vahy.dat rw,create", EIO, 101, "0006:0006", kAsFarAsWritten, ""},
};
// On the way out of a failed run (the files passed on, closed, a temporary
// file removed) every failure is ignored: the run ends with its first
// error, and only what the failed call concerns may be lost.

// Where each file written has all its contents in the program: from this
// call on a failure elsewhere must leave the file whole.
const std::map<std::string, std::string> kWholeFrom = {
    {"data.dat", "close 0002:0006 data.txt r"},
    {"datatest.dat", "close 0003:0006 datatest.txt r"},
    {"perform.txt", "write 0007:0004 perform.txt w,create,trunc"},
    {"vysledek.txt", "lstat 0006:0002 vahy.dat -"},
    {"v2.txt", "lstat 0006:0002 vahy.dat -"},
    {"v2test.txt", "lstat 0006:0002 vahy.dat -"},
};

// ---------------------------------------------------------------- the runs

const std::string kXor = "0 0 0\r\n0 1 1\r\n1 0 1\r\n1 1 0\r\n";
const std::string kXorTest = "0 0 0\r\n1 1 0\r\n0.5 0.5 1\r\n";
// 2-3-1, three epochs (epochLimit 2, trendWindow 0), a log line each.
const std::vector<std::string> kSetup = {"2", "3", "1", "0.1", "0.5", "1", "2", "0"};
const std::set<std::string> kInputs = {"setup.txt", "data.txt", "datatest.txt"};

std::string OldWeights(const std::string& program) {
  std::vector<double> w;
  for (std::size_t x = 0; x < WeightRecords(program); ++x) w.push_back(0.0625 * static_cast<double>(x + 1) - 0.5);
  return Records(w);
}

enum class Scenario { kContinue, kUnmapped, kInPlace, kNew };

struct ScenarioCase {
  Scenario scenario;
  const char* name;
  char key;
  std::string always;  // faults of every run
};

const ScenarioCase kScenarios[] = {
    {Scenario::kContinue, "Continue", 'P', ""},
    {Scenario::kUnmapped, "ContinueWithoutMappings", 'P', "fail=mmap:" + std::to_string(ENOMEM)},
    {Scenario::kInPlace, "ContinueWithoutRoomForATemporaryFile", 'P', "fail=mkostemp:" + std::to_string(EACCES)},
    {Scenario::kNew, "NewWithoutWeights", 'N', ""},
};

void PrintTo(const ScenarioCase& scenario, std::ostream* out) { *out << scenario.name; }

struct Reference {
  std::string output;
  std::map<std::string, std::string> files;
  Trace trace;
};

// What a failed run must show.
struct Expected {
  int code = 0;
  std::string place;
  Weights weights = kNew;
  long failedAt = 0;              // the call that failed, or the first call after an allocation that failed
  bool beforeTheCall = false;     // the failure came before call failedAt (an allocation)
  std::string lost;               // a file that may lack its end (a failure on the way out)
  bool temporaryLeft = false;     // a temporary file may be left
};

class FaultRunner {
 public:
  FaultRunner(std::string program, ScenarioCase scenario) : program_(std::move(program)), scenario_(std::move(scenario)) {}

  void Prepare(const ScratchDir& dir) const {
    dir.Write("setup.txt", SetupText(kSetup));
    dir.Write("data.txt", kXor);
    dir.Write("datatest.txt", kXorTest);
    if (HasOldWeights()) dir.Write("vahy.dat", OldWeights(program_));
  }

  bool HasOldWeights() const { return scenario_.scenario != Scenario::kNew; }
  // New learning draws its weights from the clock: only the pattern files
  // are the same in every run, the others (and the screen) only as long.
  bool SameEveryRun(const std::string& file) const {
    return scenario_.scenario != Scenario::kNew || file == "data.dat" || file == "datatest.dat";
  }
  bool SameScreenEveryRun() const { return scenario_.scenario != Scenario::kNew; }

  // `shell` goes before the program on its command line.
  RunResult Run(const ScratchDir& dir, const std::string& faults, Trace* trace = nullptr,
                const std::string& shell = "") const {
    std::string request = faults + " " + scenario_.always;
    const std::string path = traces_.File("trace");
    ::unlink(path.c_str());
    if (trace != nullptr) request += " trace=" + path;
    RunResult run =
        RunProgram("fault/" + program_, dir, std::string(1, scenario_.key), shell + " BP_FAULT='" + request + "'");
    if (trace != nullptr) *trace = ParseTrace(traces_.Read("trace"));
    return run;
  }

  Reference Clean() const {
    ScratchDir dir;
    Prepare(dir);
    Reference clean;
    const RunResult run = Run(dir, "", &clean.trace);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    clean.output = run.output;
    for (const std::string& name : ListFiles(dir)) clean.files[name] = dir.Read(name);
    return clean;
  }

  // The files and the screen after a run that should end as `expected`.
  void Check(const Reference& clean, const Expected& expected, const ScratchDir& dir, const RunResult& run,
             ino_t weightsBefore) const {
    EXPECT_EQ(run.exitCode, expected.code);
    const std::string line =
        expected.code == 0 ? "" : "Runtime error " + Code(expected.code) + " at " + expected.place + ".\r\n";
    ASSERT_TRUE(EndsWith(run.output, line)) << run.output.substr(run.output.size() - std::min<std::size_t>(80, run.output.size()));
    if (SameScreenEveryRun()) {
      const std::string before = run.output.substr(0, run.output.size() - line.size());
      if (expected.code == 0) {
        EXPECT_EQ(before, clean.output);
      } else {
        EXPECT_EQ(clean.output.compare(0, before.size(), before), 0) << "the screen differs before the error";
      }
    }
    const Trace& t = clean.trace;
    const long n = expected.failedAt;
    for (const std::string& name : ListFiles(dir)) {
      if (IsTemporary(name)) {
        EXPECT_TRUE(expected.temporaryLeft) << name << " left behind";
      } else {
        EXPECT_TRUE(clean.files.count(name) != 0) << name << " made";
      }
    }
    for (const auto& [name, content] : clean.files) {
      SCOPED_TRACE(name);
      if (kInputs.count(name) != 0) {
        EXPECT_TRUE(dir.Exists(name));
        continue;
      }
      if (name == "vahy.dat") {
        CheckWeights(content, expected.weights, dir, weightsBefore);
        continue;
      }
      if (expected.code == 0) {
        ExpectSame(name, dir, content, true);
        continue;
      }
      // When the file was made, closed, and when all its contents were in
      // the program, in the clean run.
      long created = 0, closed = 0;
      for (const Call& call : t.calls) {
        if (call.file != name) continue;
        const bool written = call.site.find("create") != std::string::npos;
        if (call.name == "open" && written && created == 0) created = call.number;
        if (call.name == "close" && written) closed = call.number;
      }
      const auto mark = kWholeFrom.find(name);
      const long whole = mark == kWholeFrom.end() ? 0 : t.First(mark->second);
      const Call& failed = t.calls[static_cast<std::size_t>(n - 1)];
      const bool itsOwnCall = !expected.beforeTheCall && failed.file == name;
      if (created == 0 || n <= created) {
        EXPECT_FALSE(dir.Exists(name)) << "made before its time";
      } else if (name == expected.lost) {
        ExpectSame(name, dir, content, false);
      } else if (n > closed || (whole != 0 && (expected.beforeTheCall ? n > whole : n >= whole) && !itsOwnCall)) {
        ExpectSame(name, dir, content, true);
      } else {
        ExpectSame(name, dir, content, false);
      }
    }
  }

  const std::string& program() const { return program_; }
  const ScenarioCase& scenario() const { return scenario_; }

 private:
  static std::string Code(int code) {
    char text[8];
    std::snprintf(text, sizeof text, "%03d", code);
    return text;
  }

  // The file holds `content` (whole), or its first bytes.
  void ExpectSame(const std::string& name, const ScratchDir& dir, const std::string& content, bool whole) const {
    ASSERT_TRUE(dir.Exists(name)) << "lost";
    const std::string now = dir.Read(name);
    if (whole) {
      if (SameEveryRun(name)) {
        EXPECT_EQ(now, content) << "not whole";
      } else {
        EXPECT_EQ(now.size(), content.size()) << "not whole";
      }
    } else {
      EXPECT_LE(now.size(), content.size());
      if (SameEveryRun(name)) {
        EXPECT_EQ(content.compare(0, now.size(), now), 0) << "not the beginning of the file";
      }
    }
  }

  void CheckWeights(const std::string& fresh, Weights weights, const ScratchDir& dir, ino_t before) const {
    const std::string now = dir.Read("vahy.dat");
    const bool same = SameEveryRun("vahy.dat");
    switch (weights) {
      case kOld:
        if (HasOldWeights()) {
          EXPECT_TRUE(now == OldWeights(program_)) << "vahy.dat changed";
        } else {
          EXPECT_FALSE(dir.Exists("vahy.dat"));
        }
        break;
      case kNew:
      case kNewInPlace:
        EXPECT_TRUE(same ? now == fresh : now.size() == fresh.size()) << "vahy.dat not the new one";
        if (weights == kNewInPlace && HasOldWeights()) {
          struct stat info {};
          ::stat(dir.File("vahy.dat").c_str(), &info);
          EXPECT_EQ(info.st_ino, before) << "not rewritten in place";
        }
        break;
      case kAsFarAsWritten:
        EXPECT_LE(now.size(), fresh.size());
        if (same) {
          EXPECT_EQ(fresh.compare(0, now.size(), now), 0);
        }
        break;
    }
  }

  std::string program_;
  ScenarioCase scenario_;
  ScratchDir traces_;
};

ino_t InodeOf(const ScratchDir& dir, const std::string& name) {
  struct stat info {};
  ::stat(dir.File(name).c_str(), &info);
  return info.st_ino;
}

// The rows of a site.
std::vector<const Row*> RowsOf(const std::string& site) {
  std::vector<const Row*> rows;
  for (const Row& row : kRows)
    if (site == row.site) rows.push_back(&row);
  return rows;
}

std::string Fail(long call, int error) { return "fail=" + std::to_string(call) + ":" + std::to_string(error); }

std::string ProgramName(const ::testing::TestParamInfo<std::string>& info) { return info.param; }

// ---------------------------------------------------------------- every call fails

class FaultTableTest : public ::testing::TestWithParam<std::tuple<std::string, ScenarioCase>> {};

TEST_P(FaultTableTest, EveryCallFailsAsTheTableSays) {
  const FaultRunner runner(std::get<0>(GetParam()), std::get<1>(GetParam()));
  const Reference clean = runner.Clean();
  ASSERT_FALSE(clean.trace.calls.empty()) << "no trace: is this the test build?";
  for (const char* file : {"perform.txt", "vysledek.txt", "v2.txt", "v2test.txt"}) {
    long writes = 0;
    for (const Call& call : clean.trace.calls) writes += call.name == "write" && call.file == file;
    ASSERT_EQ(writes, 1) << file << ": the network must keep every text under one block";
  }
  const bool inPlace = runner.scenario().scenario == Scenario::kInPlace;
  const long rewrittenFrom = clean.trace.First("write 0006:0004 vahy.dat rw,create");

  std::set<std::string> onTheWayOut;  // sites failed on the way out already
  for (const Call& call : clean.trace.calls) {
    const std::vector<const Row*> rows = RowsOf(call.site);
    if (rows.empty()) ADD_FAILURE() << "call " << call.number << " " << call.site << " has no row in the table";
    for (const Row* row : rows) {
      SCOPED_TRACE("call " + std::to_string(call.number) + " " + call.site + " failing with errno " +
                   std::to_string(row->error));
      Expected expected;
      expected.code = row->code;
      expected.place = row->place;
      expected.weights = row->weights;
      expected.failedAt = call.number;
      // In place the file is not replaced as a whole: once its records are
      // written it holds them.
      if (inPlace && rewrittenFrom != 0 && call.number > rewrittenFrom)
        expected.weights = row->code == 0 ? kNewInPlace : kAsFarAsWritten;
      ScratchDir dir;
      runner.Prepare(dir);
      const ino_t before = InodeOf(dir, "vahy.dat");
      Trace trace;
      const RunResult run = runner.Run(dir, Fail(call.number, row->error), &trace);
      runner.Check(clean, expected, dir, run, before);
      if (row->code == 0) continue;

      // The calls on the way out fail too, each site once.
      for (const Call& after : trace.calls) {
        if (after.number <= call.number || !onTheWayOut.insert(after.site).second) continue;
        SCOPED_TRACE("then call " + std::to_string(after.number) + " " + after.site + " on the way out");
        Expected out = expected;
        out.lost = after.file == "vahy.dat" || IsTemporary(after.file) ? "" : after.file;
        out.temporaryLeft = after.name == "unlink";
        if (after.file == "vahy.dat" && out.weights != kOld) out.weights = kAsFarAsWritten;
        ScratchDir again;
        runner.Prepare(again);
        const RunResult twice = runner.Run(again, Fail(call.number, row->error) + " " + Fail(after.number, EIO));
        runner.Check(clean, out, again, twice, before);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, FaultTableTest,
                         ::testing::Combine(::testing::ValuesIn(kPrograms), ::testing::ValuesIn(kScenarios)),
                         [](const auto& info) {
                           return std::get<0>(info.param) + "_" + std::get<1>(info.param).name;
                         });

// The table and the calls match: every row is a call of every program.
class FaultTableCoverageTest : public ::testing::TestWithParam<std::string> {};

TEST_P(FaultTableCoverageTest, EveryRowIsACallOfTheProgram) {
  std::set<std::string> sites;
  for (const ScenarioCase& scenario : kScenarios) {
    const Reference clean = FaultRunner(GetParam(), scenario).Clean();
    for (const Call& call : clean.trace.calls) sites.insert(call.site);
  }
  for (const Row& row : kRows) EXPECT_TRUE(sites.count(row.site) != 0) << row.site << " is never called";
  for (const std::string& site : sites) EXPECT_FALSE(RowsOf(site).empty()) << site << " has no row";
}

INSTANTIATE_TEST_SUITE_P(Programs, FaultTableCoverageTest, ::testing::ValuesIn(kPrograms), ProgramName);

// ---------------------------------------------------------------- kills

// Ended by a signal at any call of the weights write, the program leaves
// vahy.dat the old file up to the rename and the new one from then on,
// whole. SIGTERM, SIGHUP and SIGQUIT end it through its own handler, which
// removes the temporary file first; only SIGKILL may leave one.
class FaultKillTest : public ::testing::TestWithParam<std::string> {};

TEST_P(FaultKillTest, EndedWhileSavingTheWeightsLeavesOneWholeFile) {
  const FaultRunner runner(GetParam(), kScenarios[0]);
  const Reference clean = runner.Clean();
  const Trace& t = clean.trace;
  const long first = t.First("fstat 000A:0002 v2test.txt w,create,trunc") + 1;  // the report's files made
  const long rename = t.First("rename 0006:0006 ./.vahy.dat.XXXXXX>vahy.dat -");
  const long last = t.First("close 0006:0006 . r,directory");
  ASSERT_TRUE(first != 0 && first < rename && rename < last);
  const std::string old = OldWeights(GetParam());
  for (long n = first; n <= last + 1; ++n) {
    for (const int sig : {SIGKILL, SIGTERM, SIGHUP, SIGQUIT}) {
      SCOPED_TRACE("signal " + std::to_string(sig) + " at call " + std::to_string(n) + " " +
                   t.calls[static_cast<std::size_t>(n - 1)].site);
      ScratchDir dir;
      runner.Prepare(dir);
      const std::string fault =
          sig == SIGKILL ? "kill=" + std::to_string(n) : "signal=" + std::to_string(n) + ":" + std::to_string(sig);
      const RunResult run = runner.Run(dir, fault, nullptr, "ulimit -c 0;");
      EXPECT_EQ(run.exitCode, 128 + sig);
      EXPECT_TRUE(dir.Read("vahy.dat") == (n <= rename ? old : clean.files.at("vahy.dat")));
      for (const std::string& name : ListFiles(dir))
        EXPECT_TRUE(clean.files.count(name) != 0 || (sig == SIGKILL && IsTemporary(name))) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, FaultKillTest, ::testing::ValuesIn(kPrograms), ProgramName);

// ---------------------------------------------------------------- memory

// An allocation that fails, wherever it comes, is runtime error 203 at the
// step of the run under way, and every file is as far as written.
class FaultAllocationTest : public ::testing::TestWithParam<std::string> {};

TEST_P(FaultAllocationTest, EveryAllocationFailingIsRuntimeError203) {
  const FaultRunner runner(GetParam(), kScenarios[0]);
  const Reference clean = runner.Clean();
  const Trace& t = clean.trace;
  ASSERT_FALSE(t.callsBeforeAllocation.empty());
  const long loading = t.First("open 0006:0001 vahy.dat rw");
  const long training = t.First("open 0007:0002 perform.txt w,create,trunc");
  const long report = t.First("open 0008:0002 vysledek.txt w,create,trunc");
  const long rename = t.First("rename 0006:0006 ./.vahy.dat.XXXXXX>vahy.dat -");
  const long refusal = t.First("open 0002:0001 data.txt r");  // the state is allocated just before
  int refused = 0;
  for (std::size_t a = 0; a < t.callsBeforeAllocation.size(); ++a) {
    const long next = t.callsBeforeAllocation[a] + 1;  // the call after it
    SCOPED_TRACE("allocation " + std::to_string(a + 1) + ", before call " + std::to_string(next));
    Expected expected;
    expected.code = 203;
    expected.failedAt = next;
    expected.beforeTheCall = true;
    expected.weights = next <= rename ? kOld : kNew;
    expected.place = next <= loading    ? "0011:0201"
                     : next <= training ? "0011:0202"
                     : next <= report   ? "0011:0203"
                                        : "0011:0204";
    ScratchDir dir;
    runner.Prepare(dir);
    const RunResult run = runner.Run(dir, "alloc=" + std::to_string(a + 1));
    // The buffers of the files are allocated with the state: the setup is
    // refused, before any file is made.
    if (next == refusal && run.exitCode == 1) {
      EXPECT_TRUE(EndsWith(run.output, Cp(" se nevejde do paměti.") + "\r\n")) << run.output;
      EXPECT_EQ(ListFiles(dir),
                (std::vector<std::string>{"data.txt", "datatest.txt", "setup.txt", "vahy.dat"}));
      ++refused;
      continue;
    }
    // Between loading the weights and making the log, either step.
    if (expected.place == "0011:0202" && EndsWith(run.output, "0011:0203.\r\n")) expected.place = "0011:0203";
    runner.Check(clean, expected, dir, run, 0);
  }
  EXPECT_GT(refused, 0);
}

INSTANTIATE_TEST_SUITE_P(Programs, FaultAllocationTest, ::testing::ValuesIn(kPrograms), ProgramName);

// A network large enough for the batch passes to run on several threads
// (where the process may use several CPUs): the threads start with the
// state, so an allocation of theirs that fails refuses the setup as the
// state does; every other one is 203. None ends the run by a signal.
class FaultThreadsAllocationTest : public ::testing::TestWithParam<std::string> {};

TEST_P(FaultThreadsAllocationTest, EveryAllocationFailingEndsTheRunByItsOwnLine) {
  const auto prepare = [](const ScratchDir& dir) {
    dir.Write("setup.txt", SetupText({"300", "60", "2", "0.1", "0.01", "1", "1", "0"}));
    std::string text;
    for (int p = 0; p < 4; ++p) {
      for (int i = 0; i < 300; ++i) text += std::to_string((p * 7 + i) % 5 * 0.25) + " ";
      text += std::to_string(p % 2) + " " + std::to_string(1 - p % 2) + "\r\n";
    }
    dir.Write("data.txt", text);
    dir.Write("datatest.txt", text);
  };
  ScratchDir traces;
  const std::string path = traces.File("trace");
  {
    ScratchDir dir;
    prepare(dir);
    const RunResult clean = RunProgram("fault/" + GetParam(), dir, "N", "BP_FAULT='trace=" + path + "'");
    ASSERT_EQ(clean.exitCode, 0) << clean.output;
  }
  const Trace t = ParseTrace(traces.Read("trace"));
  ASSERT_FALSE(t.callsBeforeAllocation.empty());
  for (std::size_t a = 0; a < t.callsBeforeAllocation.size(); ++a) {
    SCOPED_TRACE("allocation " + std::to_string(a + 1));
    ScratchDir dir;
    prepare(dir);
    const RunResult run = RunProgram("fault/" + GetParam(), dir, "N", "BP_FAULT='alloc=" + std::to_string(a + 1) + "'");
    if (run.exitCode == 1) {
      EXPECT_TRUE(EndsWith(run.output, Cp(" se nevejde do paměti.") + "\r\n")) << run.output;
      EXPECT_FALSE(dir.Exists("data.dat"));
    } else {
      EXPECT_EQ(run.exitCode, 203);
      EXPECT_TRUE(EndsWith(run.output, ".\r\n")) << run.output;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, FaultThreadsAllocationTest, ::testing::Values("bpslope", "bpbatch"),
                         ProgramName);

// ---------------------------------------------------------------- chunks

// Without mappings the records are read in chunks, and every pass reads
// the file from its first record again: the same files as with mappings,
// for a data set of several chunks.
class FaultChunkTest : public ::testing::TestWithParam<std::string> {};

TEST_P(FaultChunkTest, ReadingInChunksGivesTheSameFiles) {
  const std::string program = GetParam();
  std::string data, test;
  for (int p = 0; p < 12000; ++p) {
    const std::string line = std::to_string(p % 7 * 0.125) + " " + std::to_string(p % 3 * 0.25) + " " +
                             std::to_string(p % 2) + "\r\n";
    data += line;
    if (p % 4 == 0) test += line;
  }
  ScratchDir mapped, chunked;
  for (const ScratchDir* dir : {&mapped, &chunked}) {
    dir->Write("setup.txt", SetupText({"2", "3", "1", "0.1", "0.001", "1", "2", "0"}));
    dir->Write("data.txt", data);
    dir->Write("datatest.txt", test);
    dir->Write("vahy.dat", OldWeights(program));
  }
  const RunResult one = RunProgram(program, mapped, "P");
  const RunResult other =
      RunProgram("fault/" + program, chunked, "P", "BP_FAULT='fail=mmap:" + std::to_string(ENOMEM) + "'");
  ASSERT_EQ(one.exitCode, 0) << one.output;
  EXPECT_EQ(other.exitCode, 0) << other.output;
  EXPECT_EQ(other.output, one.output);
  ASSERT_GT(mapped.Read("data.dat").size(), 6u * 2 * 16384);  // more than two chunks
  EXPECT_EQ(ListFiles(chunked), ListFiles(mapped));
  for (const std::string& name : ListFiles(mapped)) EXPECT_TRUE(chunked.Read(name) == mapped.Read(name)) << name;
}

INSTANTIATE_TEST_SUITE_P(Programs, FaultChunkTest, ::testing::ValuesIn(kPrograms), ProgramName);

// ---------------------------------------------------------------- changed record files

// A pattern file changed by someone else during training, at a fixed
// moment: before the second block of perform.txt is written, in the middle
// of an epoch's log line. A file that has become shorter ends the run with
// error 100 at the read of the first pass that can have read what is gone,
// before that pass writes anything: the log and the screen are the
// beginning of those of a run without the change, and nothing is saved.
// A cut of zeros only changes no value read; it is found within a bounded
// number of passes. A file that grows, is replaced or removed is read as
// it was opened.

struct ChangeCase {
  const char* name;
  std::string change;  // HOW:FILE:SIZE of the change= fault
  std::string always;  // further faults of the run
  int code;            // 0: the run ends as without the change
  const char* place;
  int linesAfter;      // log lines begun after the change, at most
  bool sameResults;    // with code 0: the files of a run without the change
};

// data.dat holds 400 patterns, 7200 bytes on two pages, and ends in zero
// bytes from 7189 on (the records 1.0 and 0); datatest.dat 72 bytes.
const ChangeCase kChanges[] = {
    {"DataCutWithinTheLastPage", "cut:data.dat:5000", "", 100, "0004:0003", 1, false},
    {"DataCutAcrossPages", "cut:data.dat:2000", "", 100, "0004:0003", 1, false},
    {"DataCutToNothing", "cut:data.dat:0", "", 100, "0004:0003", 1, false},
    {"DataCutWithinTheLastPageReadInChunks", "cut:data.dat:5000", "fail=mmap:" + std::to_string(ENOMEM), 100,
     "0004:0003", 1, false},
    {"DataCutOfZerosOnly", "cut:data.dat:7194", "", 100, "0004:0003", 60, false},
    {"TestDataCut", "cut:datatest.dat:36", "", 100, "0005:0003", 1, false},
    {"DataGrown", "grow:data.dat:600", "", 0, "", 0, true},
    {"DataReplaced", "replace:data.dat:7200", "", 0, "", 0, true},
    {"DataRemoved", "remove:data.dat:0", "", 0, "", 0, true},
    {"DataOverwrittenInPlace", "zero:data.dat:7200", "", 0, "", 0, false},  // read as it is now
};

void PrintTo(const ChangeCase& change, std::ostream* out) { *out << change.name; }

class FaultChangedFileTest : public ::testing::TestWithParam<std::tuple<std::string, ChangeCase>> {
 protected:
  static void Prepare(const ScratchDir& dir, const std::string& program) {
    dir.Write("setup.txt", SetupText({"2", "3", "1", "0.1", "0.01", "1", "3000", "0"}));
    std::string text;
    for (int copy = 0; copy < 100; ++copy) text += kXor;
    dir.Write("data.txt", text);
    dir.Write("datatest.txt", kXor);
    dir.Write("vahy.dat", OldWeights(program));
  }
};

TEST_P(FaultChangedFileTest, ShorterIsError100BeforeThePassWritesOtherwiseReadAsOpened) {
  const auto& [program, change] = GetParam();
  ScratchDir clean, traces;
  Prepare(clean, program);
  const std::string trace = traces.File("trace");
  const RunResult reference =
      RunProgram("fault/" + program, clean, "P", "BP_FAULT='trace=" + trace + " " + change.always + "'");
  ASSERT_EQ(reference.exitCode, 0) << reference.output;
  long blocks = 0, at = 0;
  for (const Call& call : ParseTrace(traces.Read("trace")).calls)
    if (call.site == "write 0007:0004 perform.txt w,create,trunc" && ++blocks == 2) at = call.number;
  ASSERT_NE(at, 0) << "the log in fewer than two blocks";
  const std::string log = clean.Read("perform.txt");

  ScratchDir dir;
  Prepare(dir, program);
  const std::string how = change.change.substr(0, change.change.find(':'));
  const std::string file = change.change.substr(how.size() + 1, change.change.find(':', how.size() + 1) - how.size() - 1);
  const std::string size = change.change.substr(change.change.rfind(':') + 1);
  const RunResult run = RunProgram("fault/" + program, dir, "P",
                                   "BP_FAULT='change=" + std::to_string(at) + ":" + how + ":" + dir.File(file) + ":" +
                                       size + " " + change.always + "'");

  EXPECT_EQ(run.exitCode, change.code) << run.output.substr(run.output.size() - std::min<std::size_t>(200, run.output.size()));
  for (const std::string& name : ListFiles(dir)) EXPECT_FALSE(IsTemporary(name)) << name;
  if (change.code == 0) {
    if (!change.sameResults) return;
    EXPECT_EQ(run.output, reference.output);
    for (const std::string& name : ListFiles(clean)) {
      if (name != "data.dat" && name[0] != '.') {
        EXPECT_TRUE(dir.Read(name) == clean.Read(name)) << name;
      }
    }
    return;
  }
  const std::string line = "Runtime error 100 at " + std::string(change.place) + ".\r\n";
  ASSERT_TRUE(EndsWith(run.output, line)) << run.output.substr(run.output.size() - std::min<std::size_t>(200, run.output.size()));
  const std::string screen = run.output.substr(0, run.output.size() - line.size());
  EXPECT_EQ(reference.output.compare(0, screen.size(), screen), 0) << "the screen differs from a run without the change";
  // The log: the beginning of the other run's, from the second block on;
  // the data's pass fails before its epoch begins a line, the test data's
  // after its epoch's training sum.
  const std::string cut = dir.Read("perform.txt");
  EXPECT_EQ(log.compare(0, cut.size(), cut), 0) << "the log differs from a run without the change";
  EXPECT_GE(cut.size(), 8192u);
  const long after = static_cast<long>(std::count(cut.begin() + 8192, cut.end(), '\n'));
  EXPECT_LE(after, change.linesAfter);
  EXPECT_TRUE(EndsWith(cut, file == "data.dat" ? "\r\n" : "\t")) << cut.substr(cut.size() - 20);
  EXPECT_FALSE(dir.Exists("vysledek.txt"));
  EXPECT_TRUE(dir.Read("vahy.dat") == OldWeights(program)) << "vahy.dat changed";
}

INSTANTIATE_TEST_SUITE_P(Programs, FaultChangedFileTest,
                         ::testing::Combine(::testing::ValuesIn(kPrograms), ::testing::ValuesIn(kChanges)),
                         [](const auto& info) {
                           return std::get<0>(info.param) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace bp::test
