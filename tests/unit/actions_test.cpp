#include "ui/actions.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/run_module.h"
#include "app/run_state.h"
#include "platform/os_actions.h"
#include "scripted_frontend.h"
#include "sys/error.h"
#include "ui/log.h"
#include "ui/script.h"

namespace {

std::vector<uint32_t> pauses;
void record_pause(uint32_t ms) {
  pauses.push_back(ms);
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void write_file(const std::string& path, const std::string& content, mode_t mode) {
  std::ofstream(path, std::ios::binary) << content;
  chmod(path.c_str(), mode);
}

class VisibilityFrontEnd : public ScriptedFrontEnd {
 public:
  bool visible = true;
  void set_visible(bool v) override { calls.push_back(v ? "show" : "hide"); }
  bool is_visible() override { return visible; }
};

// A fresh current folder, XDG folders inside it, a clean run state.
class Actions : public ::testing::Test {
 protected:
  RunContext run;
  VisibilityFrontEnd fe;
  ScopedFrontEnd scope{run, &fe};
  std::string folder_, saved_;
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    saved_ = cwd;
    char name[] = "/tmp/qox_actions_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder_ = name;
    ASSERT_EQ(chdir(folder_.c_str()), 0);
    setenv("XDG_CONFIG_HOME", (folder_ + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder_ + "/data").c_str(), 1);
    setenv("XDG_DESKTOP_DIR", (folder_ + "/desk").c_str(), 1);
    reset();
    pauses.clear();
  }
  void TearDown() override {
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_DESKTOP_DIR");
    ASSERT_EQ(chdir(saved_.c_str()), 0);
    os::delete_tree(folder_.c_str());
    reset();
  }
  void reset() {
    std::free(run.IntroText);
    std::free(run.LicenseText);
    run = RunState{};
  }
  // A script that writes its arguments, one a line, to args.txt.
  void make_recorder(const std::string& name) {
    write_file(folder_ + "/" + name,
               "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > \"" + folder_ + "/args.txt\"\n", 0755);
  }
  std::string launch(const char* command, bool presetup) {
    char buffer[kScriptLineSize];
    copy_bounded(buffer, command, sizeof buffer);
    unlink((folder_ + "/args.txt").c_str());
    LaunchProgram(buffer, sizeof buffer, presetup, run, record_pause);
    return read_file(folder_ + "/args.txt");
  }
};

}  // namespace

TEST(LaunchSplit, FilePartAndParameters) {
  RunContext run;
  struct Case {
    const char* command;
    const char* switches;
    bool slash;
    const char* file;
    const char* parameters;  // null: none
    const char* verb;
  } cases[] = {
      {"setup.exe", "", true, "setup.exe", nullptr, nullptr},
      {"setup.exe", "/q", true, "setup.exe", "/q", nullptr},
      {"setup.exe", " /q", true, "setup.exe", "/q", nullptr},
      {"setup.exe -a b", "", true, "setup.exe", "-a b", nullptr},
      {"\"My App\\set up.exe\" -x \"y z\"", "", true, "My App\\set up.exe", " -x \"y z\"", nullptr},
      {"\"no closing quote", "", true, "no closing quote", nullptr, nullptr},
      {"setup.exe/s", "", true, "setup.exe/s", "/s", nullptr},
      {"bin/install.sh", "", false, "bin/install.sh", nullptr, nullptr},
      {"driver.INF", "", true, "driver.INF", nullptr, "Install"},
      {"x.inf.txt", "", true, "x.inf.txt", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    run = RunState{};
    copy_bounded(run.SetupSwitches, c.switches, sizeof run.SetupSwitches);
    char buffer[256];
    copy_bounded(buffer, c.command, sizeof buffer);
    LaunchCommand launch;
    SplitLaunchCommand(run, buffer, sizeof buffer, c.slash, &launch);
    EXPECT_STREQ(launch.file, c.file) << c.command;
    if (c.parameters)
      EXPECT_STREQ(launch.parameters, c.parameters) << c.command;
    else
      EXPECT_EQ(launch.parameters, nullptr) << c.command;
    if (c.verb)
      EXPECT_STREQ(launch.verb, c.verb) << c.command;
    else
      EXPECT_EQ(launch.verb, nullptr) << c.command;
  }
  run = RunState{};
}

TEST_F(Actions, SetupRunsWithSplitArgumentsAndSwitches) {
  make_recorder("my setup.sh");
  copy_bounded(run.SetupSwitches, "/q", sizeof run.SetupSwitches);
  run.TempFolderMode = true;  // waited for, so args.txt is there afterwards
  run.StartDialog = true;
  EXPECT_EQ(launch("\"my setup.sh\" one \"two words\"", false), "[one]\n[two words]\n[/q]\n");
  EXPECT_EQ(fe.calls, (std::vector<std::string>{"hide", "show"}));
  EXPECT_TRUE(pauses.empty()) << "a program run directly needs no pause for a document viewer";
}

// A silent run extracts before its dialog was ever shown: a presetup program
// must not bring the dialog up when it ends.
TEST_F(Actions, OnlyADialogOnTheScreenIsHiddenAndShownAgain) {
  make_recorder("pre.sh");
  run.StartDialog = true;
  fe.visible = false;
  EXPECT_EQ(launch("pre.sh a", true), "[a]\n");
  EXPECT_TRUE(fe.calls.empty());
}

TEST_F(Actions, PresetupNeedsAnExistingFileAndRunsScriptsWithoutPermission) {
  EXPECT_EQ(launch("missing.sh -x", true), "");
  EXPECT_TRUE(pauses.empty());
  EXPECT_TRUE(fe.calls.empty());
  // Extracted without the execute bit: the interpreter line still runs it.
  make_recorder("pre.sh");
  chmod((folder_ + "/pre.sh").c_str(), 0644);
  EXPECT_EQ(launch("pre.sh a", true), "[a]\n");
  EXPECT_TRUE(pauses.empty());
}

// Only an unattended run takes the setup program's code as its own, and a
// presetup program's code never: it runs before anything was installed.
TEST_F(Actions, SetupCodeEndsOnlyAnUnattendedRun) {
  write_file(folder_ + "/ends.sh", "#!/bin/sh\nexit $1\n", 0755);
  struct Case {
    const char* command;
    bool quiet, presetup;
    int code;
  } cases[] = {
      {"ends.sh 4", true, false, 4}, {"ends.sh 4", false, false, 0},         {"ends.sh 4", true, true, 0},
      {"ends.sh 0", true, false, 0}, {"./gone.sh", true, false, FatalError}, {"./gone.sh", false, false, 0},
  };
  for (const auto& c : cases) {
    run.reset_error_state();
    run.QuietMode = c.quiet;
    launch(c.command, c.presetup);
    EXPECT_EQ(run.exit_code(), c.code) << c.command << " quiet " << c.quiet << " presetup " << c.presetup;
  }
  run.reset_error_state();
}

std::string current_folder() {
  char cwd[4096];
  return getcwd(cwd, sizeof cwd) ? cwd : "";
}

// The folder is new (never one that exists, whatever its name), private, and
// entered and emptied as the folder made: one that another user put at its
// name, or a link inside, is never what goes.
TEST_F(Actions, TempFolderIsMadeNewAndOnlyItIsRemoved) {
  setenv("TMPDIR", folder_.c_str(), 1);
  ASSERT_EQ(mkdir((folder_ + "/QoxSFX0").c_str(), 0777), 0);
  write_file(folder_ + "/QoxSFX0/run.sh", "theirs", 0755);
  write_file(folder_ + "/outside.txt", "keep", 0644);
  RunScript(StageTempFolder, "TempMode", run);
  std::string made = run.TempFolderPath;
  ASSERT_EQ(made.rfind(folder_ + "/QoxSFX", 0), 0u) << made;
  EXPECT_NE(made, folder_ + "/QoxSFX0");
  EXPECT_EQ(fe.destination, made);
  struct stat st;
  ASSERT_EQ(lstat(made.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());

  // Another user renames the folder made and puts one of theirs at its name.
  ASSERT_TRUE(os::enter_temp_folder(made.c_str()));
  write_file("setup.sh", "ours", 0755);
  ASSERT_EQ(symlink((folder_ + "/outside.txt").c_str(), "link"), 0);
  ASSERT_EQ(rename(made.c_str(), (folder_ + "/moved").c_str()), 0);
  ASSERT_EQ(mkdir(made.c_str(), 0777), 0);
  write_file(made + "/theirs.txt", "theirs", 0644);
  EXPECT_FALSE(os::enter_temp_folder((folder_ + "/QoxSFX0").c_str())) << "only the folder made";
  RemoveTempFolder(run);
  EXPECT_EQ(run.TempFolderPath[0], 0);
  EXPECT_EQ(current_folder(), folder_);
  EXPECT_FALSE(exists(folder_ + "/moved/setup.sh")) << "the contents of the folder made go";
  EXPECT_FALSE(exists(folder_ + "/moved/link"));
  EXPECT_EQ(read_file(folder_ + "/outside.txt"), "keep") << "a link inside is removed, not followed";
  EXPECT_EQ(read_file(made + "/theirs.txt"), "theirs") << "the folder put at its name stays";
  EXPECT_EQ(read_file(folder_ + "/QoxSFX0/run.sh"), "theirs");

  // Unhindered, the folder goes, also after a declined question (it was made
  // before the question was asked); RemoveTempFolder without one does nothing.
  for (const char* script : {"TempMode", "TempMode=Install?@Cap"}) {
    run = RunState{};
    RunScript(StageTempFolder, script, run);
    made = run.TempFolderPath;
    EXPECT_EQ(run.TempPromptDeclined, script[8] == '=') << script;
    ASSERT_TRUE(exists(made)) << script;
    RemoveTempFolder(run);
    EXPECT_FALSE(exists(made)) << script;
  }
  RemoveTempFolder(run);
  EXPECT_TRUE(exists(folder_ + "/QoxSFX0/run.sh"));
  unsetenv("TMPDIR");
}

TEST_F(Actions, NoTempFolderEndsTheRunWithCreateError) {
  std::string log = folder_ + "/run.log";
  setenv("TMPDIR", (folder_ + "/missing").c_str(), 1);
  EXPECT_EXIT(
      {
        open_run_log(run, log.c_str());
        RunScript(StageTempFolder, "TempMode", run);
        end_if_failed(run);  // the stage failed the run; the app layer ends it
      },
      ::testing::ExitedWithCode(9), "");
  unsetenv("TMPDIR");
  EXPECT_EQ(read_file(log),
            "! Cannot create folder " + folder_ +
                "/missing/QoxSFX...: No such file or directory\nExit code 9 (create error)\n");
}

TEST_F(Actions, RememberedDestinationRoundTrip) {
  char name[kNameSize];
  DestinationValueName("E:\\Programs\\App", name, sizeof name);
  EXPECT_STREQ(name, "E%%Programs%App");

  run.RememberPath = true;
  copy_bounded(run.DefaultPath, "E:\\Programs\\App", sizeof run.DefaultPath);
  SaveDestination(run, "F:\\Other");
  copy_bounded(run.DefaultPath, "/opt/a=b", sizeof run.DefaultPath);
  SaveDestination(run, "/home/u/x\ny");
  copy_bounded(run.DefaultPath, "E:\\Programs\\App", sizeof run.DefaultPath);
  SaveDestination(run, "F:\\Newer");
  EXPECT_EQ(read_file(folder_ + "/config/qoxsfx/destinations"),
            "E%%Programs%App=F:\\\\Newer\n%opt%a\\=b=/home/u/x\\ny\n");

  // The next run: Path shows the remembered folder and lists both.
  reset();
  RunScript(StagePrepare, "SavePath\nPath=E:\\Programs\\App", run);
  RunScript(StageDialog, "SavePath\nPath=E:\\Programs\\App", run);
  EXPECT_EQ(fe.destination, "F:\\Newer");
  EXPECT_EQ(fe.destinations, (std::vector<std::string>{"E:\\Programs\\App", "F:\\Newer"}));
  char buffer[kNameSize] = "/opt/a=b";
  LoadDestination(run, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "/home/u/x\ny");
  char unknown[kNameSize] = "/nowhere";
  LoadDestination(run, unknown, sizeof unknown);
  EXPECT_STREQ(unknown, "/nowhere");
  run.RememberPath = false;  // without SavePath nothing is stored or read
  copy_bounded(buffer, "/opt/a=b", sizeof buffer);
  LoadDestination(run, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "/opt/a=b");
}

// Root with another user's HOME (su without -) takes no state of its own from
// that user's files and writes none into their folders: every folder of the
// config path must be the running user's (or root's), reached without a
// link, and the file the running user's.
TEST_F(Actions, RememberedDestinationOnlyInTheRunningUsersFolders) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  const std::string planted = "%opt%app=/planted\n";
  auto plant = [&](const std::string& qoxsfx, uid_t folder_owner, uid_t file_owner) {
    ASSERT_EQ(system(("mkdir -p '" + qoxsfx + "'").c_str()), 0);
    write_file(qoxsfx + "/destinations", planted, 0644);
    ASSERT_EQ(lchown((qoxsfx + "/destinations").c_str(), file_owner, file_owner), 0);
    for (std::string f = qoxsfx; f.size() > folder_.size(); f = f.substr(0, f.rfind('/')))
      ASSERT_EQ(lchown(f.c_str(), folder_owner, folder_owner), 0) << f;
  };
  struct Case {
    const char* what;
    std::string xdg, home, file;
  } cases[] = {
      {"config folder of another user", folder_ + "/a", "", folder_ + "/a/qoxsfx/destinations"},
      {"HOME of another user", "", folder_ + "/home", folder_ + "/home/.config/qoxsfx/destinations"},
      {"qoxsfx another user's link", folder_ + "/b", "", folder_ + "/real/destinations"},
      {"file of another user", folder_ + "/c", "", folder_ + "/c/qoxsfx/destinations"},
  };
  plant(folder_ + "/a/qoxsfx", 65534, 65534);
  plant(folder_ + "/home/.config/qoxsfx", 65534, 65534);
  plant(folder_ + "/real", 0, 0);
  ASSERT_EQ(mkdir((folder_ + "/b").c_str(), 0700), 0);
  ASSERT_EQ(symlink((folder_ + "/real").c_str(), (folder_ + "/b/qoxsfx").c_str()), 0);
  ASSERT_EQ(lchown((folder_ + "/b/qoxsfx").c_str(), 65534, 65534), 0);
  plant(folder_ + "/c/qoxsfx", 0, 65534);
  std::string saved_home = getenv("HOME") ? getenv("HOME") : "";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.xdg.empty())
      unsetenv("XDG_CONFIG_HOME");
    else
      setenv("XDG_CONFIG_HOME", c.xdg.c_str(), 1);
    if (!c.home.empty()) setenv("HOME", c.home.c_str(), 1);
    run.RememberPath = true;
    copy_bounded(run.DefaultPath, "/opt/app", sizeof run.DefaultPath);
    char buffer[kNameSize] = "/opt/app";
    LoadDestination(run, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "/opt/app");
    SaveDestination(run, "/chosen");
    EXPECT_EQ(read_file(c.file), planted);
    setenv("HOME", saved_home.c_str(), 1);
  }
  // The running user's own folders serve, also below root's and through a
  // link of the user's own.
  ASSERT_EQ(symlink("mine", (folder_ + "/link-to-mine").c_str()), 0);
  setenv("XDG_CONFIG_HOME", (folder_ + "/link-to-mine").c_str(), 1);
  SaveDestination(run, "/chosen");
  setenv("XDG_CONFIG_HOME", (folder_ + "/mine").c_str(), 1);
  char buffer[kNameSize] = "/opt/app";
  LoadDestination(run, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "/chosen");
  struct stat st;
  ASSERT_EQ(stat((folder_ + "/mine/qoxsfx").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(ShortcutFolder, WorkingFolderOfTheTarget) {
  struct Case {
    const char* target;
    const char* folder;
  } cases[] = {{"E:\\Tools\\app.exe", "E:\\Tools"},
               {"E:\\app.exe", "E:\\"},
               {"app.exe", ""},
               {"/opt/app/run", "/opt/app"},
               {"/run", "/"}};
  for (const auto& c : cases) {
    char out[kNameSize];
    ShortcutWorkingFolder(c.target, out, sizeof out);
    EXPECT_STREQ(out, c.folder) << c.target;
  }
}

TEST_F(Actions, ShortcutCommandWritesDesktopEntries) {
  write_file(folder_ + "/app bin", "x", 0755);
  RunScript(StageAfterExtract,
            "Shortcut=D,app bin --flag x 100%,,My App,Launcher\n"
            "Shortcut=P,\"\"\"/bin/sh\"\" -v \"\"a b\"\"\",Suite,,Tool.lnk,/icons/t.png\n"
            "Shortcut=t,run.sh,,,Starter",
            run);
  std::string desktop = read_file(folder_ + "/desk/Launcher.desktop");
  EXPECT_EQ(desktop,
            "[Desktop Entry]\nType=Application\nName=Launcher\nComment=My App\n"
            "Exec=\"" +
                folder_ + "/app bin\" \"--flag\" \"x\" \"100%%\"\nPath=" + folder_ + "\n");
  std::string program = read_file(folder_ + "/data/applications/Suite/Tool.desktop");
  EXPECT_EQ(program,
            "[Desktop Entry]\nType=Application\nName=Tool\nExec=\"/bin/sh\" \"-v\" \"a b\"\n"
            "Icon=/icons/t.png\nPath=/bin\n");
  std::string startup = read_file(folder_ + "/config/autostart/Starter.desktop");
  EXPECT_NE(startup.find("Exec=\"" + folder_ + "/run.sh\"\n"), std::string::npos);
  // Nothing happens at other stages, nor after a failed or cancelled extraction.
  RunScript(StageDialog, "Shortcut=D,x,,,Other", run);
  run.ErrorCount = 1;
  RunScript(StageAfterExtract, "Shortcut=D,x,,,Failed", run);
  run.ErrorCount = 0;
  run.CancelState = 1;
  RunScript(StageAfterExtract, "Shortcut=D,x,,,Cancelled", run);
  struct stat st;
  for (const char* name : {"Other", "Failed", "Cancelled"})
    EXPECT_NE(stat((folder_ + "/desk/" + name + ".desktop").c_str(), &st), 0) << name;
}

TEST_F(Actions, DesktopEntryEscapes) {
  ASSERT_TRUE(os::create_shortcut("/a\\b/$x`\"", (folder_ + "/e.lnk").c_str(), " lead\ttab", nullptr, nullptr,
                                  nullptr));
  EXPECT_EQ(read_file(folder_ + "/e.desktop"),
            "[Desktop Entry]\nType=Application\nName=e\nComment=\\slead\\ttab\n"
            "Exec=\"/a/b/\\\\$x\\\\`\\\\\"\"\n");
}

// Desktop integration on Linux: the places of an install for all users and of
// an ordinary user, the tools it calls and the folders it refuses.
#include <sys/types.h>

#include "platform/posix/desktop_places.h"

namespace {

// The unit tests run as root in CI: in-process they keep the user's places
// (the run state's scope until the start dialog sets it from the identity),
// so that no test writes into the system's own folders. The system's rules
// are checked where nothing is written, and end to end in a private mount
// namespace.
std::string folder_of(os::SpecialFolder which, os::InstallScope scope = os::InstallScope::User) {
  char out[kNameSize] = {};
  return os::special_folder_path(which, scope, out, sizeof out) ? std::string(out) : std::string("(none)");
}

}  // namespace

TEST(UserDirs, DesktopLine) {
  struct Case {
    const char* text;
    const char* desktop;
  } cases[] = {
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", "/home/u/Desktop"},
      {"# comment\n  XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\nXDG_DESKTOP_DIR = \"$HOME/Schreibtisch\"",
       "/home/u/Schreibtisch"},
      {"XDG_DESKTOP_DIR=\"/srv/desk/\"\n", "/srv/desk"},
      {"XDG_DESKTOP_DIR=\"$HOME\"\n", "/home/u"},
      {"XDG_DESKTOP_DIR=\"$HOME/My \\\"Desk\\\"\"\n", "/home/u/My \"Desk\""},
      {"XDG_DESKTOP_DIR=\"$HOMEX/d\"\n", ""},     // another variable
      {"XDG_DESKTOP_DIR=\"Desktop\"\n", ""},      // relative
      {"XDG_DESKTOP_DIR=$HOME/Desktop\n", ""},    // not quoted
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\n", ""},  // not closed
      {"#XDG_DESKTOP_DIR=\"/commented\"\n", ""},  // commented out
      {"XDG_DESKTOP_DIRS=\"/other\"\n", ""},      // another key
      {"XDG_DESKTOP_DIR=\"/first\"\nXDG_DESKTOP_DIR=\"/last\"\n", "/last"},
      {"XDG_DESKTOP_DIR=\"/first\"\nXDG_DESKTOP_DIR=\"bad\"\n", "/first"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(posix::desktop_from_user_dirs(c.text, "/home/u"), c.desktop) << c.text;
  EXPECT_EQ(posix::desktop_from_user_dirs("XDG_DESKTOP_DIR=\"$HOME/D\"", ""), "") << "no home to expand";
}

TEST_F(Actions, UserPlacesFollowTheXdgFolders) {
  std::string home = folder_ + "/home";
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((home + "/.config").c_str(), 0755), 0);
  std::string saved_home = getenv("HOME") ? getenv("HOME") : "";
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_DESKTOP_DIR");
  EXPECT_EQ(folder_of(os::FolderDesktop), home + "/Desktop");
  EXPECT_EQ(folder_of(os::FolderPrograms), home + "/.local/share/applications");
  EXPECT_EQ(folder_of(os::FolderStartup), home + "/.config/autostart");
  write_file(home + "/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n", 0644);
  EXPECT_EQ(folder_of(os::FolderDesktop), home + "/Bureau");
  // The user-dirs file is read from $XDG_CONFIG_HOME; the variables win.
  setenv("XDG_CONFIG_HOME", (folder_ + "/cfg").c_str(), 1);
  EXPECT_EQ(folder_of(os::FolderDesktop), home + "/Desktop");
  ASSERT_EQ(mkdir((folder_ + "/cfg").c_str(), 0755), 0);
  write_file(folder_ + "/cfg/user-dirs.dirs", "XDG_DESKTOP_DIR=\"/elsewhere/desk\"\n", 0644);
  EXPECT_EQ(folder_of(os::FolderDesktop), "/elsewhere/desk");
  EXPECT_EQ(folder_of(os::FolderStartup), folder_ + "/cfg/autostart");
  setenv("XDG_DESKTOP_DIR", (folder_ + "/env-desk").c_str(), 1);
  setenv("XDG_DATA_HOME", (folder_ + "/share").c_str(), 1);
  EXPECT_EQ(folder_of(os::FolderDesktop), folder_ + "/env-desk");
  EXPECT_EQ(folder_of(os::FolderStartMenu), folder_ + "/share/applications");
  // A FIFO in place of the file holds nothing up.
  unlink((folder_ + "/cfg/user-dirs.dirs").c_str());
  ASSERT_EQ(mkfifo((folder_ + "/cfg/user-dirs.dirs").c_str(), 0644), 0);
  unsetenv("XDG_DESKTOP_DIR");
  EXPECT_EQ(folder_of(os::FolderDesktop), home + "/Desktop");
  setenv("HOME", saved_home.c_str(), 1);
}

// An install for all users takes the system's folders whatever the
// environment (perhaps another user's) says, and makes no desktop icon: not
// in root's home, not in the destination, not at "/".
TEST_F(Actions, SystemPlacesIgnoreTheEnvironmentAndSkipTheDesktop) {
  const os::InstallScope all = os::InstallScope::AllUsers;
  EXPECT_EQ(folder_of(os::FolderPrograms, all), "/usr/local/share/applications");
  EXPECT_EQ(folder_of(os::FolderStartMenu, all), "/usr/local/share/applications");
  EXPECT_EQ(folder_of(os::FolderStartup, all), "/etc/xdg/autostart");
  EXPECT_EQ(folder_of(os::FolderDesktop, all), "(none)");
  run.Scope = all;
  RunScript(StageAfterExtract, "Shortcut=D,x,Sub,,Desk", run);
  ASSERT_EQ(fe.log.size(), 1u);
  EXPECT_EQ(fe.log[0].find("No desktop shortcut for an install for all users"), 0u) << fe.log[0];
  EXPECT_FALSE(exists(folder_ + "/desk/Sub"));
  EXPECT_FALSE(exists(folder_ + "/Sub"));
  EXPECT_FALSE(exists("/Sub"));
  EXPECT_FALSE(exists("/Desk.desktop"));
}

TEST_F(Actions, DesktopEntryIconIsTheFileInTheDestination) {
  ASSERT_EQ(mkdir((folder_ + "/icons").c_str(), 0755), 0);
  write_file(folder_ + "/icons/app.png", "png", 0644);
  write_file(folder_ + "/tool", "x", 0755);
  RunScript(StageAfterExtract,
            "Shortcut=D,tool,,,WithIcon,icons\\app.png\n"
            "Shortcut=D,tool,,,Missing,icons\\none.png\n"
            "Shortcut=D,tool,,,AFolder,icons\n",
            run);
  EXPECT_NE(read_file(folder_ + "/desk/WithIcon.desktop").find("\nIcon=" + folder_ + "/icons/app.png\n"),
            std::string::npos);
  for (const char* name : {"Missing", "AFolder"}) {
    std::string entry = read_file(folder_ + "/desk/" + name + ".desktop");
    EXPECT_NE(entry.find("Exec="), std::string::npos) << name;
    EXPECT_EQ(entry.find("Icon="), std::string::npos) << name << "\n" << entry;
  }
}

TEST(SystemProgram, FoundOnlyWhereNobodyElseCanChangeIt) {
  char name[] = "/tmp/qox_tool_XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  std::string base = name;
  for (const char* sub : {"/plain", "/shared", "/good", "/other"})
    ASSERT_EQ(mkdir((base + sub).c_str(), 0755), 0);
  write_file(base + "/plain/tool", "#!/bin/sh\n", 0644);   // not executable
  write_file(base + "/shared/tool", "#!/bin/sh\n", 0775);  // others may change it
  ASSERT_EQ(chmod((base + "/shared/tool").c_str(), 0775), 0);
  write_file(base + "/good/tool", "#!/bin/sh\n", 0755);
  EXPECT_EQ(posix::find_program_in("tool", {"relative", base + "/plain", base + "/shared", base + "/good"}),
            base + "/good/tool");
  EXPECT_EQ(posix::find_program_in("tool", {base + "/plain", "", base + "/missing"}), "");
  if (geteuid() == 0) {
    write_file(base + "/other/tool", "#!/bin/sh\n", 0755);
    ASSERT_EQ(chown((base + "/other/tool").c_str(), 65534, 65534), 0);
    EXPECT_EQ(posix::find_program_in("tool", {base + "/other", base + "/good"}), base + "/good/tool");
  }
  // The tool runs with its output discarded; one that hangs is not waited for.
  write_file(base + "/good/tool", "#!/bin/sh\necho noise; echo more >&2; echo \"$1\" > \"$1/ran\"\n", 0755);
  EXPECT_TRUE(posix::run_quietly(base + "/good/tool", base, 5000));
  EXPECT_EQ(read_file(base + "/ran"), base + "\n");
  write_file(base + "/good/slow", "#!/bin/sh\nexec sleep 3\n", 0755);
  EXPECT_FALSE(posix::run_quietly(base + "/good/slow", base, 50));
  EXPECT_FALSE(posix::run_quietly(base + "/plain/tool", base, 5000));
  std::system(("rm -rf '" + base + "'").c_str());
}

// update-desktop-database runs on the applications folder after a menu entry;
// as an ordinary user it is found on PATH, an install for all users never
// takes it from PATH.
TEST_F(Actions, MenuEntriesUpdateTheDesktopDatabase) {
  ASSERT_EQ(mkdir((folder_ + "/bin").c_str(), 0755), 0);
  write_file(folder_ + "/bin/update-desktop-database",
             "#!/bin/sh\necho \"$@\" >> " + folder_ + "/updated.txt\n", 0755);
  std::string saved_path = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (folder_ + "/bin:" + saved_path).c_str(), 1);
  RunScript(StageAfterExtract, "Shortcut=P,x,Suite,,Tool\nShortcut=D,x,,,Desk\nShortcut=T,x,,,Start", run);
  EXPECT_TRUE(exists(folder_ + "/data/applications/Suite/Tool.desktop"));
  EXPECT_EQ(read_file(folder_ + "/updated.txt"), folder_ + "/data/applications\n");
  os::notify_folder_changed("/usr/local/share/applications", os::InstallScope::AllUsers);
  setenv("PATH", saved_path.c_str(), 1);
  EXPECT_EQ(read_file(folder_ + "/updated.txt"), folder_ + "/data/applications\n");
}

// A folder on the way to a desktop entry or the remembered destinations that
// another user owns, or a link of theirs, is not written through: they could
// point it at any folder of root's.
TEST_F(Actions, EntriesAreNotWrittenThroughAnotherUsersFolderOrLink) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give folders to another user";
  ASSERT_EQ(mkdir((folder_ + "/theirs").c_str(), 0755), 0);
  ASSERT_EQ(chown((folder_ + "/theirs").c_str(), 65534, 65534), 0);
  ASSERT_EQ(mkdir((folder_ + "/victim").c_str(), 0755), 0);
  ASSERT_EQ(symlink((folder_ + "/victim").c_str(), (folder_ + "/link").c_str()), 0);
  ASSERT_EQ(lchown((folder_ + "/link").c_str(), 65534, 65534), 0);
  EXPECT_EQ(posix::open_trusted_folder(folder_ + "/theirs", false, 0755), -1);
  EXPECT_EQ(posix::open_trusted_folder(folder_ + "/theirs/new", true, 0755), -1);
  EXPECT_EQ(posix::open_trusted_folder(folder_ + "/link/new", true, 0755), -1);
  EXPECT_FALSE(os::create_shortcut("/bin/true", (folder_ + "/theirs/a.lnk").c_str(), nullptr, nullptr,
                                   nullptr, nullptr));
  EXPECT_FALSE(os::create_shortcut("/bin/true", (folder_ + "/link/a.lnk").c_str(), nullptr, nullptr, nullptr,
                                   nullptr));
  EXPECT_FALSE(exists(folder_ + "/theirs/a.desktop"));
  EXPECT_FALSE(exists(folder_ + "/theirs/new"));
  EXPECT_FALSE(exists(folder_ + "/victim/a.desktop"));
  EXPECT_FALSE(exists(folder_ + "/victim/new"));
  // Root's own link is followed; the folders missing behind it are made.
  ASSERT_EQ(symlink("victim", (folder_ + "/mine").c_str()), 0);
  EXPECT_TRUE(os::create_shortcut("/bin/true", (folder_ + "/mine/made/a.lnk").c_str(), nullptr, nullptr,
                                  nullptr, nullptr));
  EXPECT_TRUE(exists(folder_ + "/victim/made/a.desktop"));
  // A link at the entry's own name is replaced, not written through.
  write_file(folder_ + "/target.txt", "kept", 0644);
  ASSERT_EQ(symlink((folder_ + "/target.txt").c_str(), (folder_ + "/victim/b.desktop").c_str()), 0);
  EXPECT_TRUE(os::create_shortcut("/bin/true", (folder_ + "/victim/b.lnk").c_str(), nullptr, nullptr, nullptr,
                                  nullptr));
  EXPECT_EQ(read_file(folder_ + "/target.txt"), "kept");
}

TEST(DeleteMask, StaysInsideOnlyWithoutRootDriveOrParent) {
  struct Case {
    const char* mask;
    bool contained;
  } cases[] = {
      {"*.tmp", true},
      {"sub\\*.log", true},
      {"a\\.\\b", true},
      {".\\x", true},
      {"..x*.tmp", true},  // a name that starts with dots is no parent
      {"x..", true},
      {"", true},
      {".\\..\\x", false},
      {"sub\\..\\..\\x", false},
      {"sub\\..\\x", false},  // lexically inside, but "sub" may be a link
      {"sub/../x", false},
      {"..", false},
      {"a\\..", false},
      {"C:x", false},
      {"C:\\x", false},
      {"sub\\name:stream", false},
      {"\\\\srv\\share\\x", false},
      {"\\x", false},
      {"/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_contained_mask(c.mask), c.contained) << c.mask;
}
