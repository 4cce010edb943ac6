/*
 * Unit tests for the file-system layer that maps archive-style backslash paths and attribute bits
 * onto POSIX folders, mode bits and times. Each test gets a private temp folder from mkdtemp in
 * SetUp, and TearDown gives owner permissions back before removing it, so tests may leave
 * read-only entries behind. Names handed to the code under test are built with at(), which joins
 * parts with backslashes, while checks against the disk go through disk(), which turns every
 * backslash into a slash. The tests cover path creation, scanning by mask, attributes and modes,
 * times, large offsets, replacement files, links and FIFOs, and clean-up after a signal in a
 * forked child.
 */
#include "sys/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/os_actions.h"
#include "platform/os_file.h"
#include "sys/disk_file.h"
#include "sys/file_registry.h"
#include "sys/names.h"
#include "sys/report.h"
#include "sys/text.h"
#include "sys/times.h"

namespace fs = std::filesystem;

namespace {

class FsTest : public ::testing::Test {
 protected:
  Reporter reporter;  // a run that nobody watches
  // Handed with reporter to every DiskFile; the replacement test calls its close_all directly to
  // follow the path a fatal error takes.
  FileRegistry files;
  void SetUp() override {
    // mkdtemp rewrites the trailing X's in place, which is why the string's own buffer is passed
    // and then copied into root_.
    std::string tmpl = (fs::temp_directory_path() / "qox_fs_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    // Give write bits back so that the folder can go.
    for (auto& e : fs::recursive_directory_iterator(root_))
      if (!e.is_symlink()) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(root_);
  }
  // Archive form: the temp root, then backslash-separated parts.
  std::string at(const std::string& rel) const { return root_ + "\\" + rel; }
  // For a root such as /tmp/qox_fs_ab12Cd and rel "a\\b", the result is /tmp/qox_fs_ab12Cd/a/b.
  std::string disk(const std::string& rel) const {
    std::string s = root_ + "/" + rel;
    for (char& c : s)
      if (c == '\\') c = '/';
    return s;
  }
  // The stream opens with truncation, so touching an existing name replaces its content; the file
  // is closed at the end of the statement.
  void touch(const std::string& rel, const std::string& text = "x") { std::ofstream(disk(rel)) << text; }
  mode_t mode_of(const std::string& rel) {
    struct stat st;
    // lstat reports a link's own mode rather than its target's; the 07777 mask keeps the
    // permission, setuid, setgid and sticky bits and drops the file-type bits.
    EXPECT_EQ(lstat(disk(rel).c_str(), &st), 0) << rel;
    return st.st_mode & 07777;
  }

  std::string root_;
};

// Keeps only the last name part of each entry in a set, so scan order does not matter to the
// comparisons.
std::set<std::string> scan_names(const std::string& mask) {
  FileScan scan;
  scan.set_scan_mask(mask.c_str());
  std::set<std::string> names;
  FoundFile f;
  while (scan.scan_next(f)) names.insert(name_part(f.name));
  return names;
}

}  // namespace

TEST_F(FsTest, CreatePathMakesEveryFolderOfThePath) {
  create_path(at("a\\b\\c\\").c_str(), nullptr, false);
  EXPECT_TRUE(fs::is_directory(disk("a/b/c")));

  // With the last flag set, the last part is a file name: only its folders are made.
  create_path(at("p\\q\\file.txt").c_str(), nullptr, true);
  EXPECT_TRUE(fs::is_directory(disk("p/q")));
  EXPECT_FALSE(fs::exists(disk("p/q/file.txt")));

  // Without a trailing separator and with the flag clear, the last part is still made as a folder.
  create_path(at("r\\s").c_str(), nullptr, false);
  EXPECT_TRUE(fs::is_directory(disk("r/s")));

  // On Linux '/' cannot be part of a name: it splits like the backslash, so
  // a user's destination path such as /opt/x/y is made whole.
  create_path((root_ + "/x/y/z").c_str(), nullptr, false);
  EXPECT_TRUE(fs::is_directory(disk("x/y/z")));

  // The wide name is the one that reaches the disk.
  create_path("ignored", (u"" + std::u16string(root_.begin(), root_.end()) + u"\\w\\\u00e9t\u00e9\\").c_str(),
              false);
  // The wide name lands on disk in its UTF-8 form.
  EXPECT_TRUE(fs::is_directory(disk("w/\xC3\xA9t\xC3\xA9")));
  EXPECT_FALSE(fs::exists("ignored"));
}

TEST_F(FsTest, CreateFolderResults) {
  // The results are 0 when the folder is made, 1 when something already exists at the name (a file
  // included), and 2 when a parent is missing or is not a folder.
  EXPECT_EQ(create_folder(at("new").c_str(), nullptr, 0), 0);
  EXPECT_TRUE(fs::is_directory(disk("new")));
  EXPECT_EQ(create_folder(at("new").c_str(), nullptr, 0), 1);             // exists
  EXPECT_EQ(create_folder(at("missing\\child").c_str(), nullptr, 0), 2);  // parent missing
  touch("file");
  EXPECT_EQ(create_folder(at("file\\child").c_str(), nullptr, 0), 2);  // a file in the way of a parent
  EXPECT_EQ(create_folder(at("file").c_str(), nullptr, 0), 1);
  // A folder marked read-only stays open for the entries that follow it.
  EXPECT_EQ(create_folder(at("marked").c_str(), nullptr, kAttrDirectory | kAttrReadOnly), 0);
  // The owner write bit 0200 stays set despite the read-only attribute.
  EXPECT_NE(mode_of("marked") & 0200, 0u);
  touch("marked/inside");
  EXPECT_TRUE(fs::exists(disk("marked/inside")));
}

TEST_F(FsTest, ScanSkipsDotEntriesAndFollowsTheMask) {
  create_folder(at("empty").c_str(), nullptr, 0);
  // An empty folder yields nothing, so the "." and ".." entries are never reported.
  EXPECT_TRUE(scan_names(at("empty\\*")).empty());

  touch("a.txt", "hello");
  touch("b.log");
  touch("\xC3\xA9t\xC3\xA9.txt");
  create_folder(at("sub").c_str(), nullptr, 0);
  EXPECT_EQ(scan_names(at("*.txt")), (std::set<std::string>{"a.txt", "\xC3\xA9t\xC3\xA9.txt"}));
  EXPECT_EQ(scan_names(at("*")),
            (std::set<std::string>{"a.txt", "b.log", "\xC3\xA9t\xC3\xA9.txt", "empty", "sub"}));
  EXPECT_EQ(scan_names(at("A.TXT")), (std::set<std::string>{"a.txt"}));  // masks ignore case

  FileScan scan;
  scan.set_scan_mask(at("*").c_str());
  FoundFile f;
  int seen = 0;
  while (scan.scan_next(f)) {
    ++seen;
    std::string name = name_part(f.name);
    // The found name is the mask's folder, a backslash, then the entry's name.
    EXPECT_EQ(std::string(f.name), at(name)) << "the mask's folder leads the found name";
    EXPECT_EQ(f.is_directory, name == "sub" || name == "empty") << name;
    EXPECT_EQ(f.short_name[0], 0);
    if (name == "a.txt") {
      EXPECT_EQ(f.size, 5u);
      // A plain writable file reports the archive attribute alone.
      EXPECT_EQ(f.attributes, kAttrArchive);
      EXPECT_EQ(f.wide_name[0], 0) << "plain ASCII keeps no wide twin";
    }
    if (name == "\xC3\xA9t\xC3\xA9.txt") {
      EXPECT_EQ(std::u16string(name_part(f.wide_name)), u"\u00e9t\u00e9.txt");
    }
  }
  // That makes three files and two folders.
  EXPECT_EQ(seen, 5);

  // Setting a mask again starts a new scan with that mask.
  scan.set_scan_mask(at("*.log").c_str());
  ASSERT_TRUE(scan.scan_next(f));
  EXPECT_STREQ(name_part(f.name), "b.log");
  EXPECT_FALSE(scan.scan_next(f));

  FileScan unset;
  // A scan that was never given a mask finds nothing and returns false at once.
  EXPECT_FALSE(unset.scan_next(f));
}

TEST_F(FsTest, FindOneFile) {
  touch("one.bin", "12345678");
  FoundFile f;
  // Wildcards are not expanded here: a name with * or ? matches nothing.
  EXPECT_FALSE(find_one_file(at("*.bin").c_str(), nullptr, f));
  EXPECT_FALSE(find_one_file(at("one.bi?").c_str(), nullptr, f));
  EXPECT_FALSE(find_one_file(at("none").c_str(), nullptr, f));
  ASSERT_TRUE(find_one_file(at("one.bin").c_str(), nullptr, f));
  EXPECT_EQ(f.size, 8u);
  EXPECT_FALSE(f.is_directory);
  EXPECT_STREQ(f.name, at("one.bin").c_str());

  struct stat st;
  ASSERT_EQ(stat(disk("one.bin").c_str(), &st), 0);
  // Seconds plus the fixed offset are scaled by 10,000,000 and nanoseconds are divided by 100, so
  // both land in 100-ns ticks; a tv_nsec of 123456789, for example, adds 1234567.
  uint64_t expected =
      uint64_t(st.st_mtim.tv_sec + 11644473600LL) * 10000000u + uint64_t(st.st_mtim.tv_nsec / 100);
  EXPECT_EQ(f.raw_modified, expected);
  TimeRecord r;
  time_from_filetime(r, expected);
  EXPECT_TRUE(same_time(f.modified, r));

  // A symbolic link to a folder is an existing non-folder: nothing by name
  // goes through it.
  create_folder(at("target").c_str(), nullptr, 0);
  ASSERT_EQ(symlink(disk("target").c_str(), disk("link").c_str()), 0);
  // The link is found as itself, not followed, so it is not reported as a folder even though its
  // target is one.
  ASSERT_TRUE(find_one_file(at("link").c_str(), nullptr, f));
  EXPECT_FALSE(f.is_directory);
  EXPECT_TRUE(file_exists(at("link").c_str(), nullptr));
  EXPECT_FALSE(is_directory_attr(get_file_attributes(at("link").c_str(), nullptr)));
  ASSERT_EQ(symlink(disk("nowhere").c_str(), disk("dangling").c_str()), 0);
  // A dangling link still exists, because the link itself is there.
  EXPECT_TRUE(file_exists(at("dangling").c_str(), nullptr));
}

TEST_F(FsTest, AttributesMapToModeBits) {
  touch("f");
  chmod(disk("f").c_str(), 0664);
  // With the owner write bit present, 0664 reads as archive only.
  EXPECT_EQ(get_file_attributes(at("f").c_str(), nullptr), kAttrArchive);
  EXPECT_TRUE(set_file_attributes(at("f").c_str(), nullptr, kAttrReadOnly | kAttrHidden));
  // Read-only removes every write bit (0664 becomes 0444); hidden has no mode bit, so it is not
  // read back below.
  EXPECT_EQ(mode_of("f"), 0444u);
  EXPECT_EQ(get_file_attributes(at("f").c_str(), nullptr), kAttrArchive | kAttrReadOnly);
  EXPECT_TRUE(clear_attributes(at("f").c_str(), nullptr));
  // Only the owner write bit comes back: 0444 becomes 0644.
  EXPECT_EQ(mode_of("f"), 0644u) << "clearing read-only gives the owner write back";
  EXPECT_TRUE(set_file_attributes(at("f").c_str(), nullptr, kAttrArchive));
  EXPECT_EQ(mode_of("f"), 0644u) << "a writable file stays as it is";

  create_folder(at("d").c_str(), nullptr, 0);
  EXPECT_EQ(get_file_attributes(at("d").c_str(), nullptr), kAttrDirectory);
  chmod(disk("d").c_str(), 0555);
  // A folder with no write bit reads as read-only.
  EXPECT_EQ(get_file_attributes(at("d").c_str(), nullptr), kAttrDirectory | kAttrReadOnly);
  EXPECT_TRUE(clear_attributes(at("d").c_str(), nullptr));
  EXPECT_EQ(mode_of("d"), 0755u);
  // A folder this run did not make keeps its mode whatever the archive says.
  mkdir(disk("old").c_str(), 0555);
  chmod(disk("old").c_str(), 0555);
  EXPECT_TRUE(clear_attributes(at("old").c_str(), nullptr));
  // apply_folder_modes applies the folder modes set earlier, but "old" was made with mkdir rather
  // than create_folder, so it keeps 0555.
  EXPECT_TRUE(set_unix_mode(at("old").c_str(), nullptr, 0777));
  apply_folder_modes();
  EXPECT_EQ(mode_of("old"), 0555u);

  // A missing name gives kInvalidAttributes, and setting attributes on it fails.
  EXPECT_EQ(get_file_attributes(at("none").c_str(), nullptr), kInvalidAttributes);
  EXPECT_FALSE(file_exists(at("none").c_str(), nullptr));
  EXPECT_FALSE(set_file_attributes(at("none").c_str(), nullptr, 0));

  // Through a link nothing changes: the target keeps its mode.
  touch("outside");
  chmod(disk("outside").c_str(), 0644);
  ASSERT_EQ(symlink(disk("outside").c_str(), disk("ln").c_str()), 0);
  EXPECT_FALSE(set_file_attributes(at("ln").c_str(), nullptr, kAttrReadOnly));
  EXPECT_FALSE(set_unix_mode(at("ln").c_str(), nullptr, 0600));
  EXPECT_EQ(mode_of("outside"), 0644u);

  EXPECT_TRUE(set_unix_mode(at("f").c_str(), nullptr, 04755));
  // The setuid bit in 04755 is dropped, leaving 0755.
  EXPECT_EQ(mode_of("f"), 0755u) << "only the permission bits are taken";
}

TEST_F(FsTest, SetFolderTimes) {
  create_folder(at("t").c_str(), nullptr, 0);
  TimeRecord m;
  m.year = 2004, m.month = 5, m.day = 6, m.hour = 7, m.minute = 8, m.second = 10, m.fraction = 1234500;
  TimeRecord a = m;
  // The access time differs from the modified time by its year, so any mix-up between the two
  // would show.
  a.year = 2005;
  set_folder_times(at("t").c_str(), nullptr, &m, nullptr, &a);
  FoundFile f;
  ASSERT_TRUE(find_one_file(at("t").c_str(), nullptr, f));
  EXPECT_TRUE(same_time(f.modified, m));
  EXPECT_TRUE(same_time(f.accessed, a));

  // A missing or unset time leaves that time alone; a read-only folder stays so.
  chmod(disk("t").c_str(), 0555);
  TimeRecord later = m;
  later.year = 2010;
  TimeRecord unset;
  // A default TimeRecord counts as unset and leaves the access time as it was.
  set_folder_times(at("t").c_str(), nullptr, &later, nullptr, &unset);
  ASSERT_TRUE(find_one_file(at("t").c_str(), nullptr, f));
  EXPECT_TRUE(same_time(f.modified, later));
  EXPECT_TRUE(same_time(f.accessed, a));
  // Setting times on a read-only folder must not leave it writable afterwards.
  EXPECT_EQ(mode_of("t") & 0222, 0u);
}

// Archives, volumes and outputs may pass 4 GiB, and archive times may lie past
// 2038: on a 32-bit build both ask for the 64-bit file and time interfaces.
TEST_F(FsTest, OffsetsPastFourGiBAndTimesPast2038) {
  constexpr int64_t kFar = (int64_t(5) << 30) + 3;  // sparse: nothing before it is written
  DiskFile file(reporter, files);
  ASSERT_TRUE(file.create_file(at("big.bin").c_str(), nullptr));
  // kFar is 5368709120 + 3 = 5368709123, so after a four-byte write the length is 5368709127.
  file.seek(kFar, os::SeekBegin);
  EXPECT_EQ(file.tell(), kFar);
  file.write("tail", 4);
  EXPECT_EQ(file.length(), kFar + 4);
  // Seeking four bytes back from the end lands exactly on kFar, where "tail" was written.
  file.seek(-4, os::SeekEnd);
  char back[4] = {};
  EXPECT_EQ(file.read(back, 4), 4);
  EXPECT_EQ(std::string(back, 4), "tail");
  TimeRecord m;
  // This year lies past what a signed 32-bit seconds count can reach.
  m.year = 2040, m.month = 2, m.day = 28, m.hour = 12, m.minute = 30, m.second = 4, m.fraction = 5000000;
  EXPECT_TRUE(file.set_times(&m, nullptr, nullptr));
  file.close();

  FoundFile f;
  ASSERT_TRUE(find_one_file(at("big.bin").c_str(), nullptr, f));
  EXPECT_EQ(f.size, uint64_t(kFar + 4));
  EXPECT_TRUE(same_time(f.modified, m)) << f.modified.year;
  EXPECT_EQ(scan_names(at("*.bin")), (std::set<std::string>{"big.bin"}));

  create_folder(at("later").c_str(), nullptr, 0);
  // This year lies past even an unsigned 32-bit seconds count.
  m.year = 2106;
  set_folder_times(at("later").c_str(), nullptr, &m, nullptr, nullptr);
  ASSERT_TRUE(find_one_file(at("later").c_str(), nullptr, f));
  EXPECT_TRUE(same_time(f.modified, m)) << f.modified.year;
  // A 32-bit build of the C++ library cannot query these times: they go
  // before the fixture's clean-up walks the folder with it.
  EXPECT_EQ(unlink(disk("big.bin").c_str()), 0);
  EXPECT_EQ(rmdir(disk("later").c_str()), 0);
}

TEST_F(FsTest, DeleteFile) {
  touch("gone");
  EXPECT_TRUE(delete_file(at("gone").c_str(), nullptr));
  EXPECT_FALSE(fs::exists(disk("gone")));
  // A second delete fails because the name is already gone.
  EXPECT_FALSE(delete_file(at("gone").c_str(), nullptr));
  create_folder(at("dir").c_str(), nullptr, 0);
  EXPECT_FALSE(delete_file(at("dir").c_str(), nullptr)) << "folders are not files";
}

TEST(FullPathName, RelativeAbsoluteAndTooLong) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  std::string base = cwd;
  // When the working folder is the root, adding a slash would give a doubled separator.
  if (base != "/") base += "/";
  char out[kNameSize];
  // A relative name is joined to the working folder, with its backslashes turned into slashes.
  full_path_name("rel\\name.txt", out);
  EXPECT_EQ(std::string(out), base + "rel/name.txt");
  // "." parts are dropped, ".." removes the part before it, and repeated slashes collapse into
  // one.
  full_path_name("/a/./b/../c//d", out);
  EXPECT_STREQ(out, "/a/c/d");
  full_path_name("/a/b/", out);
  EXPECT_STREQ(out, "/a/b/");
  // ".." at the root stays at the root.
  full_path_name("/..", out);
  EXPECT_STREQ(out, "/");

  std::string longer = "/" + std::string(1100, 'x');
  char big[2048];
  // The check expects the input copied as it is, without normalizing, and cut to kNameSize - 1
  // characters.
  full_path_name(longer.c_str(), big);
  EXPECT_EQ(std::string(big), longer.substr(0, kNameSize - 1))
      << "a path that does not fit goes on unchanged";
  char in_place[kNameSize] = "same";
  // The input and output may be the same buffer.
  full_path_name(in_place, in_place);
  EXPECT_EQ(std::string(in_place), base + "same");
}

// A replacement is written beside its target under a name of its own and
// reaches the target only when committed; every other ending removes it.
TEST_F(FsTest, ReplacementReachesItsTargetOnlyWhenCommitted) {
  auto slurp = [&](const std::string& rel) {
    std::ifstream in(disk(rel));
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto names = [&] {
    std::set<std::string> s;
    for (auto& e : fs::directory_iterator(root_)) s.insert(e.path().filename().string());
    return s;
  };
  const std::set<std::string> only_target{"a.txt"};
  const char data[] = "new data";
  enum class End { Commit, Destroy, CloseAndDelete, FatalPathWhileOpen, FatalPathAfterClose };
  for (End end :
       {End::Commit, End::Destroy, End::CloseAndDelete, End::FatalPathWhileOpen, End::FatalPathAfterClose}) {
    SCOPED_TRACE(int(end));
    touch("a.txt", "old data, longer than the new");
    {
      DiskFile f(reporter, files);
      f.set_allow_delete(false);  // kept broken files: a replacement is never one of them
      ASSERT_TRUE(f.create_replacement(at("a.txt").c_str(), nullptr));
      EXPECT_STREQ(f.target_name(), at("a.txt").c_str());
      // Two entries exist: the untouched target and the replacement under its own name.
      EXPECT_EQ(names().size(), 2u);
      f.write(data, sizeof data - 1);
      // Writing to the replacement leaves the target as it was until commit.
      EXPECT_EQ(slurp("a.txt"), "old data, longer than the new");
      switch (end) {
        case End::Commit:
          EXPECT_TRUE(f.commit_replacement());
          // After commit the file reports the target's name as its own.
          EXPECT_STREQ(f.file_name(), at("a.txt").c_str());
          break;
        case End::Destroy:
          break;
        case End::CloseAndDelete:
          EXPECT_TRUE(f.close_and_delete());
          break;
        case End::FatalPathWhileOpen:
          // Closing every registered file removes the replacement, whether it is still open or
          // already closed.
          EXPECT_TRUE(files.close_all());
          break;
        case End::FatalPathAfterClose:
          f.close();
          EXPECT_TRUE(files.close_all());
          break;
      }
      // In the Destroy case the destructor has not run yet, so the listing is only checked after
      // the block ends.
      if (end != End::Destroy) {
        EXPECT_EQ(names(), only_target);
      }
    }
    EXPECT_EQ(names(), only_target);
    // The exact "new data" shows the target was replaced as a whole and not overwritten in place,
    // which would have kept the tail of the longer old text.
    EXPECT_EQ(slurp("a.txt"), end == End::Commit ? "new data" : "old data, longer than the new");
  }
}

TEST_F(FsTest, ReplacementKeepsTheModeOfTheFileItReplaces) {
  touch("a.txt", "old");
  chmod(disk("a.txt").c_str(), 0640);
  DiskFile f(reporter, files);
  ASSERT_TRUE(f.create_replacement(at("a.txt").c_str(), nullptr));
  EXPECT_TRUE(f.commit_replacement());
  // The commit gives the target the mode it had before, 0640.
  EXPECT_EQ(mode_of("a.txt"), 0640u);
}

// Names below the current folder (the destination) are reached one folder at a
// time: a scan or a deletion meets a link on the way and stops there, and a
// link at the name itself is removed, never what it points to.
TEST_F(FsTest, RelativeScansAndDeletionsNeverGoThroughALink) {
  fs::create_directories(disk("outside/inner"));
  touch("outside/keep.txt");
  touch("outside/inner/keep2.txt");
  fs::create_directories(disk("dest/real"));
  touch("dest/real/old.txt");
  ASSERT_EQ(symlink(disk("outside").c_str(), disk("dest/sub").c_str()), 0);
  ASSERT_EQ(symlink(disk("outside").c_str(), disk("dest/whole").c_str()), 0);
  // The working folder is saved so it can be restored; the relative names below resolve against
  // dest.
  std::string cwd = fs::current_path().string();
  ASSERT_EQ(chdir(disk("dest").c_str()), 0);

  EXPECT_EQ(scan_names("sub\\*"), std::set<std::string>{}) << "no scan through a link";
  EXPECT_EQ(scan_names("real\\*"), std::set<std::string>{"old.txt"});
  // Links still show up as names in the listing; only descending through them is refused.
  EXPECT_EQ(scan_names("*"), (std::set<std::string>{"real", "sub", "whole"}));
  EXPECT_FALSE(delete_file("sub\\keep.txt", nullptr));
  EXPECT_FALSE(os::delete_tree("sub\\inner")) << "not reached, so not gone";
  // Deleting a tree at a link removes the link alone; the checks below show that outside keeps
  // both of its files.
  EXPECT_TRUE(os::delete_tree("whole"));
  EXPECT_TRUE(os::delete_tree("real"));

  ASSERT_EQ(chdir(cwd.c_str()), 0);
  EXPECT_TRUE(fs::exists(disk("outside/keep.txt")));
  EXPECT_TRUE(fs::exists(disk("outside/inner/keep2.txt")));
  // symlink_status looks at the link itself, so this confirms the link is gone rather than its
  // target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(disk("dest/whole"))));
  EXPECT_FALSE(fs::exists(disk("dest/real")));
}

// A FIFO at a file's name is nobody's to replace: not opened, not removed.
TEST_F(FsTest, FifoAtTheNameIsNeitherOpenedNorRemoved) {
  ASSERT_EQ(mkfifo(disk("pipe").c_str(), 0644), 0);
  // A FIFO counts as special; a missing name does not.
  EXPECT_TRUE(os::is_special_file(at("pipe").c_str(), nullptr));
  EXPECT_FALSE(os::is_special_file(at("none").c_str(), nullptr));
  DiskFile f(reporter, files);
  EXPECT_FALSE(f.create_file(at("pipe").c_str(), nullptr));
  struct stat st;
  // lstat shows the FIFO still there and still a FIFO.
  ASSERT_EQ(lstat(disk("pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A signal that ends the run takes the unfinished file with it (a finished
// one stays) and leaves one line in the log saying why.
TEST_F(FsTest, EndingSignalRemovesTheUnfinishedFileAndSaysSoInTheLog) {
  for (int sig : {SIGTERM, SIGHUP, SIGPIPE}) {
    SCOPED_TRACE(sig);
    // The log is opened for appending, so it is removed first to let each round count its own
    // lines.
    fs::remove(disk("log"));
    pid_t pid = fork();
    if (pid == 0) {
      // done is finished and closed, part stays open as the unfinished file, and temporary is an
      // open replacement for done.
      DiskFile done(reporter, files), part(reporter, files), temporary(reporter, files);
      bool made = done.create_file(at("done").c_str(), nullptr) && done.close() &&
                  part.create_file(at("part").c_str(), nullptr) &&
                  temporary.create_replacement(at("done").c_str(), nullptr);
      int log = ::open(disk("log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      os::set_signal_log(log);
      if (made) kill(getpid(), sig);
      // _exit skips destructors and exit handlers that could remove files themselves; codes 1 and
      // 2 only appear if the signal failed to end the child, which the parent check catches.
      _exit(made ? 1 : 2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    std::set<std::string> left;
    for (auto& e : fs::directory_iterator(root_)) left.insert(e.path().filename().string());
    // Only the finished file and the log remain: both the open file and the replacement were
    // removed.
    EXPECT_EQ(left, (std::set<std::string>{"done", "log"}));
    std::ifstream in(disk("log"));
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(log.rfind("! The run was ended by SIG", 0), 0u) << log;
    EXPECT_NE(log.find("unfinished file removed: " + disk("part")), std::string::npos) << log;
    // The whole report is a single line.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    // done is removed so the next round creates it afresh.
    fs::remove(disk("done"));
  }
}
