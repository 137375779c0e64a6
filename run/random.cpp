/*
 * Packs the local time of day into the generator's state, so equal times, to the hundredth, give
 * equal sequences.
 */
#include "run/random.h"

#include <sys/time.h>
#include <time.h>

namespace bp {

void SeedFromTime(Random& random, int hour, int minute, int second, int hundredths) {
  const auto low = static_cast<std::uint32_t>(hour * 256 + minute);
  const auto high = static_cast<std::uint32_t>(second * 256 + hundredths);
  random.state = (high << 16) | (low & 0xFFFFu);
}

void SeedFromClock(Random& random) {
  timeval now{};
  gettimeofday(&now, nullptr);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  // A leap second, 60, counts as 0; microseconds become hundredths, 0 to 99.
  SeedFromTime(random, local.tm_hour, local.tm_min, local.tm_sec % 60,
               static_cast<int>(now.tv_usec / 10000));
}

}  // namespace bp
