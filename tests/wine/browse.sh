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
  chooser=""
  for _ in $(seq 1 50); do
    chooser=$(xdotool search --onlyvisible --name '.' 2>/dev/null | grep -vx "$id" | while read -r w; do
      [ "$(xdotool getwindowname "$w" 2>/dev/null)" != "$title" ] && echo "$w"
    done | tail -n 1)
    [ -n "$chooser" ] && break
    sleep 0.3
  done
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

finish
