// Root installs on a machine where another user (uid 65534) can write into the
// destination, or into folders on its way, and tries to turn the run against
// files outside it: links swapped in during the run, a link planted for
// Delete=, other users' files replaced, FIFOs at entry names, signals in the
// middle of a file, names that differ or do not fit. The attacker runs as that
// user through setpriv, as this very test program started in attack mode.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <string>
#include <thread>

#include "harness.h"

using namespace e2e;
using qoxpack::Entry;

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// Attack mode: QOX_E2E_ATTACK="exchange FOLDER COUNT SECONDS" swaps dI with
// the link sI in FOLDER (i below COUNT), back and forth, until the time is up
// or FOLDER/stop exists.
int run_exchange_attack(const char* spec) {
  char folder[4096];
  int count = 0, seconds = 0;
  if (std::sscanf(spec, "exchange %4095s %d %d", folder, &count, &seconds) != 3) return 2;
  int dir = open(folder, O_RDONLY | O_DIRECTORY);
  if (dir < 0) return 3;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  long swaps = 0;
  while (std::chrono::steady_clock::now() < end && faccessat(dir, "stop", F_OK, AT_SYMLINK_NOFOLLOW) != 0) {
    for (int i = 0; i < count; ++i) {
      char d[16], s[16];
      std::snprintf(d, sizeof d, "d%d", i);
      std::snprintf(s, sizeof s, "s%d", i);
      if (renameat2(dir, d, dir, s, RENAME_EXCHANGE) == 0) {
        ++swaps;
        renameat2(dir, d, dir, s, RENAME_EXCHANGE);
      }
    }
  }
  return swaps > 0 ? 0 : 4;
}

// Runs before the tests when this program was started as the attacker.
const bool attack_mode = [] {
  if (const char* spec = std::getenv("QOX_E2E_ATTACK")) _exit(run_exchange_attack(spec));
  return false;
}();

std::string self_path() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// Runs a shell command as the other user.
int as_nobody(const std::string& command) {
  std::string line = "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c '" + command + "'";
  return std::system(line.c_str());
}

std::string text_or_empty(const std::string& path) {
  std::string s;
  read_text(path, s);
  return s;
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

int entries_in(const std::string& folder) {
  int n = 0;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) n += std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..");
    closedir(d);
  }
  return n;
}

void write_text(const std::string& path, const std::string& text, mode_t mode) {
  qoxpack::write_file(path, bytes_of(text), false);
  chmod(path.c_str(), mode);
}

class SharedMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (under_wine()) GTEST_SKIP() << "Linux file layer";
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the other user";
    chmod(dir.path().c_str(), 0755);
    target = dir / "target";
    mkdir(target.c_str(), 0777);
    chmod(target.c_str(), 0777);  // a destination another user may write, no sticky bit
  }

  RunResult run(const std::string& script, const std::vector<Entry>& entries,
                const std::vector<std::string>& args = {"/s"}) {
    return run_installer(write_installer(dir, scripted_archive(script, entries)), args, target);
  }

  TempDir dir;
  std::string target;
};

}  // namespace

// Row 2: every mode change after creation goes to the object the run made.
// The other user swaps a folder and a file of the destination with links to a
// root file outside, back and forth, all through 200 runs.
TEST_F(SharedMachine, ModeChangesNeverReachThroughALinkSwappedIn) {
  // 200 runs under an emulator would take minutes; the code raced is the
  // same in every build of the Linux module.
  if (runner()) GTEST_SKIP() << "the native build runs the race";
  constexpr int kRounds = 200;
  std::string secret = dir / "secret";
  write_text(secret, "root only", 0600);
  // A folder (its mode comes after its contents) and a file (its mode after
  // the data), each with a stored mode that would open the secret up.
  std::vector<Entry> entries{unix_dir_entry("d0", 0755), unix_file_entry("d0\\in.txt", "in", 0644),
                             unix_file_entry("d1", std::string(4096, 'x'), 0755)};
  for (const char* link : {"s0", "s1"})
    ASSERT_EQ(as_nobody("ln -s " + secret + " " + target + "/" + link), 0);

  std::string spec = "exchange " + target + " 2 60";
  pid_t attacker = fork();
  if (attacker == 0) {
    setenv("QOX_E2E_ATTACK", spec.c_str(), 1);
    execl("/usr/bin/setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
          self_path().c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string setup = write_installer(dir, scripted_archive("Overwrite=1\r\n", entries));
  int changed_in_round = -1;
  for (int round = 0; round < kRounds && changed_in_round < 0; ++round) {
    run_installer(setup, {"/s"}, target);
    if ((mode_of(secret) & 07777) != 0600) changed_in_round = round;
  }
  write_text(target + "/stop", "", 0644);
  int status = 0;
  waitpid(attacker, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the attacker did not swap: " << status;
  EXPECT_EQ(changed_in_round, -1) << "the secret's mode changed in round " << changed_in_round;
  EXPECT_EQ(mode_of(secret) & 07777, 0600u);
  EXPECT_EQ(text_or_empty(secret), "root only");
}

// Row 3: Delete= goes one folder at a time and never through a link.
TEST_F(SharedMachine, DeleteNeverFollowsALinkOutOfTheDestination) {
  std::string outside = dir / "outside";
  mkdir(outside.c_str(), 0755);
  write_text(outside + "/keep.txt", "keep", 0644);
  mkdir((outside + "/inner").c_str(), 0755);
  write_text(outside + "/inner/keep2.txt", "keep", 0644);
  ASSERT_EQ(as_nobody("ln -s " + outside + " " + target + "/sub"), 0);
  ASSERT_EQ(as_nobody("ln -s " + outside + " " + target + "/whole"), 0);
  mkdir((target + "/real").c_str(), 0755);
  write_text(target + "/real/old.txt", "old", 0644);

  RunResult r = run("Delete=sub\\*\r\nDelete=sub\\inner\r\nDelete=whole\r\nDelete=real\\*\r\n",
                    {file_entry("new.txt", "n")});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(text_or_empty(outside + "/keep.txt"), "keep");
  EXPECT_EQ(text_or_empty(outside + "/inner/keep2.txt"), "keep");
  EXPECT_TRUE(exists(target + "/sub")) << "a link matched by no mask stays";
  EXPECT_FALSE(exists(target + "/whole")) << "the link itself is deleted";
  EXPECT_FALSE(exists(target + "/real/old.txt")) << "an ordinary folder is emptied as before";
  EXPECT_EQ(text_or_empty(target + "/new.txt"), "n");
}

// Row 5: root replacing another user's file leaves it that user's, with its mode.
TEST_F(SharedMachine, ReplacedFileKeepsItsOwnerGroupAndMode) {
  std::string path = target + "/service.conf";
  write_text(path, "old", 0640);
  ASSERT_EQ(chown(path.c_str(), kNobody, kNogroup), 0);
  RunResult r = run("Overwrite=1\r\n", {file_entry("service.conf", "new")});
  EXPECT_EQ(r.code, 0) << r.output;
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, kNogroup);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(text_or_empty(path), "new");
}

// Row 5: a writable file in a folder the user may not write cannot be
// replaced safely: it stays, and the message says why, in Linux terms.
TEST_F(SharedMachine, FileInAFolderTheUserMayNotWriteStaysWithTheRealCause) {
  std::string folder = target + "/locked";
  mkdir(folder.c_str(), 0755);
  write_text(folder + "/a.txt", "old", 0666);
  std::string setup =
      write_installer(dir, scripted_archive("Overwrite=1\r\n", {file_entry("locked\\a.txt", "new")}));
  chmod(setup.c_str(), 0755);
  RunLog log;
  std::string command;
  for (const auto& word : command_line(setup, {"/s", log.arg()})) command += word + " ";
  int code = as_nobody("cd " + target + " && " + command + "</dev/null >/dev/null 2>&1");
  RunResult r;
  log.read_into(r);
  EXPECT_TRUE(WIFEXITED(code) && WEXITSTATUS(code) == 9) << code << "\n" << r.log;
  EXPECT_EQ(text_or_empty(folder + "/a.txt"), "old");
  size_t cause = r.log.find("locked/a.txt: its folder does not allow this user to add files");
  ASSERT_NE(cause, std::string::npos) << r.log;
  size_t failed = r.log.find("! Cannot create locked/a.txt\n", cause);
  ASSERT_NE(failed, std::string::npos) << r.log;
  // The summary too speaks the platform's words: nothing to reboot here.
  EXPECT_EQ(r.log.find("Windows"), std::string::npos) << r.log;
}

// Row 7 (Linux): a FIFO at an entry's name is an error of that entry only.
TEST_F(SharedMachine, FifoAtAnEntrysNameFailsThatEntryAndStays) {
  ASSERT_EQ(as_nobody("mkfifo " + target + "/pipe.txt " + target + "/pipe.dir"), 0);
  RunResult r = run("Overwrite=1\r\n", {file_entry("pipe.txt", "into a pipe"), dir_entry("pipe.dir"),
                                        file_entry("after.txt", "after")});
  EXPECT_EQ(r.code, 9) << r.output;
  EXPECT_TRUE(S_ISFIFO(mode_of(target + "/pipe.txt"))) << "never deleted";
  EXPECT_TRUE(S_ISFIFO(mode_of(target + "/pipe.dir"))) << "never deleted";
  EXPECT_EQ(text_or_empty(target + "/after.txt"), "after");
  EXPECT_NE(r.log.find("! Cannot create pipe.txt"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("! Cannot create folder pipe.dir"), std::string::npos) << r.log;
  EXPECT_EQ(r.log.find("disk is full"), std::string::npos) << r.log;
}

namespace {

// Runs the installer and, once `watched` appears in the destination, stops it,
// sends `sig` and lets it go on; with `size_limit`, under that file size
// limit instead.
// `in_time` tells whether the signal came while the file was still being
// written (the process stopped, the file short of `full_size`).
RunResult run_interrupted(const std::string& setup, const std::string& target, const std::string& watched,
                          int sig, rlim_t size_limit, off_t full_size, bool* in_time) {
  RunResult r;
  int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  inotify_add_watch(watch, target.c_str(), IN_CREATE);
  RunLog log;
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(target.c_str()) != 0) _exit(126);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0), dup2(null, 1), dup2(null, 2);
    setsid();
    setpriority(PRIO_PROCESS, 0, 19);
    // A signal that the test's own caller ignores (nohup, a background job)
    // would stay ignored by the module, as it should: the signals sent here
    // must arrive.
    for (int s : {SIGHUP, SIGINT, SIGTERM, SIGPIPE}) signal(s, SIG_DFL);
    if (size_limit) {
      rlimit limit{size_limit, size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    alarm(60);
    exec_installer(setup, {"/s", log.arg()});
  }
  alignas(inotify_event) char events[4096];
  bool seen = size_limit != 0, exited = false;
  int status = 0;
  for (int polls = 0; !seen && !exited && polls < 600; ++polls) {
    pollfd p{watch, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) {
      exited = waitpid(pid, &status, WNOHANG) == pid;
      continue;
    }
    ssize_t n = read(watch, events, sizeof events);
    for (char* e = events; n > 0 && e < events + n;) {
      auto* event = reinterpret_cast<inotify_event*>(e);
      if (event->len && watched == event->name) seen = true;
      e += sizeof(inotify_event) + event->len;
    }
  }
  close(watch);
  *in_time = !sig;
  if (seen && sig) {
    kill(pid, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    long long written = written_into(pid, target + "/" + watched);
    *in_time = stopped_alive(pid) && written >= 0 && written < full_size;
    kill(pid, sig);
    kill(pid, SIGCONT);
  }
  if (!exited) waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  log.read_into(r);
  if (!seen) r.log += "\n(the file was never seen)";
  return r;
}

}  // namespace

// Row 8: a signal in the middle of a new file leaves nothing half-written at
// its name; a file size limit is a write error of the entry.
TEST_F(SharedMachine, SignalsAndTheFileSizeLimitLeaveNoHalfWrittenFile) {
  struct Case {
    const char* what;
    int sig;
    rlim_t size_limit;
    int code;
  } cases[] = {
      {"SIGTERM", SIGTERM, 0, 128 + SIGTERM}, {"SIGHUP", SIGHUP, 0, 128 + SIGHUP},
      {"SIGPIPE", SIGPIPE, 0, 128 + SIGPIPE}, {"SIGINT", SIGINT, 0, 255},
      {"file size limit", 0, 8 << 20, 5},
  };
  Entry big = file_entry("big.bin", "");
  big.data.assign(64 << 20, 'b');
  std::string setup =
      write_installer(dir, scripted_archive("Overwrite=1\r\n", {file_entry("first.txt", "1"), big}));
  big.data.clear();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The file is watched for and the run stopped at once, yet a busy machine
    // may let the run write it whole first: such a lost race is run again.
    RunResult r;
    bool in_time = false;
    for (int attempt = 0; attempt < 5 && !in_time; ++attempt) {
      unlink((target + "/first.txt").c_str());
      unlink((target + "/big.bin").c_str());
      r = run_interrupted(setup, target, "big.bin", c.sig, c.size_limit, 64 << 20, &in_time);
    }
    ASSERT_TRUE(in_time) << "the signal never came while big.bin was being written";
    EXPECT_EQ(r.code, c.code) << r.log;
    EXPECT_FALSE(exists(target + "/big.bin")) << "half-written file left";
    EXPECT_EQ(text_or_empty(target + "/first.txt"), "1");
    if (c.size_limit) {
      EXPECT_NE(r.log.find("! Write error in the file big.bin"), std::string::npos) << r.log;
    }
  }
}

// Row 8: leftovers of a killed run are removed by a later run writing to the
// same folder: ours by name, the running user's, and old; nothing else.
TEST_F(SharedMachine, LeftoverTemporaryFilesOfAKilledRunAreRemovedLater) {
  const std::string ours = target + "/.qox-0123456789abcdef.tmp",
                    fresh = target + "/.qox-00112233445566ff.tmp",
                    others = target + "/.qox-fedcba9876543210.tmp", unlike = target + "/.qox-notours.tmp";
  for (const auto& p : {ours, fresh, others, unlike}) write_text(p, "left over", 0600);
  ASSERT_EQ(chown(others.c_str(), kNobody, kNogroup), 0);
  timeval old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  for (const auto& p : {ours, others, unlike}) utimes(p.c_str(), old);
  RunResult r = run("Overwrite=1\r\n", {file_entry("a.txt", "a")});
  EXPECT_EQ(r.code, 0) << r.log;
  EXPECT_FALSE(exists(ours));
  EXPECT_TRUE(exists(fresh)) << "may belong to a run going on";
  EXPECT_TRUE(exists(others)) << "another user's file";
  EXPECT_TRUE(exists(unlike)) << "not named like ours";
}

// Row 9: the name shown is the name written.
TEST_F(SharedMachine, ListingLogAndPromptShowTheNameWritten) {
  Entry e = file_entry("readme.txt", "data");
  e.name_form = qoxpack::NameForm::Encoded;
  e.wide_name = u"run?me.sh";
  std::vector<Entry> entries{e};
  RunResult listed = run("", entries, {"/l"});
  EXPECT_NE(listed.log.find("run?me.sh"), std::string::npos) << listed.log;
  EXPECT_EQ(listed.log.find("readme.txt"), std::string::npos) << listed.log;
  write_text(target + "/run?me.sh", "old", 0644);
  RunResult r = run("Overwrite=1\r\n", entries);
  EXPECT_EQ(r.code, 0) << r.log;
  EXPECT_EQ(text_or_empty(target + "/run?me.sh"), "data");
  EXPECT_FALSE(exists(target + "/readme.txt"));
  EXPECT_NE(r.log.find("Extracting run?me.sh"), std::string::npos) << r.log;
  EXPECT_EQ(r.log.find("readme.txt"), std::string::npos) << r.log;
}

// Row 10: a name that does not fit 1023 bytes is an error of that entry,
// never written under a cut name.
TEST_F(SharedMachine, OverLongNamesFailTheirEntryAndAreNeverCut) {
  std::string folder(200, 'f'), longest;
  for (int i = 0; i < 5; ++i) longest += folder + std::to_string(i) + "\\";
  longest += "tail-of-a-long-name.txt";  // 1033 bytes
  Entry narrow = file_entry(longest, "cut?");
  std::u16string cyrillic(120, u'\u0436'), wide_name;  // two bytes each in UTF-8
  for (int i = 0; i < 5; ++i) wide_name += cyrillic + u"\\";
  wide_name += u"x.txt";  // 1210 bytes in UTF-8, 610 units
  Entry wide = file_entry("wide.txt", "cut?");
  wide.name_form = qoxpack::NameForm::Utf8;
  wide.wide_name = wide_name;
  RunResult r = run("Overwrite=1\r\n", {narrow, wide, file_entry("ok.txt", "ok")});
  EXPECT_EQ(r.code, 9) << r.log;
  EXPECT_EQ(text_or_empty(target + "/ok.txt"), "ok");
  EXPECT_EQ(entries_in(target), 1) << "nothing of a cut name is made";
  size_t first = r.log.find("! Cannot create ");
  ASSERT_NE(first, std::string::npos) << r.log;
  EXPECT_NE(r.log.find("! Cannot create ", first + 1), std::string::npos) << r.log;
}

// Row 11: a folder that was there keeps its mode; only folders the run made
// take what the archive says.
TEST_F(SharedMachine, ExistingFoldersKeepTheirMode) {
  mkdir((target + "/kept").c_str(), 0555);
  chmod((target + "/kept").c_str(), 0555);
  mkdir((target + "/kept2").c_str(), 0500);
  chmod((target + "/kept2").c_str(), 0500);
  RunResult r = run("Overwrite=1\r\n", {dir_entry("kept"), file_entry("kept\\a.txt", "a"),
                                        unix_dir_entry("kept2", 0777), dir_entry("made")});
  EXPECT_EQ(r.code, 0) << r.log;
  EXPECT_EQ(mode_of(target + "/kept") & 07777, 0555u);
  EXPECT_EQ(mode_of(target + "/kept2") & 07777, 0500u);
  EXPECT_EQ(text_or_empty(target + "/kept/a.txt"), "a");
  EXPECT_TRUE(S_ISDIR(mode_of(target + "/made")));
}
