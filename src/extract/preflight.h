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
#include <vector>

#include "sys/text.h"

struct ExtractCommand;

// The encrypted entry a password is tried on before anything is installed:
// one whose data starts a stream of its own (not solid with the one before)
// and lies wholly in one present volume, the smallest such one.
struct PasswordProbe {
  bool found = false;
  char volume[kNameSize] = {};
  int64_t header_offset = 0;
  int64_t size = 0;
  char name[kNameSize] = {};  // as the extraction names it to the user
};

// The largest probe worth decoding before the installation starts.
constexpr int64_t kMaxProbeSize = int64_t(64) << 20;

struct PreflightResult {
  bool damaged = false;
  // Where and what: the volume, the header's offset, the fault (a log line).
  char detail[kNameSize + 160] = {};
  // Unpacked bytes and number of the files the command writes.
  int64_t file_bytes = 0;
  int64_t file_count = 0;
  // Those files' unpacked sizes, in the order the extraction meets them.
  std::vector<int64_t> file_sizes;
  // False when the headers are encrypted: nothing was walked or added up.
  bool sizes_known = true;
  // The walk stopped at a later volume that is not here: the extraction will
  // ask for it, and the files that start there are not in the sums. A guess
  // of their bytes: as much as the last volume that is here unpacks to.
  bool volume_missing = false;
  int64_t missing_estimate = 0;
  // Some file's data is encrypted (the first one's name, as the extraction
  // names it); `probe` is the one to try a password on.
  bool encrypted_files = false;
  int64_t encrypted_count = 0;
  char encrypted_name[kNameSize] = {};
  PasswordProbe probe;
};

// Walks the first archive of `cmd` as the extraction with `cmd` would.
// Reports nothing itself and asks nobody anything; an archive that cannot be
// opened or holds no archive is left to the extraction, which reports it.
PreflightResult preflight_archive(ExtractCommand& cmd);
// The same walk from a later volume of a set (one that was not here for the
// first walk), over it and the present volumes after it; the data of an
// entry that began in an earlier volume is not counted again.
PreflightResult preflight_volumes_from(const char* volume);

// Room the files need on disk: their sizes, 1 % for the file system's own
// records, and a cluster a file for the part of a cluster each one leaves.
int64_t room_needed(const PreflightResult& result);
