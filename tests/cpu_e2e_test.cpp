// The same run gives the same files on every CPU: a 40-40-41 bponline
// training of five epochs from a fixed vahy.dat, natively, with the C
// library told to use none of its AVX2 and FMA code, and on an emulated
// older CPU without AVX (qemu-x86_64 -cpu Nehalem). Every file the run
// leaves, and its screen, must be the same byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace bp::test {
namespace {

constexpr int kInputs = 40, kHidden = 40, kOutputs = 41;
constexpr int kTrainingPatterns = 60, kTestPatterns = 20;

// Values k / 1000 with k drawn from a fixed seed, as text.
class Values {
 public:
  explicit Values(std::uint32_t seed) : g_(seed) {}
  std::string Next(int lo, int hi) {
    const int k = lo + static_cast<int>(g_() % static_cast<std::uint32_t>(hi - lo + 1));
    char text[16];
    std::snprintf(text, sizeof text, "%.3f", k / 1000.0);
    return text;
  }
  double NextWeight() { return static_cast<int>(g_() % 4001) / 1000.0 - 2.0; }  // -2 .. 2

 private:
  std::mt19937 g_;
};

std::string Patterns(Values& values, int count) {
  std::string text;
  for (int p = 0; p < count; ++p) {
    std::string line;
    for (int i = 0; i < kInputs; ++i) line += (i == 0 ? "" : " ") + values.Next(0, 1000);
    for (int k = 0; k < kOutputs; ++k) line += " " + values.Next(100, 900);
    text += line + "\r\n";
  }
  return text;
}

// The folder of the run: setup.txt, data.txt, datatest.txt and vahy.dat.
void WriteRun(const ScratchDir& dir) {
  dir.Write("setup.txt", SetupText({std::to_string(kInputs), std::to_string(kHidden), std::to_string(kOutputs),
                                    "0.001", "0.5", "1", "4", "0"}));
  Values values(2024);
  dir.Write("data.txt", Patterns(values, kTrainingPatterns));
  dir.Write("datatest.txt", Patterns(values, kTestPatterns));
  std::vector<double> weights;
  for (int w = 0; w < (kInputs + 1) * kHidden + (kHidden + 1) * kOutputs; ++w) weights.push_back(values.NextWeight());
  dir.Write("vahy.dat", Records(weights));
}

struct RunFiles {
  RunResult result;
  std::vector<std::string> names;
  std::vector<std::string> files;
};

RunFiles RunIn(const std::string& prefix) {
  ScratchDir dir;
  WriteRun(dir);
  RunFiles run;
  run.result = RunProgram("bponline", dir, "P", prefix);
  run.names = ListFiles(dir);
  for (const std::string& name : run.names) run.files.push_back(dir.Read(name));
  return run;
}

struct Machine {
  const char* name;
  const char* prefix;  // before the program on the command line
  bool emulated;
};

void PrintTo(const Machine& m, std::ostream* os) { *os << m.name; }

class SameFilesOnEveryCpu : public ::testing::TestWithParam<Machine> {};

TEST_P(SameFilesOnEveryCpu, AsNatively) {
  const Machine& machine = GetParam();
  if (const std::string why = machine.emulated ? WhyNotEmulated() : ""; !why.empty()) GTEST_SKIP() << why;
  const RunFiles native = RunIn("");
  ASSERT_EQ(native.result.exitCode, 0) << native.result.output;
  ASSERT_EQ(native.names.size(), 10u);  // the three texts read and the seven files of a run
  const RunFiles other = RunIn(machine.prefix);
  EXPECT_EQ(other.result.exitCode, 0);
  EXPECT_TRUE(other.result.output == native.result.output) << "the screen differs";
  ASSERT_EQ(other.names, native.names);
  for (std::size_t f = 0; f < native.names.size(); ++f) {
    if (other.files[f] == native.files[f]) continue;
    const std::string& a = native.files[f];
    const std::string& b = other.files[f];
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    ADD_FAILURE() << native.names[f] << " differs from byte " << at << " on";
  }
}

INSTANTIATE_TEST_SUITE_P(Machines, SameFilesOnEveryCpu,
                         ::testing::Values(Machine{"LibraryWithoutAvx2AndFma",
                                                   "GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA", false},
                                           Machine{"EmulatedNehalem", "qemu-x86_64 -cpu Nehalem", true}),
                         [](const ::testing::TestParamInfo<Machine>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bp::test
