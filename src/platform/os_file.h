// OS seam: file handles. Implemented by platform/win32 and platform/posix.
// Names come as a narrow name (ANSI code page) and an optional UTF-16 twin;
// the platform picks which one reaches the system. Archive separators are
// backslashes; the POSIX layer turns them into '/'.
#pragma once
#include <cstddef>
#include <cstdint>

namespace os {

using Handle = intptr_t;
constexpr Handle kInvalidHandle = -1;
enum SeekOrigin : int { SeekBegin = 0, SeekCurrent = 1, SeekEnd = 2 };

bool uses_wide_api();
Handle open_file(const char* name, const char16_t* wide, bool update, bool share_write);
Handle create_file(const char* name, const char16_t* wide);
bool close_file(Handle h);
int32_t read_file(Handle h, void* buffer, int32_t size);  // -1 on error
bool write_file(Handle h, const void* buffer, uint32_t size, uint32_t* written);
bool seek_file(Handle h, int64_t offset, int origin, int64_t* new_pos);
bool set_end_of_file(Handle h);
// FILETIME numbers (100 ns since 1601-01-01 UTC); null leaves a time unchanged.
bool set_file_times(Handle h, const uint64_t* created, const uint64_t* accessed, const uint64_t* modified);
bool is_device(Handle h);
bool delete_file(const char* name, const char16_t* wide);

// Replacing an existing file without putting its data at risk: the new data
// goes to a temporary file beside it, which replace_file moves over the old
// one in one step once the data is known to be good.
//
// create_temporary_file creates the file only when nothing exists at the name
// (a link there is not followed), readable and writable by the user alone. On
// POSIX the file is also removed when SIGTERM, SIGHUP or SIGPIPE ends the
// process before it was moved in or deleted, as is a new file of create_file
// before it was closed.
Handle create_temporary_file(const char* name, const char16_t* wide);
bool replace_file(const char* from, const char16_t* from_wide, const char* to, const char16_t* to_wide);
// Gives the open replacement (of create_temporary_file) the owner, group and
// permission bits of the file it is to replace, through its handle (POSIX;
// true and nothing done on Windows, where the rename keeps what matters).
bool take_identity(Handle h, const char* target, const char16_t* target_wide);
// Sets the mode that the entry's attributes and (from a Unix host, non-zero)
// stored permission bits give the file, through its open handle, so that no
// object put at its name meanwhile is changed. False when the platform sets
// attributes by name once the file is closed instead (Windows).
bool set_handle_mode(Handle h, uint32_t attributes, uint32_t unix_mode);
// A regular file (not a folder, link, device or pipe) exists at the name.
bool is_plain_file(const char* name, const char16_t* wide);
// A FIFO, socket or device exists at the name (a final link is not
// followed): no entry may replace, delete or write into it.
bool is_special_file(const char* name, const char16_t* wide);
// Bytes that cannot be guessed, for names of temporary files.
void random_bytes(void* out, size_t size);
// Whether the object at the name (a final link is not followed) belongs to the
// user the process runs as: only such a leftover temporary file of an earlier
// run may be removed.
bool is_owned_by_current_user(const char* name, const char16_t* wide);

// Opens the run's log file for appending: never through a link or reparse
// point, never blocking (a FIFO or device is refused), only a regular file,
// not inherited by programs the run starts. Created readable by its owner and
// group when missing. kInvalidHandle on any refusal, with the reason in
// get_last_error.
Handle open_log_file(const char* name, const char16_t* wide);

// The log that a signal ending the process writes its last line to (POSIX;
// kInvalidHandle for none). Windows ends no run by signal: a no-op there.
void set_signal_log(Handle log);

// The error (of get_last_error) says that permission was refused.
bool is_permission_error(uint32_t error);
uint32_t get_last_error();
void set_last_error(uint32_t e);

}  // namespace os
