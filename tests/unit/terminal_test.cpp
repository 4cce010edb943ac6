// The Linux terminal's text helpers: what reaches the screen, the pager, and
// the count of the installation's progress.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/os_misc.h"
#include "platform/posix/terminal_io.h"
#include "sys/fs.h"
#include "ui/install_progress.h"

namespace {

TEST(TerminalText, NothingThatActsOnTheTerminalGetsThrough) {
  const struct {
    const char* text;
    const char* escaped;        // keep_lines off
    const char* escaped_lines;  // keep_lines on
  } cases[] = {
      {"plain text", "plain text", "plain text"},
      {"a\x1b[31mb\x1b]0;title\x07", "a\\x1b[31mb\\x1b]0;title\\x07", "a\\x1b[31mb\\x1b]0;title\\x07"},
      {"del\x7f", "del\\x7f", "del\\x7f"},
      {"csi\xC2\x9B"
       "2J",
       "csi\\xc2\\x9b2J", "csi\\xc2\\x9b2J"},  // C1 control in UTF-8
      {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"bad\xFF", "bad\\xff", "bad\\xff"},                     // not UTF-8
      {"over\xC0\xAF", "over\\xc0\\xaf", "over\\xc0\\xaf"},    // overlong form
      {"cut\xE2\x82", "cut\\xe2\\x82", "cut\\xe2\\x82"},       // sequence cut short
      {"a\nb\tc\rd", "a\\x0ab\\x09c\\x0dd", "a\nb\tc\\x0dd"},  // a lone CR could hide a line
  };
  for (const auto& c : cases) {
    EXPECT_EQ(term::escape_controls(c.text, false), c.escaped) << c.text;
    EXPECT_EQ(term::escape_controls(c.text, true), c.escaped_lines) << c.text;
  }
  EXPECT_EQ(term::shown_name("Extracting doc\\sub\\\x1b[2Jx.txt"), "Extracting doc/sub/\\x1b[2Jx.txt");
}

// Columns as a terminal draws them: East Asian wide characters take two,
// combining marks none. Titles are underlined and long lines cut by them.
TEST(TerminalText, DisplayWidthCountsColumnsNotCharacters) {
  const struct {
    const char* text;
    size_t columns;
  } cases[] = {
      {"Setup", 5},
      {"Caf\xC3\xA9", 4},                                       // precomposed e-acute
      {"Cafe\xCC\x81", 4},                                      // e + combining acute
      {"\xE5\xAE\x89\xE8\xA3\x85\xE7\xA8\x8B\xE5\xBA\x8F", 8},  // four CJK ideographs
      {"\xED\x95\x9C\xEA\xB8\x80 1.0", 8},                      // two Hangul syllables, blank, 3
      {"\xEF\xBC\xA1\xEF\xBC\xA2", 4},                          // fullwidth A B
      {"\xF0\x9F\x98\x80!", 3},                                 // emoji
      {"a\xE2\x80\x8B"
       "b",
       2},             // zero width space
      {"bad\xFF", 4},  // a stray byte shows as one
  };
  for (const auto& c : cases) EXPECT_EQ(term::display_width(c.text), c.columns) << c.text;

  // A word of wide characters is cut at a column boundary, never inside a
  // character, and a combining mark stays with its letter.
  const std::string wide =
      "\xE5\xAE\x89\xE8\xA3\x85\xE7\xA8\x8B\xE5\xBA\x8F\xE5\xAE\x89\xE8\xA3\x85";  // 12 columns
  std::string wrapped = term::wrap_text(wide, 11);
  EXPECT_EQ(wrapped, "\xE5\xAE\x89\xE8\xA3\x85\xE7\xA8\x8B\xE5\xBA\x8F\xE5\xAE\x89\n\xE8\xA3\x85") << wrapped;
  EXPECT_EQ(term::wrap_text("abcdefghije\xCC\x81xy", 11), "abcdefghije\xCC\x81\nxy");
}

// The pager on a real terminal: keys typed ahead are read one at a time.
class Pager : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
    // Keys typed ahead are neither echoed nor, for Ctrl-C, taken as a signal
    // (this terminal controls no process to signal).
    termios t{};
    ASSERT_EQ(tcgetattr(slave_, &t), 0);
    t.c_lflag &= tcflag_t(~(ECHO | ISIG));
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &t), 0);
  }
  void TearDown() override {
    close(master_);
    close(slave_);
  }
  void type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), ssize_t(keys.size()));
  }
  std::string screen() {
    std::string out;
    char buf[4096];
    pollfd p{master_, POLLIN, 0};
    while (poll(&p, 1, 100) == 1) {
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, size_t(n));
    }
    return out;
  }
  int master_ = -1, slave_ = -1;
};

const std::string kSevenLines = "1\n2\n3\n4\n5\n6\n7\n";

TEST_F(Pager, StopsEveryPageUntilAKeyIsPressed) {
  type(" x");
  EXPECT_TRUE(term::page_text(slave_, kSevenLines, 4, "MORE"));
  std::string s = screen();
  // Three lines a page on four rows, the prompt between pages and cleared after.
  EXPECT_EQ(s, "1\r\n2\r\n3\r\nMORE\r\033[K4\r\n5\r\n6\r\nMORE\r\033[K7\r\n") << s;
}

TEST_F(Pager, QuitSkipsTheRestAndBreakCancels) {
  type("q");
  EXPECT_TRUE(term::page_text(slave_, kSevenLines, 4, "MORE"));
  std::string s = screen();
  EXPECT_EQ(s, "1\r\n2\r\n3\r\nMORE\r\033[K") << s;
  type("\x03");
  EXPECT_FALSE(term::page_text(slave_, kSevenLines, 4, "MORE"));
  EXPECT_EQ(screen(), "1\r\n2\r\n3\r\nMORE\r\033[K");
  // A short text never asks.
  EXPECT_TRUE(term::page_text(slave_, "1\n2\n", 4, "MORE"));
  EXPECT_EQ(screen().find("MORE"), std::string::npos);
}

// A page holds screen rows: a line wider than the terminal takes the rows it
// wraps over, and the first page leaves the rows above it in view.
TEST_F(Pager, CountsScreenRowsAndLeavesRoomForWhatIsAbove) {
  const std::string long_line(25, 'x');  // three rows of ten columns
  type(" ");
  EXPECT_TRUE(term::page_text(slave_, "1\n" + long_line + "\n2\n3\n", 5, "MORE", 10));
  std::string s = screen();
  EXPECT_EQ(s, "1\r\n" + long_line + "\r\nMORE\r\033[K2\r\n3\r\n") << s;

  type(" ");
  EXPECT_TRUE(term::page_text(slave_, kSevenLines, 8, "MORE", 80, 3));
  s = screen();
  EXPECT_EQ(s, "1\r\n2\r\n3\r\n4\r\nMORE\r\033[K5\r\n6\r\n7\r\n") << s;
}

TEST(InstallProgress, CountsBytesOfAllEntriesAndStopsShortOfDone) {
  InstallProgress p;
  EXPECT_EQ(p.percent(), 0u);  // size unknown
  p.set_total(1000);
  p.entry(0, 200);
  p.entry(100, 200);
  EXPECT_EQ(p.done(), 100);
  // The last report of an entry may come before its last write: the next
  // entry's first report counts the whole of the one before.
  p.entry(150, 200);
  p.entry(0, 600);
  EXPECT_EQ(p.done(), 200);
  p.entry(300, 600);
  EXPECT_EQ(p.percent(), 50u);
  // Reports of one entry across volumes go on growing.
  p.entry(600, 600);
  p.entry(0, 200);
  p.entry(200, 200);
  EXPECT_EQ(p.done(), 1000);
  EXPECT_EQ(p.percent(), 99u) << "100 only once the run has succeeded";
  p.entry(0, 500);
  p.entry(500, 500);  // more than the count expected (a volume not found ahead)
  EXPECT_EQ(p.percent(), 99u);
}

// A script's destination keeps its Windows form (Company\App) up to the
// platform, which makes and enters it as a path.
TEST(ScriptFolders, BackslashFormIsMadeAndEntered) {
  namespace fs = std::filesystem;
  std::string root = (fs::temp_directory_path() / "qox_cd_XXXXXX").string();
  ASSERT_NE(mkdtemp(root.data()), nullptr);
  std::string before = fs::current_path().string();
  std::string folder = root + "\\Company\\App";
  create_path(folder.c_str(), nullptr, false);
  EXPECT_TRUE(os::set_current_directory(folder.c_str()));
  EXPECT_EQ(fs::current_path().string(), root + "/Company/App");
  fs::current_path(before);
  fs::remove_all(root);
}

}  // namespace
