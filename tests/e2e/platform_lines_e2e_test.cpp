// One script for both modules: "Linux." and "Windows." lines choose the
// shortcut and the setup program of each platform; the Setup program's end
// is logged and decides the exit code of an unattended run.
#include <glob.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "harness.h"
#include "qoxpack/pack.h"

using namespace e2e;

namespace {

// The installer as an ordinary user (nobody, when the tests run as root: an
// install by root would take the system's folders), with only `env`.
int run_as_user(const std::string& installer, const std::vector<std::string>& args, const std::string& cwd,
                const std::map<std::string, std::string>& env) {
  // The command (with its emulator, when one runs the module) is made while
  // the environment still names it.
  std::vector<std::string> words = command_line(installer, args);
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    clearenv();
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The shortcut file wine keeps on the desktop of the prefix's user.
std::string wine_desktop_link(const std::string& name) {
  const char* prefix = std::getenv("WINEPREFIX");
  std::string pattern = std::string(prefix ? prefix : "") + "/drive_c/users/*/Desktop/" + name;
  glob_t found{};
  std::string path;
  if (prefix && glob(pattern.c_str(), 0, nullptr, &found) == 0 && found.gl_pathc > 0)
    path = found.gl_pathv[0];
  globfree(&found);
  return path;
}

constexpr char kBothPlatforms[] =
    "Title=Tool\r\n"
    "Windows.Shortcut=D,bin\\tool.exe,,The tool,QoxPlatformTool\r\n"
    "Linux.Shortcut=D,bin/tool,,The tool,QoxPlatformTool\r\n"
    "Windows.Setup=setup.bat\r\n"
    "Linux.Setup=./postinstall --first\r\n";

std::vector<qoxpack::Entry> both_platform_files() {
  return {file_entry("bin\\tool.exe", "MZ windows tool"), unix_file_entry("bin/tool", "#!/bin/sh\n", 0755),
          file_entry("setup.bat", "@echo windows> setup-ran.txt\r\n"),
          unix_file_entry("postinstall", "#!/bin/sh\necho \"linux $1\" > setup-ran.txt\n", 0755)};
}

}  // namespace

TEST(PlatformLines, OneScriptInstallsEachPlatformsShortcutAndSetup) {
  TempDir dir;
  std::string installer = write_installer(dir, scripted(kBothPlatforms, both_platform_files()));
  if (under_wine()) {
    std::string target = dir / "target";
    std::string link = wine_desktop_link("QoxPlatformTool.lnk");
    if (!link.empty()) unlink(link.c_str());
    RunResult r = run_installer(installer, {"/q", "/d=" + module_path(target)}, dir.path());
    EXPECT_EQ(r.code, 0) << r.log;
    EXPECT_TRUE(no_error_line(r.log));
    EXPECT_EQ(text_of(target + "/bin/tool.exe"), "MZ windows tool");
    EXPECT_EQ(text_of(target + "/setup-ran.txt"), "windows\r\n");
    link = wine_desktop_link("QoxPlatformTool.lnk");
    ASSERT_FALSE(link.empty()) << "no desktop shortcut";
    std::string lnk = text_of(link);
    EXPECT_NE(lnk.find("tool.exe"), std::string::npos);
    unlink(link.c_str());
    return;
  }
  // An ordinary user's install, with the desktop where XDG says.
  chmod(dir.path().c_str(), 0755);
  std::string home = dir / "home", target = home + "/tool", log = home + "/log.txt";
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
  }
  int code = run_as_user(installer, {"/q", "/d=" + target, "/log=" + log}, home,
                         {{"HOME", home},
                          {"PATH", "/usr/bin:/bin"},
                          {"XDG_DESKTOP_DIR", home + "/Desk"},
                          {"XDG_DATA_HOME", home + "/data"}});
  EXPECT_EQ(code, 0) << text_of(log);
  EXPECT_EQ(text_of(target + "/bin/tool"), "#!/bin/sh\n");
  EXPECT_EQ(text_of(target + "/setup-ran.txt"), "linux --first\n") << text_of(log);
  std::string entry = text_of(home + "/Desk/QoxPlatformTool.desktop");
  EXPECT_NE(entry.find("\nExec=\"" + target + "/bin/tool\"\n"), std::string::npos) << entry;
  EXPECT_EQ(entry.find("tool.exe"), std::string::npos) << entry;
}

// An unattended run waits for Setup and ends with its code; one that cannot be
// started at all ends with 2. Either way the log names the command.
TEST(PlatformLines, SetupFailureIsLoggedAndEndsAnUnattendedRun) {
  struct Case {
    const char* windows_setup;
    const char* linux_setup;
    int code;
    const char* logged;
  } cases[] = {
      {"fail.bat", "./fail.sh", 3, "ended with exit code 3"},
      {"nothere.exe /x", "./nothere /x", 2, "was not found: "},
      {"ok.bat", "./ok.sh", 0, nullptr},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string script =
        std::string("Windows.Setup=") + c.windows_setup + "\r\nLinux.Setup=" + c.linux_setup + "\r\n";
    std::vector<qoxpack::Entry> files = {file_entry("fail.bat", "@exit /b 3\r\n"),
                                         file_entry("ok.bat", "@exit /b 0\r\n"),
                                         unix_file_entry("fail.sh", "#!/bin/sh\nexit 3\n", 0755),
                                         unix_file_entry("ok.sh", "#!/bin/sh\nexit 0\n", 0755)};
    std::string target = dir / "target";
    RunResult r = run_installer(write_installer(dir, scripted(script, files)),
                                {"/q", "/d=" + module_path(target)}, dir.path());
    std::string command = under_wine() ? c.windows_setup : c.linux_setup;
    EXPECT_EQ(r.code, c.code) << command << "\n" << r.log;
    if (!c.logged) {
      EXPECT_TRUE(no_error_line(r.log)) << command;
      continue;
    }
    std::string line = "! Setup \"" + command + "\" " + c.logged;
    EXPECT_NE(r.log.find(line), std::string::npos) << line << "\n" << r.log;
    EXPECT_NE(r.log.find("Exit code " + std::to_string(c.code)), std::string::npos) << r.log;
  }
}
