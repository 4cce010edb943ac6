// Turns a folder on disk into archive entries.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "qoxpack/archive_writer.h"

namespace qoxpack {

struct ScanOptions {
  bool unix_modes = true;   // host OS 3 with permission bits; else Windows attributes
  bool utf8_names = false;  // Unicode names as UTF-8 instead of the encoded form
  // The archive has no link entries: a symbolic link is passed over with a
  // warning unless this says to store what it points to.
  bool follow_links = false;
  std::function<void(const std::string&)> warn;  // warnings (null: none)
};

// Adds `path` (a file or a folder, recursively) under the archive name `base`
// (empty for the top level). Folders come before their contents; names sorted.
// Sockets, pipes and devices are passed over.
bool scan_path(const std::string& path, const std::string& base, const ScanOptions& options,
               std::vector<Entry>& entries, std::string& error);
uint32_t dos_time_from_unix(int64_t seconds);

}  // namespace qoxpack
