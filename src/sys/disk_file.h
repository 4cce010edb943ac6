// The file object: one OS handle with its name in two encodings, recorded in
// the run's file registry so that the fatal path can close (and delete) it,
// and reporting its failures to the run's Reporter.
#pragma once
#include <cstdint>

#include "platform/os_file.h"
#include "sys/text.h"
#include "sys/times.h"

class FileRegistry;
class Reporter;

class DiskFile {
 public:
  DiskFile(Reporter& reporter, FileRegistry& registry) : reporter_(&reporter), registry_(&registry) {}
  ~DiskFile();
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;

  bool open_file(const char* name, const char16_t* wide, bool update = false, bool share_write = false);
  bool open_logged(const char* name, const char16_t* wide);
  bool create_file(const char* name, const char16_t* wide);
  bool create_logged(const char* name, const char16_t* wide);
  // Replacing an existing file: the data goes to a new temporary file beside
  // it, which takes its place only in commit_replacement, after the data
  // proved good. Until then the file's names are the temporary file's and
  // target_name() the file it is to replace, which messages show. A
  // replacement that is never committed is removed: when the object goes, in
  // close_and_delete (whatever allow_delete says) and on the fatal path.
  bool create_replacement(const char* name, const char16_t* wide);
  // Closes the file and moves it over its target; on failure the temporary
  // file is removed and the target left as it was. Afterwards the object names
  // the target. True for a file that is not a replacement.
  bool commit_replacement();
  bool is_replacement() const { return target_name_[0] != 0; }
  // A file that cannot be read, moved in or closed fails the run with
  // FatalError (Reporter::fail, after message 117 or 118; a seek has no
  // message); the call returns its failure value: false, -1.
  bool close();
  bool close_and_delete();
  int32_t read(void* buffer, int32_t size);
  uint8_t read_byte();
  // False when the data could not be written and the user did not retry
  // (message 116 is logged then), or quietly while errors are not reported.
  // The run goes on: the caller decides how it ends.
  bool write(const void* buffer, uint32_t size);
  bool seek_raw(int64_t offset, int origin);
  bool seek(int64_t offset, int origin);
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

  bool is_open() const { return handle_ != os::kInvalidHandle; }
  Reporter& reporter() const { return *reporter_; }
  FileRegistry& registry() const { return *registry_; }
  os::Handle handle() const { return handle_; }
  const char* file_name() const { return name_; }
  const char16_t* file_wide_name() const { return wide_name_; }
  const char* target_name() const { return target_name_; }
  bool created_here() const { return created_here_; }
  int32_t close_count() const { return close_count_; }
  // A write of this file failed for good since it was opened.
  bool write_failed() const { return write_failed_; }

  // Off: close_and_delete leaves a created file where it is (kept broken files).
  void set_allow_delete(bool allow) { allow_delete_ = allow; }
  // Off: failures return their failure value quietly instead of failing the run.
  void set_report_errors(bool report) { report_errors_ = report; }
  void set_share_write(bool share) { share_write_ = share; }

 private:
  friend class FileRegistry;
  void store_names(const char* name, const char16_t* wide);
  const char* shown_name() const { return target_name_[0] ? target_name_ : name_; }
  bool discard_replacement();
  // The fatal path's ending of this file, quiet: created and open files are
  // deleted, others closed; an uncommitted replacement is removed.
  bool close_for_exit();
  bool discard_for_exit();
  // A read, seek or close that failed: the run fails (see close()).
  void fail(int message);
  // Message 116 as a Retry/Cancel question; true for Retry.
  bool ask_write_retry();

  Reporter* reporter_;
  FileRegistry* registry_;
  os::Handle handle_ = os::kInvalidHandle;
  bool created_here_ = false;
  bool allow_delete_ = true;
  bool report_errors_ = true;
  bool share_write_ = false;
  bool write_failed_ = false;
  bool identity_taken_ = false;
  int32_t close_count_ = 0;
  char name_[kNameSize] = {};
  char16_t wide_name_[kNameSize] = {};
  char target_name_[kNameSize] = {};
  char16_t target_wide_name_[kNameSize] = {};
};

class FilePositionSaver {
 public:
  explicit FilePositionSaver(DiskFile& f) : file_(f), position_(f.tell()), close_count_(f.close_count()) {}
  ~FilePositionSaver() {
    if (file_.close_count() == close_count_) file_.seek(position_, os::SeekBegin);
  }
  FilePositionSaver(const FilePositionSaver&) = delete;
  FilePositionSaver& operator=(const FilePositionSaver&) = delete;

 private:
  DiskFile& file_;
  int64_t position_;
  int32_t close_count_;
};
