// The run of the module from start-up to the exit code.
#pragma once

class RunContext;

// `command_line`: the whole line, program name first, as Windows gives it.
[[noreturn]] void RunModule(const char* command_line);
// One extraction of the archive held in `path`; a run that fails in it ends.
void ExtractOwnArchive(RunContext& run, const char* path);
// A run that failed below (Reporter::fail) ends here, with its exit code.
void end_if_failed(RunContext& run);

// A start dialog that could not be made ends the run as a fatal error, with
// the reason on standard error and in the log file.
void check_start_dialog_result(RunContext& run, int result);
// The exit code at the normal end of a run: a cancelled run without another
// code gives UserBreak, and a run that never extracted cannot give Success.
int final_exit_code(RunContext& run);
