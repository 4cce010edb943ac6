// The first check of a run: the installer's seal (archive/seal.h). It comes
// before the start dialog, the script and a list or test run, so that a cut
// or damaged download is refused before anything is shown or written.
#pragma once

class RunContext;

// Ends the run with CorruptData when the module carries a seal that its file
// (run.ModuleFileName) does not match; returns otherwise (also for a module
// that qoxpack did not seal, and for a file that cannot be opened, which the
// extraction then reports). An unattended run (run.QuietMode) shows no box:
// the text goes to standard error; in either case it goes to the log file.
void check_installer_seal(RunContext& run);
