#!/bin/bash
# The prompts of a run, answered from the keyboard: the license (declined:
# exit code 255 and nothing extracted; accepted: the run goes on), the
# password of an encrypted archive (typed: the files come out; cancelled:
# 255), every answer of the replace prompt, the rename prompt behind it, and
# the next-volume prompt of a split archive whose second volume is missing.
set -u
. "$(dirname "$0")/lib.bash"
gui_test_begin prompts "$@"

start="Zandor self-extracting archive"
mkdir -p "$OUT/data"
echo "new a" >"$OUT/data/a.txt"
echo "new b" >"$OUT/data/b.txt"

# close_with_summary NAME CODE: the run has ended with errors or a user
# break: confirms the summary box when there is one, presses Close in the start
# dialog and checks the exit code.
close_with_summary() {
  local box id
  if box=$(find_window "Error" 5); then
    press "$box" Return
    wait_gone "$box" 10
  fi
  if ! id=$(wait_window "$start" 10); then
    fail "$1: no start dialog to close"
    wait_exit 5
    return 1
  fi
  shot "$OUT/close_${1// /_}.png" "$id"
  press "$id" Return
  expect_exit "$1" "$2" 30
}

# fresh_dest NAME: an empty destination folder, made current.
fresh_dest() {
  rm -rf "$OUT/dest_$1"
  mkdir -p "$OUT/dest_$1"
  cd "$OUT/dest_$1" || exit 1
}

# --- license --------------------------------------------------------------
make_installer "$OUT/license.exe" "License=Terms of use
{
<b>Terms of use</b>

You may install this program on as many computers as you like. Read the
whole text before you press Accept; this line is long enough to wrap in the
text window of the license dialog.
}" -- "$OUT/data/a.txt"

fresh_dest license_decline
start_program "$OUT/license.exe"
if id=$(wait_window "Terms of use" 60); then
  shot "$OUT/license.png"
  press "$id" Escape
  expect_exit "license declined" 255 30
  [ -e a.txt ] && fail "a file was extracted after the license was declined"
else
  fail "no license dialog"
fi

fresh_dest license_accept
start_program "$OUT/license.exe"
if id=$(wait_window "Terms of use" 60); then
  press "$id" Return
  if id=$(wait_window "$start" 30); then
    press "$id" Return
    finish_install "$id" "$start"
    expect_exit "license accepted, installed" 0 30
    cmp -s a.txt "$OUT/data/a.txt" || fail "a.txt not extracted after the license was accepted"
  else
    fail "no start dialog after the license was accepted"
  fi
else
  fail "no license dialog"
fi

# --- password -------------------------------------------------------------
make_installer "$OUT/password.exe" "Silent=2" --password "open sesame" -- "$OUT/data/a.txt" "$OUT/data/b.txt"

fresh_dest password
start_program "$OUT/password.exe"
if id=$(wait_window "Enter password" 60); then
  type_text "$id" "open sesame"
  shot "$OUT/password.png"
  press "$id" Return
  # Asked once: the second file uses the remembered password.
  expect_exit "password typed" 0 30
  cmp -s a.txt "$OUT/data/a.txt" && cmp -s b.txt "$OUT/data/b.txt" || fail "files wrong after the password"
else
  fail "no password dialog"
fi

fresh_dest password_cancel
start_program "$OUT/password.exe"
if id=$(wait_window "Enter password" 60); then
  press "$id" Escape
  # The refused password is logged as an error: the summary box, then Close;
  # nothing was extracted, which gives exit code 1.
  close_with_summary "password cancelled" 1
  [ -e a.txt ] || [ -e b.txt ] && fail "files extracted without a password"
else
  fail "no password dialog"
fi

# --- replace --------------------------------------------------------------
make_installer "$OUT/replace.exe" "Silent=2
Overwrite=0" -- "$OUT/data/a.txt" "$OUT/data/b.txt"

# Each case: name, expected exit code, expected a.txt and b.txt ("old" or
# "new"), then the answers, one per prompt; "rename" answers with Rename and
# types a_renamed.txt into the rename prompt. Cancel is a user break: the
# dialog stays open with Close, as after any fatal error, for the log to be
# read. Skipping every file extracts nothing, which gives exit code 1.
replace_case() {
  local name=$1 code=$2 want_a=$3 want_b=$4
  shift 4
  fresh_dest "replace_$name"
  echo "old a" >a.txt
  echo "old b" >b.txt
  start_program "$OUT/replace.exe"
  local answer id ok=1
  for answer in "$@"; do
    if ! id=$(wait_window "Confirm file replace" 30); then
      fail "replace $name: no replace prompt for the answer $answer"
      ok=0
      break
    fi
    [ "$name" = yes ] && [ ! -e "$OUT/replace.png" ] && shot "$OUT/replace.png"
    if [ "$answer" = rename ]; then
      press "$id" alt+r
      if ! id=$(wait_window "Rename" 30); then
        fail "replace $name: no rename prompt"
        ok=0
        break
      fi
      type_text "$id" "a_renamed.txt"
      shot "$OUT/rename.png"
      press "$id" Return
    else
      press "$id" "$answer"
    fi
    wait_gone "$id" 10
  done
  [ $ok = 1 ] || { wait_exit 5; return; }
  if [ "$code" = 255 ]; then
    close_with_summary "replace $name" "$code" || return
  else
    expect_exit "replace $name" "$code" 30 || return
  fi
  local file want
  for file in a b; do
    [ $file = a ] && want=$want_a || want=$want_b
    [ "$(cat $file.txt)" = "$want $file" ] || fail "replace $name: $file.txt holds \"$(cat $file.txt)\", expected \"$want $file\""
  done
  if [ "$name" = rename ]; then
    cmp -s a_renamed.txt "$OUT/data/a.txt" || fail "replace rename: a_renamed.txt missing or wrong"
  fi
}

replace_case yes 0 new old alt+y alt+n
replace_case yes_to_all 0 new new alt+a
replace_case no_to_all 1 old old alt+l
replace_case rename 0 old new rename alt+y
replace_case cancel 255 old old alt+c

# --- next volume ----------------------------------------------------------
head -c 300000 /dev/urandom >"$OUT/data/split.bin"
fresh_dest volume
make_installer "$OUT/dest_volume/split.part1.exe" "Silent=2" --method store --volume-size 200000 \
  -- "$OUT/data/split.bin"
mv "$OUT/dest_volume/split.part2.qox" "$OUT/split.part2.away"
start_program "$OUT/dest_volume/split.part1.exe"
if id=$(wait_window "Next volume is required" 60); then
  shot "$OUT/next_volume.png"
  # The volume appears; OK tries again and the extraction completes.
  mv "$OUT/split.part2.away" "$OUT/dest_volume/split.part2.qox"
  press "$id" Return
  expect_exit "next volume supplied" 0 30
  cmp -s split.bin "$OUT/data/split.bin" || fail "split.bin wrong after the next volume was supplied"
else
  fail "no next-volume prompt"
fi

finish
