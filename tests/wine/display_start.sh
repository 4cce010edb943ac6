#!/bin/bash
# The Windows module started together with a new virtual display, as CI jobs
# start it, round after round (a new display each round):
#   ready    the installer starts as soon as the display accepts clients, with
#            a new wine server: it must extract everything;
#   reuse    the same, but the wine server of the round before (whose display
#            is gone) may still be running, as in a tight loop;
#   early    the installer starts 0.1 s after the display server, before the
#            display accepts clients;
#   gone     the display goes away 1 s after the installer started, mostly
#            before its first window (a wine session takes longer to start);
#            odd rounds run with /s, which then goes on without a window, even
#            rounds without it, which must end with a fatal code and its reason;
#   vanish   the display goes away once a large entry is being extracted.
# Outside "ready" a run may fail, but only with a nonzero exit code and its
# reason on stderr: an exit code 0 must always mean that every file was
# extracted, and every run must end by itself.
#
# QOX_DISPLAY_ROUNDS sets the rounds per mode (default 3; the stress run uses
# 100), QOX_DISPLAY_MODES the modes (default "ready reuse early vanish").
set -u
. "$(dirname "$0")/lib.bash"

rounds=${QOX_DISPLAY_ROUNDS:-3}
modes=${QOX_DISPLAY_MODES:-ready reuse early gone vanish}
for tool in "$WINE64" "$MODULE" "$QOXPACK" Xvfb xdpyinfo; do
  command -v "$tool" >/dev/null || [ -f "$tool" ] || { echo "FAIL: missing $tool"; exit 1; }
done
OUT=${QOX_DISPLAY_OUT:-$root/build/wine-gui/display_start}
rm -rf "$OUT"
mkdir -p "$OUT/data" "$OUT/big"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  xvfb-run -a timeout -k 10 180 "$WINE64" wineboot --init >/dev/null 2>&1
fi
echo "first" >"$OUT/data/a.txt"
printf 'line %d\n' $(seq 1 2000) >"$OUT/data/b.txt"
make_installer "$OUT/setup.exe" "Title=Display test" -- "$OUT/data/"
if [[ " $modes " == *" vanish "* ]]; then
  head -c 300M /dev/zero >"$OUT/big/big.bin"
  make_installer "$OUT/big.exe" "Title=Display test" --method store -- "$OUT/big/"
  rm -f "$OUT/big/big.bin"
fi

# Whether the wine server of this prefix is running: its working folder is
# named after the prefix's device and inode.
server_dir=$(printf 'server-%x-%x' $(stat -c '%d %i' "$WINEPREFIX"))
server_running() {
  local p
  for p in $(pgrep -f wineserver 2>/dev/null); do
    case "$(readlink "/proc/$p/cwd" 2>/dev/null)" in */"$server_dir") return 0 ;; esac
  done
  return 1
}

# A display number that no server holds.
free_display() {
  local n
  for n in $(seq "${QOX_DISPLAY_FIRST:-140}" 499); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { echo "$n"; return 0; }
  done
  return 1
}

# start_display: a new Xvfb; its number in DISP, its pid in XPID.
start_display() {
  DISP=$(free_display) || { echo "FAIL: no free display"; exit 1; }
  Xvfb ":$DISP" -nolisten tcp -screen 0 1024x768x24 >/dev/null 2>&1 &
  XPID=$!
}

wait_accepting() {
  local i
  for i in $(seq 1 500); do
    DISPLAY=":$DISP" timeout -k 1 2 xdpyinfo >/dev/null 2>&1 && return 0
    sleep 0.02
  done
  return 1
}

# Once only: a second signal could reach another process that took the pid.
stop_display() {
  [ -n "$XPID" ] && stop_process "$XPID"
  XPID=""
}

# run_round MODE N: prints one verdict: ok, fatal (a nonzero exit code with
# its reason on stderr), or a description of the failure.
run_round() {
  local mode=$1 n=$2 dest="$OUT/dest/$1.$2" exe="$OUT/setup.exe" rc
  mkdir -p "$dest"
  [ "$mode" = vanish ] && exe="$OUT/big.exe"
  [ "$mode" != reuse ] && wait_server_end 60
  local reused=""
  server_running && reused=" (the wine server of an earlier display was still running)"
  start_display
  if [ "$mode" = early ]; then
    sleep 0.1
  else
    wait_accepting || { stop_display; echo "display never accepted clients"; return; }
  fi
  local switches=(/s)
  [ "$mode" = gone ] && [ $((n % 2)) = 0 ] && switches=()
  (cd "$dest" && DISPLAY=":$DISP" exec "$WINE64" "$exe" "${switches[@]}" >"$dest.out" 2>"$dest.err") &
  local app=$!
  if [ "$mode" = gone ]; then
    sleep 1
    stop_display
  fi
  if [ "$mode" = vanish ]; then
    # Once the entry is being written, the extraction is under way.
    local i
    for i in $(seq 1 600); do
      [ -e "$dest/big.bin" ] && break
      kill -0 "$app" 2>/dev/null || break
      sleep 0.1
    done
    stop_display
  fi
  # A run that has not ended after two minutes is described (every wine
  # process with the state and wait channel of each thread) and killed.
  local end=$((SECONDS + 120)) stuck=""
  while kill -0 "$app" 2>/dev/null && [ $SECONDS -lt $end ]; do sleep 0.2; done
  if kill -0 "$app" 2>/dev/null; then
    stuck=$(wine_threads)
    stop_process "$app"
    rc=124
  else
    wait "$app"
    rc=$?
  fi
  stop_display
  local complete=no
  if [ "$mode" = vanish ]; then
    [ "$(stat -c %s "$dest/big.bin" 2>/dev/null)" = 314572800 ] && complete=yes
  else
    cmp -s "$OUT/data/a.txt" "$dest/a.txt" && cmp -s "$OUT/data/b.txt" "$dest/b.txt" && complete=yes
  fi
  if [ "$rc" = 0 ] && [ "$complete" = yes ]; then
    echo ok
  elif [ "$rc" = 0 ]; then
    echo "exit code 0 but the files are missing$reused"
  elif [ "$rc" = 124 ]; then
    echo "did not end by itself$reused; wine processes then:"
    echo "$stuck"
  elif [ "$mode" = ready ]; then
    echo "exit code $rc with a display that accepted clients$reused: $(head -c 300 "$dest.err")"
  elif ! grep -q "could not be created\|X connection" "$dest.err"; then
    echo "exit code $rc without a reason on stderr$reused"
  else
    echo "fatal$reused"
  fi
  rm -rf "$dest" "$dest.out" "$dest.err"
}

for mode in $modes; do
  ok=0 fatal=0 bad=0 reused=0
  for n in $(seq 1 "$rounds"); do
    verdict=$(run_round "$mode" "$n")
    [[ "$verdict" == *"still running"* ]] && reused=$((reused + 1))
    case "$verdict" in
      ok) ok=$((ok + 1)) ;;
      fatal*) fatal=$((fatal + 1)) ;;
      *)
        bad=$((bad + 1))
        echo "  $mode round $n: $verdict"
        ;;
    esac
  done
  summary="$mode: $rounds runs, $ok extracted, $fatal ended with a fatal code and its reason ($reused of the failed runs met an earlier wine server), $bad failures"
  if [ "$bad" = 0 ]; then pass "$summary"; else fail "$summary"; fi
done
rm -f "$OUT/big.exe"
wait_server_end 60
finish
