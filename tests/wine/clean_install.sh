#!/bin/bash
# A watched installation without errors ends by itself: after the one press of
# Install the start dialog goes away with no further key or click, the
# script's Setup program starts in the destination, and the run ends with exit
# code 0. The same for a translated installer, whose end shows no English text
# either (there is no page left to show one).
set -u
. "$(dirname "$0")/lib.bash"
gui_test_begin clean_install "$@"

mkdir -p "$OUT/payload"
x86_64-w64-mingw32-g++ -O2 -s -static -mwindows -o "$OUT/payload/probe.exe" "$root/tests/wine/setup_probe.cpp" ||
  { echo "FAIL: cannot build the probe"; exit 1; }
head -c 300000 /dev/urandom >"$OUT/payload/data.bin"
probe_value() { grep -a "^$1=" "$2" | head -n 1 | cut -d= -f2- | tr -d '\r'; }
export PROBE_LOG

# clean_run NAME TITLE INSTALLER: Install pressed once, then only watched.
clean_run() {
  local name=$1 title=$2 installer=$3 id probe="$OUT/probe_$1.log"
  PROBE_LOG=$(windows_path "$probe")
  mkdir -p "$OUT/dest_$name" && cd "$OUT/dest_$name" || exit 1
  start_program "$installer"
  if ! id=$(wait_window "$title" 60); then
    fail "$name: no start dialog"
    stop_process "$APP_PID"
    return
  fi
  press "$id" Return
  if wait_gone "$id" 60; then
    pass "$name: the dialog closed by itself after Install"
  else
    shot "$OUT/$name-stayed.png"
    fail "$name: the dialog stayed after a clean installation"
  fi
  local shown=""
  for w in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
    shown="$shown '$(xdotool getwindowname "$w" 2>/dev/null)'"
  done
  [ -z "$shown" ] || fail "$name: windows shown after the dialog closed:$shown"
  expect_exit "$name: clean installation" 0 30
  # Setup is not waited for (no TempMode): give it time to write its lines.
  for _ in $(seq 1 100); do
    [ -n "$(probe_value end "$probe" 2>/dev/null)" ] && break
    sleep 0.2
  done
  if [ "$(probe_value end "$probe" 2>/dev/null)" = 1 ]; then
    local cwd
    cwd=$(probe_value cwd "$probe")
    [ "$cwd" = "$(windows_path "$OUT/dest_$name")" ] && pass "$name: Setup started in the destination" ||
      fail "$name: Setup started in '$cwd'"
  else
    fail "$name: Setup did not start"
  fi
  cmp -s data.bin "$OUT/payload/data.bin" || fail "$name: data.bin not installed"
}

title="Clean install test"
make_installer "$OUT/setup.exe" "Title=$title
Setup=probe.exe" --method store -- "$OUT/payload/probe.exe" "$OUT/payload/data.bin"
clean_run plain "$title" "$OUT/setup.exe"

# German texts for the dialog's title and buttons and the messages a run can show.
de_title="Sauber installieren"
{
  printf '%s="%s"\n' "$(crc_key s "" Close)" "Schliessen"
  printf '%s="%s"\n' "$(crc_key s "" Error)" "Fehler"
  printf '%s="%s"\n' "$(crc_key '$' STARTDLG Install)" "Installieren"
  printf '%s="%s"\n' "$(crc_key '$' STARTDLG Cancel)" "Abbrechen"
} >"$OUT/de.txt"
make_installer "$OUT/setup_de.exe" "Title=$de_title
Setup=probe.exe" --method store --translations "$OUT/de.txt" -- "$OUT/payload/probe.exe" "$OUT/payload/data.bin"
clean_run translated "$de_title" "$OUT/setup_de.exe"

finish
