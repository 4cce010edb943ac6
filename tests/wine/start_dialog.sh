#!/bin/bash
# The start dialog of an installer without a script: the introductory text,
# Cancel before anything happened (exit code 255), Install into a destination
# typed into the combo box (nested folders made, files as packed; the dialog
# closes by itself at the end), and a
# destination that cannot be made (the error box, exit code 1, no files).
set -u
. "$(dirname "$0")/lib.bash"
gui_test_begin start_dialog "$@"

title="Zandor self-extracting archive"
mkdir -p "$OUT/data/docs"
echo "first file" >"$OUT/data/readme.txt"
printf 'line %d\n' $(seq 1 500) >"$OUT/data/docs/list.txt"
make_installer "$OUT/setup.exe" "" -- "$OUT/data/"

# type_destination WINDOW PATH: replaces the combo box's text by PATH.
type_destination() {
  press "$1" alt+d Home shift+End BackSpace
  type_text "$1" "$2"
}

cd "$OUT" || exit 1

start_program "$OUT/setup.exe"
if id=$(wait_window "$title" 60); then
  shot "$OUT/start.png"
  press "$id" Escape
  expect_exit "cancel at start" 255 30
else
  fail "no start dialog"
fi

dest="$OUT/typed/sub folder"
start_program "$OUT/setup.exe"
if id=$(wait_window "$title" 60); then
  type_destination "$id" "$(windows_path "$dest")"
  shot "$OUT/typed_destination.png"
  press "$id" Return
  finish_install "$id" "$title"
  if expect_exit "install into a typed destination" 0 60; then
    if cmp -s "$OUT/data/readme.txt" "$dest/readme.txt" && cmp -s "$OUT/data/docs/list.txt" "$dest/docs/list.txt"; then
      pass "files extracted into the typed destination"
    else
      fail "files missing or different in $dest"
    fi
  fi
else
  fail "no start dialog for the typed destination"
fi

# A folder cannot be made below a plain file.
echo "in the way" >"$OUT/blocker"
start_program "$OUT/setup.exe"
if id=$(wait_window "$title" 60); then
  type_destination "$id" "$(windows_path "$OUT/blocker/sub")"
  press "$id" Return
  if box=$(wait_window "Error" 30); then
    shot "$OUT/not_accessible.png"
    press "$box" Return
  else
    fail "no error box for an inaccessible destination"
  fi
  expect_exit "inaccessible destination" 1 30
  [ -e "$OUT/blocker/sub" ] || [ -e "$OUT/readme.txt" ] && fail "something was extracted"
else
  fail "no start dialog for the inaccessible destination"
fi

finish
