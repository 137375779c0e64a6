#!/usr/bin/env bash
# `cmake --install` into a scratch prefix: the five programs in bin (and
# they run from there), the man pages gzipped in share/man/man1 and
# share/man/cs/man1, the README and the examples in share/doc/backprop.
# install_test.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

status=0
expect() { [ -e "$prefix/$1" ] || { echo "not installed: $1"; status=1; }; }
for program in bpslope bpbatch bponline bpreport bpimport; do
  expect "bin/$program"
  expect "share/man/man1/$program.1.gz"
  expect "share/man/cs/man1/$program.1.gz"
  gzip -t "$prefix/share/man/man1/$program.1.gz" "$prefix/share/man/cs/man1/$program.1.gz"
  "$prefix/bin/$program" --version >/dev/null || { echo "$program --version failed"; status=1; }
done
expect share/doc/backprop/README.md
expect share/doc/backprop/copyright
for example in xor; do
  expect "share/doc/backprop/examples/$example/setup.txt"
done

# The installed programs train the installed example and bpreport sums it up.
run=$(mktemp -d)
trap 'rm -rf "$prefix" "$run"' EXIT
cp "$prefix"/share/doc/backprop/examples/xor/*.txt "$run"
(cd "$run" && printf N | "$prefix/bin/bpbatch" >/dev/null && "$prefix/bin/bpreport" >summary.txt)
grep -q "^Network  *2-3-1" "$run/summary.txt" || { echo "bpreport gave no summary"; status=1; }
exit $status
