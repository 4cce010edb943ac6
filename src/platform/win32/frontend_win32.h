// The Windows front end: the dialogs of res/qoxsfx.rc behind the FrontEnd
// seam. Each dialog lives in its own dialog_*.cpp as a data record, a static
// procedure and one function that returns plain values; this header lists
// those functions and the services they share.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win32/html_view.h"
#include "ui/frontend.h"
#include "ui/install_progress.h"

struct IMalloc;

namespace win32 {

// What the Windows front end holds while it runs, handed to the dialogs that
// need it: the pictures and libraries loaded for the dialogs, the HTML views,
// and the start dialog's own state.
struct StartDialogState {
  StartDialogEvents* events = nullptr;
  HWND window = nullptr;
  // The text window (or the HTML view over it) holds the introductory text;
  // the next log line closes the view and clears the window.
  bool intro_shown = false;
  uint32_t percent = ~0u;
};
struct Ui {
  HICON big_icon = nullptr;
  HICON small_icon = nullptr;
  HBITMAP banner = nullptr;
  bool pictures_loaded = false;
  HMODULE riched32 = nullptr;
  HMODULE riched20 = nullptr;
  IMalloc* shell_malloc = nullptr;
  bool ole_started = false;
  HtmlView start_view;
  HtmlView license_view;
  StartDialogState start;
};

// Major version of an NT-family system, else 0 (queried once).
int nt_major_version();

HINSTANCE instance();
// Icon resource 100 and bitmap resource 101; null when absent.
HICON app_icon(Ui& ui);
HICON app_small_icon(Ui& ui);
HBITMAP app_bitmap(Ui& ui);

// Rich edit libraries, common controls and the shell allocator: loaded before
// the start dialog opens and released after it closed.
void LoadUiComponents(Ui& ui);
void FreeUiComponents(Ui& ui);

// The hook that every dialog procedure offers each message to first:
// right-to-left layout on WM_SETFONT; scaling and translated texts on
// WM_INITDIALOG (context: the dialog's resource name).
void LocalizeDialog(HWND dialog, UINT message, const char* name);

// The code page of a text of the core: UTF-8, which every text of the core is
// in, unless the text is not valid UTF-8 (a translation made in the ANSI code
// page), then the ANSI code page.
UINT text_code_page(const char* text);
// A text of the core in UTF-16 for the W window functions, by that rule.
std::wstring wide_text(const char* text);
// Runs a dialog of res/qoxsfx.rc modally as a Unicode window, so that its
// controls show every character of the texts put into them.
INT_PTR dialog_box(const char* name, HWND owner, DLGPROC procedure, LPARAM parameter);

// Puts a text (HTML or plain) into an edit or rich edit control as plain text.
void set_plain_text(HWND control, const char* text);

void EnableAutoComplete(HWND window);
// The system's folder chooser; `out` receives the path (at most `size` bytes).
bool BrowseForFolder(Ui& ui, HWND owner, const char* title, char* out, size_t size);
// The system's open-file dialog for a volume; `path` holds 1024 bytes.
bool ChooseVolumeFile(HWND owner, const char* title, char* path, const char* filter_name);

// The start dialog: runs it modally and returns its EndDialog result; its
// Install, Cancel and Browse buttons call `events`.
int run_start_dialog_box(Ui& ui, StartDialogEvents& events);
// Appends one line to the message log of the start dialog.
void append_log_line(Ui& ui, const char* text, bool error);
// Sets the bar and the percentage beside it.
void show_progress(Ui& ui, uint32_t percent);
// Shows a text in the log's place until the first log line replaces it.
void show_intro_text(Ui& ui, const char* text);

// The prompts; the owner is the start dialog when it exists.
bool ask_password(HWND owner, const char* file_name, char* out, size_t size);
bool ask_next_volume(HWND owner, char* name, size_t size);
int ask_replace(HWND owner, const char* name, const char16_t* wide, uint32_t size, uint32_t dos_time);
bool ask_rename(HWND owner, char* name, size_t size);
bool show_license(Ui& ui, HWND owner, const char* caption, const char* text);

// Dialog data records live in DWLP_USER: set at WM_INITDIALOG, read after.
template <typename T>
T* dialog_data(HWND dialog, UINT message, LPARAM lparam) {
  if (message == WM_INITDIALOG) SetWindowLongPtrA(dialog, DWLP_USER, lparam);
  return reinterpret_cast<T*>(GetWindowLongPtrA(dialog, DWLP_USER));
}

}  // namespace win32

class Win32FrontEnd : public FrontEnd {
 public:
  explicit Win32FrontEnd(StartDialogEvents& events) : events_(events) {}

  void append_log(const char* text, bool error) override;
  void set_progress(uint32_t percent) override;
  void set_entry_progress(int64_t written, int64_t size) override;
  void pump_one_message() override;
  void close_after_fatal(bool nothing_to_read) override;
  void installation_planned(const PreflightResult& plan) override;

  bool password_dialog(const char* file_name, char* out, size_t size) override;
  bool next_volume_dialog(char* name, size_t size) override;
  int replace_dialog(const char* name, const char16_t* wide, uint32_t size, uint32_t dos_time) override;
  bool rename_dialog(char* name, size_t size) override;
  bool license_dialog(const char* caption, const char* text) override;
  bool message_box(const char* text, const char* caption, MessageBoxKind kind) override;

  void set_caption(const char* text) override;
  void set_destination(const char* text) override;
  void add_destination(const char* text) override;
  void get_destination(char* out, size_t size) override;
  void enable_control(int id, bool enable) override;
  void show_text(const char* text) override;
  void clear_log() override;
  void set_install_label(const char* text) override;
  void set_visible(bool visible) override;
  bool is_visible() override;
  bool browse_for_folder(const char* title, char* out, size_t size) override;

  int run_start_dialog() override;
  void end_dialog(int result) override;
  void post_install() override;

 private:
  HWND start_dialog() const { return ui_.start.window; }
  HWND control(int id) const;

  win32::Ui ui_;
  StartDialogEvents& events_;
  InstallProgress progress_;
  bool dialog_ended_ = false;
};
