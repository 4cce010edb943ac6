// The run of the module from start-up to the exit code.
#pragma once

// `command_line`: the whole line, program name first, as Windows gives it.
[[noreturn]] void RunModule(const char* command_line);
// One extraction of the archive held in `path`.
void ExtractOwnArchive(const char* path);

// A start dialog that could not be made ends the run as a fatal error, with
// the reason on standard error and in the log file.
void CheckStartDialogResult(int result);
// The exit code at the normal end of a run: a cancelled run without another
// code gives UserBreak, and a run that never extracted cannot give Success.
int FinalExitCode();
