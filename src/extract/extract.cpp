#include "extract/extract.h"

#include <cstdio>
#include <cstring>

#include "archive/archive.h"
#include "archive/packed_stream.h"
#include "archive/volume.h"
#include "decode/decoder.h"
#include "extract/output.h"
#include "extract/service_blocks.h"
#include "sys/error.h"
#include "sys/fs.h"
#include "sys/names.h"
#include "sys/report.h"

ExtractCommand::ExtractCommand() = default;

ExtractCommand::~ExtractCommand() {
  masks.clear_strings();
  archives.clear_strings();
  secure_zero(password, sizeof password);
  secure_zero(output_folder, sizeof output_folder);
  secure_zero(output_wide_folder, sizeof output_wide_folder);
}

ExtractionContext::ExtractionContext() : stream(std::make_unique<PackedStream>()) {
  decoder = std::make_unique<Decoder>(*stream);
  decoder->initialise();
}

ExtractionContext::~ExtractionContext() {
  decoder.reset();
  secure_zero(password, sizeof password);
}

void extract_archives(ExtractionContext& ctx, ExtractCommand& cmd) {
  cmd.archives.rewind_strings();
  const char* name;
  const char16_t* wide;
  while (cmd.archives.next_string(&name, &wide)) extract_archive(ctx, cmd, name, wide);
  apply_folder_modes();
  if (ctx.extracted_count == 0) set_exit_code(Warning);
}

void extract_archive(ExtractionContext& ctx, ExtractCommand& cmd, const char* name, const char16_t* wide) {
  copy_bounded(ctx.arc_name, name, kNameSize);
  if (wide)
    wide_copy_bounded(ctx.arc_wide_name, wide, kNameSize);
  else
    ctx.arc_wide_name[0] = 0;

  Archive arc;
  arc.share_write = cmd.share_write;
  arc.use_password(cmd.password);
  if (!arc.open_logged(name, wide)) {
    set_exit_code(OpenError);
    return;
  }
  if (!arc.is_archive(true)) {
    if (has_extension(name, "qox")) set_exit_code(Warning);
    return;
  }
  // A wrong password for encrypted headers closes the archive during the
  // look-ahead (message 112 and its exit code are out already).
  if (!arc.is_open()) return;
  if (cmd.password[0]) copy_bounded(ctx.password, cmd.password, sizeof ctx.password);
  ctx.entry_continues = false;
  ctx.last_extracted = false;
  ctx.after_authenticity = false;
  for (int n = arc.read_header(); process_block(ctx, cmd, arc, n); n = arc.read_header()) {
  }
}

namespace {

// The entry's name as it will reach the file system, below the current folder.
// The narrow name is what the listing, the log and the prompts show: where the
// entry has a Unicode name, which is the one written, it is that name
// converted, never the OEM name beside it (which may name another file). False
// when the name does not fit the 1023 bytes of a name once converted: a cut
// name would be another file's.
bool output_names(ExtractionContext& ctx, Archive& arc) {
  FileHeader& h = arc.file;
  bool fits = !h.name_cut;
  char converted[kNameSize * 4];
  oem_to_ansi(h.name, converted, sizeof converted);
  if (std::strlen(converted) >= kNameSize) fits = false;
  copy_bounded(h.name, converted, kNameSize);
  char entry[kNameSize];
  copy_bounded(entry, h.name, sizeof entry);
  char16_t wide_entry[kNameSize] = {};
  bool has_wide = (h.flags & kFileUnicode) && h.wide_name[0];
  if (has_wide) {
    safe_archive_path(h.wide_name, wide_entry);
    // A character the code page lacks comes out as its default character:
    // still nearer the name written than the OEM name is.
    wide_to_narrow(wide_entry, converted, sizeof converted);
    fits = !h.name_cut && std::strlen(converted) < kNameSize;
    if (fits) copy_bounded(entry, converted, sizeof entry);
  }
  safe_archive_path(entry, entry);
  copy_bounded(ctx.out_name, entry, kNameSize);
  if (has_wide)
    wide_copy_bounded(ctx.out_wide_name, wide_entry, kNameSize);
  else
    ctx.out_wide_name[0] = 0;
  return fits;
}

const char16_t* wide_or_null(const char16_t* w) {
  return w && *w ? w : nullptr;
}

void report_create_error(const char* name) {
  set_exit_code(CreateError);
  ReportError(0, LoadText(MsgCannotCreate), name);
}

bool extract_directory(ExtractionContext& ctx, ExtractCommand& cmd, Archive& arc, bool extract,
                       bool solid_skip, uint32_t unix_mode, bool name_fits) {
  if (!extract || solid_skip) return true;
  FileHeader& h = arc.file;
  ++ctx.extracted_count;
  const char* name = ctx.out_name;
  const char16_t* wide = wide_or_null(ctx.out_wide_name);
  if (!name[0] && !wide) return true;  // the destination itself
  if (!name_fits) {
    set_exit_code(CreateError);
    ReportError(0, LoadText(MsgCannotCreateFolder), name);
    return true;
  }
  int result = create_folder(name, wide, h.attributes);
  if (result != 0) {
    uint32_t existing = get_file_attributes(name, wide);
    if (existing != kInvalidAttributes && !is_directory_attr(existing))
      create_output(cmd, nullptr, ctx.out_name, h.file_time, h.unpacked_size, nullptr, cmd.overwrite_mode,
                    ctx.out_wide_name);
    create_path(ctx.out_name, wide_or_null(ctx.out_wide_name), false);
    result = create_folder(ctx.out_name, wide_or_null(ctx.out_wide_name), h.attributes);
  }
  name = ctx.out_name;
  wide = wide_or_null(ctx.out_wide_name);
  if (result == 0) {
    ctx.last_extracted = true;
  } else if (is_directory_attr(get_file_attributes(name, wide))) {
    set_file_attributes(name, wide, h.attributes);
    ctx.last_extracted = true;
  } else {
    set_exit_code(CreateError);
    ReportError(0, LoadText(MsgCannotCreateFolder), name);
  }
  if (ctx.last_extracted) {
    if (unix_mode) set_unix_mode(name, wide, unix_mode);
    set_folder_times(name, wide, &h.modified, nullptr, nullptr);
  }
  return true;
}

// One line of a listing: size (or "folder"), modification time, name.
void list_entry(ExtractionContext& ctx, Archive& arc) {
  const FileHeader& h = arc.file;
  uint32_t t = h.file_time;
  char size[24];
  if (arc.is_directory())
    copy_bounded(size, "folder", sizeof size);
  else
    std::snprintf(size, sizeof size, "%lld", static_cast<long long>(h.unpacked_size));
  char line[kNameSize + 64];
  std::snprintf(line, sizeof line, "%12s  %04u-%02u-%02u %02u:%02u  %s", size, 1980 + (t >> 25),
                (t >> 21) & 15, (t >> 16) & 31, (t >> 11) & 31, (t >> 5) & 63, ctx.out_name);
  LogText(line);
}

// A test asks nothing and writes nothing: it only says which entry it decodes.
bool log_test_step(const char* name) {
  LogMessage("Testing %s", name);
  PumpOneMessage();
  return !run_cancelled();
}

}  // namespace

bool process_block(ExtractionContext& ctx, ExtractCommand& cmd, Archive& arc, int n) {
  if (n <= 0) {
    if (!ctx.entry_continues) return false;
    if (!switch_volume(arc, nullptr)) {
      set_exit_code(Warning);
      return false;
    }
    ctx.after_authenticity = false;
  }

  if (arc.current_type != BlockFile) {
    switch (arc.current_type) {
      case BlockOldAuthenticity:
      case BlockOldAuthenticity2:
        ctx.after_authenticity = true;
        break;
      case BlockService:
        if (std::strcmp(arc.service.name, "AV") == 0) ctx.after_authenticity = true;
        if (ctx.last_extracted)
          apply_service_block(cmd, arc, ctx.out_name, ctx.out_wide_name[0] ? ctx.out_wide_name : nullptr);
        break;
      case BlockEnd:
        if (!(arc.end.flags & kEndNextVolume)) return false;
        if (!switch_volume(arc, nullptr)) {
          set_exit_code(Warning);
          return false;
        }
        ctx.after_authenticity = false;
        arc.seek(arc.current_pos, os::SeekBegin);
        return true;
      default:
        break;
    }
    arc.seek_next_block();
    return true;
  }

  FileHeader& h = arc.file;
  ctx.last_extracted = false;
  if (ctx.after_authenticity) return false;

  bool name_fits = output_names(ctx, arc);
  const char* entry_name = ctx.out_name;
  bool matched = false;
  cmd.masks.rewind_strings();
  const char* mask;
  const char16_t* unused;
  while (!matched && cmd.masks.next_string(&mask, &unused)) matched = mask_match(mask, entry_name);

  if (arc.is_volume_label()) return true;
  if (h.flags & kFileVersion) matched = false;

  // Entries made on a Unix host carry their permission bits; keep them before
  // the attributes are normalised.
  uint32_t unix_mode = h.host_os == 3 ? (h.attributes & 0777) : 0;
  arc.normalise_attributes();
  ctx.entry_continues = h.flags & kFileSplitAfter;
  if (cmd.command[0] == 'L') {
    // The continuation of a split entry was listed in its first volume.
    if (!(h.flags & kFileSplitBefore)) {
      list_entry(ctx, arc);
      ++ctx.extracted_count;
    }
    arc.seek_next_block();
    return true;
  }
  arc.seek(arc.next_pos - h.packed_size, os::SeekBegin);

  bool solid_skip = false;
  if (!matched) {
    solid_skip = arc.is_solid;
    if (!solid_skip) {
      if (!arc.is_solid) arc.seek_next_block();
      return true;
    }
  }

  bool testing = cmd.command[0] == 'T';
  if (!(testing ? log_test_step(entry_name) : LogFileStep(entry_name, solid_skip))) return false;

  bool encrypted = h.flags & kFileEncrypted;
  if (encrypted && !ctx.password[0] && testing) {
    // Nobody is asked during a test: the entry fails (once, not again for its
    // continuation in the next volume), and in a solid archive the entries
    // after it cannot be decoded either.
    if (!(h.flags & kFileSplitBefore)) LogError("No password given for %s (use /p=PASSWORD)", entry_name);
    set_exit_code(UserBreak);
    if (arc.is_solid) return false;
    arc.seek_next_block();
    return true;
  }
  if (encrypted && !ctx.password[0]) {
    if (!AskPassword(ctx.password, entry_name)) {
      LogError(nullptr);
      LogError(LoadText(MsgWrongPassword), entry_name);
      ctx.password_refused = true;
      return false;
    }
  }

  bool extract = !solid_skip && !(h.flags & kFileSplitBefore);
  bool no_output = false;
  if (!(h.unpack_version == 29 || h.unpack_version == 36 || h.method == kMethodStored)) {
    ReportError(0, LoadText(MsgUnknownMethod), entry_name);
    extract = false;
    set_exit_code(Warning);
  }

  if (arc.is_directory()) {
    if (!testing) return extract_directory(ctx, cmd, arc, extract, solid_skip, unix_mode, name_fits);
    if (extract) ++ctx.extracted_count;
    return true;
  }

  DiskFile out;
  if (extract && testing) {
    no_output = true;
  } else if (extract && !name_fits) {
    extract = false;
    report_create_error(ctx.out_name);
  } else if (extract) {
    bool skipped = false;
    bool created = ctx.out_name[0] && create_output(cmd, &out, ctx.out_name, h.file_time, h.unpacked_size,
                                                    &skipped, cmd.overwrite_mode, ctx.out_wide_name);
    if (!created) {
      extract = false;
      if (!skipped) {
        report_create_error(ctx.out_name);
        if (ctx.out_name[0] && !is_valid_output_name(ctx.out_name)) {
          fix_output_name(ctx.out_name, true);
          create_path(ctx.out_name, nullptr, true);
          ctx.out_wide_name[0] = 0;
          created = create_output(cmd, &out, ctx.out_name, h.file_time, h.unpacked_size, &skipped,
                                  cmd.overwrite_mode, nullptr);
          if (created)
            extract = true;
          else if (!skipped)
            report_create_error(ctx.out_name);
        }
      }
    }
  }
  if (arc.is_solid && !extract) {
    solid_skip = true;
    no_output = true;
    extract = true;
  }

  bool crc_failed = false;
  bool volume_failed = false;
  uint32_t unpacked_crc = 0xFFFFFFFFu;
  if (extract) {
    if (!solid_skip) {
      if (out.is_device()) {
        ReportError(0, LoadText(MsgWriteError), ctx.out_name);
        fatal_exit(WriteError);
      }
      ++ctx.extracted_count;
    }
    bool writing = !no_output && out.is_open();
    if (writing && !arc.broken && h.unpacked_size < 2048 * h.packed_size &&
        (h.unpacked_size < 100000000 || arc.length() > h.packed_size))
      out.presize(h.unpacked_size);
    out.allow_delete = !cmd.keep_broken;

    if (!(h.flags & kFileSplitBefore)) {
      EntryUnpack how;
      how.file = no_output ? nullptr : &out;
      how.size = h.unpacked_size;
      how.password = ctx.password;
      how.solid = h.flags & kFileSolid;
      how.check_crc = !solid_skip;
      unpackEntry(*ctx.stream, ctx.decoder.get(), arc, h, how);
      ctx.entry_continues = ctx.stream->continuesInVolume();
      volume_failed = ctx.stream->volumeFailed();
      unpacked_crc = ctx.stream->unpackedCrc();
    }
    if (arc.is_open()) arc.seek_next_block();

    if (!solid_skip && unpacked_crc != ~arc.file.file_crc) {
      ReportError(0, LoadText(encrypted ? MsgEncryptedCrcFailed : MsgCrcFailed), entry_name);
      set_exit_code(CorruptData);
      crc_failed = true;
    }
    if (writing && !crc_failed) {
      out.truncate();
      out.set_times(&arc.file.modified, nullptr, nullptr);
      // Through the open file where the platform can: the name may lead
      // elsewhere by now.
      bool mode_set = out.set_mode(arc.file.attributes, unix_mode);
      // A replacement takes the old file's place only now; when it cannot,
      // the old file stays and the entry counts as not created.
      if (out.commit_replacement()) {
        out.close();
        if (!mode_set) {
          set_file_attributes(ctx.out_name, wide_or_null(ctx.out_wide_name), arc.file.attributes);
          if (unix_mode) set_unix_mode(ctx.out_name, wide_or_null(ctx.out_wide_name), unix_mode);
        }
        ctx.last_extracted = true;
      } else {
        report_create_error(ctx.out_name);
      }
    }
  }
  if (volume_failed || !arc.is_open()) return false;
  if (!extract && !arc.is_solid) arc.seek_next_block();
  return true;
}
