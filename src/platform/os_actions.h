// OS seam for the installer's system actions: starting setup programs,
// shortcuts, special folders, the per-user remembered destination and folder
// deletion. The portable rules (command-line parsing, when to wait, value
// names, working folders) live in ui/actions.cpp and ui/script.cpp; this seam
// only carries out single operations.
//
// Implementations: platform/win32 (shell execution, shell link object,
// registry, shell file operations) and platform/posix (fork/exec, desktop
// entries, a per-user file). All strings are 8-bit text in the system code
// page (Windows) or UTF-8 (POSIX). No function here shows anything to the
// user unless said so; each reports success and nothing else.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/os_misc.h"

namespace os {

// Whether "/" may start the parameters of a command or shortcut target
// ("setup.exe/s"): on Windows only, where "/" separates no folders.
// Whether a launched file may be a document opened by another program, which
// needs a pause before its files go away: on POSIX the file itself is run.
// Whether Delete= names what it deletes relative to the current folder (the
// destination), so that the file layer opens every folder below it without
// following a link: on POSIX; the Windows shell's delete wants full paths.
// Whether a setup program found in the current folder is started by its full
// path (Windows, where the shell would look a bare name up elsewhere) or by a
// name relative to the current folder (POSIX, where the current folder may
// have been entered through a descriptor and its path may by now name
// another user's folder).
#ifdef _WIN32
constexpr bool kSlashSwitches = true;
constexpr bool kLaunchOpensDocuments = true;
constexpr bool kDeleteBelowCurrent = false;
constexpr bool kLaunchByFullPath = true;
#else
constexpr bool kSlashSwitches = false;
constexpr bool kLaunchOpensDocuments = false;
constexpr bool kDeleteBelowCurrent = true;
constexpr bool kLaunchByFullPath = false;
#endif

// An opaque handle of a started process; null when the system handed the file
// to a program that was already running (nothing to wait for).
using ProcessHandle = void*;

// Starts `file` with `parameters` (null or "" for none) in the current folder.
// `verb` is null for the default action or e.g. "Install" (Windows ".inf"
// files; POSIX ignores verbs). With `system_error_ui` false the system shows
// no error box of its own (the first attempt); true allows it (the retry).
// On success *process receives the handle (possibly null) and true returns.
// POSIX: the parameters are split into arguments at blanks, double quotes
// group (and are removed); the file is run directly, not through a shell.
bool start_program(const char* file, const char* parameters, const char* verb, bool system_error_ui,
                   ProcessHandle* process);

// Waits until the started program is ready for input, at most `ms`
// milliseconds (Windows WaitForInputIdle); returns at once on POSIX.
void wait_input_idle(ProcessHandle process, uint32_t ms);

// Waits up to `ms` milliseconds for the process to end. True when it has ended
// (or the handle is null), false on a time-out. On Windows each time-out also
// takes one pending message of the thread's queue and drops it, so the caller
// polls with 100 ms and needs nothing else. When it has ended and `exit_code`
// is given, the program's exit code goes there (POSIX: 128 + the signal
// number for a program ended by a signal; 0 for a null handle).
bool wait_process(ProcessHandle process, uint32_t ms, int* exit_code = nullptr);

// Releases the handle (null is allowed). POSIX reaps the child if it ended.
void close_process(ProcessHandle process);

void sleep_ms(uint32_t ms);

// Whom an install is for: its shortcuts and remembered destination go to the
// running user's places, or (POSIX, an install by root) to the system's.
// Windows keeps them per user in either case.
enum class InstallScope : uint8_t { User, AllUsers };

// The scope of an install by the running identity: AllUsers for root on
// POSIX, else User. Decided once a run by the app layer and passed down.
InstallScope identity_install_scope();

// Special folders; the values are the Windows CSIDL numbers.
enum SpecialFolder : int {
  FolderPrograms = 0x02,   // start menu's programs folder
  FolderStartup = 0x07,    // programs started at logon
  FolderStartMenu = 0x0B,  // the start menu itself
  FolderDesktop = 0x10,    // the desktop directory
};

// Writes the file-system path of the folder (no trailing separator required)
// into out; false when it cannot be found (out is then left as the platform
// leaves it). POSIX, for the User scope: desktop = $XDG_DESKTOP_DIR, else
// the XDG_DESKTOP_DIR of $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Desktop;
// programs and start menu = $XDG_DATA_HOME/applications
// (~/.local/share/applications); startup = $XDG_CONFIG_HOME/autostart
// (~/.config/autostart). For AllUsers (an install by root):
// /usr/local/share/applications and /etc/xdg/autostart, whatever the
// environment says, and no desktop (false; see special_folder_note).
bool special_folder_path(SpecialFolder folder, InstallScope scope, char* out, size_t size);
// Why this platform has no folder of `folder` for `scope`, as a line for the
// log; null when it has one.
const char* special_folder_note(SpecialFolder folder, InstallScope scope);

// Creates a shortcut file at `link_path` pointing at `target`. description,
// arguments, icon and working_folder may be null (or "" for none).
// POSIX writes a desktop entry; a ".lnk" link name becomes ".desktop". Its
// Icon= names the icon file in the current folder (the destination) when a
// relative icon names one there, an absolute icon as given; none otherwise.
// The folders on the link's way are reached through folders and links of the
// running user's or root's only, and the file is replaced, never written
// through a link. True when the file was saved; on failure no file is left.
bool create_shortcut(const char* target, const char* link_path, const char* description,
                     const char* arguments, const char* icon, const char* working_folder);

// Tells the desktop shell that the folder's contents changed (Windows
// SHChangeNotify). POSIX: for the applications folder (or one below it),
// runs update-desktop-database on it when the tool is found (root: in the
// system's program folders only; others: on PATH), waiting 5 s at most.
void notify_folder_changed(const char* folder, InstallScope scope);

// The per-user remembered destination: one text value per name. Windows keeps
// them in the registry under the current user; POSIX in
// $XDG_CONFIG_HOME/qoxsfx/destinations (else ~/.config/...), or for an install
// for AllUsers in /var/lib/qoxsfx/destinations, one "name=value" line
// each, reached only through folders and links of the running user's or
// root's. read: true and the data in out when the value exists (out is
// untouched otherwise). write: true when stored.
bool read_remembered_destination(const char* value_name, InstallScope scope, char* out, size_t size);
bool write_remembered_destination(const char* value_name, InstallScope scope, const char* data);

// The folder programs are installed into by default, the base of a relative
// script "Path". Windows: the registry value "ProgramFilesDir"; POSIX: /opt
// when running as root, else $HOME/.local/opt. False (out empty) when unknown.
bool program_files_folder(char* out, size_t size);

// Makes a new folder for a temporary-folder run: in the temp path, with a name
// that begins with "QoxSFX" and goes on with characters nobody can guess,
// created exclusively (never an existing folder), owned by and (POSIX) private
// to the running user. The full path goes to out; false when no such folder
// could be made.
// POSIX: mode 0700, in $TMPDIR (else /tmp); the error is left for
// get_last_error (os_file.h).
bool make_temp_folder(char* out, size_t size);

// Deletes the folder with all its contents, silently. Symbolic links inside
// are removed, never followed. True when the folder is gone.
bool delete_tree(const char* path);

// Makes the folder that make_temp_folder made (its path is `path`) the
// current folder, and removes it with all its contents at the end. A temp
// folder may let other users rename and create names in it (a TMPDIR without
// the sticky bit): POSIX therefore enters and empties the folder through the
// descriptor held since it was made, never by its path, and removes the name
// only while it still holds that folder. False when `path` is not the folder
// made, or it is gone (enter), or it could not be removed (remove).
#ifdef _WIN32
// The Windows temp folder belongs to the user: its name serves.
inline bool enter_temp_folder(const char* path) {
  return set_current_directory(path);
}
inline bool remove_temp_folder(const char* path) {
  return delete_tree(path);
}
#else
bool enter_temp_folder(const char* path);
bool remove_temp_folder(const char* path);
#endif

// Renames a file or folder; false when it failed (the item stays).
bool move_file(const char* from, const char* to);

// Registers the item for deletion at the next system restart. POSIX has no
// such facility: returns false and does nothing.
bool delete_at_restart(const char* path);

// The major version of the system when it belongs to the Windows NT family,
// else 0 (the Windows 9x family, and every POSIX system).
int nt_major_version();

}  // namespace os
