#!/bin/bash
# Cancel pressed while a large entry is being extracted: the run stops with
# exit code 255, the partly written file is removed and no later entry is
# extracted. The entry is 200 MB of random data, stored. Install and the
# Cancel click are queued together: the extraction takes the click from the
# queue at its first progress report, so the test does not race it.
set -u
. "$(dirname "$0")/lib.bash"
gui_test_begin cancel "$@"

title="Cancel test"
mkdir -p "$OUT/data" "$OUT/dest"
head -c 200M /dev/urandom >"$OUT/data/big.bin"
echo "small" >"$OUT/data/first.txt"
echo "small" >"$OUT/data/after.txt"
make_installer "$OUT/setup.exe" "Title=$title" --method store -- "$OUT/data/first.txt" "$OUT/data/big.bin" \
  "$OUT/data/after.txt"
rm -f "$OUT/data/big.bin"

cd "$OUT/dest" || exit 1
start_program "$OUT/setup.exe"
if id=$(wait_window "$title" 60); then
  press "$id" Return
  click_dlu "$id" 316 186 283 175
  if expect_exit "cancel during extraction" 255 60; then
    if [ ! -e first.txt ]; then
      fail "the extraction never started"
    elif [ -e big.bin ] || [ -e after.txt ]; then
      fail "files left after the cancel (big.bin $(stat -c %s big.bin 2>/dev/null || echo -) bytes)"
    else
      pass "partial file removed, nothing after it extracted"
    fi
  fi
else
  fail "no start dialog"
fi
rm -f "$OUT/setup.exe" "$OUT/dest/big.bin"

finish
