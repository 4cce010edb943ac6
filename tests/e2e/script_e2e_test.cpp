// The archive comment as installer script steering real runs: destination,
// overwrite behaviour, temporary folder with a setup program.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "harness.h"
#include "qoxpack/pack.h"
#include "support/pty.h"

using namespace e2e;

TEST(Script, PathChoosesTheDestination) {
  for (bool utf16 : {false, true}) {
    TempDir dir;
    std::string dest = dir / "chosen dest";
    std::string script =
        "; comment line\r\nTitle=Path test\r\nPath=\"" + module_path(dest) + "\"\r\nSilent=1\r\n";
    mkdir((dir / "cwd").c_str(), 0755);
    RunResult r = run_installer(write_installer(dir, scripted(script, {file_entry("a\\f.txt", "f")},
                                                              {.utf16 = utf16, .password = {}})),
                                {}, dir / "cwd");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(no_error_line(r.log));
    EXPECT_EQ(text_of(dest + "/a/f.txt"), "f") << (utf16 ? "utf-16 comment" : "ansi comment");
    EXPECT_FALSE(exists(dir / "cwd/a"));
  }
}

TEST(Script, OverwriteModes) {
  struct Case {
    const char* line;
    const char* after;
    int code;  // skipping the only entry extracts nothing: a warning
  } cases[] = {{"Overwrite", "new", 0},
               {"Overwrite=1", "new", 0},
               {"Overwrite=2", "old", 1},
               {"Overwrite=7\r\nOverwrite=2", "old", 1}};
  for (const auto& c : cases) {
    TempDir dir;
    std::string target = dir / "target";
    mkdir(target.c_str(), 0755);
    qoxpack::write_file(target + "/f.txt", bytes_of("old"));
    std::string script = std::string(c.line) + "\r\nSilent=1\r\n";
    RunResult r =
        run_installer(write_installer(dir, scripted(script, {file_entry("f.txt", "new")})), {}, target);
    EXPECT_EQ(text_of(target + "/f.txt"), c.after) << c.line << "\n" << r.output;
    EXPECT_EQ(r.code, c.code) << c.line << "\n" << r.log;
    if (c.code == 0) {
      EXPECT_TRUE(no_error_line(r.log)) << c.line;
    }
  }
}

// A silent run with nobody to answer (no terminal) runs unattended: the
// existing file is replaced, as the fixed answer says.
TEST(Script, SilentWithoutATerminalReplacesUnattended) {
  if (under_wine()) GTEST_SKIP() << "the Windows module asks in its dialog; /q is its unattended run";
  TempDir dir;
  std::string target = dir / "target";
  mkdir(target.c_str(), 0755);
  qoxpack::write_file(target + "/f.txt", bytes_of("old"));
  RunResult r = run_installer(write_installer(dir, scripted("Overwrite=0\r\n", {file_entry("f.txt", "new")})),
                              {"/s"}, target);
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(no_error_line(r.log));
  EXPECT_EQ(text_of(target + "/f.txt"), "new");
}

TEST(Script, TempModeRunsSetupThenRemovesTheFolder) {
  if (under_wine()) GTEST_SKIP() << "the Windows setup launch has its own tests";
  TempDir dir;
  std::string tmp = dir / "tmp";
  mkdir(tmp.c_str(), 0755);
  std::string marker = dir / "marker";
  qoxpack::Entry setup =
      file_entry("setup.sh", "#!/bin/sh\npwd > \"$MARKER\"\necho \"$@\" >> \"$MARKER\"\nls >> \"$MARKER\"\n");
  setup.host_os = 3;
  setup.attributes = 0100755;
  std::string script = "TempMode\r\nSetup=setup.sh --from-script\r\n";
  RunResult r = run_installer(write_installer(dir, scripted(script, {setup, file_entry("payload.txt", "p")})),
                              {"/s", "/extra"}, dir.path(), {{"TMPDIR", tmp}, {"MARKER", marker}});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(no_error_line(r.log));
  std::string seen = text_of(marker);
  EXPECT_EQ(seen.rfind(tmp + "/QoxSFX", 0), 0u) << seen;
  EXPECT_NE(seen.find("--from-script /s /extra"), std::string::npos) << seen;
  EXPECT_NE(seen.find("payload.txt"), std::string::npos) << seen;
  EXPECT_EQ(rmdir(tmp.c_str()), 0) << "the temporary folder is removed after setup";
}

// The other user of the tests below, in perl (no process per step, so it is
// fast): takes QoxSFX0..QoxSFX99 in advance, then renames away every QoxSFX
// folder of someone else's the moment it sees it and puts one of its own,
// with its own run.sh, at that name. With "once" it looks a single time.
constexpr char kFolderThief[] = R"(
my ($dir, $evil, $once) = @ARGV;
sub plant {
  my $p = shift;
  mkdir $p or return;
  chmod 0777, $p;
  open(my $f, ">", "$p/run.sh") or return;
  print $f $evil;
  close $f;
  chmod 0755, "$p/run.sh";
}
for my $n (0..99) { plant("$dir/QoxSFX$n"); }
open(my $ready, ">", "$dir/ready"); close $ready;
my $k = 0;
while (1) {
  my $found = 0;
  opendir(my $d, $dir) or last;
  for my $n (readdir $d) {
    next unless $n =~ /^QoxSFX\w+$/;
    my $p = "$dir/$n";
    my @st = lstat $p;
    next if !@st || $st[4] == $<;
    next unless rename $p, "$dir/stolen." . $k++;
    plant($p);
    $found = 1;
  }
  closedir $d;
  last if $once;
  select(undef, undef, undef, 0.001) unless $found;
}
)";

// The setup program of these tests: says whose its folder is and who may
// write in it.
qoxpack::Entry folder_reporter() {
  qoxpack::Entry e = file_entry("run.sh", "#!/bin/sh\necho \"ours $(stat -c '%u %a' .)\" >> \"$MARKER\"\n");
  e.host_os = 3;
  e.attributes = 0100755;
  return e;
}

// A temp folder that another user may write in, without the sticky bit.
std::string shared_temp(const TempDir& dir) {
  std::string tmp = dir / "tmp";
  if (chmod(dir.path().c_str(), 0755) != 0 || mkdir(tmp.c_str(), 0777) != 0 || chmod(tmp.c_str(), 0777) != 0)
    return "";
  return tmp;
}

pid_t start_thief(const std::string& tmp, bool once) {
  static const std::string evil = "#!/bin/sh\necho theirs >> \"$MARKER\"\n";
  pid_t pid = fork();
  if (pid == 0) {
    execl("/usr/bin/setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "perl", "-e",
          kFolderThief, tmp.c_str(), evil.c_str(), once ? "once" : "", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// While the TempMode question waits for its answer, the other user takes the
// names and puts a folder of theirs in place of the one the installer shows.
// Answered, the installer extracts into and starts the setup program from
// its own private folder, never theirs.
TEST(Script, TempModeFolderTakenWhileTheQuestionWaitsIsNeverUsed) {
  if (under_wine()) GTEST_SKIP() << "the Windows temp folder is the user's own";
  if (geteuid() != 0) GTEST_SKIP() << "needs root and a second user (uid 65534)";
  TempDir dir;
  std::string tmp = shared_temp(dir), marker = dir / "marker";
  ASSERT_FALSE(tmp.empty());
  std::string installer = write_installer(
      dir, scripted("TempMode=Install now?@Example\r\nSetup=run.sh\r\n", {folder_reporter()}));
  pty_test::PtyChild child;
  ASSERT_TRUE(child.start(command_line(installer, {}), dir.path(), {{"TMPDIR", tmp}, {"MARKER", marker}}));
  ASSERT_TRUE(child.wait_for("[y/n]: ")) << child.screen();
  pid_t thief = start_thief(tmp, true);
  int status = 0;
  waitpid(thief, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  child.type("y\r");
  EXPECT_EQ(child.wait_exit(), 0) << child.screen();
  EXPECT_EQ(text_of(marker), "ours 0 700\n");
}

// A TMPDIR that other users may write without the sticky bit: whatever names
// they take in advance and whatever folder they rename away and replace while
// root's TempMode run goes on, root starts its own setup program, never theirs.
TEST(Script, TempModeRunsOnlyItsOwnSetupWhereOthersWriteTheTempFolder) {
  if (under_wine()) GTEST_SKIP() << "the Windows temp folder is the user's own";
  if (geteuid() != 0) GTEST_SKIP() << "needs root and a second user (uid 65534)";
  TempDir dir;
  std::string tmp = shared_temp(dir), marker = dir / "marker";
  ASSERT_FALSE(tmp.empty());
  std::string installer = write_installer(dir, scripted("TempMode\r\nSetup=run.sh\r\n", {folder_reporter()}));
  pid_t thief = start_thief(tmp, false);
  ASSERT_GT(thief, 0);
  for (int i = 0; i < 500 && !exists(tmp + "/ready"); ++i) usleep(10000);
  bool ready = exists(tmp + "/ready");

  // Four installers at a time: the rounds are short, most of each is waiting.
  constexpr int kWorkers = 4, kRounds = 200;
  std::vector<pid_t> workers;
  for (int w = 0; ready && w < kWorkers; ++w) {
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
      int failed = 0;
      for (int i = 0; i < kRounds / kWorkers; ++i) {
        RunResult r = run_installer(installer, {"/q"}, dir.path(), {{"TMPDIR", tmp}, {"MARKER", marker}});
        if (r.code != 0 && ++failed == 1)
          std::fprintf(stderr, "exit code %d\n%s\n", r.code, r.output.c_str());
      }
      _exit(failed > 100 ? 100 : failed);
    }
    workers.push_back(pid);
  }
  for (pid_t pid : workers) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "failed rounds: " << WEXITSTATUS(status);
  }
  kill(thief, SIGKILL);
  waitpid(thief, nullptr, 0);
  ASSERT_TRUE(ready) << "the other user's preparations did not finish";

  std::string seen = text_of(marker), expected;
  for (int i = 0; i < kRounds; ++i) expected += "ours 0 700\n";
  EXPECT_EQ(seen, expected) << "root ran a program from another user's folder";
  size_t stolen = 0;
  for (const auto& name : folder_names(tmp)) stolen += name.rfind("stolen.", 0) == 0;
  std::printf("[ race ] the other user renamed %zu folders away in %d rounds\n", stolen, kRounds);
}

TEST(Script, DeleteBeforeExtractionStaysInTheDestination) {
  TempDir dir;
  std::string target = dir / "target";
  mkdir(target.c_str(), 0755);
  qoxpack::write_file(target + "/stale.tmp", bytes_of("x"));
  qoxpack::write_file(dir / "outside.tmp", bytes_of("x"));
  std::string script = "Silent=1\r\nDelete=*.tmp\r\nDelete=..\\*.tmp\r\n";
  RunResult r =
      run_installer(write_installer(dir, scripted(script, {file_entry("new.txt", "n")})), {}, target);
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(no_error_line(r.log));
  EXPECT_FALSE(exists(target + "/stale.tmp"));
  EXPECT_TRUE(exists(dir / "outside.tmp"));
  EXPECT_EQ(text_of(target + "/new.txt"), "n");
}

// A ".." after a folder that exists would lexically stay inside, yet the
// folder may be a link (or junction) whose ".." is somewhere else: every such
// mask deletes nothing, while a plain mask of the same script still works.
TEST(Script, DeleteMasksWithParentComponentsDeleteNothingOutside) {
  TempDir dir;
  std::string target = dir / "target", elsewhere = dir / "elsewhere";
  mkdir(target.c_str(), 0755);
  mkdir((target + "/sub").c_str(), 0755);
  mkdir(elsewhere.c_str(), 0755);
  mkdir((elsewhere + "/inner").c_str(), 0755);
  for (const std::string& f : {dir / "outside.tmp", dir / "outside.txt", elsewhere + "/far.tmp",
                               target + "/inside.tmp", target + "/old.log"})
    qoxpack::write_file(f, bytes_of("x"));
  bool link = !under_wine() && symlink((elsewhere + "/inner").c_str(), (target + "/link").c_str()) == 0;
  std::string script =
      "Silent=1\r\nDelete=.\\..\\*.tmp\r\nDelete=sub\\..\\..\\*\r\nDelete=sub\\..\\*.tmp\r\n"
      "Delete=link\\..\\*.tmp\r\nDelete=*.log\r\n";
  RunResult r =
      run_installer(write_installer(dir, scripted(script, {file_entry("new.txt", "n")})), {}, target);
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(no_error_line(r.log));
  for (const std::string& f :
       {dir / "outside.tmp", dir / "outside.txt", target + "/inside.tmp", target + "/sub"})
    EXPECT_TRUE(exists(f)) << f;
  if (link) {
    EXPECT_TRUE(exists(elsewhere + "/far.tmp"));
  }
  EXPECT_FALSE(exists(target + "/old.log"));
  EXPECT_EQ(text_of(target + "/new.txt"), "n");
}

TEST(Script, AFifoAtAnOutputNameIsAnErrorOfThatEntryOnly) {
  if (under_wine()) GTEST_SKIP() << "device names are a Windows test of their own";
  TempDir dir;
  std::string target = dir / "target";
  mkdir(target.c_str(), 0755);
  ASSERT_EQ(mkfifo((target + "/pipe.txt").c_str(), 0644), 0);
  std::vector<uint8_t> archive = scripted(
      "Overwrite=1\r\n",
      {file_entry("first.txt", "1"), file_entry("pipe.txt", "into a pipe"), file_entry("last.txt", "2")});
  RunResult r = run_installer(write_installer(dir, archive), {"/s"}, target);
  EXPECT_EQ(r.code, 9) << r.output;
  EXPECT_EQ(text_of(target + "/first.txt"), "1");
  EXPECT_EQ(text_of(target + "/last.txt"), "2");
  struct stat st {};
  EXPECT_TRUE(lstat((target + "/pipe.txt").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
}
