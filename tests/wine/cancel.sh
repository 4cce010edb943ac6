#!/bin/bash
# Cancel pressed while a large entry is being extracted asks first: No lets
# the extraction go on, Yes stops it with exit code 255, the partly written
# file removed and no later entry extracted. The entry is 200 MB of random
# data, stored. Each Cancel click is queued together with what comes before
# it (Install; the No): the extraction takes the click from the queue at its
# next progress report, so the test does not race it.
set -u
. "$(dirname "$0")/lib.bash"
gui_test_begin cancel "$@"

title="Cancel test"
question="Cancel installation"
mkdir -p "$OUT/data" "$OUT/dest"
head -c 200M /dev/urandom >"$OUT/data/big.bin"
echo "small" >"$OUT/data/first.txt"
echo "small" >"$OUT/data/after.txt"
make_installer "$OUT/setup.exe" "Title=$title" --method store -- "$OUT/data/first.txt" "$OUT/data/big.bin" \
  "$OUT/data/after.txt"
rm -f "$OUT/data/big.bin"

cancel_point() {
  read -r w h < <(window_size "$1")
  echo $((283 * w / 316)) $((175 * h / 186))
}

cd "$OUT/dest" || exit 1
start_program "$OUT/setup.exe"
if id=$(wait_window "$title" 60); then
  read -r cx cy < <(cancel_point "$id")
  press "$id" Return
  click "$id" "$cx" "$cy"
  if box=$(wait_window "$question" 30); then
    shot "$OUT/confirm.png"
    # No is the default answer: Enter keeps the installation going.
    press "$box" Return
    click "$id" "$cx" "$cy"
    wait_gone "$box" 10 || fail "the question stayed after No"
    if box=$(wait_window "$question" 30); then
      pass "No went on with the extraction and Cancel asked again"
      press "$box" y
    else
      fail "no second question after No"
    fi
  else
    fail "Cancel during the extraction asked nothing"
  fi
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
