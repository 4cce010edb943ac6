#include "platform/win32/beneath_win32.h"

#include "platform/os_file.h"
#include "platform/win32/text_win32.h"

namespace win32 {

namespace {

bool is_separator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

wchar_t upper(wchar_t c) {
  return c >= L'a' && c <= L'z' ? wchar_t(c - L'a' + L'A') : c;
}

bool equal_no_case(const wchar_t* a, const wchar_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

// Where the part of `path` below the current folder begins, or npos when the
// path does not lie below it.
size_t below_current(const std::wstring& path) {
  if (path.empty()) return std::wstring::npos;
  bool absolute = is_separator(path[0]) || (path.size() >= 2 && path[1] == L':');
  if (!absolute) return 0;
  wchar_t current[MAX_PATH * 4];
  DWORD n = GetCurrentDirectoryW(DWORD(sizeof current / sizeof current[0]), current);
  if (n == 0 || n >= sizeof current / sizeof current[0]) return std::wstring::npos;
  while (n > 0 && is_separator(current[n - 1])) --n;  // the root "C:\" as "C:"
  if (path.size() <= n + 1 || !is_separator(path[n])) return std::wstring::npos;
  for (DWORD i = 0; i < n; ++i) {
    bool both_separators = is_separator(path[i]) && is_separator(current[i]);
    if (!both_separators && upper(path[i]) != upper(current[i])) return std::wstring::npos;
  }
  return n + 1;
}

template <typename F>
F kernel32_function(const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), name)));
}

// The final path of an open object, empty when the system cannot give it.
std::wstring final_path(HANDLE h) {
  using FinalPath = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
  static const FinalPath get = kernel32_function<FinalPath>("GetFinalPathNameByHandleW");
  if (!get) return std::wstring();
  wchar_t buffer[MAX_PATH * 4];
  DWORD n = get(h, buffer, DWORD(sizeof buffer / sizeof buffer[0]), 0);
  if (n == 0 || n >= sizeof buffer / sizeof buffer[0]) return std::wstring();
  return std::wstring(buffer, n);
}

// Whether the object `h` lies directly in the folder `folder`, by the final
// paths the system gives both (links resolved); true when it cannot tell.
bool directly_in(HANDLE folder, HANDLE h) {
  std::wstring parent = final_path(folder), own = final_path(h);
  if (parent.empty() || own.empty()) return true;
  size_t cut = own.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return false;
  while (!parent.empty() && is_separator(parent.back())) parent.pop_back();  // a root
  return cut == parent.size() && equal_no_case(own.c_str(), parent.c_str(), cut);
}

}  // namespace

bool set_information(HANDLE h, FILE_INFO_BY_HANDLE_CLASS which, void* info, DWORD size) {
  using SetInformation = BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
  static const SetInformation set = kernel32_function<SetInformation>("SetFileInformationByHandle");
  if (!set) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return false;
  }
  return set(h, which, info, size) != 0;
}

bool lies_at(HANDLE h, const std::wstring& path) {
  size_t cut = path.find_last_of(L"\\/");
  if (cut == std::wstring::npos && path.size() >= 2 && path[1] == L':') cut = 1;
  std::wstring folder = cut == std::wstring::npos ? std::wstring(L".") : path.substr(0, cut + 1);
  std::wstring leaf = cut == std::wstring::npos ? path : path.substr(cut + 1);
  HANDLE held = CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (held == INVALID_HANDLE_VALUE) return final_path(h).empty();
  bool in_folder = directly_in(held, h);
  CloseHandle(held);
  std::wstring own = final_path(h);
  if (own.empty()) return in_folder;
  size_t own_cut = own.find_last_of(L"\\/");
  std::wstring own_leaf = own.substr(own_cut + 1);
  return in_folder && own_leaf.size() == leaf.size() &&
         equal_no_case(own_leaf.c_str(), leaf.c_str(), leaf.size());
}

void delete_by_handle(HANDLE h) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  set_information(h, FileDispositionInfo, &disposition, sizeof disposition);
}

bool is_device_name(const wchar_t* c, size_t length) {
  size_t n = 0;
  while (n < length && c[n] != L'.' && c[n] != L':') ++n;
  while (n > 0 && c[n - 1] == L' ') --n;
  if (n == 3)
    return equal_no_case(c, L"CON", 3) || equal_no_case(c, L"PRN", 3) || equal_no_case(c, L"AUX", 3) ||
           equal_no_case(c, L"NUL", 3);
  if (n == 4 && (equal_no_case(c, L"COM", 3) || equal_no_case(c, L"LPT", 3)))
    return (c[3] >= L'0' && c[3] <= L'9') || c[3] == 0xB9 || c[3] == 0xB2 || c[3] == 0xB3;
  return (n == 6 && equal_no_case(c, L"CONIN$", 6)) || (n == 7 && equal_no_case(c, L"CONOUT$", 7));
}

std::wstring wide_name_of(const char* name, const char16_t* wide) {
  if (wide && *wide) return std::wstring(reinterpret_cast<const wchar_t*>(wide));
  return to_wide(name);
}

DWORD attributes_of(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(h, &info) ? info.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

Beneath::Beneath(const char* name, const char16_t* wide) : path_(wide_name_of(name, wide)) {
  walk();
}

Beneath::Beneath(const std::wstring& name) : path_(name) {
  walk();
}

Beneath::~Beneath() {
  for (HANDLE h : folders_) CloseHandle(h);
}

bool Beneath::ok() const {
  if (error_) SetLastError(error_);
  return error_ == 0;
}

void Beneath::walk() {
  size_t start = below_current(path_);
  if (start == std::wstring::npos) return;
  walked_ = true;
  // The destination itself may be reached through a link of the user's
  // choosing; it is held only to compare what is made below it.
  if (os::uses_wide_api() && !pin(start == 0 ? 0 : start - 1, true)) return;
  // "a\b\" names the folder b: trailing separators make no empty last part.
  size_t end = path_.size();
  while (end > start && is_separator(path_[end - 1])) --end;
  size_t i = start;
  while (i < end) {
    size_t next = i;
    while (next < end && !is_separator(path_[next])) ++next;
    size_t length = next - i;
    bool dot = length == 1 && path_[i] == L'.';
    if (length == 2 && path_[i] == L'.' && path_[i + 1] == L'.') {
      error_ = ERROR_INVALID_NAME;
      return;
    }
    if (length > 0 && !dot && is_device_name(path_.c_str() + i, length)) {
      error_ = ERROR_INVALID_NAME;
      return;
    }
    if (next == end) break;  // the last component
    if (length > 0 && !dot && os::uses_wide_api() && !pin(next, false)) return;
    i = next + 1;
  }
}

// Opens the folder path_[0, end) before looking at it, so that what is looked
// at is what stays open.
bool Beneath::pin(size_t end, bool base) {
  std::wstring folder = end == 0 ? std::wstring(L".") : path_.substr(0, end);
  if (base && folder.size() == 2 && folder[1] == L':') folder += L'\\';  // the root of a drive
  HANDLE h = CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE && base) return true;  // then nothing is compared with it
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    error_ = e == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : e;
    return false;
  }
  folders_.push_back(h);
  if (base) return true;
  // What was opened must be the folder of that name in the folder held
  // before it: a link put in its place and taken back between the open and
  // the look by name would leave another folder held.
  if (folders_.size() >= 2 && !directly_in(folders_[folders_.size() - 2], h)) {
    error_ = ERROR_CANT_RESOLVE_FILENAME;
    return false;
  }
  DWORD by_handle = attributes_of(h);
  DWORD by_name = GetFileAttributesW(folder.c_str());
  if (by_handle == INVALID_FILE_ATTRIBUTES || by_name == INVALID_FILE_ATTRIBUTES ||
      !(by_handle & by_name & FILE_ATTRIBUTE_DIRECTORY)) {
    error_ = ERROR_PATH_NOT_FOUND;
    return false;
  }
  if ((by_handle | by_name) & FILE_ATTRIBUTE_REPARSE_POINT) {
    error_ = ERROR_CANT_RESOLVE_FILENAME;
    return false;
  }
  return true;
}

bool Beneath::leaf_is_reparse_point() const {
  DWORD a = GetFileAttributesW(path_.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool Beneath::holds(HANDLE h) const {
  return !walked_ || folders_.empty() || directly_in(folders_.back(), h);
}

HANDLE open_for_attributes(const Beneath& at) {
  if (!at.ok()) return INVALID_HANDLE_VALUE;
  return CreateFileW(at.path(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// TokenOwner is, for an administrator, often the Administrators group.
std::vector<unsigned char> token_sid(TOKEN_INFORMATION_CLASS which) {
  std::vector<unsigned char> sid;
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return sid;
  DWORD size = 0;
  GetTokenInformation(token, which, nullptr, 0, &size);
  std::vector<unsigned char> info(size ? size : 1);
  if (size && GetTokenInformation(token, which, info.data(), size, &size)) {
    PSID p = which == TokenUser ? reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid
                                : reinterpret_cast<TOKEN_OWNER*>(info.data())->Owner;
    if (p && IsValidSid(p)) {
      auto* first = static_cast<unsigned char*>(p);
      sid.assign(first, first + GetLengthSid(p));
    }
  }
  CloseHandle(token);
  return sid;
}

}  // namespace win32
