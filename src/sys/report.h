// How the layers below the front end speak to the user: message texts, log
// lines, progress, the questions of an extraction and the last words of the
// fatal path, all through the Reporter the run hands down.
#pragma once
#include <cstdarg>
#include <cstdint>

enum MessageId : int {
  MsgSelectFolder = 100,
  MsgExtracting = 101,
  MsgSkipping = 102,
  MsgUnexpectedEnd = 103,
  MsgHeaderCorrupt = 104,
  MsgCommentHeaderCorrupt = 105,
  MsgCommentCorrupt = 106,
  MsgNoMemory = 107,
  MsgUnknownMethod = 108,
  MsgCannotOpen = 109,
  MsgCannotCreate = 110,
  MsgCannotCreateFolder = 111,
  MsgEncryptedCrcFailed = 112,
  MsgCrcFailed = 113,
  MsgPackedCrcFailed = 114,
  MsgWrongPassword = 115,
  MsgWriteError = 116,
  MsgReadError = 117,
  MsgCloseError = 118,
  MsgVolumeAbsent = 119,
  MsgUnknownFormat = 120,
  MsgExtractingFrom = 121,
  MsgNextVolume = 123,
  MsgArchiveHeaderCorrupt = 124,
  MsgClose = 125,
  MsgError = 126,
  MsgErrorsEncountered = 127,
  MsgBytes = 128,
  MsgModifiedOn = 129,
  MsgFolderNotAccessible = 130,
  MsgCreateErrors = 131,
  MsgCorruptFiles = 132,
  MsgAllFiles = 133,
  MsgIntro1 = 150,
};

// What a run hands down to the layers that must speak to the user or record
// an error: the run implements it (ui/run_state.h) and the layers below see
// only this interface. Every service has a quiet default, the answer of a run
// that nobody watches: texts are empty, lines go nowhere, every question is
// declined.
class Reporter {
 public:
  virtual ~Reporter() = default;

  // The services a run provides.
  virtual const char* load_text(int id) {
    (void)id;
    return "";
  }
  virtual void log_line(const char* text, bool error) { (void)text, (void)error; }
  virtual void count_error() {}
  // Whether the user has cancelled the run.
  virtual bool cancelled() { return false; }
  virtual void pump() {}
  virtual void progress(int64_t volume_size, int64_t position, int64_t entry_size, int64_t entry_written) {
    (void)volume_size, (void)position, (void)entry_size, (void)entry_written;
  }
  virtual bool ask_password(char* out, const char* file_name) {
    (void)file_name;
    out[0] = 0;
    return false;
  }
  virtual bool ask_next_volume(char* name) {
    (void)name;
    return false;
  }
  virtual char ask_replace(char* name, const char16_t* wide, uint32_t size, uint32_t dos_time) {
    (void)name, (void)wide, (void)size, (void)dos_time;
    return 0;
  }
  virtual bool ask_retry(const char* text, const char* caption) {
    (void)text, (void)caption;
    return false;
  }
  // The error state of the run (see ErrorState in sys/error.h).
  virtual void set_exit_code(int code) { (void)code; }
  virtual int exit_code() { return 0; }
  virtual void reset_error_state() {}
  // The fatal path, after the files were closed: let the user read the log,
  // clean up, write the exit code.
  virtual void before_exit(int code) { (void)code; }
  // False during the first 100 ms after the first call (see poll_user_break).
  virtual bool poll_due() { return false; }

  // What the layers call, by the names the messages are known by.
  // The text of message `id`, translated; valid during the next 7 calls.
  const char* LoadText(int id) { return load_text(id); }
  void LogMessage(const char* format, ...);
  // The text is written as it stands: a name holding "%" must not act as a format.
  void LogText(const char* text) { log_line(text, false); }
  // format null: counts one error without a line; empty: nothing.
  void LogError(const char* format, ...);
  // Error reporting's entry: silent once cancelled or for an empty format.
  void ReportError(int ignored, const char* format, ...);
  // "Extracting %s" / "Skipping %s"; false once the run is being cancelled.
  bool LogFileStep(const char* name, bool skipping);
  void ShowProgress(int64_t volume_size, int64_t position, int64_t entry_size, int64_t entry_written) {
    progress(volume_size, position, entry_size, entry_written);
  }
  void PumpOneMessage() { pump(); }

  // The questions asked during a run. With the unattended switch no prompt
  // is shown: AskReplace replaces (unless "Overwrite" said otherwise);
  // AskPassword without a given password and AskNextVolume log why and end
  // the run with UserBreak.
  // Fills `out` (128 bytes) with the password, asking once per run; false
  // when none is available (the prompt was cancelled: the run is cancelled).
  bool AskPassword(char* out, const char* file_name) { return ask_password(out, file_name); }
  // True after OK with the (possibly edited) name in `name` (1024 bytes).
  bool AskNextVolume(char* name) { return ask_next_volume(name); }
  // Decides about an existing file; returns 'Y', 'N', 'R' (new name in
  // `name`), 'C', or 0 when no answer.
  char AskReplace(char* name, const char16_t* wide, uint32_t size, uint32_t dos_time) {
    return ask_replace(name, wide, size, dos_time);
  }
  // A Retry/Cancel question; true for Retry.
  bool AskRetry(const char* text, const char* caption) { return ask_retry(text, caption); }

 private:
  void log_error_v(const char* format, va_list ap);
};

// Interim, until every layer is handed the run's Reporter: the one the free
// functions below speak to. A run sets itself while it exists.
void set_current_reporter(Reporter* reporter);
Reporter& current_reporter();

// The same services as free functions, through current_reporter().
const char* LoadText(int id);
void LogMessage(const char* format, ...);
void LogText(const char* text);
void LogError(const char* format, ...);
void ReportError(int ignored, const char* format, ...);
bool LogFileStep(const char* name, bool skipping);
void ShowProgress(int64_t volume_size, int64_t position, int64_t entry_size, int64_t entry_written);
void PumpOneMessage();
bool run_cancelled();
bool AskPassword(char* out, const char* file_name);
bool AskNextVolume(char* name);
char AskReplace(char* name, const char16_t* wide, uint32_t size, uint32_t dos_time);
bool AskRetry(const char* text, const char* caption);
// The fatal path's call to the front end (see Reporter::before_exit).
void before_fatal_exit(int code);
