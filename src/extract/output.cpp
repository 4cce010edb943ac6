#include "extract/output.h"

#include <cstdio>
#include <cstring>

#include "extract/extract.h"
#include "extract/output_file.h"
#include "platform/os_file.h"
#include "sys/disk_file.h"
#include "sys/error.h"
#include "sys/fs.h"
#include "sys/names.h"
#include "sys/report.h"

CreateOutcome create_output(ExtractionContext& ctx, OutputFile* file, char* name, uint32_t dos_time,
                            int64_t size, char16_t* wide) {
  auto outcome = [](bool made) { return made ? CreateOutcome::Created : CreateOutcome::Failed; };
  // A FIFO, socket or device is nothing an entry may replace, delete or
  // write into: the entry fails, the object stays.
  if (os::is_special_file(name, wide && *wide ? wide : nullptr)) return CreateOutcome::Failed;
  bool alias_tried = false;
  bool replacing = false;
  auto wide_or_null = [&]() -> const char16_t* { return wide && *wide ? wide : nullptr; };
  while (file_exists(name, wide_or_null())) {
    if (!alias_tried) {
      alias_tried = true;
      if (free_short_alias(ctx.reporter, ctx.files, name, wide_or_null())) continue;
    }
    char asked[kNameSize];
    copy_bounded(asked, name, sizeof asked);
    uint32_t attributes = get_file_attributes(name, wide_or_null());
    char answer = ctx.reporter.AskReplace(asked, wide_or_null(), uint32_t(size), dos_time);
    if (answer == 'Y') {
      // The existing file keeps its data, and its attributes too, until the
      // new file is complete and good: the prompt has just cleared them.
      replacing = file && os::is_plain_file(name, wide_or_null());
      if (replacing && attributes != kInvalidAttributes &&
          (attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem)))
        set_file_attributes(name, wide_or_null(), attributes);
      break;
    }
    if (answer == 'N' || answer == 0) return CreateOutcome::Skipped;
    if (answer == 'C') return CreateOutcome::Cancelled;
    // 'R': a bare new name stays in the entry's folder; one with a folder replaces the whole name.
    const char* typed = asked;
    if (name_part(typed) == typed) {
      char* old_name = name_part(name);
      size_t prefix = size_t(old_name - name);
      copy_bounded(old_name, typed, kNameSize - prefix);
    } else {
      copy_bounded(name, typed, kNameSize);
    }
    if (wide) wide[0] = 0;
  }
  if (replacing) {
    if (file->replace(name, wide_or_null())) return CreateOutcome::Created;
    // The new data goes beside the old file first, so that a failure cannot
    // cost the old one: a folder that takes no new file leaves it as it is.
    if (os::is_permission_error(os::get_last_error()))
      ctx.reporter.LogMessage(
          "%s: its folder does not allow this user to add files, so it cannot be replaced safely; "
          "it was left as it is",
          name);
    return CreateOutcome::Failed;
  }
  if (file && file->create(name, wide_or_null())) return CreateOutcome::Created;
  clear_attributes(name, wide_or_null());
  create_path(name, wide_or_null(), true);
  if (file) return outcome(file->create(name, wide_or_null()));
  return outcome(delete_file(name, wide_or_null()));
}

bool free_short_alias(Reporter& reporter, FileRegistry& files, const char* name, const char16_t* wide) {
  FoundFile found;
  if (!find_one_file(name, wide, found)) return false;
  if (!found.name[0] || !found.short_name[0]) return false;
  const char* long_part = name_part(found.name);
  if (compare_no_case(long_part, found.short_name) == 0) return false;
  if (compare_no_case(name_part(name), found.short_name) != 0) return false;

  char temp[kNameSize];
  bool free_name = false;
  for (int n = 0; n < 10000; n += 123) {
    copy_bounded(temp, name, sizeof temp);
    char* part = name_part(temp);
    std::snprintf(part, sizeof temp - size_t(part - temp), "rtmp%d", n);
    if (!file_exists(temp, nullptr)) {
      free_name = true;
      break;
    }
  }
  if (!free_name) return false;
  char long_name[kNameSize];
  copy_bounded(long_name, name, sizeof long_name);
  char* part = name_part(long_name);
  copy_bounded(part, long_part, sizeof long_name - size_t(part - long_name));
  if (!move_file(long_name, temp)) return false;
  DiskFile placeholder(reporter, files);
  bool created = !file_exists(name, nullptr) && placeholder.create_file(name, nullptr);
  move_file(temp, long_name);
  if (created) placeholder.close_and_delete();
  return true;
}
