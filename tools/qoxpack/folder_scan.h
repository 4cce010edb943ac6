// Turns a folder on disk into archive entries.
#pragma once
#include <string>
#include <vector>

#include "qoxpack/archive_writer.h"

namespace qoxpack {

struct ScanOptions {
  bool unix_modes = true;   // host OS 3 with permission bits; else Windows attributes
  bool utf8_names = false;  // Unicode names as UTF-8 instead of the encoded form
};

// Adds `path` (a file or a folder, recursively) under the archive name `base`
// (empty for the top level). Folders come before their contents; names sorted.
bool scan_path(const std::string& path, const std::string& base, const ScanOptions& options,
               std::vector<Entry>& entries, std::string& error);
uint32_t dos_time_from_unix(int64_t seconds);

}  // namespace qoxpack
