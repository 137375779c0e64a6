#!/usr/bin/env bash
# The bundled examples reach their stated results byte for byte: each run
# of examples/run.sh gives the summary of examples/<name>/result.txt and
# the files of examples/<name>/result.sha256; an example made with
# bpimport is made again with the same bytes, and its predictions in the
# data's own units are examples/<name>/predicted.txt.
#   examples_test.sh SOURCE_DIR BUILD_DIR
# With UPDATE=1 it writes those two files anew instead (after a deliberate
# change of the arithmetic or of an example).
set -euo pipefail
source_dir=$(cd "$1" && pwd)
build=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$source_dir/examples/run.sh" "$build" "$out" >/dev/null

files="vahy.dat perform.txt vysledek.txt v2.txt v2test.txt"
status=0
for run in "$out"/*/; do
  name=$(basename "$run")
  expected="$source_dir/examples/$name"
  if [ "${UPDATE:-0}" = 1 ]; then
    cp "$run/summary.txt" "$expected/result.txt"
    (cd "$run" && sha256sum $files) >"$expected/result.sha256"
    if [ -f "$run/predicted.txt" ]; then cp "$run/predicted.txt" "$expected/predicted.txt"; fi
    continue
  fi
  diff -u "$expected/result.txt" "$run/summary.txt" || { echo "$name: the summary differs"; status=1; }
  (cd "$run" && sha256sum --quiet -c "$expected/result.sha256") || { echo "$name: the files differ"; status=1; }
  if [ -d "$run/made" ]; then
    for made in setup.txt data.txt datatest.txt scaling.txt; do
      cmp -s "$run/made/$made" "$expected/$made" || { echo "$name: bpimport makes another $made"; status=1; }
    done
  fi
  if [ -f "$expected/predict.csv" ]; then
    diff -u "$expected/predicted.txt" "$run/predicted.txt" || { echo "$name: the predictions differ"; status=1; }
  fi
done
# Every example of the tree that states a result was trained.
count=0
for expected in "$source_dir"/examples/*/result.txt; do
  [ -e "$expected" ] || continue
  name=$(basename "$(dirname "$expected")")
  count=$((count + 1))
  [ -d "$out/$name" ] || { echo "$name: examples/run.sh does not train it"; status=1; }
done
[ "$count" -gt 0 ] || { echo "no example states a result"; status=1; }
# Every example is a folder the programs read without an error (bpreport
# --check: 0 clean, 1 warnings only).
for expected in "$source_dir"/examples/*/setup.txt; do
  folder=$(dirname "$expected")
  code=0
  "$build/bpreport" --check --quiet "$folder" >/dev/null || code=$?
  [ "$code" -le 1 ] || { echo "$(basename "$folder"): bpreport --check finds errors"; status=1; }
done
exit $status
