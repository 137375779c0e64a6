#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, as far as they
# are missing: with apt-get as root, through sudo otherwise; where neither
# can be had, it prints the one apt-get line that would do it and fails.
#   tools/install-deps.sh [--fuzz | --all] [--check] [--list]
# By default the packages of the build, the tests and the package test;
# --fuzz those of the fuzz targets (make fuzz), --all both. --check only
# says what is missing (exit 1 when something is), --list prints the
# packages of the selection, one a line, with what needs each.
# Silent when nothing is missing.
set -euo pipefail

# package | what shows it is there | what needs it
# A check is "command NAME", "file PATH" or "package" (dpkg says it is
# installed).
test_packages="
cmake             | command cmake          | the build (3.25 or later)
g++               | command g++            | the build (C++20; GCC 12 works)
make              | command make           | the build
libgtest-dev      | file /usr/include/gtest/gtest.h | the tests (GoogleTest)
libgmp-dev        | package                | the tests: the exact reference of the number readers
libmpfr-dev       | package                | the tests: the exact reference of the exponential
libbenchmark-dev  | file /usr/include/benchmark/benchmark.h | the micro-benchmarks, built with the tests
util-linux        | command setpriv        | the tests as an unprivileged user
libc-bin          | command iconv          | make demo and the tests (code page 852)
gzip              | command gzip           | the man pages
groff-base        | command groff          | the test of the man pages
librsvg2-bin      | command rsvg-convert   | the test of the learning curve
dpkg-dev          | command dpkg-shlibdeps | make package and its test
lintian           | command lintian        | the test of the package
qemu-user         | command qemu-x86_64    | the test on an emulated older CPU
"
fuzz_packages="
clang              | command clang++       | the fuzz targets (make fuzz)
libclang-rt-14-dev | package               | libFuzzer and the sanitizers of clang
"

selection=test
check_only=0
list_only=0
for argument in "$@"; do
  case $argument in
    --fuzz) selection=fuzz ;;
    --all) selection=all ;;
    --check) check_only=1 ;;
    --list) list_only=1 ;;
    -h | --help)
      sed -n '2,10s/^# \{0,1\}//p' "$0"
      exit 0
      ;;
    *)
      echo "install-deps.sh: unknown argument $argument (--fuzz, --all, --check, --list)" >&2
      exit 2
      ;;
  esac
done
case $selection in
  test) table=$test_packages ;;
  fuzz) table=$fuzz_packages ;;
  all) table="$test_packages$fuzz_packages" ;;
esac

trim() { sed 's/^ *//; s/ *$//' <<<"$1"; }

present() { # PACKAGE CHECK
  local check=$2
  case $check in
    command\ *) command -v "${check#command }" >/dev/null 2>&1 ;;
    file\ *) [ -e "${check#file }" ] ;;
    package) [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ] ;;
    *)
      echo "install-deps.sh: bad check \"$check\" for $1" >&2
      exit 2
      ;;
  esac
}

missing=()
while IFS='|' read -r package check purpose; do
  package=$(trim "$package")
  [ -n "$package" ] || continue
  check=$(trim "$check")
  purpose=$(trim "$purpose")
  if [ $list_only = 1 ]; then
    printf '%-20s %s\n' "$package" "$purpose"
  elif ! present "$package" "$check"; then
    missing+=("$package")
  fi
done <<<"$table"
[ $list_only = 0 ] || exit 0
[ ${#missing[@]} -gt 0 ] || exit 0

line="apt-get install ${missing[*]}"
if [ $check_only = 1 ]; then
  echo "missing: ${missing[*]}"
  echo "to install them: sudo $line"
  exit 1
fi

# Root installs directly; anyone else through sudo, which may ask for a
# password on the terminal.
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "install-deps.sh: these packages are missing: ${missing[*]}" >&2
  echo "install them as root with: $line" >&2
  exit 1
fi
if ! command -v apt-get >/dev/null 2>&1; then
  echo "install-deps.sh: these Debian packages are missing and there is no apt-get: ${missing[*]}" >&2
  exit 1
fi

echo "install-deps.sh: installing ${missing[*]}" | fold -s -w 100
apt=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q -y -o Dpkg::Use-Pty=0)
if ! { "${apt[@]}" update -q && "${apt[@]}" install --no-install-recommends "${missing[@]}"; }; then
  echo "install-deps.sh: apt-get failed; install the packages with: sudo $line" >&2
  exit 1
fi

# What apt-get installed must now pass the checks.
still=()
while IFS='|' read -r package check _; do
  package=$(trim "$package")
  [ -n "$package" ] || continue
  present "$package" "$(trim "$check")" || still+=("$package")
done <<<"$table"
if [ ${#still[@]} -gt 0 ]; then
  echo "install-deps.sh: still missing after apt-get: ${still[*]}" >&2
  exit 1
fi
echo "install-deps.sh: installed ${missing[*]}" | fold -s -w 100
