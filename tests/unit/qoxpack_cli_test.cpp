// qoxpack's command line as a user meets it: what it refuses (and says), where
// help, version, progress and summary go, and script checking.
#include <cstdlib>
#include <cstring>

#include "archive/comment.h"
#include "qoxpack/script_check.h"
#include "qoxpack_support.h"

using QoxpackCli = QoxpackTest;

// Each case is a usage error: exit code 2, a "qoxpack: " message plus a hint to --help, nothing on
// stdout and no out.qox. The cases include an option needing a value given last (--sfx), a volume
// size below 65536, and -0, which is refused though -9 is accepted elsewhere.
TEST_F(QoxpackCli, BadInvocationsAreUsageErrorsThatWriteNothing) {
  put("in/a.txt", "a");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "no output name given"},
      {{"out.qox"}, "no input path given after the output name out.qox"},
      {{"-v", "out.qox", "in/a.txt"}, "unknown option -v"},
      {{"-V", "out.qox", "in/a.txt"}, "unknown option -V"},
      {{"--colour", "out.qox", "in/a.txt"}, "unknown option --colour"},
      {{"--method", "zip", "out.qox", "in/a.txt"}, "--method: unknown method \"zip\""},
      {{"--volume-size", "abc", "out.qox", "in/a.txt"}, "--volume-size: \"abc\" is not a size"},
      {{"--volume-size", "10", "out.qox", "in/a.txt"},
       "--volume-size: \"10\" is not a size of at least 65536"},
      {{"--volume-size", "1x", "out.qox", "in/a.txt"}, "--volume-size: \"1x\""},
      {{"--ppm-order", "99", "out.qox", "in/a.txt"}, "--ppm-order: \"99\" is not a number from 2 to 64"},
      {{"--ppm-memory", "-3", "out.qox", "in/a.txt"}, "--ppm-memory: \"-3\""},
      {{"--threads", "0", "out.qox", "in/a.txt"}, "--threads: \"0\""},
      {{"--offset", "12ab", "out.qox", "in/a.txt"}, "--offset: \"12ab\""},
      {{"--unpack-version", "30", "out.qox", "in/a.txt"}, "--unpack-version: \"30\" is not 29 or 36"},
      {{"--filter", "delta:x", "out.qox", "in/a.txt"}, "--filter: unknown filter \"delta:x\""},
      {{"--filter", "rgb:4", "out.qox", "in/a.txt"}, "--filter: unknown filter \"rgb:4\""},
      {{"--encrypt-headers", "out.qox", "in/a.txt"}, "--encrypt-headers needs --password"},
      {{"--password", "", "out.qox", "in/a.txt"}, "--password: the password is empty"},
      {{"out.qox", "in/a.txt", "--sfx"}, "--sfx needs a value"},
      {{"-0", "out.qox", "in/a.txt"}, "unknown option -0"},
  };
  for (const auto& c : cases) {
    PackRun r = pack(c.args);
    // Failures name the case by its first argument, or by "(none)" for the empty command line.
    std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.code, 2) << what;
    // Only a substring match is needed, so a case such as "--volume-size: \"1x\"" fixes the start
    // of the message and leaves the rest free.
    EXPECT_NE(r.err.find(std::string("qoxpack: ") + c.message), std::string::npos) << what << ": " << r.err;
    EXPECT_NE(r.err.find("Try 'qoxpack --help'"), std::string::npos) << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_FALSE(exists("out.qox")) << what;
  }
}

// An input that cannot be read is a run failure, not a usage error: exit code 1, exactly one line
// on stderr, no --help hint and no archive.
TEST_F(QoxpackCli, InputsThatCannotBeReadFailWithExitCode1) {
  PackRun r = pack({"out.qox", "in/missing.txt"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "qoxpack: cannot read in/missing.txt\n");
  EXPECT_FALSE(exists("out.qox"));
}

// Both spellings print help starting with "usage: qoxpack" on stdout, mention --unpack-version,
// and leave stderr empty.
TEST_F(QoxpackCli, HelpAndVersionGoToStdout) {
  for (const char* option : {"--help", "-h"}) {
    PackRun r = pack({option});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.rfind("usage: qoxpack", 0), 0u) << option;
    EXPECT_NE(r.out.find("--unpack-version"), std::string::npos);
    EXPECT_EQ(r.err, "");
  }
  // --version is qoxpack's own, even after options that take values.
  PackRun r = pack({"--method", "lz", "--version"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, std::string("qoxpack ") + qoxpack::kQoxpackVersion + "\n");
  // "lz" is taken as the value of --method. So --version still stops the run, and no file named lz
  // appears.
  EXPECT_FALSE(exists("lz"));
}

// The tree holds a.txt (5000 bytes) and sub/b.txt, so the summary reads "2 files, 1 folders".
// Sizes this small round to 0.0 MB.
TEST_F(QoxpackCli, SummaryOnStdoutAndNothingWithQuiet) {
  put("in/a.txt", std::string(5000, 'a'));
  mkdir("in/sub", 0755);
  put("in/sub/b.txt", "b");
  PackRun r = pack({"--unpack-version", "36", "out.qox", "in/"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");  // no terminal: no progress line
  EXPECT_EQ(r.out.rfind("out.qox: 2 files, 1 folders, 0.0 MB -> 0.0 MB (", 0), 0u) << r.out;
  // The symlink is added only before the quiet run. That run with -9 prints nothing on either
  // stream, and its extracted tree has a.txt but no entry named link.
  symlink("a.txt", "in/link");
  r = pack({"-q", "-9", "quiet.qox", "in/"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out + r.err, "");
  extract("quiet.qox");
  EXPECT_EQ(get("x/a.txt"), std::string(5000, 'a'));
  EXPECT_FALSE(exists("x/link"));
}

// A bad script gives exit code 1 and a stderr beginning with "script.txt:N: message". A good one
// gives exit code 0 and "no problems found" on stdout. CRLF endings, ';' comments, blank lines and
// block text that looks like commands all pass. For an unclosed block, N is the line of "{" (3),
// not of License (2).
TEST_F(QoxpackCli, ScriptCheckNamesTheLine) {
  struct Case {
    const char* script;
    size_t line;  // 0: no problem
    const char* message;
  } cases[] = {
      {"Title=Setup\r\nPath=App\r\nSilent=1\r\nOverwrite=2\r\nSavePath\r\n", 0, ""},
      {"; comment\n\nText\n{\nWhatever=this is text\n}\nLicense=Terms\n{\nLicence text\n}\n", 0, ""},
      {"Shortcut=D,app.exe,,My App\nSetup=app.exe /q\n", 0, ""},
      {"Title=A\nTitel=B\n", 2, "unknown command \"Titel\" (did you mean Title?)"},
      {"Licence=Terms\n{\nx\n}\n", 1, "unknown command \"Licence\" (did you mean License?)"},
      {"Frobnicate=1\n", 1, "unknown command \"Frobnicate\"\n"},
      {"path=lower case is fine\nTitle =X\n", 2,
       "blanks around \"Title\": the module would ignore this line"},
      {"Silent=x\n", 1, "Silent takes a digit 0..9, not \"x\""},
      {"Overwrite=7\n", 1, "Overwrite takes 0 (ask), 1 (replace) or 2 (skip), not \"7\""},
      {"Setup=\n", 1, "Setup needs a value"},
      {"Shortcut=Q,app.exe\n", 1, "Shortcut kind must be P, S, T or D, not \"Q\""},
      {"Shortcut=D\n", 1, "Shortcut needs a target (second field)"},
      {"Shortcut=D,a,b,c,d,e,f\n", 1, "Shortcut takes at most 6 fields, not 7"},
      {"Text\nHello\n", 1, "Text needs its text in a block on the following lines"},
      {"Title=A\nLicense\n{\nnever closed\n", 3, "the block opened here has no closing \"}\" line"},
      {"\xFF\xFET\0i\0", 1, "the script is UTF-16 text: save it as UTF-8"},
  };
  for (const auto& c : cases) {
    put("script.txt", c.script);
    PackRun r = pack({"--check-script", "script.txt"});
    if (c.line == 0) {
      EXPECT_EQ(r.code, 0) << c.script << r.err;
      EXPECT_EQ(r.out, "script.txt: no problems found\n");
      continue;
    }
    EXPECT_EQ(r.code, 1) << c.script;
    std::string expected = "script.txt:" + std::to_string(c.line) + ": " + c.message;
    // The match must be at position 0. The "Frobnicate" message includes its "\n", so no
    // suggestion may follow it.
    EXPECT_EQ(r.err.find(expected), 0u) << c.script << " gave: " << r.err;
  }
}

// Every command is written once, several bare with no "=value" and License as a block.
// check_script is then called directly, and it must return no problems.
TEST_F(QoxpackCli, ScriptCheckKnowsEveryModuleCommand) {
  std::string script;
  for (const char* w : {"Delete=*.tmp", "Text=Hi", "Title=T", "Path=P", "Silent", "Overwrite", "Setup=s.exe",
                        "TempMode", "Presetup=p.exe", "ExtSign", "Shortcut=P,a.exe", "SavePath"})
    script += std::string(w) + "\n";
  script += "License\n{\nL\n}\n";
  EXPECT_TRUE(qoxpack::check_script(script).empty());
}

TEST_F(QoxpackCli, CommentIsCheckedAndAScriptWithAProblemIsNotPacked) {
  put("in/a.txt", "a");
  put("script.txt", "Title=Setup\nTitel=Oops\n");
  // --comment runs the same check first. A problem stops the pack with exit code 1 and the
  // --check-script message, and writes no archive.
  PackRun r = pack({"--comment", "script.txt", "out.qox", "in/a.txt"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "script.txt:2: unknown command \"Titel\" (did you mean Title?)\n");
  EXPECT_FALSE(exists("out.qox"));
  // Stored as it is when asked.
  r = pack({"--no-script-check", "--comment", "script.txt", "out.qox", "in/a.txt"});
  EXPECT_EQ(r.code, 0) << r.err;
  int length = 0;
  // The comment comes back as a buffer with its size in length. The buffer is released with
  // std::free after the compare.
  char* text = ReadArchiveComment(run, run.files, "out.qox", &length);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "Title=Setup\nTitel=Oops\n");
  std::free(text);
}

// A leading UTF-8 BOM is dropped. Pure ASCII is stored as it is, while text with a multibyte UTF-8
// sequence is stored as UTF-16. In every case the module reads back the same UTF-8 text without
// the BOM.
TEST_F(QoxpackCli, CommentLosesItsBomAndUnicodeTextIsStoredAsUtf16) {
  put("in/a.txt", "a");
  struct Case {
    const char* file;  // the script file's bytes
    const char* read;  // what the module reads back (UTF-8 on Linux)
    bool utf16;        // stored in the UTF-16 form
  } cases[] = {
      {"\xEF\xBB\xBFTitle=Plain\r\n", "Title=Plain\r\n", false},
      {"\xEF\xBB\xBFTitle=Caf\xC3\xA9 \xE2\x82\xAC\r\n", "Title=Caf\xC3\xA9 \xE2\x82\xAC\r\n", true},
      {"Title=\xD0\x9F\xD1\x80\xD0\xB8\r\n", "Title=\xD0\x9F\xD1\x80\xD0\xB8\r\n", true},
  };
  for (const auto& c : cases) {
    put("script.txt", c.file);
    ASSERT_EQ(pack({"--method", "store", "--comment", "script.txt", "out.qox", "in/a.txt"}).code, 0)
        << c.read;
    std::string archive = get("out.qox");
    // The explicit length of 12 keeps the embedded NULs, which a plain literal would cut at the
    // first one. Finding "Title=" as little-endian UTF-16 shows the UTF-16 form was chosen.
    EXPECT_EQ(archive.find(std::string("T\0i\0t\0l\0e\0=\0", 12)) != std::string::npos, c.utf16) << c.read;
    // The BOM's bytes appear nowhere in the archive, in either stored form.
    EXPECT_EQ(archive.find("\xEF\xBB\xBF"), std::string::npos) << c.read;
    int length = 0;
    char* text = ReadArchiveComment(run, run.files, "out.qox", &length);
    ASSERT_NE(text, nullptr) << c.read;
    EXPECT_EQ(std::string(text, size_t(length)), c.read);
    std::free(text);
  }
  // Bytes that are not UTF-8 (an 8-bit code page) are stored as they are.
  EXPECT_FALSE(qoxpack::wants_utf16("Title=Caf\xE9\r\n"));
  // A multibyte sequence cut off at the end of the text also counts as not UTF-8, so it never
  // selects UTF-16.
  EXPECT_FALSE(qoxpack::wants_utf16("Title=\xC3"));
  EXPECT_FALSE(qoxpack::wants_utf16("Title=ASCII"));
}
