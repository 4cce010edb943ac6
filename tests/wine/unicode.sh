#!/bin/bash
# Script texts beyond the ANSI code page: a Cyrillic and a CJK title and
# introductory text, each stored as a UTF-16 comment and as a UTF-8 comment
# behind a byte-order mark. The window's title (as the X server has it) and
# the text window's contents must be the script's characters exactly; the
# screenshots show how they are drawn (CJK needs a font with those glyphs).
# A plain 8-bit comment still reads in the ANSI code page.
set -u
. "$(dirname "$0")/lib.bash"
gui_test_begin unicode "$@"

# The dialogs' font has no CJK glyphs. For this test only, the prefix links it
# to a CJK font so that the screenshots show the characters; the checks read
# window texts and do not depend on it. The link changes the dialogs' metrics,
# so it goes again when the test ends.
font_link='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink'
"$WINE64" reg add "$font_link" /v "MS Sans Serif" /t REG_MULTI_SZ /d 'wqy-zenhei.ttc,WenQuanYi Zen Hei' /f \
  >/dev/null 2>&1
trap '"$WINE64" reg delete "$font_link" /v "MS Sans Serif" /f >/dev/null 2>&1' EXIT

mkdir -p "$OUT/data" "$OUT/dest"
echo "payload" >"$OUT/data/a.txt"
cd "$OUT/dest" || exit 1

# check NAME FORM TITLE INTRO: FORM is utf16 or utf8 (qoxpack's option).
check() {
  local name=$1 form=$2 title=$3 intro=$4
  make_installer "$OUT/$name.exe" "Title=$title
Text=$intro" "--comment-$form" -- "$OUT/data/a.txt"
  start_program "$OUT/$name.exe"
  local id
  if id=$(wait_window "$title" 60); then
    shot "$OUT/$name.png" "$id"
    local shown
    shown=$(xdotool getwindowname "$id")
    [ "$shown" = "$title" ] && pass "$name: title" || fail "$name: title '$shown', expected '$title'"
    shown=$(window_text "$title" 103)
    [ "$shown" = "$intro" ] && pass "$name: introductory text" || fail "$name: text '$shown', expected '$intro'"
    press "$id" Escape
    expect_exit "$name: cancelled" 255 30
  else
    fail "$name: no window titled '$title'"
    kill "$APP_PID" 2>/dev/null
  fi
}

check cyrillic_utf16 utf16 "Установка программы" "Добро пожаловать! Нажмите «Установить»."
check cyrillic_utf8 utf8 "Установка программы" "Добро пожаловать! Нажмите «Установить»."
check cjk_utf16 utf16 "安装程序 セットアップ" "欢迎使用。안녕하세요"
check cjk_utf8 utf8 "安装程序 セットアップ" "欢迎使用。안녕하세요"

# A comment in an 8-bit code page (here Latin-1 bytes, as wine's default ANSI
# code page 1252 reads them) shows as before.
printf 'Title=Caf\xe9 setup\r\nText=Cr\xe8me br\xfbl\xe9e\r\n' >"$OUT/latin1.txt"
"$QOXPACK" --sfx "$MODULE" --no-script-check --comment "$OUT/latin1.txt" "$OUT/latin1.exe" "$OUT/data/a.txt" \
  >/dev/null || fail "qoxpack latin1.exe"
start_program "$OUT/latin1.exe"
if id=$(wait_window "Café setup" 60); then
  shown=$(window_text "Café setup" 103)
  [ "$shown" = "Crème brûlée" ] && pass "8-bit comment in the ANSI code page" || fail "8-bit text '$shown'"
  press "$id" Escape
  expect_exit "8-bit comment: cancelled" 255 30
else
  fail "8-bit comment: no window titled 'Café setup'"
  kill "$APP_PID" 2>/dev/null
fi

# The replace prompt names an existing file by its whole UTF-16 name, which
# the ANSI code page cannot spell.
mkdir -p "$OUT/wide"
echo "new" >"$OUT/wide/Отчёт.txt"
make_installer "$OUT/wide_replace.exe" "Silent=2
Overwrite=0" -- "$OUT/wide/Отчёт.txt"
mkdir -p "$OUT/dest/replace" && cd "$OUT/dest/replace" || exit 1
echo "old" >"Отчёт.txt"
start_program "$OUT/wide_replace.exe"
if id=$(wait_window "Confirm file replace" 60); then
  shot "$OUT/wide_replace.png" "$id"
  shown=$(window_text "Confirm file replace" 101)
  [[ "$shown" == *Отчёт.txt ]] && pass "replace prompt: UTF-16 name" || fail "replace prompt shows '$shown'"
  press "$id" alt+y
  expect_exit "replace prompt: replaced" 0 30
  [ "$(cat Отчёт.txt)" = new ] || fail "Отчёт.txt holds '$(cat Отчёт.txt)' after Yes"
else
  fail "no replace prompt for Отчёт.txt"
  kill "$APP_PID" 2>/dev/null
fi
cd "$OUT/dest" || exit 1

finish
