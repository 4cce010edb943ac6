// Process, environment, clock and folders on Windows: thin wrappers over the
// kernel calls, so that the portable core never includes <windows.h>.
#include "platform/os_misc.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace os {

namespace {
FILETIME to_filetime(uint64_t t) {
  FILETIME ft;
  ft.dwLowDateTime = DWORD(t);
  ft.dwHighDateTime = DWORD(t >> 32);
  return ft;
}
uint64_t from_filetime(const FILETIME& ft) {
  return uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
}

// The A functions return the length written, or the size they would need when
// the buffer is too small (that count includes the terminator); both cases
// fail here instead of leaving a cut text.
bool fits(DWORD n, size_t size) {
  return n != 0 && n < size;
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
  DWORD n = GetModuleFileNameA(nullptr, out, DWORD(size));
  return fits(n, size);
}

bool set_environment(const char* name, const char* value) {
  return SetEnvironmentVariableA(name, value) != 0;
}

bool expand_environment(const char* src, char* out, size_t size) {
  DWORD n = ExpandEnvironmentStringsA(src, out, DWORD(size));
  if (n != 0 && n <= size) return true;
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
  return fits(GetCurrentDirectoryA(DWORD(size), out), size);
}

bool set_current_directory(const char* path) {
  return SetCurrentDirectoryA(path) != 0;
}

bool temp_path(char* out, size_t size) {
  return fits(GetTempPathA(DWORD(size), out), size);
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
