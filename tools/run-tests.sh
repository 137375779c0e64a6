#!/usr/bin/env bash
# Runs CTest in a build folder and keeps its report short: a line at every
# tenth of the tests (on a terminal one line that counts up), every test that
# does not pass with its output, then CTest's own summary (the share passed,
# the time per label, the tests skipped). CTest's whole output goes to
# BUILD_DIR/Testing/ctest-output.log, every test's own output to
# BUILD_DIR/Testing/Temporary/LastTest.log. Exits with CTest's status.
#   tools/run-tests.sh BUILD_DIR [CTEST_ARGUMENTS...]
set -uo pipefail
build=$(cd "$1" && pwd)
shift
mkdir -p "$build/Testing"
log=$build/Testing/ctest-output.log
tty=0
[ -t 1 ] && tty=1

(cd "$build" && ctest --output-on-failure --no-tests=error "$@" 2>&1) | tee "$log" | awk -v tty=$tty '
  # CTest pads test names with dots to the longest name: one "..." is enough.
  function squeeze(line) { gsub(/ \.\.\.\.+/, " ...", line); return line }
  function clear() { if (tty && shown) { printf "\r%*s\r", 40, ""; shown = 0 } }
  # A skipped test without the value of its parameter; those of an instruction
  # set this processor lacks as one count.
  summary && /\(Skipped\)$/ {
    line = $0
    sub(/ +# GetParam\(\) = .*\(Skipped\)$/, " (Skipped)", line)
    if (line ~ /AVX512/) { avx512++; next }
    print substr(line, 1, 100); next
  }
  summary { print squeeze($0); next }
  END { if (avx512) printf "\t%d tests of AVX-512 (Skipped: this processor has no AVX-512)\n", avx512 }
  /^[0-9]+% tests passed/ { clear(); summary = 1; print ""; print; next }
  /^ *Start +[0-9]+: / { next }
  match($0, /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: /) {
    split($1, count, "/")
    failing = $0 !~ /( Passed|\*\*\*Skipped) +[0-9.]+ sec$/
    if (failing) { clear(); print squeeze($0); fflush(); next }
    if (tty) { printf "\r  %d of %d tests done", count[1], count[2]; shown = 1 }
    else if (int(10 * count[1] / count[2]) > int(10 * (count[1] - 1) / count[2]))
      printf "  %d of %d tests done\n", count[1], count[2]
    fflush()
    next
  }
  # Anything else is a failing test'"'"'s output or what CTest says of itself
  # (a passing test'"'"'s output is not shown).
  failing || NF { clear(); print; fflush() }
'
status=${PIPESTATUS[0]}
if [ "$status" -ne 0 ]; then
  echo "CTest's whole output: $log; every test's output: $build/Testing/Temporary/LastTest.log"
fi
exit "$status"
