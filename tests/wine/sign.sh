#!/bin/bash
# A sealed installer signed afterwards: the signing tool appends the
# signature behind the archive and edits the PE header (checksum, certificate
# table), none of which the seal covers. The signed installer verifies, still
# passes its seal and installs; the same installer cut short inside its
# archive is refused with the seal's box before anything is written.
set -u
. "$(dirname "$0")/lib.bash"
gui_test_begin sign "$@"
command -v osslsigncode >/dev/null && command -v openssl >/dev/null ||
  { echo "FAIL: osslsigncode and openssl are needed (scripts/deps.sh)"; exit 1; }

refusal="The installer is incomplete or damaged; nothing was installed. Download it again."
mkdir -p "$OUT/payload"
head -c 300000 /dev/urandom >"$OUT/payload/data.bin"
echo "signed" >"$OUT/payload/readme.txt"
make_installer "$OUT/setup.exe" "" -- "$OUT/payload/"

# A throw-away code-signing certificate, made here.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$OUT/key.pem" -out "$OUT/cert.pem" -days 2 \
  -subj "/CN=qoxsfx test signer" -addext "extendedKeyUsage=codeSigning" >/dev/null 2>&1 ||
  { echo "FAIL: openssl cannot make the certificate"; exit 1; }
osslsigncode sign -certs "$OUT/cert.pem" -key "$OUT/key.pem" -n "qoxsfx sign test" \
  -in "$OUT/setup.exe" -out "$OUT/signed.exe" >"$OUT/sign.txt" 2>&1 ||
  { echo "FAIL: osslsigncode sign: $(cat "$OUT/sign.txt")"; exit 1; }
if osslsigncode verify -in "$OUT/signed.exe" -CAfile "$OUT/cert.pem" >"$OUT/verify.txt" 2>&1; then
  pass "the signed installer verifies"
else
  fail "osslsigncode verify: $(tail -n 5 "$OUT/verify.txt")"
fi
[ "$(stat -c %s "$OUT/signed.exe")" -gt "$(stat -c %s "$OUT/setup.exe")" ] ||
  fail "the signature was not appended"

# --- signed, unattended: installs -------------------------------------------
dest="$OUT/dest"
(cd "$OUT" && DISPLAY='' exec timeout -k 10 120 "$WINE64" "$OUT/signed.exe" /q "/d=$(windows_path "$dest")" \
  "/log=$(windows_path "$OUT/signed.log")") >"$OUT/signed.out" 2>&1 &
APP_PID=$!
expect_exit "signed installer, /q" 0 130
cmp -s "$dest/data.bin" "$OUT/payload/data.bin" && cmp -s "$dest/readme.txt" "$OUT/payload/readme.txt" &&
  pass "the signed installer installed its files" || fail "files missing or different in $dest"
wait_server_end 15

# --- signed, then cut inside the archive: the seal's box, nothing written ----
size=$(stat -c %s "$OUT/setup.exe")
head -c $((size - 150000)) "$OUT/signed.exe" >"$OUT/cut.exe"
dest="$OUT/cut dest"
(cd "$OUT" && exec "$WINE64" "$OUT/cut.exe" "/d=$(windows_path "$dest")" \
  "/log=$(windows_path "$OUT/cut.log")") >/dev/null 2>&1 &
APP_PID=$!
if box=$(wait_window "Error" 60); then
  shot "$OUT/refused.png"
  shown=$(window_text "Error" 65535)
  [ "$shown" = "$refusal" ] && pass "the box says why" || fail "the box says '$shown'"
  press "$box" Return
else
  fail "no box for the cut installer"
fi
expect_exit "cut signed installer" 3 30
grep -qF "! $refusal" "$OUT/cut.log" && pass "the log says why" || fail "log: $(cat "$OUT/cut.log")"
[ -e "$dest" ] && fail "the cut installer made its destination" || pass "nothing was written"

finish
