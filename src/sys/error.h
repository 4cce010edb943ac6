// Exit codes, the error state of a run, and the end of a failed run.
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
// Reporter::poll_due. The run's Reporter holds it.
class ErrorState {
 public:
  // Merges a code: see Reporter::set_exit_code.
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

class FileRegistry;
class Reporter;

// The end of a failed run: closes every file of `files` (deleting half-written
// outputs), lets the user read the log (Reporter::before_exit), and ends the
// process with `code`. Only the app layer calls it.
[[noreturn]] void fatal_exit(Reporter& reporter, FileRegistry& files, int code);

// Memory that cannot be had is the one failure that ends the process where it
// is met: the new-handler that the app installed reports it and ends the run;
// without one the process ends with OutOfMemory at once.
[[noreturn]] void report_out_of_memory();

// Allocation helpers that never return null: failure is report_out_of_memory.
void* checked_alloc(size_t size);
void* checked_realloc(void* block, size_t size);
