// The command line and the silent switch; the file object's rules.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/run_module.h"
#include "app/run_state.h"
#include "platform/os_actions.h"
#include "platform/os_file.h"
#include "platform/os_misc.h"
#include "scripted_frontend.h"
#include "sys/disk_file.h"
#include "sys/error.h"
#include "ui/log.h"
#include "ui/prompts.h"
#include "ui/script.h"

// Each line is parsed into a fresh RunState. The cases show when /s counts as the silent switch:
// after a slash, or after a hyphen that follows a blank, outside double quotes, with the letter
// ending the switch, in either case. Everything after the program name, with its leading blank, is
// copied to SetupSwitches. A program name whose quote never closes yields no switches at all.
TEST(CommandLine, SilentSwitchAndSetupSwitches) {
  struct Case {
    const char* line;
    bool silent;
    const char* switches;
  } cases[] = {
      {"\"C:\\setup.exe\" /s", true, " /s"},
      {"\"C:\\setup.exe\" /x/s", true, " /x/s"},             // a slash needs no blank before it
      {"\"C:\\setup.exe\" /d -s", true, " /d -s"},           // the hyphen follows a blank
      {"\"C:\\setup.exe\" -s", false, ""},                   // no blank-slash pair before it
      {"\"C:\\setup.exe\" /d \"/s\"", false, " /d \"/s\""},  // inside double quotes
      {"\"C:\\setup.exe\" /sx", false, " /sx"},              // the letter must end the switch
      {"\"C:\\setup.exe\" /S /x", true, " /S /x"},
      {"\"C:\\setup.exe /s", false, ""},  // unterminated program name: no switches
      {"setup.exe /x /s", true, " /x /s"},
      {"\"C:\\my dir /s\\setup.exe\" /x", false, " /x"},  // " /" inside the quoted name does not count
      {"\"C:\\setup.exe\" /a-s", false, " /a-s"},         // a hyphen after a letter is no candidate
  };
  for (const auto& c : cases) {
    RunState state;
    parse_command_line(c.line, state);
    EXPECT_EQ(state.SilentSwitch, c.silent) << c.line;
    // SilentMode is an int here: the switch sets it to 1, and without the switch it stays 0.
    EXPECT_EQ(state.SilentMode, c.silent ? 1 : 0) << c.line;
    EXPECT_STREQ(state.SetupSwitches, c.switches) << c.line;
  }
}

// /q, /d=, /p=, /log=, /? or /help, and /l or /t are read into RunState. All of them stay in
// SetupSwitches except /p= with its value. Trace: in "/s /p=se cret /log=l.txt" the password ends
// at the blank, giving "se". The stray word "cret" is handed on, so the switches become " /s cret
// /log=l.txt".
TEST(CommandLine, OwnSwitchesAreTakenAndHandedOnButThePassword) {
  struct Case {
    const char* line;
    const char* switches;  // what setup programs get
    bool quiet, usage;
    const char* target;
    const char* password;
    const char* log;
    // CheckCommand stays 0 without /l or /t; of several, the last one read wins.
    char check;  // 'L' list, 'T' test
  } cases[] = {
      {"\"setup\" /q", " /q", true, false, "", "", "", 0},
      {"\"setup\" /s /Q /x", " /s /Q /x", true, false, "", "", "", 0},
      {"\"setup\" /q -s", " /q -s", true, false, "", "", "", 0},
      {"\"setup\" /d=C:\\App /x", " /d=C:\\App /x", false, false, "C:\\App", "", "", 0},
      {"\"setup\" /x /D=\"C:\\My App\" /y", " /x /D=\"C:\\My App\" /y", false, false, "C:\\My App", "", "",
       0},
      {"\"setup\" \"/d=/opt/my app\"", "", false, false, "/opt/my app", "", "", 0},
      // A password with a blank needs quotes: unquoted, its second word is no password.
      {"\"setup\" /s /p=se cret /log=l.txt", " /s cret /log=l.txt", false, false, "", "se", "l.txt", 0},
      {"\"setup\" /s /p=\"se cret\"", " /s", false, false, "", "se cret", "", 0},
      {"\"setup\" /?", " /?", false, true, "", "", "", 0},
      {"\"setup\" /x /HELP", " /x /HELP", false, true, "", "", "", 0},
      // Near misses are not ours.
      {"\"setup\" /qq /d /dest=x /p /logx=y", " /qq /d /dest=x /p /logx=y", false, false, "", "", "", 0},
      {"setup /q", " /q", true, false, "", "", "", 0},
      {"\"setup\" /l /x", " /l /x", false, false, "", "", "", 'L'},
      {"\"setup\" /T /p=pw", " /T", false, false, "", "pw", "", 'T'},
      {"\"setup\" /l /t", " /l /t", false, false, "", "", "", 'T'},  // the last one counts
      {"\"setup\" /list /test", " /list /test", false, false, "", "", "", 0},
  };
  for (const auto& c : cases) {
    RunState state;
    parse_command_line(c.line, state);
    EXPECT_STREQ(state.SetupSwitches, c.switches) << c.line;
    EXPECT_EQ(state.QuietMode, c.quiet) << c.line;
    // /q also raises the silent switch and sets SilentMode to 1, so the quiet cases check both.
    if (c.quiet) {
      EXPECT_TRUE(state.SilentSwitch && state.SilentMode == 1) << c.line;
    }
    EXPECT_EQ(state.UsageRequested, c.usage) << c.line;
    EXPECT_STREQ(state.TargetPath, c.target) << c.line;
    EXPECT_STREQ(state.GivenPassword, c.password) << c.line;
    EXPECT_STREQ(state.LogFilePath, c.log) << c.line;
    EXPECT_EQ(state.CheckCommand, c.check) << c.line;
  }
}

// final_exit_code keeps a non-Success code as it is. Success survives only if ExtractionDone is
// set. Without an extraction it becomes UserBreak when CancelState is 2, and FatalError when
// CancelState is 0.
TEST(RunEnd, SuccessNeedsAnExtractionThatRan) {
  RunContext run;
  struct Case {
    int code, cancel;
    bool extracted;
    int final_code;
  } cases[] = {
      {Success, 0, true, Success},    {Success, 0, false, FatalError},  // the dialog ended without Install
      {Success, 2, false, UserBreak}, {CorruptData, 1, true, CorruptData},
      {Warning, 0, false, Warning},  // the destination was not accessible
  };
  for (const auto& c : cases) {
    // The error left by the previous case is cleared before the next code is set. Assigning
    // RunState{} then resets the run fields, but the expectations rely on the code set just before
    // still reaching final_exit_code.
    run.reset_error_state();
    run.set_exit_code(c.code);
    run = RunState{};
    run.CancelState = c.cancel;
    run.ExtractionDone = c.extracted;
    EXPECT_EQ(final_exit_code(run), c.final_code) << c.code << " " << c.cancel << " " << c.extracted;
  }
  // Leaves the context clean, so a stale exit code does not reach later tests.
  run = RunState{};
  run.reset_error_state();
}

// A result of 0 returns normally. kDialogNotCreated ends the process with code 2, and the message
// shown must appear on stderr.
TEST(RunEnd, AStartDialogThatCannotBeMadeIsFatalAndSaysWhy) {
  RunContext run;
  check_start_dialog_result(run, 0);  // a dialog that ended normally
  EXPECT_EXIT(check_start_dialog_result(run, kDialogNotCreated), ::testing::ExitedWithCode(2),
              "installer window could not be created");
}

// An unattended run asks nobody: each question has its fixed answer, and the
// ones without a safe answer decline with the reason in the log.
class Unattended : public ::testing::Test {
 protected:
  RunContext run;
  ScriptedFrontEnd fe;
  // The scope makes fe the front end of run for the fixture's lifetime. fe.calls records every
  // call made to it, so an empty list proves nothing was shown.
  ScopedFrontEnd scope{run, &fe};
  // QuietMode is set, and any remembered password is cleared, so no answer carries over from an
  // earlier test.
  void SetUp() override {
    run = RunState{};
    run.QuietMode = true;
    clear_remembered_password(run);
  }
  void TearDown() override {
    run = RunState{};
    clear_remembered_password(run);
  }
};

// In quiet mode the replace question is answered 'Y' by default and 'N' once SkipAll is set.
// Neither answer reaches the front end or cancels the run.
TEST_F(Unattended, ReplaceFollowsTheScriptElseReplaces) {
  char name[kNameSize] = "/nonexistent/f.txt";
  EXPECT_EQ(run.AskReplace(name, nullptr, 1, 0), 'Y');
  run.SkipAll = true;  // Overwrite=2
  EXPECT_EQ(run.AskReplace(name, nullptr, 1, 0), 'N');
  EXPECT_TRUE(fe.calls.empty());
  EXPECT_EQ(run.CancelState, 0);
}

// The questions without an answer end the run; the log file says why.
TEST_F(Unattended, MissingPasswordOrVolumeEndsTheRunWithTheReason) {
  // mkstemp leaves an empty regular file with a single name, which open_run_log accepts. The
  // descriptor is closed because only the path is used.
  char log_name[] = "/tmp/qoxlog.XXXXXX";
  int fd = mkstemp(log_name);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_TRUE(open_run_log(run, log_name));
  char out[128];
  // No answer, and the run failed: the app layer ends it.
  EXPECT_EXIT(
      {
        if (!run.AskPassword(out, "secret.txt") && run.failure() == UserBreak) end_if_failed(run);
      },
      ::testing::ExitedWithCode(255), "");
  // Each EXPECT_EXIT body runs in its own child process, so both children append to the log opened
  // beforehand. The parent's quiet state is untouched by the first exit.
  char volume[kNameSize] = "setup.part2.qox";
  EXPECT_EXIT(
      {
        if (!run.AskNextVolume(volume) && run.failure() == UserBreak) end_if_failed(run);
      },
      ::testing::ExitedWithCode(255), "");
  std::string logged;
  if (FILE* f = std::fopen(log_name, "rb")) {
    char buf[1024];
    size_t n = std::fread(buf, 1, sizeof buf, f);
    logged.assign(buf, n);
    std::fclose(f);
  }
  unlink(log_name);
  // Each refusal is logged as a "! " line with its reason and name, then the exit line written by
  // end_if_failed.
  EXPECT_EQ(logged,
            "! No password given for an unattended run (use /p=PASSWORD): secret.txt\n"
            "Exit code 255 (cancelled)\n"
            "! The required volume is absent: setup.part2.qox\n"
            "Exit code 255 (cancelled)\n");

  // Once a password is given, AskPassword answers with it, still without calling the front end.
  set_given_password(run, "given");
  EXPECT_TRUE(run.AskPassword(out, "secret.txt"));
  EXPECT_STREQ(out, "given");
  EXPECT_TRUE(fe.calls.empty()) << "no prompt, no line";
}

// The log file is opened only as a regular file with no other name, never
// through a link and never blocking on a FIFO; a refusal says why. What it
// writes is one line a write, control characters escaped as on the terminal.
TEST(RunLog, OnlyARegularFileAndOneEscapedLineAWrite) {
  RunContext run;
  char tmpl[] = "/tmp/qoxrunlog.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  std::string target = dir + "/target", log = dir + "/run.log";
  {
    std::FILE* f = std::fopen(target.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("target\n", f);
    std::fclose(f);
  }
  // One name of each refused kind is placed next to the target: a symbolic link, a FIFO, a second
  // hard link to the target, and a directory. A path in a missing folder is added in the table
  // below.
  ASSERT_EQ(symlink(target.c_str(), (dir + "/link.log").c_str()), 0);
  ASSERT_EQ(mkfifo((dir + "/fifo.log").c_str(), 0600), 0);
  ASSERT_EQ(link(target.c_str(), (dir + "/hard.log").c_str()), 0);
  ASSERT_EQ(mkdir((dir + "/folder.log").c_str(), 0700), 0);
  struct Case {
    const char* name;
    const char* reason;
  } refused[] = {{"link.log", "it is a symbolic link"},
                 {"fifo.log", "it is not a regular file"},
                 {"hard.log", "it has other names (hard links)"},
                 {"folder.log", "Is a directory"},
                 {"missing/x.log", "No such file or directory"}};
  for (const auto& c : refused) {
    EXPECT_FALSE(open_run_log(run, (dir + "/" + c.name).c_str())) << c.name;
    // The reason comes from the last OS error, so open_run_log must leave it set on each refusal;
    // the last two are system texts.
    EXPECT_EQ(os::error_text(os::get_last_error()), c.reason) << c.name;
  }
  ASSERT_TRUE(open_run_log(run, log.c_str()));
  // The embedded newline and the control characters are written as \x escapes, so this call still
  // yields one line.
  write_run_log(run, "Extracting a\nExit code 0 (success)\x1b]0;title\x07\xc2\x9b.txt", false);
  // The true flag marks an error line, written with a "! " prefix. The bytes before 0x7f pass
  // through unchanged, while 0x7f itself is escaped.
  write_run_log(run, "Cannot create \xe6\x97\xa5\x7f", true);
  EXPECT_FALSE(open_run_log(run, "/nonexistent/log")) << "closes the one before";
  auto contents = [](const std::string& path) {
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
      char buf[1024];
      for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
      std::fclose(f);
    }
    return text;
  };
  // The target still reads "target\n", which shows that no refused open wrote through the link or
  // the hard link.
  std::string logged = contents(log), kept = contents(target);
  std::system(("rm -rf '" + dir + "'").c_str());
  EXPECT_EQ(logged,
            "Extracting a\\x0aExit code 0 (success)\\x1b]0;title\\x07\\xc2\\x9b.txt\n"
            "! Cannot create \xe6\x97\xa5\\x7f\n");
  EXPECT_EQ(kept, "target\n");
}

// Each test gets its own folder under /tmp, removed with rm -rf afterwards. exists() uses stat and
// so follows links.
class DiskFileTest : public ::testing::Test {
 protected:
  RunContext run;
  void SetUp() override {
    char tmpl[] = "/tmp/qoxfile.XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string path(const char* n) { return dir_ + "/" + n; }
  bool exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
  }
  std::string dir_;
};

TEST_F(DiskFileTest, SeeksTellsAndLength) {
  DiskFile f(run, run.files);
  // With no file open, seek_raw has nothing to move and reports success. Errors are silenced next
  // so that tell can return -1 quietly.
  EXPECT_TRUE(f.seek_raw(5, os::SeekBegin)) << "no file: nothing to move";
  f.set_report_errors(false);
  EXPECT_EQ(f.tell(), -1);
  // Trace on 100 bytes: end-10 gives 90; begin+50 and then current-10 give 40. length() reports
  // 100 but leaves the position at 40.
  ASSERT_TRUE(f.create_file(path("a.bin").c_str(), nullptr));
  std::string hundred(100, 'x');
  f.write(hundred.data(), 100);
  f.seek(-10, os::SeekEnd);
  EXPECT_EQ(f.tell(), 90);
  f.seek(50, os::SeekBegin);
  f.seek(-10, os::SeekCurrent);
  EXPECT_EQ(f.tell(), 40);
  EXPECT_EQ(f.length(), 100);
  EXPECT_EQ(f.tell(), 40) << "length keeps the position";
  char buf[200];
  f.seek(0, os::SeekEnd);
  EXPECT_EQ(f.read(buf, 10), 0) << "end of file is no error";
  f.seek(30, os::SeekBegin);
  // truncate cuts the file at the current position, here 30.
  EXPECT_TRUE(f.truncate());
  EXPECT_EQ(f.length(), 30);
  EXPECT_TRUE(f.close());
}

// A created file still open when its object is destroyed is deleted. set_allow_delete(false) makes
// close_and_delete fail and keeps the file open and on disk. A file reached through open_file is
// left alone.
TEST_F(DiskFileTest, CreatedFilesGoWhenAbandonedAndCloseCountGuardsThePosition) {
  {
    DiskFile f(run, run.files);
    ASSERT_TRUE(f.create_file(path("half.bin").c_str(), nullptr));
    f.write("abc", 3);
  }
  EXPECT_FALSE(exists(path("half.bin"))) << "a created file still open when its object goes is deleted";
  {
    DiskFile keep(run, run.files);
    ASSERT_TRUE(keep.create_file(path("kept.bin").c_str(), nullptr));
    keep.set_allow_delete(false);
    EXPECT_FALSE(keep.close_and_delete());
    EXPECT_TRUE(keep.is_open());
  }
  EXPECT_TRUE(exists(path("kept.bin")));
  {
    DiskFile opened(run, run.files);
    ASSERT_TRUE(opened.open_file(path("kept.bin").c_str(), nullptr));
  }
  EXPECT_TRUE(exists(path("kept.bin"))) << "an opened file is never deleted";

  DiskFile f(run, run.files);
  ASSERT_TRUE(f.create_file(path("pos.bin").c_str(), nullptr));
  f.write("0123456789", 10);
  // close_count rises on every close call, even on a file that is already closed.
  int closes = f.close_count();
  {
    // The saver records the position and the close count. Because the count changes before it is
    // destroyed, it leaves the file where the later seek put it.
    FilePositionSaver saver(f);
    f.close();
    EXPECT_TRUE(f.close()) << "closing a closed file is fine";
    EXPECT_EQ(f.close_count(), closes + 2);
    ASSERT_TRUE(f.open_file(path("pos.bin").c_str(), nullptr));
    f.seek(7, os::SeekBegin);
  }
  EXPECT_EQ(f.tell(), 7) << "a saver made before a close does not move the file afterwards";

  DiskFile failed(run, run.files);
  ASSERT_TRUE(failed.create_file(path("c.bin").c_str(), nullptr));
  failed.close();
  // After a failed open, created_here is false, so the earlier create no longer marks this object.
  EXPECT_FALSE(failed.open_file(path("missing.bin").c_str(), nullptr));
  EXPECT_FALSE(failed.created_here());
}

// In the child, fatal_exit with WriteError ends the process with code 5. The half-written file
// created by the still-open object must be gone afterwards.
TEST_F(DiskFileTest, FatalPathClosesAndDeletesHalfWrittenFiles) {
  std::string half = path("half.bin"), done = path("done.bin");
  EXPECT_EXIT(
      {
        DiskFile finished(run, run.files);
        finished.open_file(path("done.bin").c_str(), nullptr);
        DiskFile partial(run, run.files);
        partial.create_file(half.c_str(), nullptr);
        partial.write("partial", 7);
        fatal_exit(run, run.files, WriteError);
      },
      ::testing::ExitedWithCode(5), "");
  EXPECT_FALSE(exists(half));
}

TEST_F(DiskFileTest, FatalPathRemovesTheTemporaryFolder) {
  // TMPDIR points at the fixture folder so that the temporary folder is made inside it. Entering
  // it makes "part.bin" land there, and the exit code 99 tells a failed entry apart from the fatal
  // exit's 5.
  setenv("TMPDIR", dir_.c_str(), 1);
  EXPECT_EXIT(
      {
        run.TempFolderMode = true;
        RunScript(StageTempFolder, "TempMode", run);
        if (!os::enter_temp_folder(run.TempFolderPath)) std::_Exit(99);
        DiskFile partial(run, run.files);
        partial.create_file("part.bin", nullptr);
        partial.write("partial", 7);
        fatal_exit(run, run.files, WriteError);
      },
      ::testing::ExitedWithCode(5), "");
  unsetenv("TMPDIR");
  // rmdir succeeds only on an empty folder, so this proves fatal_exit removed the temporary folder
  // with its file.
  EXPECT_EQ(std::system(("rmdir '" + dir_ + "'").c_str()), 0)
      << "the folder made is gone, nothing else there";
  // Recreated so that TearDown still has a folder to remove.
  ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
}

// All 300 creates succeed, but the table counts only 256 of them. Destroying the objects brings
// the count back to its value before the test.
TEST_F(DiskFileTest, TableHoldsAtMost256Files) {
  int before = run.files.open_count();
  std::vector<std::unique_ptr<DiskFile>> files;
  for (int i = 0; i < 300; ++i) {
    files.push_back(std::make_unique<DiskFile>(run, run.files));
    std::string name = dir_ + "/f" + std::to_string(i);
    ASSERT_TRUE(files.back()->create_file(name.c_str(), nullptr));
  }
  EXPECT_EQ(run.files.open_count(), 256);
  files.clear();
  EXPECT_EQ(run.files.open_count(), before);
}
