/*
 * Tracks a run's open files in a fixed table and its uncommitted replacements in a list, so that
 * close_all can end both on the fatal path while closing_depth_ marks that walk.
 */
#include "sys/file_registry.h"

#include <algorithm>

#include "sys/disk_file.h"

void FileRegistry::record(DiskFile* file) {
  // When every slot is taken, the loop ends without recording the file.
  for (auto& slot : open_files_)
    if (!slot) {
      slot = file;
      return;
    }
}

void FileRegistry::forget(DiskFile* file) {
  for (auto& slot : open_files_)
    if (slot == file) {
      slot = nullptr;
      return;
    }
}

void FileRegistry::add_pending(DiskFile* file) {
  // The find keeps each file in the list at most once.
  if (std::find(pending_.begin(), pending_.end(), file) == pending_.end()) pending_.push_back(file);
}

void FileRegistry::remove_pending(DiskFile* file) {
  pending_.erase(std::remove(pending_.begin(), pending_.end(), file), pending_.end());
}

bool FileRegistry::first_visit(const std::string& folder) {
  if (std::find(cleared_folders_.begin(), cleared_folders_.end(), folder) != cleared_folders_.end())
    return false;
  // A run that writes to more folders than this leaves the rest unswept.
  if (cleared_folders_.size() >= 4096) return false;
  cleared_folders_.push_back(folder);
  return true;
}

bool FileRegistry::close_all() {
  ++closing_depth_;
  bool ok = true;
  for (auto& slot : open_files_) {
    DiskFile* f = slot;
    if (!f) continue;
    // A file whose close fails keeps its slot and makes the result false.
    if (f->close_for_exit())
      slot = nullptr;
    else
      ok = false;
  }
  // Discarding removes the entry: walk a copy.
  std::vector<DiskFile*> pending = pending_;
  for (DiskFile* f : pending)
    if (!f->discard_for_exit()) ok = false;
  --closing_depth_;
  return ok;
}

int FileRegistry::open_count() const {
  int n = 0;
  // Each non-null slot adds one and each empty slot adds nothing.
  for (DiskFile* slot : open_files_) n += slot != nullptr;
  return n;
}
