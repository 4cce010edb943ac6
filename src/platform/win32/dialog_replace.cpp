// "REPLACEFILEDLG": the existing file and the one from the archive side by
// side (icon, size, time); the answer is a ReplaceChoice.
#include <windows.h>
// The headers below need <windows.h> first.
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "platform/win32/frontend_win32.h"
#include "resource.h"
#include "sys/text.h"
#include "ui/log.h"
#include "ui/messages.h"

namespace win32 {

namespace {

constexpr const char* kName = "REPLACEFILEDLG";

struct ReplaceDialog {
  const char* name;
  const char16_t* wide;
  uint32_t size;
  uint32_t dos_time;
};

// "modified on <date> <time>" in the user's formats.
void show_time(HWND dialog, int id, const FILETIME& local) {
  SYSTEMTIME st;
  if (!FileTimeToSystemTime(&local, &st)) return;
  wchar_t date[50] = {}, time[50] = {};
  GetDateFormatW(LOCALE_USER_DEFAULT, 0, &st, nullptr, date, 50);
  GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &st, nullptr, time, 50);
  std::wstring text = wide_text(MessageText(MsgModifiedOn).c_str()) + L" " + date + L" " + time;
  SetDlgItemTextW(dialog, id, text.c_str());
}

// The size with the user's thousands separator and grouping, no decimals;
// the portable form when the locale cannot be read.
std::wstring size_number(uint32_t size) {
  wchar_t digits[16];
  wsprintfW(digits, L"%u", size);
  wchar_t separator[8] = L",", decimal[8] = L".", grouping[16] = L"3;0";
  GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, separator, 8);
  GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, decimal, 8);
  GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SGROUPING, grouping, 16);
  // "3;0" groups by threes, "3;2;0" by three then twos: the digits before
  // the final ";0" read as one number.
  UINT group = 0;
  for (const wchar_t* g = grouping; *g; ++g) {
    if (*g >= L'0' && *g <= L'9') group = group * 10 + UINT(*g - L'0');
    if (*g == L';' && g[1] == L'0' && g[2] == 0) break;
  }
  NUMBERFMTW format{};
  format.Grouping = group;
  format.lpDecimalSep = decimal;
  format.lpThousandSep = separator;
  format.NegativeOrder = 1;
  wchar_t out[64];
  if (GetNumberFormatW(LOCALE_USER_DEFAULT, 0, digits, &format, out, 64) > 0) return out;
  char number[32];
  FormatNumber(size, number);
  return wide_text(number);
}

void show_size(HWND dialog, int id, uint32_t size) {
  std::wstring text = size_number(size) + L" " + wide_text(MessageText(MsgBytes).c_str());
  SetDlgItemTextW(dialog, id, text.c_str());
}

// The existing file's name as Windows knows it: the entry's UTF-16 name when
// it has one, else the narrow name (UTF-8) converted.
std::wstring shown_name(const ReplaceDialog& data) {
  char16_t name[kNameSize];
  if (data.wide && *data.wide)
    wide_copy_bounded(name, data.wide, kNameSize);
  else
    narrow_to_wide(data.name, name, kNameSize);
  for (char16_t* c = name; *c; ++c)
    if (*c == u'/') *c = u'\\';
  return reinterpret_cast<const wchar_t*>(name);
}

void init_dialog(HWND dialog, const ReplaceDialog& data) {
  std::wstring name = shown_name(data);
  SetDlgItemTextW(dialog, IDC_REPLACE_NAME, name.c_str());

  SHFILEINFOW info{};
  SHGetFileInfoW(name.c_str(), 0, &info, sizeof info, SHGFI_ICON);
  SendDlgItemMessageA(dialog, IDC_REPLACE_OLD_ICON, STM_SETICON, reinterpret_cast<WPARAM>(info.hIcon), 0);

  bool is_folder = false;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(name.c_str(), &found);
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

int ask_replace(HWND owner, const char* name, const char16_t* wide, uint32_t size, uint32_t dos_time) {
  ReplaceDialog data{name, wide, size, dos_time};
  INT_PTR r = dialog_box(kName, owner, ReplaceDialogProc, reinterpret_cast<LPARAM>(&data));
  return r >= ReplaceYes && r <= ReplaceNoToAll ? int(r) : int(ReplaceFailed);
}

}  // namespace win32
