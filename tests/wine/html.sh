#!/bin/bash
# The introductory and license texts of the Windows module under wine. Wine
# here has no HTML engine, so what the dialogs show is the plain-text fallback:
#  1. html_demo.cpp checks the browser site's COM answers, the fallback's
#     plain texts, the document block made for the browser, and that the wait
#     for a document that never comes ends;
#  2. installers built by qoxpack (no script; an HTML Text block; a plain
#     License) are started without /s, each dialog is photographed and then
#     cancelled or declined, which must give exit code 255.
# Look at the screenshots: the texts must be readable in the text windows.
#
#   html.sh [BUILD_DIR]
# BUILD_DIR is an x86_64 build (default build/win64) whose libqox_core.a the
# demo links against. The installers use out/linux/qoxpack and
# out/win64/qoxsfx.exe (scripts/build.sh linux win64), or QOXPACK and MODULE.
# Output: BUILD_DIR/wine-html/*.png.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.bash"
gui_test_begin html "$@"

root=$(cd "$here/../.." && pwd)
build=$(realpath "${1:-$root/build/win64}")
qoxpack=${QOXPACK:-$root/out/linux/qoxpack}
module=${MODULE:-$root/out/win64/qoxsfx.exe}
out="$build/wine-html"
mkdir -p "$out"

failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

for f in "$build/libqox_core.a" "$qoxpack" "$module"; do
  [ -f "$f" ] || { echo "FAIL missing $f (build it first: scripts/build.sh linux win64)"; exit 1; }
done

x86_64-w64-mingw32-g++-win32 -std=c++20 -O1 -Wall -Wextra -fno-exceptions -fno-rtti -DUNICODE=0 \
  -DWIN32_LEAN_AND_MEAN -DNOMINMAX -D_WIN32_WINNT=0x0601 -I"$root/src" -mwindows "$here/html_demo.cpp" \
  "$build/libqox_core.a" -static -lcomctl32 -lcomdlg32 -lshell32 -lshlwapi -lole32 -loleaut32 -luuid \
  -ladvapi32 -lgdi32 -luser32 -o "$out/html_demo.exe" || exit 1

cd "$out" || exit 1

# --- the demo ------------------------------------------------------------------
for mode in probe site fallback document wait; do
  echo "-- html_demo $mode"
  timeout -k 10 60 "$WINE64" "$out/html_demo.exe" "$mode" 2>/dev/null | sed 's/^/   /'
  code=${PIPESTATUS[0]}
  [ "$code" = 0 ] || fail "html_demo $mode: exit $code"
done

# --- installers ----------------------------------------------------------------
rm -rf payload && mkdir -p payload/docs
echo "read me" >payload/readme.txt
echo "manual" >payload/docs/manual.txt

printf '%s\r\n' "Title=HTML intro" "Text" "{" \
  "<h2>Welcome to Demo Tool</h2>" \
  "<p>This installs <b>Demo Tool</b> &amp; its manual.</p>" \
  "<p>Press Install to continue,<br>or Cancel to stop.</p>" "}" >html_intro.txt
printf '%s\r\n' "Title=Plain license" "License=License terms" "{" \
  "Demo Tool license" "" \
  "You may use this program    freely." \
  "It comes without warranty of any kind." "" "" \
  "Two blank lines above this one." "}" >plain_license.txt

build_installer() { # NAME [SCRIPT]
  local name=$1 script=${2:-}
  local args=(--sfx "$module")
  [ -n "$script" ] && args+=(--comment "$script")
  "$qoxpack" "${args[@]}" "$name" payload/ >/dev/null || { fail "qoxpack $name"; return 1; }
}

# run_installer NAME EXE: starts the installer, then for each "TITLE KEY" pair
# that follows waits for the window, photographs it as NAME-N.png and presses
# the key; the installer must then end with 255.
run_installer() {
  local name=$1 exe=$2 n=0
  shift 2
  start_program "$out/$exe"
  while [ $# -ge 2 ]; do
    local title=$1 key=$2 id
    shift 2
    n=$((n + 1))
    if ! id=$(wait_window "$title" 30); then
      fail "$name: no window \"$title\""
      kill "$APP_PID" 2>/dev/null
      wait_exit 10
      return
    fi
    shot "$out/$name-$n.png"
    press "$id" "$key"
  done
  wait_exit 30
  local code=$?
  [ "$code" = 255 ] && echo "PASS $name (exit 255; $out/$name-*.png)" || fail "$name: exit $code, expected 255"
}

rm -f ./*.png
build_installer default.exe && run_installer default default.exe "Zandor self-extracting archive" Escape
build_installer html_intro.exe html_intro.txt && run_installer html_intro html_intro.exe "HTML intro" Escape
if build_installer plain_license.exe plain_license.txt; then
  run_installer license_decline plain_license.exe "License terms" Escape
  run_installer license_accept plain_license.exe "License terms" Return "Plain license" Escape
fi

[ $failures = 0 ] && echo "html: all passed" || echo "html: $failures failed"
[ $failures = 0 ]
