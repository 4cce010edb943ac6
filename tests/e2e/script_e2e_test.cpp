// The archive comment as installer script steering real runs: destination,
// overwrite behaviour, temporary folder with a setup program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "harness.h"
#include "qoxpack/pack.h"

using namespace e2e;

namespace {

std::vector<uint8_t> scripted(const std::string& script, std::vector<qoxpack::Entry> entries,
                              bool utf16 = false, const char* method = "lz") {
  qoxpack::MainOptions main;
  qoxpack::PackOptions pack;
  pack.method = method;
  std::vector<std::vector<uint8_t>> volumes;
  std::string error;
  EXPECT_TRUE(qoxpack::pack_archive(entries, bytes_of(script), utf16, main, pack, 0, volumes, error))
      << error;
  return volumes[0];
}

std::string text_of(const std::string& path) {
  std::string s;
  return read_text(path, s) ? s : "<missing>";
}

}  // namespace

TEST(Script, PathChoosesTheDestination) {
  for (bool utf16 : {false, true}) {
    TempDir dir;
    std::string dest = dir / "chosen dest";
    std::string script =
        "; comment line\r\nTitle=Path test\r\nPath=\"" + module_path(dest) + "\"\r\nSilent=1\r\n";
    mkdir((dir / "cwd").c_str(), 0755);
    RunResult r = run_installer(write_installer(dir, scripted(script, {file_entry("a\\f.txt", "f")}, utf16)),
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
  EXPECT_EQ(seen.rfind(tmp + "/QoxSFX0\n", 0), 0u) << seen;
  EXPECT_NE(seen.find("--from-script /s /extra"), std::string::npos) << seen;
  EXPECT_NE(seen.find("payload.txt"), std::string::npos) << seen;
  EXPECT_FALSE(exists(tmp + "/QoxSFX0")) << "the temporary folder is removed after setup";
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
