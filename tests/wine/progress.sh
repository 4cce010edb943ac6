#!/bin/bash
# Progress of a watched installation, counted in bytes of the whole
# installation across its volumes: paused at a replace prompt after the first
# of three files (300000 of 1000000 bytes, the archive in volumes of 200000
# bytes), the bar and the percentage beside it stand between 20 and 30, where
# a count within the volume would stand past 50. A successful run closes its
# dialog by itself with exit code 0. A run cut short by a truncated volume leaves the
# bar where it stopped. The watched run has a German locale: the replace
# prompt shows the sizes with its thousands separator ("100.000 bytes"). A set
# whose later volumes are elsewhere, named at the next-volume prompt, counts
# their files from then on.
set -u
. "$(dirname "$0")/lib.bash"
gui_test_begin progress "$@"

title="Progress test"
mkdir -p "$OUT/data" "$OUT/setup"
head -c 300000 /dev/urandom >"$OUT/data/a.bin"
head -c 100000 /dev/urandom >"$OUT/data/b.bin"
head -c 600000 /dev/urandom >"$OUT/data/c.bin"
make_installer "$OUT/setup/split.part1.exe" "Title=$title
Overwrite=0" --method store --volume-size 200000 -- "$OUT/data/a.bin" "$OUT/data/b.bin" "$OUT/data/c.bin"

# progress_shown: "POSITION PERCENT-TEXT" of the start dialog.
progress_shown() {
  local lines
  mapfile -t lines < <(window_text "$title" progress 106)
  echo "${lines[0]:-} ${lines[1]:-}"
}

mkdir -p "$OUT/dest" && cd "$OUT/dest" || exit 1
echo "old b" >b.bin
env LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 "$WINE64" "$OUT/setup/split.part1.exe" >/dev/null 2>&1 &
APP_PID=$!
if id=$(wait_window "$title" 60); then
  press "$id" Return
  if box=$(wait_window "Confirm file replace" 60); then
    read -r position percent < <(progress_shown)
    shot "$OUT/paused.png"
    if [ "$percent" = "$position%" ] && [ "$position" -ge 20 ] && [ "$position" -le 30 ]; then
      pass "paused after the first file: bar $position, \"$percent\""
    else
      fail "paused after the first file: bar '$position', text '$percent', expected 20..30"
    fi
    size=$(window_text "Confirm file replace" 105)
    [ "$size" = "100.000 bytes" ] && pass "size in the locale's format" || fail "size shown as '$size'"
    press "$box" Return
    finish_install "$id" "$title"
    if expect_exit "a clean installation ends by itself" 0 30; then
      for f in a b c; do cmp -s $f.bin "$OUT/data/$f.bin" || fail "$f.bin not installed"; done
    fi
  else
    fail "no replace prompt"
    kill "$APP_PID" 2>/dev/null
  fi
else
  fail "no start dialog"
fi

# A volume in the middle of c.bin (volumes 3 to 5 hold it) cut in half: the
# check before the first file reads the volumes that are here and refuses the
# set before anything is written, so the bar never moves.
cut="$OUT/setup/split.part4.qox"
[ -f "$cut" ] || fail "no volume $cut"
truncate -s $(($(stat -c %s "$cut") / 2)) "$cut"
mkdir -p "$OUT/cut" && cd "$OUT/cut" || exit 1
start_program "$OUT/setup/split.part1.exe"
if id=$(wait_window "$title" 60); then
  press "$id" Return
  if wait_text "$title" 1 Close 60; then
    read -r position percent < <(progress_shown)
    shot "$OUT/failed.png"
    if [ "${position:-0}" = 0 ] && [ ! -e "$OUT/cut/a.bin" ]; then
      pass "cut volume: refused before the first file"
    else
      fail "cut volume: bar '$position', text '$percent', files: $(ls "$OUT/cut" 2>/dev/null | tr '\n' ' ')"
    fi
  else
    fail "the failed run never offered Close"
  fi
  # An error box may stand over the dialog; Close ends the run either way.
  if box=$(wait_window "Error" 3); then press "$box" Return; fi
  press "$id" Return
  wait_exit 30
  [ $? = 0 ] && fail "the cut installer reported success"
else
  fail "no start dialog for the cut installer"
fi


# The same set with every volume after the first moved to another folder: the
# walk before the installation sees only the first, and guesses one more
# volume like it. The second is named at the next-volume prompt; its walk
# goes on through the volumes beside it, so that when the run pauses at the
# replace prompt of c.bin, after 400000 of 1000000 bytes, the bar stands at
# 40 (between 35 and 45), where the total of the first walk would hold it
# near its end.
mkdir -p "$OUT/moved" "$OUT/usb" "$OUT/moved_dest"
make_installer "$OUT/moved/split.part1.exe" "Title=$title
Overwrite=0" --method store --volume-size 200000 -- "$OUT/data/a.bin" "$OUT/data/b.bin" "$OUT/data/c.bin"
mv "$OUT"/moved/split.part*.qox "$OUT/usb/"
cd "$OUT/moved_dest" || exit 1
echo "old c" >c.bin
start_program "$OUT/moved/split.part1.exe"
if id=$(wait_window "$title" 60); then
  press "$id" Return
  if vol=$(wait_window "Next volume is required" 60); then
    press "$vol" End shift+Home Delete
    type_text "$vol" "$(windows_path "$OUT/usb/split.part2.qox")"
    press "$vol" Return
    if box=$(wait_window "Confirm file replace" 60); then
      read -r position percent < <(progress_shown)
      shot "$OUT/moved_paused.png"
      if [ "${position:-0}" -ge 35 ] && [ "${position:-0}" -le 45 ]; then
        pass "volumes named at the prompt: bar $position at the third file"
      else
        fail "volumes named at the prompt: bar '$position', text '$percent', expected 35..45"
      fi
      press "$box" Return
      finish_install "$id" "$title"
      if expect_exit "the installation from the named volumes" 0 30; then
        for f in a b c; do cmp -s $f.bin "$OUT/data/$f.bin" || fail "$f.bin not installed from the named volumes"; done
      fi
    else
      fail "no replace prompt after the named volume"
      stop_process "$APP_PID"
    fi
  else
    fail "no next-volume prompt"
    stop_process "$APP_PID"
  fi
else
  fail "no start dialog for the moved volumes"
fi

finish
