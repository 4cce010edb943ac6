// Process, environment, clock and folders on Windows: thin wrappers over the
// kernel calls, so that the portable core never includes <windows.h>.
#include "platform/os_misc.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win32/text_win32.h"

namespace os {

namespace {
// Room for a long path in UTF-16 units; what the caller's buffer takes of it
// in UTF-8 is checked apart.
constexpr DWORD kLongPath = 4096;

FILETIME to_filetime(uint64_t t) {
  FILETIME ft;
  ft.dwLowDateTime = DWORD(t);
  ft.dwHighDateTime = DWORD(t >> 32);
  return ft;
}
uint64_t from_filetime(const FILETIME& ft) {
  return uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
}

// The W functions return the length written, or the size they would need when
// the buffer is too small (that count includes the terminator); both cases
// fail here instead of leaving a cut text, and so does a UTF-8 form of the
// result that outgrows the caller's buffer.
bool fits_utf8(DWORD n, const wchar_t* wide, size_t capacity, char* out, size_t size) {
  if (n == 0 || n >= capacity) return false;
  return win32::utf8_into(wide, out, size);
}
}  // namespace

bool filetime_to_local(uint64_t utc, uint64_t* local) {
  FILETIME in = to_filetime(utc), out;
  if (!FileTimeToLocalFileTime(&in, &out)) return false;
  *local = from_filetime(out);
  return true;
}

bool local_to_filetime(uint64_t local, uint64_t* utc) {
  FILETIME in = to_filetime(local), out;
  if (!LocalFileTimeToFileTime(&in, &out)) return false;
  *utc = from_filetime(out);
  return true;
}

void* alloc_large(size_t size) {
  return std::malloc(size ? size : 1);
}

void free_large(void* block) {
  std::free(block);
}

uint32_t tick_count() {
  return GetTickCount();
}

uint64_t current_filetime() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return (uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

void exit_process(int code) {
  ExitProcess(UINT(code));
}

bool module_file_name(char* out, size_t size) {
  wchar_t path[kLongPath];
  DWORD n = GetModuleFileNameW(nullptr, path, kLongPath);
  return fits_utf8(n, path, kLongPath, out, size);
}

bool set_environment(const char* name, const char* value) {
  std::wstring wide_value = win32::to_wide(value);
  return SetEnvironmentVariableW(win32::to_wide(name).c_str(), value ? wide_value.c_str() : nullptr) != 0;
}

bool expand_environment(const char* src, char* out, size_t size) {
  std::wstring wide = win32::to_wide(src);
  wchar_t expanded[kLongPath];
  DWORD n = ExpandEnvironmentStringsW(wide.c_str(), expanded, kLongPath);
  if (n != 0 && n <= kLongPath && win32::utf8_into(expanded, out, size)) return true;
  // What the call left in a short buffer is undefined; the unexpanded text is
  // at least the user's own.
  if (size) {
    size_t i = 0;
    for (; i + 1 < size && src[i]; ++i) out[i] = src[i];
    out[i] = 0;
  }
  return false;
}

bool current_directory(char* out, size_t size) {
  wchar_t path[kLongPath];
  return fits_utf8(GetCurrentDirectoryW(kLongPath, path), path, kLongPath, out, size);
}

bool set_current_directory(const char* path) {
  return SetCurrentDirectoryW(win32::to_wide(path).c_str()) != 0;
}

bool temp_path(char* out, size_t size) {
  wchar_t path[kLongPath];
  return fits_utf8(GetTempPathW(kLongPath, path), path, kLongPath, out, size);
}

// Resource type 5 is the dialog type.
bool has_dialog_resource(const char* name) {
  return FindResourceA(GetModuleHandleA(nullptr), name, MAKEINTRESOURCEA(5)) != nullptr;
}

// A GUI program normally has no standard handles; started from a console it
// can write to its parent's. Under a Unix shell wine hands it the shell's.
bool write_console(bool error, const char* text) {
  DWORD which = error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
  HANDLE out = GetStdHandle(which);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) {
    static HANDLE console = [] {
      if (!AttachConsole(ATTACH_PARENT_PROCESS)) return INVALID_HANDLE_VALUE;
      return CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         0, nullptr);
    }();
    out = console;
  }
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  if (GetConsoleMode(out, &mode)) {
    // A console shows UTF-16 whatever its code page; a pipe or a file gets
    // the UTF-8 bytes.
    std::wstring wide = win32::to_wide(text);
    DWORD shown = 0;
    return WriteConsoleW(out, wide.c_str(), DWORD(wide.size()), &shown, nullptr) && shown == wide.size();
  }
  DWORD written = 0;
  DWORD length = DWORD(std::strlen(text));
  return WriteFile(out, text, length, &written, nullptr) && written == length;
}

void watch_interrupt() {}
bool take_interrupt() {
  return false;
}

std::string console_text(const char* text) {
  return text;
}

bool can_ask_user() {
  return true;
}

}  // namespace os
