// "REPLACEFILEDLG": the existing file and the one from the archive side by
// side (icon, size, time); the answer is a ReplaceChoice.
#include <windows.h>
// The headers below need <windows.h> first.
#include <shellapi.h>

#include <cstdio>

#include "../../../res/resource.h"
#include "platform/win32/frontend_win32.h"
#include "sys/text.h"
#include "ui/log.h"
#include "ui/messages.h"

namespace win32 {

namespace {

constexpr const char* kName = "REPLACEFILEDLG";

struct ReplaceDialog {
  const char* name;
  uint32_t size;
  uint32_t dos_time;
};

// "modified on <date> <time>" in the user's formats.
void show_time(HWND dialog, int id, const FILETIME& local) {
  SYSTEMTIME st;
  if (!FileTimeToSystemTime(&local, &st)) return;
  char date[50] = {}, time[50] = {};
  GetDateFormatA(LOCALE_USER_DEFAULT, 0, &st, nullptr, date, sizeof date);
  GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &st, nullptr, time, sizeof time);
  char text[256];
  std::snprintf(text, sizeof text, "%s %s %s", LoadText(MsgModifiedOn), date, time);
  SetDlgItemTextA(dialog, id, text);
}

void show_size(HWND dialog, int id, uint32_t size) {
  char number[32];
  FormatNumber(size, number);
  char text[256];
  std::snprintf(text, sizeof text, "%s %s", number, LoadText(MsgBytes));
  SetDlgItemTextA(dialog, id, text);
}

void init_dialog(HWND dialog, const ReplaceDialog& data) {
  char name[kNameSize];
  copy_bounded(name, data.name, sizeof name);
  for (char* p = name; *p; ++p)
    if (*p == '/') *p = '\\';
  SetDlgItemTextA(dialog, IDC_REPLACE_NAME, name);

  SHFILEINFOA info{};
  SHGetFileInfoA(name, 0, &info, sizeof info, SHGFI_ICON);
  SendDlgItemMessageA(dialog, IDC_REPLACE_OLD_ICON, STM_SETICON, reinterpret_cast<WPARAM>(info.hIcon), 0);

  bool is_folder = false;
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA(name, &found);
  if (find != INVALID_HANDLE_VALUE) {
    FindClose(find);
    FILETIME local;
    if (FileTimeToLocalFileTime(&found.ftLastWriteTime, &local))
      show_time(dialog, IDC_REPLACE_OLD_TIME, local);
    is_folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!is_folder) show_size(dialog, IDC_REPLACE_OLD_SIZE, found.nFileSizeLow);
  }

  SendDlgItemMessageA(dialog, IDC_REPLACE_NEW_ICON, STM_SETICON, reinterpret_cast<WPARAM>(info.hIcon), 0);
  // The archive keeps local time already.
  FILETIME archive_time;
  if (DosDateTimeToFileTime(HIWORD(data.dos_time), LOWORD(data.dos_time), &archive_time))
    show_time(dialog, IDC_REPLACE_NEW_TIME, archive_time);
  if (!(is_folder && data.size == 0)) show_size(dialog, IDC_REPLACE_NEW_SIZE, data.size);
}

int choice_of(int id) {
  switch (id) {
    case IDC_REPLACE_YES:
      return ReplaceYes;
    case IDC_REPLACE_NO:
      return ReplaceNo;
    case IDC_REPLACE_YES_ALL:
      return ReplaceYesToAll;
    case IDC_REPLACE_RENAME:
      return ReplaceRename;
    case IDC_REPLACE_CANCEL:
    case IDCANCEL:
      return ReplaceCancel;
    case IDC_REPLACE_NO_ALL:
      return ReplaceNoToAll;
  }
  return 0;
}

INT_PTR CALLBACK ReplaceDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  LocalizeDialog(dialog, message, kName);
  auto* data = dialog_data<ReplaceDialog>(dialog, message, lparam);
  if (message == WM_INITDIALOG) {
    init_dialog(dialog, *data);
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  int choice = choice_of(LOWORD(wparam));
  if (!choice) return FALSE;
  // Both icon controls show the one icon that SHGetFileInfo handed over.
  HICON icon = reinterpret_cast<HICON>(SendDlgItemMessageA(dialog, IDC_REPLACE_OLD_ICON, STM_GETICON, 0, 0));
  if (icon) DestroyIcon(icon);
  EndDialog(dialog, choice);
  return TRUE;
}

}  // namespace

int ask_replace(HWND owner, const char* name, uint32_t size, uint32_t dos_time) {
  ReplaceDialog data{name, size, dos_time};
  INT_PTR r = DialogBoxParamA(instance(), kName, owner, ReplaceDialogProc, reinterpret_cast<LPARAM>(&data));
  return r >= ReplaceYes && r <= ReplaceNoToAll ? int(r) : int(ReplaceFailed);
}

}  // namespace win32
