#!/bin/bash
# The Windows module's system actions under wine64: a Setup program started
# with the module's switches and "sfxname"; TempMode (extract to
# %TEMP%\QoxSFXn, wait for setup, remove the folder); Delete; shortcuts;
# the remembered destination in the registry; Path relative to
# "ProgramFilesDir"; "ACL" and "STM" service blocks.
#
#   actions.sh [MODULE [QOXPACK [OUT_DIR]]]
# MODULE defaults to out/win64/qoxsfx.exe, QOXPACK to out/linux/qoxpack (else
# build/linux/qoxpack) of this tree; OUT_DIR to build/wine-actions. Uses
# $WINEPREFIX when it holds a prefix, else makes one in OUT_DIR.
set -u
here=$(cd "$(dirname "$0")" && pwd)
[ -n "${DISPLAY:-}" ] || exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
. "$here/lib.bash"

top=$(cd "$here/../.." && pwd)
module=$(realpath "${1:-$top/out/win64/qoxsfx.exe}")
qoxpack=${2:-$top/out/linux/qoxpack}
[ -x "$qoxpack" ] || qoxpack=$top/build/linux/qoxpack
out=$(realpath -m "${3:-$top/build/wine-actions}")
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() { echo "PASS: $*"; }

[ -f "$module" ] || { echo "FAIL: no module $module"; exit 1; }
[ -x "$qoxpack" ] || { echo "FAIL: no qoxpack"; exit 1; }
rm -rf "$out/runs"
mkdir -p "$out/runs"
if [ -z "${WINEPREFIX:-}" ] || [ ! -d "$WINEPREFIX/drive_c" ]; then
  export WINEPREFIX="$out/wineprefix"
  if [ ! -d "$WINEPREFIX/drive_c" ]; then
    mkdir -p "$WINEPREFIX"
    timeout -k 10 180 "$WINE64" wineboot --init >/dev/null 2>&1 || true
  fi
fi
wait_server_end 15  # see gui_test_begin

# Wine links the desktop to $HOME; keep the test's shortcuts inside the prefix.
for d in "$WINEPREFIX"/drive_c/users/*/Desktop; do
  if [ -L "$d" ]; then
    rm -f "$d"
    mkdir -p "$d"
  fi
done

# The stand-in setup program.
probe=$out/runs/payload/probe.exe
mkdir -p "$out/runs/payload"
x86_64-w64-mingw32-g++ -O2 -s -static -mwindows -o "$probe" "$here/setup_probe.cpp" ||
  { echo "FAIL: cannot build the probe"; exit 1; }
echo "payload" >"$out/runs/payload/readme.txt"

# Unix path -> the same place seen from wine (drive Z: is the root).
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# make_installer NAME SCRIPT_TEXT [QOXPACK ARGS...]: packs $PAYLOAD (runs/payload/).
make_installer() {
  local name=$1 script=$2
  shift 2
  printf '%s\r\n' "$script" >"$out/runs/$name.txt"
  "$qoxpack" --sfx "$module" --comment "$out/runs/$name.txt" "$@" "$out/runs/$name.exe" "${PAYLOAD:-$out/runs/payload/}" \
    >/dev/null || fail "$name: qoxpack failed"
}

# run_installer NAME ARGS...: runs it under wine, answering any box that shows
# up with Return (the first sight of one is kept as NAME.png); RUN_CODE holds
# the exit code (124 when it ran past a minute).
run_installer() {
  local name=$1 shot=""
  shift
  ( cd "$out/runs" && exec "$WINE64" "$out/runs/$name.exe" "$@" ) >/dev/null 2>&1 &
  APP_PID=$!
  local end=$((SECONDS + 60))
  while kill -0 "$APP_PID" 2>/dev/null && [ $SECONDS -lt $end ]; do
    sleep 1
    for w in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
      if [ -z "$shot" ]; then
        import -window root "$out/runs/$name.png" 2>/dev/null
        shot=1
      fi
      xdotool windowfocus --sync "$w" key Return 2>/dev/null
    done
  done
  wait_exit 1
  RUN_CODE=$?
  timeout -k 10 30 "$WINESERVER" -w 2>/dev/null || true
}

unix_of() { "$WINE64" winepath -u "$1" 2>/dev/null | tr -d '\r'; }
probe_value() { grep -a "^$1=" "$2" | head -n 1 | cut -d= -f2- | tr -d '\r'; }

# --- Setup with the module's switches; sfxname; Delete ----------------------
dest=$out/runs/dest_setup
mkdir -p "$dest"
echo old >"$dest/old.tmp"
echo keep >"$dest/keep.txt"
export PROBE_LOG
PROBE_LOG=$(winpath "$out/runs/probe_setup.log")
make_installer setup_inst "Path=$(winpath "$dest")
Silent=1
Overwrite=1
Delete=*.tmp
Setup=probe.exe first"
run_installer setup_inst /s /x
log=$out/runs/probe_setup.log
[ "$RUN_CODE" = 0 ] || fail "setup: exit code $RUN_CODE, expected 0"
if [ -f "$log" ]; then
  cmdline=$(probe_value cmdline "$log")
  sfxname=$(probe_value sfxname "$log")
  case "$cmdline" in
    *"first /s /x"*) pass "setup started as: $cmdline" ;;
    *) fail "setup command line '$cmdline' lacks 'first /s /x'" ;;
  esac
  if [ "$(unix_of "$sfxname")" = "$out/runs/setup_inst.exe" ]; then
    pass "sfxname = $sfxname"
  else
    fail "sfxname '$sfxname' is not the installer"
  fi
else
  fail "setup: the probe did not run"
fi
[ ! -e "$dest/old.tmp" ] && [ -f "$dest/keep.txt" ] && pass "Delete=*.tmp removed only old.tmp" ||
  fail "Delete=*.tmp: $(ls "$dest" | tr '\n' ' ')"

# --- TempMode: extract to %TEMP%\QoxSFXn, wait for setup, remove the folder --
PROBE_LOG=$(winpath "$out/runs/probe_temp.log")
make_installer temp_inst "TempMode
Setup=probe.exe wait"
run_installer temp_inst /s
log=$out/runs/probe_temp.log
[ "$RUN_CODE" = 0 ] || fail "TempMode: exit code $RUN_CODE, expected 0"
if [ -f "$log" ]; then
  cwd=$(probe_value cwd "$log")
  case "$cwd" in
    *\\[Tt]emp\\QoxSFX[0-9]*) pass "TempMode setup ran in $cwd" ;;
    *) fail "TempMode setup ran in '$cwd'" ;;
  esac
  grep -aq '^end=1' "$log" && pass "TempMode waited for setup to end" ||
    fail "TempMode: the module ended before setup did"
  tmp_unix=$(unix_of "$cwd")
  [ -n "$tmp_unix" ] && [ ! -e "$tmp_unix" ] && pass "TempMode folder removed ($tmp_unix)" ||
    fail "TempMode folder still there: '$tmp_unix'"
else
  fail "TempMode: the probe did not run"
fi
unset PROBE_LOG

# --- Shortcuts ----------------------------------------------------------------
dest=$out/runs/dest_links
make_installer link_inst "Path=$(winpath "$dest")
Silent=1
Shortcut=D, probe.exe, , My description, QoxDeskLink
Shortcut=P, probe.exe, Qox Test Group, Programs link, QoxProgLink"
run_installer link_inst /s
[ "$RUN_CODE" = 0 ] || fail "shortcuts: exit code $RUN_CODE, expected 0"
check_link() {
  local what=$1 link
  link=$(compgen -G "$WINEPREFIX/drive_c/users/*/$2" | head -n 1)
  if [ -z "$link" ]; then
    fail "$what: no $2"
  elif grep -aq 'probe.exe' "$link"; then
    pass "$what: $link names probe.exe"
  else
    fail "$what: $link does not name probe.exe"
  fi
}
check_link "desktop shortcut" "Desktop/QoxDeskLink.lnk"
check_link "programs shortcut" "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Qox Test Group/QoxProgLink.lnk"
rm -f "$WINEPREFIX"/drive_c/users/*/Desktop/QoxDeskLink.lnk
rm -rf "$WINEPREFIX"/drive_c/users/*/"AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Qox Test Group"

# --- SavePath: the destination remembered per user ---------------------------
dest=$out/runs/dest_saved
make_installer save_inst "SavePath
Silent=1
Path=$(winpath "$dest")"
run_installer save_inst /s
[ "$RUN_CODE" = 0 ] || fail "SavePath: exit code $RUN_CODE, expected 0"
value_name=$(winpath "$dest" | tr ':\\/' '%%%')
query=$("$WINE64" reg query 'HKCU\Software\Zandor SFX' 2>/dev/null | tr -d '\r')
if grep -qF "$value_name" <<<"$query" && grep -qF "$(winpath "$dest")" <<<"$query"; then
  pass "registry holds $value_name = $(winpath "$dest")"
else
  fail "registry lacks $value_name: $query"
fi

# --- Path relative to "ProgramFilesDir" ---------------------------------------
rm -rf "$WINEPREFIX/drive_c/Program Files/QoxCompany"
make_installer pf_inst "Silent=1
Path=QoxCompany\\App"
run_installer pf_inst /s
[ "$RUN_CODE" = 0 ] || fail "ProgramFilesDir: exit code $RUN_CODE, expected 0"
[ -f "$WINEPREFIX/drive_c/Program Files/QoxCompany/App/readme.txt" ] &&
  pass "Path=QoxCompany\\App went below ProgramFilesDir" || fail "nothing in Program Files\\QoxCompany\\App"

# --- "ACL" and "STM" blocks ----------------------------------------------------
# A stream on a read-only host must leave it read-only, with its modified time.
echo "stream contents" >"$out/runs/stream.txt"
mkdir -p "$out/runs/payload_ro"
echo "read-only host" >"$out/runs/payload_ro/ro.txt"
touch -d "2021-03-04 05:06:08" "$out/runs/payload_ro/ro.txt"
chmod 444 "$out/runs/payload_ro/ro.txt"
dest=$out/runs/dest_ntfs
PAYLOAD=$out/runs/payload_ro/ make_installer ntfs_inst "Path=$(winpath "$dest")
Silent=1" --windows-attributes --stream "ro.txt,:qoxs:\$DATA,$out/runs/stream.txt"
run_installer ntfs_inst /s
case "$RUN_CODE" in
  0) pass "STM applied (exit code 0)" ;;
  9) pass "STM not creatable under wine (exit code 9)" ;;
  *) fail "STM: exit code $RUN_CODE, expected 0 or 9" ;;
esac
host=$dest/ro.txt
grep -q "read-only host" "$host" 2>/dev/null || fail "ACL/STM: ro.txt damaged or missing"
[ "$(stat -c %A "$host" 2>/dev/null | cut -c3)" = "-" ] && pass "host still read-only" ||
  fail "ACL/STM: ro.txt lost its read-only attribute ($(stat -c %A "$host" 2>/dev/null))"
[ "$(stat -c %Y "$host" 2>/dev/null)" = "$(stat -c %Y "$out/runs/payload_ro/ro.txt")" ] &&
  pass "host keeps its modified time" || fail "ACL/STM: ro.txt modified time changed"
echo "INFO: after STM, $dest holds: $(ls -A "$dest" | tr '\n' ' ')"
# Wine has no alternate streams: it makes a sibling file of the whole name.
if [ -f "$dest/ro.txt:qoxs:\$DATA" ]; then
  grep -q "stream contents" "$dest/ro.txt:qoxs:\$DATA" && pass "stream kept by wine as a sibling file" ||
    fail "stream file under wine lacks its contents"
fi

# A descriptor (Everyone: full access) on a read-only file.
dest=$out/runs/dest_acl
PAYLOAD=$out/runs/payload_ro/ make_installer acl_inst "Path=$(winpath "$dest")
Silent=1" --windows-attributes --acl ro.txt
run_installer acl_inst /s
case "$RUN_CODE" in
  0) pass "ACL applied (exit code 0); wine made ro.txt $(stat -c %A "$dest/ro.txt" 2>/dev/null)" ;;
  1) pass "ACL refused by wine (exit code 1, a warning)" ;;
  *) fail "ACL: exit code $RUN_CODE, expected 0 or 1" ;;
esac
grep -q "read-only host" "$dest/ro.txt" 2>/dev/null || fail "ACL: ro.txt damaged or missing"

# A stream name with a path in it must write nothing: exit code 3.
dest=$out/runs/dest_evil
make_installer evil_inst "Path=$(winpath "$dest")
Silent=1" --stream "readme.txt,:..\\..\\evil.txt,$out/runs/stream.txt"
run_installer evil_inst /s
[ "$RUN_CODE" = 3 ] && pass "unsafe stream name refused (exit code 3)" ||
  fail "unsafe stream name: exit code $RUN_CODE, expected 3"
if find "$out/runs" -name '*evil.txt*' | grep -q .; then
  fail "unsafe stream name wrote $(find "$out/runs" -name '*evil.txt*')"
fi

# --- A Setup program that is not there: a silent run names the file in its
# own error box (not the system's nameless one), logs the command and keeps
# exit code 0; an unattended run ends with 2.
make_installer missing_inst "Path=$(winpath "$out/runs/dest_missing")
Silent=1
Setup=nothere.exe /x"
rm -f "$out/runs/missing.log"
mkdir -p "$root/build/wine-gui"  # where window_text builds its reader
(cd "$out/runs" && exec "$WINE64" "$out/runs/missing_inst.exe" /s "/log=$(winpath "$out/runs/missing.log")") \
  >/dev/null 2>&1 &
APP_PID=$!
if box_id=$(wait_window Error 60); then
  box=$(window_text Error 65535)
  case "$box" in
    *nothere.exe*) pass "missing setup named in its box: $box" ;;
    *) fail "missing setup: the box says '$box'" ;;
  esac
  press "$box_id" Return
else
  fail "missing setup: no error box"
fi
expect_exit "missing setup (/s)" 0 30
grep -q '^! Setup "nothere.exe /x" was not found: nothere.exe' "$out/runs/missing.log" 2>/dev/null &&
  pass "missing setup logged" || fail "missing setup not logged: $(cat "$out/runs/missing.log" 2>/dev/null)"
run_installer missing_inst /q
[ "$RUN_CODE" = 2 ] && pass "missing setup (/q): exit code 2" || fail "missing setup (/q): exit code $RUN_CODE"
timeout -k 10 30 "$WINESERVER" -w 2>/dev/null || true

[ "$failures" = 0 ] || { echo "$failures failure(s); files in $out/runs"; exit 1; }
echo "PASS: system actions under wine"
