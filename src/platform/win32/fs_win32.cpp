// File-system queries and folders on Windows. Each call takes the wide entry
// point when the system has one (os::uses_wide_api), with the wide name when
// one is given and the narrow name (UTF-8) converted otherwise; only the
// Windows 9x family gets the ANSI entry points, with the name in its code page.
#include <windows.h>

#include <cstring>

#include "platform/os_file.h"
#include "platform/win32/beneath_win32.h"
#include "platform/win32/text_win32.h"
#include "sys/fs.h"
#include "sys/names.h"

namespace {

const wchar_t* wide_ptr(const char16_t* s) {
  return reinterpret_cast<const wchar_t*>(s);
}

uint64_t number_of(const FILETIME& t) {
  return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

FILETIME filetime_of(uint64_t n) {
  FILETIME t;
  t.dwLowDateTime = DWORD(n);
  t.dwHighDateTime = DWORD(n >> 32);
  return t;
}

template <typename FindData>
void fill_common(FoundFile& out, const FindData& fd) {
  out.size = (uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
  out.attributes = fd.dwFileAttributes;
  out.raw_created = number_of(fd.ftCreationTime);
  out.raw_accessed = number_of(fd.ftLastAccessTime);
  out.raw_modified = number_of(fd.ftLastWriteTime);
  time_from_filetime(out.modified, out.raw_modified);
  time_from_filetime(out.created, out.raw_created);
  time_from_filetime(out.accessed, out.raw_accessed);
}

// folder + found name into a 1024-unit buffer; false when it does not fit (the
// cut name would be some other file).
template <typename C>
bool join(C* out, const C* folder, size_t folder_len, const C* found) {
  size_t n = 0;
  while (found[n]) ++n;
  if (folder_len + n > kNameSize - 1) return false;
  std::memcpy(out, folder, folder_len * sizeof(C));
  std::memcpy(out + folder_len, found, (n + 1) * sizeof(C));
  return true;
}

// One find step: FindFirstFile without a handle, FindNextFile with one. The
// result is the handle, or INVALID_HANDLE_VALUE when nothing (more) was found.
// `fits` is false when the found path does not fit a name buffer.
HANDLE find_step(HANDLE handle, const char* mask, const char16_t* wide_mask, FoundFile& out, bool& fits) {
  if (os::uses_wide_api()) {
    char16_t converted[kNameSize];
    const char16_t* use = wide_mask;
    if (!use || !*use) {
      narrow_to_wide(mask, converted, kNameSize);
      use = converted;
    }
    WIN32_FIND_DATAW fd;
    if (handle == INVALID_HANDLE_VALUE) {
      handle = FindFirstFileW(wide_ptr(use), &fd);
      if (handle == INVALID_HANDLE_VALUE) return handle;
    } else if (!FindNextFileW(handle, &fd)) {
      return INVALID_HANDLE_VALUE;
    }
    fits = join(out.wide_name, use, size_t(name_part(use) - use),
                reinterpret_cast<const char16_t*>(fd.cFileName));
    if (!fits) out.wide_name[0] = 0;
    wide_to_narrow(out.wide_name, out.name, kNameSize);
    wide_to_narrow(reinterpret_cast<const char16_t*>(fd.cAlternateFileName), out.short_name, kNameSize);
    fill_common(out, fd);
  } else {
    std::string folder = mask && *mask ? mask : win32::to_utf8(wide_ptr(wide_mask));
    WIN32_FIND_DATAA fd;
    if (handle == INVALID_HANDLE_VALUE) {
      handle = FindFirstFileA(win32::to_ansi(folder.c_str()).c_str(), &fd);
      if (handle == INVALID_HANDLE_VALUE) return handle;
    } else if (!FindNextFileA(handle, &fd)) {
      return INVALID_HANDLE_VALUE;
    }
    std::string found = win32::ansi_to_utf8(fd.cFileName);
    fits = join(out.name, folder.c_str(), size_t(name_part(folder.c_str()) - folder.c_str()), found.c_str());
    if (!fits) out.name[0] = 0;
    narrow_to_wide(out.name, out.wide_name, kNameSize);
    copy_bounded(out.short_name, win32::ansi_to_utf8(fd.cAlternateFileName).c_str(), kNameSize);
    fill_common(out, fd);
  }
  // The wide name decides: on the Windows 9x family a name may be plain
  // ASCII only because the ANSI code page turned its characters into '?'.
  if (is_plain_ascii(out.wide_name)) out.wide_name[0] = 0;
  return handle;
}

bool is_dot_entry(const char* name) {
  const char* n = name_part(name);
  return std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0;
}

}  // namespace

FileScan::FileScan() = default;

FileScan::~FileScan() {
  if (handle_) FindClose(static_cast<HANDLE>(handle_));
}

// The wide mask always follows the narrow one: a mask set again must not
// scan with the wide form of an earlier mask.
void FileScan::set_scan_mask(const char* mask) {
  copy_bounded(mask_, mask, kNameSize);
  narrow_to_wide(mask_, wide_mask_, kNameSize);
  first_ = true;
}

bool FileScan::scan_next(FoundFile& out) {
  if (!mask_[0]) return false;
  for (;;) {
    bool fits = true;
    if (first_) {
      // The folders of the mask are walked like any other name: a scan never
      // lists (and Delete never reaches) what lies behind a reparse point.
      win32::Beneath at(mask_, wide_mask_);
      if (!at.ok()) return false;
      HANDLE h = find_step(INVALID_HANDLE_VALUE, mask_, wide_mask_, out, fits);
      if (h == INVALID_HANDLE_VALUE) return false;
      if (handle_) FindClose(static_cast<HANDLE>(handle_));  // the scan of an earlier mask
      handle_ = h;
    } else {
      if (!handle_) return false;
      if (find_step(static_cast<HANDLE>(handle_), mask_, wide_mask_, out, fits) == INVALID_HANDLE_VALUE)
        return false;
    }
    out.is_directory = is_directory_attr(out.attributes);
    first_ = false;
    if (fits && !is_dot_entry(out.name)) return true;
  }
}

bool find_one_file(const char* name, const char16_t* wide, FoundFile& out) {
  if (has_wildcards(name, wide)) return false;
  win32::Beneath at(name, wide);
  if (!at.ok()) return false;
  bool fits = true;
  HANDLE h = find_step(INVALID_HANDLE_VALUE, name, wide, out, fits);
  if (h == INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  out.is_directory = is_directory_attr(out.attributes);
  return fits;
}

// A folder made through a folder exchanged for a link after the walk is
// removed again and counts as not made.
int create_folder(const char* name, const char16_t* wide, uint32_t attributes) {
  win32::Beneath at(name, wide);
  BOOL ok =
      at.ok() && (os::uses_wide_api() ? CreateDirectoryW(at.path(), nullptr)
                                      : CreateDirectoryA(win32::wide_to_ansi(at.path()).c_str(), nullptr));
  if (ok && os::uses_wide_api()) {
    HANDLE h = CreateFileW(at.path(), FILE_READ_ATTRIBUTES | DELETE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      if (!at.holds(h)) {
        win32::delete_by_handle(h);
        ok = FALSE;
      }
      CloseHandle(h);
      if (!ok) {
        SetLastError(ERROR_CANT_RESOLVE_FILENAME);
        return 1;
      }
    }
  }
  if (ok) {
    set_file_attributes(name, wide, attributes);
    return 0;
  }
  DWORD e = GetLastError();
  return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? 2 : 1;
}

// Every prefix that ends before a backslash becomes a folder, outermost
// first; existing folders and failures are left for the caller to meet.
void create_path(const char* path, const char16_t* wide, bool path_only) {
  bool ends_in_separator = false;
  if (wide && *wide) {
    char16_t wide_prefix[kNameSize];
    char narrow_prefix[kNameSize];
    const char* n = path ? path : "";
    for (size_t i = 0; wide[i] && i < kNameSize; ++i) {
      if (wide[i] == '\\' && i > 0) {
        std::memcpy(wide_prefix, wide, i * sizeof(char16_t));
        wide_prefix[i] = 0;
        if (*n) {
          // The narrow path up to the character matching this unit.
          size_t bytes = size_t(n - path);
          if (bytes > kNameSize - 1) bytes = kNameSize - 1;
          std::memcpy(narrow_prefix, path, bytes);
          narrow_prefix[bytes] = 0;
        } else {
          wide_to_narrow(wide_prefix, narrow_prefix, kNameSize);
        }
        create_folder(narrow_prefix, wide_prefix, 0);
      }
      if (*n) n = next_char(n);
    }
    size_t len = wide_length(wide);
    ends_in_separator = is_separator(wide[len - 1]);
  } else {
    if (!path || !*path) return;
    char prefix[kNameSize];
    size_t count = 0;
    for (const char* p = path; *p && count < kNameSize; p = next_char(p), ++count) {
      if (*p == '\\' && p > path) {
        size_t bytes = size_t(p - path);
        if (bytes > kNameSize - 1) break;
        std::memcpy(prefix, path, bytes);
        prefix[bytes] = 0;
        create_folder(prefix, nullptr, 0);
      }
    }
    ends_in_separator = is_separator(*last_char(path));
  }
  if (!path_only && !ends_in_separator) create_folder(path ? path : "", wide, 0);
}

// Opened for its attributes only, which a read-only folder allows: nothing
// is cleared and put back by name, and a linked folder is not reached.
void set_folder_times(const char* name, const char16_t* wide, const TimeRecord* modified,
                      const TimeRecord* created, const TimeRecord* accessed) {
  if (!os::uses_wide_api()) return;
  win32::Beneath at(name, wide);
  if (at.leaf_is_reparse_point()) return;
  HANDLE h = win32::open_for_attributes(at);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD attributes = win32::attributes_of(h);
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT) && at.holds(h)) {
    FILETIME m, c, a;
    bool has_m = modified && modified->year, has_c = created && created->year,
         has_a = accessed && accessed->year;
    if (has_m) m = filetime_of(filetime_from_time(*modified));
    if (has_c) c = filetime_of(filetime_from_time(*created));
    if (has_a) a = filetime_of(filetime_from_time(*accessed));
    SetFileTime(h, has_c ? &c : nullptr, has_a ? &a : nullptr, has_m ? &m : nullptr);
  }
  CloseHandle(h);
}

bool file_exists(const char* name, const char16_t* wide) {
  return get_file_attributes(name, wide) != kInvalidAttributes;
}

uint32_t get_file_attributes(const char* name, const char16_t* wide) {
  win32::Beneath at(name, wide);
  if (!at.ok()) return kInvalidAttributes;
  return os::uses_wide_api() ? GetFileAttributesW(at.path())
                             : GetFileAttributesA(win32::wide_to_ansi(at.path()).c_str());
}

// Through a handle on the object itself, as SetFileAttributes does inside,
// but never on a reparse point: under wine its handle is the linked target.
// The bits that cannot be set are dropped, as SetFileAttributes drops them,
// and FILE_ATTRIBUTE_NORMAL keeps the value from meaning "no change".
bool set_file_attributes(const char* name, const char16_t* wide, uint32_t attributes) {
  if (!os::uses_wide_api())
    return SetFileAttributesA(win32::wide_to_ansi(win32::wide_name_of(name, wide).c_str()).c_str(),
                              attributes) != 0;
  win32::Beneath at(name, wide);
  if (at.ok() && at.leaf_is_reparse_point()) {
    SetLastError(ERROR_CANT_RESOLVE_FILENAME);
    return false;
  }
  HANDLE h = win32::open_for_attributes(at);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD current = win32::attributes_of(h);
  bool ok = false;
  if (current != INVALID_FILE_ATTRIBUTES && !(current & FILE_ATTRIBUTE_REPARSE_POINT) && at.holds(h)) {
    constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_TEMPORARY |
                                FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    FILE_BASIC_INFO info{};  // times of 0 are left as they are
    info.FileAttributes = (attributes & kSettable) | FILE_ATTRIBUTE_NORMAL;
    ok = win32::set_information(h, FileBasicInfo, &info, sizeof info);
    // Before Vista only the name serves, with the folders on the way held.
    if (!ok && GetLastError() == ERROR_CALL_NOT_IMPLEMENTED)
      ok = SetFileAttributesW(at.path(), attributes) != 0;
  }
  DWORD error = GetLastError();
  CloseHandle(h);
  SetLastError(error);
  return ok;
}

bool delete_file(const char* name, const char16_t* wide) {
  win32::Beneath at(name, wide);
  if (!at.ok()) return false;
  return (os::uses_wide_api() ? DeleteFileW(at.path())
                              : DeleteFileA(win32::wide_to_ansi(at.path()).c_str())) != 0;
}

// A full path that does not fit counts as a failure: the name goes on as it is.
void full_path_name(const char* name, char* out) {
  std::wstring wide = win32::to_wide(name);
  wchar_t buffer[kNameSize];
  DWORD n = wide.empty() ? 0 : GetFullPathNameW(wide.c_str(), DWORD(kNameSize), buffer, nullptr);
  char full[kNameSize];
  if (n > 0 && n < kNameSize && win32::utf8_into(buffer, full, sizeof full)) {
    std::memcpy(out, full, std::strlen(full) + 1);
  } else if (out != name) {
    copy_bounded(out, name, kNameSize);
  }
}

bool set_unix_mode(const char*, const char16_t*, uint32_t) {
  return true;
}

void apply_folder_modes() {}
