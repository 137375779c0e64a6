// bpreport under the test build's fault injection (build/fault/bpreport,
// common/fault_injection.h): every call of the file layer in a clean run
// failing in turn, every allocation failing in turn, and the records read
// in chunks where no mapping can be had.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "support/report_run.h"

namespace bp::test {
namespace {

// The calls of the file layer in a clean run (the test build's trace):
// each fails in turn. A call with a way round it changes nothing of the
// output: a mapping refused (the records are read in chunks), a hint or
// an unmapping refused, an input's close, an inspection of the run's files
// for the picture (counted with the picture at 0007:0002). Every other
// failure is one line on standard error, exit code 2 and nothing on
// standard output. The run's folder never changes.
struct Traced {
  long number;
  std::string name, place, file, mode;
};

std::vector<Traced> ParseTrace(const std::string& text) {
  std::vector<Traced> calls;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    Traced call;
    words >> call.number >> call.name;
    if (call.name == "alloc") continue;
    words >> call.place >> call.file >> call.mode;
    calls.push_back(call);
  }
  return calls;
}

bool HasAWayRound(const Traced& call) {
  if (call.name == "mmap" || call.name == "madvise" || call.name == "munmap") return true;
  if (call.name == "close" && call.mode.find('w') == std::string::npos) return true;
  return call.place == "0007:0002" && call.mode == "r,nonblock";
}

// A mode of bpreport, and whether the run has a scaling.txt (then the
// predictions are rows of its CSV file).
struct FaultMode {
  const char* name;
  std::string mode;
  bool scaled = false;
  bool badLogLine = false;  // perform.txt has one: a warning after the output
};

class ReportFaultTest : public ::testing::TestWithParam<FaultMode> {};

TEST_P(ReportFaultTest, EveryCallFailingEndsInOneLineOrChangesNothing) {
  ScratchDir dir, out;
  WriteReportRun(dir, 40, 20);
  if (GetParam().scaled) WriteReportScaling(dir);
  if (GetParam().badLogLine) dir.Write("perform.txt", dir.Read("perform.txt") + "0.5");
  out.Write("in.txt", GetParam().scaled ? "c,a,b\n1,2,3\n\n4,5,6\n" : "0.5 0.25 -1\n1 2 3\n");
  const std::string& mode = GetParam().mode;
  const std::string arguments =
      (mode == "--predict" ? mode + " '" + out.File("in.txt") + "'" : mode) + " --plot '" + out.File("curve.svg") + "'";
  const auto before = FolderContents(dir);
  const ToolResult clean =
      RunTool("fault/bpreport", arguments, dir.path(), "", "BP_FAULT='trace=" + out.File("trace") + "'");
  ASSERT_EQ(clean.exitCode, 0) << clean.errors;
  const std::string curve = out.Read("curve.svg");
  const std::vector<Traced> calls = ParseTrace(out.Read("trace"));
  ASSERT_GT(calls.size(), 20u);
  for (const Traced& call : calls) {
    SCOPED_TRACE(std::to_string(call.number) + " " + call.name + " " + call.place + " " + call.file + " " + call.mode);
    ::unlink(out.File("curve.svg").c_str());
    const int error = call.name == "mmap" ? ENOMEM : EIO;
    const ToolResult failed =
        RunTool("fault/bpreport", arguments, dir.path(), "",
                "BP_FAULT='fail=" + std::to_string(call.number) + ":" + std::to_string(error) + "'");
    if (HasAWayRound(call)) {
      EXPECT_EQ(failed.exitCode, 0) << failed.errors;
      EXPECT_TRUE(failed.output == clean.output);
      EXPECT_EQ(failed.errors, clean.errors);
      EXPECT_TRUE(out.Read("curve.svg") == curve);
    } else {
      EXPECT_EQ(failed.exitCode, 2);
      EXPECT_EQ(failed.output, "");
      EXPECT_EQ(failed.errors.rfind("bpreport: ", 0), 0u) << failed.errors;
      EXPECT_EQ(failed.errors.find('\n'), failed.errors.size() - 1) << failed.errors;
    }
    EXPECT_EQ(FolderContents(dir), before);
  }
  // Every allocation failing in turn: one line too, never a crash.
  long n = 0;
  std::istringstream lines(out.Read("trace"));
  for (std::string line; std::getline(lines, line);) n += line.find(" alloc") != std::string::npos;
  ASSERT_GT(n, 0);
#if defined(BP_SANITIZED)
  const long stride = 7;  // a sample in the slower build
#else
  const long stride = 1;
#endif
  for (long a = 1; a <= n; a += stride) {
    SCOPED_TRACE("allocation " + std::to_string(a));
    const ToolResult failed =
        RunTool("fault/bpreport", arguments, dir.path(), "", "BP_FAULT='alloc=" + std::to_string(a) + "'");
    EXPECT_EQ(failed.exitCode, 2);
    EXPECT_EQ(failed.output, "");
    EXPECT_EQ(failed.errors.rfind("bpreport: ", 0), 0u) << failed.errors;
    EXPECT_EQ(failed.errors.find('\n'), failed.errors.size() - 1) << failed.errors;
  }
  EXPECT_EQ(FolderContents(dir), before);
}

// Records read in chunks, where no mapping can be had, give what the
// mapping gives, over files of several chunks (patterns across their ends).
TEST(ReportChunkTest, ChunksGiveWhatTheMappingGives) {
  ScratchDir dir;
  WriteReportRun(dir, 7000, 4000);
  for (const std::string arguments : {"", "--csv"}) {
    const ToolResult mapped = RunTool("fault/bpreport", arguments, dir.path());
    ASSERT_EQ(mapped.exitCode, 0) << mapped.errors;
    const ToolResult chunked =
        RunTool("fault/bpreport", arguments, dir.path(), "", "BP_FAULT='fail=mmap:" + std::to_string(ENOMEM) + "'");
    EXPECT_EQ(chunked.exitCode, 0) << chunked.errors;
    EXPECT_TRUE(chunked.output == mapped.output) << arguments;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, ReportFaultTest,
                         ::testing::Values(FaultMode{"Summary", ""}, FaultMode{"Csv", "--csv"},
                                           FaultMode{"Predict", "--predict"}, FaultMode{"ScaledSummary", "", true},
                                           FaultMode{"ScaledPredict", "--predict", true},
                                           FaultMode{"SummaryWithABadLogLine", "", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bp::test
