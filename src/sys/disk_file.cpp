/*
 * Wraps one disk file for the core: it opens, creates, reads, writes, seeks and closes through os
 * calls, and reports failures through reporter_ while report_errors_ is on. Each handle is
 * recorded in registry_ when opened and forgotten when closed. A replacement is written to a
 * temporary file with a random name beside its target and is recorded as pending;
 * commit_replacement moves it over the target only after a clean close, and discard_replacement
 * deletes it. Creating a file first sweeps its folder of temporaries that an earlier run left
 * stale.
 */
#include "sys/disk_file.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os_misc.h"
#include "sys/error.h"
#include "sys/file_registry.h"
#include "sys/fs.h"
#include "sys/names.h"
#include "sys/report.h"

namespace {

// A name part that nobody can guess, for a temporary file.
void random_name_part(char* part, size_t size) {
  // Eight random bytes give 16 hex digits, so the part is 5 + 16 + 4 = 25 characters, which is the
  // length is_temporary_name checks; the caller's 32 bytes hold it with the terminator.
  unsigned char random[8];
  os::random_bytes(random, sizeof random);
  int n = std::snprintf(part, size, ".qox-");
  for (unsigned char b : random) n += std::snprintf(part + n, size - size_t(n), "%02x", b);
  std::snprintf(part + n, size - size_t(n), ".tmp");
}

// `part` in the folder of `name`; false when the result does not fit.
template <typename C>
bool beside(const C* name, const char* part, C* out) {
  // folder is the offset where name_part starts, so it is the part of name that is kept. For
  // "d/a.txt" the result is "d/" followed by part. The >= check leaves room for the terminator,
  // which the second loop copies.
  size_t folder = size_t(name_part(name) - name);
  size_t part_len = std::strlen(part);
  if (folder + part_len >= kNameSize) return false;
  for (size_t i = 0; i < folder; ++i) out[i] = name[i];
  for (size_t i = 0; i <= part_len; ++i) out[folder + i] = C(part[i]);
  return true;
}

// A temporary file of ours by its name alone: ".qox-", 16 hex digits, ".tmp".
bool is_temporary_name(const char* name) {
  // Matches only what random_name_part produces: exactly 25 characters with lowercase hex at
  // offsets 5 to 20. A user's file that merely starts with ".qox-" is left alone.
  if (std::strlen(name) != 25 || std::strncmp(name, ".qox-", 5) != 0 || std::strcmp(name + 21, ".tmp") != 0)
    return false;
  for (int i = 5; i < 21; ++i)
    if (!std::strchr("0123456789abcdef", name[i])) return false;
  return true;
}

}  // namespace

// A run that ended without a chance to clean up (killed, power lost) leaves
// its temporary files behind; nothing else would ever remove them. One found
// in a folder this run writes to is removed when it is ours by name, belongs
// to the user the run is (never another user's file) and nobody has written
// to it for longer than a replacement could take to be written.
static void remove_stale_temporaries(FileRegistry& registry, const char* name) {
  // 15 minutes × 60 seconds × 10,000,000 ticks of 100 ns gives 9,000,000,000 ticks.
  constexpr uint64_t kStaleAfter = 15ull * 60 * 10000000;  // 15 minutes in FILETIME ticks
  if (!name || !name[0]) return;
  char folder[kNameSize];
  folder_part(name, folder);
  // The sweep runs only when the registry reports the folder as not visited before.
  if (!registry.first_visit(folder)) return;
  char mask[kNameSize];
  copy_bounded(mask, folder, sizeof mask);
  // Checks for room for the 10-character pattern and the terminator. A mask that would be cut is
  // skipped, because a cut mask could match other names.
  if (std::strlen(mask) + 12 >= sizeof mask) return;
  append_bounded(mask, ".qox-*.tmp", sizeof mask);
  uint64_t now = os::current_filetime();
  FileScan scan;
  scan.set_scan_mask(mask);
  FoundFile found;
  while (scan.scan_next(found)) {
    if (found.is_directory || !is_temporary_name(name_part(found.name))) continue;
    // A file modified within the last 15 minutes is kept: it could be a replacement that another
    // run is still writing.
    if (found.raw_modified + kStaleAfter > now) continue;
    if (os::is_owned_by_current_user(found.name, nullptr)) os::delete_file(found.name, nullptr);
  }
}

// A pending replacement is discarded first, so the temporary never outlives the object. A file
// created here is deleted if allow_delete_ permits, and anything still open is then closed.
DiskFile::~DiskFile() {
  discard_replacement();
  if (is_open()) {
    if (created_here_) close_and_delete();
    if (is_open()) close();  // kept (allow_delete_ off) or not ours: just close
  }
  // An object may go while still recorded (a failed close during the fatal path).
  registry_->forget(this);
  registry_->remove_pending(this);
}

// name_ falls back to the UTF-8 form of the wide name, so it is set whenever either name is given.
// wide_name_ stays empty without a wide name.
void DiskFile::store_names(const char* narrow, const char16_t* wide) {
  if (wide && *wide)
    wide_copy_bounded(wide_name_, wide, kNameSize);
  else
    wide_name_[0] = 0;
  if (narrow && *narrow)
    copy_bounded(name_, narrow, kNameSize);
  else if (wide)
    wide_to_narrow(wide, name_, kNameSize);
  else
    name_[0] = 0;
}

bool DiskFile::open_file(const char* narrow, const char16_t* wide, bool update, bool share) {
  // share_write_ forces sharing whatever the caller asks.
  os::Handle h = os::open_file(narrow, wide, update, share || share_write_);
  // Cleared even on failure, so the destructor never deletes a file that this object only tried to
  // open.
  created_here_ = false;
  if (h == os::kInvalidHandle) return false;
  handle_ = h;
  write_failed_ = false;
  store_names(narrow, wide);
  registry_->record(this);
  return true;
}

bool DiskFile::open_logged(const char* narrow, const char16_t* wide) {
  if (open_file(narrow, wide, false, false)) return true;
  reporter_->ReportError(0, reporter_->LoadText(MsgCannotOpen), narrow);
  return false;
}

bool DiskFile::create_file(const char* narrow, const char16_t* wide) {
  remove_stale_temporaries(*registry_, narrow);
  handle_ = os::create_file(narrow, wide);
  created_here_ = true;
  write_failed_ = false;
  // Unlike open_file, the names are stored before the handle is checked, so a failed create still
  // leaves the attempted name in name_.
  store_names(narrow, wide);
  if (handle_ == os::kInvalidHandle) return false;
  registry_->record(this);
  return true;
}

// Needs a closed object. The target's narrow name comes from narrow or, failing that, from the
// UTF-8 form of wide. The temporary goes in the same folder as the target, so the later move stays
// on one volume.
bool DiskFile::create_replacement(const char* narrow, const char16_t* wide) {
  if (is_open()) return false;
  char target[kNameSize];
  if (narrow && *narrow)
    copy_bounded(target, narrow, sizeof target);
  else if (!wide || !wide_to_narrow(wide, target, sizeof target))
    return false;
  bool has_wide = wide && *wide;
  remove_stale_temporaries(*registry_, target);
  identity_taken_ = false;
  char temp[kNameSize];
  char16_t temp_wide[kNameSize] = {};
  // A clash with an existing name is next to impossible; a few tries cover it.
  for (int attempt = 0; attempt < 4 && handle_ == os::kInvalidHandle; ++attempt) {
    char part[32];
    random_name_part(part, sizeof part);
    // A name too long for kNameSize fails at once instead of trying again.
    if (!beside(target, part, temp) || (has_wide && !beside(wide, part, temp_wide))) return false;
    handle_ = os::create_temporary_file(temp, has_wide ? temp_wide : nullptr);
  }
  if (handle_ == os::kInvalidHandle) return false;
  created_here_ = true;
  write_failed_ = false;
  store_names(temp, has_wide ? temp_wide : nullptr);
  copy_bounded(target_name_, target, kNameSize);
  if (has_wide)
    wide_copy_bounded(target_wide_name_, wide, kNameSize);
  else
    target_wide_name_[0] = 0;
  // add_pending is undone by commit_replacement, discard_replacement and the destructor.
  registry_->add_pending(this);
  registry_->record(this);
  return true;
}

bool DiskFile::commit_replacement() {
  // A file that is not a replacement has nothing to commit and counts as a success.
  if (!is_replacement()) return true;
  if (is_open() && !identity_taken_) os::take_identity(handle_, target_name_, target_wide_name_);
  // Data that may not have reached the disk never takes the target's place.
  if (!close() && report_errors_) {
    discard_replacement();
    return false;
  }
  bool moved = os::replace_file(name_, wide_name_, target_name_, target_wide_name_);
  // The temporary is deleted, but the move's error code is restored for the caller to report.
  if (!moved) {
    uint32_t error = os::get_last_error();
    os::delete_file(name_, wide_name_);
    os::set_last_error(error);
  }
  registry_->remove_pending(this);
  // Whether or not the move succeeded, name_ now holds the target and the target names are
  // cleared.
  store_names(target_name_, target_wide_name_);
  target_name_[0] = 0;
  target_wide_name_[0] = 0;
  return moved;
}

bool DiskFile::discard_replacement() {
  // Returns false when there is nothing to discard; otherwise returns whether deleting the
  // temporary succeeded.
  if (!is_replacement()) return false;
  if (is_open()) close();
  bool deleted = os::delete_file(name_, wide_name_);
  registry_->remove_pending(this);
  target_name_[0] = 0;
  target_wide_name_[0] = 0;
  return deleted;
}

bool DiskFile::create_logged(const char* narrow, const char16_t* wide) {
  if (create_file(narrow, wide)) return true;
  reporter_->set_exit_code(CreateError);
  reporter_->ReportError(0, reporter_->LoadText(MsgCannotCreate), narrow);
  return false;
}

bool DiskFile::close() {
  bool ok = true;
  if (handle_ != os::kInvalidHandle) {
    ok = os::close_file(handle_);
    // A failed close during closing_all leaves the object recorded; any other close forgets it.
    if (ok || !registry_->closing_all()) registry_->forget(this);
    handle_ = os::kInvalidHandle;
    if (!ok && report_errors_) {
      ++close_count_;
      fail(MsgCloseError);
    }
  }
  // Counts every call, even on an already closed file, so a reported failure adds two.
  ++close_count_;
  return ok;
}

bool DiskFile::close_and_delete() {
  if (is_replacement()) return discard_replacement();
  if (!allow_delete_) return false;
  if (is_open()) close();
  return os::delete_file(name_, wide_name_);
}

int32_t DiskFile::read(void* buffer, int32_t size) {
  int32_t n = os::read_file(handle_, buffer, size);
  // A failing device read of more than 20000 bytes is retried once with 20000, so callers must use
  // the returned count.
  if (n < 0 && is_device() && size > 20000) n = os::read_file(handle_, buffer, 20000);
  if (n >= 0) return n;
  if (report_errors_) fail(MsgReadError);
  return -1;
}

uint8_t DiskFile::read_byte() {
  uint8_t b = 0;
  // A failed read yields 0, which looks like a zero byte; the failure shows only through
  // reporting.
  read(&b, 1);
  return b;
}

bool DiskFile::write(const void* buffer, uint32_t size) {
  if (size == 0) return true;
  for (;;) {
    uint32_t written = 0;
    if (os::write_file(handle_, buffer, size, &written)) return true;
    if (!report_errors_ || !ask_write_retry()) break;
    // Seeks back over a partial write so that the retry rewrites the whole buffer from the same
    // place. For example, with size 1000 and 400 written, it seeks to tell() - 400.
    if (written > 0 && written < size) seek(tell() - written, os::SeekBegin);
  }
  write_failed_ = true;
  if (report_errors_) reporter_->ReportError(0, reporter_->LoadText(MsgWriteError), shown_name());
  return false;
}

bool DiskFile::seek_raw(int64_t offset, int origin) {
  // A closed file seeks as a no-op that succeeds.
  if (!is_open()) return true;
  // A negative relative offset becomes an absolute one. For example, -10 from the end of a
  // 100-byte file becomes 90 from the start.
  if (offset < 0 && origin != os::SeekBegin) {
    int64_t base = origin == os::SeekCurrent ? tell() : length();
    offset += base;
    origin = os::SeekBegin;
  }
  int64_t pos;
  return os::seek_file(handle_, offset, origin, &pos);
}

bool DiskFile::seek(int64_t offset, int origin) {
  if (seek_raw(offset, origin)) return true;
  if (report_errors_) fail(0);
  return false;
}

int64_t DiskFile::tell() {
  int64_t pos;
  // Returns -1 on a closed file or on failure, after calling fail when reporting is on.
  if (handle_ != os::kInvalidHandle && os::seek_file(handle_, 0, os::SeekCurrent, &pos)) return pos;
  if (report_errors_) fail(0);
  return -1;
}

// A seek error has no text of its own (message 516 is not in the table).
void DiskFile::fail(int message) {
  // Message 0 skips the text but still calls reporter_->fail(FatalError).
  if (message) reporter_->ReportError(0, reporter_->LoadText(message), shown_name());
  reporter_->fail(FatalError);
}

bool DiskFile::ask_write_retry() {
  char text[1024 + 256];
  char format[256];
  copy_bounded(format, reporter_->LoadText(MsgWriteError), sizeof format);
  std::snprintf(text, sizeof text, format, shown_name());
  // Saved around the dialog so that the failed write's system error survives the dialog's own
  // calls.
  uint32_t saved = os::get_last_error();
  bool retry = reporter_->AskRetry(text, reporter_->LoadText(MsgError));
  os::set_last_error(saved);
  return retry;
}

int64_t DiskFile::length() {
  FilePositionSaver saver(*this);
  seek(0, os::SeekEnd);
  return tell();
}

void DiskFile::presize(int64_t size) {
  // If the seek fails, nothing happens, and seek_raw reports nothing.
  if (seek_raw(size, os::SeekBegin)) {
    os::set_end_of_file(handle_);
    seek(0, os::SeekBegin);
  }
}

bool DiskFile::truncate() {
  return os::set_end_of_file(handle_);
}

bool DiskFile::set_times(const TimeRecord* modified, const TimeRecord* created, const TimeRecord* accessed) {
  uint64_t m = 0, c = 0, a = 0;
  // A record with year 0 counts as absent and is passed on as null.
  bool hm = modified && modified->year != 0, hc = created && created->year != 0,
       ha = accessed && accessed->year != 0;
  if (hm) m = filetime_from_time(*modified);
  if (hc) c = filetime_from_time(*created);
  if (ha) a = filetime_from_time(*accessed);
  return os::set_file_times(handle_, hc ? &c : nullptr, ha ? &a : nullptr, hm ? &m : nullptr);
}

bool DiskFile::set_mode(uint32_t attributes, uint32_t unix_mode) {
  if (!is_open()) return false;
  // The target's identity is taken once, before the mode is set, and identity_taken_ stops
  // commit_replacement from taking it again afterwards.
  if (is_replacement() && !identity_taken_) {
    os::take_identity(handle_, target_name_, target_wide_name_);
    identity_taken_ = true;
  }
  return os::set_handle_mode(handle_, attributes, unix_mode);
}

bool DiskFile::set_attributes(uint32_t attributes) {
  return set_file_attributes(name_, wide_name_, attributes);
}

bool DiskFile::is_device() {
  return is_open() && os::is_device(handle_);
}

bool DiskFile::close_for_exit() {
  // Reporting is switched off first, so a failing close or delete on the exit path never reports.
  report_errors_ = false;
  return created_here_ ? close_and_delete() : close();
}

bool DiskFile::discard_for_exit() {
  report_errors_ = false;
  return discard_replacement();
}
