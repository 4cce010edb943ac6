// Reads a dialog of another program the way a screen reader would, for the
// GUI tests: window_text.exe TITLE WHAT... finds the top-level dialog of that
// exact title and prints one line per WHAT, in UTF-8:
//   a control id   the control's text (line ends shown as "|")
//   progress       the position of the progress bar (control 104)
//   visible:ID     1 when the control is visible, else 0
// Exit code 1 when no such dialog exists.
#include <windows.h>
// The header below needs <windows.h> first.
#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

void print(const std::wstring& text) {
  std::wstring shown;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\r') continue;
    shown += text[i] == L'\n' ? L'|' : text[i];
  }
  int n = WideCharToMultiByte(CP_UTF8, 0, shown.c_str(), int(shown.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(size_t(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, shown.c_str(), int(shown.size()), utf8.data(), n, nullptr, nullptr);
  std::printf("%s\n", utf8.c_str());
}

std::wstring text_of(HWND window) {
  LRESULT length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(size_t(length) + 1, L'\0');
  LRESULT got = SendMessageW(window, WM_GETTEXT, WPARAM(length + 1), reinterpret_cast<LPARAM>(text.data()));
  text.resize(size_t(got > 0 ? got : 0));
  return text;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 3) {
    std::fprintf(stderr, "usage: window_text TITLE WHAT...\n");
    return 2;
  }
  HWND dialog = FindWindowW(L"#32770", argv[1]);
  if (!dialog) return 1;
  for (int i = 2; i < argc; ++i) {
    std::wstring what = argv[i];
    if (what == L"progress") {
      std::printf("%d\n", int(SendDlgItemMessageW(dialog, 104, PBM_GETPOS, 0, 0)));
    } else if (what.rfind(L"visible:", 0) == 0) {
      HWND item = GetDlgItem(dialog, _wtoi(what.c_str() + 8));
      std::printf("%d\n", item && IsWindowVisible(item) ? 1 : 0);
    } else {
      HWND item = GetDlgItem(dialog, _wtoi(what.c_str()));
      print(item ? text_of(item) : std::wstring());
    }
  }
  std::fflush(stdout);
  return 0;
}
