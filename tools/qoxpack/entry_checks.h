// Checks on the entries as a whole before they are packed: what a user would
// only find out when an installer quietly leaves a file out.
#pragma once
#include <string>
#include <vector>

#include "qoxpack/archive_writer.h"

namespace qoxpack {

// An entry's name as the user wrote it: UTF-8 with "\" between folders.
std::string entry_name_utf8(const Entry& entry);

// Two entries that a case-blind file system (Windows) takes for the same
// file: the later one overwrites the earlier or cannot be made beside it. Names differing only in letter case
// (ASCII and the common Unicode letters) and names given twice; two folders
// that meet are merged and make no clash.
struct NameClash {
  std::string first, second;
  bool same_bytes;  // the very same name twice, not only a case difference
};
std::vector<NameClash> case_clashes(const std::vector<Entry>& entries);

}  // namespace qoxpack
