// The Windows front end's services shared by all dialogs, and the FrontEnd
// methods, which forward to the dialogs or address the start dialog's
// controls. Without a start dialog the control methods do nothing.
#include "platform/win32/frontend_win32.h"

#include <commctrl.h>
#include <objbase.h>
#include <ole2.h>
#include <shlobj.h>

#include <cstdlib>
#include <cstring>

#include "html/html_text.h"
#include "platform/win32/dialog_browse.h"
#include "platform/win32/dialog_message_box.h"
#include "sys/text.h"
#include "ui/run_state.h"
#include "ui/script.h"

namespace win32 {

namespace {
HICON big_icon = nullptr;
HICON small_icon = nullptr;
HBITMAP banner = nullptr;
bool pictures_loaded = false;

HMODULE riched32 = nullptr;
HMODULE riched20 = nullptr;
IMalloc* shell_malloc = nullptr;
bool ole_started = false;

void load_pictures() {
  if (pictures_loaded) return;
  pictures_loaded = true;
  big_icon = LoadIconA(instance(), MAKEINTRESOURCEA(100));
  small_icon =
      static_cast<HICON>(LoadImageA(instance(), MAKEINTRESOURCEA(100), IMAGE_ICON,
                                    GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  banner = LoadBitmapA(instance(), MAKEINTRESOURCEA(101));
}
}  // namespace

HINSTANCE instance() {
  return GetModuleHandleA(nullptr);
}

HICON app_icon() {
  load_pictures();
  return big_icon;
}
HICON app_small_icon() {
  load_pictures();
  return small_icon;
}
HBITMAP app_bitmap() {
  load_pictures();
  return banner;
}

void LoadUiComponents() {
  riched32 = LoadLibraryA("riched32.dll");
  riched20 = LoadLibraryA("riched20.dll");
  InitCommonControls();
  if (HMODULE comctl = LoadLibraryA("COMCTL32.DLL")) {
    using InitEx = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    if (auto init = reinterpret_cast<InitEx>(
            reinterpret_cast<void*>(GetProcAddress(comctl, "InitCommonControlsEx")))) {
      INITCOMMONCONTROLSEX icc{sizeof icc, 0x7FF};
      init(&icc);
    }
    FreeLibrary(comctl);
  }
  if (SHGetMalloc(&shell_malloc) != S_OK) shell_malloc = nullptr;
}

void FreeUiComponents() {
  if (riched32) FreeLibrary(riched32);
  if (riched20) FreeLibrary(riched20);
  riched32 = riched20 = nullptr;
  if (shell_malloc) shell_malloc->Release();
  shell_malloc = nullptr;
  if (ole_started) OleUninitialize();
  ole_started = false;
  // Shared icons from LoadIcon need no destruction; the others do.
  if (small_icon) DestroyIcon(small_icon);
  if (banner) DeleteObject(banner);
  big_icon = small_icon = nullptr;
  banner = nullptr;
  pictures_loaded = false;
}

UINT text_code_page(const char* text) {
  if (text && ScriptIsUtf8() && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0) > 0)
    return CP_UTF8;
  return CP_ACP;
}

std::wstring wide_text(const char* text) {
  if (!text || !*text) return std::wstring();
  UINT code_page = text_code_page(text);
  int n = MultiByteToWideChar(code_page, 0, text, -1, nullptr, 0);
  if (n <= 1) return std::wstring();
  std::wstring wide(size_t(n), L'\0');
  MultiByteToWideChar(code_page, 0, text, -1, wide.data(), n);
  wide.resize(size_t(n - 1));
  return wide;
}

INT_PTR dialog_box(const char* name, HWND owner, DLGPROC procedure, LPARAM parameter) {
  wchar_t wide_name[64] = {};
  MultiByteToWideChar(CP_ACP, 0, name, -1, wide_name, 63);
  return DialogBoxParamW(instance(), wide_name, owner, procedure, parameter);
}

// The plain-text way of showing a rich text: a plain text goes through HTML
// first, so that both kinds lose their markup and spacing by the same rules.
void set_plain_text(HWND control, const char* text) {
  if (!control) return;
  if (!text) text = "";
  size_t capacity = HtmlBufferSize(std::strlen(text));
  char* html = static_cast<char*>(std::malloc(capacity));
  if (!html) {
    SetWindowTextW(control, L"");
    return;
  }
  copy_bounded(html, text, capacity);
  if (!IsHtml(html)) TextToHtml(html, capacity);
  char* plain = HtmlToPlain(html);
  std::free(html);
  SetWindowTextW(control, wide_text(plain).c_str());
  std::free(plain);
}

void EnableAutoComplete(HWND window) {
  if (!window || nt_major_version() < 5) return;
  using AutoComplete = HRESULT(WINAPI*)(HWND, DWORD);
  static AutoComplete function = nullptr;
  if (!function) {
    // Only an already loaded library is used: loading it here would cost
    // every installer start-up time for a convenience.
    HMODULE shlwapi = GetModuleHandleA("shlwapi.dll");
    if (!shlwapi) return;
    function =
        reinterpret_cast<AutoComplete>(reinterpret_cast<void*>(GetProcAddress(shlwapi, "SHAutoComplete")));
    if (!function) return;
  }
  char class_name[64] = {};
  GetClassNameA(window, class_name, sizeof class_name);
  HWND edit = lstrcmpiA(class_name, "EDIT") == 0 ? window : FindWindowExA(window, nullptr, "EDIT", nullptr);
  if (edit) function(edit, 0x10 /* SHACF_FILESYS_ONLY */);
}

bool BrowseForFolder(HWND owner, const char* title, char* out, size_t size) {
  if (!shell_malloc && SHGetMalloc(&shell_malloc) != S_OK) {
    shell_malloc = nullptr;
    return false;
  }
  // The new dialog style needs COM on this thread.
  if (!ole_started) ole_started = SUCCEEDED(OleInitialize(nullptr));
  char display[MAX_PATH] = {};
  BROWSEINFOA bi{};
  bi.hwndOwner = owner;
  bi.pszDisplayName = display;
  bi.lpszTitle = title;
  bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  // It opens at the destination typed in the start dialog, or the nearest
  // folder of it that exists, not at the Desktop.
  wchar_t typed[MAX_PATH] = {};
  ChooserStart start;
  if (owner && GetDlgItemTextW(owner, IdDestination, typed, MAX_PATH) > 0 && FolderToOpenAt(typed, &start)) {
    bi.lpfn = SelectFolderOnInit;
    bi.lParam = reinterpret_cast<LPARAM>(&start);
  }
  LPITEMIDLIST list = SHBrowseForFolderA(&bi);
  if (!list) return false;
  char path[MAX_PATH] = {};
  bool ok = SHGetPathFromIDListA(list, path) != 0;
  shell_malloc->Free(list);
  if (ok) copy_bounded(out, path, size);
  return ok && std::strlen(path) < size;
}

}  // namespace win32

// --- FrontEnd ------------------------------------------------------------------

namespace {
HWND control(int id) {
  HWND dialog = win32::start_dialog();
  return dialog ? GetDlgItem(dialog, id) : nullptr;
}
}  // namespace

void Win32FrontEnd::append_log(const char* text, bool error) {
  win32::append_log_line(text, error);
}

// Bytes of the whole installation when its size is known; never 100, so that
// a failed run leaves the bar where it stopped (a clean one closes at once).
void Win32FrontEnd::set_progress(uint32_t percent) {
  if (progress_.total() > 0) percent = progress_.percent();
  win32::show_progress(percent > 99 ? 99 : percent);
}

void Win32FrontEnd::set_entry_progress(int64_t written, int64_t size) {
  progress_.entry(written, size);
}

void Win32FrontEnd::pump_one_message() {
  MSG msg;
  if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    // The keyboard keeps working in the start dialog while this loop stands
    // in for its own: Escape cancels, Tab moves, Enter presses Close.
    HWND dialog = win32::start_dialog();
    if (dialog && IsDialogMessageW(dialog, &msg)) return;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// The user reads the log and presses Close, which moves CancelState to 2.
// Waiting for the next message instead of polling keeps the processor idle;
// a dialog that vanished some other way ends the wait as well.
void Win32FrontEnd::close_after_fatal() {
  HWND dialog = win32::start_dialog();
  if (!dialog) return;
  ShowWindow(dialog, SW_SHOWNORMAL);
  // Install was disabled when the extraction began; as Close it must work.
  if (HWND button = control(IdInstall)) EnableWindow(button, TRUE);
  if (run.CommentLength == 0 && !run.LogStarted) SendMessageA(dialog, WM_COMMAND, IdInstall, 0);
  while (run.CancelState != 2 && IsWindow(dialog)) {
    MSG msg;
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) WaitMessage();
    pump_one_message();
  }
}

bool Win32FrontEnd::password_dialog(const char* file_name, char* out, size_t size) {
  return win32::ask_password(win32::start_dialog(), file_name, out, size);
}

bool Win32FrontEnd::next_volume_dialog(char* name, size_t size) {
  return win32::ask_next_volume(win32::start_dialog(), name, size);
}

int Win32FrontEnd::replace_dialog(const char* name, const char16_t* wide, uint32_t size, uint32_t dos_time) {
  return win32::ask_replace(win32::start_dialog(), name, wide, size, dos_time);
}

bool Win32FrontEnd::rename_dialog(char* name, size_t size) {
  return win32::ask_rename(win32::start_dialog(), name, size);
}

bool Win32FrontEnd::license_dialog(const char* caption, const char* text) {
  return win32::show_license(win32::start_dialog(), caption, text);
}

bool Win32FrontEnd::message_box(const char* text, const char* caption, MessageBoxKind kind) {
  UINT type = MB_OK | MB_ICONEXCLAMATION;
  if (kind == BoxQuestion) type = MB_YESNO | MB_ICONQUESTION;
  if (kind == BoxInfo) type = MB_OK | MB_ICONINFORMATION;
  if (kind == BoxRetry) type = MB_RETRYCANCEL | MB_ICONEXCLAMATION;
  int answer = win32::ShowMessageBox(win32::start_dialog(), win32::wide_text(text).c_str(),
                                     win32::wide_text(caption).c_str(), type);
  return answer == IDOK || answer == IDYES || answer == IDRETRY;
}

void Win32FrontEnd::set_caption(const char* text) {
  if (HWND dialog = win32::start_dialog()) SetWindowTextW(dialog, win32::wide_text(text).c_str());
}

void Win32FrontEnd::set_destination(const char* text) {
  if (HWND combo = control(IdDestination)) SetWindowTextA(combo, text);
}

void Win32FrontEnd::add_destination(const char* text) {
  if (HWND combo = control(IdDestination))
    SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
}

void Win32FrontEnd::get_destination(char* out, size_t size) {
  if (size == 0) return;
  out[0] = 0;
  if (HWND dialog = win32::start_dialog())
    GetDlgItemTextA(dialog, IdDestination, out, int(size < kNameSize ? size : kNameSize));
}

void Win32FrontEnd::enable_control(int id, bool enable) {
  // Install is disabled just before the extraction starts.
  if (id == IdInstall && !enable) {
    progress_ = InstallProgress();
    progress_.set_total(installation_size(run.ModuleFileName));
  }
  if (HWND item = control(id)) EnableWindow(item, enable);
}

void Win32FrontEnd::show_text(const char* text) {
  win32::show_intro_text(text);
}

void Win32FrontEnd::clear_log() {
  if (HWND text = control(IdTextWindow)) {
    SendMessageA(text, EM_SETSEL, 0, -1);
    SendMessageA(text, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(""));
    SetFocus(text);
  }
}

void Win32FrontEnd::set_install_label(const char* text) {
  if (HWND button = control(IdInstall)) SetWindowTextW(button, win32::wide_text(text).c_str());
}

void Win32FrontEnd::set_visible(bool visible) {
  if (HWND dialog = win32::start_dialog()) ShowWindow(dialog, visible ? SW_SHOWNORMAL : SW_HIDE);
}

bool Win32FrontEnd::is_visible() {
  HWND dialog = win32::start_dialog();
  return dialog && IsWindowVisible(dialog);
}

bool Win32FrontEnd::browse_for_folder(const char* title, char* out, size_t size) {
  return win32::BrowseForFolder(win32::start_dialog(), title, out, size);
}

int Win32FrontEnd::run_start_dialog() {
  return win32::run_start_dialog_box();
}

// A clean installation closes the dialog at once, with nobody's click: the
// setup program follows without a wait.
void Win32FrontEnd::end_dialog(int result) {
  if (HWND dialog = win32::start_dialog()) EndDialog(dialog, result);
}

// A modal dialog becomes visible only when its message loop first finds the
// queue empty; the posted Install would run the whole extraction before
// that. Showing it now lets the user watch the log and reach Cancel.
void Win32FrontEnd::post_install() {
  if (HWND dialog = win32::start_dialog()) {
    ShowWindow(dialog, SW_SHOWNORMAL);
    PostMessageA(dialog, WM_COMMAND, IdInstall, 0);
  }
}

FrontEnd* platform_front_end() {
  static Win32FrontEnd front;
  return &front;
}
