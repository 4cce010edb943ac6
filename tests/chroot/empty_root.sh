#!/usr/bin/env bash
# Runs an installer made with the Linux module inside an empty root: a folder
# that holds the installer, a destination and nothing else (no C library, no
# /etc/passwd, no locale files, no /dev, no /proc, no /tmp), entered with
# chroot and with an empty environment. It shows that the module needs nothing
# from the system but the kernel.
#
#   tests/chroot/empty_root.sh MODULE QOXPACK [EMULATOR]
#
# EMULATOR is a static user-mode emulator (qemu-i386-static for the i386
# module): it is copied into the root and runs the installer there. Needs
# root (chroot); prints one line a check and exits 1 on the first failure.
set -euo pipefail
module=$(realpath "$1")
qoxpack=$(realpath "$2")
emulator=${3:+$(realpath "$3")}
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the empty-root test needs root (chroot)"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root

# The payload: a folder, an executable, a name beyond ASCII (names reach the
# file system as UTF-8 whatever the locale says) and a file the damaged copy
# of the installer breaks.
mkdir -p "$work/app/doc"
printf 'first file\n' >"$work/app/readme.txt"
printf '#!/bin/sh\necho tool\n' >"$work/app/tool.sh"
chmod 755 "$work/app/tool.sh"
printf 'na\xc3\xafve\n' >"$work/app/doc/na$(printf '\xc3\xaf')ve.txt"
printf 'DAMAGE-ME %.0s' {1..64} >"$work/app/doc/data.bin"
# A relative Path: as root it goes under /opt, as another user under
# $HOME/.local/opt; no /etc/passwd says where that home is.
printf 'Title=Empty root\nPath=Example\\App\nSavePath\n' >"$work/script.txt"
"$qoxpack" -q --method store --sfx "$module" --comment "$work/script.txt" "$work/setup" "$work/app/"
# The same installer with one byte of data.bin's stored contents changed:
# sealed as qoxpack writes it (refused whole by its seal), and put together
# without a seal (module and archive one after the other), where the test of
# the files names the damaged one.
damage() {
  local offset
  offset=$(grep -obUa 'DAMAGE-ME' "$1" | tail -n 1 | cut -d: -f1)
  printf 'X' | dd of="$1" bs=1 seek="$offset" conv=notrunc status=none
}
cp "$work/setup" "$work/damaged"
damage "$work/damaged"
"$qoxpack" -q --method store --comment "$work/script.txt" "$work/app.qox" "$work/app/"
cat "$module" "$work/app.qox" >"$work/unsealed"
chmod 755 "$work/unsealed"
damage "$work/unsealed"

# Runs the installer in a fresh empty root: $1 the installer, $2 the expected
# exit code, the rest its switches. Leaves the output in $out and the root in
# $root for the checks. The installer runs as root with no environment at all
# unless $user, $home and $envs say otherwise.
timeout=$(command -v timeout)
chroot=$(command -v chroot)
user=0
home=
envs=()
run() {
  local installer=$1 want=$2 rc=0
  shift 2
  rm -rf "$root"
  mkdir -p "$root/dest"
  cp "$installer" "$root/setup"
  local cmd=(/setup)
  if [ -n "$emulator" ]; then
    cp "$emulator" "$root/emulator"
    cmd=(/emulator /setup)
  fi
  chmod -R a+rX "$root"
  if [ -n "$home" ]; then
    mkdir -p "$root$home"
    chown "$user:$user" "$root$home"
  fi
  # chroot is the host's program: the host's env empties the environment
  # before it runs.
  out=$(env -i "${envs[@]}" "$timeout" -k 5 60 "$chroot" --userspec="$user:$user" "$root" "${cmd[@]}" "$@" 2>&1 \
        </dev/null) || rc=$?
  if [ "$rc" != "$want" ]; then
    echo "FAIL: setup $* in an empty root ended with $rc, expected $want"
    echo "$out"
    exit 1
  fi
}

same_tree() {  # $1 the installed folder
  if ! diff -r "$work/app" "$1" >/dev/null; then
    echo "FAIL: the files installed into $1 differ from the packed ones"
    diff -r "$work/app" "$1" || true
    exit 1
  fi
  if [ ! -x "$1/tool.sh" ]; then
    echo "FAIL: tool.sh lost its execute bits"
    exit 1
  fi
}

kind=$(file -b "$module")
echo "-- empty root: ${kind%%,*}${emulator:+ under $(basename "$emulator")}"

run "$work/setup" 0 /q /d=/dest
same_tree "$root/dest"
echo "ok: /q /d=/dest installs every file, no environment at all"

run "$work/setup" 0 /q
same_tree "$root/opt/Example/App"
echo "ok: /q installs into the script's Path under /opt as root"

run "$work/setup" 0 /l
for name in readme.txt tool.sh "doc/na$(printf '\xc3\xaf')ve.txt" doc/data.bin; do
  if ! grep -q -- "$name" <<<"$out"; then
    echo "FAIL: /l does not list $name"
    echo "$out"
    exit 1
  fi
done
if [ -n "$(ls -A "$root/dest")" ] || [ -e "$root/opt" ]; then
  echo "FAIL: /l wrote files"
  exit 1
fi
echo "ok: /l lists the files, writes nothing"

run "$work/setup" 0 /t
if ! grep -q 'Testing.*data.bin' <<<"$out"; then
  echo "FAIL: /t does not test data.bin"
  echo "$out"
  exit 1
fi
echo "ok: /t tests the files"

run "$work/damaged" 3 /t
if ! grep -q 'incomplete or damaged' <<<"$out"; then
  echo "FAIL: /t of a damaged sealed installer does not say it is damaged"
  echo "$out"
  exit 1
fi
echo "ok: /t of a damaged sealed installer ends with 3, refused by its seal"

run "$work/unsealed" 3 /t
if ! grep -q 'data.bin' <<<"$out"; then
  echo "FAIL: /t of a damaged file does not name it"
  echo "$out"
  exit 1
fi
echo "ok: /t of a damaged file ends with 3 and names it"

# Another user, known by number only, with a home and a locale the root has
# no files for: the home comes from $HOME, the remembered destination goes to
# $XDG_CONFIG_HOME, the names stay UTF-8 whatever the locale.
user=65534
home=/home/user
envs=(HOME=/home/user XDG_CONFIG_HOME=/home/user/config LANG=de_DE.ISO-8859-1 LC_ALL=C TERM=xterm
      COLUMNS=40)
run "$work/setup" 0 /q
same_tree "$root/home/user/.local/opt/Example/App"
if ! grep -q '=/home/user/.local/opt/Example' "$root/home/user/config/qoxsfx/destinations" 2>/dev/null; then
  echo "FAIL: the destination was not remembered in \$XDG_CONFIG_HOME"
  exit 1
fi
echo "ok: /q as uid 65534 installs under \$HOME/.local/opt and remembers it in \$XDG_CONFIG_HOME"
