// The check of the module's own archive before anything happens: a damaged
// or cut installer, or a destination without room for it, ends the run here,
// before Delete=, Presetup and the first file.
#pragma once

class RunContext;
struct PreflightResult;

// The text of a refused installer (shared with the seal check).
constexpr char kInstallerDamagedText[] =
    "The installer is incomplete or damaged; nothing was installed. Download it again.";

// Before an installation into `destination` (the current folder by now):
// the archive whole, room for its files on that volume, and the password of
// its encrypted files (see settle_password). Hands the front end the plan of
// what will be written. True when the installation may go on; false when
// the user cancelled the password, and the installation stops here. Ends the
// run itself for a damaged archive (3), or no room (5 in a run that asks
// nobody, 255 when the user declines to go on).
bool check_before_install(RunContext& run, const char* destination);
// Before a listing or a test: the archive whole, else the run ends with 3.
void check_before_listing(RunContext& run);
// The walk over the headers of the archive in `module` and its present
// volumes (extract/preflight.h), quiet.
PreflightResult walk_own_archive(const char* module);
