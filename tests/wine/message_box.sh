#!/bin/bash
# Message boxes show their whole text: message_box_demo.cpp opens the
# installer's message box with the texts of its error boxes (and a long one
# that the box breaks into lines) and checks, while each box is up, that the
# ink of the text ends inside its text control and the control inside the box.
# The same texts in the plain system box are reported for comparison (wine
# cuts the last column of "retry the installation" there).
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.bash"
gui_test_begin message_box "$@"

x86_64-w64-mingw32-g++-win32 -std=c++20 -O1 -Wall -Wextra -fno-exceptions -fno-rtti -DWIN32_LEAN_AND_MEAN \
  -DNOMINMAX -D_WIN32_WINNT=0x0601 -I"$root/src" "$here/message_box_demo.cpp" \
  "$root/src/platform/win32/dialog_message_box.cpp" -static -lgdi32 -luser32 -o "$OUT/message_box_demo.exe" ||
  { fail "cannot build message_box_demo"; finish; }

echo "-- the system's box, for comparison"
timeout -k 10 120 "$WINE64" "$OUT/message_box_demo.exe" system 2>/dev/null | tr -d '\r' | sed 's/^/   /'
echo "-- the installer's box"
timeout -k 10 120 "$WINE64" "$OUT/message_box_demo.exe" 2>/dev/null | tr -d '\r' | sed 's/^/   /'
code=${PIPESTATUS[0]}
[ "$code" = 0 ] && pass "every text whole" || fail "message boxes: $code texts cut (exit $code)"

# The summary box of a real run, photographed for a look.
mkdir -p "$OUT/data"
printf 'DAMAGED-CONTENT-%d\n' $(seq 1 50) >"$OUT/data/b.txt"
make_installer "$OUT/setup.exe" "Title=Box test
Silent=2" --method store -- "$OUT/data/b.txt"
python3 - "$OUT/setup.exe" <<'PY' || fail "cannot damage the installer"
import sys
data = bytearray(open(sys.argv[1], "rb").read())
at = data.find(b"DAMAGED-CONTENT-25")
data[at] ^= 0x20
open(sys.argv[1], "wb").write(data)
PY
mkdir -p "$OUT/dest" && cd "$OUT/dest" || exit 1
start_program "$OUT/setup.exe"
if box=$(wait_window "Error" 60); then
  shot "$OUT/corrupt_files.png"
  press "$box" Return
  if id=$(wait_window "Box test" 10); then press "$id" Return; fi
  expect_exit "run with a damaged file" 3 30
else
  fail "no summary box"
  wait_exit 5
fi

finish
