# Shared helpers of the wine GUI tests (not a test itself: scripts/test.sh
# runs every *.sh here): the tools, a virtual display, making
# installers, starting one, waiting for its windows, keys and clicks,
# screenshots and the exit code. Sourced by the test scripts, which run one
# after another (they share one wine prefix).
#
# Environment (defaults in brackets, relative to this tree):
#   QOX_WINE          wine for 64-bit programs [/usr/lib/wine/wine64]
#   QOX_WINE_MODULE   the x86_64 module [out/win64/qoxsfx.exe]
#   QOX_PACK          the archive writer [out/linux/qoxpack]
#   WINEPREFIX        [build/wineprefix; initialised when missing]
# Screenshots and scratch files go to build/wine-gui/<test name>/.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
WINE64=${QOX_WINE:-/usr/lib/wine/wine64}
WINESERVER=${QOX_WINESERVER:-${WINE64%/*}/wineserver}
MODULE=$(realpath -m "${QOX_WINE_MODULE:-$root/out/win64/qoxsfx.exe}")
QOXPACK=$(realpath -m "${QOX_PACK:-$root/out/linux/qoxpack}")
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEPREFIX=${WINEPREFIX:-$root/build/wineprefix}
# Every time limit on a wine program is "timeout -k 10 SECONDS": SIGTERM may
# end only the thread that takes it, so SIGKILL follows.

failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

pass() {
  echo "PASS: $*"
}

# Ends the script with the count of failures as its verdict.
finish() {
  if [ "$failures" = 0 ]; then
    echo "all passed ($(basename "$0"))"
    exit 0
  fi
  echo "$failures failed ($(basename "$0"))"
  exit 1
}

# gui_test_begin NAME ARGS...: re-runs the calling script under its own
# virtual display (a second display of the test set must not catch windows of
# this one), checks the tools and makes the output folder OUT.
gui_test_begin() {
  local name=$1
  shift
  if [ -z "${QOX_GUI_DISPLAY_OWNED:-}" ]; then
    export QOX_GUI_DISPLAY_OWNED=1
    exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
  fi
  local tool
  for tool in "$WINE64" "$MODULE" "$QOXPACK"; do
    [ -x "$tool" ] || [ -f "$tool" ] || { echo "FAIL: missing $tool (run scripts/build.sh linux win64)"; exit 1; }
  done
  OUT="$root/build/wine-gui/$name"
  rm -rf "$OUT"
  mkdir -p "$OUT"
  # The scripts share the prefix, one display each. A wine server still up
  # from the script before serves a display that is gone (a desktop process
  # stuck there can keep it alive), and windows made through it never show
  # here.
  wait_server_end 15
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    timeout -k 10 180 "$WINE64" wineboot --init >/dev/null 2>&1
  fi
}

# wait_server_end SECONDS: waits for the wine server of the prefix to end, as
# a new session would find it; one still up when the time is up (a client
# stuck with its display gone) is ended, and a line on stderr says so.
wait_server_end() {
  timeout -k 5 "$1" "$WINESERVER" -w 2>/dev/null && return
  echo "the wine server was still running after $1 s: ended" >&2
  timeout -k 5 20 "$WINESERVER" -k 2>/dev/null
  timeout -k 5 20 "$WINESERVER" -w 2>/dev/null
}

# make_installer OUTPUT SCRIPT_TEXT [QOXPACK OPTIONS...] -- PATHS...: an
# installer whose archive comment is SCRIPT_TEXT (none when empty).
make_installer() {
  local output=$1 script=$2
  shift 2
  local args=(--sfx "$MODULE")
  if [ -n "$script" ]; then
    printf '%s\n' "$script" >"$output.script"
    args+=(--comment "$output.script")
  fi
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    args+=("$1")
    shift
  done
  shift
  "$QOXPACK" "${args[@]}" "$output" "$@" >/dev/null || { echo "FAIL: qoxpack for $output"; exit 1; }
}

# start_program EXE ARGS...: runs it under wine in the background; the pid of
# the wine process is APP_PID.
start_program() {
  "$WINE64" "$@" >/dev/null 2>&1 &
  APP_PID=$!
}

# find_window TITLE SECONDS: prints the X window id once a window of exactly
# that title is mapped; fails when the time is up or the program has ended.
find_window() {
  local title=$1 seconds=$2 id
  local end=$((SECONDS + seconds))
  while [ $SECONDS -lt $end ]; do
    id=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | tail -n 1)
    if [ -n "$id" ]; then
      # Give the dialog time to paint before anything looks at it.
      sleep 0.5
      echo "$id"
      return 0
    fi
    kill -0 "$APP_PID" 2>/dev/null || return 1
    sleep 0.3
  done
  return 1
}

# wine_threads: every thread of the wine processes, with its state and wait
# channel, under a header line; what a report of a stuck run shows.
wine_threads() {
  ps -eLo pid,tid,stat,wchan:24,comm | awk 'NR == 1 || $5 ~ /wine|\.exe$/'
}

# wait_window TITLE SECONDS: the same for a window that must come; a failure
# says on stderr whether the program had ended, with the windows shown and
# the wine threads.
wait_window() {
  find_window "$1" "$2" && return 0
  local id
  {
    if kill -0 "$APP_PID" 2>/dev/null; then
      echo "  no window '$1' within $2 s; windows shown:"
    else
      echo "  no window '$1': the program has ended; windows shown:"
    fi
    for id in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
      echo "    '$(xdotool getwindowname "$id" 2>/dev/null)'"
    done
    echo "  wine processes:"
    wine_threads | sed 's/^/    /'
  } >&2
  return 1
}

# wait_gone WINDOW SECONDS: waits until the window is no longer mapped.
wait_gone() {
  local end=$((SECONDS + $2))
  while [ $SECONDS -lt $end ]; do
    xdotool search --onlyvisible --name "" 2>/dev/null | grep -qx "$1" || return 0
    sleep 0.2
  done
  return 1
}

# press WINDOW KEYS...: focuses the window and types the keys.
press() {
  local id=$1
  shift
  xdotool windowfocus --sync "$id" 2>/dev/null || xdotool windowfocus "$id"
  sleep 0.2
  xdotool key --delay 80 "$@"
}

# type_text WINDOW TEXT: types the text into the focused control.
type_text() {
  xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"
  sleep 0.2
  xdotool type --delay 40 "$2"
}

# click WINDOW X Y: a left click at a point of the window's client area.
click() {
  xdotool mousemove --window "$1" "$2" "$3" click 1
}

# shot FILE [WINDOW]: a screenshot of the whole screen, or of one window.
shot() {
  sleep "${SHOT_DELAY:-0.5}"
  if [ -n "${2:-}" ]; then
    import -window "$2" "$1" 2>/dev/null
  else
    import -window root "$1" 2>/dev/null
  fi
}

# window_size WINDOW: prints "WIDTH HEIGHT" of the window.
window_size() {
  xdotool getwindowgeometry --shell "$1" | awk -F= '/^WIDTH/{w=$2} /^HEIGHT/{h=$2} END{print w, h}'
}

# stop_process PID: ends a child of this shell and reaps it. SIGTERM may end
# only one thread of a wine program, so SIGKILL follows after 5 seconds.
stop_process() {
  local pid=$1 i
  kill "$pid" 2>/dev/null
  for i in $(seq 1 25); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

# wait_exit SECONDS: the program's exit code, or 124 (and the program killed)
# when the time is up.
wait_exit() {
  local end=$((SECONDS + $1))
  while kill -0 "$APP_PID" 2>/dev/null; do
    if [ $SECONDS -ge $end ]; then
      stop_process "$APP_PID"
      return 124
    fi
    sleep 0.2
  done
  wait "$APP_PID"
}

# expect_exit NAME CODE SECONDS: waits for the exit and compares the code.
expect_exit() {
  wait_exit "$3"
  local code=$?
  if [ "$code" = "$2" ]; then
    pass "$1: exit code $code"
    return 0
  fi
  fail "$1: exit code $code, expected $2"
  return 1
}

# window_text TITLE WHAT...: what tests/wine/window_text.cpp reads from the
# dialog of that title (a control's text, "progress", "visible:ID"), one
# line each; built on first use.
window_text() {
  local probe="$root/build/wine-gui/window_text.exe"
  if [ ! -f "$probe" ] || [ "$root/tests/wine/window_text.cpp" -nt "$probe" ]; then
    x86_64-w64-mingw32-g++-win32 -std=c++20 -O1 -Wall -Wextra "$root/tests/wine/window_text.cpp" -static \
      -lcomctl32 -lshell32 -o "$probe" || return 1
  fi
  "$WINE64" "$probe" "$@" 2>/dev/null | tr -d '\r'
}

# wait_text TITLE ID TEXT SECONDS: waits until control ID of the dialog shows
# exactly TEXT.
wait_text() {
  local end=$((SECONDS + $4))
  while [ $SECONDS -lt $end ]; do
    [ "$(window_text "$1" "$2")" = "$3" ] && return 0
    kill -0 "$APP_PID" 2>/dev/null || return 1
    sleep 0.3
  done
  return 1
}

# finish_install WINDOW TITLE: a watched installation without errors closes
# its dialog by itself, with no key or click; fails when it stays.
finish_install() {
  wait_gone "$1" 60 || fail "$2: the dialog stayed after a clean installation"
}

# windows_path UNIX_PATH: the same place as wine's Windows programs see it.
windows_path() {
  printf 'Z:%s' "${1//\//\\}"
}

# crc_key KIND CONTEXT TEXT: the translation key of a text.
crc_key() {
  python3 -c 'import sys, zlib; print("%08x" % zlib.crc32("".join(sys.argv[1:4]).encode("latin-1")))' "$1" "$2" "$3"
}

# click_dlu WINDOW DIALOG_WIDTH DIALOG_HEIGHT X Y: a click at a point given
# in the dialog units of the resource; the scale is the window's size in
# pixels over the dialog's size in units (so scaled dialogs work too). The
# windows have no frame here: there is no window manager.
click_dlu() {
  local w h
  read -r w h < <(window_size "$1")
  click "$1" $(($4 * w / $2)) $(($5 * h / $3))
}
