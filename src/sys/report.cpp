#include "sys/report.h"

#include <cstdarg>
#include <cstdio>

#include "platform/os_file.h"

namespace {
constinit ReportHooks hooks;
}  // namespace

void set_report_hooks(const ReportHooks& h) {
  hooks = h;
}

const char* LoadText(int id) {
  return hooks.load_text ? hooks.load_text(id) : "";
}

void LogMessage(const char* format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  LogText(buf);
}

void LogText(const char* text) {
  if (hooks.log_line) hooks.log_line(text, false);
}

void LogError(const char* format, ...) {
  if (format && !*format) return;
  if (hooks.count_error) hooks.count_error();
  if (!format) return;
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (hooks.log_line) hooks.log_line(buf, true);
}

void ReportError(int ignored, const char* format, ...) {
  (void)ignored;
  if (run_cancelled() || !format || !*format) return;
  uint32_t saved = os::get_last_error();
  char buf[4096];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  LogError("%s", buf);
  if (saved) os::set_last_error(saved);
}

bool LogFileStep(const char* name, bool skipping) {
  LogMessage(LoadText(skipping ? MsgSkipping : MsgExtracting), name);
  PumpOneMessage();
  return !run_cancelled();
}

void ShowProgress(int64_t volume_size, int64_t position, int64_t entry_size, int64_t entry_written) {
  if (hooks.progress) hooks.progress(volume_size, position, entry_size, entry_written);
}

void PumpOneMessage() {
  if (hooks.pump) hooks.pump();
}

bool run_cancelled() {
  return hooks.cancelled && hooks.cancelled();
}

bool AskPassword(char* out, const char* file_name) {
  if (hooks.ask_password) return hooks.ask_password(out, file_name);
  out[0] = 0;
  return false;
}

bool AskNextVolume(char* name) {
  return hooks.ask_next_volume && hooks.ask_next_volume(name);
}

char AskReplace(char* name, const char16_t* wide, uint32_t size, uint32_t dos_time) {
  return hooks.ask_replace ? hooks.ask_replace(name, wide, size, dos_time) : 0;
}

bool AskRetry(const char* text, const char* caption) {
  return hooks.ask_retry && hooks.ask_retry(text, caption);
}

void before_fatal_exit(int code) {
  if (hooks.before_exit) hooks.before_exit(code);
}
