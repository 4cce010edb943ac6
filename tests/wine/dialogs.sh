#!/bin/bash
# Shows every dialog of the Windows front end under wine, takes a screenshot
# of each, answers it from the keyboard and checks the answer that comes back
# as the exit code of tests/wine/dialog_demo.cpp.
#
#   dialogs.sh [BUILD_DIR]
# BUILD_DIR is an x86_64 build (default build/win64) whose libqox_core.a the
# demo links against; EXTRA_OBJS may name further objects to link. Output:
# BUILD_DIR/wine-dialogs/*.png.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
ensure_display "$@"

root=$(cd "$here/../.." && pwd)
build=$(realpath "${1:-$root/build/win64}")
out="$build/wine-dialogs"
mkdir -p "$out"

cxx=x86_64-w64-mingw32-g++-win32
x86_64-w64-mingw32-windres -I"$root/res" -i "$root/res/qoxsfx.rc" -o "$out/resources.o" || exit 1
# shellcheck disable=SC2086
$cxx -std=c++20 -O1 -Wall -Wextra -fno-exceptions -fno-rtti -DUNICODE=0 -DWIN32_LEAN_AND_MEAN -DNOMINMAX \
  -D_WIN32_WINNT=0x0601 -I"$root/src" -mwindows "$here/dialog_demo.cpp" "$out/resources.o" \
  "$build/libqox_core.a" ${EXTRA_OBJS:-} -static -lcomctl32 -lcomdlg32 -lshell32 -lshlwapi -lole32 \
  -loleaut32 -luuid -ladvapi32 -lgdi32 -luser32 -o "$out/dialog_demo.exe" || exit 1

setup_prefix "$out"
cd "$out" || exit 1
echo "some existing content" >existing.txt

failures=0
# check NAME TITLE EXPECTED KEYS... -- ARGS...: runs the demo with ARGS, waits
# for the window TITLE, takes NAME.png, types KEYS and compares the exit code.
check() {
  local name=$1 title=$2 expected=$3
  shift 3
  local keys=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    keys+=("$1")
    shift
  done
  shift
  start_program "$out/dialog_demo.exe" "$@"
  local id
  if ! id=$(wait_window "$title" 60); then
    echo "FAIL $name: no window \"$title\""
    failures=$((failures + 1))
    kill "$APP_PID" 2>/dev/null
    return
  fi
  screenshot "$out/$name.png"
  press "$id" "${keys[@]}"
  wait_exit 30
  local code=$?
  if [ "$code" = "$expected" ]; then
    echo "PASS $name (exit $code, $out/$name.png)"
  else
    echo "FAIL $name: exit $code, expected $expected"
    failures=$((failures + 1))
  fi
}

check start "Zandor self-extracting archive" 255 Escape -- start
SHOT_DELAY=2 check log "Zandor self-extracting archive" 255 Escape -- log
check password "Enter password" 1 s e c r e t Return -- password
check password_cancel "Enter password" 0 Escape -- password
check volume "Next volume is required" 1 Return -- volume
check rename "Rename" 0 Escape -- rename
check rename_ok "Rename" 1 Return -- rename
check license "License" 1 Return -- license
check license_decline "License" 0 Escape -- license
check replace "Confirm file replace" 1 Return -- replace existing.txt
check replace_cancel "Confirm file replace" 5 Escape -- replace existing.txt
check replace_no_to_all "Confirm file replace" 6 alt+l -- replace existing.txt

[ $failures = 0 ] && echo "all dialogs passed" || echo "$failures failed"
[ $failures = 0 ]
