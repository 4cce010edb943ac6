// OS seam: process, environment, time and folders.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace os {

// The platform's other spellings of the module's switches: a line of the
// usage text, or nothing.
#ifdef _WIN32
constexpr char kSwitchSpellings[] = "";
#else
constexpr char kSwitchSpellings[] =
    "Also spelt --quiet, --list, --test, --target PATH, --log FILE, -h or --help.\n";
#endif

// UTC FILETIME <-> local FILETIME (100 ns units since 1601), by the machine's zone.
bool filetime_to_local(uint64_t utc, uint64_t* local);
bool local_to_filetime(uint64_t local, uint64_t* utc);

// Memory for a large model read at random (the PPM model): on POSIX asked for
// on huge pages where the system offers them, which spares most TLB misses.
// Null when there is not enough; release with free_large.
void* alloc_large(size_t size);
void free_large(void* block);

uint32_t tick_count();
// The time now as a FILETIME number (100 ns since 1601-01-01 UTC).
uint64_t current_filetime();
[[noreturn]] void exit_process(int code);
bool module_file_name(char* out, size_t size);
bool set_environment(const char* name, const char* value);
// Expands %NAME% references; false when the result does not fit.
bool expand_environment(const char* src, char* out, size_t size);
bool current_directory(char* out, size_t size);
bool set_current_directory(const char* path);
bool temp_path(char* out, size_t size);  // ends in a separator
// Whether the module carries a dialog resource of this name (never on POSIX).
bool has_dialog_resource(const char* name);
// Writes text to standard output (error false) or standard error. A Windows
// GUI program attaches to its parent's console first when it has no handle;
// false when there is nowhere to write.
bool write_console(bool error, const char* text);
// A log line as this platform's console shows it: on POSIX, archive names
// with "/" and control characters made visible, as the terminal shows them.
std::string console_text(const char* text);
// A message as this platform words it where no window is: on POSIX the texts
// that speak of Windows, its buttons and its windows get the terminal's own
// words (as the terminal front end shows them); Windows keeps every text.
std::string platform_wording(const char* text);
// The system's words for an error code of get_last_error (os_file.h), for
// messages that say why something failed.
#ifdef _WIN32
inline std::string error_text(uint32_t code) {
  return "system error " + std::to_string(code);
}
#else
std::string error_text(uint32_t code);
#endif
// Whether a person can be asked: POSIX needs a controlling terminal; Windows
// always has its dialogs.
bool can_ask_user();
// Ctrl-C as a request to cancel that the run polls, so that an interrupted run
// ends as a cancelled one: exit code 255, its partial files removed. POSIX
// catches SIGINT for it (a blocked terminal read returns on it); Windows
// cancels through its dialogs and never reports one.
void watch_interrupt();
bool take_interrupt();

}  // namespace os
