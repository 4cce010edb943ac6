/*
 * These tests exercise the installer script module, from its text helpers through parsing to
 * running commands stage by stage. ReadScriptLine, SplitField, ReadTextBlock and UnescapeMessage
 * are checked on raw text. ParseScript is checked for the commands, fields, blocks, platform
 * prefixes and stage sets it keeps. RunScript applies the commands to a RunContext whose front end
 * is a ScriptedFrontEnd that records captions, destinations and message boxes. The fixtures reset
 * the run around each test, and ScriptInFolder also makes a fresh folder current so Delete and
 * TempMode act only inside it.
 */
#include "ui/script.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/run_state.h"
#include "platform/os_actions.h"
#include "platform/os_misc.h"
#include "scripted_frontend.h"
#include "ui/actions.h"

namespace {

// Any temporary folder is removed while its path is still in the run. The heap texts are freed
// before RunState{} overwrites their pointers, and the license caption is reset by its own call.
void reset_run(RunContext& run) {
  RemoveTempFolder(run);
  std::free(run.IntroText);
  std::free(run.LicenseText);
  run = RunState{};
  reset_license_caption(run);
}

// lstat judges a symbolic link by itself, not by its target.
bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A failed ASSERT here leaves only this helper, but it still marks the calling test as failed.
void touch(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fputs("x", f);
  std::fclose(f);
}

class Script : public ::testing::Test {
 protected:
  RunContext run;
  ScriptedFrontEnd fe;
  ScopedFrontEnd scope{run, &fe};
  void SetUp() override { reset_run(run); }
  void TearDown() override { reset_run(run); }
  // Runs the same script text once per listed stage, in list order, against the same run.
  void stages(const std::string& script, std::initializer_list<int> list) {
    for (int s : list) RunScript(s, script.c_str(), run);
  }
};

// A fresh folder that is the current folder during the test.
class ScriptInFolder : public Script {
 protected:
  std::string folder_, saved_;
  void SetUp() override {
    Script::SetUp();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The old working folder is saved so TearDown can return to it before deleting the test
    // folder.
    saved_ = cwd;
    char name[] = "/tmp/qox_script_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder_ = name;
    ASSERT_EQ(chdir(folder_.c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(saved_.c_str()), 0);
    os::delete_tree(folder_.c_str());
    Script::TearDown();
  }
};

}  // namespace

// Any of CRLF, LF or CR ends a line, and only one ending is consumed, so "\r\n\r\nNext" leaves
// "\r\nNext". The name and value split at the first '=' with their blanks kept. A line without '='
// reports no value. %VAR% is expanded in the value only; without a value buffer the whole line
// stays unexpanded.
TEST(ScriptLine, LineEndsValuesAndExpansion) {
  setenv("QOX_SCRIPT_VAR", "expanded", 1);
  struct Case {
    const char* text;
    bool with_value;
    const char* line;
    const char* value;
    bool has_value;
    const char* rest;
  } cases[] = {
      {"Title=A\r\nNext", true, "Title", "A", true, "Next"},
      {"Title=A\nNext", true, "Title", "A", true, "Next"},
      {"Title=A\rNext", true, "Title", "A", true, "Next"},
      {"Title=A\r\n\r\nNext", true, "Title", "A", true, "\r\nNext"},
      {" Title = x=y ", true, " Title ", " x=y ", true, ""},
      {"Silent", true, "Silent", "", false, ""},
      {"Setup=%QOX_SCRIPT_VAR%\\a", true, "Setup", "expanded\\a", true, ""},
      {"a=%QOX_SCRIPT_VAR%", false, "a=%QOX_SCRIPT_VAR%", "", false, ""},
  };
  for (const auto& c : cases) {
    char line[kScriptLineSize], value[kScriptLineSize];
    bool has = true;
    const char* next =
        ReadScriptLine(c.text, line, c.with_value ? value : nullptr, c.with_value ? &has : nullptr);
    ASSERT_NE(next, nullptr) << c.text;
    EXPECT_STREQ(line, c.line) << c.text;
    if (c.with_value) {
      EXPECT_STREQ(value, c.value) << c.text;
      EXPECT_EQ(has, c.has_value) << c.text;
    }
    EXPECT_STREQ(next, c.rest) << c.text;
  }
  char line[kScriptLineSize], value[kScriptLineSize];
  // Empty or null text gives nullptr, which ends a reading loop.
  EXPECT_EQ(ReadScriptLine("", line, value, nullptr), nullptr);
  EXPECT_EQ(ReadScriptLine(nullptr, line, value, nullptr), nullptr);
}

// The line buffer takes at most kScriptLineSize-1 characters. "Title=" uses 6 of them and the
// value keeps the rest. The remainder of the long line is skipped, so the next call starts at
// "Next".
TEST(ScriptLine, OverlongLineIsCutAndTheNextLineFollows) {
  std::string text = "Title=" + std::string(6000, 'v') + "\nNext";
  char line[kScriptLineSize], value[kScriptLineSize];
  bool has = false;
  const char* next = ReadScriptLine(text.c_str(), line, value, &has);
  EXPECT_STREQ(line, "Title");
  EXPECT_EQ(std::strlen(value), kScriptLineSize - 1 - 6);
  EXPECT_STREQ(next, "Next");
}

// Commas separate fields. Blanks and tabs after a comma are skipped, while trailing blanks stay
// ("a "). A quoted field may hold commas, and a doubled quote yields one quote. A quote inside
// unquoted text stays as it is.
TEST(ScriptField, SplittingRules) {
  struct Case {
    const char* value;
    const char* fields[4];
  } cases[] = {
      {"a,b,c", {"a", "b", "c", ""}},
      {"a ,\t  b", {"a ", "b", "", ""}},
      {"\"x,y\",z", {"x,y", "z", "", ""}},
      {"say \"\"hi\"\"", {"say \"hi\"", "", "", ""}},
      {"\"\",b", {"", "b", "", ""}},
      {"\"\"", {"", "", "", ""}},
      {"\"\"x", {"\"x", "", "", ""}},
      {"\"a\"\"b\"", {"a\"b", "", "", ""}},
      {"lone \" quote,b", {"lone \" quote", "b", "", ""}},
      {"", {"", "", "", ""}},
  };
  for (const auto& c : cases) {
    const char* p = c.value;
    for (const char* expected : c.fields) {
      char field[kScriptLineSize] = "junk";
      p = SplitField(p, field);
      EXPECT_STREQ(field, expected) << c.value;
    }
    // After the last field SplitField returns nullptr, and further calls on nullptr give empty
    // fields, as the four-field loop shows.
    EXPECT_EQ(p, nullptr) << c.value;
  }
  std::string longer(5000, 'f');
  char field[kScriptLineSize];
  // A field longer than the buffer is cut at kScriptLineSize-1 characters, and a pointer to the
  // rest is still returned.
  EXPECT_NE(SplitField(longer.c_str(), field), nullptr);
  EXPECT_EQ(std::strlen(field), kScriptLineSize - 1);
}

TEST(ScriptText, BlocksAndUnescape) {
  // Leading "{" lines open the block and "}" ends it. Trailing blanks are trimmed and each line
  // ends in CRLF. Without braces the text runs to its end, and a "{" after the first line is plain
  // text. The result is heap memory that the caller frees.
  char* block = ReadTextBlock("{\r\n{\r\nHello   \r\nWorld\r\n}\r\nafter\r\n");
  EXPECT_STREQ(block, "Hello\r\nWorld\r\n");
  std::free(block);
  block = ReadTextBlock("No braces\nto the end");
  EXPECT_STREQ(block, "No braces\r\nto the end\r\n");
  std::free(block);
  block = ReadTextBlock("first\n{ not skipped\n}");
  EXPECT_STREQ(block, "first\r\n{ not skipped\r\n");
  std::free(block);
  std::string big;
  for (int i = 0; i < 1000; ++i) big += std::string(99, 'b') + "\n";
  block = ReadTextBlock(big.c_str());
  // 1000 lines of 100 bytes exceed the block size, so the result is cut at kScriptBlockSize-1.
  EXPECT_EQ(std::strlen(block), kScriptBlockSize - 1);
  std::free(block);

  // "\n" becomes a newline and "\\" a single backslash; any other escape is kept as written.
  char text[] = "a\\nb\\\\n\\x";
  UnescapeMessage(text);
  EXPECT_STREQ(text, "a\nb\\n\\x");
}

TEST_F(ScriptInFolder, ParsedOnceWithoutTouchingAnything) {
  touch(folder_ + "/a.tmp");
  const char* text =
      "Delete=*.tmp\r\nShortcut=D,\"bin\\tool\", Tools ,Desc\r\nTempMode=Go?@Cap\r\nUnknown=1\r\n"
      "ExtSign\r\nLicense=Terms\r\n{\r\nRead me.\r\n}\r\nSetup=./missing\r\n";
  // Parsing has no side effects: the file stays, the front end gets no call, and no temporary
  // folder is set. The Unknown and ExtSign lines produce no command, which is why five remain.
  ParsedScript script = ParseScript(text);
  EXPECT_TRUE(exists(folder_ + "/a.tmp"));
  EXPECT_TRUE(fe.calls.empty());
  EXPECT_FALSE(run.TempFolderMode);
  EXPECT_EQ(run.TempFolderPath[0], 0);
  struct Expected {
    ScriptWord word;
    const char* value;
    std::vector<int> stages;
  } expected[] = {
      {CmdDelete, "*.tmp", {StageBeforeExtract}},
      {CmdShortcut, "D,\"bin\\tool\", Tools ,Desc", {StageAfterExtract}},
      {CmdTempMode, "Go?@Cap", {StagePrepare, StageTempFolder}},
      {CmdLicense, "Terms", {StageLicense}},
      {CmdSetup, "./missing", {StageSetup}},
  };
  ASSERT_EQ(script.commands.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const ScriptCommand& c = script.commands[i];
    EXPECT_EQ(c.word, expected[i].word) << i;
    EXPECT_EQ(c.value, expected[i].value) << i;
    // Every stage from StageDialog through StagePrepare must run the command exactly when it is in
    // its expected list.
    for (int stage = StageDialog; stage <= StagePrepare; ++stage)
      EXPECT_EQ(c.runs_at(stage),
                std::count(expected[i].stages.begin(), expected[i].stages.end(), stage) == 1)
          << i << " at stage " << stage;
  }
  EXPECT_EQ(script.commands[1].fields[1], "bin\\tool");
  EXPECT_EQ(script.commands[1].fields[2], "Tools ");
  EXPECT_EQ(script.commands[1].fields[3], "Desc");
  EXPECT_EQ(script.commands[3].block, "Read me.\r\n");
  // Walking the list again is the same as parsing again: the commands hold no
  // state of a previous pass.
  run.Script = script;
  RunScript(StageBeforeExtract, run.Script, run);
  EXPECT_FALSE(exists(folder_ + "/a.tmp"));
}

// Which lines each platform keeps: a platform line replaces every plain line
// of its word there, the other platform's lines are dropped, and an unknown
// prefix makes a line of no command.
TEST(ScriptPlatforms, PlatformLinesReplaceThePlainOnes) {
  // On Linux, the Linux.Shortcut line replaces both plain Shortcut lines, and Linux.Text keeps its
  // block with an empty value. On Windows, windows.setup, matched without regard to case, replaces
  // Setup=plain. Mac.Title, Linux.Bogus and the bare "Windows." prefix give no command on either
  // platform.
  const char* text =
      "Title=Plain\nShortcut=D,a\nShortcut=P,b\nLinux.Shortcut=D,c\nwindows.setup=setup.exe\n"
      "Setup=plain\nLinux.Path=/opt/x\nMac.Title=no\nLinux.Bogus=1\nWindows.\nLinux.Text\n{\nL\n}\n";
  struct Case {
    ScriptPlatform platform;
    std::vector<std::string> kept;  // word initial and value
  } cases[] = {
      {ScriptPlatform::Linux, {"Ti:Plain", "Sh:D,c", "Se:plain", "Pa:/opt/x", "Te:"}},
      {ScriptPlatform::Windows, {"Ti:Plain", "Sh:D,a", "Sh:P,b", "Se:setup.exe"}},
  };
  for (const auto& c : cases) {
    ParsedScript script = ParseScript(text, c.platform);
    std::vector<std::string> kept;
    for (const ScriptCommand& command : script.commands)
      kept.push_back(std::string(ScriptCommandWord(command.word)).substr(0, 2) + ":" + command.value);
    EXPECT_EQ(kept, c.kept) << int(c.platform);
  }
  ParsedScript linux_script = ParseScript(text, ScriptPlatform::Linux);
  EXPECT_EQ(linux_script.commands.back().block, "L\r\n");
  EXPECT_EQ(linux_script.commands.back().platform, ScriptPlatform::Linux);
  ScriptPlatform platform;
  // The prefix is matched without regard to case. A second prefix, or an empty one before the dot,
  // gives CmdNone.
  EXPECT_EQ(FindScriptWord("LINUX.PRESETUP", &platform), CmdPresetup);
  EXPECT_EQ(platform, ScriptPlatform::Linux);
  EXPECT_EQ(FindScriptWord("Linux.Linux.Setup", &platform), CmdNone);
  EXPECT_EQ(FindScriptWord(".Setup", &platform), CmdNone);
}

TEST_F(Script, CommandWordsAndStages) {
  // Words match without regard to case, but a blank before '=' makes the line unknown, so the
  // caption stays "Lower". Lines starting with ';' are comments.
  stages("title=Lower\r\nTitle =Blank before\r\n;Title=comment\r\n", {StageDialog});
  EXPECT_EQ(fe.caption, "Lower");
  fe.caption.clear();
  stages("Title=Wrong stage", {StagePrepare, StageTempFolder, StageBeforeExtract, StageLicense, StagePresetup,
                               StageAfterExtract, StageSetup});
  EXPECT_EQ(fe.caption, "");
  // An empty Title still sets the caption, to an empty string.
  stages("Title=", {StageDialog});
  EXPECT_EQ(fe.calls.back(), "caption: ");
  RunScript(StageDialog, nullptr, run);
  // SavePath acts at StagePrepare, not StageDialog, and a null script does nothing.
  stages("SavePath\nExtSign=x", {StageDialog});
  EXPECT_FALSE(run.RememberPath);
  stages("SAVEPATH", {StagePrepare});
  EXPECT_TRUE(run.RememberPath);
}

// The table is the rule. Silent with no value or a non-numeric value gives 2, and TempMode alone
// also gives 2. The order of lines matters, as the pairs show. Silent=0 cannot undo the /s switch
// but can undo TempMode. Overwrite alone sets OverwriteAll and Overwrite=2 sets SkipAll.
TEST_F(Script, SilentAndOverwriteAcrossStages) {
  struct Case {
    const char* script;
    bool switch_silent;
    int silent;
    bool overwrite_all, skip_all;
  } cases[] = {
      {"Silent", false, 2, false, false},
      {"Silent=1", false, 1, false, false},
      {"Silent=x", false, 2, false, false},
      {"Silent=5\nSilent=3", false, 3, false, false},
      {"Silent=1\nSilent=3", false, 1, false, false},
      {"Silent=0", true, 1, false, false},
      {"TempMode", false, 2, false, false},
      {"TempMode\nSilent=0", false, 0, false, false},
      {"Overwrite", false, 0, true, false},
      {"Overwrite=2", false, 0, false, true},
      {"Overwrite=2\nOverwrite=7", false, 0, false, true},
      {"Overwrite=1\nOverwrite=0", false, 0, false, false},
  };
  for (const auto& c : cases) {
    reset_run(run);
    if (c.switch_silent) run.SilentMode = 1, run.SilentSwitch = true;
    stages(c.script, {StagePrepare, StageDialog});
    EXPECT_EQ(run.SilentMode, c.silent) << c.script;
    EXPECT_EQ(run.OverwriteAll, c.overwrite_all) << c.script;
    EXPECT_EQ(run.SkipAll, c.skip_all) << c.script;
  }
  // A value from the replace prompt is set again by the script at each pass.
  reset_run(run);
  // SkipAll stands in for an answer from the replace prompt. Overwrite=1 run at StageAfterExtract
  // sets both flags again.
  run.SkipAll = true;
  stages("Overwrite=1", {StageAfterExtract});
  EXPECT_TRUE(run.OverwriteAll);
  EXPECT_FALSE(run.SkipAll);
}

// A plain name goes under the program files folder, joined with '/'. A ".\" or "./" prefix leaves
// a name relative to the current folder. Quotes are stripped even when unterminated, and UNC or
// absolute paths are kept as they are. Each run sets exactly one destination and DefaultPath.
TEST_F(Script, PathForms) {
  char base[kNameSize];
  ASSERT_TRUE(os::program_files_folder(base, sizeof base));
  std::string pf = base;
  struct Case {
    const char* value;
    std::string destination;
  } cases[] = {
      {"Company\\App", pf + "/Company\\App"},
      {".\\sub", "sub"},
      {"./sub", "sub"},
      {"\"E:\\Apps\"", "E:\\Apps"},
      {"\"E:\\Apps", "E:\\Apps"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"/srv/app", "/srv/app"},
      {"", pf + "/"},
  };
  for (const auto& c : cases) {
    reset_run(run);
    fe.destinations.clear();
    stages(std::string("Path=") + c.value, {StageDialog});
    EXPECT_EQ(fe.destination, c.destination) << c.value;
    EXPECT_EQ(run.DefaultPath, c.destination) << c.value;
    ASSERT_EQ(fe.destinations.size(), 1u) << c.value;
  }
}

TEST_F(Script, TextCommandsAndBlocks) {
  // Run at three stages, the two Text lines still appear once, joined with <br>.
  stages("Text=A\nText=B", {StagePrepare, StageDialog, StageTempFolder});
  EXPECT_STREQ(run.IntroText, "A<br>B");
  reset_run(run);
  // An empty Text= adds an empty part. The following block is trimmed per line, with CRLF endings.
  stages("Text=\nText\n{\nHello   \nWorld\n}\n", {StageDialog});
  EXPECT_STREQ(run.IntroText, "<br>Hello\r\nWorld\r\n");
}

TEST_F(Script, LicenseBlocksAndCommandLinesInsideThem) {
  const char* script =
      "License=Terms\r\n{\r\nTitle=From the license\r\nPlease read.\r\n}\r\n"
      "License\r\n{\r\nSecond text\r\n}\r\n";
  // Before StageLicense no license text is stored. The Title line inside the block is still read
  // as a command at StageDialog.
  stages(script, {StagePrepare, StageDialog});
  EXPECT_EQ(run.LicenseText, nullptr);
  EXPECT_EQ(fe.caption, "From the license");  // the block line acts as a command
  stages(script, {StageLicense});
  // The caption comes from the only License line that has a value, while the text comes from the
  // last block.
  EXPECT_STREQ(license_caption(run), "Terms");  // the second command has no value
  EXPECT_STREQ(run.LicenseText, "Second text\r\n");
}

// StagePrepare only turns TempFolderMode on. StageTempFolder makes a folder named from QoxSFX
// under the temp path and sets it as the destination. With a value it asks one box: "a@b,c" gives
// caption "c", a trailing '@' splits nothing, and "\n" is unescaped. An empty value or the /s
// switch asks nothing.
TEST_F(Script, TempModeFolderAndQuestionForms) {
  char temp[kNameSize];
  ASSERT_TRUE(os::temp_path(temp, sizeof temp));
  struct Case {
    const char* value;
    bool silent_switch;
    const char* box;  // expected call, or null for no question
  } cases[] = {
      {"Install now?@Setup", false, "box 1: Setup|Install now?"},
      {"Question,Caption", false, "box 1: Caption|Question"},
      {"Ask@", false, "box 1: |Ask@"},
      {"a@b,c", false, "box 1: c|a@b"},
      {"Line\\nTwo@Cap", false, "box 1: Cap|Line\nTwo"},
      {"", false, nullptr},
      {"Question@Cap", true, nullptr},
  };
  for (const auto& c : cases) {
    reset_run(run);
    fe.calls.clear();
    fe.dialog_result = -1;
    run.SilentSwitch = c.silent_switch;
    std::string script = std::string("TempMode") + (c.value[0] ? "=" : "") + c.value;
    stages(script, {StagePrepare});
    EXPECT_TRUE(run.TempFolderMode);
    fe.box_answers.push_back(false);
    stages(script, {StageTempFolder});
    EXPECT_EQ(fe.destination.rfind(std::string(temp) + "QoxSFX", 0), 0u) << fe.destination;
    if (c.box) {
      ASSERT_FALSE(fe.calls.empty()) << c.value;
      EXPECT_EQ(fe.calls.front(), c.box);
      // The box answer comes from fe.box_answers, false here. Declining sets TempPromptDeclined
      // and CancelState 1, and makes the dialog result 1.
      EXPECT_TRUE(run.TempPromptDeclined);
      EXPECT_EQ(run.CancelState, 1);
      EXPECT_EQ(fe.dialog_result, 1);
    } else {
      EXPECT_TRUE(fe.calls.empty()) << c.value;
      EXPECT_FALSE(run.TempPromptDeclined);
    }
    fe.box_answers.clear();
  }
  reset_run(run);
  fe.box_answers.push_back(true);
  stages("TempMode=Go?@Cap", {StageTempFolder});
  EXPECT_FALSE(run.TempPromptDeclined);
  EXPECT_EQ(run.CancelState, 0);
}

TEST_F(ScriptInFolder, TempModeNeverTakesANameThatExists) {
  setenv("TMPDIR", folder_.c_str(), 1);
  // A folder and a file already hold the first two names, so the folder made must take another
  // name under the same prefix.
  ASSERT_EQ(mkdir((folder_ + "/QoxSFX0").c_str(), 0700), 0);
  touch(folder_ + "/QoxSFX1");
  stages("TempMode", {StageTempFolder});
  unsetenv("TMPDIR");
  EXPECT_EQ(fe.destination, run.TempFolderPath);
  EXPECT_EQ(fe.destination.rfind(folder_ + "/QoxSFX", 0), 0u) << fe.destination;
  EXPECT_NE(fe.destination, folder_ + "/QoxSFX0");
  EXPECT_NE(fe.destination, folder_ + "/QoxSFX1");
}

TEST_F(ScriptInFolder, DeleteMatchesInTheDestination) {
  for (const char* f : {"a.tmp", "b.TMP", "keep.txt", "c.tmp"}) touch(folder_ + "/" + f);
  ASSERT_EQ(mkdir((folder_ + "/d.tmp").c_str(), 0700), 0);
  touch(folder_ + "/d.tmp/inner");
  ASSERT_EQ(mkdir((folder_ + "/sub").c_str(), 0700), 0);
  touch(folder_ + "/sub/x.log");
  ASSERT_EQ(symlink("/", (folder_ + "/link.tmp").c_str()), 0);

  // Delete acts only at StageBeforeExtract, so the other stages must leave every file in place.
  stages("Delete=*.tmp\nDelete=sub\\*.log", {StagePrepare, StageDialog, StageAfterExtract, StageSetup});
  EXPECT_TRUE(exists(folder_ + "/a.tmp"));  // not the stage
  stages("Delete=*.tmp\nDelete=sub\\*.log", {StageBeforeExtract});
  EXPECT_FALSE(exists(folder_ + "/a.tmp"));
  EXPECT_FALSE(exists(folder_ + "/c.tmp"));
  EXPECT_FALSE(exists(folder_ + "/d.tmp"));
  // The link is removed itself, and its target "/" is not walked, as "/bin" still existing shows.
  EXPECT_FALSE(exists(folder_ + "/link.tmp"));
  EXPECT_TRUE(exists("/bin"));
  EXPECT_FALSE(exists(folder_ + "/b.TMP"));  // masks ignore case, as everywhere in the module
  EXPECT_TRUE(exists(folder_ + "/keep.txt"));
  // A backslash in the mask works as a folder separator; the matched file goes but its folder
  // stays.
  EXPECT_FALSE(exists(folder_ + "/sub/x.log"));
  EXPECT_TRUE(exists(folder_ + "/sub"));
}

TEST_F(ScriptInFolder, DeleteRefusesMasksThatLeaveTheDestination) {
  ASSERT_EQ(mkdir((folder_ + "/dest").c_str(), 0700), 0);
  touch(folder_ + "/outside.tmp");
  touch(folder_ + "/dest/inside.tmp");
  ASSERT_EQ(chdir((folder_ + "/dest").c_str()), 0);
  std::string absolute = "Delete=" + folder_ + "/*.tmp";
  // Masks reaching the parent, absolute paths, a leading backslash, a drive letter and a bare ".."
  // are all refused, so nothing outside dest and not dest itself is touched.
  for (std::string line : {std::string("Delete=..\\*.tmp"), std::string("Delete=../*.tmp"),
                           std::string("Delete=x\\..\\..\\*.tmp"), absolute, std::string("Delete=\\*.tmp"),
                           std::string("Delete=C:*.tmp"), std::string("Delete=..")})
    stages(line, {StageBeforeExtract});
  EXPECT_TRUE(exists(folder_ + "/outside.tmp"));
  EXPECT_TRUE(exists(folder_ + "/dest"));
  EXPECT_TRUE(exists(folder_ + "/dest/inside.tmp"));
  // "..x*.tmp" is only a name starting with dots, so it is not refused; the second mask then
  // deletes the file inside dest.
  stages("Delete=..x*.tmp\nDelete=*.tmp", {StageBeforeExtract});
  EXPECT_FALSE(exists(folder_ + "/dest/inside.tmp"));
}
