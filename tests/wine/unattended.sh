#!/bin/bash
# Unattended runs of the Windows module that need a Windows program or a
# display to observe them:
#   - /q with no display at all runs the setup program with the switches as
#     given, but without /p= and its password;
#   - a silent run (/s) with a Presetup program never maps a window, not even
#     after the Presetup program has ended.
set -u
. "$(dirname "$0")/lib.bash"
gui_test_begin unattended "$@"

mkdir -p "$OUT/payload" "$OUT/pre"
x86_64-w64-mingw32-g++ -O2 -s -static -mwindows -o "$OUT/payload/probe.exe" "$root/tests/wine/setup_probe.cpp" ||
  { echo "FAIL: cannot build the probe"; exit 1; }
cp "$OUT/payload/probe.exe" "$OUT/pre/probe.exe"
head -c 40M /dev/urandom >"$OUT/payload/big.bin"
probe_value() { grep -a "^$1=" "$2" | head -n 1 | cut -d= -f2- | tr -d '\r'; }
export PROBE_LOG

# --- /q without a display: the switches a setup program gets -----------------
dest="$OUT/quiet dest"
PROBE_LOG=$(windows_path "$OUT/probe_quiet.log")
make_installer "$OUT/quiet.exe" "Setup=probe.exe" -- "$OUT/payload/probe.exe"
(cd "$OUT" && DISPLAY='' exec "$WINE64" "$OUT/quiet.exe" /q "/d=$(windows_path "$dest")" /p=secret \
  "/log=$(windows_path "$OUT/quiet.log")" /x) >/dev/null 2>&1 &
APP_PID=$!
expect_exit "/q without a display" 0 60
# A setup program is not waited for (outside TempMode): give it time to write.
for _ in $(seq 1 100); do
  [ -n "$(probe_value end "$OUT/probe_quiet.log" 2>/dev/null)" ] && break
  sleep 0.2
done
cmdline=$(probe_value cmdline "$OUT/probe_quiet.log" 2>/dev/null)
args=$(grep -a "^arg=" "$OUT/probe_quiet.log" 2>/dev/null | cut -d= -f2- | tr -d '\r' | paste -sd '|')
expected="/q|/d=$(windows_path "$dest")|/log=$(windows_path "$OUT/quiet.log")|/x"
case "$cmdline" in
  *"/p="* | *secret*) fail "the setup program got the password: $cmdline" ;;
  *) [ "$args" = "$expected" ] && pass "the setup program got: $cmdline" ||
    fail "the setup program got '$args', expected '$expected'" ;;
esac
[ -f "$dest/probe.exe" ] && pass "extracted into /d=" || fail "nothing in $dest"

# --- /s with Presetup: no window at any time --------------------------------
PROBE_LOG=$(windows_path "$OUT/probe_pre.log")
make_installer "$OUT/pre.exe" "Presetup=probe.exe wait
Overwrite=1" --method store -- "$OUT/payload/big.bin"
rm -f "$OUT/payload/big.bin"
(cd "$OUT/pre" && exec "$WINE64" "$OUT/pre.exe" /s) >/dev/null 2>&1 &
APP_PID=$!
seen=""
end=$((SECONDS + 90))
while kill -0 "$APP_PID" 2>/dev/null && [ $SECONDS -lt $end ]; do
  for w in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
    seen="$seen '$(xdotool getwindowname "$w" 2>/dev/null)'"
    xdotool windowfocus --sync "$w" key Return 2>/dev/null
  done
  sleep 0.1
done
expect_exit "/s with Presetup" 0 5
[ -z "$seen" ] && pass "no window was mapped" || fail "windows were mapped:$seen"
[ "$(probe_value end "$OUT/probe_pre.log" 2>/dev/null)" = 1 ] && pass "Presetup ran to its end" ||
  fail "Presetup did not run"
[ -f "$OUT/pre/big.bin" ] && pass "extracted after Presetup" || fail "nothing extracted"
rm -f "$OUT/pre/big.bin" "$OUT/pre.exe"

finish
