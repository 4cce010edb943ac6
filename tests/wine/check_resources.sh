#!/bin/bash
# Builds tests/wine/check_resources.cpp with the module's resources and the
# x86_64 core library (build/win64/libqox_core.a, or BUILD_DIR as the first
# argument) and runs it under wine: the string table must match the built-in
# messages, and every dialog, the icon and the banner must be there.
set -u
. "$(dirname "$0")/lib.bash"
gui_test_begin check_resources "$@"

build=$(realpath -m "${1:-$root/build/win64}")
[ -f "$build/libqox_core.a" ] || { echo "FAIL: missing $build/libqox_core.a (scripts/build.sh win64)"; exit 1; }
x86_64-w64-mingw32-windres -I"$root/res" -i "$root/res/qoxsfx.rc" -o "$OUT/resources.o" || exit 1
x86_64-w64-mingw32-g++-win32 -std=c++20 -O1 -Wall -Wextra -fno-exceptions -fno-rtti -DWIN32_LEAN_AND_MEAN \
  -DNOMINMAX -I"$root/src" "$root/tests/wine/check_resources.cpp" "$OUT/resources.o" "$build/libqox_core.a" \
  -static -lcomctl32 -lcomdlg32 -lshell32 -lshlwapi -lole32 -loleaut32 -luuid -ladvapi32 -lgdi32 -luser32 \
  -o "$OUT/check_resources.exe" || exit 1

timeout 60 "$WINE64" "$OUT/check_resources.exe" 2>/dev/null | tr -d '\r'
code=${PIPESTATUS[0]}
[ "$code" = 0 ] && pass "resources match the built-in texts" || fail "check_resources exit code $code"
finish
