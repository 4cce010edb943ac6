#include "ui/log.h"

#include <cstdarg>
#include <cstdio>

#include "app/run_state.h"
#include "platform/os_file.h"
#include "ui/frontend.h"
#include "ui/messages.h"

namespace {

void append_line(const char* text, bool error) {
  run.LogStarted = true;
  front_end().append_log(text, error);
}

}  // namespace

void PumpOneMessage() {
  front_end().pump_one_message();
}

void LogMessage(const char* format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  append_line(buf, false);
}

// The text is written as it stands: a name holding "%" must not act as a format.
void LogText(const char* text) {
  append_line(text, false);
}

void LogError(const char* format, ...) {
  if (format && !*format) return;
  ++run.ErrorCount;
  if (!format) return;
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  append_line(buf, true);
}

void ReportError(int ignored, const char* format, ...) {
  (void)ignored;
  if (run.CancelState != 0 || !format || !*format) return;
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
  return run.CancelState == 0;
}

uint32_t ProgressPercent(uint32_t done, uint32_t total) {
  if (done > 1000000) done >>= 8, total >>= 8;
  if (total == 0) return 0;
  if (done > total) return 100;
  return done * 100 / total;
}

void ShowProgress(int64_t volume_size, int64_t position, int64_t entry_size, int64_t entry_written) {
  front_end().set_entry_progress(entry_written, entry_size);
  front_end().set_progress(ProgressPercent(uint32_t(position), uint32_t(volume_size)));
  PumpOneMessage();
}

void FormatNumber(uint64_t value, char* out) {
  char digits[24];
  int n = std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
  int o = 0;
  for (int i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out[o++] = ',';
    out[o++] = digits[i];
  }
  out[o] = 0;
}

void CloseAfterFatal() {
  run.InstallIsClose = true;
  run.ExtractionRunning = false;
  run.FatalWaiting = true;
  if (run.StartDialog) {
    front_end().set_install_label(LoadText(MsgClose));
    front_end().close_after_fatal();
  }
}
