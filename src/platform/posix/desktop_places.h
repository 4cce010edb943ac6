// Where a POSIX install puts its desktop entries and its remembered
// destinations, and how it reaches those folders. A system-wide install (the
// installer runs as root) uses the system's folders; anyone else the XDG
// folders of their own. Root never takes a folder from the environment, which
// may still be another user's (su without -, sudo keeping HOME).
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace posix {

// The system's places of a system-wide install.
constexpr char kSystemApplications[] = "/usr/local/share/applications";
constexpr char kSystemAutostart[] = "/etc/xdg/autostart";
constexpr char kSystemStateParent[] = "/var/lib";
constexpr char kSystemState[] = "/var/lib/qoxsfx";
// Where a system tool is looked up when the PATH cannot be trusted.
extern const std::vector<std::string> kSystemProgramFolders;

// The desktop folder named by the XDG_DESKTOP_DIR line of a user-dirs.dirs
// text: a quoted value, "$HOME" or "$HOME/..." (with `home`) or an absolute
// path; backslash escapes the next character. Empty when the text names
// none that can be taken.
std::string desktop_from_user_dirs(const std::string& text, const std::string& home);

// The first of `folders` (absolute ones only) that holds `name` as an
// executable regular file of root's or the running user's that nobody else
// may change; empty when none does.
std::string find_program_in(const char* name, const std::vector<std::string>& folders);

// Runs `program` with `argument`, no input, its output discarded and a fixed
// PATH, and waits for it at most `wait_ms` milliseconds (it is left running
// after that). True when it ran and ended with 0 in time.
bool run_quietly(const std::string& program, const std::string& argument, unsigned wait_ms);

// Opens the folder at the absolute `path` one name at a time from "/": every
// folder on the way must belong to the running user or root, and a link on
// the way is followed only when it belongs to them too, so that nobody else
// can steer a write elsewhere. Missing folders are made with `mode` when
// `create` is set. -1 when refused or missing.
int open_trusted_folder(const std::string& path, bool create, mode_t mode);

// Whether the file, link or folder serves the run: the running user's, or
// (folders and links) root's.
bool trusted_owner(uid_t owner, bool folder);

// Replaces `name` in the open folder through a new file beside it and a
// rename, never through a link: readers see the old or the new content.
bool replace_file_in(int folder, const char* name, const std::string& content, mode_t mode);

}  // namespace posix
