#!/usr/bin/env python3
"""An imbalanced classification problem for the training options.

    bench/imbalanced_case.py FOLDER [--seed N]

Writes setup.txt, data.txt (3600 patterns), datavalid.txt (1800) and
datatest.txt (1800) into FOLDER: 21 inputs, 3 classes as one-hot targets
(0/1), 92.5 % of the patterns in the largest class (3), 5 % in class 2 and
2.5 % in class 1. The first 15 inputs are flags (0 or 1), the last 6 are
measurements in 0..1, most of them small:

  x16        uniform, says nothing of the class
  x17 (u)    class 3: about 0.00005 to 0.0005; classes 1 and 2: about
             0.0006 to 0.006 (its low end overlaps class 3's tail)
  x19 (v)    class 1: about 0.001 to 0.006; classes 2 and 3: about 0.007
             to 0.02
  x18, x20, x21  v and u with noise
  x3, x8     flags a little more often set in classes 1 and 2

So a class is told by two small measurements; one pattern in about 70 lies
where another class's patterns lie too. Plain batch descent with the summed
steps of 3600 patterns moves the weights of such small inputs slowly and
stays at the largest class for a long time; RPROP, whose steps do not scale
with the size of the steps summed, learns the classes.

Every value is written with 8 decimals; the same seed gives the same bytes
(Python's random.Random, a Mersenne twister). setup.txt: 21-12-3,
tolerance 0.1, learningRate 0.0028 (10 / 3600), reportInterval 10,
epochLimit 3000, trendWindow 0.
"""
import argparse
import os
import random

INPUTS, HIDDEN, OUTPUTS = 21, 12, 3
COUNTS = {"data.txt": 3600, "datavalid.txt": 1800, "datatest.txt": 1800}
SHARES = [(1, 0.025), (2, 0.05), (3, 0.925)]
FLAG_RATES = [0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.1, 0.15, 0.05, 0.2, 0.1, 0.3, 0.05, 0.15, 0.25]


def clip(x):
    return min(1.0, max(0.0, x))


def pattern(rng):
    r, klass = rng.random(), 3
    for c, share in SHARES:
        if r < share:
            klass = c
            break
        r -= share
    flags = [1.0 if rng.random() < rate else 0.0 for rate in FLAG_RATES]
    if klass != 3:
        for f in (2, 7):
            if rng.random() < 0.3:
                flags[f] = 1.0
    if klass == 3:
        u = 0.0005 + 0.0045 * rng.random() ** 2
        if rng.random() < 0.03:
            u = 0.004 + 0.004 * rng.random()  # the tail that meets the others
    else:
        u = 0.006 * (10.0 ** rng.random())
    if klass == 1:
        v = 0.01 + 0.05 * rng.random()
    else:
        v = 0.07 + 0.13 * rng.random()
        if rng.random() < 0.02:
            v = 0.05 + 0.03 * rng.random()
    x16 = rng.random()
    x18 = clip(v * (0.8 + 0.4 * rng.random()) + 0.01 * rng.random())
    x20 = clip(v * (0.6 + 0.8 * rng.random()))
    x21 = clip(u * 5.0 * (0.5 + rng.random()))
    # the measurements in the small units that make plain descent slow
    inputs = flags + [x16, u / 10, x18 / 10, v / 10, x20 / 10, x21 / 10]
    targets = [1.0 if klass == c else 0.0 for c in (1, 2, 3)]
    return inputs, targets


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder")
    parser.add_argument("--seed", type=int, default=20)
    args = parser.parse_args()
    os.makedirs(args.folder, exist_ok=True)
    rng = random.Random(args.seed)
    for name, count in COUNTS.items():
        with open(os.path.join(args.folder, name), "w", newline="") as out:
            for _ in range(count):
                inputs, targets = pattern(rng)
                out.write(" ".join("%.8f" % x for x in inputs + targets) + "\r\n")
    with open(os.path.join(args.folder, "setup.txt"), "w", newline="") as out:
        for value, remark in [(INPUTS, "inputCount"), (HIDDEN, "hiddenCount"), (OUTPUTS, "outputCount"),
                              ("0.1", "tolerance"), ("0.0028", "learningRate: 10 / 3600"),
                              (10, "reportInterval"), (3000, "epochLimit"), (0, "trendWindow")]:
            out.write("%s\t%s\r\n" % (value, remark))


if __name__ == "__main__":
    main()
