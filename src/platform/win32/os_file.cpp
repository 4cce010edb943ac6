// File handles on Windows. Every call that takes a name goes to the wide entry
// point when the system is of the NT family, with the UTF-16 name when one is
// at hand and the narrow name (UTF-8) converted otherwise, and to the ANSI
// entry point on the Windows 9x family, which has no working wide file
// functions.
#include "platform/os_file.h"

#include <windows.h>
// After windows.h: the random source comes with the security declarations.
#include <ntsecapi.h>
// The owner of a file by its handle.
#include <aclapi.h>

#include <cwchar>
#include <string>
#include <vector>

#include "platform/win32/beneath_win32.h"
#include "platform/win32/frontend_win32.h"
#include "platform/win32/text_win32.h"

namespace win32 {

// Platform id and major version, queried once.
namespace {
struct VersionInfo {
  DWORD platform = 0;
  DWORD major = 0;
  DWORD build = 0;
  bool known = false;
};

const VersionInfo& version() {
  static VersionInfo info;
  if (!info.known) {
    OSVERSIONINFOA v{};
    v.dwOSVersionInfoSize = sizeof v;
    if (GetVersionExA(&v)) {
      info.platform = v.dwPlatformId;
      info.major = v.dwMajorVersion;
      info.build = v.dwBuildNumber;
    }
    info.known = true;
  }
  return info;
}
}  // namespace

int nt_major_version() {
  const VersionInfo& v = version();
  return v.platform == VER_PLATFORM_WIN32_NT ? int(v.major) : 0;
}

}  // namespace win32

namespace os {

namespace {
HANDLE to_native(Handle h) {
  return reinterpret_cast<HANDLE>(h);
}
Handle from_native(HANDLE h) {
  return reinterpret_cast<Handle>(h);
}

// The name in the code page of the ANSI entry points (Windows 9x family).
std::string ansi_name(const char* name, const char16_t* wide) {
  return win32::wide_to_ansi(win32::wide_name_of(name, wide).c_str());
}

HANDLE create(const char* name, const char16_t* wide, DWORD access, DWORD share, DWORD disposition,
              DWORD flags) {
  if (uses_wide_api())
    return CreateFileW(win32::wide_name_of(name, wide).c_str(), access, share, nullptr, disposition, flags,
                       nullptr);
  return CreateFileA(ansi_name(name, wide).c_str(), access, share, nullptr, disposition, flags, nullptr);
}
}  // namespace

bool uses_wide_api() {
  return win32::nt_major_version() != 0;
}

Handle open_file(const char* name, const char16_t* wide, bool update, bool share_write) {
  win32::Beneath at(name, wide);
  if (!at.ok()) return kInvalidHandle;
  DWORD access = GENERIC_READ | (update ? GENERIC_WRITE : 0);
  DWORD share = FILE_SHARE_READ | (share_write ? FILE_SHARE_WRITE : 0);
  return from_native(create(name, wide, access, share, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN));
}

namespace {
// What a new output must be: a disk file, not a device, a pipe or a reparse
// point. Anything else is closed and the creation fails.
Handle keep_if_disk_file(HANDLE h) {
  if (h == INVALID_HANDLE_VALUE) return kInvalidHandle;
  DWORD attributes = win32::attributes_of(h);
  if (GetFileType(h) == FILE_TYPE_DISK && attributes != INVALID_FILE_ATTRIBUTES &&
      !(attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))
    return from_native(h);
  CloseHandle(h);
  SetLastError(attributes & FILE_ATTRIBUTE_REPARSE_POINT ? ERROR_CANT_RESOLVE_FILENAME : ERROR_INVALID_NAME);
  return kInvalidHandle;
}
}  // namespace

// Never through a reparse point on the way, never to a device: an entry named
// NUL or COM1 fails as that entry alone. A link at the name itself is
// replaced, not written through; a linked folder there is left alone. The
// file is opened without truncating and cut only once it is known to lie
// where the walk went: a folder exchanged for a link after the walk must not
// cost an outside file its data.
Handle create_file(const char* name, const char16_t* wide) {
  win32::Beneath at(name, wide);
  if (!at.ok()) return kInvalidHandle;
  if (at.leaf_is_reparse_point()) {
    DWORD attributes = GetFileAttributesW(at.path());
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      SetLastError(ERROR_CANT_RESOLVE_FILENAME);
      return kInvalidHandle;
    }
    DeleteFileW(at.path());
  }
  // DELETE serves only to take back a file made in the wrong place: a file
  // that another program holds without delete sharing is opened without it.
  HANDLE h = create(name, wide, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, OPEN_ALWAYS,
                    FILE_FLAG_OPEN_REPARSE_POINT);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION)
    h = create(name, wide, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS,
               FILE_FLAG_OPEN_REPARSE_POINT);
  if (h == INVALID_HANDLE_VALUE) return kInvalidHandle;
  bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  if (!at.holds(h)) {
    if (!existed) win32::delete_by_handle(h);
    CloseHandle(h);
    SetLastError(ERROR_CANT_RESOLVE_FILENAME);
    return kInvalidHandle;
  }
  Handle kept = keep_if_disk_file(h);
  if (kept != kInvalidHandle && existed && !SetEndOfFile(h)) {
    DWORD error = GetLastError();
    CloseHandle(h);
    SetLastError(error);
    return kInvalidHandle;
  }
  return kept;
}

bool close_file(Handle h) {
  return CloseHandle(to_native(h)) != 0;
}

int32_t read_file(Handle h, void* buffer, int32_t size) {
  DWORD got = 0;
  if (!ReadFile(to_native(h), buffer, DWORD(size), &got, nullptr)) return -1;
  return int32_t(got);
}

bool write_file(Handle h, const void* buffer, uint32_t size, uint32_t* written) {
  DWORD done = 0;
  BOOL ok = WriteFile(to_native(h), buffer, size, &done, nullptr);
  *written = done;
  return ok != 0;
}

// SetFilePointer takes the offset as two 32-bit halves; a result of
// INVALID_SET_FILE_POINTER is a failure only when the last error says so,
// since it is also a valid low half of a large position.
bool seek_file(Handle h, int64_t offset, int origin, int64_t* new_pos) {
  static_assert(SeekBegin == FILE_BEGIN && SeekCurrent == FILE_CURRENT && SeekEnd == FILE_END);
  LONG high = LONG(offset >> 32);
  SetLastError(NO_ERROR);
  DWORD low = SetFilePointer(to_native(h), LONG(uint32_t(offset)), &high, DWORD(origin));
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return false;
  if (new_pos) *new_pos = int64_t(uint64_t(uint32_t(high)) << 32 | low);
  return true;
}

bool set_end_of_file(Handle h) {
  return SetEndOfFile(to_native(h)) != 0;
}

bool set_file_times(Handle h, const uint64_t* created, const uint64_t* accessed, const uint64_t* modified) {
  FILETIME c, a, m;
  auto put = [](const uint64_t* t, FILETIME& ft) -> const FILETIME* {
    if (!t) return nullptr;
    ft.dwLowDateTime = DWORD(*t);
    ft.dwHighDateTime = DWORD(*t >> 32);
    return &ft;
  };
  return SetFileTime(to_native(h), put(created, c), put(accessed, a), put(modified, m)) != 0;
}

bool is_device(Handle h) {
  DWORD type = GetFileType(to_native(h));
  return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

bool delete_file(const char* name, const char16_t* wide) {
  win32::Beneath at(name, wide);
  if (!at.ok()) return false;
  if (uses_wide_api()) return DeleteFileW(at.path()) != 0;
  return DeleteFileA(ansi_name(name, wide).c_str()) != 0;
}

Handle create_temporary_file(const char* name, const char16_t* wide) {
  win32::Beneath at(name, wide);
  if (!at.ok()) return kInvalidHandle;
  // CREATE_NEW fails on anything at the name, a link included.
  HANDLE h = create(name, wide, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
  if (h != INVALID_HANDLE_VALUE && !at.holds(h)) {
    win32::delete_by_handle(h);
    CloseHandle(h);
    SetLastError(ERROR_CANT_RESOLVE_FILENAME);
    return kInvalidHandle;
  }
  return keep_if_disk_file(h);
}

// ReplaceFile keeps what the old file carries besides its data (security
// descriptor, streams, creation time), as a file overwritten in place would;
// where it cannot (another volume, file systems without those), the move with
// replacing does the same in one step without them. Neither replaces a
// read-only file, so its attributes are cleared at this moment and given back
// when the move fails. The Windows 9x family has neither call.
bool replace_file(const char* from, const char16_t* from_wide, const char* to, const char16_t* to_wide) {
  win32::Beneath from_at(from, from_wide), to_at(to, to_wide);
  if (!from_at.ok() || !to_at.ok()) return false;
  bool wide = uses_wide_api();
  const wchar_t* from_w = from_at.path();
  const wchar_t* to_w = to_at.path();
  std::string from_a = wide ? std::string() : ansi_name(from, from_wide);
  std::string to_a = wide ? std::string() : ansi_name(to, to_wide);
  // A link put at the name meanwhile is replaced as a name: neither its
  // target's attributes nor its target's data are touched.
  if (wide && to_at.leaf_is_reparse_point()) return MoveFileExW(from_w, to_w, MOVEFILE_REPLACE_EXISTING) != 0;
  DWORD attributes = wide ? GetFileAttributesW(to_w) : GetFileAttributesA(to_a.c_str());
  bool cleared = attributes != INVALID_FILE_ATTRIBUTES &&
                 (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) &&
                 (wide ? SetFileAttributesW(to_w, FILE_ATTRIBUTE_NORMAL)
                       : SetFileAttributesA(to_a.c_str(), FILE_ATTRIBUTE_NORMAL));
  bool moved;
  if (wide) {
    moved = ReplaceFileW(to_w, from_w, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) ||
            MoveFileExW(from_w, to_w, MOVEFILE_REPLACE_EXISTING);
  } else {
    moved = DeleteFileA(to_a.c_str()) && MoveFileA(from_a.c_str(), to_a.c_str());
  }
  if (!moved && cleared) {
    DWORD error = GetLastError();
    wide ? SetFileAttributesW(to_w, attributes) : SetFileAttributesA(to_a.c_str(), attributes);
    SetLastError(error);
  }
  return moved;
}

bool is_plain_file(const char* name, const char16_t* wide) {
  win32::Beneath at(name, wide);
  if (!at.ok()) return false;
  DWORD attributes =
      uses_wide_api() ? GetFileAttributesW(at.path()) : GetFileAttributesA(ansi_name(name, wide).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
    return false;
  // Device names answer to the attribute query too; only the handle tells.
  HANDLE h = create(name, wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD by_handle = win32::attributes_of(h);
  bool disk = GetFileType(h) == FILE_TYPE_DISK && by_handle != INVALID_FILE_ATTRIBUTES &&
              !(by_handle & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
  CloseHandle(h);
  return disk;
}

// The system's random source; BCryptGenRandom where RtlGenRandom is gone.
// Only with neither is the clock mixed in: the exclusive creation of every
// name made from these bytes still keeps the name ours.
void random_bytes(void* out, size_t size) {
  if (RtlGenRandom(out, ULONG(size))) return;
  using GenRandom = LONG(WINAPI*)(void*, unsigned char*, ULONG, ULONG);
  if (HMODULE bcrypt = LoadLibraryA("bcrypt.dll")) {
    auto gen =
        reinterpret_cast<GenRandom>(reinterpret_cast<void*>(GetProcAddress(bcrypt, "BCryptGenRandom")));
    constexpr ULONG kSystemPreferredRng = 2;
    bool done = gen && gen(nullptr, static_cast<unsigned char*>(out), ULONG(size), kSystemPreferredRng) >= 0;
    FreeLibrary(bcrypt);
    if (done) return;
  }
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  uint64_t x = uint64_t(counter.QuadPart) ^ (uint64_t(GetCurrentProcessId()) << 32) ^ GetTickCount();
  auto* p = static_cast<unsigned char*>(out);
  for (size_t i = 0; i < size; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    p[i] = (unsigned char)(x >> 56);
  }
}

// The owner is read from the object itself, a reparse point included: a
// leftover of an earlier run was created by this user, so its owner is the
// user or the default owner the token gives everything it creates.
bool is_owned_by_current_user(const char* name, const char16_t* wide) {
  win32::Beneath at(name, wide);
  if (!at.ok()) return false;
  HANDLE h =
      CreateFileW(at.path(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  bool owned = false;
  if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &sd) == ERROR_SUCCESS &&
      owner && IsValidSid(owner)) {
    for (TOKEN_INFORMATION_CLASS which : {TokenUser, TokenOwner}) {
      std::vector<unsigned char> sid = win32::token_sid(which);
      if (!sid.empty() && EqualSid(owner, sid.data())) owned = true;
    }
  }
  if (sd) LocalFree(sd);
  CloseHandle(h);
  return owned;
}

// Appends only (FILE_APPEND_DATA without FILE_WRITE_DATA), so every line goes
// to the end whoever else writes. A device name is refused before it is
// opened (opening one may wait); a reparse point, a pipe or anything else
// that is not a disk file after. The handle is never inherited: no security
// attributes ask for it.
Handle open_log_file(const char* name, const char16_t* wide) {
  std::wstring path = win32::wide_name_of(name, wide);
  const wchar_t* part = path.c_str();
  for (const wchar_t* p = path.c_str(); *p; ++p)
    if (*p == L'\\' || *p == L'/' || (*p == L':' && p == path.c_str() + 1)) part = p + 1;
  bool device_path = path.rfind(L"\\\\.\\", 0) == 0 || path.rfind(L"\\\\?\\", 0) == 0;
  if (path.empty() || device_path || win32::is_device_name(part, wcslen(part))) {
    SetLastError(ERROR_INVALID_NAME);
    return kInvalidHandle;
  }
  win32::Beneath at(path);
  if (!at.ok()) return kInvalidHandle;
  DWORD by_name = GetFileAttributesW(path.c_str());
  if (by_name != INVALID_FILE_ATTRIBUTES && (by_name & FILE_ATTRIBUTE_REPARSE_POINT)) {
    SetLastError(ERROR_CANT_RESOLVE_FILENAME);
    return kInvalidHandle;
  }
  // An existing file is opened as it is; a missing one is made only where
  // nothing is, a dangling link included. Wine shows a linked file as a
  // plain one: where the handle really lies tells.
  auto open = [&](DWORD disposition) {
    return CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  };
  HANDLE h = open(OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
    h = open(CREATE_NEW);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) h = open(OPEN_EXISTING);
  }
  if (h == INVALID_HANDLE_VALUE) return kInvalidHandle;
  if (!win32::lies_at(h, path)) {
    CloseHandle(h);
    SetLastError(ERROR_CANT_RESOLVE_FILENAME);
    return kInvalidHandle;
  }
  return keep_if_disk_file(h);
}

void set_signal_log(Handle) {}

// Attributes are set by name once the file is closed, as they always were here.
bool take_identity(Handle, const char*, const char16_t*) {
  return true;
}

bool set_handle_mode(Handle, uint32_t, uint32_t) {
  return false;
}

bool is_special_file(const char*, const char16_t*) {
  return false;
}

bool is_permission_error(uint32_t error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT;
}

uint32_t get_last_error() {
  return GetLastError();
}
void set_last_error(uint32_t e) {
  SetLastError(e);
}

}  // namespace os
