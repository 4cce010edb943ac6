// How the layers below the front end speak to the user: message texts, log
// lines, progress, the questions of an extraction and the last words of the
// fatal path. The front end installs its services at start-up
// (set_report_hooks); until then texts are empty, lines go nowhere and every
// question is declined.
#pragma once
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

struct ReportHooks {
  const char* (*load_text)(int id) = nullptr;
  void (*log_line)(const char* text, bool error) = nullptr;
  void (*count_error)() = nullptr;
  // Whether the user has cancelled the run.
  bool (*cancelled)() = nullptr;
  void (*pump)() = nullptr;
  void (*progress)(int64_t volume_size, int64_t position, int64_t entry_size,
                   int64_t entry_written) = nullptr;
  bool (*ask_password)(char* out, const char* file_name) = nullptr;
  bool (*ask_next_volume)(char* name) = nullptr;
  char (*ask_replace)(char* name, const char16_t* wide, uint32_t size, uint32_t dos_time) = nullptr;
  // A Retry/Cancel box; true for Retry.
  bool (*ask_retry)(const char* text, const char* caption) = nullptr;
  // The fatal path, after the files were closed: let the user read the log,
  // clean up, write the exit code.
  void (*before_exit)(int code) = nullptr;
};
void set_report_hooks(const ReportHooks& hooks);

// The text of message `id`, translated; valid during the next 7 calls.
const char* LoadText(int id);
void LogMessage(const char* format, ...);
// The text is written as it stands: a name holding "%" must not act as a format.
void LogText(const char* text);
// format null: counts one error without a line; empty: nothing.
void LogError(const char* format, ...);
// Error reporting's entry: silent once cancelled or for an empty format.
void ReportError(int ignored, const char* format, ...);
// "Extracting %s" / "Skipping %s"; false once the run is being cancelled.
bool LogFileStep(const char* name, bool skipping);
void ShowProgress(int64_t volume_size, int64_t position, int64_t entry_size, int64_t entry_written);
void PumpOneMessage();
bool run_cancelled();

// The questions asked during a run. With the unattended switch no prompt is
// shown: AskReplace replaces (unless "Overwrite" said otherwise); AskPassword
// without a given password and AskNextVolume log why and end the run with
// UserBreak.
// Fills `out` (128 bytes) with the password, asking once per run; false when
// none is available (the prompt was cancelled: the run is cancelled).
bool AskPassword(char* out, const char* file_name);
// True after OK with the (possibly edited) name in `name` (1024 bytes).
bool AskNextVolume(char* name);
// Decides about an existing file; returns 'Y', 'N', 'R' (new name in `name`), 'C', or 0 when no answer.
char AskReplace(char* name, const char16_t* wide, uint32_t size, uint32_t dos_time);
// A Retry/Cancel question; true for Retry.
bool AskRetry(const char* text, const char* caption);

// The fatal path's call to the front end (see ReportHooks::before_exit).
void before_fatal_exit(int code);
