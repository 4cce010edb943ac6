// The Linux module's file tree as a Linux user expects it: stored permission
// bits masked by the umask, a folder's mode applied after its contents and
// never to a folder that was there before, no symbolic link inside the
// destination followed, folder times set on the folder that was made.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "harness.h"

using namespace e2e;
using qoxpack::Entry;

namespace {

constexpr uid_t kNobody = 65534;

class UnixTree : public ::testing::Test {
 protected:
  void SetUp() override {
    if (under_wine()) GTEST_SKIP() << "Linux file modes and links";
    target = dir / "target";
    mkdir(target.c_str(), 0755);
    // Permissions mean nothing to root: the run is a plain user's.
    if (geteuid() == 0) {
      chmod(dir.path().c_str(), 0755);
      chown(target.c_str(), kNobody, kNobody);
    }
  }

  // Runs the installer silently (replacing existing files) with the umask
  // given, as an unprivileged user.
  RunResult run(const std::vector<Entry>& entries, mode_t mask) {
    std::string setup = write_installer(dir, scripted_archive("Overwrite=1\r\n", entries));
    RunLog log;
    pid_t pid = fork();
    if (pid == 0) {
      if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(125);
      if (chdir(target.c_str()) != 0) _exit(126);
      int out = open("/dev/null", O_RDONLY);
      dup2(out, 0);
      setsid();
      umask(mask);
      alarm(30);
      exec_installer(setup, {"/s", log.arg()});
    }
    int status = 0;
    waitpid(pid, &status, 0);
    RunResult r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    log.read_into(r);
    return r;
  }

  mode_t mode_of(const std::string& rel) {
    struct stat st;
    EXPECT_EQ(lstat((target + "/" + rel).c_str(), &st), 0) << rel;
    return st.st_mode & 07777;
  }

  TempDir dir;
  std::string target;
};

Entry unix_file(const std::string& name, uint32_t mode) {
  return unix_file_entry(name, name + " contents", mode);
}

}  // namespace

TEST_F(UnixTree, ModesAreMaskedAndFolderModesComeAfterTheirContents) {
  std::string kept = target + "/kept";
  mkdir(kept.c_str(), 0700);
  if (geteuid() == 0) chown(kept.c_str(), kNobody, kNobody);
  RunResult r = run({unix_dir_entry("ro", 0555), unix_file("ro\\inside.txt", 0644), unix_dir_entry("ro\\sub", 0777),
                     unix_file("ro\\sub\\deep.txt", 0600), unix_dir_entry("kept", 0777), unix_file("tool.sh", 0777),
                     unix_file("kept\\in.txt", 0666)},
                    027);
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(no_error_line(r.log));
  EXPECT_EQ(mode_of("ro"), 0550u) << "0555 under the umask 027, set after its files";
  EXPECT_EQ(mode_of("ro/inside.txt"), 0640u);
  EXPECT_EQ(mode_of("ro/sub"), 0750u);
  EXPECT_EQ(mode_of("ro/sub/deep.txt"), 0600u);
  EXPECT_EQ(mode_of("tool.sh"), 0750u);
  EXPECT_EQ(mode_of("kept"), 0700u) << "a folder that was there keeps its mode";
  EXPECT_EQ(mode_of("kept/in.txt"), 0640u);
}

// A link inside the destination (placed by someone else, or by an earlier
// installation) is never followed by an entry's path: the entry fails with
// "Cannot create" (exit 9) and nothing appears outside.
TEST_F(UnixTree, NoLinkOnTheWayIsFollowed) {
  std::string outside = dir / "outside";
  mkdir(outside.c_str(), 0777);
  chmod(outside.c_str(), 0777);  // writable for the run: only the link check may keep it empty
  ASSERT_EQ(symlink("../outside", (target + "/mid").c_str()), 0);
  ASSERT_EQ(symlink("../outside", (target + "/link").c_str()), 0);
  struct Case {
    const char* entry;
    bool directory;
  } cases[] = {{"mid\\inner.txt", false}, {"mid\\made", true}, {"mid\\deeper\\file.txt", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    Entry e = c.directory ? unix_dir_entry(c.entry, 0755) : file_entry(c.entry, "must not leave");
    RunResult r = run({file_entry("before.txt", "ok"), e}, 022);
    EXPECT_EQ(r.code, 9);
    EXPECT_TRUE(exists(target + "/before.txt"));
    std::string listing;
    FILE* p = popen(("ls -A '" + outside + "'").c_str(), "r");
    char buf[256];
    while (p && fgets(buf, sizeof buf, p)) listing += buf;
    if (p) pclose(p);
    EXPECT_EQ(listing, "");
  }
  // A link at the entry's own name is replaced, not written through.
  RunResult r = run({file_entry("link", "a file now")}, 022);
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(no_error_line(r.log));
  struct stat st;
  ASSERT_EQ(lstat((target + "/link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

// A folder made under its Unicode name gets its time through that name, also
// when the narrow name differs (a colon is no character for a Windows name).
TEST_F(UnixTree, FolderTimeIsSetOnTheFolderThatWasMade) {
  Entry folder = dir_entry("time_folder");
  folder.wide_name = u"time:folder";
  folder.name_form = qoxpack::NameForm::Encoded;
  folder.dos_time = (uint32_t(2021 - 1980) << 25) | (7u << 21) | (15u << 16) | (10u << 11);
  RunResult r = run({folder}, 022);
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(no_error_line(r.log));
  struct stat st;
  ASSERT_EQ(stat((target + "/time:folder").c_str(), &st), 0);
  struct tm tm;
  localtime_r(&st.st_mtim.tv_sec, &tm);
  EXPECT_EQ(tm.tm_year + 1900, 2021);
}
