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

It also writes vahy.dat, the starting network of the 2-3-1 network that
bpimport sets up for it: 13 weights drawn as the programs draw them, each
RandomBelow(100) / 100 - 0.5 from their generator (state := state *
134775813 + 1 mod 2^32, RandomBelow(n) = (state >> 16) mod n) started at
state 2026, written as six-byte records.

    python3 make_data.py     # in this folder
"""
import math
from fractions import Fraction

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


def real6(value):
    """The six-byte record of a double: the significand rounded to 40 bits,
    a tie away from zero; byte 0 the exponent biased by 129, bytes 1 to 5
    the 39 fraction bits from the least significant, the sign in bit 7 of
    byte 5."""
    if value == 0:
        return bytes(6)
    _, exponent = math.frexp(abs(value))
    scaled = Fraction(abs(value)) / Fraction(2) ** (exponent - 1)  # in [1, 2)
    fraction = math.floor((scaled - 1) * 2**39 + Fraction(1, 2))
    biased = exponent + 128
    if fraction == 2**39:
        fraction, biased = 0, biased + 1
    sign = 0x80 if value < 0 else 0
    return bytes([biased, fraction & 0xFF, (fraction >> 8) & 0xFF, (fraction >> 16) & 0xFF,
                  (fraction >> 24) & 0xFF, ((fraction >> 32) & 0x7F) | sign])


def starting_weights(count, state):
    records = b""
    for _ in range(count):
        state = (state * 134775813 + 1) & 0xFFFFFFFF
        records += real6(((state >> 16) % 100) / 100 - 0.5)
    return records


def main():
    random = SplitMix64(2026)
    with open("projectile.csv", "w", newline="") as out:
        out.write("speed;angle;distance\n")
        for _ in range(200):
            speed = round(random.uniform(5.0, 15.0), 2)
            angle = round(random.uniform(10.0, 80.0), 1)
            distance = speed * speed * math.sin(2.0 * math.radians(angle)) / 9.81 + 0.2 * random.normal()
            out.write(f"{speed:.2f};{angle:.1f};{distance:.2f}\n".replace(".", ","))
    # 2-3-1: (2 + 1) * 3 + (3 + 1) * 1 weights.
    with open("vahy.dat", "wb") as out:
        out.write(starting_weights(13, 2026))


if __name__ == "__main__":
    main()
