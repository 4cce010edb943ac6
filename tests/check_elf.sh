#!/usr/bin/env bash
# Checks that a Linux module is a static ELF executable of the expected kind:
# no program interpreter, no shared library, no symbol versions asked of a C
# library; so that an installer made from it starts on any system with a
# kernel for its processor, whatever C library the system has, or none.
set -euo pipefail
module=$1
expected=$2
kind=$(file -b "$module")
case "$kind" in
  "$expected"*"statically linked"*) ;;
  *) echo "FAIL: $module is '$kind', expected '$expected … statically linked'"; exit 1 ;;
esac
# (Tools read into variables: grep -q ending a pipe early fails it under pipefail.)
headers=$(readelf -lW "$module")
dynamic=$(readelf -dW "$module")
if grep -q 'INTERP' <<<"$headers" || grep -q 'DYNAMIC' <<<"$headers"; then
  echo "FAIL: $module has a program interpreter or a dynamic section"
  exit 1
fi
if grep -q 'NEEDED' <<<"$dynamic"; then
  echo "FAIL: $module needs shared libraries"
  exit 1
fi
echo "ok: $module ($kind, $(stat -c %s "$module") bytes)"
