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

// An existing symbolic link is replaced rather than followed, so that no entry
// can write through a link to a place outside the destination; so is a file
// with other names (hard links), whose other names keep the old data.
Handle create_file(const char* name, const char16_t* wide) {
  posix::Beneath at(posix::system_name(name, wide));
  if (!at.ok()) return remember(-1);
  struct stat st;
  if (fstatat(at.dir(), at.leaf(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1)))
    ::unlinkat(at.dir(), at.leaf(), 0);
  int fd =
      ::openat(at.dir(), at.leaf(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
  return remember(fd);
}

bool close_file(Handle h) {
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

namespace {

// Temporary files that a signal handler may have to remove: only plain data
// and calls that are safe inside a handler. A slot is marked used only once
// its path is complete, and freed before the path may change.
struct TemporarySlot {
  volatile sig_atomic_t used;
  char path[PATH_MAX];
};
TemporarySlot temporaries[8];
const int kCleanupSignals[] = {SIGTERM, SIGHUP};

void remove_temporaries_and_die(int sig) {
  for (auto& slot : temporaries)
    if (slot.used) ::unlink(slot.path);
  signal(sig, SIG_DFL);
  raise(sig);  // delivered when the handler returns: the process ends by the same signal
}

// Installed with the first temporary file; a signal that the caller ignores
// (nohup) stays ignored.
void install_cleanup_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int sig : kCleanupSignals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = remove_temporaries_and_die;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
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

// A path too long for a slot, or a ninth file, is not recorded: the fatal
// path still removes it, only a signal would not.
void remember_temporary(const std::string& path) {
  if (path.size() >= PATH_MAX) return;
  for (auto& slot : temporaries)
    if (!slot.used) {
      std::memcpy(slot.path, path.c_str(), path.size() + 1);
      slot.used = 1;
      return;
    }
}

void forget_temporary(const std::string& path) {
  for (auto& slot : temporaries)
    if (slot.used && path == slot.path) slot.used = 0;
}

}  // namespace

bool delete_file(const char* name, const char16_t* wide) {
  std::string n = posix::system_name(name, wide);
  posix::Beneath at(n);
  CleanupSignalsBlocked blocked;
  if (at.ok() && ::unlinkat(at.dir(), at.leaf(), 0) == 0) {
    forget_temporary(n);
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
  if (fd >= 0) remember_temporary(n);
  return remember(fd);
}

// rename() replaces the old file in one step, also a link or a file with
// other names (hard links keep the old data). The new file takes the old
// one's permission bits, as a file overwritten in place would have kept them.
bool replace_file(const char* from, const char16_t* from_wide, const char* to, const char16_t* to_wide) {
  std::string source = posix::system_name(from, from_wide);
  posix::Beneath from_at(source), to_at(posix::system_name(to, to_wide));
  if (!from_at.ok() || !to_at.ok()) {
    last_error = uint32_t(errno);
    return false;
  }
  struct stat st;
  if (fstatat(to_at.dir(), to_at.leaf(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
    fchmodat(from_at.dir(), from_at.leaf(), st.st_mode & 0777, AT_SYMLINK_NOFOLLOW);
  CleanupSignalsBlocked blocked;
  if (::renameat(from_at.dir(), from_at.leaf(), to_at.dir(), to_at.leaf()) != 0) {
    last_error = uint32_t(errno);
    return false;
  }
  forget_temporary(source);
  return true;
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
      // No entropy source: the exclusive creation still keeps the name ours.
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
  std::string n = posix::system_name(name, wide);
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

void set_signal_log(Handle) {}

uint32_t get_last_error() {
  return last_error;
}
void set_last_error(uint32_t e) {
  last_error = e;
}

}  // namespace os
