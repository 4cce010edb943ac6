// The Linux installer at a terminal: installers built around the real module,
// run on a pseudo-terminal, their screens read and their questions answered
// as a user would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <regex>
#include <sstream>

#include "harness.h"
#include "qoxpack/compress.h"
#include "qoxpack/pack.h"
#include "support/pty.h"

using namespace e2e;
using pty_test::PtyChild;
using qoxpack::ArchiveWriter;
using qoxpack::Entry;

namespace {

// Keystrokes sent as raw bytes to the pseudo-terminal. The tests expect both Ctrl-C and Ctrl-D at
// a question to end the run as a user break, with code 255.
constexpr char kCtrlC[] = "\x03";
constexpr char kCtrlD[] = "\x04";
constexpr char kClearLine[] = "\x15";  // Ctrl-U

// Reads a whole file as text. A file that cannot be read gives the marker "<missing>", which tests
// compare against to assert that a file was never made or was removed.
std::string slurp(const std::string& path) {
  std::string s;
  return read_text(path, s) ? s : "<missing>";
}

// Waits up to five seconds for a file that a program started by the installer writes.
std::string wait_for_file(const std::string& path) {
  // Polls every 50 ms, at most 100 times, so five seconds in all, and gives "<missing>" on
  // timeout. The extra 50 ms after the file appears lets its writer finish, since the file can
  // exist before its text is written.
  for (int i = 0; i < 100 && !exists(path); ++i) usleep(50000);
  usleep(50000);
  return slurp(path);
}

// A setup program gets the installer's switches as given: the arguments it
// wrote, less the log file that run_unattended adds to every run.
std::string without_run_log(std::string args) {
  // Example: "/s /x /log=/tmp/qoxlog.abc\n" finds the space before "/log" and erases up to the
  // newline, leaving "/s /x\n". With no space or newline after the switch, npos minus at runs past
  // the end, so the erase goes to the end of the string.
  size_t at = args.find(" /log=/tmp/qoxlog.");
  if (at != std::string::npos) args.erase(at, args.find_first_of(" \n", at + 1) - at);
  return args;
}

// Builds archive bytes in a fixed order: an optional service block named CMT holding the script
// text, then the entries in the order given, then the end marker. An empty comment adds no block,
// and such an installer shows the default intro.
std::vector<uint8_t> archive_of(const std::string& comment, const std::vector<Entry>& entries) {
  ArchiveWriter w;
  if (!comment.empty()) {
    qoxpack::ServiceBlock cmt;
    cmt.name = "CMT";
    cmt.data = bytes_of(comment);
    w.add_service(cmt);
  }
  for (const auto& e : entries) w.add_file(e);
  w.add_end();
  return w.bytes();
}

// Runs without any terminal, as from a service or a cron job. alarm() outlives
// exec, so a run that waits for someone ends by SIGALRM (code 142) instead of
// hanging the test.
RunResult run_unattended(const std::string& installer, const std::vector<std::string>& given_args,
                         const std::string& cwd, const std::map<std::string, std::string>& env) {
  // The log switch is appended only when the caller's arguments do not already name a log. The log
  // is read back into the result after the child exits.
  RunLog log;
  std::vector<std::string> args = given_args;
  if (!names_own_log(args)) args.push_back(log.arg());
  TempDir out_dir;
  std::string out_file = out_dir / "out";
  // In the child, stdin is /dev/null and stdout and stderr share one file, so the output holds
  // both streams in the order written. setsid gives the child a new session with no controlling
  // terminal.
  pid_t pid = fork();
  if (pid == 0) {
    // Exit codes 126 and 127 mark a failed chdir and a failed exec, apart from the codes the
    // installer itself returns.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0), dup2(out, 1), dup2(out, 2);
    setsid();
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    // The alarm is set just before exec, after the environment is in place, so it bounds the
    // installer's own run to 30 seconds.
    alarm(30);
    std::vector<std::string> a = command_line(installer, args);
    std::vector<char*> argv;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  RunResult r;
  // A death by signal becomes 128 plus the signal number, as shells report it. SIGALRM is 14, so a
  // run left waiting on a question shows up as 142.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.output = slurp(out_file);
  log.read_into(r);
  return r;
}

// Counts overlapping matches, because each search resumes one character after the last hit: "aa"
// in "aaa" counts 2.
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Each test gets a fresh temporary folder with home and target under it. The installers run with
// target as their current folder, so an offered current folder or a relative destination lands
// inside the test folder.
class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipped under Wine because these tests drive the terminal front end, which only the Linux
    // module has.
    if (under_wine()) GTEST_SKIP() << "the terminal front end is the Linux module's";
    home = dir / "home";
    target = dir / "target";
    mkdir(home.c_str(), 0755);
    mkdir(target.c_str(), 0755);
    // Shortcuts and remembered folders must land here, never in the real home.
    env = {{"HOME", home},
           {"XDG_CONFIG_HOME", home + "/.config"},
           {"XDG_DATA_HOME", home + "/.local/share"},
           {"XDG_DESKTOP_DIR", home + "/Desktop"}};
  }

  // Builds the archive from the script comment and entries and wraps it as an installer in the
  // test folder. Translations stay empty unless a test supplies a block; returns the installer's
  // path.
  std::string installer(const std::string& comment, const std::vector<Entry>& entries,
                        const std::string& translations = "") {
    return write_installer(dir, archive_of(comment, entries), "setup", 0, translations);
  }

  // Starts the installer on a pseudo-terminal with target as its working folder and the fixture's
  // environment. columns sets the width the installer must wrap and underline to.
  bool start(PtyChild& child, const std::string& setup, const std::vector<std::string>& args = {},
             int columns = 80) {
    return child.start(command_line(setup, args), target, env, columns);
  }

  TempDir dir;
  std::string home, target;
  std::map<std::string, std::string> env;
};

// A long intro paragraph, to see that it is wrapped to the terminal.
const std::string kIntroWords =
    "This installer puts the <b>Example</b> tools on your computer. It copies the programs, makes a desktop "
    "entry and runs the setup script, which finishes the work.";

// A script using most directives: title, an intro with HTML, a two-paragraph license, a default
// Path, SavePath, Overwrite, a setup program and a desktop shortcut. The first test relies on
// SavePath for its second run to offer the folder chosen before.
std::string full_script(const std::string& default_path) {
  return "Title=Example Tools 2.0\n"
         "Text\n{\n" +
         kIntroWords +
         "\n}\n"
         "License=End user terms\n{\nYou may use these tools.\n\nYou may not sell them.\n}\n"
         "Path=" +
         default_path +
         "\n"
         "SavePath\n"
         "Overwrite=1\n"
         "Setup=setup.sh\n"
         "Shortcut=D, tool.sh, , Runs the example tool, Example Tool\n";
}

// setup.sh writes its arguments and its working folder into files, so tests can see how and where
// it ran. The readme's name uses a backslash separator and must land as doc/readme.txt.
std::vector<Entry> full_entries() {
  return {file_entry("setup.sh", "#!/bin/sh\necho \"$@\" > setup-args.txt\npwd > setup-dir.txt\n"),
          file_entry("tool.sh", "#!/bin/sh\necho tool\n"), dir_entry("doc"),
          file_entry("doc\\readme.txt", "read me\n")};
}

TEST_F(Terminal, FullScriptShowsItsScreensAsksAndRemembersTheDestination) {
  std::string first = target + "/first", chosen = target + "/chosen";
  std::string setup = installer(full_script(first), full_entries());
  {
    PtyChild child;
    // A 60-column terminal makes the long intro wrap.
    ASSERT_TRUE(start(child, setup, {}, 60));
    // The underline has one '=' for each of the 17 characters of "Example Tools 2.0".
    ASSERT_TRUE(child.wait_for("Example Tools 2.0\n=================\n")) << child.screen();
    ASSERT_TRUE(child.wait_for("End user terms")) << child.screen();
    ASSERT_TRUE(child.wait_for("You may use these tools.\n\nYou may not sell them.")) << child.screen();
    ASSERT_TRUE(child.wait_for("[a] Accept  [d] Decline: ")) << child.screen();
    child.type("a\r");
    ASSERT_TRUE(child.wait_for("Destination folder: " + first)) << child.screen();
    // Ctrl-U clears the offered path, so the typed path replaces it instead of extending it.
    child.type(std::string(kClearLine) + chosen + "\r");
    EXPECT_EQ(child.wait_exit(), 0) << child.screen();

    std::string screen = child.screen();
    // The intro as plain text, wrapped to the 60 columns of the terminal.
    EXPECT_NE(screen.find("This installer puts the Example tools on your"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("<b>"), std::string::npos) << screen;
    // Only the text above the license heading is checked for width, since that is where the intro
    // must wrap at 60 columns.
    std::istringstream lines(screen.substr(0, screen.find("End user terms")));
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 60u) << line;
    EXPECT_NE(screen.find("Extracting tool.sh"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Extracting doc/readme.txt"), std::string::npos) << screen;
    EXPECT_NE(screen.find("] 100%"), std::string::npos) << screen;  // the progress bar on a terminal
  }
  EXPECT_EQ(slurp(chosen + "/doc/readme.txt"), "read me\n");
  // The default folder was never created because another one was chosen.
  EXPECT_FALSE(exists(first));
  // Setup runs from the destination, with no switches given.
  EXPECT_EQ(wait_for_file(chosen + "/setup-args.txt"), "\n");
  EXPECT_EQ(slurp(chosen + "/setup-dir.txt"), chosen + "\n");
  std::string desktop = slurp(home + "/Desktop/Example Tool.desktop");
  if (geteuid() == 0) {
    // An install for all users makes no desktop icon (desktop_e2e_test.cpp).
    EXPECT_EQ(desktop, "<missing>");
  } else {
    EXPECT_NE(desktop.find("Exec=\"" + chosen + "/tool.sh\""), std::string::npos) << desktop;
    EXPECT_NE(desktop.find("Comment=Runs the example tool"), std::string::npos) << desktop;
  }

  // The second run offers the folder chosen the first time; Up goes back to the default.
  PtyChild again;
  ASSERT_TRUE(start(again, setup));
  ASSERT_TRUE(again.wait_for("Decline: "));
  again.type("a\r");
  ASSERT_TRUE(again.wait_for("Destination folder: " + chosen)) << again.screen();
  // Each ESC [ A is the terminal's Up key. Two presses step back through the offered folders to
  // the script's default.
  again.type("\033[A\033[A");
  ASSERT_TRUE(again.wait_for("Destination folder: " + first)) << again.screen();
  again.type(kCtrlC);
  // Ctrl-C at the destination question ends the run as a user break, code 255.
  EXPECT_EQ(again.wait_exit(), 255) << again.screen();
}

TEST_F(Terminal, DeclinedOrCancelledLicenseEndsWithUserBreakBeforeExtraction) {
  std::string setup = installer(full_script(target + "/app"), full_entries());
  // Declining, Ctrl-C and Ctrl-D must all end the same way. Each gives code 255, prints the
  // refusal message exactly once, asks no destination question and makes no folder.
  for (const char* answer : {"d\r", kCtrlC, kCtrlD}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(answer)));
    PtyChild child;
    ASSERT_TRUE(start(child, setup));
    ASSERT_TRUE(child.wait_for("Decline: ")) << child.screen();
    child.type(answer);
    EXPECT_EQ(child.wait_exit(), 255) << child.screen();
    EXPECT_EQ(count_of(child.screen(), "The license was not accepted: nothing was installed.\n"), 1u)
        << child.screen();
    EXPECT_EQ(child.screen().find("Destination folder"), std::string::npos);
    EXPECT_FALSE(exists(target + "/app"));
  }
}

TEST_F(Terminal, UnattendedRunsNeverWait) {
  std::string setup = installer(full_script(target + "/app"), full_entries());
  // Silent: no question at all; the switches reach the setup program.
  RunResult silent = run_unattended(setup, {"/s", "/x"}, target, env);
  EXPECT_EQ(silent.code, 0) << silent.output;
  EXPECT_TRUE(no_error_line(silent.log));
  EXPECT_EQ(slurp(target + "/app/doc/readme.txt"), "read me\n");
  EXPECT_EQ(without_run_log(wait_for_file(target + "/app/setup-args.txt")), "/s /x\n");
  EXPECT_NE(silent.output.find("Extracting doc/readme.txt"), std::string::npos) << silent.output;
  // Output goes to a file, not a terminal, so no escape sequence may appear in it.
  EXPECT_EQ(silent.output.find("\033["), std::string::npos) << "colour without a terminal";

  // Not silent: the license cannot be asked, so it counts as declined.
  RunResult asked = run_unattended(setup, {}, target, env);
  EXPECT_EQ(asked.code, 255) << asked.output;
}

TEST_F(Terminal, SilentTwoInstallsWithoutAskingForTheDestination) {
  // Silent=2 in the script skips the destination question even on a terminal, and the files go to
  // the script's Path.
  std::string setup =
      installer("Title=Quiet\nSilent=2\nPath=" + target + "/quiet\n", {file_entry("a.txt", "a")});
  PtyChild child;
  ASSERT_TRUE(start(child, setup));
  EXPECT_EQ(child.wait_exit(), 0) << child.screen();
  EXPECT_EQ(child.screen().find("Destination folder"), std::string::npos) << child.screen();
  EXPECT_EQ(slurp(target + "/quiet/a.txt"), "a");
}

TEST_F(Terminal, DestinationIsEditedWithCompletion) {
  // Only alpha_folder begins with "alp", so Tab has exactly one completion; beta gives it another
  // folder to rule out.
  mkdir((target + "/alpha_folder").c_str(), 0755);
  mkdir((target + "/beta").c_str(), 0755);
  std::string setup = installer("", {file_entry("x.txt", "x")});
  PtyChild child;
  ASSERT_TRUE(start(child, setup));
  // Without a comment the default intro is shown and the current folder offered.
  ASSERT_TRUE(child.wait_for("Press Enter to install into the destination folder below")) << child.screen();
  ASSERT_TRUE(child.wait_for("Destination folder: " + target)) << child.screen();
  // Backspace drops the wrong "x"; Tab completes "alp" to the folder's name.
  child.type(std::string(kClearLine) + "alpx\x7f\t");
  ASSERT_TRUE(child.wait_for("alpha_folder/")) << child.screen();
  child.type("sub\r");
  EXPECT_EQ(child.wait_exit(), 0) << child.screen();
  EXPECT_EQ(slurp(target + "/alpha_folder/sub/x.txt"), "x");
}

TEST_F(Terminal, InaccessibleDestinationEndsWithWarningAndNoExtraction) {
  // A regular file stands where a folder would need to be, so blocker/sub can never be created.
  // The run ends with code 1 and a warning, and extracts nothing.
  std::string blocker = target + "/file";
  qoxpack::write_file(blocker, bytes_of("not a folder"));
  std::string setup = installer("", {file_entry("x.txt", "x")});
  PtyChild child;
  ASSERT_TRUE(start(child, setup));
  ASSERT_TRUE(child.wait_for("Destination folder: "));
  child.type(std::string(kClearLine) + blocker + "/sub\r");
  EXPECT_EQ(child.wait_exit(), 1) << child.screen();
  EXPECT_NE(child.screen().find("folder is not accessible"), std::string::npos) << child.screen();
}

// One row per way of answering the replace question. It holds the keys typed at each prompt, the
// expected exit code, how many replace questions appear, and what a.txt, b.txt and a2.txt hold
// afterwards, with "<missing>" for no file.
struct ReplaceCase {
  const char* name;
  std::vector<std::string> keys;  // typed at each prompt, in order
  int code;
  // How many times "The following file already exists" must appear on the screen.
  size_t prompts;
  const char* a;  // a.txt afterwards
  const char* b;
  const char* renamed;  // a2.txt afterwards
};

TEST_F(Terminal, ReplacePromptShowsBothFilesAndTakesEachAnswer) {
  // Row "rename": r at a.txt's question, then Ctrl-U and a2.txt at the name prompt, then n at
  // b.txt's question. So a.txt and b.txt stay "old", a2.txt gets the new contents, and two
  // questions appear. "yes to all" and "no to all" answer once for both files.
  const ReplaceCase cases[] = {
      {"yes", {"y", "n"}, 0, 2, "brand new", "old", "<missing>"},
      {"yes to all", {"A"}, 0, 1, "brand new", "brand new", "<missing>"},
      {"no", {"n", "y"}, 0, 2, "old", "brand new", "<missing>"},
      // Nothing extracted at all: the run ends with a warning.
      {"no to all", {"N"}, 1, 1, "old", "old", "<missing>"},
      {"rename", {"r", std::string(kClearLine) + "a2.txt", "n"}, 0, 2, "old", "old", "brand new"},
      {"cancel", {"c"}, 255, 1, "old", "old", "<missing>"},
  };
  std::string setup = installer("", {file_entry("a.txt", "brand new"), file_entry("b.txt", "brand new")});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // tm_year counts from 1900 and tm_mon from 0, so this is 2020-01-02 03:04 local time, the date
    // the question must show for the existing file. tm_isdst = -1 lets mktime decide whether
    // daylight saving applies.
    struct tm when {};
    when.tm_year = 120, when.tm_mon = 0, when.tm_mday = 2, when.tm_hour = 3, when.tm_min = 4,
    when.tm_isdst = -1;
    utimbuf times{mktime(&when), mktime(&when)};
    // Both files are rewritten as "old" with that date before every case, so an earlier case never
    // decides what the next one finds.
    for (const char* n : {"a.txt", "b.txt"}) {
      qoxpack::write_file(target + "/" + n, bytes_of("old"));
      utime((target + "/" + n).c_str(), &times);
    }
    // A rename in an earlier case would otherwise leave a2.txt behind.
    unlink((target + "/a2.txt").c_str());

    PtyChild child;
    ASSERT_TRUE(start(child, setup));
    ASSERT_TRUE(child.wait_for("Destination folder: "));
    child.type("\r");
    for (const auto& key : c.keys) {
      // A key starting with Ctrl-U is a new name, typed at the rename prompt that ends in "to: ".
      // Every other key answers the replace question.
      ASSERT_TRUE(child.wait_for(key.find(kClearLine) == 0 ? "to: " : "[c] Cancel: ")) << child.screen();
      child.type(key + "\r");
    }
    EXPECT_EQ(child.wait_exit(), c.code) << child.screen();
    std::string screen = child.screen();
    EXPECT_EQ(count_of(screen, "The following file already exists"), c.prompts) << screen;
    // 3 bytes is "old" and 9 bytes is "brand new". The new file's date comes from the entry as
    // written into the archive.
    EXPECT_NE(
        screen.find("Would you like to replace the existing file\n  3 bytes, modified on 2020-01-02 03:04\n"
                    "with this one ?\n  9 bytes, modified on 2025-04-12 13:25\n"),
        std::string::npos)
        << screen;
    EXPECT_EQ(slurp(target + "/a.txt"), c.a);
    EXPECT_EQ(slurp(target + "/b.txt"), c.b);
    EXPECT_EQ(slurp(target + "/a2.txt"), c.renamed);
  }
}

TEST_F(Terminal, PasswordIsReadWithoutEchoAndAskedOnce) {
  Entry one = file_entry("one.txt", "first secret file");
  one.password = "opensesame";
  Entry two = file_entry("two.txt", "second secret file");
  two.password = "opensesame";
  // Both entries share one password, so a single answer must open both.
  std::string setup = installer("", {one, two});
  {
    PtyChild child;
    ASSERT_TRUE(start(child, setup));
    ASSERT_TRUE(child.wait_for("Destination folder: "));
    child.type("\r");
    ASSERT_TRUE(child.wait_for("Enter password for the encrypted file:\n  one.txt\nEnter password: "))
        << child.screen();
    child.type("opensesame\r");
    EXPECT_EQ(child.wait_exit(), 0) << child.screen();
    // The typed password must never appear on the screen, since it is read without echo.
    EXPECT_EQ(child.screen().find("opensesame"), std::string::npos) << child.screen();
    EXPECT_EQ(count_of(child.screen(), "Enter password for"), 1u) << child.screen();
    EXPECT_EQ(slurp(target + "/one.txt"), "first secret file");
    EXPECT_EQ(slurp(target + "/two.txt"), "second secret file");
  }
  // The first run's files are removed so the cancelled run starts from an empty target.
  unlink((target + "/one.txt").c_str());
  unlink((target + "/two.txt").c_str());
  PtyChild cancelled;
  ASSERT_TRUE(start(cancelled, setup));
  ASSERT_TRUE(cancelled.wait_for("Destination folder: "));
  cancelled.type("\r");
  ASSERT_TRUE(cancelled.wait_for("Enter password: "));
  // Ctrl-C at the password question counts as refusing it, not as breaking the run. The entry
  // fails, and with nothing extracted the run ends with the warning code 1 after the close prompt.
  cancelled.type(kCtrlC);
  // The refused password is logged as an error; the log waits for Close.
  ASSERT_TRUE(cancelled.wait_for("! Wrong password for one.txt")) << cancelled.screen();
  ASSERT_TRUE(cancelled.wait_for("Press Enter to close: ")) << cancelled.screen();
  cancelled.type("\r");
  EXPECT_EQ(cancelled.wait_exit(), 1) << "nothing extracted: a warning\n" << cancelled.screen();
  EXPECT_FALSE(exists(target + "/one.txt"));
}

// A wrong password is said once and asked again before the first file; the
// right one then opens every file without another question.
TEST_F(Terminal, WrongPasswordIsSaidAndAskedAgainBeforeTheFirstFile) {
  // All three entries share the password. The first attempt, "open sesame", differs from it only
  // by a space.
  std::vector<Entry> entries;
  for (const char* name : {"one.txt", "two.txt", "three.txt"}) {
    Entry e = file_entry(name, std::string("secret contents of ") + name);
    e.password = "opensesame";
    entries.push_back(e);
  }
  std::string setup = installer("", entries);
  PtyChild child;
  ASSERT_TRUE(start(child, setup));
  ASSERT_TRUE(child.wait_for("Destination folder: "));
  child.type("\r");
  ASSERT_TRUE(child.wait_for("Enter password: ")) << child.screen();
  child.type("open sesame\r");
  ASSERT_TRUE(child.wait_for("The password is wrong.")) << child.screen();
  ASSERT_TRUE(child.wait_for("Enter password: ")) << child.screen();
  // The password is checked before the first file is opened, not while extracting it, so nothing
  // exists yet.
  EXPECT_FALSE(exists(target + "/one.txt")) << "nothing is written before the password fits";
  child.type("opensesame\r");
  EXPECT_EQ(child.wait_exit(), 0) << child.screen();
  std::string screen = child.screen();
  // Two questions appear: the first one and the one after "The password is wrong.". The right
  // answer then serves the remaining files, and the absence of CRC errors shows no file was tried
  // with the wrong password.
  EXPECT_EQ(count_of(screen, "Enter password for"), 2u) << screen;
  EXPECT_EQ(count_of(screen, "The password is wrong."), 1u) << screen;
  EXPECT_EQ(screen.find("CRC failed"), std::string::npos) << screen;
  EXPECT_EQ(slurp(target + "/three.txt"), "secret contents of three.txt");
}

// A silent run asks nothing beforehand: a wrong password fails each
// encrypted file as it always did, and the summary names the password instead
// of sending the user to download the installer again.
TEST_F(Terminal, SilentRunWithAWrongPasswordBlamesThePassword) {
  Entry one = file_entry("one.txt", "first secret file");
  Entry two = file_entry("two.txt", "second secret file");
  one.password = two.password = "opensesame";
  PtyChild child;
  // /s makes the run silent, yet the password is still asked on the terminal, once, before
  // extraction.
  ASSERT_TRUE(start(child, installer("", {one, two}), {"/s"}));
  ASSERT_TRUE(child.wait_for("Enter password: ")) << child.screen();
  child.type("open sesame\r");
  // Code 3, the same as a CRC failure below. Each of the two files fails with the wrong-password
  // hint, and the summary blames the password.
  EXPECT_EQ(child.wait_exit(), 3) << child.screen();
  std::string screen = child.screen();
  EXPECT_EQ(count_of(screen, "(wrong password ?)"), 2u) << screen;
  EXPECT_NE(screen.find("The password is wrong, so the encrypted files were not installed."),
            std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("fresh copy"), std::string::npos) << screen;
}

TEST_F(Terminal, ErrorsAreMarkedSummarisedAndTranslated) {
  Entry bad = file_entry("bad.txt", "damaged contents");
  // Overriding the CRC stores a checksum that does not match the data, so bad.txt fails its check
  // during extraction.
  bad.crc_set = true;
  bad.crc_override = 0x12345678;
  // Keys are built from a type letter, a section and the source text: two plain strings and one
  // dialog item. The dialog item's '&' is not shown at the terminal prompt, which reads
  // "Zielordner: ".
  std::string block = qoxpack::translation_block({
      {qoxpack::translation_key('s', "", "Extracting %s"), "Auspacken von %s"},
      {qoxpack::translation_key('s', "", "Close"), "Schliessen"},
      {qoxpack::translation_key('$', "STARTDLG", "&Destination folder"), "&Zielordner"},
  });
  // Pins the key for "Close" to a fixed value, so a change in how translation_key builds keys
  // fails here first.
  ASSERT_EQ(qoxpack::translation_key('s', "", "Close"), "28968711");
  std::string setup = installer("", {file_entry("good.txt", "good"), bad}, block);
  PtyChild child;
  ASSERT_TRUE(start(child, setup));
  ASSERT_TRUE(child.wait_for("Zielordner: ")) << child.screen();
  child.type("\r");
  // With an error logged, the run waits at a close button, shown here in its translated form.
  ASSERT_TRUE(child.wait_for("[ Schliessen ] ")) << child.screen();
  child.type("\r");
  EXPECT_EQ(child.wait_exit(), 3) << child.screen();
  std::string screen = child.screen();
  EXPECT_NE(screen.find("Auspacken von good.txt"), std::string::npos) << screen;
  EXPECT_NE(screen.find("! CRC failed in bad.txt"), std::string::npos) << screen;
  // raw_screen keeps the escape sequences the terminal received; ESC [1;31m is bold red.
  EXPECT_NE(child.raw_screen().find("\033[1;31m! CRC failed"), std::string::npos) << "error lines in red";
  EXPECT_NE(screen.find("Error: Some installation files are corrupt."), std::string::npos) << screen;
}

// Ctrl-C while a large entry is being written: the run ends as a user break
// and the half-written file is removed. The program is stopped while the
// break is typed, so the test can see that the file was only partly written.
TEST_F(Terminal, CtrlCDuringExtractionRemovesTheHalfWrittenFile) {
  std::string text;
  uint32_t seed = 12345;
  const char* words[] = {"alpha ", "beta ", "gamma ", "delta\n", "epsilon ", "zeta ", "eta ", "theta, "};
  // Builds about 24 MiB of words with a linear congruential generator fixed by its seed, so every
  // run packs the same text. Bits 16 to 18 of each state choose one of the eight words.
  while (text.size() < (24u << 20)) {
    seed = seed * 1103515245u + 12345u;
    text += words[(seed >> 16) & 7];
  }
  Entry big = file_entry("big.txt", text);
  qoxpack::PackOptions ppm;
  ppm.method = "ppm";
  // The entry is packed here with PPM and marked as already packed with its method set, so the
  // archive writer takes these bytes as they are.
  ASSERT_TRUE(qoxpack::compress_block(ppm, big.data, nullptr, big.packed));
  big.packed_given = true;
  big.method = 0x33;
  std::string setup = installer("", {file_entry("small.txt", "small"), big});

  PtyChild child;
  // /s keeps the run free of questions, so the only input is the break.
  ASSERT_TRUE(start(child, setup, {"/s"}));
  ASSERT_TRUE(child.wait_for("Extracting big.txt")) << child.screen();
  // A percentage after the name shows big.txt's data is being written, not just that the file was
  // created.
  ASSERT_TRUE(child.wait_for("%")) << child.screen();  // its data is being written
  // SIGSTOP freezes the installer so the file cannot change while it is read.
  kill(child.pid(), SIGSTOP);
  // The output is sized up front: its unwritten tail tells a partial file.
  std::string partial = slurp(target + "/big.txt");
  ASSERT_EQ(partial.size(), text.size());
  // If the last 4096 bytes already matched, the entry would be complete. The test could then not
  // tell a removed half-written file from a finished one.
  EXPECT_NE(partial.substr(partial.size() - 4096), text.substr(text.size() - 4096))
      << "the entry was finished before the break";
  // Ctrl-C is typed while the process is stopped and takes effect once SIGCONT resumes it. The
  // finished small.txt must stay; only the unfinished big.txt is removed.
  child.type(kCtrlC);
  kill(child.pid(), SIGCONT);
  EXPECT_EQ(child.wait_exit(), 255) << child.screen();
  EXPECT_FALSE(exists(target + "/big.txt"));
  EXPECT_EQ(slurp(target + "/small.txt"), "small");
}

// Writes a shell script with a shebang and makes it executable (0755), for scripts the installer
// runs from outside the archive.
void write_script(const std::string& path, const std::string& body) {
  qoxpack::write_file(path, bytes_of("#!/bin/sh\n" + body));
  chmod(path.c_str(), 0755);
}

// Scripts written the Windows way: every path a command names takes "\" as
// a separator, and a path that would reach outside the destination is still
// refused.
TEST_F(Terminal, ScriptPathsWrittenTheWindowsWay) {
  // As root the programs folder is /opt, where a test has no business.
  bool root = geteuid() == 0;
  // For a user other than root, a relative Path lands in the programs folder ~/.local/opt under
  // the test's home.
  std::string opt = home + "/.local/opt";
  mkdir((target + "/tools").c_str(), 0755);
  mkdir((target + "/outside").c_str(), 0755);
  write_script(target + "/tools/pre.sh", "pwd > pre-ran.txt\n");
  qoxpack::write_file(target + "/outside/victim.tmp", bytes_of("keep"));
  // Both entry names use a backslash, so every case also checks that they become files in a bin
  // folder.
  std::vector<Entry> entries = {file_entry("bin\\setup.sh", "#!/bin/sh\necho \"$@\" > setup-args.txt\n"),
                                file_entry("bin\\tool.sh", "#!/bin/sh\n")};
  // One case per directive. Each gives the script, the folder where bin/tool.sh must end up, files
  // made before the run and files checked after. Every path is relative to target unless it starts
  // with '/'.
  const struct {
    const char* name;
    std::string script;
    std::string dest;                                      // where bin/tool.sh must land
    std::vector<std::pair<std::string, std::string>> pre;  // files present before the run
    std::vector<std::pair<std::string, std::string>> after;
  } cases[] = {
      {"relative Path under the programs folder", "Path=Company\\App\n", opt + "/Company/App", {}, {}},
      {"Path from the current folder", "Path=.\\sub\\dir\n", target + "/sub/dir", {}, {}},
      {"absolute Path with backslashes", "Path=" + target + "\\abs\\dir\n", target + "/abs/dir", {}, {}},
      {"Setup",
       "Path=.\\s\nSetup=bin\\setup.sh one two\n",
       target + "/s",
       {},
       {{"s/setup-args.txt", "one two /s\n"}}},
      {"Presetup",
       "Path=.\\p\nPresetup=" + target + "\\tools\\pre.sh\n",
       target + "/p",
       {},
       {{"p/pre-ran.txt", target + "/p\n"}}},
      {"Shortcut",
       "Path=.\\k\nShortcut=P, bin\\tool.sh, Tools\\Sub, Runs it, Tool\n",
       target + "/k",
       {},
       {{(root ? std::string("/usr/local/share") : home + "/.local/share") +
             "/applications/Tools/Sub/Tool.desktop",
         "Exec=\"" + target + "/k/bin/tool.sh\""}}},
      {"Delete",
       "Path=.\\d\nDelete=old\\*.tmp\n",
       target + "/d",
       {{"d/old/a.tmp", "a"}, {"d/old/keep.txt", "k"}},
       {{"d/old/a.tmp", "<missing>"}, {"d/old/keep.txt", "k"}}},
      {"Delete reaching outside",
       "Path=.\\h\nDelete=..\\outside\\*.tmp\nDelete=" + target +
           "\\outside\\*.tmp\nDelete=h\\..\\..\\outside\\*\n",
       target + "/h",
       {},
       {{"outside/victim.tmp", "keep"}}},
  };
  // "Path=.\\sub\\dir" is relative to the working folder, target, so files land in target/sub/dir.
  // "Setup=bin\\setup.sh one two" runs with its own arguments followed by the installer's /s,
  // giving "one two /s". Presetup's script sits outside the archive and writes the destination as
  // its working folder. Every Delete in "Delete reaching outside" points at target/outside, whose
  // victim.tmp must still read "keep".
  std::string at_target = target + "/";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // rfind at position 0 is a prefix test. As root, cases whose destination lies under the user's
    // programs folder are skipped.
    if (root && c.dest.rfind(opt, 0) == 0) continue;
    for (const auto& [file, text] : c.pre) {
      // mkdir -p creates whatever parent folders a pre-existing file needs.
      std::system(("mkdir -p \"$(dirname '" + at_target + file + "')\"").c_str());
      qoxpack::write_file(at_target + file, bytes_of(text));
    }
    // Each case builds its own installer and runs it silently, without a terminal.
    RunResult r = run_unattended(installer(c.script, entries), {"/s"}, target, env);
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(no_error_line(r.log));
    EXPECT_TRUE(exists(c.dest + "/bin/tool.sh")) << r.output;
    for (const auto& [file, text] : c.after) {
      // The desktop entry's path is absolute; every other path is relative to target.
      std::string path = file[0] == '/' ? file : at_target + file;
      // setup-args may be written after the installer exits and carries the run's log switch,
      // which is removed. A .desktop file is matched by substring because it holds more than the
      // Exec line.
      std::string got =
          file.find("setup-args") != std::string::npos ? without_run_log(wait_for_file(path)) : slurp(path);
      if (file.find(".desktop") != std::string::npos)
        EXPECT_NE(got.find(text), std::string::npos) << got;
      else
        EXPECT_EQ(got, text) << path;
    }
  }
}

TEST_F(Terminal, TempModeFolderIsMadeAndRemovedWithBackslashPaths) {
  // TMPDIR points at a private folder, so the test controls where the temporary folder is made and
  // can check that it is gone afterwards.
  std::string tmp = dir / "tmp";
  mkdir(tmp.c_str(), 0755);
  env["TMPDIR"] = tmp;
  std::string setup = installer("TempMode\nSetup=bin\\where.sh\n",
                                {file_entry("bin\\where.sh", "#!/bin/sh\npwd > \"$HOME/where.txt\"\n")});
  RunResult r = run_unattended(setup, {"/s"}, target, env);
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(no_error_line(r.log));
  // The setup program records its working folder under $HOME, outside the temporary folder that is
  // deleted. That working folder must be a QoxSFX-prefixed folder under TMPDIR.
  EXPECT_EQ(slurp(home + "/where.txt").rfind(tmp + "/QoxSFX", 0), 0u);
  // rmdir succeeds only on an empty folder, so success means the installer removed its temporary
  // folder.
  EXPECT_EQ(rmdir(tmp.c_str()), 0) << "the temporary folder is removed after the setup program";
}

// A name made to act on the terminal of whoever installs or lists the files.
TEST_F(Terminal, NamesWithControlCharactersAreEscapedOnScreenAndReplacedOnDisk) {
  // The first name carries ESC and BEL bytes. The second is stored in the encoded name form, with
  // a C1 control character and an accented letter.
  Entry esc = file_entry("sub\\\x1b[31mred\x07.txt", "esc");
  Entry c1 = file_entry("c1.txt", "c1");
  c1.name_form = qoxpack::NameForm::Encoded;
  c1.wide_name = u"c1\u009b2J\u00e9.txt";
  std::string setup = installer("", {esc, c1});
  PtyChild child;
  ASSERT_TRUE(start(child, setup, {"/s"}));
  EXPECT_EQ(child.wait_exit(), 0) << child.screen();
  std::string raw = child.raw_screen();
  // On screen each control byte is shown as a \x escape, so the raw bytes never reach the terminal
  // to change its colours or ring its bell.
  EXPECT_NE(raw.find("Extracting sub/\\x1b[31mred\\x07.txt"), std::string::npos) << raw;
  EXPECT_EQ(raw.find("\x1b[31mred"), std::string::npos) << raw;
  EXPECT_EQ(raw.find('\a'), std::string::npos) << raw;
  // The second name's C1 control must not reach the terminal either, not even as its UTF-8 bytes.
  EXPECT_EQ(raw.find("\xC2\x9B"), std::string::npos) << raw;
  // On disk each control character becomes '_', while printable characters, the accented letter
  // included, are kept.
  EXPECT_EQ(slurp(target + "/sub/_[31mred_.txt"), "esc");
  EXPECT_EQ(slurp(target + "/c1_2J\xC3\xA9.txt"), "c1");
}

// Collects each percentage drawn after a bar's closing bracket; a '%' more than six characters on
// is not a bar reading and is skipped. Example: for "] 100%" with "] " at a, end = a + 5 and the
// digits taken are "100".
std::vector<unsigned> percents_shown(const std::string& raw) {
  std::vector<unsigned> out;
  for (size_t at = raw.find("] "); at != std::string::npos; at = raw.find("] ", at + 1)) {
    size_t end = raw.find('%', at);
    if (end == std::string::npos || end > at + 6) continue;
    out.push_back(unsigned(std::stoul(raw.substr(at + 2, end - at - 2))));
  }
  return out;
}

// Progress counts the bytes of the whole installation across the volumes,
// and reaches 100 only when the run succeeded; the last line says so.
TEST_F(Terminal, ProgressCoversTheWholeInstallationAcrossVolumes) {
  // The entries are stored, not compressed, so 90000 + 250000 + 90000 = 430000 bytes split into at
  // least four volumes of 100000. The summary must then read 430,000 bytes.
  std::vector<Entry> entries = {file_entry("first.bin", noise(90000, 1)),
                                file_entry("big.bin", noise(250000, 2)),
                                file_entry("last.bin", noise(90000, 3))};
  qoxpack::MainOptions main;
  qoxpack::PackOptions pack;
  pack.method = "store";
  std::vector<std::vector<uint8_t>> volumes;
  std::string error;
  ASSERT_TRUE(qoxpack::pack_archive(entries, {}, false, main, pack, 100000, volumes, error)) << error;
  ASSERT_GE(volumes.size(), 4u);
  std::string first = dir / "setup.part1.exe";
  std::vector<std::string> names = qoxpack::volume_names(first, volumes.size(), false, true);
  // Only the first volume is wrapped into an installer; the others are written as packed, under
  // the names the volume naming gives.
  for (size_t i = 0; i < volumes.size(); ++i)
    qoxpack::write_file(
        names[i], i == 0 ? qoxpack::build_installer(module_bytes(), "", volumes[0]) : volumes[i], i == 0);

  PtyChild child;
  ASSERT_TRUE(start(child, first, {"/s"}));
  EXPECT_EQ(child.wait_exit(), 0) << child.screen();
  std::vector<unsigned> shown = percents_shown(child.raw_screen());
  ASSERT_GE(shown.size(), 4u) << child.screen();
  // The bar never goes back across volumes. It shows 100 only at the very end, and the reading
  // before last is still under 100.
  for (size_t i = 1; i < shown.size(); ++i) EXPECT_LE(shown[i - 1], shown[i]) << "went back at " << i;
  EXPECT_EQ(shown.back(), 100u);
  EXPECT_LT(shown[shown.size() - 2], 100u);
  EXPECT_NE(child.screen().find("Installed in " + target + " (430,000 bytes)"), std::string::npos)
      << child.screen();

  // A damaged entry: the bar never shows 100 and the last line tells the failure.
  std::vector<uint8_t> last;
  ASSERT_TRUE(qoxpack::read_file(names.back(), last));
  // The first run's files are removed so the damaged run starts from an empty target.
  for (const auto& e : entries) unlink((target + "/" + e.name).c_str());
  // Flipping every bit of one byte in the middle of the last volume damages data stored there.
  last[last.size() / 2] ^= 0xFF;
  qoxpack::write_file(names.back(), last);
  PtyChild failed;
  ASSERT_TRUE(start(failed, first, {"/s"}));
  EXPECT_NE(failed.wait_exit(), 0);
  shown = percents_shown(failed.raw_screen());
  // A failed run must never show 100%, and its last line says the installation failed.
  for (unsigned p : shown) EXPECT_LT(p, 100u);
  EXPECT_NE(failed.screen().find("Installation in " + target + " failed"), std::string::npos)
      << failed.screen();
}

// A volume that was not there when the installation began, named at the
// prompt: its files join the count, so the last line has the bytes of the
// whole installation and the bar still never goes back.
TEST_F(Terminal, ProgressCountsAVolumeNamedAtThePrompt) {
  // 90000 + 80000 + 60000 = 230000 bytes, split into exactly two volumes of 120000.
  std::vector<Entry> entries = {file_entry("first.bin", noise(90000, 1)),
                                file_entry("second.bin", noise(80000, 2)),
                                file_entry("last.bin", noise(60000, 3))};
  qoxpack::MainOptions main;
  qoxpack::PackOptions pack;
  pack.method = "store";
  std::vector<std::vector<uint8_t>> volumes;
  std::string error;
  ASSERT_TRUE(qoxpack::pack_archive(entries, {}, false, main, pack, 120000, volumes, error)) << error;
  ASSERT_EQ(volumes.size(), 2u);
  std::string first = dir / "setup.part1.exe";
  qoxpack::write_file(first, qoxpack::build_installer(module_bytes(), "", volumes[0]), true);
  std::string usb = dir / "usb";
  mkdir(usb.c_str(), 0755);
  // The second volume sits in another folder under a different name, so the installer does not
  // find it beside the first and asks for it.
  std::string moved = usb + "/setup.part2.qox";
  qoxpack::write_file(moved, volumes[1]);

  PtyChild child;
  ASSERT_TRUE(start(child, first, {"/s"}));
  ASSERT_TRUE(child.wait_for("Next volume is required: ")) << child.screen();
  // Ctrl-U clears the offered answer before the path is typed. The named volume's files join the
  // count, so the summary has all 230,000 bytes.
  child.type(std::string(kClearLine) + moved + "\r");
  EXPECT_EQ(child.wait_exit(), 0) << child.screen();
  std::vector<unsigned> shown = percents_shown(child.raw_screen());
  for (size_t i = 1; i < shown.size(); ++i) EXPECT_LE(shown[i - 1], shown[i]) << "went back at " << i;
  EXPECT_NE(child.screen().find("Installed in " + target + " (230,000 bytes)"), std::string::npos)
      << child.screen();
}

// The texts written for the Windows dialog have terminal words of their own.
TEST_F(Terminal, DialogTextsAreWordedForTheTerminal) {
  // A file named blocker stands where an entry's folder must go, so blocker/x.txt cannot be
  // created while ok.txt can.
  qoxpack::write_file(target + "/blocker", bytes_of("a file where a folder must go"));
  std::string setup = installer("", {file_entry("ok.txt", "ok"), file_entry("blocker\\x.txt", "x")});
  PtyChild child;
  ASSERT_TRUE(start(child, setup));
  ASSERT_TRUE(child.wait_for("Destination folder: ")) << child.screen();
  child.type("\r");
  ASSERT_TRUE(child.wait_for("Press Enter to close: ")) << child.screen();
  child.type("\r");
  // Code 9 is the code these runs end with when a file cannot be created; the close prompt must be
  // answered first.
  EXPECT_EQ(child.wait_exit(), 9) << child.screen();
  std::string screen = child.screen();
  // None of these words from the Windows dialog may appear on the terminal.
  for (const char* windows :
       {"Install button", "Browse button", "[ Close ]", "reboot Windows", "information window"})
    EXPECT_EQ(screen.find(windows), std::string::npos) << windows << "\n" << screen;
  EXPECT_NE(screen.find("Some files could not be created.\nCheck the messages above"), std::string::npos)
      << screen;
  EXPECT_NE(screen.find("! Cannot create blocker/x.txt"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Installation in " + target + " failed"), std::string::npos) << screen;

  // A translation of the terminal's own text applies as any other.
  std::string block = qoxpack::translation_block(
      {{qoxpack::translation_key('s', "", "Press Enter to close: "), "Mit Enter schliessen: "}});
  // The terminal's own prompt is translated through the same key scheme as the dialog texts.
  std::string translated = installer("", {file_entry("blocker\\x.txt", "x")}, block);
  PtyChild german;
  ASSERT_TRUE(start(german, translated));
  ASSERT_TRUE(german.wait_for("Destination folder: ")) << german.screen();
  german.type("\r");
  ASSERT_TRUE(german.wait_for("Mit Enter schliessen: ")) << german.screen();
  german.type("\r");
  EXPECT_EQ(german.wait_exit(), 9) << german.screen();
}

// A plain license keeps its lines and its "<...>"; a long one is paged.
TEST_F(Terminal, PlainLicenseIsShownAsWrittenAndPaged) {
  // The license has angle brackets that must stay as written, and 60 "Term" lines, more than one
  // screen, so it is paged.
  std::string license =
      "Copyright (C) the authors <https://example.org/license>\n\nSee <https://example.org>.\n";
  for (int i = 1; i <= 60; ++i) license += "Term " + std::to_string(i) + "\n";
  std::string setup =
      installer("License=Terms\n{\n" + license + "}\nText=Read <this> first\nText=then go on\n",
                {file_entry("a.txt", "a")});
  PtyChild child;
  ASSERT_TRUE(start(child, setup));
  ASSERT_TRUE(
      child.wait_for("Copyright (C) the authors <https://example.org/license>\n\nSee <https://example.org>.\n"
                     "Term 1\n"))
      << child.screen();
  ASSERT_TRUE(child.wait_for("-- More --")) << child.screen();
  // The last term must not show before the user asks for more.
  EXPECT_EQ(child.screen().find("Term 60"), std::string::npos) << "the whole text at once";
  // Space shows the next page.
  child.type(" ");
  ASSERT_TRUE(child.wait_for("Term 60")) << child.screen();
  ASSERT_TRUE(child.wait_for("[a] Accept  [d] Decline: ")) << child.screen();
  child.type("a\r");
  // The intro's Text lines, one a line, "<this>" kept.
  ASSERT_TRUE(child.wait_for("Read <this> first\nthen go on\n")) << child.screen();
  ASSERT_TRUE(child.wait_for("Destination folder: ")) << child.screen();
  child.type(kCtrlC);
  EXPECT_EQ(child.wait_exit(), 255) << child.screen();

  // An HTML license is still converted to plain text.
  std::string html =
      installer("License\n{\n<p>First <b>bold</b> part</p><p>Second</p>\n}\n", {file_entry("a.txt", "a")});
  // A license with HTML tags is converted: paragraphs become lines separated by a blank line, and
  // <b> is dropped.
  PtyChild converted;
  ASSERT_TRUE(start(converted, html));
  ASSERT_TRUE(converted.wait_for("First bold part\n\nSecond")) << converted.screen();
  ASSERT_TRUE(converted.wait_for("Decline: "));
  converted.type(kCtrlC);
  EXPECT_EQ(converted.wait_exit(), 255);
}

// `command` run by the shell with the installer's command line as "$@".
std::vector<std::string> through_shell(const std::string& command, const std::string& installer,
                                       const std::vector<std::string>& args) {
  // "sh" becomes $0 inside the command, so the installer's command line is exactly "$@". exec
  // means the redirection or limit in front of it applies to the installer itself, with no shell
  // left in between.
  std::vector<std::string> argv = {"/bin/sh", "-c", command, "sh"};
  for (const auto& word : command_line(installer, args)) argv.push_back(word);
  return argv;
}

// Splits on '\n'. A last line without a newline is kept, and a trailing newline adds no empty
// line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool is_bar(const std::string& line) {
  // Matches a whole line made only of a bar: brackets around '#' and spaces, then spaces, a number
  // and '%', such as "[###   ] 25%".
  static const std::regex bar(R"(\[[# ]+\] +[0-9]+%)");
  return std::regex_match(line, bar);
}

// On a terminal the log scrolls above one bar that is drawn again in place;
// when the output is a file, it holds the log lines and no bar at all.
TEST_F(Terminal, OneProgressBarBelowTheLogAndNoneInAFile) {
  std::vector<Entry> entries;
  // Twelve entries, f10.bin to f21.bin, each 30000 bytes of noise.
  for (int i = 0; i < 12; ++i)
    entries.push_back(file_entry("f" + std::to_string(10 + i) + ".bin", noise(30000, i)));
  std::string setup = installer("Overwrite=1\n", entries);

  PtyChild child;
  ASSERT_TRUE(start(child, setup, {"/s"}));
  EXPECT_EQ(child.wait_exit(), 0) << child.screen();
  std::vector<std::string> shown = lines_of(child.screen());
  while (!shown.empty() && shown.back().empty()) shown.pop_back();
  // Trailing empty lines were dropped, so the last line counted is the bar itself.
  size_t bars = 0;
  for (const auto& line : shown) bars += is_bar(line);
  EXPECT_EQ(bars, 1u) << child.screen();
  // From the bottom, the layout is the bar at 100%, the summary line above it, and above that the
  // twelve Extracting lines in archive order.
  ASSERT_GE(shown.size(), entries.size() + 2);
  EXPECT_TRUE(is_bar(shown.back()) && shown.back().find("100%") != std::string::npos) << child.screen();
  EXPECT_EQ(shown[shown.size() - 2].rfind("Installed in " + target, 0), 0u) << child.screen();
  for (size_t i = 0; i < entries.size(); ++i)
    EXPECT_EQ(shown[shown.size() - 2 - entries.size() + i], "Extracting " + entries[i].name)
        << child.screen();
  // More readings than entries in the raw stream means the bar was drawn again after each log
  // line, not once.
  EXPECT_GT(percents_shown(child.raw_screen()).size(), entries.size()) << "drawn again after each line";

  std::string out = dir / "out.txt";
  PtyChild to_file;
  // Through the shell, stdout goes to a file while the pseudo-terminal stays the installer's
  // controlling terminal.
  ASSERT_TRUE(to_file.start(through_shell("exec \"$@\" > " + out, setup, {"/s"}), target, env));
  EXPECT_EQ(to_file.wait_exit(), 0) << to_file.screen();
  std::string written = slurp(out);
  // find_first_of looks for any one of '\r', ESC and '['. So the file must hold no carriage
  // return, no escape sequence and no bar bracket.
  EXPECT_EQ(written.find_first_of("\r\033["), std::string::npos) << written;
  EXPECT_NE(written.find("Extracting f10.bin\n"), std::string::npos) << written;
  EXPECT_NE(written.find("Installed in " + target), std::string::npos) << written;
}

// An entry in a folder: the existing file is found under its Linux name and
// both files are described.
TEST_F(Terminal, ReplacePromptDescribesAnExistingFileInAFolder) {
  mkdir((target + "/bin").c_str(), 0755);
  qoxpack::write_file(target + "/bin/tool.exe", bytes_of("old"));
  struct tm when {};
  // This is 2021-06-07 08:09 local time: tm_year 121 and tm_mon 5.
  when.tm_year = 121, when.tm_mon = 5, when.tm_mday = 7, when.tm_hour = 8, when.tm_min = 9,
  when.tm_isdst = -1;
  utimbuf times{mktime(&when), mktime(&when)};
  utime((target + "/bin/tool.exe").c_str(), &times);
  std::string setup = installer("", {file_entry("bin\\tool.exe", "new tool")});
  PtyChild child;
  ASSERT_TRUE(start(child, setup));
  ASSERT_TRUE(child.wait_for("Destination folder: "));
  child.type("\r");
  ASSERT_TRUE(child.wait_for("[c] Cancel: ")) << child.screen();
  child.type("y\r");
  EXPECT_EQ(child.wait_exit(), 0) << child.screen();
  // 3 bytes is "old" and 8 bytes is "new tool". Only the century of the new file's date is
  // checked.
  EXPECT_NE(child.screen().find(
                "The following file already exists\n  bin/tool.exe\n"
                "Would you like to replace the existing file\n  3 bytes, modified on 2021-06-07 08:09\n"
                "with this one ?\n  8 bytes, modified on 20"),
            std::string::npos)
      << child.screen();
  EXPECT_EQ(slurp(target + "/bin/tool.exe"), "new tool");
}

// Names have Linux separators on the screen and in the log file, and the
// summary counts its errors in words that agree with the number.
TEST_F(Terminal, NamesInLinuxFormAndErrorsCounted) {
  // One and two damaged entries check the singular and plural wording of the summary.
  const struct {
    int damaged;
    const char* summary;
  } cases[] = {{1, "failed with 1 error: see the messages above"},
               {2, "failed with 2 errors: see the messages above"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damaged);
    std::vector<Entry> entries = {file_entry("bin\\good.txt", "good")};
    for (int i = 0; i < c.damaged; ++i) {
      Entry bad = file_entry("bin\\bad" + std::to_string(i) + ".txt", "damaged contents");
      bad.crc_set = true;
      bad.crc_override = 0x12345678;
      entries.push_back(bad);
    }
    std::string setup = installer("Overwrite=1\n", entries);
    RunLog log;
    PtyChild child;
    // The run writes its log to a RunLog file so the log can be read after the run.
    ASSERT_TRUE(start(child, setup, {log.arg()}));
    ASSERT_TRUE(child.wait_for("Destination folder: "));
    child.type("\r");
    ASSERT_TRUE(child.wait_for("Press Enter to close: ")) << child.screen();
    child.type("\r");
    EXPECT_EQ(child.wait_exit(), 3) << child.screen();
    EXPECT_NE(child.screen().find("! CRC failed in bin/bad0.txt"), std::string::npos) << child.screen();
    EXPECT_NE(child.screen().find(c.summary), std::string::npos) << child.screen();
    RunResult r;
    log.read_into(r);
    EXPECT_NE(r.log.find("Extracting bin/good.txt\n"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("! CRC failed in bin/bad0.txt\n"), std::string::npos) << r.log;
    // No backslash anywhere in the log: every name, the bin folder included, is written the Linux
    // way.
    EXPECT_EQ(r.log.find('\\'), std::string::npos) << r.log;
  }
}

// A disk that fills up (here the file size limit): the question names the
// file the Linux way.
TEST_F(Terminal, WriteErrorPromptNamesTheFileInLinuxForm) {
  std::string setup = installer("", {file_entry("bin\\tool.exe", noise(400000, 7))});
  RunLog log;
  PtyChild child;
  // ulimit -f caps the size of any file the installer writes below the entry's 400000 bytes,
  // whichever block size the shell counts in. Writing the entry then fails as on a full disk.
  ASSERT_TRUE(child.start(through_shell("ulimit -f 200; exec \"$@\"", setup, {log.arg()}), target, env));
  ASSERT_TRUE(child.wait_for("Destination folder: ")) << child.screen();
  child.type("\r");
  ASSERT_TRUE(child.wait_for("[r]etry / [c]ancel: ")) << child.screen();
  EXPECT_NE(child.screen().find("Write error in the file bin/tool.exe"), std::string::npos) << child.screen();
  child.type("c\r");
  // A close prompt may follow the cancel; it is answered only if it appears.
  if (child.wait_for("Press Enter to close: ", 3000)) child.type("\r");
  EXPECT_NE(child.wait_exit(), 0) << child.screen();
  // The partly written file is removed after the cancel.
  EXPECT_FALSE(exists(target + "/bin/tool.exe"));
  RunResult r;
  log.read_into(r);
  EXPECT_EQ(r.log.find('\\'), std::string::npos) << r.log;
}

// The title is underlined as wide as it shows; the license's first page
// leaves the title and the caption on the screen (40 rows, the last one for
// the prompt), counting the rows its wrapped lines take.
TEST_F(Terminal, TitleUnderlineAndFirstPageFitTheScreen) {
  const std::string title = "\xE5\xAE\x89\xE8\xA3\x85\xE7\xA8\x8B\xE5\xBA\x8F Cafe\xCC\x81";  // 13 columns
  std::string license;
  // Forty clauses, each longer than the 40-column width, so every one wraps onto more than one
  // row.
  for (int i = 1; i <= 40; ++i)
    license += "Clause " + std::to_string(i) + " of these terms, which is long enough to be wrapped.\n";
  std::string setup = installer("Title=" + title + "\nLicense=Terms of use\n{\n" + license + "}\n",
                                {file_entry("a.txt", "a")});
  PtyChild child;
  ASSERT_TRUE(start(child, setup, {}, 40));
  ASSERT_TRUE(child.wait_for("-- More --")) << child.screen();
  std::string screen = child.screen();
  // The underline has 13 '=' for the 13 columns the title takes, not for its byte count.
  size_t top = screen.find(title + "\n" + std::string(13, '=') + "\n\nTerms of use\n\n");
  ASSERT_NE(top, std::string::npos) << screen;
  // From the title down there are at most 39 line breaks, the last row holding the prompt, and at
  // least 35, so the page is filled.
  EXPECT_LE(count_of(screen.substr(top), "\n"), 39u) << screen;
  EXPECT_GE(count_of(screen.substr(top), "\n"), 35u) << "the page is filled\n" << screen;
  // q leaves the pager and goes straight to the accept question.
  child.type("q");
  ASSERT_TRUE(child.wait_for("Decline: ")) << child.screen();
  child.type("d\r");
  ASSERT_TRUE(child.wait_for("The license was not accepted: nothing was installed.\n")) << child.screen();
  EXPECT_EQ(child.wait_exit(), 255) << child.screen();
}

}  // namespace
