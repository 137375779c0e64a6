#!/usr/bin/env bash
# Runs the fuzz targets of a BP_FUZZ build (make fuzz), one after another:
# each starts from the inputs kept in the tree (tests/fuzz/<target>/, which
# it runs first) and from what earlier runs found (BUILD/fuzz/corpus/<target>/,
# where new inputs go), and fuzzes for SECONDS seconds. A crash is saved in
# BUILD/fuzz/crashes/<target>/ and fails the run; the log of each target is
# BUILD/fuzz/<target>.log.
#   tests/fuzz/run_fuzzers.sh BUILD SECONDS [TARGET...]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
seconds=$2
shift 2
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(real_token integer_token patterns setup real6_codec record_file)

passed=0
failed=0
for target in "${targets[@]}"; do
  corpus=$build/fuzz/corpus/$target
  crashes=$build/fuzz/crashes/$target
  log=$build/fuzz/$target.log
  mkdir -p "$corpus" "$crashes"
  "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -dict="$here/$target.dict" -artifact_prefix="$crashes/" -print_final_stats=1 \
    "$corpus" "$here/$target" >"$log" 2>&1
  status=$?
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | awk '{ print $2 }')
  if [ $status -eq 0 ]; then
    passed=$((passed + 1))
    echo "fuzz_$target: ${runs:-?} runs in $seconds s, nothing found"
  else
    failed=$((failed + 1))
    echo "fuzz_$target: FAILED (exit $status) after ${runs:-?} runs; the input is in $crashes/, the log:"
    grep -E '^bp-fuzz:|^SUMMARY|ERROR' "$log" | head -n 10
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ $failed -eq 0 ]
