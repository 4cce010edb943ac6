// "ASKNEXTVOL": asks for the next volume of a multi-volume archive, with a
// file chooser behind Browse.
#include <windows.h>
// The headers below need <windows.h> first.
#include <cderr.h>
#include <commdlg.h>

#include <cstring>
#include <iterator>
#include <string>

#include "platform/win32/frontend_win32.h"
#include "platform/win32/text_win32.h"
#include "resource.h"
#include "sys/text.h"
#include "ui/messages.h"

namespace win32 {

namespace {

constexpr const char* kName = "ASKNEXTVOL";

struct NextVolumeDialog {
  char* name;
  size_t size;
};

const char* name_part(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)  // UTF-8: no separator inside a character
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  return name;
}

// Browse starts from what the user sees in the name field, and changes the
// caller's name only through OK.
void browse(HWND dialog) {
  wchar_t typed[kNameSize] = {};
  GetDlgItemTextW(dialog, IDC_VOLUME_NAME, typed, int(kNameSize));
  char path[kNameSize] = {};
  utf8_into(typed, path, sizeof path);
  char filter_name[kNameSize];
  copy_bounded(filter_name, name_part(path), sizeof filter_name);
  if (ChooseVolumeFile(dialog, MessageText(MsgNextVolume).c_str(), path, filter_name))
    SetDlgItemTextW(dialog, IDC_VOLUME_NAME, to_wide(path).c_str());
}

INT_PTR CALLBACK NextVolumeDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  LocalizeDialog(dialog, message, kName);
  auto* data = dialog_data<NextVolumeDialog>(dialog, message, lparam);
  if (message == WM_INITDIALOG) {
    SetDlgItemTextW(dialog, IDC_VOLUME_NAME, to_wide(data->name).c_str());
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  switch (LOWORD(wparam)) {
    case IDOK: {
      wchar_t typed[kNameSize] = {};
      GetDlgItemTextW(dialog, IDC_VOLUME_NAME, typed, int(kNameSize));
      utf8_into(typed, data->name, data->size < kNameSize ? data->size : kNameSize);
      EndDialog(dialog, 1);
      return TRUE;
    }
    case IDCANCEL:
      EndDialog(dialog, 0);
      return TRUE;
    case IDC_VOLUME_BROWSE:
      browse(dialog);
      return TRUE;
  }
  return FALSE;
}

// Appends one zero-terminated text to a double-zero-terminated list.
bool append_filter(wchar_t* list, size_t size, size_t* used, const std::wstring& text) {
  size_t n = text.size() + 1;
  if (*used + n + 1 > size) return false;
  std::memcpy(list + *used, text.c_str(), n * sizeof(wchar_t));
  *used += n;
  list[*used] = 0;
  return true;
}

}  // namespace

bool ChooseVolumeFile(HWND owner, const char* title, char* path, const char* filter_name) {
  // A first pair that shows exactly the volume asked for, then all files. A
  // name too long for the list leaves only the second pair.
  wchar_t filters[512] = {};
  size_t used = 0;
  std::wstring all_files = wide_text(MessageText(MsgAllFiles).c_str());
  std::wstring volume = to_wide(filter_name);
  if (!volume.empty() && 2 * (volume.size() + 1) + all_files.size() + 4 < std::size(filters)) {
    append_filter(filters, std::size(filters), &used, volume);
    append_filter(filters, std::size(filters), &used, volume);
  }
  append_filter(filters, std::size(filters), &used, all_files);
  append_filter(filters, std::size(filters), &used, L"*");

  wchar_t current[kNameSize] = {};
  if (name_part(path) == path) GetCurrentDirectoryW(DWORD(kNameSize), current);

  wchar_t file[kNameSize] = {};
  std::wstring start = to_wide(path);
  if (start.size() < kNameSize) std::memcpy(file, start.c_str(), (start.size() + 1) * sizeof(wchar_t));
  std::wstring wide_title = wide_text(title);
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.hInstance = instance();
  ofn.lpstrFilter = filters;
  ofn.lpstrFile = file;
  ofn.nMaxFile = DWORD(kNameSize);
  ofn.lpstrTitle = title ? wide_title.c_str() : nullptr;
  ofn.lpstrInitialDir = current[0] ? current : nullptr;
  ofn.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_NOTESTFILECREATE;
  // The chosen file replaces the caller's name only when it fits whole.
  auto take = [&] {
    char chosen[kNameSize];
    if (!utf8_into(file, chosen, sizeof chosen)) return false;
    copy_bounded(path, chosen, kNameSize);
    return true;
  };
  if (GetOpenFileNameW(&ofn)) return take();
  // A name the dialog cannot take as a start (e.g. with wildcards) fails at
  // once; try again with an empty name.
  if (CommDlgExtendedError() != FNERR_INVALIDFILENAME) return false;
  file[0] = 0;
  return GetOpenFileNameW(&ofn) && take();
}

bool ask_next_volume(HWND owner, char* name, size_t size) {
  if (size == 0) return false;
  NextVolumeDialog data{name, size};
  return dialog_box(kName, owner, NextVolumeDialogProc, reinterpret_cast<LPARAM>(&data)) == 1;
}

}  // namespace win32
