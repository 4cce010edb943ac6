// The plan of one file block: what the extraction (or the check before it)
// is to do with the entry, decided once from its header and the command,
// before any work on it.
#pragma once
#include <cstdint>

#include "sys/text.h"

class Archive;
struct ExtractCommand;

enum class EntryKind {
  Label,       // a volume label: passed over as it stands
  List,        // a line of the listing
  Listed,      // a split entry's continuation: listed in its first volume
  Pass,        // not wanted: its data is stepped over
  DecodeOnly,  // not wanted, but the solid stream needs its data decoded
  Test,        // decoded and checked, nothing written
  Folder,      // a folder made
  File,        // a file written
};

struct EntryPlan {
  EntryKind kind = EntryKind::Pass;
  bool testing = false;       // a test run: nobody is asked, nothing written
  bool continuation = false;  // its data began in an earlier volume
  bool name_fits = true;
  uint32_t unix_mode = 0;
  // The header's name in the ANSI code page, for messages about its data.
  char shown_name[kNameSize] = {};
};

// Plans the file block the archive has just read. The entry's name as it
// will reach the file system goes to `out_name` and `out_wide_name` (1024
// units each; the wide name empty when there is none).
EntryPlan plan_entry(ExtractCommand& cmd, const Archive& arc, char* out_name, char16_t* out_wide_name);
