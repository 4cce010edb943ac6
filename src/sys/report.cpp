#include "sys/report.h"

#include <cstdarg>
#include <cstdio>

#include "platform/os_file.h"

void Reporter::LogMessage(const char* format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  LogText(buf);
}

void Reporter::log_error_v(const char* format, va_list ap) {
  if (format && !*format) return;
  count_error();
  if (!format) return;
  char buf[1024];
  std::vsnprintf(buf, sizeof buf, format, ap);
  log_line(buf, true);
}

void Reporter::LogError(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  log_error_v(format, ap);
  va_end(ap);
}

void Reporter::ReportError(int ignored, const char* format, ...) {
  (void)ignored;
  if (cancelled() || !format || !*format) return;
  uint32_t saved = os::get_last_error();
  char buf[4096];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  LogError("%s", buf);
  if (saved) os::set_last_error(saved);
}

bool Reporter::LogFileStep(const char* name, bool skipping) {
  LogMessage(LoadText(skipping ? MsgSkipping : MsgExtracting), name);
  PumpOneMessage();
  return !cancelled();
}

namespace {
// Interim: see set_current_reporter.
Reporter quiet_reporter;
Reporter* current = &quiet_reporter;
}  // namespace

void set_current_reporter(Reporter* reporter) {
  current = reporter ? reporter : &quiet_reporter;
}

Reporter& current_reporter() {
  return *current;
}

const char* LoadText(int id) {
  return current->LoadText(id);
}

void LogMessage(const char* format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  current->LogText(buf);
}

void LogText(const char* text) {
  current->LogText(text);
}

void LogError(const char* format, ...) {
  if (format && !*format) return;
  current->count_error();
  if (!format) return;
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  current->log_line(buf, true);
}

void ReportError(int ignored, const char* format, ...) {
  if (!format || !*format) return;
  char buf[4096];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  current->ReportError(ignored, "%s", buf);
}

bool LogFileStep(const char* name, bool skipping) {
  return current->LogFileStep(name, skipping);
}

void ShowProgress(int64_t volume_size, int64_t position, int64_t entry_size, int64_t entry_written) {
  current->ShowProgress(volume_size, position, entry_size, entry_written);
}

void PumpOneMessage() {
  current->PumpOneMessage();
}

bool run_cancelled() {
  return current->cancelled();
}

bool AskPassword(char* out, const char* file_name) {
  return current->AskPassword(out, file_name);
}

bool AskNextVolume(char* name) {
  return current->AskNextVolume(name);
}

char AskReplace(char* name, const char16_t* wide, uint32_t size, uint32_t dos_time) {
  return current->AskReplace(name, wide, size, dos_time);
}

bool AskRetry(const char* text, const char* caption) {
  return current->AskRetry(text, caption);
}

void before_fatal_exit(int code) {
  current->before_exit(code);
}
