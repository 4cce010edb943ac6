// One output file of an extraction, from its creation to its commit. A file
// not committed is removed whatever ends its way (an error, a cancel, a bad
// checksum, the object going out of scope): a new file is deleted unless
// broken files are kept, a replacement is always removed and the file it was
// to replace left as it was.
#pragma once
#include <cstdint>

#include "sys/disk_file.h"

struct TimeRecord;

class OutputFile {
 public:
  OutputFile(Reporter& reporter, FileRegistry& registry) : file_(reporter, registry) {}
  ~OutputFile() { discard(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // A new file at the name (an existing one is emptied).
  bool create(const char* name, const char16_t* wide);
  // A file beside the existing one at the name, which it replaces only when
  // committed.
  bool replace(const char* name, const char16_t* wide);
  // A new file that is not committed stays (a replacement never does).
  void keep_broken(bool keep) { file_.set_allow_delete(!keep); }

  bool is_open() const { return file_.is_open(); }
  bool is_device() { return file_.is_device(); }
  void presize(int64_t size) { file_.presize(size); }
  // The file the data goes to.
  DiskFile& data() { return file_; }

  // The data is complete and good: the file ends where the data ends, takes
  // the entry's times, attributes and mode, and (a replacement) moves over
  // its target. False when the replacement could not take the target's
  // place: the target stays as it was and nothing of the new file is left.
  bool commit(const TimeRecord* modified, uint32_t attributes, uint32_t unix_mode);
  // Ends the file now without committing it (see the class comment).
  void discard();

 private:
  DiskFile file_;
  bool committed_ = false;
};
