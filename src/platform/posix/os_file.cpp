#include "platform/os_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/posix/posix_path.h"
#include "sys/names.h"

namespace posix {

std::string system_name(const char* name, const char16_t* wide) {
  std::string s;
  if (wide && *wide) {
    char buf[kNameSize * 4];
    wide_to_utf8(wide, buf, sizeof buf);
    s = buf;
  } else if (name) {
    s = name;
  }
  for (char& c : s)
    if (c == '\\') c = '/';
  // Linux would take control characters into a name, where they later act on
  // the terminal of whoever lists the folder: every name the module reaches
  // the file system with has them replaced, so the file it creates and the
  // one it then sets times and modes on are the same.
  replace_control_chars(s.data());
  s.resize(std::strlen(s.c_str()));
  return s;
}

Beneath::Beneath(const std::string& path) : dir_(AT_FDCWD) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  size_t slash = path.rfind('/', end - 1);
  if (path.empty() || path[0] == '/' || slash == std::string::npos) {
    leaf_ = path.substr(0, end);
    return;
  }
  leaf_ = path.substr(slash + 1, end - slash - 1);
  int fd = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (size_t i = 0; fd >= 0 && i < slash;) {
    size_t next = path.find('/', i);
    if (next == std::string::npos || next > slash) next = slash;
    std::string part = path.substr(i, next - i);
    i = next + 1;
    if (part.empty() || part == ".") continue;
    // O_PATH with O_NOFOLLOW would open a link itself: O_DIRECTORY refuses it.
    int sub = ::openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      struct stat st;
      error_ =
          fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) ? ELOOP : errno;
    }
    ::close(fd);
    fd = sub;
  }
  if (fd < 0 && !error_) error_ = errno;
  dir_ = fd;
  owned_ = fd >= 0;
}

Beneath::~Beneath() {
  if (owned_) ::close(dir_);
}

bool Beneath::ok() const {
  if (dir_ == -1) errno = error_;
  return dir_ != -1;
}

}  // namespace posix

namespace os {

namespace {
thread_local uint32_t last_error = 0;

bool is_special(const struct stat& st) {
  return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
}

Handle remember(int fd) {
  if (fd < 0) {
    last_error = uint32_t(errno);
    return kInvalidHandle;
  }
  return fd;
}
}  // namespace

bool uses_wide_api() {
  return false;
}

Handle open_file(const char* name, const char16_t* wide, bool update, bool) {
  std::string n = posix::system_name(name, wide);
  int fd = ::open(n.c_str(), (update ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY);
  if (fd >= 0) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      errno = EISDIR;
      fd = -1;
    }
  }
  return remember(fd);
}

namespace {

// Files that a signal ending the run must not leave behind: the new file being
// written and a replacement's temporary file until it was moved in. Only plain
// data and calls that are safe inside a handler: a slot is marked used only
// once it is complete, and freed before it may change. The file is removed
// through the descriptor of its folder, reached one folder at a time when it
// was made, and only while the object at its name is still the one made.
struct WrittenSlot {
  volatile sig_atomic_t used;
  int dir;  // the folder's descriptor, owned by the slot (AT_FDCWD for an absolute name)
  int fd;   // the file's descriptor while open; -1 once closed
  bool temporary;
  dev_t dev;
  ino_t ino;
  char path[PATH_MAX];  // as the run named it, for the log line
  char leaf[PATH_MAX];  // relative to dir: one name, or the whole of an absolute one
};
WrittenSlot written[8];
volatile sig_atomic_t signal_log = -1;

// SIGINT is the run's own cancel request (polled, then the fatal path
// removes what is unfinished); SIGXFSZ is ignored, so that a file over the
// size limit is a write error of the run like a full disk.
const int kCleanupSignals[] = {SIGTERM, SIGHUP, SIGPIPE};

const char* signal_name(int sig) {
  switch (sig) {
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGPIPE:
      return "SIGPIPE";
    default:
      return "a signal";
  }
}

// Appends to a line buffer inside the handler: control characters as \xNN,
// as the log shows every name.
size_t append_escaped(char* line, size_t at, size_t size, const char* text) {
  static const char kHex[] = "0123456789abcdef";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p && at + 5 < size; ++p) {
    if (*p < 0x20 || *p == 0x7f) {
      line[at++] = '\\';
      line[at++] = 'x';
      line[at++] = kHex[*p >> 4];
      line[at++] = kHex[*p & 15];
    } else {
      line[at++] = char(*p);
    }
  }
  return at;
}

void remove_written_and_die(int sig) {
  int saved_errno = errno;
  char line[2048];
  size_t n = append_escaped(line, 0, sizeof line, "! The run was ended by ");
  n = append_escaped(line, n, sizeof line, signal_name(sig));
  bool first = true;
  for (auto& slot : written) {
    if (!slot.used) continue;
    struct stat st;
    if (fstatat(slot.dir, slot.leaf, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != slot.dev ||
        st.st_ino != slot.ino || ::unlinkat(slot.dir, slot.leaf, 0) != 0)
      continue;
    n = append_escaped(line, n, sizeof line, first ? "; unfinished file removed: " : ", ");
    n = append_escaped(line, n, sizeof line, slot.path);
    first = false;
  }
  line[n++] = '\n';
  if (signal_log >= 0) {
    ssize_t ignored = ::write(int(signal_log), line, n);
    (void)ignored;
  }
  errno = saved_errno;
  signal(sig, SIG_DFL);
  raise(sig);  // delivered when the handler returns: the process ends by the same signal
}

// Installed with the first file or the log; a signal that the caller ignores
// (nohup) stays ignored.
void install_cleanup_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int sig : kCleanupSignals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = remove_written_and_die;
    sigemptyset(&sa.sa_mask);
    for (int other : kCleanupSignals) sigaddset(&sa.sa_mask, other);
    sigaction(sig, &sa, nullptr);
  }
  signal(SIGXFSZ, SIG_IGN);
}

// Between creating a file and recording it (or removing it and forgetting
// it) no cleanup signal may run.
class CleanupSignalsBlocked {
 public:
  CleanupSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kCleanupSignals) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~CleanupSignalsBlocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  CleanupSignalsBlocked(const CleanupSignalsBlocked&) = delete;
  CleanupSignalsBlocked& operator=(const CleanupSignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

void free_slot(WrittenSlot& slot) {
  slot.used = 0;
  if (slot.dir >= 0) ::close(slot.dir);
  slot.dir = -1;
}

// A name too long for a slot, or a ninth file, is not recorded: the fatal
// path still removes it, only a signal would not. Called with the cleanup
// signals blocked.
void remember_written(const posix::Beneath& at, const std::string& path, int fd, bool temporary) {
  struct stat st;
  if (path.size() >= PATH_MAX || std::strlen(at.leaf()) >= PATH_MAX || fstat(fd, &st) != 0) return;
  for (auto& slot : written) {
    if (slot.used) continue;
    slot.dir = at.dir() == AT_FDCWD ? AT_FDCWD : fcntl(at.dir(), F_DUPFD_CLOEXEC, 0);
    if (slot.dir == -1) return;
    slot.fd = fd;
    slot.temporary = temporary;
    slot.dev = st.st_dev;
    slot.ino = st.st_ino;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    std::strcpy(slot.leaf, at.leaf());
    slot.used = 1;
    return;
  }
}

// A new file is finished when it is closed; a temporary file only when it
// was moved in or deleted.
void forget_written(int fd) {
  CleanupSignalsBlocked blocked;
  for (auto& slot : written) {
    if (!slot.used || slot.fd != fd) continue;
    if (slot.temporary)
      slot.fd = -1;
    else
      free_slot(slot);
  }
}

void forget_written(const std::string& path) {
  for (auto& slot : written)
    if (slot.used && path == slot.path) free_slot(slot);
}

}  // namespace

// An existing symbolic link is replaced rather than followed, so that no entry
// can write through a link to a place outside the destination; so is a file
// with other names (hard links), whose other names keep the old data. A FIFO,
// socket or device at the name is nobody's to replace: the file is not
// created (and the object left alone), also when one is swapped in between
// the look and the open.
Handle create_file(const char* name, const char16_t* wide) {
  std::string n = posix::system_name(name, wide);
  posix::Beneath at(n);
  if (!at.ok()) return remember(-1);
  struct stat st;
  if (fstatat(at.dir(), at.leaf(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (is_special(st)) {
      errno = EEXIST;
      return remember(-1);
    }
    if (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1)) ::unlinkat(at.dir(), at.leaf(), 0);
  }
  install_cleanup_handlers();
  CleanupSignalsBlocked blocked;
  int fd = ::openat(at.dir(), at.leaf(),
                    O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0666);
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    errno = EEXIST;
    fd = -1;
  }
  if (fd >= 0) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    remember_written(at, n, fd, false);
  }
  return remember(fd);
}

bool close_file(Handle h) {
  forget_written(int(h));
  return ::close(int(h)) == 0;
}

int32_t read_file(Handle h, void* buffer, int32_t size) {
  if (size <= 0) return 0;
  size_t total = 0;
  while (total < size_t(size)) {
    ssize_t n = ::read(int(h), static_cast<char*>(buffer) + total, size_t(size) - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      last_error = uint32_t(errno);
      return -1;
    }
    if (n == 0) break;
    total += size_t(n);
  }
  return int32_t(total);
}

bool write_file(Handle h, const void* buffer, uint32_t size, uint32_t* written) {
  size_t total = 0;
  while (total < size) {
    ssize_t n = ::write(int(h), static_cast<const char*>(buffer) + total, size - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      last_error = uint32_t(errno);
      break;
    }
    total += size_t(n);
  }
  *written = uint32_t(total);
  return total == size;
}

bool seek_file(Handle h, int64_t offset, int origin, int64_t* new_pos) {
  int whence = origin == SeekBegin ? SEEK_SET : origin == SeekCurrent ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(int(h), off_t(offset), whence);
  if (r < 0) {
    last_error = uint32_t(errno);
    return false;
  }
  *new_pos = int64_t(r);
  return true;
}

bool set_end_of_file(Handle h) {
  off_t pos = ::lseek(int(h), 0, SEEK_CUR);
  return pos >= 0 && ::ftruncate(int(h), pos) == 0;
}

namespace {
constexpr uint64_t kUnixEpochTicks = 116444736000000000ull;
timespec to_timespec(const uint64_t* ft) {
  timespec ts{};
  if (!ft) {
    ts.tv_nsec = UTIME_OMIT;
    return ts;
  }
  int64_t ticks = int64_t(*ft) - int64_t(kUnixEpochTicks);
  int64_t sec = ticks / 10000000, rem = ticks % 10000000;
  if (rem < 0) rem += 10000000, --sec;
  ts.tv_sec = time_t(sec);
  ts.tv_nsec = long(rem * 100);
  return ts;
}
}  // namespace

bool set_file_times(Handle h, const uint64_t* created, const uint64_t* accessed, const uint64_t* modified) {
  (void)created;  // no settable creation time here
  timespec ts[2] = {to_timespec(accessed), to_timespec(modified)};
  return ::futimens(int(h), ts) == 0;
}

bool is_device(Handle h) {
  struct stat st;
  if (fstat(int(h), &st) != 0) return false;
  return S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISBLK(st.st_mode);
}

bool delete_file(const char* name, const char16_t* wide) {
  std::string n = posix::system_name(name, wide);
  posix::Beneath at(n);
  CleanupSignalsBlocked blocked;
  if (at.ok() && ::unlinkat(at.dir(), at.leaf(), 0) == 0) {
    forget_written(n);
    return true;
  }
  last_error = uint32_t(errno);
  return false;
}

Handle create_temporary_file(const char* name, const char16_t* wide) {
  std::string n = posix::system_name(name, wide);
  posix::Beneath at(n);
  if (!at.ok()) return remember(-1);
  install_cleanup_handlers();
  CleanupSignalsBlocked blocked;
  int fd = ::openat(at.dir(), at.leaf(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600);
  if (fd >= 0) remember_written(at, n, fd, true);
  return remember(fd);
}

// rename() replaces the old file in one step, also a link or a file with
// other names (hard links keep the old data). The old file's owner and mode
// were given to the new one through its descriptor before (take_identity).
bool replace_file(const char* from, const char16_t* from_wide, const char* to, const char16_t* to_wide) {
  std::string source = posix::system_name(from, from_wide);
  posix::Beneath from_at(source), to_at(posix::system_name(to, to_wide));
  if (!from_at.ok() || !to_at.ok()) {
    last_error = uint32_t(errno);
    return false;
  }
  CleanupSignalsBlocked blocked;
  if (::renameat(from_at.dir(), from_at.leaf(), to_at.dir(), to_at.leaf()) != 0) {
    last_error = uint32_t(errno);
    return false;
  }
  forget_written(source);
  return true;
}

// A replacement is the old file in new data: when root replaces a file of
// another user or group, that user keeps it, and its permission bits stay as
// they were. chown before chmod, which would otherwise lose set-id bits the
// mode does not carry anyway (only 0777 is kept).
bool take_identity(Handle h, const char* target, const char16_t* target_wide) {
  posix::Beneath at(posix::system_name(target, target_wide));
  struct stat old;
  if (!at.ok() || fstatat(at.dir(), at.leaf(), &old, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(old.st_mode))
    return false;
  struct stat now;
  if (fstat(int(h), &now) != 0) return false;
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
      ::fchown(int(h), old.st_uid, old.st_gid) != 0 && now.st_gid != old.st_gid)
    ::fchown(int(h), uid_t(-1), old.st_gid);  // not root: the group at least, where the user is in it
  return ::fchmod(int(h), old.st_mode & 0777) == 0;
}

bool set_handle_mode(Handle h, uint32_t attributes, uint32_t unix_mode) {
  struct stat st;
  if (fstat(int(h), &st) != 0) return true;  // nothing better to do by name
  mode_t mode =
      unix_mode ? posix::stored_mode(unix_mode) : posix::mode_with_attributes(st.st_mode, attributes);
  if (mode != (st.st_mode & 07777)) ::fchmod(int(h), mode);
  return true;
}

bool is_special_file(const char* name, const char16_t* wide) {
  posix::Beneath at(posix::system_name(name, wide));
  struct stat st;
  return at.ok() && fstatat(at.dir(), at.leaf(), &st, AT_SYMLINK_NOFOLLOW) == 0 && is_special(st);
}

void set_signal_log(Handle log) {
  if (log != kInvalidHandle) install_cleanup_handlers();
  signal_log = sig_atomic_t(log);
}

bool is_plain_file(const char* name, const char16_t* wide) {
  posix::Beneath at(posix::system_name(name, wide));
  struct stat st;
  return at.ok() && fstatat(at.dir(), at.leaf(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

void random_bytes(void* out, size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    ssize_t n = getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kernels before 3.17 have no getrandom: the device serves there. With
      // neither, the exclusive creation still keeps a name ours.
      int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC | O_NOCTTY);
      int32_t got = fd >= 0 ? read_file(fd, p, int32_t(size)) : -1;
      if (fd >= 0) ::close(fd);
      if (got == int32_t(size)) return;
      for (; size > 0; --size) *p++ = (unsigned char)(::random() ^ getpid());
      return;
    }
    p += n;
    size -= size_t(n);
  }
}

bool is_owned_by_current_user(const char* name, const char16_t* wide) {
  posix::Beneath at(posix::system_name(name, wide));
  struct stat st;
  return at.ok() && fstatat(at.dir(), at.leaf(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid == geteuid();
}

// O_NONBLOCK: a FIFO without a reader is refused at once (ENXIO) instead of
// holding the run forever, and one with a reader opens only to be refused
// with every other object that is no regular file. A file with other names
// may be one planted by another user for a file they could not write.
Handle open_log_file(const char* name, const char16_t* wide) {
  // The name the user typed, byte for byte: it names no archive entry, so
  // neither "\\" nor a control character in it is rewritten.
  std::string n = name ? name : "";
  if (wide && *wide) {
    char buf[kNameSize * 4];
    wide_to_utf8(wide, buf, sizeof buf);
    n = buf;
  }
  int fd =
      ::open(n.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0640);
  if (fd < 0) return remember(-1);
  struct stat st;
  int refusal = 0;
  if (fstat(fd, &st) != 0) {
    refusal = errno;
  } else if (!S_ISREG(st.st_mode)) {
    refusal = ENXIO;
  } else if (st.st_nlink > 1) {
    refusal = EMLINK;
  } else {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) refusal = errno;
  }
  if (refusal) {
    ::close(fd);
    errno = refusal;
    return remember(-1);
  }
  return fd;
}

bool is_permission_error(uint32_t error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

uint32_t get_last_error() {
  return last_error;
}
void set_last_error(uint32_t e) {
  last_error = e;
}

}  // namespace os
