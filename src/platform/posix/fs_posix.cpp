// File-system queries and folders on Linux.
//
// Names reach the system as UTF-8 with '/' for every separator
// (posix::system_name). Windows attributes are mapped onto the mode bits the
// way a Linux user expects: read-only is "no write bit"; hidden, system and
// archive are kept nowhere. Type and existence are read without following a
// final symbolic link, so a link always counts as an existing non-folder and
// nothing done by name reaches through it.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/os_file.h"
#include "platform/os_misc.h"
#include "platform/posix/posix_path.h"
#include "sys/fs.h"
#include "sys/names.h"

namespace {

constexpr uint64_t kTicksPerSecond = 10000000;
constexpr int64_t kUnixEpochSeconds = 11644473600;  // 1601-01-01 to 1970-01-01

uint64_t filetime_of(const timespec& t) {
  return uint64_t((int64_t(t.tv_sec) + kUnixEpochSeconds) * int64_t(kTicksPerSecond) + t.tv_nsec / 100);
}

timespec timespec_of(uint64_t filetime) {
  timespec t;
  t.tv_sec = time_t(int64_t(filetime / kTicksPerSecond) - kUnixEpochSeconds);
  t.tv_nsec = long(filetime % kTicksPerSecond) * 100;
  return t;
}

uint32_t attributes_of(const struct stat& st) {
  uint32_t a = S_ISDIR(st.st_mode) ? kAttrDirectory : kAttrArchive;
  if (!S_ISLNK(st.st_mode) && (st.st_mode & 0222) == 0) a |= kAttrReadOnly;
  return a;
}

// Fills everything but the names from the status of the found object. Linux
// keeps no creation time that could be set again, so the modification time
// stands in for it.
void fill_found(FoundFile& out, const struct stat& st) {
  out.size = S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
  out.attributes = attributes_of(st);
  out.is_directory = is_directory_attr(out.attributes);
  out.raw_modified = filetime_of(st.st_mtim);
  out.raw_accessed = filetime_of(st.st_atim);
  out.raw_created = out.raw_modified;
  time_from_filetime(out.modified, out.raw_modified);
  time_from_filetime(out.accessed, out.raw_accessed);
  time_from_filetime(out.created, out.raw_created);
  out.short_name[0] = 0;
}

// The wide twin of a found name: empty for plain ASCII, and empty too when
// the name on disk is not valid UTF-8 (a lossy twin would name another file;
// the narrow name, passed on byte for byte, still names this one).
void set_wide_twin(FoundFile& out) {
  out.wide_name[0] = 0;
  if (is_plain_ascii(out.name)) return;
  char16_t wide[kNameSize];
  char back[kNameSize * 3];
  narrow_to_wide(out.name, wide, kNameSize);
  if (wide_to_narrow(wide, back, sizeof back) && std::strcmp(back, out.name) == 0)
    wide_copy_bounded(out.wide_name, wide, kNameSize);
}

struct ScanState {
  DIR* dir = nullptr;
};

// Folders this run made, and the stored modes that wait for them: a folder's
// mode is applied only to a folder the run made (never to one that was there
// before) and only after everything in it was extracted (a read-only folder
// would refuse its own files), as tar does. The device and inode tell the
// folder made from anything put at its name since.
struct MadeFolder {
  std::string name;
  dev_t dev;
  ino_t ino;
};
std::vector<MadeFolder> made_folders;
std::vector<std::pair<MadeFolder, mode_t>> pending_folder_modes;

const MadeFolder* made_here(const std::string& name) {
  for (const auto& f : made_folders)
    if (f.name == name) return &f;
  return nullptr;
}

bool same_object(const struct stat& st, dev_t dev, ino_t ino) {
  return st.st_dev == dev && st.st_ino == ino;
}

// Stored modes are masked by the umask, as every file a program makes is.
mode_t masked(uint32_t mode) {
  static const mode_t mask = [] {
    mode_t m = ::umask(022);
    ::umask(m);
    return m;
  }();
  return mode_t(mode & 0777) & ~mask;
}

// mkdir for one name; 0 created, 2 a parent is missing, 1 anything else (a
// link on the way among them).
int make_folder(const std::string& name) {
  posix::Beneath at(name);
  if (at.ok() && ::mkdirat(at.dir(), at.leaf(), 0777) == 0) {
    struct stat st;
    if (fstatat(at.dir(), at.leaf(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
      made_folders.push_back({name, st.st_dev, st.st_ino});
    return 0;
  }
  return errno == ENOENT || errno == ENOTDIR ? 2 : 1;
}

bool status_of(const std::string& name, struct stat& st) {
  posix::Beneath at(name);
  return at.ok() && fstatat(at.dir(), at.leaf(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The mode of the object at the leaf itself, changed through a descriptor of
// that very object: whatever is swapped in at the name meanwhile, a link is
// never followed (chmod would change what it points to, anywhere) and, with
// `made`, only that folder is changed. A descriptor of the object is opened
// without following a link; where it cannot be opened for reading (a folder
// or file without read permission), the kernel's own name for the open
// descriptor stands in, which again is that object and no other.
bool change_mode_at(int dir, const char* leaf, mode_t mode, const MadeFolder* made) {
  int path_fd = ::openat(dir, leaf, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (path_fd < 0) return false;
  struct stat st;
  bool ok = fstat(path_fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) &&
            (!made || same_object(st, made->dev, made->ino));
  if (ok) {
    int fd = ::openat(dir, leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat again;
    if (fd >= 0 && fstat(fd, &again) == 0 && same_object(again, st.st_dev, st.st_ino)) {
      ok = ::fchmod(fd, mode) == 0;
    } else {
      char proc[64];
      std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", path_fd);
      ok = ::chmod(proc, mode) == 0;
    }
    if (fd >= 0) ::close(fd);
  }
  ::close(path_fd);
  return ok;
}

}  // namespace

FileScan::FileScan() = default;

FileScan::~FileScan() {
  if (handle_) {
    auto* state = static_cast<ScanState*>(handle_);
    if (state->dir) closedir(state->dir);
    delete state;
  }
}

// The wide mask always follows the narrow one: a mask set again must not
// scan with the wide form of an earlier mask.
void FileScan::set_scan_mask(const char* mask) {
  copy_bounded(mask_, mask, kNameSize);
  narrow_to_wide(mask_, wide_mask_, kNameSize);
  first_ = true;
}

bool FileScan::scan_next(FoundFile& out) {
  if (!mask_[0]) return false;
  auto* state = static_cast<ScanState*>(handle_);
  char folder[kNameSize];
  folder_part(mask_, folder);
  if (first_) {
    if (!state) handle_ = state = new ScanState;
    if (state->dir) closedir(state->dir);
    state->dir = nullptr;
    // A folder below the current one (the destination) is reached like every
    // other: a link on the way or at the folder itself is not followed, so
    // that no scan (and no deletion by its results) reaches outside. An
    // absolute folder is taken as it stands.
    std::string dir_name = posix::system_name(folder[0] ? folder : ".", nullptr);
    while (dir_name.size() > 1 && dir_name.back() == '/') dir_name.pop_back();
    posix::Beneath at(dir_name);
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (dir_name[0] == '/' ? 0 : O_NOFOLLOW);
    int fd = at.ok() ? ::openat(at.dir(), at.leaf(), flags) : -1;
    if (fd >= 0 && !(state->dir = fdopendir(fd))) ::close(fd);
    first_ = false;
  }
  if (!state || !state->dir) return false;
  const char* pattern = name_part(mask_);
  size_t folder_len = std::strlen(folder);
  while (dirent* entry = readdir(state->dir)) {
    const char* found = entry->d_name;
    if (std::strcmp(found, ".") == 0 || std::strcmp(found, "..") == 0) continue;
    if (!wildcard_match(pattern, found)) continue;
    // A path that does not fit would name some other file: leave it out.
    if (folder_len + std::strlen(found) >= kNameSize) continue;
    std::memcpy(out.name, folder, folder_len);
    std::strcpy(out.name + folder_len, found);
    struct stat st;
    if (fstatat(dirfd(state->dir), found, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    fill_found(out, st);
    set_wide_twin(out);
    return true;
  }
  return false;
}

bool find_one_file(const char* name, const char16_t* wide, FoundFile& out) {
  if (has_wildcards(name, wide)) return false;
  struct stat st;
  if (lstat(posix::system_name(name, wide).c_str(), &st) != 0) return false;
  if (wide && *wide) {
    if (!wide_to_narrow(wide, out.name, kNameSize)) return false;
  } else {
    copy_bounded(out.name, name, kNameSize);
  }
  fill_found(out, st);
  set_wide_twin(out);
  return true;
}

int create_folder(const char* name, const char16_t* wide, uint32_t attributes) {
  int result = make_folder(posix::system_name(name, wide));
  if (result == 0) set_file_attributes(name, wide, attributes);
  return result;
}

// Every prefix ending before a separator is made a folder, outermost first.
// Unlike on Windows, '/' splits here as well as '\': on Linux it cannot be
// part of a name, and destination paths typed by the user use it.
void create_path(const char* path, const char16_t* wide, bool path_only) {
  std::string name = posix::system_name(path, wide);
  if (name.size() > kNameSize - 1) name.resize(kNameSize - 1);
  for (size_t i = 1; i < name.size(); ++i)
    if (name[i] == '/' && name[i - 1] != '/') make_folder(name.substr(0, i));
  if (!path_only && !name.empty() && name.back() != '/') make_folder(name);
}

// Through the name the folder was made under: the wide one when there is one.
void set_folder_times(const char* name, const char16_t* wide, const TimeRecord* modified,
                      const TimeRecord* created, const TimeRecord* accessed) {
  (void)created;  // Linux has no settable creation time
  timespec times[2];
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_nsec = UTIME_OMIT;
  if (accessed && accessed->year) times[0] = timespec_of(filetime_from_time(*accessed));
  if (modified && modified->year) times[1] = timespec_of(filetime_from_time(*modified));
  if (times[0].tv_nsec == UTIME_OMIT && times[1].tv_nsec == UTIME_OMIT) return;
  // Times of a read-only folder can be set by its owner: nothing to undo.
  posix::Beneath at(posix::system_name(name, wide));
  if (at.ok()) utimensat(at.dir(), at.leaf(), times, AT_SYMLINK_NOFOLLOW);
}

bool file_exists(const char* name, const char16_t* wide) {
  return get_file_attributes(name, wide) != kInvalidAttributes;
}

uint32_t get_file_attributes(const char* name, const char16_t* wide) {
  struct stat st;
  if (!status_of(posix::system_name(name, wide), st)) return kInvalidAttributes;
  return attributes_of(st);
}

// Read-only takes every write bit away from a file; clearing it gives the
// owner back the write bit when none is left. Windows does not enforce
// read-only on folders, and archives carry it on folders whose content still
// follows, so a folder keeps its write bits. A symbolic link is refused: chmod
// would change the object it points to, which may lie anywhere.
//
// A folder that was there before the run keeps its mode: only folders the run
// made take what the archive says.
bool set_file_attributes(const char* name, const char16_t* wide, uint32_t attributes) {
  std::string n = posix::system_name(name, wide);
  posix::Beneath at(n);
  struct stat st;
  if (!at.ok() || fstatat(at.dir(), at.leaf(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode))
    return false;
  const MadeFolder* made = nullptr;
  if (S_ISDIR(st.st_mode) && !(made = made_here(n))) return true;
  mode_t mode = posix::mode_with_attributes(st.st_mode, attributes);
  if (mode == (st.st_mode & 07777)) return true;
  return change_mode_at(at.dir(), at.leaf(), mode, made);
}

bool delete_file(const char* name, const char16_t* wide) {
  return os::delete_file(name, wide);
}

// The name made absolute against the current folder, with "." and ".."
// resolved by the text alone (links are not looked at), as the Windows call
// does. A result that does not fit leaves the name as it is.
void full_path_name(const char* name, char* out) {
  std::string path = posix::system_name(name, nullptr);
  if (path.empty() || path[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) {
      if (out != name) copy_bounded(out, name, kNameSize);
      return;
    }
    path = std::string(cwd) + "/" + path;
  }
  std::string result;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part == "..") {
      size_t cut = result.rfind('/');
      result.resize(cut == std::string::npos ? 0 : cut);
    } else if (!part.empty() && part != ".") {
      result += "/" + part;
    }
    i = j + 1;
  }
  if (result.empty() || path.back() == '/') result += "/";
  if (result.size() >= kNameSize) {
    if (out != name) copy_bounded(out, name, kNameSize);
    return;
  }
  std::memcpy(out, result.c_str(), result.size() + 1);
}

bool set_unix_mode(const char* name, const char16_t* wide, uint32_t mode) {
  std::string n = posix::system_name(name, wide);
  struct stat st;
  if (!status_of(n, st) || S_ISLNK(st.st_mode)) return false;
  if (S_ISDIR(st.st_mode)) {
    const MadeFolder* made = made_here(n);
    if (!made) return true;  // an existing folder keeps its mode
    pending_folder_modes.emplace_back(*made, masked(mode));
    return true;
  }
  posix::Beneath at(n);
  return at.ok() && change_mode_at(at.dir(), at.leaf(), masked(mode), nullptr);
}

// Innermost first: a parent without search permission would hide the rest.
// Each folder is reached again one folder at a time and changed only when it
// is still the folder this run made.
void apply_folder_modes() {
  for (auto it = pending_folder_modes.rbegin(); it != pending_folder_modes.rend(); ++it) {
    posix::Beneath at(it->first.name);
    if (at.ok()) change_mode_at(at.dir(), at.leaf(), it->second, &it->first);
  }
  pending_folder_modes.clear();
}

namespace posix {

mode_t mode_with_attributes(mode_t current, uint32_t attributes) {
  mode_t mode = current & 07777;
  if (!(attributes & kAttrReadOnly)) {
    if ((mode & 0222) == 0) mode |= 0200;
  } else if (!S_ISDIR(current)) {
    mode &= ~mode_t(0222);
  }
  return mode;
}

mode_t stored_mode(uint32_t unix_mode) {
  return masked(unix_mode);
}

}  // namespace posix
