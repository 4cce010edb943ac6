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

// Notes an encrypted file and keeps the smallest one that a password can be
// tried on by itself.
void note_encrypted(const Archive& arc, const char* volume, const char* name, PreflightResult& result) {
  const auto& h = arc.file;
  if (!result.encrypted_files) copy_bounded(result.encrypted_name, name, sizeof result.encrypted_name);
  result.encrypted_files = true;
  ++result.encrypted_count;
  bool alone = !(h.flags & (kFileSplitBefore | kFileSplitAfter | kFileSolid));
  bool known_method = h.method == kMethodStored || h.unpack_version == 29 || h.unpack_version == 36;
  if (!alone || !known_method || h.unpacked_size > kMaxProbeSize) return;
  PasswordProbe& probe = result.probe;
  if (probe.found && probe.size <= h.unpacked_size) return;
  probe.found = true;
  copy_bounded(probe.volume, volume, sizeof probe.volume);
  probe.header_offset = arc.current_pos;
  probe.size = h.unpacked_size;
  copy_bounded(probe.name, name, sizeof probe.name);
}

// What the walk has seen of the files' data, for a guess at the files of a
// volume that is not here: as many packed bytes as the last volume that is,
// unpacking as the files seen so far did, less what the entry going on into
// it still has to write.
struct DataSeen {
  int64_t whole_unpacked = 0, whole_packed = 0;    // files that lie in the volumes seen
  int64_t going_on_size = 0, going_on_packed = 0;  // the entry going on into the next volume

  void file(const Archive& arc, bool continuation) {
    const auto& h = arc.file;
    if (!continuation) {
      going_on_size = h.unpacked_size;
      going_on_packed = 0;
    }
    going_on_packed += h.packed_size;
    if (h.flags & kFileSplitAfter) return;
    if (!(h.flags & kFileSplitBefore)) {
      whole_unpacked += h.unpacked_size;
      whole_packed += h.packed_size;
    }
    going_on_size = going_on_packed = 0;
  }
  int64_t guess(int64_t volume_length) const {
    double ratio = whole_packed > 0 ? double(whole_unpacked) / double(whole_packed) : 1.0;
    double rest = double(going_on_size) - ratio * double(going_on_packed);
    double bytes = ratio * double(volume_length) - (rest > 0 ? rest : 0);
    return bytes > 0 ? int64_t(bytes) : 0;
  }
};

// The walk over the headers of the archive open in `arc` (found in `volume`)
// and of the present volumes after it.
void walk(ExtractCommand& cmd, Archive& arc, char* volume, PreflightResult& result) {
  char out_name[kNameSize];
  char16_t out_wide_name[kNameSize];
  bool entry_continues = false;
  DataSeen seen;
  for (int volumes = 1;;) {
    int size = arc.read_header();
    if (arc.damage()) {
      refuse(result, volume, arc.damage_offset(), arc.damage());
      return;
    }
    bool next_volume = false;
    if (size <= 0) {
      // The archive ends here, unless an entry goes on in the next volume.
      if (!entry_continues) return;
      next_volume = true;
    } else if (arc.current_type == BlockFile || arc.current_type == BlockService) {
      if (arc.next_pos > arc.length()) {
        refuse(result, volume, arc.current_pos, "the entry's data runs past the end of the file");
        return;
      }
      if (arc.current_type == BlockFile) {
        EntryPlan plan = plan_entry(cmd, arc, out_name, out_wide_name);
        bool file = plan.kind == EntryKind::File && !plan.continuation;
        if (file && arc.file.unpacked_size > 0) {
          result.file_bytes += arc.file.unpacked_size;
          ++result.file_count;
          result.file_sizes.push_back(arc.file.unpacked_size);
        }
        if (file && (arc.file.flags & kFileEncrypted)) note_encrypted(arc, volume, out_name, result);
        if (plan.kind != EntryKind::Label) entry_continues = arc.file.flags & kFileSplitAfter;
        if (plan.kind == EntryKind::File) seen.file(arc, plan.continuation);
      }
    } else if (arc.current_type == BlockEnd) {
      if (!(arc.end.flags & kEndNextVolume)) return;
      next_volume = true;
    }
    if (!next_volume) {
      arc.seek_next_block();
      continue;
    }
    // A later volume that is not here is asked for when the extraction
    // reaches it; one that is here must be whole now.
    int64_t last_length =
        arc.length() - arc.archive_start;  // the module before an installer's archive is no data
    if (++volumes > kMaxVolumes) return;
    if (!open_next_volume(arc, volume)) {
      result.volume_missing = true;
      result.missing_estimate = seen.guess(last_length);
      return;
    }
    bool is_volume = arc.is_archive(true);
    if (arc.damage()) {
      refuse(result, volume, arc.damage_offset(), arc.damage());
      return;
    }
    if (!is_volume) {
      refuse(result, volume, 0, "no archive in this volume");
      return;
    }
    entry_continues = false;
  }
}

// Opens `name` as the walk reads it: quietly, damage kept for the result.
// False (and nothing learnt) when it holds no archive or one whose headers
// are encrypted.
bool open_walked(Archive& arc, const char* name, const char16_t* wide, char* volume,
                 PreflightResult& result) {
  arc.set_quiet(true);
  arc.set_report_errors(false);
  if (!arc.open_file(name, wide)) return false;
  copy_bounded(volume, arc.file_name(), kNameSize);
  bool found = arc.is_archive(true);
  if (arc.damage()) {
    refuse(result, volume, arc.damage_offset(), arc.damage());
    return false;
  }
  if (!found) return false;
  if (arc.encrypted_headers) {
    result.sizes_known = false;
    return false;
  }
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
  char volume[kNameSize];
  if (open_walked(arc, name, wide, volume, result)) walk(cmd, arc, volume, result);
  return result;
}

PreflightResult preflight_volumes_from(const char* name) {
  PreflightResult result;
  ExtractCommand cmd;
  cmd.masks.add_string("*");
  Reporter quiet;  // the walk tells nobody anything
  FileRegistry files;
  Archive arc(quiet, files);
  char volume[kNameSize];
  if (open_walked(arc, name, nullptr, volume, result))
    walk(cmd, arc, volume, result);
  else
    result.sizes_known = false;
  return result;
}

int64_t room_needed(const PreflightResult& result) {
  return result.file_bytes + result.file_bytes / 100 + result.file_count * kClusterSize;
}
