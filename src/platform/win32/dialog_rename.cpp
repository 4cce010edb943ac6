// "RENAMEDLG": asks for a new name for a file that exists already.
#include "../../../res/resource.h"
#include "platform/win32/frontend_win32.h"

namespace win32 {

namespace {

constexpr const char* kName = "RENAMEDLG";
constexpr int kMaxName = 80;  // at most 79 characters and the terminator

struct RenameDialog {
  char* name;
  size_t size;
};

INT_PTR CALLBACK RenameDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  LocalizeDialog(dialog, message, kName);
  auto* data = dialog_data<RenameDialog>(dialog, message, lparam);
  if (message == WM_INITDIALOG) {
    SetDlgItemTextA(dialog, IDC_RENAME_OLD, data->name);
    SetDlgItemTextA(dialog, IDC_RENAME_NEW, data->name);
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  if (LOWORD(wparam) == IDOK) {
    WPARAM limit = data->size < size_t(kMaxName) ? data->size : kMaxName;
    SendDlgItemMessageA(dialog, IDC_RENAME_NEW, WM_GETTEXT, limit, reinterpret_cast<LPARAM>(data->name));
    EndDialog(dialog, 1);
    return TRUE;
  }
  if (LOWORD(wparam) == IDCANCEL) {
    EndDialog(dialog, 0);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

bool ask_rename(HWND owner, char* name, size_t size) {
  if (size == 0) return false;
  RenameDialog data{name, size};
  return DialogBoxParamA(instance(), kName, owner, RenameDialogProc, reinterpret_cast<LPARAM>(&data)) == 1;
}

}  // namespace win32
