#!/usr/bin/env bash
# A check run by hand (it downloads a system): an installer made with the
# Linux module runs in a minimal Debian 11 root (glibc 2.31), where a module
# linked against the build machine's glibc failed with "version `GLIBC_2.34'
# not found". Runs /q, /l and /t of the x86-64 module, and of the i386 module
# under qemu-i386-static copied into the root; qoxpack makes the installer
# inside the root too.
#
#   tests/chroot/debian11.sh [ROOT]
#
# ROOT (default build/debian11) is made once with debootstrap and kept.
# Needs root, debootstrap and the modules in out/ (scripts/build.sh linux linux32).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(realpath -m "${1:-build/debian11}")
if [ "$(id -u)" -ne 0 ]; then
  echo "needs root (debootstrap, chroot)" >&2
  exit 2
fi
if [ ! -x "$root/bin/sh" ]; then
  command -v debootstrap >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null
  debootstrap --variant=minbase bullseye "$root" >"$root.log" 2>&1 || {
    tail -n 20 "$root.log"
    echo "FAIL: debootstrap could not make a Debian 11 root (log: $root.log)"
    exit 1
  }
fi
echo "-- Debian $(cat "$root/etc/debian_version"), $(chroot "$root" /usr/bin/ldd --version | head -n 1)"

work=/qox-check
rm -rf "${root:?}$work"
mkdir -p "$root$work/app/doc"
cp out/linux/qoxpack out/linux/qoxsfx "$root$work/"
cp out/linux32/qoxsfx "$root$work/qoxsfx32"
cp "$(command -v qemu-i386-static)" "$root$work/qemu-i386-static"
printf 'first file\n' >"$root$work/app/readme.txt"
printf 'second\n' >"$root$work/app/doc/notes.txt"
printf 'Title=Debian 11\nPath=Example\\App\n' >"$root$work/script.txt"

# Commands run inside the root with the root's own programs and a clean
# environment, and /proc mounted as on a running system.
trap 'umount "$root/proc" 2>/dev/null || true; rm -rf "${root:?}$work"' EXIT
mount -t proc proc "$root/proc"
in_root() { env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 timeout -k 5 120 chroot "$root" "$@"; }
check() {  # $1 what, then the command; a non-zero exit fails the check
  local what=$1 out rc=0
  shift
  out=$("$@" 2>&1) || rc=$?
  if [ "$rc" != 0 ]; then
    echo "FAIL: $what (exit $rc)"
    echo "$out"
    exit 1
  fi
  echo "ok: $what"
}

check "qoxpack makes the installers in the root" in_root sh -c \
  "cd $work && ./qoxpack -q --sfx qoxsfx --comment script.txt setup app/ &&
   ./qoxpack -q --sfx qoxsfx32 --comment script.txt setup32 app/"
for arch in x86-64 i386; do
  run=("$work/setup")
  [ "$arch" = i386 ] && run=("$work/qemu-i386-static" "$work/setup32")
  check "$arch: /q installs" in_root "${run[@]}" /q "/d=$work/dest-$arch"
  check "$arch: the files are those packed" diff -r "$root$work/app" "$root$work/dest-$arch"
  check "$arch: /q with the script's Path" in_root "${run[@]}" /q
  check "$arch: ... installs under /opt" test -f "$root/opt/Example/App/doc/notes.txt"
  check "$arch: /l lists" in_root sh -c "$(printf '%q ' "${run[@]}") /l | grep -q doc/notes.txt"
  check "$arch: /t tests" in_root sh -c "$(printf '%q ' "${run[@]}") /t | grep -q 'Testing.*readme.txt'"
  rm -rf "$root/opt/Example"
done
echo "Debian 11: every check passed"
