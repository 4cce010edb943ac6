// Creating an output file (or clearing the way for a folder), asking before
// an existing file is replaced.
#pragma once
#include <cstdint>

struct ExtractCommand;
class DiskFile;

bool create_output(ExtractCommand& cmd, DiskFile* file, char* name, uint32_t dos_time, int64_t size,
                   bool* user_skipped, int overwrite_mode, char16_t* wide);
bool free_short_alias(const char* name, const char16_t* wide);
