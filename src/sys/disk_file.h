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

 private:
  void store_names(const char* name, const char16_t* wide);
  void record();
};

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
