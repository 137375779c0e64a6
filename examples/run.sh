#!/usr/bin/env bash
# Trains the bundled examples, each with its program, continuing (key P)
# from its starting vahy.dat, in a scratch folder outside the tree, and
# prints bpreport's summary of each run. The same start gives the same
# files byte for byte every time: result.txt is the summary to expect and
# result.sha256 the checksums of the files the run writes.
#   examples/run.sh BUILD_DIR [FOLDER]
# The runs go to FOLDER/<example> (a fresh scratch folder by default).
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
  cp "$here/$name/setup.txt" "$here/$name/data.txt" "$here/$name/datatest.txt" "$here/$name/vahy.dat" "$run/"
  # The scaling of an example made with bpimport, for its predictions.
  if [ -f "$here/$name/scaling.txt" ]; then cp "$here/$name/scaling.txt" "$run/"; fi
  (cd "$run" && printf P | "$build/$program" >/dev/null)
  echo "=== $name: $program, continuing from examples/$name/vahy.dat (in $run)"
  (cd "$run" && "$build/bpreport" --lang=en) | tee "$run/summary.txt"
  echo
done
