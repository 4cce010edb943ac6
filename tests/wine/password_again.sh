#!/bin/bash
# A wrong password in a watched installation: before the first file is
# written, a box says the password is wrong and the prompt comes again; the
# right one then installs every file without another question. Cancel at the
# prompt asked again stops the installation with nothing written (exit 1, as
# a cancelled password prompt gives).
set -u
. "$(dirname "$0")/lib.bash"
gui_test_begin password_again "$@"

mkdir -p "$OUT/data"
echo "first secret" >"$OUT/data/a.txt"
echo "second secret" >"$OUT/data/b.txt"
make_installer "$OUT/password.exe" "Silent=2" --password "open sesame" -- "$OUT/data/a.txt" "$OUT/data/b.txt"

# box_text: the text of the box titled "Error" (a message box's text control
# has id 65535 on Windows and 100 under wine).
box_text() {
  window_text "Error" 65535 100 | tr '\n' ' '
}

# wrong_password_then ACTION: types a wrong password, checks the box, then
# at the second prompt either types the right one ("right") or cancels.
wrong_password_then() {
  local id box text
  start_program "$OUT/password.exe"
  if ! id=$(wait_window "Enter password" 60); then
    fail "$1: no password dialog"
    return
  fi
  type_text "$id" "open says me"
  press "$id" Return
  if ! box=$(wait_window "Error" 30); then
    fail "$1: no box for the wrong password"
    stop_process "$APP_PID"
    return
  fi
  text=$(box_text)
  shot "$OUT/wrong_$1.png"
  case "$text" in
    *"The password is wrong."*) pass "$1: the box says the password is wrong" ;;
    *) fail "$1: the box says '$text'" ;;
  esac
  { [ -e a.txt ] || [ -e b.txt ]; } && fail "$1: a file was written before the password fitted"
  press "$box" Return
  if ! id=$(wait_window "Enter password" 30); then
    fail "$1: the password was not asked again"
    stop_process "$APP_PID"
    return
  fi
  if [ "$1" = right ]; then
    type_text "$id" "open sesame"
    press "$id" Return
    expect_exit "right password the second time" 0 30
    cmp -s a.txt "$OUT/data/a.txt" && cmp -s b.txt "$OUT/data/b.txt" || fail "files wrong after the password"
  else
    press "$id" Escape
    # The summary box of the refused password, then Close.
    if box=$(wait_window "Error" 30); then
      press "$box" Return
      wait_gone "$box" 10
    fi
    if id=$(wait_window "Zandor self-extracting archive" 10); then press "$id" Return; fi
    expect_exit "cancelled at the second prompt" 1 30
    { [ -e a.txt ] || [ -e b.txt ]; } && fail "files written after Cancel"
  fi
}

mkdir -p "$OUT/dest_right" && cd "$OUT/dest_right" || exit 1
wrong_password_then right
mkdir -p "$OUT/dest_cancel" && cd "$OUT/dest_cancel" || exit 1
wrong_password_then cancel

finish
