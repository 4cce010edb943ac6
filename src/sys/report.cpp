/*
 * Formats messages into fixed stack buffers with vsnprintf and passes the text to the run's
 * protected hooks. Each path checks failure_ first. Once fail() has stored a code, nothing more is
 * logged, counted or asked, and a later fail() leaves the first code in place.
 */
#include "sys/report.h"

#include <cstdarg>
#include <cstdio>

#include "platform/os_file.h"
#include "platform/os_misc.h"

void Reporter::LogMessage(const char* format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  LogText(buf);
}

void Reporter::log_error_v(const char* format, va_list ap) {
  // An empty format returns before counting anything; a null format counts one error and writes no
  // line.
  if (failure_ || (format && !*format)) return;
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
  if (is_cancelled() || !format || !*format) return;
  // The last error is saved before formatting and logging and restored afterwards, so the caller
  // still sees the value it had. A saved value of zero is not restored.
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
  return !is_cancelled();
}

bool Reporter::AskPassword(char* out, const char* file_name) {
  if (failure_) {
    out[0] = 0;
    return false;
  }
  return ask_password(out, file_name);
}

bool Reporter::poll_due() {
  return errors_.poll_due(os::tick_count());
}

void Reporter::fail(int code) {
  if (failure_) return;
  errors_.set(code);
  failure_ = code;
}
