#include "extract/password_check.h"

#include "archive/archive.h"
#include "archive/packed_stream.h"
#include "extract/extract.h"
#include "extract/preflight.h"
#include "sys/report.h"

namespace {

// Data decoded with a wrong password is noise, which may trip any check of
// the decoder: those reports go to a Reporter of its own, which shows,
// counts and asks nothing.
class QuietScope {
 public:
  QuietScope() : saved_(current_reporter()) { set_current_reporter(&quiet_); }
  ~QuietScope() { set_current_reporter(&saved_); }
  QuietScope(const QuietScope&) = delete;
  QuietScope& operator=(const QuietScope&) = delete;

 private:
  Reporter quiet_;
  Reporter& saved_;
};

}  // namespace

bool password_opens(const PasswordProbe& probe, const char* password) {
  if (!probe.found || !password || !*password) return false;
  QuietScope quiet;
  Archive arc;
  arc.set_quiet(true);
  arc.set_report_errors(false);
  if (!arc.open_file(probe.volume, nullptr) || !arc.is_archive(true) || arc.encrypted_headers) return false;
  arc.seek(probe.header_offset, os::SeekBegin);
  if (arc.read_header() <= 0 || arc.current_type != BlockFile || !(arc.file.flags & kFileEncrypted) ||
      arc.file.unpacked_size != probe.size)
    return false;
  arc.seek(arc.next_pos - arc.file.packed_size, os::SeekBegin);
  ExtractionContext ctx;
  copy_bounded(ctx.password, password, sizeof ctx.password);
  EntryUnpack how;
  how.size = arc.file.unpacked_size;
  how.password = ctx.password;
  how.show_progress = false;
  how.shown_name = probe.name;
  unpackEntry(*ctx.stream, ctx.decoder.get(), arc, arc.file, how);
  return !ctx.stream->cancelled() && ctx.stream->unpackedCrc() == ~arc.file.file_crc;
}
