#include "ui/install_progress.h"

#include "archive/archive.h"
#include "archive/volume.h"
#include "sys/error.h"
#include "sys/fs.h"
#include "ui/frontend.h"
#include "ui/run_state.h"

namespace {

// Keeps a look at the archive from counting or showing anything: messages go
// to the quiet front end, the error count and the exit code are put back
// afterwards. No question can come up: a password for encrypted headers was
// settled when the comment was read, and a missing volume only ends the count.
class QuietScope {
 public:
  QuietScope()
      : front_end_(&front_end()), errors_(run.ErrorCount), code_(exit_code()), log_started_(run.LogStarted) {
    set_front_end(nullptr);
  }
  ~QuietScope() {
    set_front_end(front_end_);
    run.ErrorCount = errors_;
    run.LogStarted = log_started_;
    if (exit_code() != code_) {
      reset_error_state();
      set_exit_code(code_);
    }
  }
  QuietScope(const QuietScope&) = delete;
  QuietScope& operator=(const QuietScope&) = delete;

 private:
  FrontEnd* front_end_;
  int errors_;
  int code_;
  bool log_started_;
};

}  // namespace

int64_t installation_size(const char* module) {
  QuietScope quiet;
  Archive arc;
  // A header that fails here fails again in the extraction, which reports it.
  arc.set_report_errors(false);
  if (!arc.open_file(module, nullptr) || !arc.is_archive(true)) return -1;
  char name[kNameSize];
  copy_bounded(name, module, sizeof name);
  int64_t total = 0;
  for (int volumes = 0; volumes < 10000;) {
    int n = arc.read_header();
    if (n <= 0) break;
    if (arc.current_type == BlockFile && !arc.is_directory() && !(arc.file.flags & kFileSplitBefore) &&
        arc.file.unpacked_size > 0)
      total += arc.file.unpacked_size;
    if (arc.current_type == BlockEnd) {
      if (!(arc.end.flags & kEndNextVolume)) break;
      next_volume_name(name, !(arc.main.flags & kMainNewNumbering));
      arc.close();
      if (!file_exists(name, nullptr) || !arc.open_file(name, nullptr) || !arc.is_archive(true)) break;
      ++volumes;
      continue;
    }
    arc.seek_next_block();
  }
  return total;
}

void InstallProgress::entry(int64_t written, int64_t size) {
  if (files_ == 0 || written < written_) {
    if (files_ > 0) finished_ += size_;
    ++files_;
  }
  written_ = written;
  size_ = size > written ? size : written;
}

uint32_t InstallProgress::percent() const {
  if (total_ <= 0) return 0;
  int64_t d = done();
  if (d >= total_) return 99;
  uint32_t p = uint32_t(d * 100 / total_);
  return p > 99 ? 99 : p;
}
