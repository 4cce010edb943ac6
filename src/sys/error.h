// Process-wide error state, exit codes and the fatal path.
#pragma once
#include <cstddef>
#include <cstdint>

enum ExitCode : int {
  Success = 0,
  Warning = 1,
  FatalError = 2,
  CorruptData = 3,
  WriteError = 5,
  OpenError = 6,
  OutOfMemory = 8,
  CreateError = 9,
  UserBreak = 255,
};

// The error state of one run: its exit code so far, and the clock of
// poll_user_break. The run owns it.
class ErrorState {
 public:
  // Merges a code: see set_exit_code.
  void set(int code);
  int code() const { return code_; }
  void reset() { code_ = Success; }
  // False during the first 100 ms (by `now`, in ms) after the first call.
  bool poll_due(uint32_t now);

 private:
  int code_ = Success;
  bool poll_started_ = false;
  uint32_t poll_reference_ = 0;
};

// The run's error state, through its Reporter (sys/report.h).
// Merges a code into the error state: a warning never hides an error, a fatal
// error replaces only a warning, the specific errors replace each other.
void set_exit_code(int code);
int exit_code();
// Back to Success (at every run start).
void reset_error_state();

// Closes every open file (deleting half-written outputs), lets the user read the
// log, and ends the process with `code`.
[[noreturn]] void fatal_exit(int code);
[[noreturn]] void report_out_of_memory();
[[noreturn]] void report_read_error(const char* name);
[[noreturn]] void report_seek_error(const char* name);
[[noreturn]] void report_close_error(const char* name);
[[noreturn]] void report_write_error(const char* name);
bool ask_write_retry(const char* name);
void report_open_message(const char* name);
void report_create_message(const char* name);

// Ends the run with UserBreak once the user has cancelled; pumps one window
// message. Quiet during the first 100 ms after its first call.
void poll_user_break();

// Allocation helpers that never return null: failure is report_out_of_memory.
void* checked_alloc(size_t size);
void* checked_realloc(void* block, size_t size);
