#!/bin/bash
# Builds tests/wine/check_resources.cpp with the module's resources and the
# x86_64 core library (build/win64/libqox_core.a, or BUILD_DIR as the first
# argument) and runs it under wine: the string table must match the built-in
# messages, and every dialog, the icon, the banner, the version resource and
# the manifest must be there. Then an installer whose icon, version strings
# and execution level qoxpack replaced is read back by the same program, and
# signed with a self-made certificate: the signature must verify and the
# signed installer must still install.
set -u
. "$(dirname "$0")/lib.bash"
gui_test_begin check_resources "$@"

build=$(realpath -m "${1:-$root/build/win64}")
[ -f "$build/libqox_core.a" ] || { echo "FAIL: missing $build/libqox_core.a (scripts/build.sh win64)"; exit 1; }
x86_64-w64-mingw32-windres -I"$root/res" -i "$root/res/qoxsfx.rc" -o "$OUT/resources.o" || exit 1
x86_64-w64-mingw32-g++-win32 -std=c++20 -O1 -Wall -Wextra -fno-exceptions -fno-rtti -DWIN32_LEAN_AND_MEAN \
  -DNOMINMAX -I"$root/src" -I"$root/res" "$root/tests/wine/check_resources.cpp" "$OUT/resources.o" "$build/libqox_core.a" \
  -static -lcomctl32 -lcomdlg32 -lshell32 -lshlwapi -lole32 -loleaut32 -luuid -ladvapi32 -lgdi32 -luser32 -lversion \
  -o "$OUT/check_resources.exe" || exit 1

timeout -k 10 60 "$WINE64" "$OUT/check_resources.exe" 2>/dev/null | tr -d '\r'
code=${PIPESTATUS[0]}
[ "$code" = 0 ] && pass "resources match the built-in texts" || fail "check_resources exit code $code"

# --- an installer with its own icon, version strings and execution level ----
mkdir -p "$OUT/data" "$OUT/dest"
echo "payload" >"$OUT/data/a.txt"
convert -size 48x48 xc:'#1060c0' -define icon:auto-resize=48,32,16 "$OUT/own.ico" || fail "no .ico made"
make_installer "$OUT/setup.exe" "" --icon "$OUT/own.ico" --version-info "ProductName=Démo Ünïcode" \
  --version-info FileVersion=2.3.4.5 --version-info "Comments=new string" --elevation requireAdministrator \
  -- "$OUT/data/a.txt"
timeout -k 10 60 "$WINE64" "$OUT/check_resources.exe" "$(windows_path "$OUT/setup.exe")" \
  "$(windows_path "$OUT/own.ico")" "ProductName=Démo Ünïcode" FileVersion=2.3.4.5 "Comments=new string" \
  CompanyName=qoxsfx fixed=2.3.4.5 level=requireAdministrator 2>/dev/null | tr -d '\r'
code=${PIPESTATUS[0]}
[ "$code" = 0 ] && pass "icon, version strings and level read back" || fail "installer resources: $code differences"

# Signing appends a certificate table behind the archive; the module must
# still find its archive.
if openssl req -x509 -newkey rsa:2048 -nodes -keyout "$OUT/key.pem" -out "$OUT/cert.pem" -days 2 \
  -subj "/CN=qoxsfx test" >/dev/null 2>&1 &&
  osslsigncode sign -certs "$OUT/cert.pem" -key "$OUT/key.pem" -n "qoxsfx test" -in "$OUT/setup.exe" \
    -out "$OUT/signed.exe" >/dev/null 2>&1; then
  if osslsigncode verify -CAfile "$OUT/cert.pem" -in "$OUT/signed.exe" 2>&1 | grep -q "Signature verification: ok"; then
    pass "the signed installer verifies"
  else
    fail "the signed installer does not verify"
  fi
  (cd "$OUT/dest" && timeout -k 10 120 "$WINE64" "$OUT/signed.exe" /s >/dev/null 2>&1)
  cmp -s "$OUT/dest/a.txt" "$OUT/data/a.txt" && pass "the signed installer installs" || fail "signed: nothing installed"
else
  fail "could not sign the installer"
fi
finish
