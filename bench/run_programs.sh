#!/usr/bin/env bash
# Times the three programs from start to exit on a generated example in a
# scratch folder: a 20-30-10 network, 2000 training and 500 test patterns,
# 200 epochs (trendWindow 0, epochLimit 199), key "N", screen to a pipe.
#
#   bench/run_programs.sh [build folder]      (default: build)
#
# Environment: INPUTS HIDDEN OUTPUTS PATTERNS TESTS EPOCHS change the example.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build}"
case "$build" in /*) ;; *) build="$here/$build" ;; esac
for program in bpslope bpbatch bponline; do
  if [ ! -x "$build/$program" ]; then
    echo "run_programs.sh: $build/$program is missing; run 'make build' first" >&2
    exit 1
  fi
done

inputs="${INPUTS:-20}"
hidden="${HIDDEN:-30}"
outputs="${OUTPUTS:-10}"
patterns="${PATTERNS:-2000}"
tests="${TESTS:-500}"
epochs="${EPOCHS:-200}"

scratch="$(mktemp -d "${TMPDIR:-/tmp}/bp_programs.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

# setup.txt with CR LF line ends.
printf '%s\r\n' \
  "$inputs      inputCount" \
  "$hidden      hiddenCount" \
  "$outputs      outputCount" \
  "0.01    tolerance" \
  "0.01    learningRate" \
  "10      reportInterval" \
  "$((epochs - 1))     epochLimit" \
  "0       trendWindow: stop after epochLimit epochs" >"$scratch/setup.txt"

# Patterns from a fixed seed: inputs in [0, 1), targets a smooth function of them.
make_patterns() {
  awk -v n="$1" -v seed="$2" -v ni="$inputs" -v no="$outputs" 'BEGIN {
    srand(seed);
    for (p = 0; p < n; p++) {
      line = ""; s = 0;
      for (i = 0; i < ni; i++) { x = rand(); s += x * (i % 3 - 1); line = line sprintf("%.3f ", x) }
      for (k = 0; k < no; k++) { t = 1 / (1 + exp(-s * (k + 1) / no)); line = line sprintf(" %.3f", t) }
      printf "%s\r\n", line;
    }
  }'
}
make_patterns "$patterns" 1 >"$scratch/data.txt"
make_patterns "$tests" 2 >"$scratch/datatest.txt"

echo "network $inputs-$hidden-$outputs, $patterns training and $tests test patterns, $epochs epochs"
printf '%-9s %9s %22s\n' program seconds "training patterns/s"
for program in bpslope bpbatch bponline; do
  rm -f "$scratch"/*.dat "$scratch"/perform.txt "$scratch"/vysledek.txt "$scratch"/v2*.txt
  start=$(date +%s.%N)
  status=0
  (cd "$scratch" && printf N | "$build/$program" >/dev/null) || status=$?
  end=$(date +%s.%N)
  if [ "$status" -ne 0 ]; then
    echo "run_programs.sh: $program ended with exit code $status" >&2
    exit 1
  fi
  logged=$(wc -l <"$scratch/perform.txt")
  if [ "$logged" -ne $((epochs / 10)) ]; then
    echo "run_programs.sh: $program logged $logged epochs, expected $((epochs / 10))" >&2
    exit 1
  fi
  awk -v a="$start" -v b="$end" -v p="$patterns" -v e="$epochs" -v name="$program" \
    'BEGIN { t = b - a; printf "%-9s %9.3f %22.0f\n", name, t, p * e / t }'
done
