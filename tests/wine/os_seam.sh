#!/bin/bash
# The Windows file layer's guards under wine64, called directly by a test
# program linked with the module's own library (tests/wine/os_seam.cpp): no
# file made or found through a linked folder, device names refused, Delete's
# tree removal stopping at links, the log file, the temporary folder, the owner
# test. The links are Unix symbolic links in the wine drive, which wine shows
# as reparse points (wine makes no junctions of its own).
#
#   os_seam.sh [BUILD_DIR]
# BUILD_DIR is the x86_64 build of this tree [build/win64], which holds
# libqox_core.a.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.bash"
gui_test_begin os_seam "$@"

build=$(realpath -m "${1:-$root/build/win64}")
[ -f "$build/libqox_core.a" ] || { echo "FAIL: no $build/libqox_core.a (run scripts/build.sh win64)"; exit 1; }
probe=$OUT/os_seam.exe
x86_64-w64-mingw32-g++ -std=c++20 -O1 -static -DWIN32_LEAN_AND_MEAN -DNOMINMAX -D_WIN32_WINNT=0x0601 \
  -I"$root/src" -o "$probe" "$here/os_seam.cpp" "$build/libqox_core.a" \
  -ladvapi32 -lshell32 -lole32 -loleaut32 -luuid -lcomctl32 -lcomdlg32 -lshlwapi -lgdi32 -luser32 ||
  { echo "FAIL: cannot build the probe"; exit 1; }

work=$OUT/work
mkdir -p "$work/dest/tree/inner" "$work/dest/folder" "$work/outside"
printf keep >"$work/outside/keep.txt"
ln -s ../outside "$work/dest/sub"
printf a >"$work/dest/tree/a.txt"
printf b >"$work/dest/tree/inner/b.txt"
chmod a-w "$work/dest/tree/inner/b.txt"
ln -s ../../outside "$work/dest/tree/link"
ln -s ../outside/keep.txt "$work/dest/loglink.txt"
ln -s ../outside/new.log "$work/dest/dangling.log"
printf x >"$work/dest/theirs.tmp"
# Owned by another user only when the test runs as root.
other_owner=0
chown 65534:65534 "$work/dest/theirs.tmp" 2>/dev/null && other_owner=1
export QOX_OTHER_OWNER=$other_owner

(cd "$work/dest" && timeout -k 10 120 "$WINE64" "$probe") >"$OUT/probe.out" 2>&1
rc=$?
cat "$OUT/probe.out"
grep -q '^PASS' "$OUT/probe.out" || fail "the probe ran no check (exit $rc)"
[ "$rc" = 0 ] || fail "the probe reports $rc failed checks"
[ "$(cat "$work/outside/keep.txt" 2>/dev/null)" = keep ] || fail "the linked folder lost keep.txt"
[ "$(ls -A "$work/outside")" = keep.txt ] || fail "something appeared in the linked folder: $(ls -A "$work/outside")"
for device in NUL nul com1 aux.txt Con prn.log LPT9 nul.tar.gz aux com2; do
  [ -e "$work/dest/$device" ] && fail "a file or folder named $device was made"
done
wait_server_end 15
finish
