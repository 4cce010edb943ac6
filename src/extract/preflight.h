// The check before anything is installed: a walk over every header of the
// archive (and of the later volumes that are present), seeking over the
// packed data without decoding it. It finds a file cut inside a header or
// inside an entry's data, a header that cannot be one (shorter than a header,
// or not leading past itself), a present volume that is not one, and adds up
// what the extraction of the same command will write.
//
// A header whose CRC fails is not refused here: the extraction takes it as
// read, says so and ends with a warning, and installers rely on that. A
// sealed installer is refused for any changed byte by its seal.
//
// What it cannot find: a file cut exactly at a block boundary with nothing
// after the cut that would have said more follows. An archive may end
// without its end block, so such a file reads as a whole, shorter archive.
#pragma once
#include <cstdint>

#include "sys/text.h"

struct ExtractCommand;

struct PreflightResult {
  bool damaged = false;
  // Where and what: the volume, the header's offset, the fault (a log line).
  char detail[kNameSize + 160] = {};
  // Unpacked bytes and number of the files the command writes.
  int64_t file_bytes = 0;
  int64_t file_count = 0;
  // False when the headers are encrypted: nothing was walked or added up.
  bool sizes_known = true;
};

// Walks the first archive of `cmd` as the extraction with `cmd` would.
// Reports nothing itself and asks nobody anything; an archive that cannot be
// opened or holds no archive is left to the extraction, which reports it.
PreflightResult preflight_archive(ExtractCommand& cmd);

// Room the files need on disk: their sizes, 1 % for the file system's own
// records, and a cluster a file for the part of a cluster each one leaves.
int64_t room_needed(const PreflightResult& result);
