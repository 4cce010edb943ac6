#!/bin/bash
# The translation block of an installer: a scale entry for the start dialog
# (120*110) makes it 20 % wider and 10 % higher with its controls moved along
# (a click at the scaled place of Cancel still hits it), translated caption
# and button texts show, and the LTR entry translated to RTL mirrors the
# dialog (the banner moves to the right edge).
set -u
. "$(dirname "$0")/lib.bash"
gui_test_begin localize "$@"

caption="Zandor self-extracting archive"
translated="Zandor Installationsprogramm"
mkdir -p "$OUT/data"
echo "payload" >"$OUT/data/a.txt"

cat >"$OUT/scaled.txt" <<EOF
$(crc_key '$' STARTDLG '')=120*110
$(crc_key '$' STARTDLG "$caption")=$translated
$(crc_key '$' STARTDLG Install)=Installieren
$(crc_key '$' STARTDLG Cancel)=Abbrechen
$(crc_key '$' STARTDLG '&Destination folder')=&Zielordner
$(crc_key '$' STARTDLG 'Installation progress')=Fortschritt der Installation
EOF
echo "$(crc_key '$' LTR LTR)=RTL" >"$OUT/rtl.txt"
[ "$(crc_key '$' LTR LTR)" = 50a17ae8 ] || fail "the key helper computes $(crc_key '$' LTR LTR) for \$LTRLTR"

make_installer "$OUT/plain.exe" "" -- "$OUT/data/a.txt"
make_installer "$OUT/scaled.exe" "" --translations "$OUT/scaled.txt" -- "$OUT/data/a.txt"
make_installer "$OUT/rtl.exe" "" --translations "$OUT/rtl.txt" -- "$OUT/data/a.txt"

# banner_side PNG: "left" or "right", the darker edge of a dialog screenshot
# (the banner is dark blue, the rest of the dialog light grey).
banner_side() {
  local w left right
  w=$(identify -format %w "$1")
  left=$(convert "$1" -crop 40x100%+5+0 -colorspace gray -format '%[fx:mean]' info:)
  right=$(convert "$1" -crop 40x100%+$((w - 45))+0 -colorspace gray -format '%[fx:mean]' info:)
  awk -v l="$left" -v r="$right" 'BEGIN { print (l < r ? "left" : "right") }'
}

cd "$OUT" || exit 1

plain_w=0 plain_h=0
start_program "$OUT/plain.exe"
if id=$(wait_window "$caption" 60); then
  read -r plain_w plain_h < <(window_size "$id")
  shot "$OUT/plain.png" "$id"
  [ "$(banner_side "$OUT/plain.png")" = left ] || fail "the banner is not at the left of the plain dialog"
  press "$id" Escape
  expect_exit "plain dialog cancelled" 255 30
else
  fail "no plain start dialog"
fi

start_program "$OUT/scaled.exe"
if id=$(wait_window "$translated" 60); then
  pass "caption translated"
  read -r w h < <(window_size "$id")
  shot "$OUT/scaled.png" "$id"
  want_w=$((plain_w * 120 / 100))
  want_h=$((plain_h * 110 / 100))
  if [ $((w - want_w)) -ge -2 ] && [ $((w - want_w)) -le 2 ] && [ $((h - want_h)) -ge -2 ] &&
    [ $((h - want_h)) -le 2 ]; then
    pass "scaled to ${w}x${h} from ${plain_w}x${plain_h}"
  else
    fail "scaled dialog is ${w}x${h}, expected about ${want_w}x${want_h} (from ${plain_w}x${plain_h})"
  fi
  # The centre of Cancel in dialog units (258 + 25, 168 + 7) of 316 x 186.
  click_dlu "$id" 316 186 283 175
  expect_exit "Cancel clicked at its scaled place" 255 30
else
  fail "no start dialog with the translated caption"
fi

start_program "$OUT/rtl.exe"
if id=$(wait_window "$caption" 60); then
  shot "$OUT/rtl.png" "$id"
  [ "$(banner_side "$OUT/rtl.png")" = right ] || fail "the banner is not at the right of the right-to-left dialog"
  press "$id" Escape
  expect_exit "right-to-left dialog cancelled" 255 30
else
  fail "no right-to-left start dialog"
fi

finish
