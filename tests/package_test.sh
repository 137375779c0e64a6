#!/usr/bin/env bash
# `make package`: CPack builds the Debian package; its contents are the
# five programs, the gzipped man pages, the README (gzipped), the Debian
# copyright file, the changelog and the examples, its dependencies come
# from dpkg-shlibdeps, and lintian finds no error in it (the test is
# skipped, code 77, when all else passes but lintian is missing).
# package_test.sh BUILD_DIR
set -euo pipefail
build=$1
for tool in dpkg-deb dpkg-shlibdeps cpack; do
  command -v $tool >/dev/null || { echo "$tool (dpkg-dev, cmake) is missing"; exit 77; }
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log") || { cat "$out/cpack.log"; exit 1; }
deb=$(ls "$out"/*.deb)
contents=$(dpkg-deb -c "$deb" | awk '{ print $NF }')
echo "$contents"

status=0
expect() { grep -qx "$1" <<<"$contents" || { echo "not in the package: $1"; status=1; }; }
for program in bpslope bpbatch bponline bpreport bpimport; do
  expect "./usr/bin/$program"
  expect "./usr/share/man/man1/$program.1.gz"
  expect "./usr/share/man/cs/man1/$program.1.gz"
done
expect ./usr/share/doc/backprop/README.md.gz
expect ./usr/share/doc/backprop/copyright
expect ./usr/share/doc/backprop/changelog.gz
expect ./usr/share/doc/backprop/examples/xor/setup.txt
expect ./usr/share/doc/backprop/examples/iris/iris.csv

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for library in libc6 libstdc++6; do
  grep -q "$library" <<<"$depends" || { echo "no dependency on $library"; status=1; }
done
[ "$(dpkg-deb -f "$deb" Package)" = backprop ] || { echo "the package is not called backprop"; status=1; }
# The extended description: Debian text, not a CMake list joined by "; ".
description=$(dpkg-deb -f "$deb" Description)
if grep -q '^ *;' <<<"$description"; then
  echo "the description is not Debian text:"
  echo "$description"
  status=1
fi

[ $status -eq 0 ] || exit $status
command -v lintian >/dev/null || { echo "lintian is missing: the package is not checked by it"; exit 77; }
# Root is fine here: lintian only reads the package.
lint=0
report=$(lintian --fail-on error "$deb" 2>&1) || lint=$?
grep -v '^running with root privileges' <<<"$report" || true
[ $lint -eq 0 ] || { echo "lintian reports errors"; exit 1; }
exit 0
