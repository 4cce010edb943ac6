/*
 * Merges a run's exit code by priority, times the poll interval, and ends the process either after
 * closing a failed run's files or when memory runs out.
 */
#include "sys/error.h"

#include <cstdlib>
#include <new>

#include "platform/os_misc.h"
#include "sys/file_registry.h"
#include "sys/report.h"

void ErrorState::set(int code) {
  switch (code) {
    case Warning:
    case UserBreak:
      if (code_ == Success) code_ = code;
      break;
    case FatalError:
      // FatalError replaces only Success or Warning, so a UserBreak or a more specific code
      // already set stays.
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
  // Unsigned subtraction survives a clock wrap: reference 0xFFFFFFF0 and now 5 give 21.
  return now - poll_reference_ > 100;
}

void fatal_exit(Reporter& reporter, FileRegistry& files, int code) {
  reporter.set_exit_code(code);
  files.close_all();
  reporter.before_exit(code);
  os::exit_process(code);
}

void report_out_of_memory() {
  if (std::new_handler handler = std::get_new_handler()) handler();
  os::exit_process(OutOfMemory);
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
