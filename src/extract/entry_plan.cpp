#include "extract/entry_plan.h"

#include <cstring>

#include "archive/archive.h"
#include "extract/extract.h"
#include "platform/os_text.h"
#include "sys/names.h"

namespace {

// The entry's name as it will reach the file system, below the current folder.
// The narrow name is what the listing, the log and the prompts show: where the
// entry has a Unicode name, which is the one written, it is that name
// converted, never the OEM name beside it (which may name another file). False
// when the name does not fit the 1023 bytes of a name once converted: a cut
// name would be another file's.
bool output_names(const FileHeader& h, char* shown_name, char* out_name, char16_t* out_wide_name) {
  bool fits = !h.name_cut;
  char converted[kNameSize * 4];
  oem_to_ansi(h.name, converted, sizeof converted);
  if (std::strlen(converted) >= kNameSize) fits = false;
  copy_bounded(shown_name, converted, kNameSize);
  char entry[kNameSize];
  copy_bounded(entry, shown_name, sizeof entry);
  char16_t wide_entry[kNameSize] = {};
  bool has_wide = (h.flags & kFileUnicode) && h.wide_name[0];
  if (has_wide) {
    safe_archive_path(h.wide_name, wide_entry);
    // A character the code page lacks comes out as its default character:
    // still nearer the name written than the OEM name is.
    wide_to_narrow(wide_entry, converted, sizeof converted);
    fits = !h.name_cut && std::strlen(converted) < kNameSize;
    if (fits) copy_bounded(entry, converted, sizeof entry);
  } else {
    os::cut_unsafe_start_as_ansi(h.name, entry);
  }
  safe_archive_path(entry, entry);
  copy_bounded(out_name, entry, kNameSize);
  if (has_wide)
    wide_copy_bounded(out_wide_name, wide_entry, kNameSize);
  else
    out_wide_name[0] = 0;
  return fits;
}

bool matches_a_mask(ExtractCommand& cmd, const char* name) {
  cmd.masks.rewind_strings();
  const char* mask;
  const char16_t* unused;
  while (cmd.masks.next_string(&mask, &unused))
    if (mask_match(mask, name)) return true;
  return false;
}

}  // namespace

EntryPlan plan_entry(ExtractCommand& cmd, const Archive& arc, char* out_name, char16_t* out_wide_name) {
  const FileHeader& h = arc.file;
  EntryPlan plan;
  plan.name_fits = output_names(h, plan.shown_name, out_name, out_wide_name);
  bool matched = matches_a_mask(cmd, out_name);
  if (arc.is_volume_label()) {
    plan.kind = EntryKind::Label;
    return plan;
  }
  if (h.flags & kFileVersion) matched = false;
  // Entries made on a Unix host carry their permission bits; kept before the
  // attributes are normalised.
  plan.unix_mode = h.host_os == 3 ? (h.attributes & 0777) : 0;
  plan.continuation = h.flags & kFileSplitBefore;
  plan.testing = cmd.command[0] == 'T';
  if (cmd.command[0] == 'L')
    plan.kind = plan.continuation ? EntryKind::Listed : EntryKind::List;
  else if (!matched)
    plan.kind = arc.is_solid ? EntryKind::DecodeOnly : EntryKind::Pass;
  else if (plan.testing)
    plan.kind = EntryKind::Test;
  else
    plan.kind = arc.is_directory() ? EntryKind::Folder : EntryKind::File;
  return plan;
}
