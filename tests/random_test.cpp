// The random number generator of the initial weights.
#include <gtest/gtest.h>

#include <ctime>
#include <vector>

#include "run/random.h"

namespace bp {
namespace {

std::vector<int> Draws(Random& random, int count, std::uint16_t n) {
  std::vector<int> draws;
  for (int d = 0; d < count; ++d) draws.push_back(RandomBelow(random, n));
  return draws;
}

TEST(Random, StateZeroGivesTheKnownDraws) {
  Random random;  // state 0
  EXPECT_EQ(Draws(random, 6, 100), (std::vector<int>{0, 56, 29, 76, 86, 17}));
}

TEST(Random, SeedFromTimePutsSecondsHighAndHoursLow) {
  Random random;
  SeedFromTime(random, 12, 34, 56, 78);
  EXPECT_EQ(random.state >> 16, 14414u);     // 56 * 256 + 78
  EXPECT_EQ(random.state & 0xFFFFu, 3106u);  // 12 * 256 + 34
  EXPECT_EQ(Draws(random, 4, 100), (std::vector<int>{15, 67, 84, 93}));
}

TEST(Random, SeedReplacesTheWholeState) {
  Random random{0xFFFFFFFFu};
  SeedFromTime(random, 0, 0, 0, 0);
  EXPECT_EQ(random.state, 0u);
  SeedFromTime(random, 23, 59, 59, 99);
  EXPECT_EQ(random.state, (59u * 256 + 99) << 16 | (23u * 256 + 59));
}

TEST(Random, BelowZeroIsZeroAndStillOneDraw) {
  Random random;
  EXPECT_EQ(RandomBelow(random, 0), 0);
  // The state advanced: the next draw is the second of the sequence from 0.
  EXPECT_EQ(RandomBelow(random, 100), 56);
}

TEST(Random, DrawsUseTheHighSixteenBits) {
  // From state 0 the states are 1, 134775814, ...; a draw below 65535 shows
  // the high half itself while it is below 65535.
  Random random;
  EXPECT_EQ(RandomBelow(random, 65535), 0);  // state 1
  EXPECT_EQ(RandomBelow(random, 65535), 134775814 >> 16);
  Random one;
  for (int d = 0; d < 1000; ++d) EXPECT_EQ(RandomBelow(one, 1), 0);
}

TEST(Random, SeedFromClockUsesTheTimeOfDay) {
  const std::time_t before = std::time(nullptr);
  Random random;
  SeedFromClock(random);
  const std::time_t after = std::time(nullptr);
  const unsigned low = random.state & 0xFFFFu, high = random.state >> 16;
  auto hourMinute = [](std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return unsigned(local.tm_hour * 256 + local.tm_min);
  };
  EXPECT_TRUE(low == hourMinute(before) || low == hourMinute(after)) << low;
  EXPECT_LT(high >> 8, 60u);    // seconds
  EXPECT_LT(high & 0xFFu, 100u);  // hundredths
}

}  // namespace
}  // namespace bp
