// The message log, progress and message pump of the start dialog.
#pragma once
#include <cstdint>

#include "sys/report.h"

class RunContext;

uint32_t ProgressPercent(uint32_t done, uint32_t total);
void FormatNumber(uint64_t value, char* out);
void CloseAfterFatal(RunContext& run);

// The log file of /log=: every log line is appended to it in UTF-8, errors
// marked with "! ". False when the file cannot be opened.
bool open_run_log(RunContext& run, const char* path);
void write_run_log(RunContext& run, const char* text, bool error);
// A failure that may have no window to show it: the log file and standard
// error (when there is one).
void log_failure(RunContext& run, const char* text);
// The last line of a run: the exit code and what it means.
void log_exit_code(RunContext& run, int code);
