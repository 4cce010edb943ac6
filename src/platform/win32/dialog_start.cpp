// The start dialog "STARTDLG": the window the whole run happens in. The
// procedure sets up its controls and hands every decision to the portable
// start-dialog logic, which the run handed to the front end.
#include <windows.h>
// The headers below need <windows.h> first.
#include <commctrl.h>
#include <richedit.h>

#include <cstdio>

#include "platform/win32/dialog_message_box.h"
#include "platform/win32/frontend_win32.h"
#include "platform/win32/html_view.h"
#include "resource.h"
#include "sys/text.h"
#include "ui/messages.h"

namespace win32 {

namespace {

constexpr const char* kName = "STARTDLG";

HWND text_window(const StartDialogState& state) {
  return state.window ? GetDlgItem(state.window, IdTextWindow) : nullptr;
}

// The log needs colours and bold lines, which a plain edit control cannot
// show: put a rich edit control with the same id and place in its stead. When
// the rich edit class is missing, the plain control stays.
void replace_text_window(HWND dialog) {
  HWND old = GetDlgItem(dialog, IdTextWindow);
  if (!old) return;
  RECT r;
  GetWindowRect(old, &r);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  SetMenu(old, nullptr);  // for a child window this clears its id
  DWORD style = WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_BORDER | WS_TABSTOP | ES_READONLY | ES_AUTOVSCROLL |
                ES_MULTILINE;
  // The Unicode class first: the older one holds ANSI text only.
  HWND rich = nullptr;
  for (const wchar_t* name : {L"RichEdit20W", L"RichEdit"}) {
    rich = CreateWindowExW(0, name, L"", style, r.left, r.top, r.right - r.left + 1, r.bottom - r.top + 1,
                           dialog, reinterpret_cast<HMENU>(IdTextWindow), instance(), nullptr);
    if (rich) break;
  }
  if (!rich) {
    SetWindowLongPtrA(old, GWLP_ID, IdTextWindow);
    return;
  }
  SetWindowPos(rich, old, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOOWNERZORDER);
  DestroyWindow(old);
  SendMessageA(rich, WM_SETFONT, SendMessageA(dialog, WM_GETFONT, 0, 0), 0);
  SendMessageA(rich, EM_EXLIMITTEXT, 0, 4194304);
}

void init_dialog(Ui& ui, HWND dialog) {
  StartDialogState& state = ui.start;
  state.window = dialog;
  state.intro_shown = false;
  state.percent = ~0u;
  if (HICON icon = app_icon(ui)) SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  if (HICON icon = app_small_icon(ui))
    SendMessageA(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  if (HBITMAP bitmap = app_bitmap(ui))
    SendDlgItemMessageA(dialog, IdPicture, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
  replace_text_window(dialog);
  SendDlgItemMessageA(dialog, IdProgress, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
  wchar_t folder[kNameSize] = {};
  GetCurrentDirectoryW(DWORD(kNameSize), folder);
  SetDlgItemTextW(dialog, IdDestination, folder);
  EnableAutoComplete(GetDlgItem(dialog, IdDestination));
  state.events->init();
}

// Asked while the extraction waits: the question's message loop is the only
// one running until it is answered. The message table has no number for these
// texts; a translation block translates them by their English text (kind 's').
bool confirm_cancel(HWND dialog) {
  char text[256];
  Translate("Do you want to stop the installation?", text, sizeof text, "", 's');
  std::wstring question = wide_text(text);
  Translate("Cancel installation", text, sizeof text, "", 's');
  std::wstring caption = wide_text(text);
  return ShowMessageBox(dialog, question.c_str(), caption.c_str(),
                        MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

INT_PTR CALLBACK StartDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  LocalizeDialog(dialog, message, kName);
  Ui* ui = dialog_data<Ui>(dialog, message, lparam);
  if (message == WM_INITDIALOG) {
    init_dialog(*ui, dialog);
    return TRUE;
  }
  if (message != WM_COMMAND || !ui) return FALSE;
  StartDialogState& state = ui->start;
  switch (LOWORD(wparam)) {
    case IdInstall:
      state.events->install();
      return TRUE;
    case IdCancel:
      if (state.events->extraction_running() && state.events->silent_mode() == 0 && !confirm_cancel(dialog))
        return TRUE;
      state.events->cancel();
      return TRUE;
    case IdBrowse:
      state.events->browse();
      return TRUE;
  }
  return FALSE;
}

void set_char_format(HWND rich, bool error, bool restore) {
  CHARFORMATA format{};
  format.cbSize = sizeof format;
  SendMessageA(rich, EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format));
  format.bPitchAndFamily = 0;
  format.dwMask = CFM_BOLD;
  if (error || restore) {
    format.dwMask |= CFM_COLOR;
    if (error) {
      format.dwEffects = (format.dwEffects | CFE_BOLD) & ~CFE_AUTOCOLOR;
      format.crTextColor = RGB(160, 0, 0);
    } else {
      format.dwEffects = (format.dwEffects | CFE_AUTOCOLOR) & ~CFE_BOLD;
    }
  }
  SendMessageA(rich, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
}

void select_end(HWND control) {
  SendMessageA(control, EM_SETSEL, 100000000, 100000000);
}

}  // namespace

// -1 when the dialog could not be created. A display that is still starting
// or busy (or a window station being set up) can refuse the first windows: a
// few more tries with growing pauses, about four seconds in all, but only
// while the dialog never opened, since opening it runs the script and may have
// extracted already.
int run_start_dialog_box(Ui& ui, StartDialogEvents& events) {
  StartDialogState& state = ui.start;
  state = {};
  state.events = &events;
  LoadUiComponents(ui);
  LPARAM parameter = reinterpret_cast<LPARAM>(&ui);
  INT_PTR result = dialog_box(kName, nullptr, StartDialogProc, parameter);
  int tries = 1;
  for (DWORD pause = 250; result == kDialogNotCreated && !state.window && pause <= 2000; pause *= 2) {
    Sleep(pause);
    result = dialog_box(kName, nullptr, StartDialogProc, parameter);
    ++tries;
  }
  if (tries > 1 && (result != kDialogNotCreated || state.window)) {
    char line[96];
    std::snprintf(line, sizeof line, "The installer window could not be created at once; try %d worked.",
                  tries);
    events.log_failure(line);
  }
  state = {};
  destroy_html_view(&ui.start_view);
  destroy_html_view(&ui.license_view);
  FreeUiComponents(ui);
  return int(result);
}

void show_intro_text(Ui& ui, const char* text) {
  HWND control = text_window(ui.start);
  if (!control) return;
  ShowHtmlText(&ui.start_view, instance(), control, text);
  ui.start.intro_shown = true;
}

void append_log_line(Ui& ui, const char* text, bool error) {
  StartDialogState& state = ui.start;
  HWND control = text_window(state);
  if (!control) return;
  if (state.intro_shown) {
    CloseHtmlView(&ui.start_view);
    ShowWindow(control, SW_SHOW);
    SetWindowTextW(control, L"");
    state.intro_shown = false;
  }
  select_end(control);
  set_char_format(control, error, false);
  SendMessageW(control, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(wide_text(text).c_str()));
  select_end(control);
  if (error) set_char_format(control, false, true);
  SendMessageA(control, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>("\r\n"));
  // Some rich edit versions leave the inserted text selected; a selected
  // error line would show in highlight colours instead of dark red.
  select_end(control);
}

void show_progress(Ui& ui, uint32_t percent) {
  StartDialogState& state = ui.start;
  if (!state.window || percent == state.percent) return;
  state.percent = percent;
  SendDlgItemMessageW(state.window, IdProgress, PBM_SETPOS, percent, 0);
  wchar_t text[16];
  wsprintfW(text, L"%u%%", percent);
  SetDlgItemTextW(state.window, IDC_PERCENT, text);
}

}  // namespace win32
