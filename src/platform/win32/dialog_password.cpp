// "GETPASSWORD1": asks for the password of an encrypted file.
#include "platform/win32/frontend_win32.h"
#include "resource.h"
#include "sys/text.h"

namespace win32 {

namespace {

constexpr const char* kName = "GETPASSWORD1";
constexpr int kMaxPassword = 127;  // characters, as the key derivation takes them

struct PasswordDialog {
  const char* file_name;
  char* out;
  size_t size;
};

INT_PTR CALLBACK PasswordDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  LocalizeDialog(dialog, message, kName);
  auto* data = dialog_data<PasswordDialog>(dialog, message, lparam);
  if (message == WM_INITDIALOG) {
    SetDlgItemTextW(dialog, IDC_PASSWORD_FILE, wide_text(data->file_name).c_str());
    // What the user types beyond the buffer would be cut silently.
    size_t limit = data->size - 1 < size_t(kMaxPassword) ? data->size - 1 : kMaxPassword;
    SendDlgItemMessageA(dialog, IDC_PASSWORD, EM_LIMITTEXT, limit, 0);
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  if (LOWORD(wparam) == IDOK) {
    // In UTF-8, cut at a whole character where the buffer ends.
    wchar_t typed[kMaxPassword + 1] = {};
    GetDlgItemTextW(dialog, IDC_PASSWORD, typed, kMaxPassword + 1);
    wide_to_narrow(reinterpret_cast<const char16_t*>(typed), data->out, data->size);
    secure_zero(typed, sizeof typed);
    // The edit control keeps its own copy of the text; clear it.
    SetDlgItemTextW(dialog, IDC_PASSWORD, L"");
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

bool ask_password(HWND owner, const char* file_name, char* out, size_t size) {
  if (size == 0) return false;
  out[0] = 0;
  PasswordDialog data{file_name ? file_name : "", out, size};
  INT_PTR r = dialog_box(kName, owner, PasswordDialogProc, reinterpret_cast<LPARAM>(&data));
  return r == 1;
}

}  // namespace win32
