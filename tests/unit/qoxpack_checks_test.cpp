// What qoxpack notices about an archive's contents before it writes it: names
// a case-blind file system takes for one file, and script commands that name
// files the archive lacks.
#include <cstdlib>

#include "qoxpack_support.h"

using QoxpackChecks = QoxpackTest;

namespace {

// Counts how often part occurs in text by restarting the search one byte after each hit, so
// overlapping matches count too: "aaa" holds "aa" twice.
size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

// For each case the files are packed from a fresh tree. The test checks how many case-clash
// warnings appear and that each expected pair is named. Extraction must still give back every
// file, and --strict must turn any clash into exit code 1 with no archive left.
TEST_F(QoxpackChecks, NamesThatDifferOnlyInCaseAreNamedAtPackTime) {
  struct Case {
    // Paths use '/' separators. Each file's content is its own path, so reading a file back shows
    // which one landed where.
    std::vector<std::string> files;  // under in/app/
    // Each string must appear in stderr, and the number of strings must equal the number of
    // "differ only in letter case" warnings; an empty list means no warning at all.
    std::vector<std::string> clashes;
  } cases[] = {
      {{"Index.html", "index.html"}, {"Index.html and index.html"}},
      {{"Docs/a.txt", "docs/A.TXT"}, {"Docs/a.txt and docs/A.TXT"}},  // the folders merge, the files clash
      {{"Docs/a.txt", "docs/b.txt"}, {}},
      {{"readme", "README/x"}, {"README and readme"}},  // a file where a folder goes
      {{"\xC3\x84rger.txt", "\xC3\xA4rger.txt"}, {"\xC3\x84rger.txt and \xC3\xA4rger.txt"}},      // Ä ä
      {{"\xD0\x9F\xD1\x80\xD0\xB8", "\xD0\xBF\xD1\x80\xD0\xB8"}, {"\xD0\x9F\xD1\x80\xD0\xB8 and "}},  // П п
      {{"stra\xC3\x9F" "e", "STRASSE"}, {}},  // Windows keeps ß apart from SS
      {{"a.txt", "b.txt", "a.txt.bak"}, {}},
  };
  for (const auto& c : cases) {
    // Clearing in/app and out.qox each round keeps an earlier case's files from joining this
    // case's clashes.
    fs::remove_all("in/app");
    fs::remove("out.qox");
    fs::create_directories("in/app");
    for (const auto& f : c.files) {
      // Parent folders come from the text before the last slash. So "README/x" makes README a
      // folder next to the file readme, which is the file-where-a-folder-goes clash.
      if (size_t slash = f.rfind('/'); slash != std::string::npos)
        fs::create_directories("in/app/" + f.substr(0, slash));
      put("in/app/" + f, f);
    }
    PackRun r = pack({"--method", "store", "out.qox", "in/app/"});
    // A clash is only a warning: the plain pack still exits with 0.
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(count_of(r.err, "differ only in letter case"), c.clashes.size()) << c.files[0] << ": " << r.err;
    for (const auto& clash : c.clashes) EXPECT_NE(r.err.find(clash), std::string::npos) << r.err;
    // Both files are stored: the warning is for the person who unpacks them.
    extract("out.qox");
    // Each file read back from x/ equals its own path, which shows that both names of a clashing
    // pair were stored and unpacked apart.
    for (const auto& f : c.files) EXPECT_EQ(get("x/" + f), f);

    PackRun strict = pack({"--method", "store", "--strict", "strict.qox", "in/app/"});
    // With --strict a run exits with 1 exactly when the case expects a clash, and in that case
    // strict.qox must not exist.
    EXPECT_EQ(strict.code, c.clashes.empty() ? 0 : 1) << strict.err;
    EXPECT_EQ(exists("strict.qox"), c.clashes.empty());
    // Removed so the next case's exists check sees only its own strict run.
    fs::remove("strict.qox");
  }
}

// Two inputs that each hold setup.ini give an archive with one name twice. This is a warning with
// exit code 0, and -q silences it. With --strict the same message still prints under -q and the
// exit code is 1, so -q hides warnings but not refusals.
TEST_F(QoxpackChecks, SameNameTwiceIsAClashAndQuietHidesOnlyWarnings) {
  fs::create_directories("in/a");
  fs::create_directories("in/b");
  put("in/a/setup.ini", "one");
  put("in/b/setup.ini", "two");
  PackRun r = pack({"out.qox", "in/a/", "in/b/"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.err.find("two entries are named setup.ini"), std::string::npos) << r.err;
  EXPECT_EQ(pack({"-q", "out.qox", "in/a/", "in/b/"}).err, "");
  PackRun strict = pack({"-q", "--strict", "out2.qox", "in/a/", "in/b/"});
  EXPECT_EQ(strict.code, 1);
  EXPECT_NE(strict.err.find("two entries are named setup.ini"), std::string::npos) << strict.err;
}

// A line naming an archive file passes when the name matches case-blind, with either slash, quoted
// with a blank, followed by arguments, or with .exe added. Paths outside the archive, such as a
// drive path, an absolute Unix path or a %windir% path, are not looked up. A Shortcut's target and
// its sixth field are both checked.
TEST_F(QoxpackChecks, ScriptNamesFilesTheArchiveHas) {
  fs::create_directories("in/app/bin");
  fs::create_directories("in/app/icons");
  for (const char* f : {"app.exe", "bin/tool.exe", "icons/app.ico", "setup.sh", "my setup.exe", "check.exe"})
    put(std::string("in/app/") + f, "x");
  struct Case {
    const char* line;
    const char* warning;  // "": none
  } cases[] = {
      {"Setup=app.exe /q", ""},
      {"Setup=APP.EXE", ""},  // case-blind, as on Windows
      {"Setup=\"my setup.exe\" /q", ""},
      {"Setup=bin\\tool.exe", ""},
      {"Setup=bin/tool.exe --all", ""},
      {"Setup=./setup.sh", ""},
      {"Presetup=check /quiet", ""},  // the module tries the name with .exe
      {"Setup=%windir%\\notepad.exe readme.txt", ""},
      {"Setup=C:\\Tools\\x.exe", ""},
      {"Setup=/usr/bin/env sh", ""},
      {"Shortcut=D,app.exe,,App,App,icons\\app.ico", ""},
      {"Shortcut=D,app.exe --fast,,App", ""},
      {"Shortcut=P,\"my setup.exe\" /x,,Setup", ""},
      {"Setup=instal.exe /q", "Setup names \"instal.exe\", which is not in the archive"},
      {"Presetup=\"bin\\tol.exe\"", "Presetup names \"bin\\tol.exe\", which is not in the archive"},
      {"Shortcut=D,ap.exe,,App", "Shortcut names \"ap.exe\", which is not in the archive"},
      {"Shortcut=D,app.exe,,App,App,app.ico", "Shortcut names \"app.ico\", which is not in the archive"},
  };
  for (const auto& c : cases) {
    // A License text that looks like a command is text, never checked.
    put("script.txt", std::string("Title=T\nLicense\n{\nSetup=nowhere.exe\n}\n") + c.line + "\n");
    PackRun check = pack({"--check-script", "script.txt", "in/app/"});
    // A missing name is only a warning, so --check-script still exits with 0.
    EXPECT_EQ(check.code, 0) << c.line << check.err;
    if (!*c.warning) {
      EXPECT_EQ(check.err, "") << c.line;
      continue;
    }
    EXPECT_EQ(check.err, std::string("script.txt:6: warning: ") + c.warning + "\n") << c.line;
    // Packing with the script warns the same way, and with --strict refuses.
    PackRun packed = pack({"--method", "store", "--comment", "script.txt", "out.qox", "in/app/"});
    EXPECT_EQ(packed.code, 0) << c.line;
    EXPECT_NE(packed.err.find(std::string("script.txt:6: warning: ") + c.warning), std::string::npos) << packed.err;
    // Under --strict the same message loses its "warning: " prefix, the run exits with 1 and no
    // archive is written.
    PackRun strict = pack({"--strict", "--comment", "script.txt", "strict.qox", "in/app/"});
    EXPECT_EQ(strict.code, 1) << c.line;
    EXPECT_EQ(strict.err, std::string("script.txt:6: ") + c.warning + "\n");
    EXPECT_FALSE(exists("strict.qox"));
  }
  // Without the archive's contents there is nothing to compare with.
  put("script.txt", "Setup=instal.exe\n");
  // With no input paths there is no file list to compare against, so an unknown name passes
  // silently.
  PackRun alone = pack({"--check-script", "script.txt"});
  EXPECT_EQ(alone.code, 0);
  EXPECT_EQ(alone.err, "");
}

TEST_F(QoxpackChecks, MisspeltBlockCommandIsOneErrorAndItsBlockIsSkipped) {
  struct Case {
    const char* script;
    // stderr must equal these lines in order, each ended by a newline.
    std::vector<std::string> errors;  // every line of stderr
  } cases[] = {
      {"Licence=Terms\n{\nSetup=\nYou may use it.\n}\nTitle=A\n",
       {"script.txt:1: unknown command \"Licence\" (did you mean License?)"}},
      {"Txet\n{\nhello\n}\nTitel=B\n",
       {"script.txt:1: unknown command \"Txet\" (did you mean Text?)",
        "script.txt:5: unknown command \"Titel\" (did you mean Title?)"}},
      {"License \n{\nterms\n}\n", {"script.txt:1: blanks around \"License\": the module would ignore this line"}},
      {"Licence\n{\nnever closed\n",
       {"script.txt:1: unknown command \"Licence\" (did you mean License?)",
        "script.txt:2: the block opened here has no closing \"}\" line"}},
  };
  for (const auto& c : cases) {
    put("script.txt", c.script);
    PackRun r = pack({"--check-script", "script.txt"});
    EXPECT_EQ(r.code, 1) << c.script;
    std::string expected;
    for (const auto& e : c.errors) expected += e + "\n";
    EXPECT_EQ(r.err, expected) << c.script;
  }
}

// The module takes a shortcut's kind without regard to case; so does the check.
TEST_F(QoxpackChecks, LowercaseShortcutKindsAreTheModulesKinds) {
  put("script.txt",
      "Shortcut=p,a.exe\nShortcut=s,a.exe\nShortcut=t,a.exe\nShortcut=d,a.exe\nShortcut=x,a.exe\n");
  PackRun r = pack({"--check-script", "script.txt"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "script.txt:5: Shortcut kind must be P, S, T or D, not \"x\"\n");
}

// A Linux. or Windows. prefix is accepted in any case, and any other prefix is an error. A
// prefixed line with no plain or other-platform twin warns that the other module gets nothing. A
// plain line replaced on both platforms warns that it is unused. Warnings alone keep exit code 0,
// and any error gives 1.
TEST_F(QoxpackChecks, PlatformLinesPrefixesAndTwins) {
  struct Case {
    const char* script;
    int code;
    const char* err;
  } cases[] = {
      {"Setup=setup.exe\nLinux.Setup=./postinstall\nWindows.Shortcut=D,bin\\tool.exe\nShortcut=D,bin/tool\n",
       0, ""},
      {"linux.setup=./postinstall\nWINDOWS.SETUP=setup.exe\nwindows.License\n{\nterms\n}\n", 0, ""},
      {"Mac.Setup=x\nLinux.Titel=T\n", 1,
       "script.txt:1: unknown platform \"Mac\" in \"Mac.Setup\" (Linux or Windows): the module would ignore "
       "this "
       "line\nscript.txt:2: unknown command \"Titel\" (did you mean Title?)\n"},
      {"Linux.Silent=x\nWindows.Shortcut=Q,a\n", 1,
       "script.txt:1: Silent takes a digit 0..9, not \"x\"\nscript.txt:2: Shortcut kind must be P, S, T or "
       "D, "
       "not \"Q\"\nscript.txt:2: warning: Windows.Shortcut has no plain Shortcut line (nor Linux.Shortcut): "
       "the "
       "Linux module has no Shortcut\n"},
      {"Title=T\nLinux.Setup=./postinstall\n", 0,
       "script.txt:2: warning: Linux.Setup has no plain Setup line (nor Windows.Setup): the Windows module "
       "has no "
       "Setup\n"},
      {"Shortcut=D,a\nWindows.Shortcut=D,b\nLinux.Shortcut=D,c\n", 0,
       "script.txt:1: warning: Shortcut is used on neither platform: Linux.Shortcut and Windows.Shortcut "
       "replace "
       "it\n"},
  };
  for (const auto& c : cases) {
    put("script.txt", c.script);
    PackRun r = pack({"--check-script", "script.txt"});
    EXPECT_EQ(r.code, c.code) << c.script;
    EXPECT_EQ(r.err, c.err) << c.script;
  }
}
