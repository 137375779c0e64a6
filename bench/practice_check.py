#!/usr/bin/env python3
"""The training options as practitioners use them, on generated and bundled data.

    bench/practice_check.py [--build DIR] [--seeds 1,2,3] [--keep]

1. The imbalanced 21-input, 3-class problem of bench/imbalanced_case.py
   (3600 training, 1800 validation and 1800 test patterns, 92.5 % of them in
   one class): for each seed,
     printf N | bpbatch --rprop --validation datavalid.txt --keep-best --max-epochs 3000 --seed S
   and the same with plain descent (no --rprop); then the test error of the
   kept weights: the share of test patterns whose largest output (v2test.txt)
   is not their class. Also the epoch --keep-best kept and the test error of
   a run capped at 1000 epochs. The median over the seeds is the figure.
2. The bundled examples: for bponline and bpbatch, the epoch at which a run
   with --momentum 0.9 first logs a training error sum at or below the last
   one of a plain run from the same seed, against the plain run's epochs
   (the momentum run capped at them with --max-epochs); under the tolerance
   rule (trendWindow below 0) both runs stop at the goal, every output within
   the tolerance, so a momentum run that stopped before the cap counts too.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def run(program, folder, arguments):
    result = subprocess.run([program] + arguments, cwd=folder, input=b"N", stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, check=False)
    if result.returncode != 0:
        sys.exit("%s %s failed with %d: %s" % (program, " ".join(arguments), result.returncode, result.stderr))
    return result.stderr.decode()


def classes(path, outputs, skip):
    """The class (largest value's index) of each line's `outputs` values after `skip`."""
    found = []
    with open(path) as f:
        for line in f:
            values = [float(x) for x in line.split()]
            if values:
                part = values[skip:skip + outputs]
                found.append(part.index(max(part)))
    return found


def test_error(folder):
    targets = classes(os.path.join(folder, "datatest.txt"), 3, 21)
    outputs = classes(os.path.join(folder, "v2test.txt"), 3, 0)
    return 100.0 * sum(t != o for t, o in zip(targets, outputs)) / len(targets)


def kept_epoch(errors):
    m = re.search(r"weights of epoch (\d+)", errors)
    return int(m.group(1)) if m else 0


def imbalanced(build, seeds, scratch):
    case = os.path.join(scratch, "imbalanced")
    subprocess.run([sys.executable, os.path.join(HERE, "imbalanced_case.py"), case], check=True)
    majority = sum(1 for c in classes(os.path.join(case, "datatest.txt"), 3, 21) if c == 2)
    print("imbalanced 21-12-3: 3600 / 1800 / 1800 patterns; test set: %.1f %% in the largest class"
          % (100.0 * majority / 1800))
    rows = {}
    for label, extra in [("bpbatch --rprop", ["--rprop"]), ("bpbatch (plain descent)", []),
                         ("bpbatch --rprop, 1000 epochs", ["--rprop", "--max-epochs", "1000"])]:
        errors, epochs = [], []
        for seed in seeds:
            folder = os.path.join(scratch, "run")
            shutil.rmtree(folder, ignore_errors=True)
            shutil.copytree(case, folder)
            arguments = extra + ["--validation", "datavalid.txt", "--keep-best", "--seed", str(seed)]
            if "--max-epochs" not in extra:
                arguments += ["--max-epochs", "3000"]
            said = run(os.path.join(build, "bpbatch"), folder, arguments)
            errors.append(test_error(folder))
            epochs.append(kept_epoch(said))
        rows[label] = (errors, epochs)
        print("  %-30s test error %s %%, median %.2f %%; kept epochs %s" %
              (label, ", ".join("%.2f" % e for e in errors), statistics.median(errors),
               ", ".join(str(e) for e in epochs)))
    return rows


def log_sums(folder):
    with open(os.path.join(folder, "perform.txt")) as f:
        return [float(line.split("\t")[0]) for line in f if line.strip()]


def setup_values(folder):
    with open(os.path.join(folder, "setup.txt")) as f:
        return [line.split()[0] for line in f if line.split()]


def report_interval(folder):
    return int(setup_values(folder)[5])


def trend_window(folder):
    return int(setup_values(folder)[7])


def momentum(build, seed, scratch):
    print("bundled examples, seed %d: epochs to the plain run's last training error sum" % seed
          + " (under the tolerance rule: or to the stop, every output within the tolerance)")
    for example in sorted(os.listdir(os.path.join(ROOT, "examples"))):
        source = os.path.join(ROOT, "examples", example)
        if not os.path.isdir(source):
            continue
        for program in ("bponline", "bpbatch"):
            sums = {}
            for label in ("plain", "momentum"):
                folder = os.path.join(scratch, "example")
                shutil.rmtree(folder, ignore_errors=True)
                shutil.copytree(source, folder)
                interval = report_interval(folder)
                tolerance_rule = trend_window(folder) < 0
                # the momentum run no longer than the plain one (the tolerance rule may never stop it)
                extra = [] if label == "plain" else ["--momentum", "0.9", "--max-epochs",
                                                     str(max(1, len(sums["plain"])) * interval)]
                run(os.path.join(build, program), folder, extra + ["--seed", str(seed)])
                sums[label] = log_sums(folder)
            target = sums["plain"][-1]

            def reached(label):
                n = next((n + 1 for n, s in enumerate(sums[label]) if s <= target), None)
                if n:
                    return "%d epochs" % (n * interval)
                # Under the tolerance rule both runs stop at the goal itself, every output within the
                # tolerance, whatever their sums are then: a run that stopped before the cap got there.
                if tolerance_rule and len(sums[label]) < len(sums["plain"]):
                    return "%d epochs (every output within the tolerance, sum %.3f)" % (
                        len(sums[label]) * interval, sums[label][-1])
                return "not reached (last %.3f)" % sums[label][-1]
            print("  %-11s %-9s plain: %5d epochs to %.3f; --momentum 0.9: %s" %
                  (example, program, len(sums["plain"]) * interval, target, reached("momentum")))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--seeds", default="1,2,3")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder")
    args = parser.parse_args()
    seeds = [int(s) for s in args.seeds.split(",")]
    scratch = tempfile.mkdtemp(prefix="bp-practice.")
    try:
        imbalanced(os.path.abspath(args.build), seeds, scratch)
        momentum(os.path.abspath(args.build), seeds[0], scratch)
    finally:
        if args.keep:
            print("the runs are in " + scratch)
        else:
            shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
