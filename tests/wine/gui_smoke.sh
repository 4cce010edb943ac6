#!/bin/bash
# Starts the x86_64 module under wine on a virtual display, waits for the
# start dialog, takes a screenshot, cancels with Escape and expects exit
# code 255 (user break).
#
#   gui_smoke.sh [MODULE [OUT_DIR]]
# MODULE defaults to build/win64/qoxsfx.exe of this tree; screenshots and the
# wine prefix go to OUT_DIR (default: the module's folder/wine-gui).
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
ensure_display "$@"

module=$(realpath "${1:-$here/../../build/win64/qoxsfx.exe}")
out=$(realpath -m "${2:-$(dirname "$module")/wine-gui}")
mkdir -p "$out"
setup_prefix "$out"

fail() {
  echo "FAIL: $*"
  exit 1
}

start_program "$module"
id=$(wait_window "Zandor self-extracting archive" 60) || fail "no start dialog within 60 s"
screenshot "$out/start_dialog.png"
press "$id" Escape
wait_exit 30
code=$?
[ "$code" = 255 ] || fail "exit code $code after Cancel, expected 255"
echo "PASS: start dialog shown ($out/start_dialog.png), Cancel gave 255"
