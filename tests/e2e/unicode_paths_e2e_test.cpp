// Destinations, setup programs and shortcuts named beyond the ANSI code page.
// The Windows module takes every path (script, command line, registry) as
// Unicode to the system; before, a Cyrillic Path= became
// "C:\Program Files\??????????\??????" and the run ended with "folder is not
// accessible". The Linux module runs the same cases, which it always passed.
#include <glob.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "harness.h"
#include "qoxpack/pack.h"

using namespace e2e;

namespace {

constexpr char kBom[] = "\xEF\xBB\xBF";

// The remembered destination of the Linux module lives in the user's config
// folder: each test has its own. Wine keeps it in the prefix's registry.
std::map<std::string, std::string> own_config(const TempDir& dir) {
  if (under_wine()) return {};
  return {{"XDG_CONFIG_HOME", dir / "config"}};
}

// An entry stored under its Unicode name (a plain name is read in the OEM
// code page).
qoxpack::Entry unicode_entry(qoxpack::Entry e, const std::u16string& name) {
  e.name.clear();
  e.wide_name = name;
  e.name_form = qoxpack::NameForm::Utf8;
  return e;
}

struct Place {
  const char* what;
  const char* folder;  // below the test's folder, "/" between components
};

const Place kPlaces[] = {
    {"Cyrillic", "ПримерКорп/Пример"},
    {"CJK", "示例公司/程序 テスト"},
    {"Latin-1 and beyond the BMP", "Café/\xF0\x9F\x93\xA6 box"},
};

}  // namespace

// The destination from the script and from the command line, each with names
// the ANSI code page lacks.
TEST(UnicodePaths, ScriptPathAndCommandLineDestinationInstallThere) {
  for (const Place& place : kPlaces) {
    for (bool from_command_line : {false, true}) {
      SCOPED_TRACE(std::string(place.what) + (from_command_line ? ", /d=" : ", Path="));
      TempDir dir;
      std::string target = dir / place.folder;
      std::string script = std::string(kBom) + "Title=Unicode\r\n";
      std::vector<std::string> args = {"/s"};
      if (from_command_line)
        args.push_back("/d=" + module_path(target));
      else
        script += "Path=" + module_path(target) + "\r\n";
      RunResult r = run_installer(
          write_installer(dir, scripted(script, {file_entry("a.txt", "a"), file_entry("sub\\b.txt", "b")})),
          args, dir.path(), own_config(dir));
      EXPECT_EQ(r.code, 0) << r.output << r.log;
      EXPECT_TRUE(no_error_line(r.log));
      EXPECT_EQ(text_of(target + "/a.txt"), "a");
      EXPECT_EQ(text_of(target + "/sub/b.txt"), "b");
    }
  }
}

// SavePath writes the destination chosen under the name of the script's Path
// and reads it back on the next run: both names beyond the ANSI code page.
TEST(UnicodePaths, SavedDestinationRoundTrips) {
  TempDir dir;
  std::string planned = dir / "Планируемая", chosen = dir / "Выбранная папка 选择";
  std::string script = std::string(kBom) + "Path=" + module_path(planned) + "\r\nSavePath\r\n";
  std::string installer = write_installer(dir, scripted(script, {file_entry("a.txt", "a")}));
  RunResult first =
      run_installer(installer, {"/s", "/d=" + module_path(chosen)}, dir.path(), own_config(dir));
  ASSERT_EQ(first.code, 0) << first.log;
  ASSERT_EQ(text_of(chosen + "/a.txt"), "a");
  ASSERT_EQ(unlink((chosen + "/a.txt").c_str()), 0);

  RunResult second = run_installer(installer, {"/s"}, dir.path(), own_config(dir));
  EXPECT_EQ(second.code, 0) << second.log;
  EXPECT_EQ(text_of(chosen + "/a.txt"), "a") << "the remembered destination";
  EXPECT_FALSE(exists(planned)) << "the script's own Path is not used once one is remembered";
}

// The setup program has a name beyond the ANSI code page and lies in such a
// folder; it is started, waited for (/q) and its code is the run's.
TEST(UnicodePaths, SetupWithUnicodeNameRuns) {
  TempDir dir;
  std::string target = dir / "Установка 安装";
  std::string script = std::string(kBom) +
                       "Windows.Setup=настройка.bat\r\n"
                       "Linux.Setup=./настройка.sh\r\n";
  std::vector<qoxpack::Entry> files = {
      unicode_entry(file_entry("", "@echo ran> ran.txt\r\n@exit /b 4\r\n"), u"настройка.bat"),
      unicode_entry(unix_file_entry("", "#!/bin/sh\necho ran > ran.txt\nexit 4\n", 0755), u"настройка.sh")};
  RunResult r = run_installer(write_installer(dir, scripted(script, files)),
                              {"/q", "/d=" + module_path(target)}, dir.path(), own_config(dir));
  EXPECT_EQ(r.code, 4) << r.log;
  EXPECT_NE(text_of(target + "/ran.txt").find("ran"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("настройка"), std::string::npos) << "the log names the command whole:\n" << r.log;
}

// A shortcut made through the shell link object in UTF-16: its file, its
// target and its working folder keep every character. Linux shortcuts have
// their own tests (Desktop.*).
TEST(UnicodePaths, ShortcutWithUnicodeTargetAndName) {
  if (!under_wine()) GTEST_SKIP() << "the shell link object is the Windows module's";
  TempDir dir;
  std::string target = dir / "Программы 程序";
  const char* prefix = std::getenv("WINEPREFIX");
  ASSERT_TRUE(prefix) << "WINEPREFIX names the prefix whose desktop gets the shortcut";
  std::string pattern = std::string(prefix) + "/drive_c/users/*/Desktop/Ярлык 快捷.lnk";
  auto find_link = [&] {
    glob_t found{};
    std::string path;
    if (glob(pattern.c_str(), 0, nullptr, &found) == 0 && found.gl_pathc > 0) path = found.gl_pathv[0];
    globfree(&found);
    return path;
  };
  if (std::string old = find_link(); !old.empty()) unlink(old.c_str());
  std::string script = std::string(kBom) + "Shortcut=D,bin\\программа.exe,,Описание,Ярлык 快捷\r\n";
  RunResult r = run_installer(
      write_installer(dir, scripted(script, {unicode_entry(file_entry("", "MZ"), u"bin\\программа.exe")})),
      {"/s", "/d=" + module_path(target)}, dir.path());
  EXPECT_EQ(r.code, 0) << r.log;
  std::string link = find_link();
  ASSERT_FALSE(link.empty()) << "no shortcut named in Cyrillic and CJK on the desktop\n" << r.log;
  std::string lnk = text_of(link);
  unlink(link.c_str());
  // The link keeps its strings (description, working folder) in UTF-16.
  auto utf16 = [](const std::u16string& s) {
    std::string bytes;
    for (char16_t c : s) bytes += {char(c & 0xFF), char(c >> 8)};
    return bytes;
  };
  EXPECT_NE(lnk.find(utf16(u"Описание")), std::string::npos);
  EXPECT_NE(lnk.find(utf16(u"Программы 程序")), std::string::npos) << "the working folder";
}

// Names of archive entries: the Unicode name is written as it is, a name
// stored only in the OEM code page (437 here: 0x82 is "é", 0x9C "£") is read
// in it; both end up as the same characters on either platform.
TEST(UnicodePaths, EntryNamesUnicodeAndOemOnly) {
  TempDir dir;
  qoxpack::Entry wide = unicode_entry(file_entry("", "wide"), u"Данные\\数据 \U0001F4E6.txt");
  qoxpack::Entry oem = file_entry("caf\x82 \x9C.txt", "oem");
  std::string target = dir / "Цель";
  RunResult r = run_installer(write_installer(dir, scripted(kBom, {wide, oem})),
                              {"/s", "/d=" + module_path(target)}, dir.path(), {{"QOXSFX_OEMCP", "437"}});
  EXPECT_EQ(r.code, 0) << r.log;
  EXPECT_TRUE(no_error_line(r.log));
  EXPECT_EQ(text_of(target + "/Данные/数据 \xF0\x9F\x93\xA6.txt"), "wide");
  EXPECT_EQ(text_of(target + "/café £.txt"), "oem");
}

// The password given with /p= keys the archive by its UTF-16 form: one the
// ANSI code page holds (as it always did) and one it lacks (which used to
// reach the key as question marks).
TEST(UnicodePaths, PasswordBeyondAsciiOpensTheArchive) {
  for (const char* password : {"Café crème", "Пароль 密码"}) {
    SCOPED_TRACE(password);
    TempDir dir;
    std::string target = dir / "target";
    RunResult r = run_installer(
        write_installer(dir, scripted(kBom, {file_entry("secret.txt", "opened")}, {.password = password})),
        {"/s", "/d=" + module_path(target), std::string("/p=") + password}, dir.path());
    EXPECT_EQ(r.code, 0) << r.log;
    EXPECT_EQ(text_of(target + "/secret.txt"), "opened");
  }
}

// Names stored only in a double-byte OEM code page (932 here) on a machine
// whose code pages are that one: the path rules walk the bytes of the name
// as the ANSI code page spells it, where the second byte of "ソ" (0x83 0x5C)
// is a backslash, so "ソ..\q.txt" has always given "q.txt". Wine takes the
// code pages from the locale; one is made for the test.
TEST(UnicodePaths, DoubleByteOemNamesLandWhereTheyAlwaysDid) {
  if (!under_wine()) GTEST_SKIP() << "the Linux module knows single-byte OEM code pages only";
  TempDir dir;
  std::string locales = dir / "locale";
  mkdir(locales.c_str(), 0755);
  if (std::system(("localedef -i ja_JP -f UTF-8 '" + locales + "/ja_JP.UTF-8' >/dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "no Japanese locale can be made here (localedef)";
  std::string target = dir / "target";
  std::vector<qoxpack::Entry> entries = {file_entry("\x95\x5C\x8E\xA6.txt", "shown"),  // 表示.txt
                                         file_entry("\x83\x5C..\\q.txt", "cut")};
  RunResult r =
      run_installer(write_installer(dir, scripted(kBom, entries)), {"/s", "/d=" + module_path(target)},
                    dir.path(), {{"LC_ALL", "ja_JP.UTF-8"}, {"LOCPATH", locales}});
  EXPECT_EQ(r.code, 0) << r.log;
  EXPECT_TRUE(no_error_line(r.log));
  EXPECT_EQ(text_of(target + "/表示.txt"), "shown");
  EXPECT_EQ(text_of(target + "/q.txt"), "cut");
  EXPECT_EQ(folder_names(target).size(), 2u) << "nothing else, no folder \"ソ\"";
}
