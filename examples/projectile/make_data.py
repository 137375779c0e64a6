#!/usr/bin/env python3
"""Writes projectile.csv: 200 throws on flat ground, each a launch speed
(m/s), a launch angle (degrees) and the distance the ball flew (m),

    distance = speed^2 * sin(2 * angle) / 9.81 + noise,

the noise normal with a standard deviation of 0.2 m. Speeds are drawn
uniformly from 5 to 15 m/s, angles from 10 to 80 degrees, both and the
noise from SplitMix64 started at 2026, so the file is the same every
time. Speeds are written with 2 decimals, angles with 1, distances with 2,
in the form of a Czech spreadsheet: semicolons between fields and a
decimal comma.

    python3 make_data.py > projectile.csv
"""
import math

MASK = (1 << 64) - 1


class SplitMix64:
    def __init__(self, seed):
        self.state = seed

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return z ^ (z >> 31)

    def uniform(self, low, high):
        return low + (high - low) * (self.next() >> 11) / float(1 << 53)

    def normal(self):
        # Box-Muller: two uniforms in (0, 1] and [0, 1).
        u1 = 1.0 - (self.next() >> 11) / float(1 << 53)
        u2 = (self.next() >> 11) / float(1 << 53)
        return math.sqrt(-2.0 * math.log(u1)) * math.cos(2.0 * math.pi * u2)


def main():
    random = SplitMix64(2026)
    print("speed;angle;distance")
    for _ in range(200):
        speed = round(random.uniform(5.0, 15.0), 2)
        angle = round(random.uniform(10.0, 80.0), 1)
        distance = speed * speed * math.sin(2.0 * math.radians(angle)) / 9.81 + 0.2 * random.normal()
        print(f"{speed:.2f};{angle:.1f};{distance:.2f}".replace(".", ","))


if __name__ == "__main__":
    main()
