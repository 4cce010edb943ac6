#!/bin/bash
# Browse in the start dialog opens the folder chooser at the destination typed
# there (not at the Desktop): at the folder when it exists, else at its
# nearest existing parent. Each case types a destination, presses Browse,
# photographs the chooser and takes its first choice with Return: the
# destination field then holds the folder the chooser opened at.
set -u
. "$(dirname "$0")/lib.bash"
gui_test_begin browse "$@"

title="Browse test"
mkdir -p "$OUT/data" "$OUT/pick/existing folder/inner"
echo "a" >"$OUT/data/a.txt"
make_installer "$OUT/setup.exe" "Title=$title" -- "$OUT/data/a.txt"
cd "$OUT" || exit 1

existing="$(windows_path "$OUT/pick/existing folder")"
# typed destination | the folder the chooser must open at
cases=(
  "$existing" "$existing"
  "$existing\\inner" "$existing\\inner"
  "$existing\\not yet\\deeper" "$existing"
  "Z:\\no-such-folder-here\\app" "Z:\\"
)
# Sets $chooser to the window beside the start dialog $1, "" when none shows.
find_chooser() {
  chooser=""
  for _ in $(seq 1 50); do
    chooser=$(xdotool search --onlyvisible --name '.' 2>/dev/null | grep -vx "$1" | while read -r w; do
      [ "$(xdotool getwindowname "$w" 2>/dev/null)" != "$title" ] && echo "$w"
    done | tail -n 1)
    [ -n "$chooser" ] && return
    sleep 0.3
  done
}

n=0
for ((i = 0; i < ${#cases[@]}; i += 2)); do
  typed=${cases[i]} expected=${cases[i + 1]}
  n=$((n + 1))
  start_program "$OUT/setup.exe"
  if ! id=$(wait_window "$title" 60); then
    fail "case $n: no start dialog"
    continue
  fi
  press "$id" alt+d Home shift+End BackSpace
  type_text "$id" "$typed"
  press "$id" alt+w
  find_chooser "$id"
  if [ -z "$chooser" ]; then
    fail "case $n: no folder chooser"
  else
    sleep 2 # the chooser may select the folder again (see dialog_browse.cpp)
    shot "$OUT/chooser-$n.png"
    press "$chooser" Return
    wait_gone "$chooser" 10
    got=$(window_text "$title" 101)
    if [ "${got%\\}" = "${expected%\\}" ]; then
      pass "case $n: \"$typed\" opens at \"$got\""
    else
      fail "case $n: \"$typed\" opened at \"$got\", expected \"$expected\""
    fi
  fi
  press "$id" Escape
  wait_exit 30 >/dev/null
done

# A destination beyond the ANSI code page, from the script: the chooser opens
# at its nearest existing folder and hands that back whole.
unicode="$(windows_path "$OUT/pick/Папка 文件夹")"
mkdir -p "$OUT/pick/Папка 文件夹"
make_installer "$OUT/unicode.exe" "Title=$title
Path=$unicode\\ещё нет" -- "$OUT/data/a.txt"
start_program "$OUT/unicode.exe"
if id=$(wait_window "$title" 60); then
  got=$(window_text "$title" 101)
  [ "$got" = "$unicode\\ещё нет" ] && pass "Unicode Path shown whole" || fail "Unicode Path shown as \"$got\""
  press "$id" alt+w
  find_chooser "$id"
  if [ -z "$chooser" ]; then
    fail "Unicode: no folder chooser"
  else
    sleep 2
    shot "$OUT/chooser-unicode.png"
    press "$chooser" Return
    wait_gone "$chooser" 10
    got=$(window_text "$title" 101)
    [ "${got%\\}" = "$unicode" ] && pass "Unicode: the chooser hands back \"$got\"" ||
      fail "Unicode: the chooser handed back \"$got\", expected \"$unicode\""
  fi
  press "$id" Escape
  wait_exit 30 >/dev/null
else
  fail "Unicode: no start dialog"
fi

finish
