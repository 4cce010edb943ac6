#include "platform/os_misc.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/posix/posix_path.h"
#include "platform/posix/terminal_io.h"
#include "sys/text.h"

namespace os {

namespace {
constexpr uint64_t kTicksPerSecond = 10000000;
constexpr int64_t kUnixEpochSeconds = 11644473600;  // 1601-01-01 to 1970-01-01
}  // namespace

bool filetime_to_local(uint64_t utc, uint64_t* local) {
  time_t t = time_t(int64_t(utc / kTicksPerSecond) - kUnixEpochSeconds);
  struct tm tm;
  if (!localtime_r(&t, &tm)) return false;
  *local = uint64_t(int64_t(utc) + int64_t(tm.tm_gmtoff) * int64_t(kTicksPerSecond));
  return true;
}

bool local_to_filetime(uint64_t local, uint64_t* utc) {
  int64_t local_seconds = int64_t(local / kTicksPerSecond) - kUnixEpochSeconds;
  // Try the offset in force at the local time taken as UTC, then refine once.
  time_t guess = time_t(local_seconds);
  struct tm tm;
  if (!localtime_r(&guess, &tm)) return false;
  time_t t = time_t(local_seconds - tm.tm_gmtoff);
  if (!localtime_r(&t, &tm)) return false;
  t = time_t(local_seconds - tm.tm_gmtoff);
  *utc = uint64_t((int64_t(t) + kUnixEpochSeconds) * int64_t(kTicksPerSecond) +
                  int64_t(local % kTicksPerSecond));
  return true;
}

void* alloc_large(size_t size) {
  constexpr size_t kHugePage = size_t(2) << 20;
  if (size < kHugePage) return std::malloc(size ? size : 1);
  // Whole aligned huge pages, so that the kernel can back all of the block
  // with them; the advice is a hint, ordinary pages serve where it is refused.
  size_t rounded = (size + kHugePage - 1) & ~(kHugePage - 1);
  void* block = std::aligned_alloc(kHugePage, rounded);
  if (!block) return std::malloc(size);
#ifdef MADV_HUGEPAGE
  madvise(block, rounded, MADV_HUGEPAGE);
#endif
  return block;
}

void free_large(void* block) {
  std::free(block);
}

uint32_t tick_count() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint32_t(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000);
}

uint64_t current_filetime() {
  constexpr uint64_t kUnixEpochTicks = 116444736000000000ull;
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return kUnixEpochTicks + uint64_t(ts.tv_sec) * 10000000 + uint64_t(ts.tv_nsec) / 100;
}

void exit_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

// Called once at the start, before the run changes the current folder.
bool module_file_name(char* out, size_t size) {
  ssize_t n = readlink("/proc/self/exe", out, size - 1);
  if (n > 0) {
    out[n] = 0;
    return true;
  }
  // No /proc (an installer started in a bare chroot): the path it was started
  // by, when that names a file rather than a command looked up in PATH.
  std::string path = program_invocation_name ? program_invocation_name : "";
  if (path.find('/') == std::string::npos) return false;
  if (path[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return false;
    path = std::string(cwd) + "/" + path;
  }
  if (path.size() >= size) return false;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return true;
}

bool set_environment(const char* name, const char* value) {
  return setenv(name, value, 1) == 0;
}

bool expand_environment(const char* src, char* out, size_t size) {
  std::string r;
  for (const char* p = src; *p;) {
    if (*p == '%') {
      const char* end = std::strchr(p + 1, '%');
      if (end && end > p + 1) {
        std::string name(p + 1, end);
        if (const char* v = getenv(name.c_str())) {
          r += v;
          p = end + 1;
          continue;
        }
      }
    }
    r += *p++;
  }
  copy_bounded(out, r.c_str(), size);
  return r.size() < size;
}

bool current_directory(char* out, size_t size) {
  return getcwd(out, size) != nullptr;
}
// A destination from a script may be written the Windows way (Company\App).
bool set_current_directory(const char* path) {
  return chdir(posix::system_name(path, nullptr).c_str()) == 0;
}

bool temp_path(char* out, size_t size) {
  const char* t = getenv("TMPDIR");
  if (!t || !*t) t = "/tmp";
  copy_bounded(out, t, size);
  size_t n = std::strlen(out);
  if (n + 1 < size && out[n - 1] != '/') out[n] = '/', out[n + 1] = 0;
  return true;
}

bool has_dialog_resource(const char*) {
  return false;
}

bool write_console(bool error, const char* text) {
  FILE* stream = error ? stderr : stdout;
  if (error) std::fflush(stdout);  // keep the order of the two streams
  bool ok = std::fputs(text, stream) >= 0;
  std::fflush(stream);
  return ok;
}

namespace {
volatile sig_atomic_t interrupted = 0;
void on_interrupt(int) {
  interrupted = 1;
}
}  // namespace

void watch_interrupt() {
  // No SA_RESTART: a blocked read or write returns so that the flag is seen.
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
}

bool take_interrupt() {
  if (!interrupted) return false;
  interrupted = 0;
  return true;
}

std::string console_text(const char* text) {
  return term::shown_name(text);
}

// The refusals of the module's own checks get words of their own: the
// system's ("Too many levels of symbolic links") would not say what was met.
std::string error_text(uint32_t code) {
  switch (code) {
    case ELOOP:
      return "it is a symbolic link";
    case ENXIO:
      return "it is not a regular file";
    case EMLINK:
      return "it has other names (hard links)";
    default:
      // One thread: strerror's shared buffer is read before anything else
      // could call it (strerror_r differs between C libraries).
      return std::string(std::strerror(int(code)));
  }
}

bool can_ask_user() {
  int tty = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (tty < 0) return false;
  close(tty);
  return true;
}

}  // namespace os
