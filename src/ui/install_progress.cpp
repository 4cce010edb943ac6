#include "ui/install_progress.h"

#include "extract/preflight.h"

void InstallProgress::start(const PreflightResult& plan) {
  *this = InstallProgress();
  if (!plan.sizes_known) return;
  listed_ = true;
  total_ = 0;
  add_files(plan);
}

void InstallProgress::add_files(const PreflightResult& walked) {
  total_ += walked.file_bytes - guess_;
  guess_ = walked.volume_missing ? walked.missing_estimate : 0;
  total_ += guess_;
  awaiting_volume_ = walked.volume_missing;
  sizes_.insert(sizes_.end(), walked.file_sizes.begin(), walked.file_sizes.end());
}

void InstallProgress::volume_named(const char* volume) {
  if (!listed_ || !awaiting_volume_) return;
  PreflightResult walked = preflight_volumes_from(volume);
  // A name that holds no volume (the prompt comes again) teaches nothing.
  if (!walked.sizes_known || walked.damaged) return;
  add_files(walked);
}

void InstallProgress::entry(int64_t written, int64_t size) {
  // An entry that wrote nothing is followed by one that also reports 0 at
  // first: a new size tells them apart.
  bool begins = files_ == 0 || written < written_ || (written_ == 0 && written == 0 && size != size_);
  if (begins) {
    if (files_ > 0) finished_ += size_;
    ++files_;
    entry_begins(size);
  }
  written_ = written;
  size_ = size > written ? size : written;
}

// Files are written in the order walked; those before this one that were
// not were passed over, and their bytes leave the total. A size found
// nowhere ahead is of a file the walk did not see (the guess covers it).
void InstallProgress::entry_begins(int64_t size) {
  if (!listed_ || size <= 0) return;
  for (size_t at = next_; at < sizes_.size(); ++at) {
    if (sizes_[at] != size) continue;
    for (size_t passed = next_; passed < at; ++passed) total_ -= sizes_[passed];
    next_ = at + 1;
    return;
  }
}

uint32_t InstallProgress::percent() {
  if (total_ <= 0) return 0;
  int64_t d = done();
  uint32_t p = d >= total_ ? 99 : uint32_t(d * 100 / total_);
  if (p > 99) p = 99;
  if (p > shown_) shown_ = p;
  return shown_;
}
