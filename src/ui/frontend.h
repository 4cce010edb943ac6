// The front-end seam: everything the core does with windows or a terminal.
//
// The Windows build answers with real dialogs, the Linux build with the
// terminal, and the unit tests with a scripted front end that records calls
// and answers from a queue. Methods have quiet defaults so that a front end
// implements only what it shows.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

struct PreflightResult;

// Answers of the replace dialog.
enum ReplaceChoice : int {
  ReplaceFailed = 0,
  ReplaceYes = 1,
  ReplaceNo = 2,
  ReplaceYesToAll = 3,
  ReplaceRename = 4,
  ReplaceCancel = 5,
  ReplaceNoToAll = 6,
};

enum MessageBoxKind : int {
  BoxError = 0,
  BoxQuestion = 1,
  BoxInfo = 2,
  BoxRetry = 3
};  // BoxRetry: Retry/Cancel

// What run_start_dialog returns when no dialog could be made (no display).
constexpr int kDialogNotCreated = -1;

struct InstallOutcome {
  int error_count = 0;
  bool cancelled = false;
  bool fatal = false;  // ended by the fatal path
};

// What the start dialog does when it opens and when Install, Cancel or Browse
// is pressed, and what it may know of the run: the run's own logic
// (app/start_dialog.h), handed to a front end when it is made.
class StartDialogEvents {
 public:
  virtual void init() = 0;
  virtual void install() = 0;
  virtual void cancel() = 0;
  virtual void browse() = 0;
  virtual bool extraction_running() = 0;
  // Install has become Close: the run is over, the dialog waits to be closed.
  virtual bool install_is_close() = 0;
  virtual bool cancelled() = 0;
  virtual int silent_mode() = 0;
  // A line for the log file of /log= only.
  virtual void write_log(const char* text, bool error) = 0;
  // A failure that may have no window to show it: the log file and standard
  // error (when there is one).
  virtual void log_failure(const char* text) = 0;

 protected:
  ~StartDialogEvents() = default;
};

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;

  // Log and progress.
  virtual void append_log(const char* text, bool error) { (void)text, (void)error; }
  virtual void set_progress(uint32_t percent) { (void)percent; }
  // The entry being written: bytes so far of its size, reported just before
  // set_progress, for a front end that counts the whole installation.
  virtual void set_entry_progress(int64_t written, int64_t size) { (void)written, (void)size; }
  virtual void pump_one_message() {}
  // After a fatal error: show the log and wait until the user closes it;
  // `nothing_to_read` (no script, no log line) closes it at once.
  virtual void close_after_fatal(bool nothing_to_read) { (void)nothing_to_read; }

  // The installation's course, for a front end that shows it as a whole:
  // the extraction of the archive that starts in `module` begins, and ends
  // (normally, or on the fatal path) with `outcome`.
  virtual void installation_started(const char* module) { (void)module; }
  // What the installation is to write, as the walk before it found: given
  // just before installation_started (see InstallProgress).
  virtual void installation_planned(const PreflightResult& plan) { (void)plan; }
  virtual void installation_ended(const InstallOutcome& outcome) { (void)outcome; }

  // Prompts. Each returns the user's choice; false is Cancel.
  virtual bool password_dialog(const char* file_name, char* out, size_t size) {
    (void)file_name, (void)out, (void)size;
    return false;
  }
  virtual bool next_volume_dialog(char* name, size_t size) {
    (void)name, (void)size;
    return false;
  }
  // Existing file `name` (`wide`, when not null, is its full UTF-16 form); the
  // archive's file has `size` bytes and DOS time `dos_time`.
  virtual int replace_dialog(const char* name, const char16_t* wide, uint32_t size, uint32_t dos_time) {
    (void)name, (void)wide, (void)size, (void)dos_time;
    return ReplaceCancel;
  }
  virtual bool rename_dialog(char* name, size_t size) {
    (void)name, (void)size;
    return false;
  }
  // License text (HTML or plain); true when accepted.
  virtual bool license_dialog(const char* caption, const char* text) {
    (void)caption, (void)text;
    return false;
  }
  // Yes/No question or an error box; returns true for Yes (or OK).
  virtual bool message_box(const char* text, const char* caption, MessageBoxKind kind) {
    (void)text, (void)caption, (void)kind;
    return false;
  }

  // Start dialog controls.
  virtual void set_caption(const char* text) { (void)text; }
  virtual void set_destination(const char* text) { (void)text; }
  virtual void add_destination(const char* text) { (void)text; }
  virtual void get_destination(char* out, size_t size) {
    if (size) out[0] = 0;
  }
  virtual void enable_control(int id, bool enable) { (void)id, (void)enable; }
  virtual void show_text(const char* text) { (void)text; }
  virtual void clear_log() {}
  virtual void set_install_label(const char* text) { (void)text; }
  virtual void set_visible(bool visible) { (void)visible; }
  // Whether the start dialog is on the screen now.
  virtual bool is_visible() { return false; }
  // The folder chooser behind Browse; true and the path when one was chosen.
  virtual bool browse_for_folder(const char* title, char* out, size_t size) {
    (void)title, (void)out, (void)size;
    return false;
  }

  // The start dialog's life: run_start_dialog shows it modally and returns its
  // result once end_dialog was called, or kDialogNotCreated; post_install
  // presses Install once the dialog is up (the silent modes other than 1).
  virtual int run_start_dialog() { return 0; }
  virtual void end_dialog(int result) { (void)result; }
  virtual void post_install() {}
};

// The front end of this platform (Windows dialogs, or the terminal).
std::unique_ptr<FrontEnd> make_platform_front_end(StartDialogEvents& events);
// The front end of unattended runs (/q), the same on every platform: no
// window, no question; log lines go to standard output, errors and message
// box texts to standard error (a Windows GUI program writes there only when
// it has a console). The start dialog's logic runs without any dialog.
std::unique_ptr<FrontEnd> make_quiet_front_end(StartDialogEvents& events);

// Control ids of the start dialog.
enum StartDialogControl : int {
  IdInstall = 1,
  IdCancel = 2,
  IdDestination = 101,
  IdBrowse = 102,
  IdTextWindow = 103,
  IdProgress = 104,
  IdPicture = 105,
};
