#!/usr/bin/env bash
# `make package`: CPack builds the Debian package; its contents are the
# four programs, the gzipped man pages, the README and the examples, and
# its dependencies come from dpkg-shlibdeps.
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
for program in bpslope bpbatch bponline bpreport; do
  expect "./usr/bin/$program"
  expect "./usr/share/man/man1/$program.1.gz"
  expect "./usr/share/man/cs/man1/$program.1.gz"
done
expect ./usr/share/doc/backprop/README.md
expect ./usr/share/doc/backprop/examples/xor/setup.txt

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for library in libc6 libstdc++6; do
  grep -q "$library" <<<"$depends" || { echo "no dependency on $library"; status=1; }
done
[ "$(dpkg-deb -f "$deb" Package)" = backprop ] || { echo "the package is not called backprop"; status=1; }
exit $status
