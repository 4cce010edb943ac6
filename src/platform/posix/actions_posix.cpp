// System actions on POSIX desktops: programs run directly (no shell),
// shortcuts are freedesktop desktop entries, the remembered destinations live
// in a per-user file.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os_actions.h"
#include "platform/os_file.h"
#include "platform/os_misc.h"
#include "platform/posix/desktop_places.h"
#include "platform/posix/posix_path.h"
#include "sys/report.h"
#include "sys/text.h"
#include "sys/words.h"

extern char** environ;

namespace os {

namespace {

std::string env_or_empty(const char* name) {
  const char* v = getenv(name);
  return v && *v ? std::string(v) : std::string();
}

std::string home_folder() {
  return env_or_empty("HOME");
}

// $XDG_<kind>_HOME or the given folder under $HOME; empty when neither exists.
std::string xdg_home(const char* variable, const char* fallback) {
  std::string v = env_or_empty(variable);
  if (!v.empty() && v[0] == '/') return v;
  std::string home = home_folder();
  return home.empty() ? std::string() : home + "/" + fallback;
}

// Splits a parameter text at blanks; double quotes group and are removed.
std::vector<std::string> split_parameters(const char* text) {
  std::vector<std::string> args;
  if (text)
    for_each_word(text, [&](const std::string& word, const char*, const char*) { args.push_back(word); });
  return args;
}

bool starts_with_interpreter_line(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char head[2] = {};
  bool script = read(fd, head, 2) == 2 && head[0] == '#' && head[1] == '!';
  close(fd);
  return script;
}

bool spawn(const std::vector<std::string>& argv_strings, bool search_path, pid_t* pid) {
  std::vector<char*> argv;
  for (const auto& a : argv_strings) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int rc = search_path ? posix_spawnp(pid, argv[0], nullptr, nullptr, argv.data(), environ)
                       : posix_spawn(pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (rc != 0) os::set_last_error(uint32_t(rc));
  return rc == 0;
}

// Escapes a value of a desktop entry (the string type's escapes).
std::string entry_value(const char* text) {
  std::string out;
  for (const char* p = text ? text : ""; *p; ++p) {
    switch (*p) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += *p;
        break;
    }
  }
  if (!out.empty() && out[0] == ' ') out.replace(0, 1, "\\s");
  return out;
}

// One argument of an Exec line: always quoted, with the characters the
// desktop entry rules reserve inside quotes escaped, and "%" doubled so that
// it is no field code.
std::string exec_argument(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

bool has_suffix_no_case(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char a = s[s.size() - n + i];
    if (a >= 'A' && a <= 'Z') a = char(a + 32);
    if (a != suffix[i]) return false;
  }
  return true;
}

constexpr char kDestinationsName[] = "destinations";

// The folder of the remembered destinations: a system place for a
// system-wide install, else $XDG_CONFIG_HOME/qoxsfx (~/.config/qoxsfx). It is
// reached only through folders and links of the running user's or root's
// (missing ones made 0700 when `create` is set): root with another user's
// HOME (su without -) neither reads nor writes that user's files, which that
// user could have placed for root to read, or to write through. -1 when
// refused.
int open_config_folder(bool create, InstallScope scope) {
  if (scope == InstallScope::AllUsers) {
    // Missing system folders on the way are everyone's to read, as /var/lib
    // always is; the state folder is root's alone.
    int fd = posix::open_trusted_folder(posix::kSystemStateParent, create, 0755);
    if (fd < 0) return -1;
    close(fd);
    return posix::open_trusted_folder(posix::kSystemState, create, 0700);
  }
  std::string base = xdg_home("XDG_CONFIG_HOME", ".config");
  if (base.empty() || base[0] != '/') return -1;
  return posix::open_trusted_folder(base + "/qoxsfx", create, 0700);
}

// The destinations file in the open config folder: a regular file of the
// running user's, never through a link. -1 when missing or refused.
int open_destinations(int folder) {
  int fd = openat(folder, kDestinationsName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !posix::trusted_owner(st.st_uid, false))) {
    close(fd);
    fd = -1;
  }
  return fd;
}

bool write_destinations(int folder, const std::string& content) {
  return posix::replace_file_in(folder, kDestinationsName, content, 0600);
}

// Names and values of the destinations file are kept on one line each:
// backslash, line ends and (in names) "=" are escaped.
std::string escape_field(const char* text, bool is_name) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (*p == '\\')
      out += "\\\\";
    else if (*p == '\n')
      out += "\\n";
    else if (*p == '\r')
      out += "\\r";
    else if (*p == '=' && is_name)
      out += "\\=";
    else
      out += *p;
  }
  return out;
}

std::string unescape_field(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      char e = text[++i];
      out += e == 'n' ? '\n' : e == 'r' ? '\r' : e;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The lines of the destinations file as (escaped name, escaped value).
std::vector<std::pair<std::string, std::string>> read_destinations(int folder) {
  std::vector<std::pair<std::string, std::string>> entries;
  int fd = open_destinations(folder);
  if (fd < 0) return entries;
  std::string content;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    content.append(buf, size_t(n));
  }
  close(fd);
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    start = end + 1;
    // The name ends at the first "=" that is not escaped.
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\') {
        ++i;
      } else if (line[i] == '=') {
        entries.emplace_back(line.substr(0, i), line.substr(i + 1));
        break;
      }
    }
  }
  return entries;
}

// Deletes the entries of the open folder `fd`, then the caller removes it.
// Symbolic links are removed as links; nothing outside the tree is touched.
bool delete_contents(int fd, int depth) {
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return false;
  }
  bool ok = true;
  while (struct dirent* e = readdir(dir)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    struct stat st;
    if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = false;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      int child = depth < 256 ? openat(fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
      if (child < 0 || !delete_contents(child, depth + 1)) ok = false;
      if (unlinkat(fd, e->d_name, AT_REMOVEDIR) != 0) ok = false;
    } else if (unlinkat(fd, e->d_name, 0) != 0) {
      ok = false;
    }
  }
  closedir(dir);
  return ok;
}

// The desktop folder of an ordinary user: $XDG_DESKTOP_DIR, else the one
// named in $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Desktop.
std::string user_desktop_folder() {
  std::string path = env_or_empty("XDG_DESKTOP_DIR");
  if (!path.empty() && path[0] == '/') return path;
  std::string home = home_folder(), config = xdg_home("XDG_CONFIG_HOME", ".config");
  if (!config.empty()) {
    // Non-blocking: a FIFO at the name must not hold the installer up.
    int fd = open((config + "/user-dirs.dirs").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < 65536) {
      std::string text(size_t(st.st_size), 0);
      ssize_t n = read(fd, text.data(), text.size());
      text.resize(n > 0 ? size_t(n) : 0);
      path = posix::desktop_from_user_dirs(text, home);
    }
    if (fd >= 0) close(fd);
    if (!path.empty()) return path;
  }
  return home.empty() ? std::string() : home + "/Desktop";
}

std::string applications_folder(InstallScope scope) {
  if (scope == InstallScope::AllUsers) return posix::kSystemApplications;
  std::string path = xdg_home("XDG_DATA_HOME", ".local/share");
  return path.empty() ? path : path + "/applications";
}

// The icon file of a desktop entry: a name from the archive is found in the
// destination (the current folder), as the target is, and left out when it
// is not there; an absolute path is the script's own choice and kept.
std::string icon_path(const char* icon) {
  if (!icon || !*icon) return std::string();
  std::string name = posix::system_name(icon, nullptr);
  if (name[0] == '/') return name;
  posix::Beneath at(name);
  struct stat st;
  if (!at.ok() || fstatat(at.dir(), at.leaf(), &st, 0) != 0 || !S_ISREG(st.st_mode)) return std::string();
  char here[4096];
  if (!getcwd(here, sizeof here)) return std::string();
  std::string full = here;
  for (size_t i = 0; i < name.size();) {
    size_t end = name.find('/', i);
    if (end == std::string::npos) end = name.size();
    if (end > i && name.compare(i, end - i, ".") != 0)
      full += (full == "/" ? "" : "/") + name.substr(i, end - i);
    i = end + 1;
  }
  return full;
}

}  // namespace

bool start_program(const char* file, const char* parameters, const char* verb, bool system_error_ui,
                   ProcessHandle* process) {
  (void)verb, (void)system_error_ui;  // no verbs and no system error box here
  *process = nullptr;
  std::string path = posix::system_name(file, nullptr);
  if (path.empty()) return false;
  std::vector<std::string> argv{path};
  for (auto& a : split_parameters(parameters)) argv.push_back(a);
  bool search = path.find('/') == std::string::npos;
  // A named file that is not there is no start: where the child is a plain
  // fork (below), it would otherwise look like a program ending with 127.
  if (!search && access(path.c_str(), F_OK) != 0) return false;
  // Files extracted from archives made elsewhere may lack the execute
  // permission; a script with an interpreter line still runs through sh.
  // Decided before the start, not from a failed one: where the child is run
  // as a plain fork (user-mode emulators do so), a failed exec is no error of
  // posix_spawn but a child that exits with 127.
  if (!search && access(path.c_str(), X_OK) != 0 && starts_with_interpreter_line(path))
    argv.insert(argv.begin(), "/bin/sh");
  pid_t pid = 0;
  if (!spawn(argv, search, &pid)) return false;
  *process = reinterpret_cast<ProcessHandle>(intptr_t(pid));
  return true;
}

void wait_input_idle(ProcessHandle process, uint32_t ms) {
  (void)process, (void)ms;
}

bool wait_process(ProcessHandle process, uint32_t ms, int* exit_code) {
  if (exit_code) *exit_code = 0;
  if (!process) return true;
  pid_t pid = pid_t(reinterpret_cast<intptr_t>(process));
  for (uint32_t waited = 0;; waited += 10) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (exit_code) *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    }
    if (r < 0 && errno != EINTR) return true;
    if (waited >= ms) return false;
    sleep_ms(10);
  }
}

void close_process(ProcessHandle process) {
  if (!process) return;
  int status = 0;
  waitpid(pid_t(reinterpret_cast<intptr_t>(process)), &status, WNOHANG);
}

void sleep_ms(uint32_t ms) {
  timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

const char* special_folder_note(SpecialFolder folder, InstallScope scope) {
  if (folder == FolderDesktop && scope == InstallScope::AllUsers)
    return "No desktop shortcut for an install for all users: the applications menu has its entry";
  return nullptr;
}

bool special_folder_path(SpecialFolder folder, InstallScope scope, char* out, size_t size) {
  std::string path;
  bool system = scope == InstallScope::AllUsers;
  switch (folder) {
    case FolderDesktop:
      // Root's own desktop is nobody's: a system-wide install makes menu
      // entries, which every user sees, and no desktop icon.
      if (system) return false;
      path = user_desktop_folder();
      break;
    case FolderPrograms:
    case FolderStartMenu:
      path = applications_folder(scope);
      break;
    case FolderStartup:
      if (system) {
        path = posix::kSystemAutostart;
      } else {
        path = xdg_home("XDG_CONFIG_HOME", ".config");
        if (!path.empty()) path += "/autostart";
      }
      break;
  }
  if (path.empty() || path.size() >= size) return false;
  copy_bounded(out, path.c_str(), size);
  return true;
}

bool create_shortcut(const char* target, const char* link_path, const char* description,
                     const char* arguments, const char* icon, const char* working_folder) {
  std::string link = posix::system_name(link_path, nullptr);
  if (has_suffix_no_case(link, ".lnk")) link.erase(link.size() - 4);
  if (!has_suffix_no_case(link, ".desktop")) link += ".desktop";
  size_t slash = link.rfind('/');
  if (slash == std::string::npos || link[0] != '/') return false;
  std::string name = link.substr(slash + 1);
  name.erase(name.size() - 8);

  std::string exec = exec_argument(posix::system_name(target, nullptr));
  for (auto& a : split_parameters(arguments)) {
    exec += ' ';
    exec += exec_argument(a);
  }

  std::string content = "[Desktop Entry]\nType=Application\n";
  content += "Name=" + entry_value(name.c_str()) + "\n";
  if (description && *description) content += "Comment=" + entry_value(description) + "\n";
  content += "Exec=" + entry_value(exec.c_str()) + "\n";
  std::string icon_file = icon_path(icon);
  if (!icon_file.empty()) content += "Icon=" + entry_value(icon_file.c_str()) + "\n";
  if (working_folder && *working_folder)
    content += "Path=" + entry_value(posix::system_name(working_folder, nullptr).c_str()) + "\n";

  // The folders on the way are reached as the remembered destination's are:
  // root writes into none that another user could have placed or linked.
  int folder = posix::open_trusted_folder(slash == 0 ? "/" : link.substr(0, slash), true, 0755);
  if (folder < 0) return false;
  bool ok = posix::replace_file_in(folder, link.c_str() + slash + 1, content, 0755);
  close(folder);
  return ok;
}

// A menu entry is found by the desktop's cache of the applications folder:
// brought up to date by the system's tool when there is one. Root looks for
// it in the system's folders only, never on a PATH that may be another
// user's.
void notify_folder_changed(const char* folder, InstallScope scope) {
  std::string changed = posix::system_name(folder, nullptr), applications = applications_folder(scope);
  while (changed.size() > 1 && changed.back() == '/') changed.pop_back();
  if (applications.empty() || changed.compare(0, applications.size(), applications) != 0 ||
      (changed.size() > applications.size() && changed[applications.size()] != '/'))
    return;
  std::vector<std::string> folders = posix::kSystemProgramFolders;
  if (scope != InstallScope::AllUsers) {
    std::string path = env_or_empty("PATH");
    folders.clear();
    for (size_t i = 0; i <= path.size();) {
      size_t end = path.find(':', i);
      if (end == std::string::npos) end = path.size();
      folders.push_back(path.substr(i, end - i));
      i = end + 1;
    }
  }
  std::string tool = posix::find_program_in("update-desktop-database", folders);
  if (!tool.empty()) posix::run_quietly(tool, applications, 5000);
}

bool read_remembered_destination(const char* value_name, InstallScope scope, char* out, size_t size) {
  int folder = open_config_folder(false, scope);
  if (folder < 0) return false;
  std::string key = escape_field(value_name, true);
  auto entries = read_destinations(folder);
  close(folder);
  for (const auto& e : entries) {
    if (e.first != key) continue;
    std::string value = unescape_field(e.second);
    if (value.size() >= size) return false;
    copy_bounded(out, value.c_str(), size);
    return true;
  }
  return false;
}

bool write_remembered_destination(const char* value_name, InstallScope scope, const char* data) {
  int folder = open_config_folder(true, scope);
  if (folder < 0) return false;
  std::string key = escape_field(value_name, true);
  std::string content;
  bool replaced = false;
  for (const auto& e : read_destinations(folder)) {
    if (e.first == key) {
      if (replaced) continue;
      content += key + "=" + escape_field(data, false) + "\n";
      replaced = true;
    } else {
      content += e.first + "=" + e.second + "\n";
    }
  }
  if (!replaced) content += key + "=" + escape_field(data, false) + "\n";
  // A file of another user's in the folder is left as it is, not replaced.
  struct stat st;
  bool refused = fstatat(folder, kDestinationsName, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                 !(S_ISREG(st.st_mode) && posix::trusted_owner(st.st_uid, false));
  bool ok = !refused && write_destinations(folder, content);
  close(folder);
  return ok;
}

bool program_files_folder(char* out, size_t size) {
  std::string path = geteuid() == 0 ? std::string("/opt") : home_folder();
  if (path.empty()) {
    if (size) out[0] = 0;
    return false;
  }
  if (geteuid() != 0) path += "/.local/opt";
  copy_bounded(out, path.c_str(), size);
  return path.size() < size;
}

namespace {

// The folder make_temp_folder made, and its parent, held open until it is
// removed: whatever happens to the names in the temp folder meanwhile, the
// run enters, fills and empties this folder.
struct TempFolder {
  int parent = -1;
  int self = -1;
  std::string name;  // in the parent
  std::string path;  // as handed out
};
TempFolder made_folder;

void forget_temp_folder() {
  if (made_folder.self >= 0) close(made_folder.self);
  if (made_folder.parent >= 0) close(made_folder.parent);
  made_folder = TempFolder{};
}

bool same_object(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// "QoxSFX" and ten letters or digits: about 2^59 names, none to be guessed.
std::string random_temp_name() {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[10];
  random_bytes(bytes, sizeof bytes);
  std::string name = "QoxSFX";
  for (unsigned char b : bytes) name += kChars[b % 62];
  return name;
}

}  // namespace

bool make_temp_folder(char* out, size_t size) {
  forget_temp_folder();
  char base[4096];
  if (!temp_path(base, sizeof base)) return false;
  int parent = open(base, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) {
    set_last_error(uint32_t(errno));
    return false;
  }
  int error = EEXIST;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = random_temp_name();
    if (mkdirat(parent, name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      error = errno;
      break;
    }
    // Where others may rename in the temp folder, the name may hold their
    // folder by now: only a folder of the running user is taken (nobody else
    // can make one), and its mode is made exact whatever the umask.
    int self = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (self >= 0 && fstat(self, &st) == 0 && st.st_uid == geteuid() && fchmod(self, 0700) == 0) {
      std::string path = std::string(base) + name;
      if (path.size() >= size) {
        error = ENAMETOOLONG;
        unlinkat(parent, name.c_str(), AT_REMOVEDIR);
        close(self);
        break;
      }
      made_folder = TempFolder{parent, self, name, path};
      copy_bounded(out, path.c_str(), size);
      return true;
    }
    if (self >= 0) close(self);
  }
  close(parent);
  set_last_error(uint32_t(error));
  return false;
}

bool enter_temp_folder(const char* path) {
  struct stat st;
  if (made_folder.self < 0 || made_folder.path != path || fstat(made_folder.self, &st) != 0) {
    set_last_error(ENOENT);
    return false;
  }
  // A folder removed meanwhile can still be entered, but nothing can be made in it.
  if (st.st_nlink == 0) {
    set_last_error(ENOENT);
    return false;
  }
  if (fchdir(made_folder.self) == 0) return true;
  set_last_error(uint32_t(errno));
  return false;
}

bool remove_temp_folder(const char* path) {
  if (made_folder.self < 0 || made_folder.path != path) return false;
  struct stat mine, here;
  bool gone = false;
  if (fstat(made_folder.self, &mine) == 0) {
    // A current folder cannot be removed: leave it for its parent first (when
    // that fails, its contents still go).
    if (stat(".", &here) == 0 && same_object(mine, here)) {
      int left = fchdir(made_folder.parent);
      (void)left;
    }
    int contents = dup(made_folder.self);
    if (contents >= 0) delete_contents(contents, 0);
    // The name goes only while it is still this folder's: if another user
    // renamed it and put a folder of theirs in its place, theirs stays.
    if (fstatat(made_folder.parent, made_folder.name.c_str(), &here, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_object(mine, here))
      gone = unlinkat(made_folder.parent, made_folder.name.c_str(), AT_REMOVEDIR) == 0;
  }
  forget_temp_folder();
  return gone;
}

// A relative path is reached one folder at a time without following a link,
// like everything below the destination; a link at the path itself is
// removed, never what it points to.
bool delete_tree(const char* path) {
  posix::Beneath at(posix::system_name(path, nullptr));
  if (!at.ok()) return errno == ENOENT;
  struct stat st;
  if (fstatat(at.dir(), at.leaf(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return unlinkat(at.dir(), at.leaf(), 0) == 0;
  int fd = openat(at.dir(), at.leaf(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  delete_contents(fd, 0);
  return unlinkat(at.dir(), at.leaf(), AT_REMOVEDIR) == 0;
}

bool move_file(const char* from, const char* to) {
  return rename(posix::system_name(from, nullptr).c_str(), posix::system_name(to, nullptr).c_str()) == 0;
}

bool delete_at_restart(const char* path) {
  (void)path;
  return false;
}

int nt_major_version() {
  return 0;
}

}  // namespace os
