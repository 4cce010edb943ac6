#include "extract/output_file.h"

#include "sys/fs.h"
#include "sys/times.h"

bool OutputFile::create(const char* name, const char16_t* wide) {
  committed_ = false;
  return file_.create_file(name, wide);
}

bool OutputFile::replace(const char* name, const char16_t* wide) {
  committed_ = false;
  return file_.create_replacement(name, wide);
}

bool OutputFile::commit(const TimeRecord* modified, uint32_t attributes, uint32_t unix_mode) {
  file_.truncate();
  file_.set_times(modified, nullptr, nullptr);
  // Through the open file where the platform can: the name may lead
  // elsewhere by now.
  bool mode_set = file_.set_mode(attributes, unix_mode);
  // A replacement takes the old file's place only now; when it cannot, the
  // old file stays and the entry counts as not created.
  if (!file_.commit_replacement()) return false;
  committed_ = true;
  file_.close();
  if (!mode_set) {
    const char16_t* wide = file_.file_wide_name()[0] ? file_.file_wide_name() : nullptr;
    set_file_attributes(file_.file_name(), wide, attributes);
    if (unix_mode) set_unix_mode(file_.file_name(), wide, unix_mode);
  }
  return true;
}

void OutputFile::discard() {
  if (committed_) return;
  if (file_.is_replacement() || file_.is_open()) {
    // A replacement is removed whatever allow_delete says; a new file goes
    // unless it is kept broken, and is closed either way.
    file_.close_and_delete();
    if (file_.is_open()) file_.close();
  }
}
