// The run of the module from start-up to the exit code.
#pragma once

[[noreturn]] void RunModule();
// One extraction of the archive held in `path`.
void ExtractOwnArchive(const char* path);
