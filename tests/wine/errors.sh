#!/bin/bash
# A run with errors: one stored file of three is damaged inside the
# installer. The log shows the error line between two normal lines, the run
# ends with the summary box (corrupt files), the Install button turns into
# Close, and Close ends the run with exit code 3. The good files are there.
set -u
. "$(dirname "$0")/lib.bash"
gui_test_begin errors "$@"

title="Errors test"
mkdir -p "$OUT/data" "$OUT/dest"
echo "first file" >"$OUT/data/a.txt"
printf 'DAMAGED-CONTENT-%d\n' $(seq 1 50) >"$OUT/data/b.txt"
echo "third file" >"$OUT/data/c.txt"
make_installer "$OUT/setup.exe" "Title=$title
Silent=2" --method store -- "$OUT/data/a.txt" "$OUT/data/b.txt" "$OUT/data/c.txt"
python3 - "$OUT/setup.exe" <<'EOF' || { echo "FAIL: cannot damage the installer"; exit 1; }
import struct, sys, zlib
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
at = data.find(b"DAMAGED-CONTENT-25")
if at < 0:
    sys.exit(1)
data[at] ^= 0x20
# Sealed again over the damaged bytes: the damage is the entry's, not the
# download's, which the seal would refuse before the dialog.
seal = data.rfind(b"QOXSEAL\x01", 0, at)
if seal < 0:
    sys.exit(1)
offset, length = struct.unpack_from("<QQ", data, seal + 8)
if offset + length > len(data):
    sys.exit(1)
struct.pack_into("<I", data, seal + 24, zlib.crc32(data[offset:offset + length]))
open(path, "wb").write(data)
EOF

cd "$OUT/dest" || exit 1
start_program "$OUT/setup.exe"
if box=$(wait_window "Error" 60); then
  shot "$OUT/summary.png"
  press "$box" Return
  wait_gone "$box" 10
  if id=$(wait_window "$title" 10); then
    # The log as the user reads it after the box: the error line in its own
    # style, nothing selected.
    shot "$OUT/log_after_errors.png" "$id"
    press "$id" Return
    expect_exit "run with errors, closed" 3 30
    cmp -s a.txt "$OUT/data/a.txt" && cmp -s c.txt "$OUT/data/c.txt" || fail "the good files are missing"
  else
    fail "no start dialog after the summary box"
  fi
else
  fail "no summary box"
  wait_exit 5
fi

finish
