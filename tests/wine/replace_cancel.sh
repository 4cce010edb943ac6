#!/bin/bash
# Cancel pressed while a large entry replaces an existing file (Overwrite=1):
# the run stops with exit code 255 and the existing file is left byte for
# byte, with no temporary file beside it. Install and the Cancel click are
# queued together, as in the plain cancel test, so the test does not race the
# extraction; the question that Cancel asks is answered Yes.
set -u
. "$(dirname "$0")/lib.bash"
gui_test_begin replace_cancel "$@"

title="Replace cancel test"
mkdir -p "$OUT/data" "$OUT/dest"
head -c 200M /dev/urandom >"$OUT/data/big.bin"
echo "small" >"$OUT/data/first.txt"
make_installer "$OUT/setup.exe" "Title=$title
Overwrite=1" --method store -- "$OUT/data/first.txt" "$OUT/data/big.bin"
rm -f "$OUT/data/big.bin"
echo "the user's own big.bin" >"$OUT/dest/big.bin"
cp "$OUT/dest/big.bin" "$OUT/original"

cd "$OUT/dest" || exit 1
start_program "$OUT/setup.exe"
if id=$(wait_window "$title" 60); then
  press "$id" Return
  click_dlu "$id" 316 186 283 175
  if box=$(wait_window "Cancel installation" 30); then
    press "$box" y
  else
    fail "Cancel asked nothing"
  fi
  if expect_exit "cancel while replacing a file" 255 60; then
    left=$(ls -A "$OUT/dest" | tr '\n' ' ')
    if [ ! -e first.txt ]; then
      fail "the extraction never started"
    elif ! cmp -s big.bin "$OUT/original"; then
      fail "the existing file was changed ($(stat -c %s big.bin 2>/dev/null || echo -) bytes)"
    elif [ "$left" != "big.bin first.txt " ]; then
      fail "files left beside it: $left"
    else
      pass "existing file intact, no temporary file left"
    fi
  fi
else
  fail "no start dialog"
fi
rm -f "$OUT/setup.exe" "$OUT/dest"/.qox-*

finish
