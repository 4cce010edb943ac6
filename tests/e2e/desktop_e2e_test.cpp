// Desktop entries and the remembered destination of the Linux module, as an
// install for all users (root) and as an ordinary user.
//
// Root's places are system folders: when this program runs as root it moves
// into a mount namespace of its own, with empty folders of a temporary folder
// in place of /usr/local/share, /etc/xdg and /var/lib, so that no test writes
// into the machine's own (and every test here sees what root wrote).
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"

using namespace e2e;

namespace {

const char* const kSystemParents[] = {"/usr/local/share", "/etc/xdg", "/var/lib"};

// The temporary folder behind the system parents, or empty when this program
// runs in the machine's own mount namespace.
std::string system_backing;

std::string backing_of(const std::string& parent) {
  std::string name = parent.substr(1);
  for (char& c : name)
    if (c == '/') c = '-';
  return system_backing + "/" + name;
}

class PrivateSystemFolders : public ::testing::Environment {
 public:
  void SetUp() override {
    if (geteuid() != 0 || under_wine()) return;
    char tmpl[] = "/tmp/qoxsys.XXXXXX";
    if (!mkdtemp(tmpl)) return;
    std::string base = tmpl;
    chmod(base.c_str(), 0755);
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      rmdir(base.c_str());
      return;
    }
    system_backing = base;
    for (const char* parent : kSystemParents) {
      std::string backing = backing_of(parent);
      struct stat st;
      if (mkdir(backing.c_str(), 0755) != 0 || stat(parent, &st) != 0 ||
          mount(backing.c_str(), parent, nullptr, MS_BIND, nullptr) != 0) {
        std::fprintf(stderr, "cannot put %s in place of %s\n", backing.c_str(), parent);
        std::abort();  // tests would write into the machine's own folders
      }
    }
  }
  void TearDown() override {
    if (system_backing.empty()) return;
    for (const char* parent : kSystemParents) umount2(parent, MNT_DETACH);
    std::system(("rm -rf '" + system_backing + "'").c_str());
  }
};
const ::testing::Environment* const private_system_folders =
    ::testing::AddGlobalTestEnvironment(new PrivateSystemFolders);

std::string text_or_empty(const std::string& path) {
  std::string s;
  read_text(path, s);
  return s;
}

size_t entries_below(const std::string& path) {
  size_t n = 0;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      ++n;
      if (e->d_type == DT_DIR) n += entries_below(path + "/" + name);
    }
    closedir(d);
  }
  return n;
}

// Runs the installer with exactly the environment `env` (nothing inherited),
// as `uid` (a user of its own group, no others) when it is not the running
// one, ended after 60 seconds at the latest. The exit code, or -1.
int run_as(uid_t uid, const std::string& installer, const std::vector<std::string>& args,
           const std::string& cwd, const std::vector<std::string>& env) {
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    setsid();
    if (chdir(cwd.c_str()) != 0) _exit(126);
    if (uid != geteuid() && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) _exit(125);
    std::vector<std::string> argv_s = command_line(installer, args);
    std::vector<char*> argv, envp;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s = env;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    alarm(60);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (under_wine()) GTEST_SKIP() << "desktop entries are the Linux module's";
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    bin = dir / "bin";
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    // A fake update-desktop-database that says where and as whom it ran.
    marker = dir / "updated.txt";
    qoxpack::write_file(bin + "/update-desktop-database",
                        bytes_of("#!/bin/sh\necho \"$(id -u) $1\" >> " + marker + "\n"));
    ASSERT_EQ(chmod((bin + "/update-desktop-database").c_str(), 0755), 0);
    int fd = open(marker.c_str(), O_CREAT | O_WRONLY, 0666);
    ASSERT_GE(fd, 0);
    fchmod(fd, 0666);
    close(fd);
  }

  // An installer of a tool with its icon, a menu entry, an autostart entry
  // and a desktop icon, remembering its destination.
  std::string tool_installer(const std::string& default_path) {
    qoxpack::Entry tool = file_entry("bin\\tool.sh", "#!/bin/sh\necho tool\n");
    tool.host_os = 3;
    tool.attributes = 0100755;
    std::string script = "Path=" + default_path +
                         "\nSavePath\n"
                         "Shortcut=D,bin\\tool.sh,,Runs the tool,Desk,icons\\tool.png\n"
                         "Shortcut=P,bin\\tool.sh --go,Suite,Runs the tool,Menu,icons\\tool.png\n"
                         "Shortcut=T,bin\\tool.sh,,,Start,icons\\missing.png\n";
    std::string path = write_installer(
        dir, scripted_archive(script, {tool, file_entry("icons\\tool.png", "png")}), "tool-setup");
    chmod(path.c_str(), 0755);
    return path;
  }

  TempDir dir;
  std::string bin, marker;
};

}  // namespace

// As root: menu and autostart entries in the system's folders, which every
// user sees; no desktop icon anywhere; the destination remembered in the
// system's state folder. The environment (here another user's, as after su
// without -) names folders that root writes nothing into, and a PATH whose
// update-desktop-database root does not run.
TEST_F(Desktop, RootInstallsForAllUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  if (system_backing.empty())
    GTEST_SKIP() << "no mount namespace of our own: root would write into this machine";
  std::string home = dir / "home", target = dir / "opt-tool", log = dir / "log.txt";
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
  std::vector<std::string> env = {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/cfg",
                                  "XDG_DATA_HOME=" + home + "/data", "XDG_DESKTOP_DIR=" + home + "/desk",
                                  "PATH=" + bin + ":/usr/bin:/bin"};
  std::string setup = tool_installer(target);
  ASSERT_EQ(run_as(0, setup, {"/q", "/log=" + log}, dir.path(), env), 0) << text_or_empty(log);

  std::string applications = backing_of("/usr/local/share") + "/applications";
  std::string menu = text_or_empty(applications + "/Suite/Menu.desktop");
  EXPECT_EQ(menu, "[Desktop Entry]\nType=Application\nName=Menu\nComment=Runs the tool\nExec=\"" + target +
                      "/bin/tool.sh\" \"--go\"\nIcon=" + target + "/icons/tool.png\nPath=" + target +
                      "/bin\n");
  std::string start = text_or_empty(backing_of("/etc/xdg") + "/autostart/Start.desktop");
  EXPECT_NE(start.find("Exec=\"" + target + "/bin/tool.sh\"\n"), std::string::npos) << start;
  EXPECT_EQ(start.find("Icon="), std::string::npos) << start;
  struct stat st;
  ASSERT_EQ(stat((applications + "/Suite/Menu.desktop").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 022, 0u);
  EXPECT_EQ(entries_below(home), 0u) << "nothing in the other user's folders";
  EXPECT_NE(text_or_empty(log).find("No desktop shortcut for an install for all users"), std::string::npos)
      << text_or_empty(log);
  EXPECT_EQ(text_or_empty(marker), "") << "update-desktop-database from PATH ran as root";

  std::string value_name = target;
  for (char& c : value_name)
    if (c == '/') c = '%';
  std::string remembered = backing_of("/var/lib") + "/qoxsfx/destinations";
  EXPECT_EQ(text_or_empty(remembered), value_name + "=" + target + "\n");
  ASSERT_EQ(stat((backing_of("/var/lib") + "/qoxsfx").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);

  // State folders of another user's in the system place are neither read nor
  // written: the destination they planted does not steer where root installs.
  std::string state = backing_of("/var/lib") + "/qoxsfx";
  ASSERT_EQ(chown(state.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chown(remembered.c_str(), 65534, 65534), 0);
  std::string trap = dir / "trap";
  qoxpack::write_file(remembered, bytes_of(value_name + "=" + trap + "\n"));
  ASSERT_EQ(run_as(0, setup, {"/q", "/log=" + log}, dir.path(), env), 0) << text_or_empty(log);
  EXPECT_FALSE(exists(trap));
  EXPECT_EQ(text_or_empty(remembered), value_name + "=" + trap + "\n");
  EXPECT_EQ(text_or_empty(target + "/bin/tool.sh"), "#!/bin/sh\necho tool\n");
  std::system(("rm -rf '" + state + "'").c_str());  // the other tests' root runs need root's own
}

// As an ordinary user: the desktop folder named in user-dirs.dirs, the menu in
// $XDG_DATA_HOME, autostart and the remembered destination in
// ~/.config, and the menu cache brought up to date by the tool on PATH. Under
// root the run is made as uid 65534 with a home of its own.
TEST_F(Desktop, UserInstallFollowsTheXdgFolders) {
  uid_t user = geteuid() == 0 ? 65534 : geteuid();
  std::string home = dir / "home", target = home + "/tool", log = home + "/log.txt";
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((home + "/.config").c_str(), 0755), 0);
  qoxpack::write_file(home + "/.config/user-dirs.dirs",
                      bytes_of("XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"));
  if (user != geteuid()) {
    ASSERT_EQ(std::system(("chown -R 65534:65534 '" + home + "'").c_str()), 0);
  }
  auto system_entries = [] {
    return system_backing.empty()
               ? 0
               : entries_below(backing_of("/usr/local/share")) + entries_below(backing_of("/etc/xdg")) +
                     entries_below(backing_of("/var/lib"));
  };
  size_t system_before = system_entries();
  std::vector<std::string> env = {"HOME=" + home, "XDG_DATA_HOME=" + home + "/data",
                                  "PATH=" + bin + ":/usr/bin:/bin"};
  ASSERT_EQ(run_as(user, tool_installer(target), {"/q", "/log=" + log}, dir.path(), env), 0) << text_or_empty(log);

  std::string desk = text_or_empty(home + "/Bureau/Desk.desktop");
  EXPECT_NE(desk.find("\nExec=\"" + target + "/bin/tool.sh\"\n"), std::string::npos) << desk;
  EXPECT_NE(desk.find("\nIcon=" + target + "/icons/tool.png\n"), std::string::npos) << desk;
  std::string menu = text_or_empty(home + "/data/applications/Suite/Menu.desktop");
  EXPECT_NE(menu.find("\nExec=\"" + target + "/bin/tool.sh\" \"--go\"\n"), std::string::npos) << menu;
  EXPECT_NE(text_or_empty(home + "/.config/autostart/Start.desktop").find("Exec="), std::string::npos);
  EXPECT_FALSE(exists(home + "/Desktop"));
  EXPECT_NE(text_or_empty(home + "/.config/qoxsfx/destinations").find("=" + target + "\n"), std::string::npos);
  EXPECT_EQ(text_or_empty(marker), std::to_string(user) + " " + home + "/data/applications\n");
  EXPECT_EQ(system_entries(), system_before) << "the user wrote into the system's folders";
}
