// The command line and the silent switch; the file object's rules.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/run_state.h"
#include "sys/disk_file.h"
#include "sys/error.h"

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
      {"\"C:\\setup.exe\" /S /q", true, " /S /q"},
      {"\"C:\\setup.exe /s", false, ""},  // unterminated program name: no switches
      {"setup.exe /q /s", true, " /q /s"},
      {"\"C:\\my dir /s\\setup.exe\" /q", false, " /q"},  // " /" inside the quoted name does not count
      {"\"C:\\setup.exe\" /a-s", false, " /a-s"},         // a hyphen after a letter is no candidate
  };
  for (const auto& c : cases) {
    RunState state;
    parse_command_line(c.line, state);
    EXPECT_EQ(state.SilentSwitch, c.silent) << c.line;
    EXPECT_EQ(state.SilentMode, c.silent ? 1 : 0) << c.line;
    EXPECT_STREQ(state.SetupSwitches, c.switches) << c.line;
  }
}

class DiskFileTest : public ::testing::Test {
 protected:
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
  DiskFile f;
  EXPECT_TRUE(f.seek_raw(5, os::SeekBegin)) << "no file: nothing to move";
  f.report_errors = false;
  EXPECT_EQ(f.tell(), -1);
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
  EXPECT_TRUE(f.truncate());
  EXPECT_EQ(f.length(), 30);
  EXPECT_TRUE(f.close());
}

TEST_F(DiskFileTest, CreatedFilesGoWhenAbandonedAndCloseCountGuardsThePosition) {
  {
    DiskFile f;
    ASSERT_TRUE(f.create_file(path("half.bin").c_str(), nullptr));
    f.write("abc", 3);
  }
  EXPECT_FALSE(exists(path("half.bin"))) << "a created file still open when its object goes is deleted";
  {
    DiskFile keep;
    ASSERT_TRUE(keep.create_file(path("kept.bin").c_str(), nullptr));
    keep.allow_delete = false;
    EXPECT_FALSE(keep.close_and_delete());
    EXPECT_TRUE(keep.is_open());
  }
  EXPECT_TRUE(exists(path("kept.bin")));
  {
    DiskFile opened;
    ASSERT_TRUE(opened.open_file(path("kept.bin").c_str(), nullptr));
  }
  EXPECT_TRUE(exists(path("kept.bin"))) << "an opened file is never deleted";

  DiskFile f;
  ASSERT_TRUE(f.create_file(path("pos.bin").c_str(), nullptr));
  f.write("0123456789", 10);
  int closes = f.close_count;
  {
    FilePositionSaver saver(f);
    f.close();
    EXPECT_TRUE(f.close()) << "closing a closed file is fine";
    EXPECT_EQ(f.close_count, closes + 2);
    ASSERT_TRUE(f.open_file(path("pos.bin").c_str(), nullptr));
    f.seek(7, os::SeekBegin);
  }
  EXPECT_EQ(f.tell(), 7) << "a saver made before a close does not move the file afterwards";

  DiskFile failed;
  ASSERT_TRUE(failed.create_file(path("c.bin").c_str(), nullptr));
  failed.close();
  EXPECT_FALSE(failed.open_file(path("missing.bin").c_str(), nullptr));
  EXPECT_FALSE(failed.created_here);
}

TEST_F(DiskFileTest, FatalPathClosesAndDeletesHalfWrittenFiles) {
  std::string half = path("half.bin"), done = path("done.bin");
  EXPECT_EXIT(
      {
        DiskFile finished;
        finished.open_file(path("done.bin").c_str(), nullptr);
        DiskFile partial;
        partial.create_file(half.c_str(), nullptr);
        partial.write("partial", 7);
        fatal_exit(WriteError);
      },
      ::testing::ExitedWithCode(5), "");
  EXPECT_FALSE(exists(half));
}

TEST_F(DiskFileTest, TableHoldsAtMost256Files) {
  int before = open_file_count();
  std::vector<std::unique_ptr<DiskFile>> files;
  for (int i = 0; i < 300; ++i) {
    files.push_back(std::make_unique<DiskFile>());
    std::string name = dir_ + "/f" + std::to_string(i);
    ASSERT_TRUE(files.back()->create_file(name.c_str(), nullptr));
  }
  EXPECT_EQ(open_file_count(), 256);
  files.clear();
  EXPECT_EQ(open_file_count(), before);
}
