#!/usr/bin/env bash
# Trains the bundled examples, each with its program, continuing (key P)
# from its starting vahy.dat, in a scratch folder outside the tree, and
# prints bpreport's summary of each run. The same start gives the same
# files byte for byte every time: result.txt is the summary to expect and
# result.sha256 the checksums of the files the run writes.
#   examples/run.sh BUILD_DIR [FOLDER]
# The runs go to FOLDER/<example> (a fresh scratch folder by default).
# An example made with bpimport from <example>.csv is made so again in its
# run's folder (made/ holds the files bpimport wrote, to compare with the
# example's), and its predict.csv, rows of new inputs in the CSV file's
# form, is predicted after the training, in the data's own units, into
# predicted.txt.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
out=${2:-$(mktemp -d "${TMPDIR:-/tmp}/bp-examples.XXXXXX")}
mkdir -p "$out"
out=$(cd "$out" && pwd)

# The examples and their programs.
examples="xor:bpslope encoder:bpbatch parity:bponline iris:bponline projectile:bpbatch"
for entry in $examples; do
  name=${entry%%:*}
  program=${entry#*:}
  run="$out/$name"
  rm -rf "$run"
  mkdir "$run"
  if [ -f "$here/$name/scaling.txt" ]; then
    # From the CSV file, as its README says.
    mkdir "$run/made"
    cp "$here/$name/$name.csv" "$run/made/"
    (cd "$run/made" && "$build/bpimport" "$name.csv" >/dev/null)
    cp "$run/made/setup.txt" "$run/made/data.txt" "$run/made/datatest.txt" "$run/made/scaling.txt" "$run/"
  else
    cp "$here/$name/setup.txt" "$here/$name/data.txt" "$here/$name/datatest.txt" "$run/"
  fi
  cp "$here/$name/vahy.dat" "$run/"
  (cd "$run" && printf P | "$build/$program" >/dev/null)
  echo "=== $name: $program, continuing from examples/$name/vahy.dat (in $run)"
  (cd "$run" && "$build/bpreport" --lang=en) | tee "$run/summary.txt"
  if [ -f "$here/$name/predict.csv" ]; then
    echo "--- bpreport --predict predict.csv"
    (cd "$run" && "$build/bpreport" --predict "$here/$name/predict.csv") | tee "$run/predicted.txt"
  fi
  echo
done
