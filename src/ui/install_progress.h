// Progress of a whole installation, for the front ends that show it: bytes
// written over the bytes of the files the installation writes, as the walk
// before it added them up (extract/preflight.h), kept true as it goes.
//
// The figures it is fed are the packed stream's reports: each entry written
// to a file reports 0 first, then its bytes after each write. From those and
// the walk's list of file sizes in order it knows which file is being
// written, which ones were passed over (a file kept at the replace prompt, one
// that could not be created), and it takes their bytes out of the total. A
// volume that was not there for the walk is walked when the user names it,
// and its files join the total, in place of the walk's guess at them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct PreflightResult;

class InstallProgress {
 public:
  // The plan of the walk before the installation.
  void start(const PreflightResult& plan);
  // A total known some other way (no list of files: none is passed over).
  void set_total(int64_t total) { total_ = total; }
  int64_t total() const { return total_; }
  // One report of the entry being written. An entry's reports start again
  // from 0, which is how the next entry is told from the one before it.
  void entry(int64_t written, int64_t size);
  // The user named `volume` for the next volume: when it is one, its files
  // and those of the present volumes after it are added.
  void volume_named(const char* volume);
  // Bytes done in files finished and in the one being written.
  int64_t done() const { return finished_ + written_; }
  int files() const { return files_; }
  // At most 99 while the run goes on (100 is shown only once it succeeded),
  // and never less than a figure given before.
  uint32_t percent();

 private:
  void entry_begins(int64_t size);
  void add_files(const PreflightResult& walked);

  int64_t total_ = -1;
  int64_t finished_ = 0;
  int64_t written_ = 0;
  int64_t size_ = 0;
  int files_ = 0;
  uint32_t shown_ = 0;
  // The files still to come, as walked, from `next_`; the guess at a
  // volume not walked yet is part of the total until it is.
  std::vector<int64_t> sizes_;
  size_t next_ = 0;
  int64_t guess_ = 0;
  bool listed_ = false;
  bool awaiting_volume_ = false;
};
