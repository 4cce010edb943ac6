// End-to-end harness: builds installers with qoxpack's writer around the real
// module and runs them as a user would, natively, or the Windows module under
// wine (QOX_WINE and QOX_WINE_MODULE set), or another build of the Linux
// module through a wrapper such as a user-mode emulator (QOX_RUNNER and
// QOX_RUNNER_MODULE set).
#pragma once
#include <dirent.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "qoxpack/archive_writer.h"
#include "qoxpack/installer.h"
#include "qoxpack/pack.h"

namespace e2e {

inline bool under_wine() {
  return std::getenv("QOX_WINE") && std::getenv("QOX_WINE_MODULE");
}

// The wrapper that runs the module under test, or null to run it directly.
inline const char* runner() {
  if (under_wine()) return std::getenv("QOX_WINE");
  return std::getenv("QOX_RUNNER_MODULE") ? std::getenv("QOX_RUNNER") : nullptr;
}

inline const std::vector<uint8_t>& module_bytes() {
  static std::vector<uint8_t> bytes = [] {
    const char* path = under_wine() ? std::getenv("QOX_WINE_MODULE")
                       : runner()   ? std::getenv("QOX_RUNNER_MODULE")
                                    : QOX_MODULE_PATH;
    std::vector<uint8_t> b;
    qoxpack::read_file(path, b);
    return b;
  }();
  return bytes;
}

// The argument vector that runs an installer with `args`, the wrapper first.
inline std::vector<std::string> command_line(const std::string& installer,
                                             const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  if (runner()) argv.push_back(runner());
  argv.push_back(installer);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// In a forked child: runs the installer through the wrapper, if any; 127 when
// it cannot be started.
[[noreturn]] inline void exec_installer(const std::string& installer, const std::vector<std::string>& args) {
  std::vector<std::string> argv_s = command_line(installer, args);
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/qoxe2e.XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A path as the module sees it: under wine, Unix paths live on drive Z:.
inline std::string module_path(const std::string& unix_path) {
  if (!under_wine()) return unix_path;
  std::string p = "Z:" + unix_path;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

struct RunResult {
  int code = -1;
  std::string output;  // stdout and stderr of the module (the log, on Linux)
  std::string log;     // the run log file, error lines marked "! " (see RunLog)
};

inline bool names_own_log(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a.size() >= 5 && strncasecmp(a.c_str(), "/log=", 5) == 0) return true;
  return false;
}

// A file for one run's log: pass `arg()` to the module, then `read_into` the result.
// Writable by anyone, for runs under another user.
class RunLog {
 public:
  RunLog() {
    char tmpl[] = "/tmp/qoxlog.XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0) {
      fchmod(fd, 0666);
      close(fd);
    }
    path_ = tmpl;
  }
  ~RunLog() { unlink(path_.c_str()); }
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;
  std::string arg() const { return "/log=" + module_path(path_); }
  void read_into(RunResult& r) const {
    std::vector<uint8_t> log;
    qoxpack::read_file(path_, log);
    r.log.assign(log.begin(), log.end());
  }

 private:
  std::string path_;
};

// A run that went well wrote a log (at least its exit code), and no line of it is an
// error. Under wine the module's log is a window: the log file is where both builds
// show it.
inline ::testing::AssertionResult no_error_line(const std::string& log) {
  if (log.empty()) return ::testing::AssertionFailure() << "the run wrote no log";
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    if (log.compare(start, 2, "! ") == 0)
      return ::testing::AssertionFailure() << "error line: " << log.substr(start, end - start) << "\nlog:\n"
                                           << log;
    start = end + 1;
  }
  return ::testing::AssertionSuccess();
}

// A wine run without a display leaves the wine server (and its desktop) up for
// a few seconds, bound to no display: a window of the next run, which has one,
// could not be made through it. After such a run the server is let end first.
inline void settle_after_headless_wine_run(const std::map<std::string, std::string>& env) {
  auto display = env.find("DISPLAY");
  if (!under_wine() || display == env.end() || !display->second.empty()) return;
  std::string wine = std::getenv("QOX_WINE");
  std::string server = wine.substr(0, wine.rfind('/') + 1) + "wineserver";
  std::string command =
      "timeout -k 5 30 '" + server + "' -w 2>/dev/null || timeout -k 5 10 '" + server + "' -k 2>/dev/null";
  int rc = std::system(command.c_str());
  (void)rc;
}

// Runs an installer file with arguments, in `cwd`, with no terminal and stdin closed.
// Unless the arguments name a log file, the run log goes to a file of its own, read
// back into the result.
inline RunResult run_installer(const std::string& installer, const std::vector<std::string>& given_args,
                               const std::string& cwd, const std::map<std::string, std::string>& env = {}) {
  RunResult r;
  char out_template[] = "/tmp/qoxrun.XXXXXX";
  int out_fd = mkstemp(out_template);
  if (out_fd >= 0) close(out_fd);
  std::string out_file = out_template;
  std::vector<std::string> args = given_args;
  RunLog log;
  const bool own_log = !names_own_log(args);
  if (own_log) args.push_back(log.arg());
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    FILE* o = std::freopen(out_file.c_str(), "w", stdout);
    (void)o;
    dup2(fileno(stdout), 2);
    FILE* i = std::freopen("/dev/null", "r", stdin);
    (void)i;
    setsid();  // no controlling terminal: prompts take their Cancel answer
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    exec_installer(installer, args);
  }
  // Under wine a run with errors ends in the summary box and the dialog's Close
  // button, as a user would see it: a watcher answers both with Return, and
  // cancels the questions that an unattended Linux run cancels too (a write
  // error's Retry box among them). With QOX_TEST_PASSWORD in `env` it types
  // that password into the password dialog instead of cancelling it.
  pid_t watcher = -1;
  if (under_wine()) {
    watcher = fork();
    if (watcher == 0) {
      setsid();
      for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      execl("/bin/sh", "sh", "-c",
            "while sleep 1.5; do for w in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do "
            "case \"$(xdotool getwindowname $w 2>/dev/null)\" in "
            "'Enter password') k=Escape; if [ -n \"$QOX_TEST_PASSWORD\" ]; then "
            "xdotool windowfocus --sync $w type \"$QOX_TEST_PASSWORD\" 2>/dev/null; k=Return; fi;; "
            "'Next volume is required'|'Error') k=Escape;; *) k=Return;; esac; "
            "xdotool windowfocus --sync $w key $k 2>/dev/null; done; done",
            static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (watcher > 0) {
    kill(-watcher, SIGKILL);
    waitpid(watcher, nullptr, 0);
  }
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  settle_after_headless_wine_run(env);
  std::vector<uint8_t> out;
  qoxpack::read_file(out_file, out);
  r.output.assign(out.begin(), out.end());
  unlink(out_file.c_str());
  if (own_log) log.read_into(r);
  return r;
}

// Writes module + archive as an installer in `dir` and returns its path.
inline std::string write_installer(const TempDir& dir, const std::vector<uint8_t>& archive,
                                   const std::string& name = "setup", uint64_t offset = 0,
                                   const std::string& translations = "") {
  std::string path = dir / (under_wine() ? name + ".exe" : name);
  qoxpack::write_file(path, qoxpack::build_installer(module_bytes(), translations, archive, offset), true);
  return path;
}

inline bool read_text(const std::string& path, std::string& out) {
  std::vector<uint8_t> b;
  if (!qoxpack::read_file(path, b)) return false;
  out.assign(b.begin(), b.end());
  return true;
}

inline bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Incompressible bytes, the same for the same seed.
inline std::string noise(size_t n, uint32_t seed) {
  std::string s(n, 0);
  for (auto& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = char(seed >> 23);
  }
  return s;
}

inline std::vector<uint8_t> bytes_of(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

// For a test that races a signal against a write: whether `pid`, stopped with
// SIGSTOP, is stopped in the middle of its work and not already ended (a
// zombie). A race lost to a busy machine is then told from a fault.
inline bool stopped_alive(pid_t pid) {
  std::string stat;
  if (!read_text("/proc/" + std::to_string(pid) + "/stat", stat)) return false;
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
}

// How far process `pid` has written into `path` through a descriptor it
// holds open on it; -1 when it holds none (the file is closed, or never was
// opened).
inline long long written_into(pid_t pid, const std::string& path) {
  char real[PATH_MAX];
  if (!realpath(path.c_str(), real)) return -1;
  std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(fds.c_str());
  if (!dir) return -1;
  long long position = -1;
  while (dirent* e = readdir(dir)) {
    char target[PATH_MAX];
    ssize_t n = readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = 0;
    if (std::string(target) != real) continue;
    std::string info;
    if (!read_text("/proc/" + std::to_string(pid) + "/fdinfo/" + e->d_name, info)) continue;
    size_t at = info.find("pos:");
    if (at != std::string::npos) position = std::atoll(info.c_str() + at + 4);
    break;
  }
  closedir(dir);
  return position;
}

// The text of a file, "<missing>" when there is none.
inline std::string text_of(const std::string& path) {
  std::string s;
  return read_text(path, s) ? s : "<missing>";
}

// How `scripted` packs: qoxpack's own compression, its comment stored as UTF-16
// or encrypted files when asked.
struct ScriptedPacking {
  bool utf16 = false;
  std::string password;
};

// An archive packed as qoxpack packs one, its comment `script`.
inline std::vector<uint8_t> scripted(const std::string& script, std::vector<qoxpack::Entry> entries,
                                     const ScriptedPacking& how = {}) {
  qoxpack::MainOptions main;
  qoxpack::PackOptions pack;
  pack.password = how.password;
  std::vector<std::vector<uint8_t>> volumes;
  std::string error;
  EXPECT_TRUE(qoxpack::pack_archive(entries, bytes_of(script), how.utf16, main, pack, 0, volumes, error))
      << error;
  return volumes[0];
}

// An archive whose comment is `script`, holding `entries`.
inline std::vector<uint8_t> scripted_archive(const std::string& script,
                                             const std::vector<qoxpack::Entry>& entries) {
  qoxpack::ArchiveWriter w;
  qoxpack::ServiceBlock comment;
  comment.name = "CMT";
  comment.data = bytes_of(script);
  w.add_service(comment);
  for (const auto& e : entries) w.add_file(e);
  w.add_end();
  return w.bytes();
}

// A file entry with the given name and contents.
inline qoxpack::Entry file_entry(const std::string& name, const std::string& contents) {
  qoxpack::Entry e;
  e.name = name;
  e.data = bytes_of(contents);
  return e;
}

inline qoxpack::Entry dir_entry(const std::string& name) {
  qoxpack::Entry e;
  e.name = name;
  e.directory = true;
  e.attributes = 0x10;
  return e;
}

// Entries made on a Unix host: their attributes are a mode with its file type.
inline qoxpack::Entry unix_file_entry(const std::string& name, const std::string& contents, uint32_t mode) {
  qoxpack::Entry e = file_entry(name, contents);
  e.host_os = 3;
  e.attributes = 0100000 | mode;
  return e;
}

inline qoxpack::Entry unix_dir_entry(const std::string& name, uint32_t mode) {
  qoxpack::Entry e = dir_entry(name);
  e.host_os = 3;
  e.attributes = 0040000 | mode;
  return e;
}

// The names in a folder, without the hidden ones.
inline std::vector<std::string> folder_names(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

}  // namespace e2e
