// The random number generator of the initial weights: a 32-bit linear
// congruential generator, state := state * 134775813 + 1 (mod 2^32).
#pragma once

#include <cstdint>

namespace bp {

struct Random {
  std::uint32_t state = 0;
};

// Time of day: state = (second * 256 + hundredths) << 16 | (hour * 256 + minute).
void SeedFromTime(Random& random, int hour, int minute, int second, int hundredths);
void SeedFromClock(Random& random);

// Advances the state and returns (state >> 16) mod n; 0 when n is 0.
inline std::uint16_t RandomBelow(Random& random, std::uint16_t n) {
  random.state = random.state * 134775813u + 1u;
  return n == 0 ? 0 : static_cast<std::uint16_t>((random.state >> 16) % n);
}

}  // namespace bp
