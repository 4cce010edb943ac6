// Installer scripts stored as UTF-8 behind a byte-order mark: qoxpack writes
// them when asked, the module reads them back as UTF-8 (here, where the ANSI
// code page is UTF-8 itself, without the mark) and the script runs from its
// first command on, the mark not glued to the first command's name.
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/run_state.h"
#include "archive/comment.h"
#include "qoxpack_support.h"
#include "scripted_frontend.h"
#include "ui/script.h"

using UnicodeComment = QoxpackTest;

TEST_F(UnicodeComment, Utf8FormIsStoredBehindTheMarkAndReadWithout) {
  put("in/a.txt", "a");
  const std::string script = "Title=\xD0\x9F\xD1\x80\xD0\xB8 \xE5\xAE\x89\r\nPath=app\r\n";
  put("script.txt", script);
  ASSERT_EQ(
      pack({"--method", "store", "--comment-utf8", "--comment", "script.txt", "out.qox", "in/a.txt"}).code,
      0);
  std::string archive = get("out.qox");
  EXPECT_NE(archive.find("\xEF\xBB\xBF" + script), std::string::npos);
  int length = 0;
  char* text = ReadArchiveComment(run, run.files, "out.qox", &length);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text, size_t(length)), script);
  std::free(text);

  PackRun r = pack({"--comment-utf8", "--comment-utf16", "--comment", "script.txt", "out2.qox", "in/a.txt"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("--comment-utf8 and --comment-utf16 exclude each other"), std::string::npos) << r.err;
}

TEST_F(UnicodeComment, ModuleEditsNeedAModule) {
  put("in/a.txt", "a");
  for (const char* option : {"--icon", "--version-info", "--elevation"}) {
    PackRun r = pack({option, "x=y", "out.qox", "in/a.txt"});
    EXPECT_EQ(r.code, 2) << option;
    EXPECT_NE(r.err.find("they need --sfx"), std::string::npos) << r.err;
  }
  PackRun r = pack({"--sfx", "in/a.txt", "--version-info", "novalue", "out.qox", "in/a.txt"});
  EXPECT_NE(r.err.find("--version-info: \"novalue\" is not KEY=VALUE"), std::string::npos) << r.err;
  EXPECT_EQ(r.code, 2);
  // A module that is no Windows module cannot be edited: nothing is written.
  r = pack({"--sfx", "in/a.txt", "--elevation", "asInvoker", "out.qox", "in/a.txt"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("in/a.txt: not a Windows module"), std::string::npos) << r.err;
  EXPECT_FALSE(exists("out.qox"));
}

TEST(UnicodeScript, TheMarkIsNotPartOfTheFirstCommand) {
  RunContext run;
  ScriptedFrontEnd fe;
  ScopedFrontEnd scope(run, &fe);
  run = RunState{};
  RunScript(StageDialog, "\xEF\xBB\xBFTitle=\xE5\xAE\x89\xE8\xA3\x85\r\n", run);
  EXPECT_EQ(fe.caption, "\xE5\xAE\x89\xE8\xA3\x85");
  EXPECT_TRUE(run.Script.utf8);
  RunScript(StageDialog, "Title=plain\r\n", run);
  EXPECT_EQ(fe.caption, "plain");
  EXPECT_FALSE(run.Script.utf8);
}
