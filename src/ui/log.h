// The message log, progress and message pump of the start dialog.
#pragma once
#include <cstdint>

void PumpOneMessage();
void LogMessage(const char* format, ...);
void LogText(const char* text);
// format null: counts one error without a line; empty: nothing.
void LogError(const char* format, ...);
// Error reporting's entry: silent once cancelled or for an empty format.
void ReportError(int ignored, const char* format, ...);
// "Extracting %s" / "Skipping %s"; false once the run is being cancelled.
bool LogFileStep(const char* name, bool skipping);
void ShowProgress(int64_t volume_size, int64_t position, int64_t entry_size, int64_t entry_written);
uint32_t ProgressPercent(uint32_t done, uint32_t total);
void FormatNumber(uint64_t value, char* out);
void CloseAfterFatal();

// The log file of /log=: every log line is appended to it in UTF-8, errors
// marked with "! ". False when the file cannot be opened.
bool OpenRunLog(const char* path);
void WriteRunLog(const char* text, bool error);
// A failure that may have no window to show it: the log file and standard
// error (when there is one).
void LogFailure(const char* text);
// The last line of a run: the exit code and what it means.
void LogExitCode(int code);
