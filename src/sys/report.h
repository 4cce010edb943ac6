// How the layers below the front end speak to the user: message texts, log
// lines, progress, the questions of an extraction and the last words of the
// fatal path, all through the Reporter the run hands down.
#pragma once
#include <cstdarg>
#include <cstdint>

#include "sys/error.h"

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
//
// A failure that ends the run (a file that cannot be read, a question an
// unattended run cannot answer, a cancel) is reported where it is met, then
// marked with fail() and returned as that layer's failure value. From then on
// the run only winds down: nothing more is logged, counted, asked or merged
// into the exit code, so the log ends with the failure's own message; the app
// layer sees failure() and ends the process with it.
class Reporter {
 public:
  virtual ~Reporter() = default;

  // What the layers call, by the names the messages are known by.
  // The text of message `id`, translated; valid during the next 7 calls.
  const char* LoadText(int id) { return load_text(id); }
  void LogMessage(const char* format, ...);
  // The text is written as it stands: a name holding "%" must not act as a format.
  void LogText(const char* text) {
    if (!failure_) log_line(text, false);
  }
  // format null: counts one error without a line; empty: nothing.
  void LogError(const char* format, ...);
  // Error reporting's entry: silent once cancelled or for an empty format.
  void ReportError(int ignored, const char* format, ...);
  // "Extracting %s" / "Skipping %s"; false once the run is being cancelled.
  bool LogFileStep(const char* name, bool skipping);
  void ShowProgress(int64_t volume_size, int64_t position, int64_t entry_size, int64_t entry_written) {
    if (!failure_) progress(volume_size, position, entry_size, entry_written);
  }
  void PumpOneMessage() { pump(); }
  // Whether the user has cancelled the run (or it failed).
  bool is_cancelled() { return failure_ || cancelled(); }

  // The questions asked during a run. With the unattended switch no prompt
  // is shown: AskReplace replaces (unless "Overwrite" said otherwise);
  // AskPassword without a given password and AskNextVolume log why and fail
  // the run with UserBreak.
  // Fills `out` (128 bytes) with the password, asking once per run; false
  // when none is available (the prompt was cancelled: the run is cancelled).
  bool AskPassword(char* out, const char* file_name);
  // True after OK with the (possibly edited) name in `name` (1024 bytes).
  bool AskNextVolume(char* name) { return !failure_ && ask_next_volume(name); }
  // Decides about an existing file; returns 'Y', 'N', 'R' (new name in
  // `name`), 'C', or 0 when no answer.
  char AskReplace(char* name, const char16_t* wide, uint32_t size, uint32_t dos_time) {
    return failure_ ? 'C' : ask_replace(name, wide, size, dos_time);
  }
  // A Retry/Cancel question; true for Retry.
  bool AskRetry(const char* text, const char* caption) { return !failure_ && ask_retry(text, caption); }

  // The error state of the run.
  // Merges a code: a warning never hides an error, a fatal error replaces
  // only a warning, the specific errors replace each other.
  void set_exit_code(int code) {
    if (!failure_) errors_.set(code);
  }
  int exit_code() const { return errors_.code(); }
  // Back to Success (at every extraction's start).
  void reset_error_state() { errors_.reset(); }
  // False during the first 100 ms after the first call: the window is let
  // breathe (and a cancel looked for) no more often than that.
  bool poll_due();

  // The run ends with `code` (see the class comment). The first failure
  // stands.
  void fail(int code);
  // The exit code of the failure that ends the run; 0 while there is none.
  int failure() const { return failure_; }

  // The fatal path, after the files were closed: let the user read the log,
  // clean up, write the exit code.
  virtual void before_exit(int code) { (void)code; }

 protected:
  // The services a run provides.
  virtual const char* load_text(int id) {
    (void)id;
    return "";
  }
  virtual void log_line(const char* text, bool error) { (void)text, (void)error; }
  virtual void count_error() {}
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

 private:
  void log_error_v(const char* format, va_list ap);

  ErrorState errors_;
  int failure_ = 0;
};
