#!/usr/bin/env bash
# Checks that a Windows module is a GUI executable of the expected kind that
# imports system DLLs only.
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
echo "ok: $module ($kind, $(stat -c %s "$module") bytes)"
