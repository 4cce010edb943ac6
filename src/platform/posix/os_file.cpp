#include "platform/os_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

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
// can write through a link to a place outside the destination.
Handle create_file(const char* name, const char16_t* wide) {
  std::string n = posix::system_name(name, wide);
  struct stat st;
  if (lstat(n.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(n.c_str());
  int fd = ::open(n.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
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

bool delete_file(const char* name, const char16_t* wide) {
  std::string n = posix::system_name(name, wide);
  if (::unlink(n.c_str()) == 0) return true;
  last_error = uint32_t(errno);
  return false;
}

uint32_t get_last_error() {
  return last_error;
}
void set_last_error(uint32_t e) {
  last_error = e;
}

}  // namespace os
