// The check of the module's own archive before anything happens: a damaged
// or cut installer, or a destination without room for it, ends the run here,
// before Delete=, Presetup and the first file.
#pragma once

class RunContext;

// The text of a refused installer (shared with the seal check).
constexpr char kInstallerDamagedText[] =
    "The installer is incomplete or damaged; nothing was installed. Download it again.";

// Before an installation into `destination` (the current folder by now):
// the archive whole, and room for its files on that volume. Returns when the
// run may go on; otherwise the run ends (3 damaged; 5 no room in a run that
// asks nobody, 255 when the user declines to go on).
void check_before_install(RunContext& run, const char* destination);
// Before a listing or a test: the archive whole, else the run ends with 3.
void check_before_listing(RunContext& run);
