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
#include "platform/win32/text_win32.h"
#include "sys/text.h"

namespace win32 {

namespace {
void load_pictures(Ui& ui) {
  if (ui.pictures_loaded) return;
  ui.pictures_loaded = true;
  ui.big_icon = LoadIconA(instance(), MAKEINTRESOURCEA(100));
  ui.small_icon =
      static_cast<HICON>(LoadImageA(instance(), MAKEINTRESOURCEA(100), IMAGE_ICON,
                                    GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  ui.banner = LoadBitmapA(instance(), MAKEINTRESOURCEA(101));
}
}  // namespace

HINSTANCE instance() {
  return GetModuleHandleA(nullptr);
}

HICON app_icon(Ui& ui) {
  load_pictures(ui);
  return ui.big_icon;
}
HICON app_small_icon(Ui& ui) {
  load_pictures(ui);
  return ui.small_icon;
}
HBITMAP app_bitmap(Ui& ui) {
  load_pictures(ui);
  return ui.banner;
}

void LoadUiComponents(Ui& ui) {
  ui.riched32 = LoadLibraryA("riched32.dll");
  ui.riched20 = LoadLibraryA("riched20.dll");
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
  if (SHGetMalloc(&ui.shell_malloc) != S_OK) ui.shell_malloc = nullptr;
}

void FreeUiComponents(Ui& ui) {
  if (ui.riched32) FreeLibrary(ui.riched32);
  if (ui.riched20) FreeLibrary(ui.riched20);
  ui.riched32 = ui.riched20 = nullptr;
  if (ui.shell_malloc) ui.shell_malloc->Release();
  ui.shell_malloc = nullptr;
  if (ui.ole_started) OleUninitialize();
  ui.ole_started = false;
  // Shared icons from LoadIcon need no destruction; the others do.
  if (ui.small_icon) DestroyIcon(ui.small_icon);
  if (ui.banner) DeleteObject(ui.banner);
  ui.big_icon = ui.small_icon = nullptr;
  ui.banner = nullptr;
  ui.pictures_loaded = false;
}

namespace {

// Whether the bytes are UTF-8 throughout.
bool is_utf8(const char* text) {
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0) > 0;
}

// The length of the well-formed UTF-8 sequence at p, 0 when none starts there.
size_t utf8_sequence(const unsigned char* p) {
  size_t n = p[0] < 0x80                   ? 1
             : p[0] >= 0xC2 && p[0] < 0xE0 ? 2
             : p[0] >= 0xE0 && p[0] < 0xF0 ? 3
             : p[0] >= 0xF0 && p[0] < 0xF5 ? 4
                                           : 0;
  for (size_t i = 1; i < n; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  return n;
}

}  // namespace

UINT text_code_page(const char* text) {
  return !text || is_utf8(text) ? CP_UTF8 : CP_ACP;
}

// A translation in a single-byte ANSI code page may carry a UTF-8 name in its
// text: each part is read by its own rule. Two bytes of a double-byte code
// page may look like UTF-8, so there such a text is read in the code page.
std::wstring wide_text(const char* text) {
  if (!text || !*text) return std::wstring();
  UINT code_page = text_code_page(text);
  CPINFO info;
  bool single_byte = GetCPInfo(CP_ACP, &info) && info.MaxCharSize == 1;
  if (code_page == CP_ACP && single_byte) {
    std::wstring wide;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
      size_t n = utf8_sequence(p);
      wchar_t units[2];
      int got = MultiByteToWideChar(n ? CP_UTF8 : CP_ACP, 0, reinterpret_cast<const char*>(p), int(n ? n : 1),
                                    units, 2);
      wide.append(units, size_t(got > 0 ? got : 0));
      p += n ? n : 1;
    }
    return wide;
  }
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

bool BrowseForFolder(Ui& ui, HWND owner, const char* title, char* out, size_t size) {
  if (!ui.shell_malloc && SHGetMalloc(&ui.shell_malloc) != S_OK) {
    ui.shell_malloc = nullptr;
    return false;
  }
  // The new dialog style needs COM on this thread.
  if (!ui.ole_started) ui.ole_started = SUCCEEDED(OleInitialize(nullptr));
  wchar_t display[MAX_PATH] = {};
  std::wstring wide_title = wide_text(title);
  BROWSEINFOW bi{};
  bi.hwndOwner = owner;
  bi.pszDisplayName = display;
  bi.lpszTitle = title ? wide_title.c_str() : nullptr;
  bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  // It opens at the destination typed in the start dialog, or the nearest
  // folder of it that exists, not at the Desktop.
  wchar_t typed[MAX_PATH] = {};
  ChooserStart start;
  if (owner && GetDlgItemTextW(owner, IdDestination, typed, MAX_PATH) > 0 && FolderToOpenAt(typed, &start)) {
    bi.lpfn = SelectFolderOnInit;
    bi.lParam = reinterpret_cast<LPARAM>(&start);
  }
  LPITEMIDLIST list = SHBrowseForFolderW(&bi);
  if (!list) return false;
  wchar_t path[MAX_PATH] = {};
  bool ok = SHGetPathFromIDListW(list, path) != 0;
  ui.shell_malloc->Free(list);
  return ok && utf8_into(path, out, size);
}

}  // namespace win32

// --- FrontEnd ------------------------------------------------------------------

HWND Win32FrontEnd::control(int id) const {
  HWND dialog = start_dialog();
  return dialog ? GetDlgItem(dialog, id) : nullptr;
}

void Win32FrontEnd::append_log(const char* text, bool error) {
  win32::append_log_line(ui_, text, error);
}

// Bytes of the whole installation when its size is known; never 100, so that
// a failed run leaves the bar where it stopped (a clean one closes at once).
void Win32FrontEnd::set_progress(uint32_t percent) {
  if (progress_.total() > 0) percent = progress_.percent();
  win32::show_progress(ui_, percent > 99 ? 99 : percent);
}

void Win32FrontEnd::set_entry_progress(int64_t written, int64_t size) {
  progress_.entry(written, size);
}

void Win32FrontEnd::pump_one_message() {
  MSG msg;
  if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    // The keyboard keeps working in the start dialog while this loop stands
    // in for its own: Escape cancels, Tab moves, Enter presses Close.
    HWND dialog = start_dialog();
    if (dialog && IsDialogMessageW(dialog, &msg)) return;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// The user reads the log and presses Close, which moves CancelState to 2.
// Waiting for the next message instead of polling keeps the processor idle;
// a dialog that vanished some other way ends the wait as well.
void Win32FrontEnd::close_after_fatal(bool nothing_to_read) {
  HWND dialog = start_dialog();
  if (!dialog) return;
  ShowWindow(dialog, SW_SHOWNORMAL);
  // Install was disabled when the extraction began; as Close it must work.
  if (HWND button = control(IdInstall)) EnableWindow(button, TRUE);
  if (nothing_to_read) SendMessageA(dialog, WM_COMMAND, IdInstall, 0);
  // Close (or Cancel) ends the dialog: that is the user's word.
  while (!dialog_ended_ && IsWindow(dialog)) {
    MSG msg;
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) WaitMessage();
    pump_one_message();
  }
}

bool Win32FrontEnd::password_dialog(const char* file_name, char* out, size_t size) {
  return win32::ask_password(start_dialog(), file_name, out, size);
}

bool Win32FrontEnd::next_volume_dialog(char* name, size_t size) {
  if (!win32::ask_next_volume(start_dialog(), name, size)) return false;
  progress_.volume_named(name);
  return true;
}

int Win32FrontEnd::replace_dialog(const char* name, const char16_t* wide, uint32_t size, uint32_t dos_time) {
  return win32::ask_replace(start_dialog(), name, wide, size, dos_time);
}

bool Win32FrontEnd::rename_dialog(char* name, size_t size) {
  return win32::ask_rename(start_dialog(), name, size);
}

bool Win32FrontEnd::license_dialog(const char* caption, const char* text) {
  return win32::show_license(ui_, start_dialog(), caption, text);
}

bool Win32FrontEnd::message_box(const char* text, const char* caption, MessageBoxKind kind) {
  UINT type = MB_OK | MB_ICONEXCLAMATION;
  if (kind == BoxQuestion) type = MB_YESNO | MB_ICONQUESTION;
  if (kind == BoxInfo) type = MB_OK | MB_ICONINFORMATION;
  if (kind == BoxRetry) type = MB_RETRYCANCEL | MB_ICONEXCLAMATION;
  int answer = win32::ShowMessageBox(start_dialog(), win32::wide_text(text).c_str(),
                                     win32::wide_text(caption).c_str(), type);
  return answer == IDOK || answer == IDYES || answer == IDRETRY;
}

void Win32FrontEnd::set_caption(const char* text) {
  if (HWND dialog = start_dialog()) SetWindowTextW(dialog, win32::wide_text(text).c_str());
}

void Win32FrontEnd::set_destination(const char* text) {
  if (HWND combo = control(IdDestination)) SetWindowTextW(combo, win32::wide_text(text).c_str());
}

void Win32FrontEnd::add_destination(const char* text) {
  if (HWND combo = control(IdDestination))
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(win32::wide_text(text).c_str()));
}

// What does not fit the caller's buffer in UTF-8 is not cut into some other
// folder's name: the destination is then empty.
void Win32FrontEnd::get_destination(char* out, size_t size) {
  if (size == 0) return;
  out[0] = 0;
  HWND dialog = start_dialog();
  if (!dialog) return;
  wchar_t typed[kNameSize] = {};
  GetDlgItemTextW(dialog, IdDestination, typed, int(kNameSize));
  win32::utf8_into(typed, out, size < kNameSize ? size : kNameSize);
}

void Win32FrontEnd::installation_planned(const PreflightResult& plan) {
  progress_.start(plan);
}

void Win32FrontEnd::enable_control(int id, bool enable) {
  if (HWND item = control(id)) EnableWindow(item, enable);
}

void Win32FrontEnd::show_text(const char* text) {
  win32::show_intro_text(ui_, text);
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
  if (HWND dialog = start_dialog()) ShowWindow(dialog, visible ? SW_SHOWNORMAL : SW_HIDE);
}

bool Win32FrontEnd::is_visible() {
  HWND dialog = start_dialog();
  return dialog && IsWindowVisible(dialog);
}

bool Win32FrontEnd::browse_for_folder(const char* title, char* out, size_t size) {
  return win32::BrowseForFolder(ui_, start_dialog(), title, out, size);
}

int Win32FrontEnd::run_start_dialog() {
  dialog_ended_ = false;
  return win32::run_start_dialog_box(ui_, events_);
}

// A clean installation closes the dialog at once, with nobody's click: the
// setup program follows without a wait.
void Win32FrontEnd::end_dialog(int result) {
  dialog_ended_ = true;
  if (HWND dialog = start_dialog()) EndDialog(dialog, result);
}

// A modal dialog becomes visible only when its message loop first finds the
// queue empty; the posted Install would run the whole extraction before
// that. Showing it now lets the user watch the log and reach Cancel.
void Win32FrontEnd::post_install() {
  if (HWND dialog = start_dialog()) {
    ShowWindow(dialog, SW_SHOWNORMAL);
    PostMessageA(dialog, WM_COMMAND, IdInstall, 0);
  }
}

std::unique_ptr<FrontEnd> make_platform_front_end(StartDialogEvents& events) {
  return std::make_unique<Win32FrontEnd>(events);
}
