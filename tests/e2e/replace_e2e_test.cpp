// Re-running an installer over an earlier installation: an existing file is
// replaced only by a complete new one. Whatever stops the new data (damage, a
// wrong password, a full disk, Cancel, a signal) leaves the old file byte for
// byte and no temporary file beside it.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "harness.h"
#include "support/pty.h"

using namespace e2e;
using qoxpack::Entry;

namespace {

constexpr char kOriginal[] = "the user's own a.txt, longer than some of its replacements\n";

std::vector<uint8_t> overwriting_archive(const std::vector<Entry>& entries) {
  return scripted_archive("Overwrite=1\r\n", entries);
}

// Every name in a folder, sorted: a temporary file left behind shows here.
std::vector<std::string> listing(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void write_original(const std::string& path) {
  ASSERT_TRUE(qoxpack::write_file(path, bytes_of(kOriginal), false));
}

// A run with a limit on the size of the files it writes: the write past it
// fails as on a full disk (SIGXFSZ ignored, so the write returns the error).
RunResult run_with_file_size_limit(const std::string& setup, const std::string& target, rlim_t limit) {
  rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = limit;
  struct sigaction ignore {
  }, old_action;
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old_action);
  setrlimit(RLIMIT_FSIZE, &small);
  RunResult r = run_installer(setup, {"/s"}, target);
  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &old_action, nullptr);
  return r;
}

// A run that answers the password prompt with `password`: on a terminal for
// the Linux module, in the dialog (typed by the harness) for the Windows one.
RunResult run_with_password(const std::string& setup, const std::string& target,
                            const std::string& password) {
  if (under_wine()) return run_installer(setup, {"/s"}, target, {{"QOX_TEST_PASSWORD", password}});
  RunResult r;
  pty_test::PtyChild child;
  if (!child.start(command_line(setup, {"/s"}), target, {}, 80) || !child.wait_for("Enter password: ")) {
    r.output = child.screen();
    return r;
  }
  child.type(password + "\r");
  r.code = child.wait_exit();
  r.output = child.screen();
  return r;
}

// Runs the Linux module and sends `sig` while it writes its temporary file:
// the module is stopped when the file appears, so that the signal arrives in
// the middle of the entry. The pause while it is
// stopped lets the module's first 100 ms without break checks pass.
// `in_time` tells whether the signal came while the temporary file was still
// being written (the process stopped, the file there and short of its size).
RunResult run_and_signal(const std::string& setup, const std::string& target, int sig, off_t full_size,
                         bool* in_time) {
  RunResult r;
  int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, target.c_str(), IN_CREATE) < 0) return r;
  TempDir out_dir;
  std::string out_file = out_dir / "out";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(target.c_str()) != 0) _exit(126);
    int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0), dup2(out, 1), dup2(out, 2);
    setsid();
    setpriority(PRIO_PROCESS, 0, 19);  // the watcher wakes first when the machine is busy
    // A signal that the test's own caller ignores (nohup, a background job)
    // would stay ignored by the module, as it should: the signals sent here
    // must arrive.
    for (int s : {SIGHUP, SIGINT, SIGTERM, SIGPIPE}) signal(s, SIG_DFL);
    alarm(60);
    exec_installer(setup, {"/s"});
  }
  alignas(inotify_event) char events[4096];
  bool seen = false, exited = false;
  std::string temporary;
  int status = 0;
  while (!seen && !exited) {
    pollfd p{watch, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) {
      exited = waitpid(pid, &status, WNOHANG) == pid;
      continue;
    }
    ssize_t n = read(watch, events, sizeof events);
    for (char* e = events; e < events + n;) {
      auto* event = reinterpret_cast<inotify_event*>(e);
      if (event->len && std::string(event->name).rfind(".qox-", 0) == 0) {
        seen = true;
        temporary = event->name;
      }
      e += sizeof(inotify_event) + event->len;
    }
  }
  close(watch);
  *in_time = false;
  if (seen) {
    kill(pid, SIGSTOP);
    timespec pause{0, 200 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    long long written = written_into(pid, target + "/" + temporary);
    *in_time = stopped_alive(pid) && written >= 0 && written < full_size;
    kill(pid, sig);
    kill(pid, SIGCONT);
  }
  if (!exited) waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.output = text_of(out_file);
  if (!seen) r.output += "\n(no temporary file was seen)";
  return r;
}

}  // namespace

TEST(Replace, FailedReplacementKeepsTheOriginal) {
  enum class Stop { Run, FileSizeLimit, Password, Interrupt, Terminate };
  struct Case {
    const char* what;
    Stop stop;
    int code;
    const char* message;  // expected in the log (Linux)
  } cases[] = {
      {"damaged entry", Stop::Run, 3, "CRC failed in a.txt"},
      {"wrong password", Stop::Password, 3, "CRC failed in the encrypted file a.txt (wrong password ?)"},
      {"write error", Stop::FileSizeLimit, 5, "Write error in the file a.txt. Probably the disk is full"},
      {"cancel in the middle", Stop::Interrupt, 255, nullptr},
      {"terminated", Stop::Terminate, 128 + SIGTERM, nullptr},
  };
  constexpr rlim_t kLimit = 8 << 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool signalled = c.stop == Stop::Interrupt || c.stop == Stop::Terminate;
    if (under_wine() && signalled) continue;  // the Windows module is cancelled in its dialog (wine tests)
    TempDir dir;
    std::string target = dir / "target";
    mkdir(target.c_str(), 0755);
    write_original(target + "/a.txt");

    Entry e = file_entry("a.txt", "the new a.txt");
    if (c.stop == Stop::Run) {
      e.crc_set = true;
      e.crc_override = 0x12345678;
    }
    if (c.stop == Stop::Password) e.password = "right";
    if (c.stop == Stop::FileSizeLimit) e.data.assign(2 * kLimit, 'w');
    if (signalled) e.data.assign(64 << 20, 's');
    std::string setup = write_installer(dir, overwriting_archive({e}));
    e.data.clear();

    RunResult r;
    if (c.stop == Stop::FileSizeLimit)
      r = run_with_file_size_limit(setup, target, kLimit);
    else if (c.stop == Stop::Password)
      r = run_with_password(setup, target, "wrong");
    else if (signalled) {
      // A busy machine may let the run write the file whole before it is
      // stopped: such a lost race is run again.
      bool in_time = false;
      for (int attempt = 0; attempt < 5 && !in_time; ++attempt) {
        write_original(target + "/a.txt");
        r = run_and_signal(setup, target, c.stop == Stop::Interrupt ? SIGINT : SIGTERM, 64 << 20, &in_time);
      }
      ASSERT_TRUE(in_time) << "the signal never came while the new a.txt was being written";
    } else
      r = run_installer(setup, {"/s"}, target);

    EXPECT_EQ(r.code, c.code) << r.output;
    EXPECT_EQ(text_of(target + "/a.txt"), kOriginal);
    EXPECT_EQ(listing(target), std::vector<std::string>{"a.txt"}) << "no temporary file remains";
    if (c.message && !under_wine()) {
      EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
  }
}

TEST(Replace, SuccessLeavesExactlyTheNewFile) {
  TempDir dir;
  std::string target = dir / "target";
  mkdir(target.c_str(), 0755);
  write_original(target + "/a.txt");
  write_original(target + "/locked.txt");
  chmod((target + "/locked.txt").c_str(), 0444);
  // Another name for the old data, which must keep it (Linux).
  bool linked = !under_wine() && link((target + "/a.txt").c_str(), (target + "/other-name.txt").c_str()) == 0;
  Entry locked = file_entry("locked.txt", "new locked");
  locked.attributes = 0x21;
  std::string setup = write_installer(dir, overwriting_archive({file_entry("a.txt", "new"), locked}));

  RunResult r = run_installer(setup, {"/s"}, target);
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(no_error_line(r.log));
  EXPECT_EQ(text_of(target + "/a.txt"), "new");
  EXPECT_EQ(text_of(target + "/locked.txt"), "new locked");
  std::vector<std::string> expected{"a.txt", "locked.txt"};  // and the other name, sorted after them
  if (linked) {
    expected.push_back("other-name.txt");
    EXPECT_EQ(text_of(target + "/other-name.txt"), kOriginal);
  }
  EXPECT_EQ(listing(target), expected);
  struct stat st;
  ASSERT_EQ(stat((target + "/locked.txt").c_str(), &st), 0);
  if (!under_wine()) {
    EXPECT_EQ(st.st_mode & 0222, 0u) << "the entry's read-only attribute";
  }
}

// A read-only original whose replacement fails keeps its read-only attribute:
// it is cleared only when a new file is moved in.
TEST(Replace, ReadOnlyOriginalStaysReadOnlyWhenTheEntryFails) {
  TempDir dir;
  std::string target = dir / "target";
  mkdir(target.c_str(), 0755);
  write_original(target + "/a.txt");
  chmod((target + "/a.txt").c_str(), 0444);
  Entry e = file_entry("a.txt", "damaged");
  e.crc_set = true;
  e.crc_override = 1;
  std::string setup = write_installer(dir, overwriting_archive({e}));
  RunResult r = run_installer(setup, {"/s"}, target);
  EXPECT_EQ(r.code, 3) << r.output;
  EXPECT_EQ(text_of(target + "/a.txt"), kOriginal);
  struct stat st;
  ASSERT_EQ(stat((target + "/a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  EXPECT_EQ(listing(target), std::vector<std::string>{"a.txt"});
}
