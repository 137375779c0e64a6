// Texts large enough that the conversion of the patterns and the report's
// texts are made on several threads: every file, the screen and the error
// line as on one CPU, also when a file-size limit cuts a file mid-way, in
// each of the report's files and in data.dat.
#include <gtest/gtest.h>
#include <sched.h>

#include <random>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace bp::test {
namespace {

// A 4-3-3 network: 30000 training patterns (90000 rows of vysledek.txt),
// 500 test patterns; the inputs and targets multiples of 1/64 written in
// their shortest forms, so that the texts take the common forms, some
// negative, and weights that give outputs across (0, 1).
class LargeFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) < 2)
      GTEST_SKIP() << "one CPU: nothing runs on several threads";
    first_ = 0;
    while (!CPU_ISSET(first_, &set)) ++first_;
  }

  static std::string Patterns(std::mt19937& random, int count) {
    std::string text;
    for (int p = 0; p < count; ++p) {
      for (int v = 0; v < 7; ++v) {
        const int k = static_cast<int>(random() % 129) - 32;
        text += std::to_string(k / 64.0).substr(0, k < 0 ? 9 : 8);
        text += v == 6 ? "\r\n" : v == 3 ? "   " : " ";
      }
    }
    return text;
  }

  void Write(const ScratchDir& dir, const std::string& data) const {
    std::mt19937 random(7);
    dir.Write("setup.txt", SetupText({"4", "3", "3", "0.1", "0.5", "1", "0", "0"}));
    dir.Write("data.txt", data);
    dir.Write("datatest.txt", Patterns(random, 500));
    std::vector<double> weights;
    for (int w = 0; w < 5 * 3 + 4 * 3; ++w) weights.push_back(((w * 37) % 41 - 20) / 16.0);
    dir.Write("vahy.dat", Records(weights));
  }

  // The run on the first CPU only and on every CPU: the same outcome and
  // files.
  void ExpectSameOnOneCpu(const std::string& data, const std::string& limit, int code) {
    ScratchDir one, all;
    Write(one, data);
    Write(all, data);
    const RunResult a = RunProgram("bpbatch", one, "x", limit + "taskset -c " + std::to_string(first_));
    const RunResult b = RunProgram("bpbatch", all, "x", limit);
    EXPECT_EQ(a.exitCode, code) << a.output;
    EXPECT_EQ(b.exitCode, a.exitCode);
    EXPECT_EQ(b.output, a.output);
    EXPECT_EQ(b.errors, a.errors);
    EXPECT_EQ(ListFiles(all), ListFiles(one));
    for (const std::string& name : ListFiles(one)) EXPECT_TRUE(all.Read(name) == one.Read(name)) << name;
  }

  int first_ = 0;
};

TEST_F(LargeFilesTest, WholeRunAsOnOneCpu) {
  std::mt19937 random(1);
  ExpectSameOnOneCpu(Patterns(random, 30000), "", 0);
}

// A limit of 1 MB cuts data.dat (1.26 MB) while the patterns are converted.
TEST_F(LargeFilesTest, DataDatCutByALimitAsOnOneCpu) {
  std::mt19937 random(2);
  ExpectSameOnOneCpu(Patterns(random, 30000), "ulimit -f 2000; ", 101);
}

// A limit of 1.5 MB lets the patterns in and cuts vysledek.txt (about 2.4
// MB) mid-way, the dump v2.txt holding what was written before.
TEST_F(LargeFilesTest, ReportCutByALimitAsOnOneCpu) {
  std::mt19937 random(3);
  ExpectSameOnOneCpu(Patterns(random, 30000), "ulimit -f 3000; ", 101);
}

// A pattern whose forward pass overflows far into the report: the rows
// before it, the error and every file as on one CPU.
TEST_F(LargeFilesTest, OverflowInTheReportAsOnOneCpu) {
  std::mt19937 random(5);
  const std::string text = Patterns(random, 30000);
  std::size_t at = 0;  // the start of pattern 21000, its first input made huge
  for (int line = 0; line < 21000; ++line) at = text.find('\n', at) + 1;
  ExpectSameOnOneCpu(text.substr(0, at) + "1.5e38" + text.substr(text.find(' ', at)), "", 205);
}

// A bad token and a pattern cut short far into a large text: the error, the
// message and data.dat as on one CPU.
TEST_F(LargeFilesTest, BadTokenAndCutPatternAsOnOneCpu) {
  std::mt19937 random(4);
  const std::string text = Patterns(random, 30000);
  ExpectSameOnOneCpu(text.substr(0, 700001) + "x" + text.substr(700002), "", 106);
  ExpectSameOnOneCpu(text + "0.5 0.25\r\n", "", 100);
}

}  // namespace
}  // namespace bp::test
