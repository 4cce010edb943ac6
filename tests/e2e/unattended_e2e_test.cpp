// Unattended runs of the real module, natively and under wine with no display
// at all: every run ends by itself with its documented exit code, the log file
// holds the reason, and nothing half-written stays behind.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "harness.h"
#include "qoxpack/pack.h"

using namespace e2e;

namespace {

std::vector<std::vector<uint8_t>> pack(const std::string& script, std::vector<qoxpack::Entry> entries,
                                       const std::string& password = "", uint64_t volume_size = 0) {
  qoxpack::MainOptions main;
  qoxpack::PackOptions options;
  options.method = "store";
  options.password = password;
  std::vector<std::vector<uint8_t>> volumes;
  std::string error;
  EXPECT_TRUE(
      qoxpack::pack_archive(entries, bytes_of(script), false, main, options, volume_size, volumes, error))
      << error;
  return volumes;
}

// No display (so under wine no window can be made) and, as every run of the
// harness, no terminal.
RunResult run_headless(const std::string& installer, const std::vector<std::string>& args,
                       const std::string& cwd, std::map<std::string, std::string> env = {}) {
  env["DISPLAY"] = "";
  return run_installer(installer, args, cwd, env);
}

// A shell command run as another user (uid 65534, the attacker of the tests
// below); its exit code.
int as_other_user(const std::string& command) {
  pid_t pid = fork();
  if (pid == 0) {
    execl("/usr/bin/setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "-c",
          command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A run that is ended by SIGALRM after `seconds` if it has not ended by then:
// a run that would block forever fails instead of hanging the test.
RunResult run_bounded(const std::string& installer, const std::vector<std::string>& args,
                      const std::string& cwd, unsigned seconds) {
  RunResult r;
  char out_template[] = "/tmp/qoxrun.XXXXXX";
  int out_fd = mkstemp(out_template);
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    dup2(out_fd, 1);
    dup2(out_fd, 2);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    setsid();
    alarm(seconds);  // survives the exec
    exec_installer(installer, args);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(out_fd);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  read_text(out_template, r.output);
  unlink(out_template);
  return r;
}

class Unattended : public ::testing::Test {
 protected:
  TempDir dir;
  std::string target = dir / "target";
  std::string log = dir / "run.log";
  void SetUp() override { mkdir(target.c_str(), 0755); }
  std::string installer(const std::vector<std::vector<uint8_t>>& volumes) {
    return write_installer(dir, volumes[0]);
  }
  std::vector<std::string> quiet_args(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"/q", "/log=" + module_path(log)};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
};

}  // namespace

TEST_F(Unattended, WithNobodyToAskANormalRunFailsAndAQuietRunInstalls) {
  std::string setup = installer(pack("", {file_entry("a.txt", "a")}));
  RunResult normal = run_headless(setup, {}, target);
  if (under_wine()) {
    EXPECT_EQ(normal.code, 2) << normal.output;
    EXPECT_NE(normal.output.find("could not be created"), std::string::npos) << normal.output;
  } else {
    EXPECT_EQ(normal.code, 255) << normal.output;
    EXPECT_NE(normal.output.find("needs a terminal"), std::string::npos) << normal.output;
  }
  EXPECT_TRUE(folder_names(target).empty());

  RunResult quiet = run_headless(setup, quiet_args(), target);
  EXPECT_EQ(quiet.code, 0) << quiet.output;
  EXPECT_EQ(text_of(target + "/a.txt"), "a");
  EXPECT_NE(quiet.output.find("Extracting a.txt"), std::string::npos) << quiet.output;
  EXPECT_EQ(text_of(log), "Extracting a.txt\nExit code 0 (success)\n");
}

TEST_F(Unattended, EveryQuestionHasItsFixedAnswer) {
  qoxpack::Entry damaged = file_entry("damaged.txt", "damaged");
  damaged.crc_set = true;
  damaged.crc_override = 0x12345678;
  struct Case {
    const char* what;
    std::function<std::vector<std::vector<uint8_t>>()> build;
    std::vector<std::string> args;
    int code;
    const char* reason;   // in the log file
    const char* present;  // the file that must be there afterwards, or null
    const char* absent;   // a file that must not be there, or null
  } cases[] = {
      {"existing file, no Overwrite",
       [] { return pack("", {file_entry("f.txt", "new")}); },
       {},
       0,
       "Extracting f.txt",
       "f.txt=new",
       nullptr},
      {"existing file, Overwrite=2",
       [] {
         return pack("Overwrite=2\n", {file_entry("f.txt", "new"), file_entry("g.txt", "g")});
       },
       {},
       0,
       "Extracting g.txt",
       "f.txt=old",
       nullptr},
      // Extracted into a temporary folder, which goes at the end of the run.
      {"TempMode",
       [] { return pack("TempMode\n", {file_entry("t.txt", "t")}); },
       {},
       0,
       "Extracting t.txt",
       nullptr,
       "t.txt"},
      {"license",
       [] { return pack("License=Terms\n{\nAccept these.\n}\n", {file_entry("l.txt", "l")}); },
       {},
       0,
       "Extracting l.txt",
       "l.txt=l",
       nullptr},
      {"missing password",
       [] { return pack("", {file_entry("s.txt", "secret")}, "pw0rd"); },
       {},
       255,
       "/p=PASSWORD",
       nullptr,
       "s.txt"},
      {"wrong password",
       [] { return pack("", {file_entry("s.txt", "secret")}, "pw0rd"); },
       {"/p=wrong"},
       3,
       "wrong password",
       nullptr,
       "s.txt"},
      {"given password",
       [] { return pack("", {file_entry("s.txt", "secret")}, "pw0rd"); },
       {"/p=pw0rd"},
       0,
       "Extracting s.txt",
       "s.txt=secret",
       nullptr},
      {"damaged entry",
       [&] {
         return pack("", {damaged, file_entry("good.txt", "good")});
       },
       {},
       3,
       "CRC failed in damaged.txt",
       "good.txt=good",
       "damaged.txt"},
      {"missing volume",
       [] { return pack("", {file_entry("big.bin", noise(300000, 7))}, "", 100000); },
       {},
       255,
       "The required volume is absent",
       nullptr,
       "big.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir run_dir;
    std::string run_target = run_dir / "target";
    mkdir(run_target.c_str(), 0755);
    qoxpack::write_file(run_target + "/f.txt", bytes_of("old"));
    std::string run_log = run_dir / "run.log";
    std::vector<std::string> args = {"/q", "/log=" + module_path(run_log)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The further volumes of a set are not written: the set is incomplete.
    RunResult r = run_headless(write_installer(run_dir, c.build()[0]), args, run_target);
    EXPECT_EQ(r.code, c.code) << r.output;
    std::string logged = text_of(run_log);
    EXPECT_NE(logged.find(c.reason), std::string::npos) << logged;
    EXPECT_NE(logged.find("Exit code " + std::to_string(c.code) + " ("), std::string::npos) << logged;
    EXPECT_EQ(logged.find("pw0rd"), std::string::npos) << "the password is never logged";
    if (c.present) {
      std::string present = c.present;
      size_t eq = present.find('=');
      EXPECT_EQ(text_of(run_target + "/" + present.substr(0, eq)), present.substr(eq + 1));
    }
    if (c.absent) {
      EXPECT_FALSE(exists(run_target + "/" + c.absent));
    }
  }
}

TEST_F(Unattended, DestinationLogAndUsageSwitches) {
  std::string elsewhere = dir / "from script";
  std::string chosen = dir / "chosen dest";
  std::string setup = installer(
      pack("Path=" + module_path(elsewhere) + "\nSilent=1\nOverwrite\n", {file_entry("sub\\a.txt", "a")}));
  RunResult r = run_headless(setup, quiet_args({"/d=" + module_path(chosen)}), target);
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(text_of(chosen + "/sub/a.txt"), "a");
  EXPECT_FALSE(exists(elsewhere));
  // The log file is appended to, and written without /q as well.
  r = run_installer(setup, {"/log=" + module_path(log), "/d=" + module_path(chosen)}, target);
  EXPECT_EQ(r.code, 0) << r.output;
  std::string logged = under_wine() ? "Extracting sub\\a.txt\n" : "Extracting sub/a.txt\n";
  EXPECT_EQ(text_of(log), logged + "Exit code 0 (success)\n" + logged + "Exit code 0 (success)\n");

  RunResult usage = run_headless(setup, {"/?"}, target);
  EXPECT_EQ(usage.code, 0);
  EXPECT_NE(usage.output.find("/log=FILE"), std::string::npos) << usage.output;
  EXPECT_TRUE(folder_names(target).empty());
  EXPECT_FALSE(exists(elsewhere));
}

TEST_F(Unattended, SetupProgramsGetTheSwitchesAsGivenButThePassword) {
  if (under_wine()) GTEST_SKIP() << "tests/wine/unattended.sh runs a Windows setup program";
  std::string marker = dir / "args.txt";
  qoxpack::Entry setup = file_entry("setup.sh", "#!/bin/sh\necho \"$@\" > \"$MARKER\"\n");
  setup.host_os = 3;
  setup.attributes = 0100755;
  std::string installer_path = installer(pack("Setup=setup.sh\n", {setup}));
  RunResult r = run_headless(installer_path, quiet_args({"/d=" + target, "/p=pw", "/x"}), dir.path(),
                             {{"MARKER", marker}});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(no_error_line(text_of(log)));
  EXPECT_EQ(text_of(marker), "/q /log=" + log + " /d=" + target + " /x\n");
}

// A failed run must leave nothing that looks installed: no shortcut, no
// remembered destination, no temporary folder.
TEST_F(Unattended, AFailedInstallLeavesNothingBehind) {
  if (under_wine()) GTEST_SKIP() << "desktop entries and the config file are the Linux module's";
  std::string home = dir / "home", tmp = dir / "tmp";
  mkdir(home.c_str(), 0755);
  mkdir(tmp.c_str(), 0755);
  std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", home + "/config"},
                                            {"XDG_DATA_HOME", home + "/data"},
                                            {"XDG_DESKTOP_DIR", home + "/desk"},
                                            {"TMPDIR", tmp}};
  qoxpack::Entry damaged = file_entry("damaged.txt", "damaged");
  damaged.crc_set = true;
  damaged.crc_override = 1;
  // Root installs for all users: its menu entry and remembered destination
  // are the system's (in the test program's own mount namespace).
  bool root = geteuid() == 0;
  std::string script = "Path=" + target + "\nSavePath\nShortcut=P,a.txt,,,Link\n";
  std::string link = (root ? std::string("/usr/local/share") : home + "/data") + "/applications/Link.desktop";
  std::string remembered =
      root ? std::string("/var/lib/qoxsfx/destinations") : home + "/config/qoxsfx/destinations";

  RunResult failed = run_headless(installer(pack(script, {file_entry("a.txt", "a"), damaged})),
                                  quiet_args({"/d=" + target}), dir.path(), env);
  EXPECT_EQ(failed.code, 3) << failed.output;
  EXPECT_FALSE(exists(link));
  EXPECT_EQ(text_of(remembered).find(target), std::string::npos);

  RunResult temp = run_headless(installer(pack("TempMode\n", {file_entry("a.txt", "a"), damaged})),
                                quiet_args(), dir.path(), env);
  EXPECT_EQ(temp.code, 3) << temp.output;
  EXPECT_TRUE(folder_names(tmp).empty());

  // The same script without the damaged entry makes both (its log a fresh one, not the
  // file the failed runs appended to).
  RunResult good = run_headless(installer(pack(script, {file_entry("a.txt", "a")})), {"/q", "/d=" + target},
                                dir.path(), env);
  EXPECT_EQ(good.code, 0) << good.output;
  EXPECT_TRUE(no_error_line(good.log));
  EXPECT_TRUE(exists(link));
  EXPECT_NE(text_of(remembered).find(target), std::string::npos);
}

// Another user plants the log file that root is told to append to: a link to
// a file of root's, a FIFO that nobody reads. Root neither writes through the
// link nor waits on the FIFO: the run ends at once with exit code 2 and says
// why, and installs nothing.
TEST_F(Unattended, ALogFilePlantedByAnotherUserIsRefused) {
  if (under_wine()) GTEST_SKIP() << "reparse points are the Windows module's own test";
  if (geteuid() != 0) GTEST_SKIP() << "needs root and a second user (uid 65534)";
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  std::string shared = dir / "shared", victim = dir / "victim";
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  qoxpack::write_file(victim, bytes_of("root's own\n"));
  ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
  ASSERT_EQ(
      as_other_user("ln -s '" + victim + "' '" + shared + "/link.log' && mkfifo '" + shared + "/fifo.log'"),
      0);
  std::string setup = installer(pack("", {file_entry("a.txt", "a")}));
  struct Case {
    const char* name;
    const char* reason;
  } cases[] = {{"link.log", "it is a symbolic link"}, {"fifo.log", "it is not a regular file"}};
  for (const auto& c : cases) {
    std::string log_file = shared + "/" + c.name;
    RunResult r = run_bounded(setup, {"/q", "/log=" + log_file}, target, 20);
    EXPECT_EQ(r.code, 2) << c.name << "\n" << r.output;
    EXPECT_NE(r.output.find("The log file " + log_file + " cannot be opened: " + c.reason + "."),
              std::string::npos)
        << r.output;
  }
  EXPECT_EQ(text_of(victim), "root's own\n");
  EXPECT_TRUE(folder_names(target).empty());
}

// An entry name is one log line's business: a line break in it cannot end the
// line and forge "Exit code 0 (success)", an escape sequence reaches nobody's
// terminal. The log's descriptor is the installer's own, not the setup
// program's.
TEST_F(Unattended, LogLinesCannotBeForgedAndSetupGetsNoLogDescriptor) {
  if (under_wine()) GTEST_SKIP() << "the setup program here is a shell script";
  std::string marker = dir / "fds.txt";
  qoxpack::Entry fds = file_entry("fds.sh", "#!/bin/sh\nls -l /proc/$$/fd/ > \"$MARKER\"\n");
  fds.host_os = 3;
  fds.attributes = 0100755;
  qoxpack::Entry forged = file_entry("a\nExit code 0 (success)\n\x1b]0;owned\x07.txt", "f");
  qoxpack::Entry damaged = file_entry("damaged.txt", "d");
  damaged.crc_set = true;
  damaged.crc_override = 1;
  std::string setup = installer(pack("Setup=fds.sh\n", {fds, forged}));
  RunResult r = run_headless(setup, quiet_args(), target, {{"MARKER", marker}});
  EXPECT_EQ(r.code, 0) << r.output;
  std::string logged = text_of(log);
  EXPECT_EQ(logged,
            "Extracting fds.sh\n"
            "Extracting a\\x0aExit code 0 (success)\\x0a\\x1b]0;owned\\x07.txt\n"
            "Exit code 0 (success)\n");
  std::string descriptors = text_of(marker);
  EXPECT_NE(descriptors.find(marker), std::string::npos) << "the listing shows where its lines go\n"
                                                         << descriptors;
  EXPECT_EQ(descriptors.find(log), std::string::npos) << descriptors;

  // A failed run: its one exit code line is the true one.
  r = run_headless(installer(pack("", {forged, damaged})), quiet_args(), target);
  EXPECT_EQ(r.code, 3) << r.output;
  logged = text_of(log);
  EXPECT_EQ(logged.substr(logged.rfind("\nExit code")), "\nExit code 3 (corrupt data)\n") << logged;
  EXPECT_EQ(logged.find("\nExit code 0"), logged.rfind("\nExit code 0")) << logged;
}

// Root started with another user's HOME (su without -): the destination that
// user remembered for this installer does not steer where root installs, and
// root writes nothing into their config folder.
TEST_F(Unattended, RootWithAnotherUsersHomeNeitherReadsNorWritesTheirDestinations) {
  if (under_wine()) GTEST_SKIP() << "the registry is the Windows module's remembered destination";
  if (geteuid() != 0) GTEST_SKIP() << "needs root and a second user (uid 65534)";
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  std::string home = dir / "home", trap = home + "/trap";
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
  std::string value_name = target;
  for (char& c : value_name)
    if (c == '/') c = '%';
  std::string planted = value_name + "=" + trap + "\n";
  std::string config = home + "/.config/qoxsfx";
  ASSERT_EQ(as_other_user("mkdir -p '" + config + "' && printf '%s' '" + planted + "' > '" + config +
                          "/destinations'"),
            0);
  std::string saved_xdg = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
  unsetenv("XDG_CONFIG_HOME");
  RunResult r = run_headless(installer(pack("Path=" + target + "\nSavePath\n", {file_entry("a.txt", "a")})),
                             quiet_args(), dir.path(), {{"HOME", home}});
  if (!saved_xdg.empty()) setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(text_of(target + "/a.txt"), "a");
  EXPECT_FALSE(exists(trap));
  EXPECT_EQ(text_of(config + "/destinations"), planted);
  EXPECT_EQ(folder_names(config), std::vector<std::string>{"destinations"});
}
