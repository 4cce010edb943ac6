// "ASKNEXTVOL": asks for the next volume of a multi-volume archive, with a
// file chooser behind Browse.
#include <windows.h>
// The headers below need <windows.h> first.
#include <cderr.h>
#include <commdlg.h>

#include <cstring>

#include "platform/win32/frontend_win32.h"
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
  for (const char* p = path; *p; p = CharNextA(p))
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  return name;
}

// Browse starts from what the user sees in the name field, and changes the
// caller's name only through OK.
void browse(HWND dialog) {
  char path[kNameSize] = {};
  GetDlgItemTextA(dialog, IDC_VOLUME_NAME, path, sizeof path);
  char filter_name[kNameSize];
  copy_bounded(filter_name, name_part(path), sizeof filter_name);
  if (ChooseVolumeFile(dialog, MessageText(MsgNextVolume).c_str(), path, filter_name))
    SetDlgItemTextA(dialog, IDC_VOLUME_NAME, path);
}

INT_PTR CALLBACK NextVolumeDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  LocalizeDialog(dialog, message, kName);
  auto* data = dialog_data<NextVolumeDialog>(dialog, message, lparam);
  if (message == WM_INITDIALOG) {
    SetDlgItemTextA(dialog, IDC_VOLUME_NAME, data->name);
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  switch (LOWORD(wparam)) {
    case IDOK:
      GetDlgItemTextA(dialog, IDC_VOLUME_NAME, data->name,
                      int(data->size < kNameSize ? data->size : kNameSize));
      EndDialog(dialog, 1);
      return TRUE;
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
bool append_filter(char* list, size_t size, size_t* used, const char* text) {
  size_t n = std::strlen(text) + 1;
  if (*used + n + 1 > size) return false;
  std::memcpy(list + *used, text, n);
  *used += n;
  list[*used] = 0;
  return true;
}

}  // namespace

bool ChooseVolumeFile(HWND owner, const char* title, char* path, const char* filter_name) {
  // A first pair that shows exactly the volume asked for, then all files. A
  // name too long for the list leaves only the second pair.
  char filters[512] = {};
  size_t used = 0;
  char all_files[256];
  copy_bounded(all_files, MessageText(MsgAllFiles).c_str(), sizeof all_files);
  if (filter_name && *filter_name &&
      2 * (std::strlen(filter_name) + 1) + std::strlen(all_files) + 4 < sizeof filters) {
    append_filter(filters, sizeof filters, &used, filter_name);
    append_filter(filters, sizeof filters, &used, filter_name);
  }
  append_filter(filters, sizeof filters, &used, all_files);
  append_filter(filters, sizeof filters, &used, "*");

  char current[kNameSize] = {};
  if (name_part(path) == path) GetCurrentDirectoryA(sizeof current, current);

  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.hInstance = instance();
  ofn.lpstrFilter = filters;
  ofn.lpstrFile = path;
  ofn.nMaxFile = kNameSize;
  ofn.lpstrTitle = title;
  ofn.lpstrInitialDir = current[0] ? current : nullptr;
  ofn.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_NOTESTFILECREATE;
  if (GetOpenFileNameA(&ofn)) return true;
  // A name the dialog cannot take as a start (e.g. with wildcards) fails at
  // once; try again with an empty name.
  if (CommDlgExtendedError() != FNERR_INVALIDFILENAME) return false;
  char saved[kNameSize];
  copy_bounded(saved, path, sizeof saved);
  path[0] = 0;
  if (GetOpenFileNameA(&ofn)) return true;
  copy_bounded(path, saved, kNameSize);
  return false;
}

bool ask_next_volume(HWND owner, char* name, size_t size) {
  if (size == 0) return false;
  NextVolumeDialog data{name, size};
  return dialog_box(kName, owner, NextVolumeDialogProc, reinterpret_cast<LPARAM>(&data)) == 1;
}

}  // namespace win32
