// "RENAMEDLG": asks for a new name for a file that exists already.
#include "platform/win32/frontend_win32.h"
#include "resource.h"
#include "sys/text.h"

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
    std::wstring name = wide_text(data->name);
    SetDlgItemTextW(dialog, IDC_RENAME_OLD, name.c_str());
    SetDlgItemTextW(dialog, IDC_RENAME_NEW, name.c_str());
    // The user came to type a new name: start there, with the old one
    // selected so that typing replaces it.
    HWND edit = GetDlgItem(dialog, IDC_RENAME_NEW);
    SetFocus(edit);
    SendMessageA(edit, EM_SETSEL, 0, -1);
    return FALSE;  // the focus is set
  }
  if (message != WM_COMMAND) return FALSE;
  if (LOWORD(wparam) == IDOK) {
    wchar_t typed[kMaxName] = {};
    SendDlgItemMessageW(dialog, IDC_RENAME_NEW, WM_GETTEXT, kMaxName, reinterpret_cast<LPARAM>(typed));
    wide_to_narrow(reinterpret_cast<const char16_t*>(typed), data->name, data->size);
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
  return dialog_box(kName, owner, RenameDialogProc, reinterpret_cast<LPARAM>(&data)) == 1;
}

}  // namespace win32
