// The file object: one OS handle with its name in two encodings, recorded in a
// process-wide table so that the fatal path can close (and delete) it.
#pragma once
#include <cstdint>

#include "platform/os_file.h"
#include "sys/text.h"
#include "sys/times.h"

class DiskFile {
 public:
  DiskFile() = default;
  virtual ~DiskFile();
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;

  bool open_file(const char* name, const char16_t* wide, bool update = false, bool share_write = false);
  bool open_logged(const char* name, const char16_t* wide);
  bool create_file(const char* name, const char16_t* wide);
  bool create_logged(const char* name, const char16_t* wide);
  // Replacing an existing file: the data goes to a new temporary file beside
  // it, which takes its place only in commit_replacement, after the data
  // proved good. Until then `name` and `wide_name` name the temporary file and
  // `target_name` the file it is to replace, which messages show. A
  // replacement that is never committed is removed: when the object goes, in
  // close_and_delete (whatever allow_delete says) and on the fatal path.
  bool create_replacement(const char* name, const char16_t* wide);
  // Closes the file and moves it over its target; on failure the temporary
  // file is removed and the target left as it was. Afterwards the object names
  // the target. True for a file that is not a replacement.
  bool commit_replacement();
  bool is_replacement() const { return target_name[0] != 0; }
  bool close();
  bool close_and_delete();
  int32_t read(void* buffer, int32_t size);
  uint8_t read_byte();
  void write(const void* buffer, uint32_t size);
  bool seek_raw(int64_t offset, int origin);
  void seek(int64_t offset, int origin);
  int64_t tell();
  int64_t length();
  void presize(int64_t size);
  bool truncate();
  bool set_times(const TimeRecord* modified, const TimeRecord* created, const TimeRecord* accessed);
  bool set_attributes(uint32_t attributes);
  // The entry's attributes and stored Unix mode (0: none), set through the
  // open handle; a replacement first takes the owner and mode of the file it
  // replaces. False when the platform sets them by name after closing.
  bool set_mode(uint32_t attributes, uint32_t unix_mode);
  bool is_device();

  bool is_open() const { return handle != os::kInvalidHandle; }
  const char* file_name() const { return name; }
  const char16_t* file_wide_name() const { return wide_name; }

  os::Handle handle = os::kInvalidHandle;
  bool created_here = false;
  bool allow_delete = true;
  bool report_errors = true;
  bool share_write = false;
  char name[kNameSize] = {};
  char16_t wide_name[kNameSize] = {};
  int32_t close_count = 0;
  char target_name[kNameSize] = {};
  char16_t target_wide_name[kNameSize] = {};

 private:
  void store_names(const char* name, const char16_t* wide);
  void record();
  const char* shown_name() const { return target_name[0] ? target_name : name; }
  bool discard_replacement();
  bool identity_taken_ = false;
  friend bool close_all_files();
};

// Removes leftover temporary files of earlier runs (killed before they could
// clean up) from the folder of `name`, once per folder and run: only files
// named like ours, owned by the running user and not written to for minutes.
void remove_stale_temporaries(const char* name);

// Closes every recorded file, deletes those created and still open, and
// removes every replacement not yet committed.
bool close_all_files();
// Number of files recorded in the open-file table (tests).
int open_file_count();

class FilePositionSaver {
 public:
  explicit FilePositionSaver(DiskFile& f) : file_(f), position_(f.tell()), close_count_(f.close_count) {}
  ~FilePositionSaver() {
    if (file_.close_count == close_count_) file_.seek(position_, os::SeekBegin);
  }
  FilePositionSaver(const FilePositionSaver&) = delete;
  FilePositionSaver& operator=(const FilePositionSaver&) = delete;

 private:
  DiskFile& file_;
  int64_t position_;
  int32_t close_count_;
};
