#include "sys/disk_file.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os_misc.h"
#include "sys/error.h"
#include "sys/fs.h"
#include "sys/names.h"

namespace {

constexpr int kTableSize = 256;
DiskFile* open_file_table[kTableSize] = {};
int close_all_depth = 0;
// Replacements not yet moved in or removed, open or not: a closed one is no
// longer in the open-file table but must not outlive the run either.
DiskFile* pending_replacements[8] = {};

void forget(DiskFile* f) {
  for (auto& slot : open_file_table)
    if (slot == f) {
      slot = nullptr;
      return;
    }
}

DiskFile** pending_slot(const DiskFile* f) {
  for (auto& slot : pending_replacements)
    if (slot == f) return &slot;
  return nullptr;
}

// A name part that nobody can guess, for a temporary file.
void random_name_part(char* part, size_t size) {
  unsigned char random[8];
  os::random_bytes(random, sizeof random);
  int n = std::snprintf(part, size, ".qox-");
  for (unsigned char b : random) n += std::snprintf(part + n, size - size_t(n), "%02x", b);
  std::snprintf(part + n, size - size_t(n), ".tmp");
}

// `part` in the folder of `name`; false when the result does not fit.
template <typename C>
bool beside(const C* name, const char* part, C* out) {
  size_t folder = size_t(name_part(name) - name);
  size_t part_len = std::strlen(part);
  if (folder + part_len >= kNameSize) return false;
  for (size_t i = 0; i < folder; ++i) out[i] = name[i];
  for (size_t i = 0; i <= part_len; ++i) out[folder + i] = C(part[i]);
  return true;
}

// A temporary file of ours by its name alone: ".qox-", 16 hex digits, ".tmp".
bool is_temporary_name(const char* name) {
  if (std::strlen(name) != 25 || std::strncmp(name, ".qox-", 5) != 0 || std::strcmp(name + 21, ".tmp") != 0)
    return false;
  for (int i = 5; i < 21; ++i)
    if (!std::strchr("0123456789abcdef", name[i])) return false;
  return true;
}

// Folders of this run already cleared of leftovers: each is looked at once.
std::vector<std::string> cleared_folders;

}  // namespace

// A run that ended without a chance to clean up (killed, power lost) leaves
// its temporary files behind; nothing else would ever remove them. One found
// in a folder this run writes to is removed when it is ours by name, belongs
// to the user the run is (never another user's file) and nobody has written
// to it for longer than a replacement could take to be written.
void remove_stale_temporaries(const char* name) {
  constexpr uint64_t kStaleAfter = 15ull * 60 * 10000000;  // 15 minutes in FILETIME ticks
  if (!name || !name[0]) return;
  char folder[kNameSize];
  folder_part(name, folder);
  for (const auto& done : cleared_folders)
    if (done == folder) return;
  if (cleared_folders.size() >= 4096) return;
  cleared_folders.push_back(folder);
  char mask[kNameSize];
  copy_bounded(mask, folder, sizeof mask);
  if (std::strlen(mask) + 12 >= sizeof mask) return;
  append_bounded(mask, ".qox-*.tmp", sizeof mask);
  uint64_t now = os::current_filetime();
  FileScan scan;
  scan.set_scan_mask(mask);
  FoundFile found;
  while (scan.scan_next(found)) {
    if (found.is_directory || !is_temporary_name(name_part(found.name))) continue;
    if (found.raw_modified + kStaleAfter > now) continue;
    if (os::is_owned_by_current_user(found.name, nullptr)) os::delete_file(found.name, nullptr);
  }
}

DiskFile::~DiskFile() {
  discard_replacement();
  if (is_open()) {
    if (created_here) close_and_delete();
    if (is_open()) close();  // kept (allow_delete off) or not ours: just close
  }
  // An object may go while still recorded (a failed close during the fatal path).
  forget(this);
}

void DiskFile::store_names(const char* narrow, const char16_t* wide) {
  if (wide && *wide)
    wide_copy_bounded(wide_name, wide, kNameSize);
  else
    wide_name[0] = 0;
  if (narrow && *narrow)
    copy_bounded(name, narrow, kNameSize);
  else if (wide)
    wide_to_narrow(wide, name, kNameSize);
  else
    name[0] = 0;
}

void DiskFile::record() {
  for (auto& slot : open_file_table)
    if (!slot) {
      slot = this;
      return;
    }
}

bool DiskFile::open_file(const char* narrow, const char16_t* wide, bool update, bool share) {
  os::Handle h = os::open_file(narrow, wide, update, share || share_write);
  created_here = false;
  if (h == os::kInvalidHandle) return false;
  handle = h;
  store_names(narrow, wide);
  record();
  return true;
}

bool DiskFile::open_logged(const char* narrow, const char16_t* wide) {
  if (open_file(narrow, wide, false, false)) return true;
  report_open_message(narrow);
  return false;
}

bool DiskFile::create_file(const char* narrow, const char16_t* wide) {
  remove_stale_temporaries(narrow);
  handle = os::create_file(narrow, wide);
  created_here = true;
  store_names(narrow, wide);
  if (handle == os::kInvalidHandle) return false;
  record();
  return true;
}

bool DiskFile::create_replacement(const char* narrow, const char16_t* wide) {
  DiskFile** slot = pending_slot(nullptr);
  if (!slot || is_open()) return false;
  char target[kNameSize];
  if (narrow && *narrow)
    copy_bounded(target, narrow, sizeof target);
  else if (!wide || !wide_to_narrow(wide, target, sizeof target))
    return false;
  bool has_wide = wide && *wide;
  remove_stale_temporaries(target);
  identity_taken_ = false;
  char temp[kNameSize];
  char16_t temp_wide[kNameSize] = {};
  // A clash with an existing name is next to impossible; a few tries cover it.
  for (int attempt = 0; attempt < 4 && handle == os::kInvalidHandle; ++attempt) {
    char part[32];
    random_name_part(part, sizeof part);
    if (!beside(target, part, temp) || (has_wide && !beside(wide, part, temp_wide))) return false;
    handle = os::create_temporary_file(temp, has_wide ? temp_wide : nullptr);
  }
  if (handle == os::kInvalidHandle) return false;
  created_here = true;
  store_names(temp, has_wide ? temp_wide : nullptr);
  copy_bounded(target_name, target, kNameSize);
  if (has_wide)
    wide_copy_bounded(target_wide_name, wide, kNameSize);
  else
    target_wide_name[0] = 0;
  *slot = this;
  record();
  return true;
}

bool DiskFile::commit_replacement() {
  if (!is_replacement()) return true;
  if (is_open() && !identity_taken_) os::take_identity(handle, target_name, target_wide_name);
  close();
  bool moved = os::replace_file(name, wide_name, target_name, target_wide_name);
  if (!moved) {
    uint32_t error = os::get_last_error();
    os::delete_file(name, wide_name);
    os::set_last_error(error);
  }
  if (DiskFile** slot = pending_slot(this)) *slot = nullptr;
  store_names(target_name, target_wide_name);
  target_name[0] = 0;
  target_wide_name[0] = 0;
  return moved;
}

bool DiskFile::discard_replacement() {
  if (!is_replacement()) return false;
  if (is_open()) close();
  bool deleted = os::delete_file(name, wide_name);
  if (DiskFile** slot = pending_slot(this)) *slot = nullptr;
  target_name[0] = 0;
  target_wide_name[0] = 0;
  return deleted;
}

bool DiskFile::create_logged(const char* narrow, const char16_t* wide) {
  if (create_file(narrow, wide)) return true;
  set_exit_code(CreateError);
  report_create_message(narrow);
  return false;
}

bool DiskFile::close() {
  bool ok = true;
  if (handle != os::kInvalidHandle) {
    ok = os::close_file(handle);
    if (ok || close_all_depth == 0) forget(this);
    handle = os::kInvalidHandle;
    if (!ok && report_errors) {
      ++close_count;
      report_close_error(shown_name());
    }
  }
  ++close_count;
  return ok;
}

bool DiskFile::close_and_delete() {
  if (is_replacement()) return discard_replacement();
  if (!allow_delete) return false;
  if (is_open()) close();
  return os::delete_file(name, wide_name);
}

int32_t DiskFile::read(void* buffer, int32_t size) {
  int32_t n = os::read_file(handle, buffer, size);
  if (n < 0 && is_device() && size > 20000) n = os::read_file(handle, buffer, 20000);
  if (n >= 0) return n;
  if (!report_errors) return -1;
  report_read_error(shown_name());
}

uint8_t DiskFile::read_byte() {
  uint8_t b = 0;
  read(&b, 1);
  return b;
}

void DiskFile::write(const void* buffer, uint32_t size) {
  if (size == 0) return;
  for (;;) {
    uint32_t written = 0;
    if (os::write_file(handle, buffer, size, &written) || !report_errors) return;
    if (!ask_write_retry(shown_name())) report_write_error(shown_name());
    if (written > 0 && written < size) seek(tell() - written, os::SeekBegin);
  }
}

bool DiskFile::seek_raw(int64_t offset, int origin) {
  if (!is_open()) return true;
  if (offset < 0 && origin != os::SeekBegin) {
    int64_t base = origin == os::SeekCurrent ? tell() : length();
    offset += base;
    origin = os::SeekBegin;
  }
  int64_t pos;
  return os::seek_file(handle, offset, origin, &pos);
}

void DiskFile::seek(int64_t offset, int origin) {
  if (!seek_raw(offset, origin) && report_errors) report_seek_error(shown_name());
}

int64_t DiskFile::tell() {
  int64_t pos;
  if (handle != os::kInvalidHandle && os::seek_file(handle, 0, os::SeekCurrent, &pos)) return pos;
  if (report_errors) report_seek_error(shown_name());
  return -1;
}

int64_t DiskFile::length() {
  FilePositionSaver saver(*this);
  seek(0, os::SeekEnd);
  return tell();
}

void DiskFile::presize(int64_t size) {
  if (seek_raw(size, os::SeekBegin)) {
    os::set_end_of_file(handle);
    seek(0, os::SeekBegin);
  }
}

bool DiskFile::truncate() {
  return os::set_end_of_file(handle);
}

bool DiskFile::set_times(const TimeRecord* modified, const TimeRecord* created, const TimeRecord* accessed) {
  uint64_t m = 0, c = 0, a = 0;
  bool hm = modified && modified->year != 0, hc = created && created->year != 0,
       ha = accessed && accessed->year != 0;
  if (hm) m = filetime_from_time(*modified);
  if (hc) c = filetime_from_time(*created);
  if (ha) a = filetime_from_time(*accessed);
  return os::set_file_times(handle, hc ? &c : nullptr, ha ? &a : nullptr, hm ? &m : nullptr);
}

bool DiskFile::set_mode(uint32_t attributes, uint32_t unix_mode) {
  if (!is_open()) return false;
  if (is_replacement() && !identity_taken_) {
    os::take_identity(handle, target_name, target_wide_name);
    identity_taken_ = true;
  }
  return os::set_handle_mode(handle, attributes, unix_mode);
}

bool DiskFile::set_attributes(uint32_t attributes) {
  return set_file_attributes(name, wide_name, attributes);
}

bool DiskFile::is_device() {
  return is_open() && os::is_device(handle);
}

bool close_all_files() {
  ++close_all_depth;
  bool ok = true;
  for (auto& slot : open_file_table) {
    DiskFile* f = slot;
    if (!f) continue;
    f->report_errors = false;
    bool done = f->created_here ? f->close_and_delete() : f->close();
    if (done)
      slot = nullptr;
    else
      ok = false;
  }
  for (DiskFile* f : pending_replacements) {
    if (!f) continue;
    f->report_errors = false;
    if (!f->discard_replacement()) ok = false;
  }
  --close_all_depth;
  return ok;
}

int open_file_count() {
  int n = 0;
  for (auto* slot : open_file_table) n += slot != nullptr;
  return n;
}
