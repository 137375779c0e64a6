// vahy.dat: saved and loaded again by each program, every value exactly, in
// the layout of common/weights_file.h; and the files the programs read of
// each other.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/real6.h"
#include "common/weights_file.h"
#include "support/e2e.h"

namespace bp {
namespace {

using test::ScratchDir;

constexpr LearningRule kRules[] = {LearningRule::kSlopeBatch, LearningRule::kBatch, LearningRule::kOnline};

std::string RuleName(const testing::TestParamInfo<LearningRule>& info) { return Traits(info.param).name; }

// The state works on vahy.dat in the working directory.
class WeightsFileTest : public testing::TestWithParam<LearningRule> {
 protected:
  void SetUp() override {
    char here[PATH_MAX];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    previous_ = here;
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override { EXPECT_EQ(::chdir(previous_.c_str()), 0); }

  // A 3-4-2 network.
  static std::unique_ptr<NetworkState> State(LearningRule rule) {
    auto s = std::make_unique<NetworkState>(rule);
    s->setup.inputCount = 3;
    s->setup.hiddenCount = 4;
    s->setup.outputCount = 2;
    EXPECT_TRUE(s->Allocate());
    return s;
  }

  // Every value distinct and a six-byte real: full 40-bit significands of
  // both signs over the whole range, zero and the range's ends among them.
  static void Fill(NetworkState& s) {
    std::vector<double*> values;
    for (std::size_t x = 0; x < s.weight1Size(); ++x) values.push_back(&s.weight1[x]);
    for (std::size_t x = 0; x < s.weight2Size(); ++x) values.push_back(&s.weight2[x]);
    if (HasSlopes(s.rule)) {
      for (int j = 0; j < s.setup.hiddenCount; ++j) values.push_back(&s.slope2[j]);
      for (int k = 0; k < s.setup.outputCount; ++k) values.push_back(&s.slope3[k]);
    }
    for (std::size_t n = 0; n < values.size(); ++n) {
      const double v = std::ldexp(1.0 + std::sin(static_cast<double>(n) + 0.5) / 3.0, static_cast<int>(n * 37 % 250) - 125);
      *values[n] = (n % 2 == 0 ? 1 : -1) * RoundToReal6Precision(v);
    }
    *values[1] = 0.0;
    *values[2] = kMaxReal;
    *values[3] = -kMinReal;
  }

  // The values in the order of the file.
  static std::vector<double> InFileOrder(const NetworkState& s, bool slopes) {
    std::vector<double> v(s.weight1, s.weight1 + s.weight1Size());
    v.insert(v.end(), s.weight2, s.weight2 + s.weight2Size());
    if (slopes) {
      v.insert(v.end(), s.slope2, s.slope2 + s.setup.hiddenCount);
      v.insert(v.end(), s.slope3, s.slope3 + s.setup.outputCount);
    }
    return v;
  }

  static void Save(NetworkState& s) {
    SaveWeights(s);
    s.weightsFile.Close();
  }

  ScratchDir dir_;

 private:
  std::string previous_;
};

// The records are weight1 row by row, weight2 row by row, then the slopes.
TEST_P(WeightsFileTest, SavedThenLoadedEveryValueExactly) {
  const LearningRule rule = GetParam();
  auto saved = State(rule);
  Fill(*saved);
  Save(*saved);
  const std::vector<double> values = InFileOrder(*saved, HasSlopes(rule));
  // (3+1)*4 + (4+1)*2 = 26 records, with the slopes 4 + 2 more.
  ASSERT_EQ(values.size(), HasSlopes(rule) ? 32u : 26u);
  EXPECT_EQ(dir_.Read("vahy.dat"), test::Records(values));

  auto loaded = State(rule);
  LoadWeights(*loaded);
  const std::vector<double> back = InFileOrder(*loaded, HasSlopes(rule));
  ASSERT_EQ(back.size(), values.size());
  for (std::size_t n = 0; n < values.size(); ++n) {
    EXPECT_EQ(std::memcmp(&back[n], &values[n], sizeof(double)), 0) << "record " << n;
  }
}

// The records read from a file opened read-only land where loading the
// same file puts them, and WeightRecords counts the file's records.
TEST_P(WeightsFileTest, RecordsReadFromAnyFileLandWhereLoadedOnesDo) {
  const LearningRule rule = GetParam();
  auto saved = State(rule);
  Fill(*saved);
  const std::vector<double> values = InFileOrder(*saved, HasSlopes(rule));
  EXPECT_EQ(WeightRecords(saved->setup, HasSlopes(rule)), values.size());
  dir_.Write("weights.bin", test::Records(values));

  auto read = State(rule);
  RecordFile file(dir_.File("weights.bin"), Where::kVahyDat);
  file.OpenReadOnly(::open(dir_.File("weights.bin").c_str(), O_RDONLY));
  ReadWeights(*read, file);
  EXPECT_EQ(InFileOrder(*read, HasSlopes(rule)), values);
}

// Records after the program's blocks are ignored.
TEST_P(WeightsFileTest, LongerFilesAreReadAsFarAsNeeded) {
  const LearningRule rule = GetParam();
  auto saved = State(rule);
  Fill(*saved);
  std::vector<double> values = InFileOrder(*saved, HasSlopes(rule));
  const std::size_t needed = values.size();
  values.insert(values.end(), {7.0, 8.0, 9.0});
  dir_.Write("vahy.dat", test::Records(values));

  auto loaded = State(rule);
  LoadWeights(*loaded);
  EXPECT_EQ(InFileOrder(*loaded, HasSlopes(rule)), std::vector<double>(values.begin(), values.begin() + needed));
}

TEST_P(WeightsFileTest, AFileOneRecordShortIs100) {
  const LearningRule rule = GetParam();
  auto saved = State(rule);
  Fill(*saved);
  const std::vector<double> values = InFileOrder(*saved, HasSlopes(rule));
  dir_.Write("vahy.dat", test::Records(values).substr(0, 6 * values.size() - 1));

  auto loaded = State(rule);
  try {
    LoadWeights(*loaded);
    FAIL() << "loaded a file too short";
  } catch (const RuntimeError& error) {
    EXPECT_EQ(error.code, 100);
    EXPECT_EQ(error.place.where, Where::kVahyDat);
    EXPECT_EQ(error.place.what, What::kRead);
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, WeightsFileTest, testing::ValuesIn(kRules), RuleName);

// The fixed-slope programs read a file of the slope learner and ignore its
// slopes; the slope learner cannot read theirs.
class WeightsAcrossProgramsTest : public WeightsFileTest {};

TEST_P(WeightsAcrossProgramsTest, FixedSlopeProgramsIgnoreTheSlopes) {
  auto slopes = State(LearningRule::kSlopeBatch);
  Fill(*slopes);
  Save(*slopes);

  auto loaded = State(GetParam());
  LoadWeights(*loaded);
  EXPECT_EQ(InFileOrder(*loaded, false), InFileOrder(*slopes, false));
}

TEST_P(WeightsAcrossProgramsTest, TheSlopeLearnerRunsPastTheirEnd) {
  auto fixed = State(GetParam());
  Fill(*fixed);
  Save(*fixed);

  auto loaded = State(LearningRule::kSlopeBatch);
  try {
    LoadWeights(*loaded);
    FAIL() << "read the slopes from a file without them";
  } catch (const RuntimeError& error) {
    EXPECT_EQ(RuntimeErrorText(error), "Runtime error 100 at 0006:0003.");
  }
  EXPECT_EQ(InFileOrder(*loaded, false), InFileOrder(*fixed, false));  // the weights were read
}

INSTANTIATE_TEST_SUITE_P(FixedSlope, WeightsAcrossProgramsTest,
                         testing::Values(LearningRule::kBatch, LearningRule::kOnline), RuleName);

}  // namespace
}  // namespace bp
