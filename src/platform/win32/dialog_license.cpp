// "LICENSEDLG": shows the license text; Accept or Decline.
#include "platform/win32/frontend_win32.h"
#include "platform/win32/html_view.h"
#include "resource.h"

namespace win32 {

namespace {

constexpr const char* kName = "LICENSEDLG";

struct LicenseDialog {
  Ui* ui;
  const char* caption;
  const char* text;
};

INT_PTR CALLBACK LicenseDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  LocalizeDialog(dialog, message, kName);
  auto* data = dialog_data<LicenseDialog>(dialog, message, lparam);
  if (message == WM_INITDIALOG) {
    if (HICON icon = app_small_icon(*data->ui))
      SendMessageA(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    if (HBITMAP bitmap = app_bitmap(*data->ui))
      SendDlgItemMessageA(dialog, IDC_LICENSE_PICTURE, STM_SETIMAGE, IMAGE_BITMAP,
                          reinterpret_cast<LPARAM>(bitmap));
    if (data->caption && *data->caption) SetWindowTextW(dialog, wide_text(data->caption).c_str());
    HWND text = GetDlgItem(dialog, IDC_LICENSE_TEXT);
    // Licenses run longer than an edit control takes by default, should the
    // text end up there.
    SendMessageA(text, EM_LIMITTEXT, 0, 0);
    ShowHtmlText(&data->ui->license_view, instance(), text, data->text);
    SetFocus(GetDlgItem(dialog, IDOK));
    return FALSE;  // the focus is set
  }
  if (message != WM_COMMAND) return FALSE;
  if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL) {
    EndDialog(dialog, LOWORD(wparam) == IDOK ? 1 : 0);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

bool show_license(Ui& ui, HWND owner, const char* caption, const char* text) {
  if (!text) return true;  // nothing to accept
  LicenseDialog data{&ui, caption, text};
  // A dialog that cannot be shown gives -1: the license was not accepted.
  return dialog_box(kName, owner, LicenseDialogProc, reinterpret_cast<LPARAM>(&data)) == 1;
}

}  // namespace win32
