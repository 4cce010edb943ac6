#include "ui/install_progress.h"

#include "archive/archive.h"
#include "archive/volume.h"
#include "sys/error.h"
#include "sys/file_registry.h"
#include "sys/fs.h"
#include "sys/report.h"

int64_t installation_size(const char* module) {
  // A look at the archive counts and shows nothing, and asks nobody: a
  // password for encrypted headers was settled when the comment was read, and
  // a missing volume only ends the count.
  Reporter quiet;
  FileRegistry files;
  Archive arc(quiet, files);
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
