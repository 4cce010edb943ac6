// The places of desktop entries and remembered destinations on POSIX, and the
// careful folder walk that reaches them.
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/os_actions.h"
#include "platform/os_file.h"
#include "platform/posix/desktop_places.h"

namespace posix {

// Searched in this order by find_program_in; the same folders, in the same order, make up the
// fixed PATH that run_quietly hands its child.
const std::vector<std::string> kSystemProgramFolders = {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin",
                                                        "/usr/bin",        "/sbin",          "/bin"};

namespace {

// The names of a path, in order ("" and "." left out).
std::vector<std::string> path_parts(const std::string& path) {
  std::vector<std::string> parts;
  // The bound is <= so that a last name with no slash after it is still taken; "/a//b/" yields "a"
  // and "b", since the empty pieces between slashes are dropped.
  for (size_t i = 0; i <= path.size();) {
    size_t end = path.find('/', i);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(i, end - i);
    if (!part.empty() && part != ".") parts.push_back(part);
    i = end + 1;
  }
  return parts;
}

// The quoted value of a user-dirs.dirs line after its "=", unescaped; false
// when it is not quoted or not closed.
bool quoted_value(const std::string& line, size_t at, std::string& out) {
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  if (at >= line.size() || line[at] != '"') return false;
  out.clear();
  for (size_t i = at + 1; i < line.size(); ++i) {
    if (line[i] == '"') return true;
    // A backslash escapes the next character; a backslash that ends the line is kept, and the
    // missing closing quote then returns false.
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    out += line[i];
  }
  return false;
}

void sleep_10ms() {
  // Ten milliseconds, the step that run_quietly's wait loop counts in.
  timespec ts{0, 10000000L};
  nanosleep(&ts, nullptr);
}

}  // namespace

std::string desktop_from_user_dirs(const std::string& text, const std::string& home) {
  static const char kKey[] = "XDG_DESKTOP_DIR";
  std::string found;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    size_t at = line.find_first_not_of(" \t");
    // Comment lines and other keys fail this prefix test; a longer key such as XDG_DESKTOP_DIRX
    // passes it but is refused below, because '=' must follow the key and optional blanks.
    if (at == std::string::npos || line.compare(at, sizeof kKey - 1, kKey) != 0) continue;
    at += sizeof kKey - 1;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    std::string value;
    if (at >= line.size() || line[at] != '=' || !quoted_value(line, at + 1, value)) continue;
    std::string path;
    // "$HOME" counts only on its own or before '/'. With home "/home/u", "$HOME/Desktop" gives
    // "/home/u/Desktop", while "$HOMEDIR" falls through and is refused as not absolute.
    if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/')) {
      if (home.empty() || home[0] != '/') continue;
      path = home + value.substr(5);
    } else if (!value.empty() && value[0] == '/') {
      path = value;
    } else {
      continue;
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    found = path;  // the last line that names a usable folder wins, as when the file is sourced
  }
  return found;
}

std::string find_program_in(const char* name, const std::vector<std::string>& folders) {
  for (const auto& folder : folders) {
    if (folder.empty() || folder[0] != '/') continue;
    std::string path = folder + (folder.back() == '/' ? "" : "/") + name;
    struct stat st;
    // The entry must be a regular file with at least one execute bit set.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & 0111)) continue;
    // The file must not be group- or world-writable. Passing true lets root-owned programs
    // through, not only the running user's.
    if (!trusted_owner(st.st_uid, true) || (st.st_mode & 022)) continue;
    return path;
  }
  return std::string();
}

bool run_quietly(const std::string& program, const std::string& argument, unsigned wait_ms) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  // Input and output both go to /dev/null, and stderr is a copy of stdout.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};
  char path[] = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  char* env[] = {path, nullptr};
  pid_t pid = 0;
  // posix_spawn does no PATH search, so `program` must be a path. The child's environment holds
  // nothing but that PATH.
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  // The wait is counted in 10 ms steps. With wait_ms 25, polls happen at 0, 10, 20 and 30, and
  // false comes after the fourth. A child still running is not reaped.
  for (unsigned waited = 0;; waited += 10) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // A result of 0 means the child is still running; EINTR just polls again.
    if (r < 0 && errno != EINTR) return false;
    if (waited >= wait_ms) return false;  // a hung tool does not hold the installer up
    sleep_10ms();
  }
}

bool trusted_owner(uid_t owner, bool folder) {
  return owner == geteuid() || (folder && owner == 0);
}

int open_trusted_folder(const std::string& path, bool create, mode_t mode) {
  // Relative paths are refused.
  if (path.empty() || path[0] != '/') return -1;
  std::vector<std::string> parts = path_parts(path);
  int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int links = 0; fd >= 0 && !parts.empty();) {
    std::string part = parts.front();
    parts.erase(parts.begin());
    struct stat st;
    int sub = -1;
    if (fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // A name is made only when it is missing and `create` is set. It is then opened without
      // following links, and its owner is checked below like any other.
      if (errno == ENOENT && create && mkdirat(fd, part.c_str(), mode) == 0)
        sub = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } else if (S_ISLNK(st.st_mode)) {
      char target[4096];
      // A link is read only when its owner is trusted and no more than 40 links have been taken
      // across the whole walk. Otherwise sub stays -1 and the walk ends.
      ssize_t n = trusted_owner(st.st_uid, true) && ++links <= 40
                      ? readlinkat(fd, part.c_str(), target, sizeof target)
                      : -1;
      // A target that fills the whole buffer may be truncated, so it is refused.
      if (n > 0 && size_t(n) < sizeof target) {
        std::string to(target, size_t(n));
        std::vector<std::string> more = path_parts(to);
        // The target's names go before the remaining ones. An absolute target restarts at "/", and
        // a relative one continues from a copy of the current folder. ".." is kept and resolved by
        // openat.
        parts.insert(parts.begin(), more.begin(), more.end());
        sub = to[0] == '/' ? open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : fcntl(fd, F_DUPFD_CLOEXEC, 0);
      }
    } else {
      sub = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    // Every folder reached, "/" and the last one included, must belong to the running user or
    // root.
    if (sub >= 0 && (fstat(sub, &st) != 0 || !trusted_owner(st.st_uid, true))) {
      close(sub);
      sub = -1;
    }
    close(fd);
    fd = sub;
  }
  return fd;
}

bool replace_file_in(int folder, const char* name, const std::string& content, mode_t mode) {
  unsigned char random[6];
  os::random_bytes(random, sizeof random);
  char temp[300];
  // The temporary name is a dot, at most 200 characters of `name`, a dot and 12 hex digits.
  std::snprintf(temp, sizeof temp, ".%.200s.%02x%02x%02x%02x%02x%02x", name, random[0], random[1], random[2],
                random[3], random[4], random[5]);
  // O_EXCL and O_NOFOLLOW make the open fail on anything already at that name, a link included.
  // The file stays 0600 until fchmod.
  int fd = openat(folder, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < content.size();) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += size_t(n);
  }
  // The mode is set and the data synced before the rename, so the name never shows partial content
  // or the wrong mode.
  ok = ok && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  // Close always runs, and its failure fails the call too.
  ok = close(fd) == 0 && ok;
  if (ok && renameat(folder, temp, folder, name) == 0) return true;
  // On any failure the temporary file is removed and `name` is left untouched.
  unlinkat(folder, temp, 0);
  return false;
}

}  // namespace posix

namespace os {

InstallScope identity_install_scope() {
  return geteuid() == 0 ? InstallScope::AllUsers : InstallScope::User;
}

}  // namespace os
