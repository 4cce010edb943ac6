#include "extract/extract.h"

#include <cstdio>
#include <cstring>

#include "archive/archive.h"
#include "archive/packed_stream.h"
#include "archive/volume.h"
#include "decode/decoder.h"
#include "extract/entry_plan.h"
#include "extract/output.h"
#include "extract/output_file.h"
#include "extract/service_blocks.h"
#include "sys/error.h"
#include "sys/file_registry.h"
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

ExtractionContext::ExtractionContext(Reporter& reporter, FileRegistry& files)
    : reporter(reporter), files(files), stream(std::make_unique<PackedStream>(reporter)) {
  decoder = std::make_unique<Decoder>(*stream);
  decoder->initialise();
}

ExtractionContext::~ExtractionContext() {
  decoder.reset();
  secure_zero(password, sizeof password);
}

int fatal_code(ExtractStatus status, const Reporter& reporter) {
  // A failure met on the way decides, whatever the walk made of it.
  if (reporter.failure()) return reporter.failure();
  switch (status) {
    case ExtractStatus::WriteFailed:
      return WriteError;
    case ExtractStatus::Cancelled:
      return UserBreak;
    case ExtractStatus::Failed:
      return FatalError;
    case ExtractStatus::Done:
      break;
  }
  return Success;
}

ExtractStatus extract_archives(ExtractionContext& ctx, ExtractCommand& cmd) {
  cmd.archives.rewind_strings();
  const char* name;
  const char16_t* wide;
  while (cmd.archives.next_string(&name, &wide)) {
    ExtractStatus status = extract_archive(ctx, cmd, name, wide);
    if (status != ExtractStatus::Done) return status;
  }
  apply_folder_modes();
  if (ctx.extracted_count == 0) ctx.reporter.set_exit_code(Warning);
  return ExtractStatus::Done;
}

namespace {

// How one block leaves the walk over the archive.
enum class Step {
  Next,         // on to the next block
  Stop,         // this archive is done (its reasons are in the error state)
  WriteFailed,  // the run ends: an output file could not be written
  Cancelled,    // the run ends: the user cancelled
  Failed,       // the run ends: it failed (Reporter::failure)
};

const char16_t* wide_or_null(const char16_t* w) {
  return w && *w ? w : nullptr;
}

void report_create_error(ExtractionContext& ctx, const char* name) {
  ctx.reporter.set_exit_code(CreateError);
  ctx.reporter.ReportError(0, ctx.reporter.LoadText(MsgCannotCreate), name);
}

// One line of a listing: size (or "folder"), modification time, name.
void list_entry(ExtractionContext& ctx, const Archive& arc) {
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
  ctx.reporter.LogText(line);
}

// A test asks nothing and writes nothing: it only says which entry it decodes.
bool log_test_step(Reporter& rep, const char* name) {
  rep.LogMessage("Testing %s", name);
  rep.PumpOneMessage();
  return !rep.is_cancelled();
}

Step make_folder(ExtractionContext& ctx, Archive& arc, const EntryPlan& plan) {
  Reporter& rep = ctx.reporter;
  const FileHeader& h = arc.file;
  ++ctx.extracted_count;
  const char* name = ctx.out_name;
  const char16_t* wide = wide_or_null(ctx.out_wide_name);
  if (!name[0] && !wide) return Step::Next;  // the destination itself
  if (!plan.name_fits) {
    rep.set_exit_code(CreateError);
    rep.ReportError(0, rep.LoadText(MsgCannotCreateFolder), name);
    return Step::Next;
  }
  int result = create_folder(name, wide, h.attributes);
  if (result != 0) {
    uint32_t existing = get_file_attributes(name, wide);
    if (existing != kInvalidAttributes && !is_directory_attr(existing) &&
        create_output(ctx, nullptr, ctx.out_name, h.file_time, h.unpacked_size, ctx.out_wide_name) ==
            CreateOutcome::Cancelled)
      return Step::Cancelled;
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
    rep.set_exit_code(CreateError);
    rep.ReportError(0, rep.LoadText(MsgCannotCreateFolder), name);
  }
  if (ctx.last_extracted) {
    if (plan.unix_mode) set_unix_mode(name, wide, plan.unix_mode);
    set_folder_times(name, wide, &h.modified, nullptr, nullptr);
  }
  return Step::Next;
}

// Opens the output file of the entry. A failure is reported here; a name the
// system refuses is tried once more, made valid.
CreateOutcome open_output(ExtractionContext& ctx, const FileHeader& h, OutputFile& out) {
  if (!ctx.out_name[0]) {
    report_create_error(ctx, ctx.out_name);
    return CreateOutcome::Failed;
  }
  CreateOutcome made =
      create_output(ctx, &out, ctx.out_name, h.file_time, h.unpacked_size, ctx.out_wide_name);
  if (made != CreateOutcome::Failed) return made;
  report_create_error(ctx, ctx.out_name);
  if (!is_valid_output_name(ctx.out_name)) {
    fix_output_name(ctx.out_name, true);
    create_path(ctx.out_name, nullptr, true);
    ctx.out_wide_name[0] = 0;
    made = create_output(ctx, &out, ctx.out_name, h.file_time, h.unpacked_size, nullptr);
    if (made == CreateOutcome::Failed) report_create_error(ctx, ctx.out_name);
  }
  return made;
}

// Runs the entry's data through the stream (into `out` when there is one) and
// compares its checksum unless the data is decoded only for the solid state.
// The run ends here when the output could not be written or the user
// cancelled; false (and the error) when the checksum differs.
Step decode_entry(ExtractionContext& ctx, Archive& arc, const EntryPlan& plan, OutputFile* out,
                  bool decode_only, bool* good) {
  const FileHeader& h = arc.file;
  bool encrypted = h.flags & kFileEncrypted;
  uint32_t unpacked_crc = 0xFFFFFFFFu;
  bool volume_failed = false;
  if (!plan.continuation) {
    EntryUnpack how;
    how.file = out ? &out->data() : nullptr;
    how.size = h.unpacked_size;
    how.password = ctx.password;
    how.solid = h.flags & kFileSolid;
    how.check_crc = !decode_only;
    how.shown_name = plan.shown_name;
    unpack_entry(*ctx.stream, ctx.decoder.get(), arc, h, how);
    if (ctx.reporter.failure()) return Step::Failed;
    if (ctx.stream->write_failed()) return Step::WriteFailed;
    if (ctx.stream->cancelled()) return Step::Cancelled;
    ctx.entry_continues = ctx.stream->continues_in_volume();
    volume_failed = ctx.stream->volume_failed();
    unpacked_crc = ctx.stream->unpacked_crc();
  }
  if (arc.is_open()) arc.seek_next_block();
  // Data cut short by a failed read is no entry to keep.
  if (ctx.reporter.failure()) return Step::Failed;
  *good = true;
  if (!decode_only && unpacked_crc != ~arc.file.file_crc) {
    ctx.reporter.ReportError(0, ctx.reporter.LoadText(encrypted ? MsgEncryptedCrcFailed : MsgCrcFailed),
                             ctx.out_name);
    ctx.reporter.set_exit_code(CorruptData);
    *good = false;
  }
  return volume_failed || !arc.is_open() ? Step::Stop : Step::Next;
}

// The entry's data decoded for the solid state alone: nothing is checked or
// written.
Step decode_only(ExtractionContext& ctx, Archive& arc, const EntryPlan& plan) {
  bool good;
  return decode_entry(ctx, arc, plan, nullptr, true, &good);
}

Step test_file(ExtractionContext& ctx, Archive& arc, const EntryPlan& plan) {
  ++ctx.extracted_count;
  bool good;
  return decode_entry(ctx, arc, plan, nullptr, false, &good);
}

Step write_file(ExtractionContext& ctx, ExtractCommand& cmd, Archive& arc, const EntryPlan& plan,
                OutputFile& out) {
  const FileHeader& h = arc.file;
  if (out.is_device()) {
    ctx.reporter.ReportError(0, ctx.reporter.LoadText(MsgWriteError), ctx.out_name);
    return Step::WriteFailed;
  }
  ++ctx.extracted_count;
  if (!arc.broken && h.unpacked_size < 2048 * h.packed_size &&
      (h.unpacked_size < 100000000 || arc.length() > h.packed_size))
    out.presize(h.unpacked_size);
  out.keep_broken(cmd.keep_broken);
  bool good = false;
  Step step = decode_entry(ctx, arc, plan, &out, false, &good);
  if (step == Step::WriteFailed || step == Step::Cancelled || step == Step::Failed || !good) return step;
  const FileHeader& last = arc.file;  // the last volume's header, after a split entry
  if (out.commit(&last.modified, last.attributes, plan.unix_mode))
    ctx.last_extracted = true;
  else
    report_create_error(ctx, ctx.out_name);
  return step;
}

// An entry whose data is decoded (tested, written, or for the solid state):
// the step in the log, the password, then the work of its kind.
Step work_on_entry(ExtractionContext& ctx, ExtractCommand& cmd, Archive& arc, EntryPlan& plan) {
  Reporter& rep = ctx.reporter;
  const FileHeader& h = arc.file;
  const char* entry_name = ctx.out_name;
  bool solid_skip = plan.kind == EntryKind::DecodeOnly;
  if (!(plan.testing ? log_test_step(rep, entry_name) : rep.LogFileStep(entry_name, solid_skip)))
    return Step::Stop;

  if ((h.flags & kFileEncrypted) && !ctx.password[0]) {
    if (plan.testing) {
      // Nobody is asked during a test: the entry fails (once, not again for
      // its continuation in the next volume), and in a solid archive the
      // entries after it cannot be decoded either.
      if (!plan.continuation) rep.LogError("No password given for %s (use /p=PASSWORD)", entry_name);
      rep.set_exit_code(UserBreak);
      if (arc.is_solid) return Step::Stop;
      arc.seek_next_block();
      return Step::Next;
    }
    if (!rep.AskPassword(ctx.password, entry_name)) {
      rep.LogError(nullptr);
      rep.LogError(rep.LoadText(MsgWrongPassword), entry_name);
      ctx.password_refused = true;
      return Step::Stop;
    }
  }

  bool extract = !solid_skip && !plan.continuation;
  if (!(h.unpack_version == 29 || h.unpack_version == 36 || h.method == kMethodStored)) {
    rep.ReportError(0, rep.LoadText(MsgUnknownMethod), entry_name);
    extract = false;
    rep.set_exit_code(Warning);
  }

  if (arc.is_directory()) {
    if (plan.kind == EntryKind::Folder && extract) return make_folder(ctx, arc, plan);
    if (plan.kind == EntryKind::Test && extract) ++ctx.extracted_count;
    return Step::Next;
  }

  OutputFile out(rep, ctx.files);
  if (extract && plan.kind == EntryKind::File) {
    if (!plan.name_fits) {
      report_create_error(ctx, ctx.out_name);
      extract = false;
    } else {
      CreateOutcome made = open_output(ctx, h, out);
      if (made == CreateOutcome::Cancelled) return Step::Cancelled;
      extract = made == CreateOutcome::Created;
    }
  }
  if (!extract) {
    // What is not written is still decoded where the solid stream goes on.
    if (arc.is_solid) return decode_only(ctx, arc, plan);
    if (!arc.is_open()) return Step::Stop;
    arc.seek_next_block();
    return Step::Next;
  }
  if (solid_skip) return decode_only(ctx, arc, plan);
  if (plan.kind == EntryKind::Test) return test_file(ctx, arc, plan);
  return write_file(ctx, cmd, arc, plan, out);
}

Step file_block(ExtractionContext& ctx, ExtractCommand& cmd, Archive& arc) {
  ctx.last_extracted = false;
  if (ctx.after_authenticity) return Step::Stop;
  EntryPlan plan = plan_entry(cmd, arc, ctx.out_name, ctx.out_wide_name);
  if (plan.kind == EntryKind::Label) return Step::Next;
  arc.normalise_attributes();
  ctx.entry_continues = arc.file.flags & kFileSplitAfter;
  switch (plan.kind) {
    case EntryKind::List:
      list_entry(ctx, arc);
      ++ctx.extracted_count;
      arc.seek_next_block();
      return Step::Next;
    case EntryKind::Listed:
      arc.seek_next_block();
      return Step::Next;
    default:
      break;
  }
  arc.seek(arc.next_pos - arc.file.packed_size, os::SeekBegin);
  if (plan.kind == EntryKind::Pass) {
    arc.seek_next_block();
    return Step::Next;
  }
  return work_on_entry(ctx, cmd, arc, plan);
}

Step other_block(ExtractionContext& ctx, ExtractCommand& cmd, Archive& arc) {
  switch (arc.current_type) {
    case BlockOldAuthenticity:
    case BlockOldAuthenticity2:
      ctx.after_authenticity = true;
      break;
    case BlockService:
      if (std::strcmp(arc.service.name, "AV") == 0) ctx.after_authenticity = true;
      if (ctx.last_extracted && !apply_service_block(cmd, ctx.privileges, arc, ctx.out_name,
                                                     ctx.out_wide_name[0] ? ctx.out_wide_name : nullptr))
        return Step::WriteFailed;
      break;
    case BlockEnd:
      if (!(arc.end.flags & kEndNextVolume)) return Step::Stop;
      if (!switch_volume(arc, nullptr)) {
        ctx.reporter.set_exit_code(Warning);
        return Step::Stop;
      }
      ctx.after_authenticity = false;
      arc.seek(arc.current_pos, os::SeekBegin);
      return Step::Next;
    default:
      break;
  }
  arc.seek_next_block();
  return Step::Next;
}

// One block of the walk; `header_size` is what read_header returned.
Step next_block(ExtractionContext& ctx, ExtractCommand& cmd, Archive& arc, int header_size) {
  if (header_size <= 0) {
    if (!ctx.entry_continues) return Step::Stop;
    if (!switch_volume(arc, nullptr)) {
      ctx.reporter.set_exit_code(Warning);
      return Step::Stop;
    }
    ctx.after_authenticity = false;
  }
  if (arc.current_type != BlockFile) return other_block(ctx, cmd, arc);
  return file_block(ctx, cmd, arc);
}

}  // namespace

ExtractStatus extract_archive(ExtractionContext& ctx, ExtractCommand& cmd, const char* name,
                              const char16_t* wide) {
  copy_bounded(ctx.arc_name, name, kNameSize);
  if (wide)
    wide_copy_bounded(ctx.arc_wide_name, wide, kNameSize);
  else
    ctx.arc_wide_name[0] = 0;

  Reporter& rep = ctx.reporter;
  Archive arc(rep, ctx.files);
  arc.set_share_write(cmd.share_write);
  arc.use_password(cmd.password);
  arc.use_key_cache(ctx.keys);
  if (!arc.open_logged(name, wide)) {
    rep.set_exit_code(OpenError);
    return ExtractStatus::Done;
  }
  if (!arc.is_archive(true)) {
    if (rep.failure()) return ExtractStatus::Failed;
    if (has_extension(name, "qox")) rep.set_exit_code(Warning);
    return ExtractStatus::Done;
  }
  if (rep.failure()) return ExtractStatus::Failed;
  // A wrong password for encrypted headers closes the archive during the
  // look-ahead (message 112 and its exit code are out already).
  if (!arc.is_open()) return ExtractStatus::Done;
  if (cmd.password[0]) copy_bounded(ctx.password, cmd.password, sizeof ctx.password);
  ctx.entry_continues = false;
  ctx.last_extracted = false;
  ctx.after_authenticity = false;
  for (;;) {
    Step step = next_block(ctx, cmd, arc, arc.read_header());
    // Whatever the block's way made of it, a failure of the run ends the walk.
    if (rep.failure()) return ExtractStatus::Failed;
    switch (step) {
      case Step::Next:
        continue;
      case Step::Stop:
        return ExtractStatus::Done;
      case Step::WriteFailed:
        return ExtractStatus::WriteFailed;
      case Step::Cancelled:
        return ExtractStatus::Cancelled;
      case Step::Failed:
        return ExtractStatus::Failed;
    }
  }
}
