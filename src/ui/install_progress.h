// Progress of a whole installation, for the front ends that show it: bytes
// written over the bytes of every file in the archive, across its volumes.
#pragma once
#include <cstdint>

// The unpacked bytes of every file of the archive that starts in `module`,
// following its volumes as far as they are present; -1 when the archive
// cannot be read. Reads headers only, quietly: whatever it meets, the
// extraction meets and reports again.
int64_t installation_size(const char* module);

class InstallProgress {
 public:
  void set_total(int64_t total) { total_ = total; }
  int64_t total() const { return total_; }
  // One report of the entry being written. An entry's reports start again
  // from 0 (its counter is reset before its data), which is how the next
  // entry is told from the one before it.
  void entry(int64_t written, int64_t size);
  // Bytes done in files finished and in the one being written.
  int64_t done() const { return finished_ + written_; }
  int files() const { return files_; }
  // At most 99 while the run goes on: 100 is shown only once it succeeded.
  uint32_t percent() const;

 private:
  int64_t total_ = -1;
  int64_t finished_ = 0;
  int64_t written_ = 0;
  int64_t size_ = 0;
  int files_ = 0;
};
