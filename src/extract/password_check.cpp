#include "extract/password_check.h"

#include "archive/archive.h"
#include "archive/packed_stream.h"
#include "extract/extract.h"
#include "extract/preflight.h"
#include "sys/file_registry.h"
#include "sys/report.h"

bool password_opens(const PasswordProbe& probe, const char* password, KeyCache* keys) {
  if (!probe.found || !password || !*password) return false;
  // Data decoded with a wrong password is noise, which may trip any check of
  // the decoder: those reports go to a Reporter of their own, which shows,
  // counts and asks nothing.
  Reporter quiet;
  FileRegistry files;
  Archive arc(quiet, files);
  arc.use_key_cache(keys);
  arc.set_quiet(true);
  arc.set_report_errors(false);
  if (!arc.open_file(probe.volume, nullptr) || !arc.is_archive(true) || arc.encrypted_headers) return false;
  arc.seek(probe.header_offset, os::SeekBegin);
  if (arc.read_header() <= 0 || arc.current_type != BlockFile || !(arc.file.flags & kFileEncrypted) ||
      arc.file.unpacked_size != probe.size)
    return false;
  arc.seek(arc.next_pos - arc.file.packed_size, os::SeekBegin);
  ExtractionContext ctx(quiet, files);
  copy_bounded(ctx.password, password, sizeof ctx.password);
  EntryUnpack how;
  how.size = arc.file.unpacked_size;
  how.password = ctx.password;
  how.show_progress = false;
  how.shown_name = probe.name;
  unpack_entry(*ctx.stream, ctx.decoder.get(), arc, arc.file, how);
  return !ctx.stream->cancelled() && ctx.stream->unpacked_crc() == ~arc.file.file_crc;
}
