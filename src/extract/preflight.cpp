#include "extract/preflight.h"

#include <cstdio>

#include "archive/archive.h"
#include "archive/volume.h"
#include "extract/entry_plan.h"
#include "extract/extract.h"
#include "sys/file_registry.h"
#include "sys/fs.h"
#include "sys/names.h"
#include "sys/report.h"

namespace {

constexpr int64_t kClusterSize = 4096;
constexpr int kMaxVolumes = 10000;

void refuse(PreflightResult& result, const char* volume, int64_t offset, const char* what) {
  result.damaged = true;
  std::snprintf(result.detail, sizeof result.detail, "%s, header at offset %lld: %s", volume,
                static_cast<long long>(offset), what);
}

// Opens the volume after `volume` (its name is advanced in place) as the
// extraction would look for it; false when it is not there.
bool open_next_volume(Archive& arc, char* volume) {
  bool new_numbering = arc.main.flags & kMainNewNumbering;
  char next[kNameSize];
  copy_bounded(next, volume, sizeof next);
  next_volume_name(next, !new_numbering);
  if (!file_exists(next, nullptr)) {
    copy_bounded(next, volume, sizeof next);
    next_volume_name(next, true);
    if (!file_exists(next, nullptr)) return false;
  }
  arc.close();
  if (!arc.open_file(next, nullptr)) return false;
  copy_bounded(volume, next, kNameSize);
  return true;
}

}  // namespace

PreflightResult preflight_archive(ExtractCommand& cmd) {
  PreflightResult result;
  cmd.archives.rewind_strings();
  const char* name;
  const char16_t* wide;
  if (!cmd.archives.next_string(&name, &wide)) return result;

  Reporter quiet;  // the walk tells nobody anything
  FileRegistry files;
  Archive arc(quiet, files);
  arc.set_quiet(true);
  arc.set_report_errors(false);
  if (!arc.open_file(name, wide)) return result;
  char volume[kNameSize];
  copy_bounded(volume, arc.file_name(), sizeof volume);
  bool found = arc.is_archive(true);
  if (arc.damage()) {
    refuse(result, volume, arc.damage_offset(), arc.damage());
    return result;
  }
  if (!found) return result;
  if (arc.encrypted_headers) {
    result.sizes_known = false;
    return result;
  }

  char out_name[kNameSize];
  char16_t out_wide_name[kNameSize];
  bool entry_continues = false;
  for (int volumes = 1;;) {
    int size = arc.read_header();
    if (arc.damage()) {
      refuse(result, volume, arc.damage_offset(), arc.damage());
      return result;
    }
    bool next_volume = false;
    if (size <= 0) {
      // The archive ends here, unless an entry goes on in the next volume.
      if (!entry_continues) return result;
      next_volume = true;
    } else if (arc.current_type == BlockFile || arc.current_type == BlockService) {
      if (arc.next_pos > arc.length()) {
        refuse(result, volume, arc.current_pos, "the entry's data runs past the end of the file");
        return result;
      }
      if (arc.current_type == BlockFile) {
        EntryPlan plan = plan_entry(cmd, arc, out_name, out_wide_name);
        if (plan.kind == EntryKind::File && !plan.continuation && arc.file.unpacked_size > 0) {
          result.file_bytes += arc.file.unpacked_size;
          ++result.file_count;
        }
        if (plan.kind != EntryKind::Label) entry_continues = arc.file.flags & kFileSplitAfter;
      }
    } else if (arc.current_type == BlockEnd) {
      if (!(arc.end.flags & kEndNextVolume)) return result;
      next_volume = true;
    }
    if (!next_volume) {
      arc.seek_next_block();
      continue;
    }
    // A later volume that is not here is asked for when the extraction
    // reaches it; one that is here must be whole now.
    if (++volumes > kMaxVolumes || !open_next_volume(arc, volume)) return result;
    bool is_volume = arc.is_archive(true);
    if (arc.damage()) {
      refuse(result, volume, arc.damage_offset(), arc.damage());
      return result;
    }
    if (!is_volume) {
      refuse(result, volume, 0, "no archive in this volume");
      return result;
    }
    entry_continues = false;
  }
}

int64_t room_needed(const PreflightResult& result) {
  return result.file_bytes + result.file_bytes / 100 + result.file_count * kClusterSize;
}
