#!/usr/bin/env bash
# A manual check that a fresh Debian 12 needs only the README's commands:
# it makes a minimal Debian 12 system in FOLDER with debootstrap, adds
# build-essential, cmake and git, clones this repository's HEAD into it
# (/root/backprop) and runs `make demo` and then `make test` there as root,
# with no other command, so that make test has to install the rest itself.
#   tools/fresh-machine-check.sh FOLDER [MIRROR]
# FOLDER must lie outside the repository and not exist yet; it is kept
# afterwards, with the whole output in FOLDER.log beside it (remove it with
# rm -rf FOLDER once nothing is mounted there). Needs root, debootstrap
# (Debian package debootstrap) and Debian's mirror, deb.debian.org unless
# MIRROR says otherwise; takes some ten minutes or more. JOBS=N limits the
# build's jobs, as in make. Not a CI test: CI has no time for it and need
# not reach a mirror.
set -euo pipefail
[ $# -ge 1 ] && [ $# -le 2 ] || { sed -n '2,15s/^# \{0,1\}//p' "$0" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "fresh-machine-check.sh: needs root (debootstrap, chroot, mount)" >&2; exit 2; }
command -v debootstrap >/dev/null || { echo "fresh-machine-check.sh: needs debootstrap (apt-get install debootstrap)" >&2; exit 2; }
repo=$(cd "$(dirname "$0")/.." && pwd)
mirror=${2:-http://deb.debian.org/debian}
[ ! -e "$1" ] || { echo "fresh-machine-check.sh: $1 exists already" >&2; exit 2; }
mkdir -p "$1"
root=$(cd "$1" && pwd)
case "$root/" in
  "$repo"/*) echo "fresh-machine-check.sh: $root lies inside the repository" >&2; exit 2 ;;
esac
log=$root.log

mounted=()
cleanup() {
  local n
  for ((n = ${#mounted[@]} - 1; n >= 0; n--)); do umount "${mounted[n]}" || true; done
}
trap cleanup EXIT
mount_in() { # TYPE SOURCE TARGET [OPTIONS]
  mount -t "$1" "$2" "$root$3" ${4:+-o "$4"}
  mounted+=("$root$3")
}

{
  echo "=== debootstrap bookworm into $root, with build-essential, cmake and git"
  debootstrap --variant=minbase --include=build-essential,cmake,git bookworm "$root" "$mirror"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  git clone --quiet "$repo" "$root/root/backprop"
  echo "=== cloned $(git -C "$repo" rev-parse --short HEAD) of $repo"
} 2>&1 | tee "$log"

# What a machine has: processes, the kernel's view, terminals (the tests
# of the terminal use pseudo-terminals) and shared memory.
mount_in proc proc /proc
mount_in sysfs sysfs /sys
mount_in devpts devpts /dev/pts newinstance,ptmxmode=0666,mode=0620
ln -sf pts/ptmx "$root/dev/ptmx"
mount_in tmpfs tmpfs /dev/shm

status=0
chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  ${JOBS:+JOBS=$JOBS} bash -c 'cd /root/backprop && echo "=== make demo" && make demo && echo "=== make test" && make test' \
  </dev/null 2>&1 | tee -a "$log" || status=$?
if [ "$status" -eq 0 ]; then
  echo "=== the fresh machine passed: make demo, then make test (the output: $log)" | tee -a "$log"
else
  echo "=== the fresh machine failed (exit $status; the output: $log)" | tee -a "$log"
fi
exit "$status"
