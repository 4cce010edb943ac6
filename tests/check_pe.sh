#!/usr/bin/env bash
# Checks that a Windows module is a GUI executable of the expected kind that
# imports system DLLs only, carries a version resource and a manifest that
# asks for an execution level, and has no certificate table (so that an
# installer made from it can be signed).
set -euo pipefail
module=$1
expected=$2
kind=$(file -b "$module")
case "$kind" in
  "$expected"*) ;;
  *) echo "FAIL: $module is '$kind', expected '$expected'"; exit 1 ;;
esac
allowed='^(kernel32|user32|gdi32|comctl32|comdlg32|shell32|shlwapi|ole32|oleaut32|advapi32|msvcrt|api-ms-win-.*|ucrtbase)\.dll$'
for dll in $(objdump -p "$module" | awk '/DLL Name:/ {print tolower($3)}'); do
  if ! [[ $dll =~ $allowed ]]; then
    echo "FAIL: $module imports $dll"
    exit 1
  fi
done
# (Tools read into variables: grep -q ending a pipe early fails it under pipefail.)
headers=$(objdump -p "$module")
wide_strings=$(strings -a -el "$module")
if ! grep -Eq 'Entry 4 0+ 0+ +Security Directory' <<<"$headers"; then
  echo "FAIL: $module has a certificate table"
  exit 1
fi
if ! grep -qx "VS_VERSION_INFO" <<<"$wide_strings" || ! grep -qx "ProductName" <<<"$wide_strings"; then
  echo "FAIL: $module has no version resource"
  exit 1
fi
if ! grep -qa '<requestedExecutionLevel level="highestAvailable"' "$module"; then
  echo "FAIL: $module has no manifest asking for highestAvailable"
  exit 1
fi
echo "ok: $module ($kind, $(stat -c %s "$module") bytes)"
