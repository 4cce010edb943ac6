#include "sys/error.h"

#include <cstdio>
#include <cstdlib>

#include "platform/os_file.h"
#include "platform/os_misc.h"
#include "sys/disk_file.h"
#include "sys/report.h"
#include "sys/text.h"

void ErrorState::set(int code) {
  switch (code) {
    case Warning:
    case UserBreak:
      if (code_ == Success) code_ = code;
      break;
    case FatalError:
      if (code_ == Success || code_ == Warning) code_ = code;
      break;
    default:
      code_ = code;
  }
}

bool ErrorState::poll_due(uint32_t now) {
  if (!poll_started_) {
    poll_started_ = true;
    poll_reference_ = now;
  }
  return now - poll_reference_ > 100;
}

void set_exit_code(int code) {
  current_reporter().set_exit_code(code);
}

int exit_code() {
  return current_reporter().exit_code();
}

void reset_error_state() {
  current_reporter().reset_error_state();
}

void fatal_exit(int code) {
  set_exit_code(code);
  close_all_files();
  before_fatal_exit(code);
  os::exit_process(code);
}

void report_out_of_memory() {
  LogError("%s", LoadText(MsgNoMemory));
  fatal_exit(OutOfMemory);
}

void report_read_error(const char* name) {
  ReportError(0, LoadText(MsgReadError), name);
  fatal_exit(FatalError);
}

// The seek error has no text of its own (message 516 is not in the table).
void report_seek_error(const char* name) {
  (void)name;
  fatal_exit(FatalError);
}

void report_close_error(const char* name) {
  ReportError(0, LoadText(MsgCloseError), name);
  fatal_exit(FatalError);
}

void report_write_error(const char* name) {
  ReportError(0, LoadText(MsgWriteError), name);
  fatal_exit(WriteError);
}

bool ask_write_retry(const char* name) {
  char text[1024 + 256];
  char format[256];
  copy_bounded(format, LoadText(MsgWriteError), sizeof format);
  std::snprintf(text, sizeof text, format, name);
  uint32_t saved = os::get_last_error();
  bool retry = AskRetry(text, LoadText(MsgError));
  os::set_last_error(saved);
  return retry;
}

void report_open_message(const char* name) {
  ReportError(0, LoadText(MsgCannotOpen), name);
}
void report_create_message(const char* name) {
  ReportError(0, LoadText(MsgCannotCreate), name);
}

void poll_user_break() {
  if (!current_reporter().poll_due()) return;
  if (run_cancelled()) {
    set_exit_code(UserBreak);
    fatal_exit(UserBreak);
  }
  PumpOneMessage();
}

void* checked_alloc(size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) report_out_of_memory();
  return p;
}

void* checked_realloc(void* block, size_t size) {
  void* p = std::realloc(block, size ? size : 1);
  if (!p) report_out_of_memory();
  return p;
}
