# Helpers of actions.sh (sourced; not a test of its own).
# program, waiting for its window, screenshots, keys and the exit code.
# Sourced by the test scripts; they run inside xvfb-run (see ensure_display).

WINE64=${WINE64:-/usr/lib/wine/wine64}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

# Re-runs the calling script under a virtual display unless one is there.
ensure_display() {
  if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
  fi
}

# A fresh prefix inside the given folder; initialised once per test run.
setup_prefix() {
  export WINEPREFIX="$1/wineprefix"
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  timeout 180 "$WINE64" wineboot --init >/dev/null 2>&1 || true
  timeout 60 /usr/lib/wine/wineserver -w 2>/dev/null || true
}

# start_program EXE ARGS...: runs it in the background; its pid in APP_PID.
start_program() {
  "$WINE64" "$@" >/dev/null 2>&1 &
  APP_PID=$!
}

# wait_window TITLE SECONDS: prints the X window id once a window of that
# title is mapped; fails after the time is up or when the program ended.
wait_window() {
  local title=$1 seconds=$2 id
  local end=$((SECONDS + seconds))
  while [ $SECONDS -lt $end ]; do
    id=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1)
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    kill -0 "$APP_PID" 2>/dev/null || return 1
    sleep 0.5
  done
  return 1
}

# press WINDOW KEYS...: focuses the window and types the keys.
press() {
  local id=$1
  shift
  xdotool windowfocus --sync "$id" 2>/dev/null || xdotool windowfocus "$id"
  sleep 0.3
  xdotool key --delay 100 "$@"
}

# click WINDOW X Y: a left click at a point relative to the window.
click() {
  xdotool mousemove --window "$1" "$2" "$3" click 1
}

screenshot() {
  sleep "${SHOT_DELAY:-1}"
  import -window root "$1"
}

# wait_exit SECONDS: the program's exit code, or 124 after the time is up.
wait_exit() {
  local end=$((SECONDS + $1))
  while kill -0 "$APP_PID" 2>/dev/null; do
    if [ $SECONDS -ge $end ]; then
      kill "$APP_PID" 2>/dev/null
      wait "$APP_PID" 2>/dev/null
      return 124
    fi
    sleep 0.2
  done
  wait "$APP_PID"
}
