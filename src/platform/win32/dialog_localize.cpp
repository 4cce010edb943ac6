// The localisation hook of every dialog: translated caption and control texts,
// scaling for languages with longer texts, and right-to-left layout.
#include "platform/win32/frontend_win32.h"
#include "platform/win32/text_win32.h"
#include "sys/text.h"
#include "ui/messages.h"

namespace win32 {

namespace {

// The resource's texts are read and the translations put in as Unicode, so
// that a translation in UTF-8 shows as well as one in the ANSI code page.
void translate_text(HWND window, const char* name) {
  wchar_t wide[1024];
  if (GetWindowTextW(window, wide, 1024) <= 0) return;
  char text[1024];
  if (!utf8_into(wide, text, sizeof text)) return;
  Translate(text, text, sizeof text, name, '$');
  SetWindowTextW(window, wide_text(text).c_str());
}

void init_dialog(HWND dialog, const char* name) {
  int h = 100, v = 100;
  bool scaled = dialog_scale_factors(name, &h, &v);

  RECT win, cli;
  GetWindowRect(dialog, &win);
  GetClientRect(dialog, &cli);
  int frame_width = (win.right - win.left + 1) - cli.right;
  int frame_height = (win.bottom - win.top + 1) - cli.bottom;
  if (scaled)
    SetWindowPos(dialog, nullptr, 0, 0, cli.right * h / 100 + frame_width,
                 cli.bottom * v / 100 + frame_height, SWP_NOMOVE | SWP_NOZORDER);

  translate_text(dialog, name);

  frame_height -= GetSystemMetrics(SM_CYDLGFRAME);
  HWND first = GetWindow(dialog, GW_CHILD);
  HWND child = first;
  for (int i = 0; child && i < 512; ++i) {
    translate_text(child, name);
    if (scaled) {
      RECT r;
      GetWindowRect(child, &r);
      int x = ((r.left - win.left) - frame_width / 2) * h / 100;
      int y = ((r.top - win.top) - frame_height) * v / 100;
      SetWindowPos(child, nullptr, x, y, (r.right - r.left + 1) * h / 100, (r.bottom - r.top + 1) * v / 100,
                   SWP_NOZORDER);
    }
    child = GetWindow(child, GW_HWNDNEXT);
    if (child == first) break;
  }
}

}  // namespace

void LocalizeDialog(HWND dialog, UINT message, const char* name) {
  if (message == WM_SETFONT && is_right_to_left())
    SetWindowLongA(dialog, GWL_EXSTYLE, GetWindowLongA(dialog, GWL_EXSTYLE) | WS_EX_LAYOUTRTL);
  else if (message == WM_INITDIALOG)
    init_dialog(dialog, name);
}

}  // namespace win32
