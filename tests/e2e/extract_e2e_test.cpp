// Installers built around the real module, run silently into a fresh folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "harness.h"
#include "qoxpack/compress.h"

using namespace e2e;
using qoxpack::ArchiveWriter;
using qoxpack::Entry;

namespace {

// Runs `archive` as an installer with /s in <dir>/target and returns the result.
RunResult install(const TempDir& dir, const std::vector<uint8_t>& archive, uint64_t offset = 0) {
  // The installer runs with the target folder as its working directory, and `contents` reads
  // results back from "target/", so the working directory is where a silent run is expected to
  // extract.
  std::string target = dir / "target";
  mkdir(target.c_str(), 0755);
  std::string setup = write_installer(dir, archive, "setup", offset);
  return run_installer(setup, {"/s"}, target);
}

std::string contents(const TempDir& dir, const std::string& rel) {
  std::string s;
  // "<missing>" lets a test tell an absent file from an empty one, such as zero.bin, whose
  // expected text is "".
  return read_text(dir / ("target/" + rel), s) ? s : "<missing>";
}

// The end block is added after the single entry, so the archive is complete and a run that finds
// it should exit with 0.
std::vector<uint8_t> one_file_archive(const std::string& name, const std::string& text) {
  ArchiveWriter w;
  w.add_file(file_entry(name, text));
  w.add_end();
  return w.bytes();
}

}  // namespace

// One stored archive covers nested folders, an empty folder, a zero-length file, a read-only file,
// two wide-name encodings and an extended modification time, all checked after one silent run.
TEST(Install, StoredTreeWithUnicodeNamesTimesAndAttributes) {
  TempDir dir;
  ArchiveWriter w;
  w.add_file(dir_entry("app"));
  // No file is put under this folder, so it can only exist afterwards if directory entries are
  // created in their own right.
  w.add_file(dir_entry("app\\empty"));
  w.add_file(file_entry("app\\readme.txt", "read me\r\n"));
  w.add_file(file_entry("app\\zero.bin", ""));
  Entry ro = file_entry("app\\locked.txt", "locked");
  // These attributes carry the read-only bit that the end of the test checks through the cleared
  // write bits.
  ro.attributes = 0x21;
  w.add_file(ro);
  // The narrow name differs from the wide one, and the expected path uses the wide name, so the
  // wide name must take precedence in the Encoded form.
  Entry encoded = file_entry("app\\caf_.txt", "encoded unicode name");
  encoded.wide_name = u"app\\caf\u00e9-\u0416.txt";
  encoded.name_form = qoxpack::NameForm::Encoded;
  w.add_file(encoded);
  // The narrow name is empty, so the file can only be found if the UTF-8 wide name is the one
  // used.
  Entry utf8 = file_entry("", "utf-8 name");
  utf8.wide_name = u"app\\\u65e5\u672c.txt";
  utf8.name_form = qoxpack::NameForm::Utf8;
  w.add_file(utf8);
  Entry timed = file_entry("app\\timed.txt", "times");
  // DOS packing: 2021 - 1980 = 41 goes in bits 25 and up, then month 7, day 15, hour 10, minute
  // 20, and 15 two-second units, which give 30 seconds.
  timed.dos_time = (uint32_t(2021 - 1980) << 25) | (7u << 21) | (15u << 16) | (10u << 11) | (20u << 5) | 15u;
  timed.ext_times = true;
  timed.modified.present = true;
  timed.modified.add_second = true;
  timed.modified.fraction_bytes = 3;
  timed.modified.fraction = 1234567;
  w.add_file(timed);
  w.add_end();

  RunResult r = install(dir, w.bytes());
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(no_error_line(r.log));
  EXPECT_EQ(contents(dir, "app/readme.txt"), "read me\r\n");
  EXPECT_EQ(contents(dir, "app/zero.bin"), "");
  EXPECT_EQ(contents(dir, "app/locked.txt"), "locked");
  EXPECT_EQ(contents(dir, "app/caf\xc3\xa9-\xd0\x96.txt"), "encoded unicode name");
  EXPECT_EQ(contents(dir, "app/\xe6\x97\xa5\xe6\x9c\xac.txt"), "utf-8 name");
  struct stat st;
  ASSERT_EQ(stat((dir / "target/app/empty").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  ASSERT_EQ(stat((dir / "target/app/timed.txt").c_str(), &st), 0);
  struct tm tm;
  localtime_r(&st.st_mtim.tv_sec, &tm);
  EXPECT_EQ(tm.tm_year + 1900, 2021);
  EXPECT_EQ(tm.tm_mon + 1, 7);
  EXPECT_EQ(tm.tm_mday, 15);
  EXPECT_EQ(tm.tm_hour, 10);
  EXPECT_EQ(tm.tm_min, 20);
  EXPECT_EQ(tm.tm_sec, 31);  // 30 from the DOS time, one more from the extended time
  // The fraction counts in 100 ns steps: 1234567 × 100 = 123456700 ns.
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456700);
  if (!under_wine()) {
    ASSERT_EQ(stat((dir / "target/app/locked.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u) << "read-only clears the write bits";
  }
}

// Two offsets sit on either side of the last position where the archive is still found. At base +
// 0x7FFF0 it is extracted with code 0; one byte further it is not found, the run exits with 1 and
// nothing is written.
TEST(Install, SignatureSearchWindow) {
  // The search covers offsets up to 0x7FFF0 of the Windows module, and the same
  // window behind the ELF image of the Linux module.
  uint64_t base = under_wine() ? 0 : module_bytes().size() - 7;
  struct Case {
    uint64_t offset;
    int code;
  } cases[] = {{base + 0x7FFF0, 0}, {base + 0x7FFF1, 1}};
  for (const auto& c : cases) {
    TempDir dir;
    // The offset goes to write_installer and sets where the archive starts in the built installer.
    RunResult r = install(dir, one_file_archive("found.txt", "found"), c.offset);
    EXPECT_EQ(r.code, c.code) << std::hex << c.offset << "\n" << r.output;
    if (c.code == 0) {
      EXPECT_TRUE(no_error_line(r.log)) << std::hex << c.offset;
    }
    EXPECT_EQ(contents(dir, "found.txt"), c.code == 0 ? "found" : "<missing>");
  }
}

// Two complete archives are joined together. Only the first one's entries may appear, so bytes
// after its end block must not be read as another archive.
TEST(Install, FirstOfTwoArchivesWins) {
  TempDir dir;
  std::vector<uint8_t> both = one_file_archive("first.txt", "1");
  std::vector<uint8_t> second = one_file_archive("second.txt", "2");
  both.insert(both.end(), second.begin(), second.end());
  RunResult r = install(dir, both);
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(no_error_line(r.log));
  EXPECT_EQ(contents(dir, "first.txt"), "1");
  EXPECT_EQ(contents(dir, "second.txt"), "<missing>");
}

// Each case builds a damaged archive and gives the exit code it expects. A null message means the
// log text is not checked for that case.
TEST(Install, HeaderFailuresGiveTheirCodes) {
  struct Case {
    const char* what;
    std::function<std::vector<uint8_t>()> build;
    int code;
    const char* message;  // expected in the log (Linux)
  } cases[] = {
      {"file header crc",
       [] {
         ArchiveWriter w;
         Entry e = file_entry("bad.txt", "still extracted");
         // The file's data is left intact, and only its header checksum is broken; the run must
         // still end with code 1 and name the file.
         e.block.corrupt_crc = true;
         w.add_file(e);
         w.add_end();
         return w.bytes();
       },
       1, "The file \"bad.txt\" header is corrupt"},
      {"header size below 7",
       [] {
         ArchiveWriter w;
         w.add_file(file_entry("ok.txt", "ok"));
         // Seven raw bytes make a block whose header size is below 7, as the case name says, and
         // no end block follows them.
         w.append_raw({0x00, 0x00, 0x74, 0x00, 0x80, 0x05, 0x00});
         return w.bytes();
       },
       3, "The installer is incomplete or damaged; nothing was installed. Download it again."},
      {"end of file inside the archive",
       [] {
         ArchiveWriter w;
         w.add_file(file_entry("ok.txt", "ok"));
         w.add_file(file_entry("cut.txt", "this entry is cut short by the end of the file"));
         std::vector<uint8_t> b = w.bytes();
         // Cutting 10 bytes ends the file inside cut.txt's data, with no end block, so the archive
         // counts as incomplete (code 3).
         b.resize(b.size() - 10);
         return b;
       },
       3, "The installer is incomplete or damaged; nothing was installed. Download it again."},
      {"data crc",
       [] {
         ArchiveWriter w;
         Entry e = file_entry("crc.txt", "data");
         // The stored CRC is replaced, so the data no longer matches it and the run reports a CRC
         // failure with code 3.
         e.crc_set = true;
         e.crc_override = 0x12345678;
         w.add_file(e);
         w.add_end();
         return w.bytes();
       },
       3, "CRC failed in crc.txt"},
      {"encryption version above 36",
       [] {
         qoxpack::MainOptions m;
         // 37 is one above the highest version, 36, that the case name allows; this gives code 1.
         m.encrypt_version = 37;
         ArchiveWriter w(m);
         w.add_file(file_entry("x.txt", "x"));
         w.add_end();
         return w.bytes();
       },
       1, nullptr},
      {"unknown block stepped over",
       [] {
         ArchiveWriter w;
         // A block of unknown type with 100 bytes of data must be stepped over, so after.txt is
         // still extracted and the run ends with 0.
         w.add_raw_block(0x77, 0x8000, {1, 2, 3}, std::vector<uint8_t>(100, 0xEE));
         w.add_file(file_entry("after.txt", "after"));
         w.add_end();
         return w.bytes();
       },
       0, "Extracting after.txt"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    RunResult r = install(dir, c.build());
    EXPECT_EQ(r.code, c.code) << c.what << "\n" << r.output;
    if (c.code == 0) {
      EXPECT_TRUE(no_error_line(r.log)) << c.what;
    }
    // Messages are only looked for outside wine, where the module's stdout and stderr carry the
    // log.
    if (c.message && !under_wine()) {
      EXPECT_NE(r.output.find(c.message), std::string::npos) << c.what << "\n" << r.output;
    }
  }
}

// The first file fails its CRC check, and the next one is fine. The run must end with 3, the
// broken file must not be left behind, and good.txt must still be extracted.
TEST(Install, CrcMismatchRemovesTheFile) {
  TempDir dir;
  ArchiveWriter w;
  Entry e = file_entry("broken.bin", std::string(200000, 'b'));
  e.crc_set = true;
  e.crc_override = 1;
  w.add_file(e);
  w.add_file(file_entry("good.txt", "good"));
  w.add_end();
  RunResult r = install(dir, w.bytes());
  EXPECT_EQ(r.code, 3) << r.output;
  EXPECT_FALSE(exists(dir / "target/broken.bin"));
  EXPECT_EQ(contents(dir, "good.txt"), "good");
}

// Each name tries to climb out of the target or to name an absolute, drive, UNC or device path.
// After the run, nothing may exist outside the target folder.
TEST(Install, NoEntryLeavesTheDestination) {
  const char* names[] = {
      "..\\escape1.txt",
      "..\\..\\escape2.txt",
      "a\\..\\..\\escape3.txt",
      "a/../../escape4.txt",
      "..\\/..\\escape5.txt",
      "\\escape6.txt",
      "/escape7.txt",
      "//escape8.txt",
      "\\\\server\\share\\escape9.txt",
      "//server/share/escape10.txt",
      "C:\\escape11.txt",
      "C:..\\escape12.txt",
      "c:/escape13.txt",
      "D:escape14.txt",
      ".\\..\\escape15.txt",
      "...\\escape16.txt",
      "....\\escape17.txt",
      "a\\..",
      "..",
      ".",
      "...",
      "\\..\\escape18.txt",
      "sub\\..\\..\\..\\escape19.txt",
      "sub/./../../escape20.txt",
      "..\\sub\\..\\escape21.txt",
      "x\\..\\..",
      "\\\\?\\C:\\escape22.txt",
      "\\\\.\\escape23.txt",
      "..%2fescape24.txt",
      "dir\\..\\\\..\\escape25.txt",
      "/../escape26.txt",
      "\\.\\..\\escape27.txt",
      "a\\b\\..\\..\\..\\escape28.txt",
      "..\\..\\..\\..\\..\\..\\..\\..\\tmp\\escape29.txt",
      ".. \\escape30.txt",
      "..\t\\escape31.txt",
      "con\\..\\..\\escape32.txt",
      "name:stream\\..\\..\\escape33.txt",
      "\x01\x02\\..\\..\\escape34.txt",
      "a\\...\\..\\..\\escape35.txt",
      "a\\.\\.\\..\\..\\escape36.txt",
      "\\\\server\\escape37.txt",
      "C:\\..\\..\\escape38.txt",
      "..\\",
      "\\\\",
      "C:",
      "",
  };
  TempDir dir;
  std::string outside = dir / "outside";
  mkdir(outside.c_str(), 0755);
  // The target is nested one level inside "outside", so a one-level escape lands somewhere the
  // find below can still see.
  std::string target = outside + "/target";
  mkdir(target.c_str(), 0755);
  ArchiveWriter w;
  // Each file's contents repeat its name, so any stray file shows which entry produced it.
  for (const char* n : names) w.add_file(file_entry(n, std::string("hostile ") + n));
  // A name longer than every buffer.
  w.add_file(file_entry(std::string(5000, 'L'), "long"));
  w.add_end();
  std::string setup = write_installer(dir, w.bytes());
  RunResult r = run_installer(setup, {"/s"}, target);
  // Any exit code except 255 passes here; the test mainly checks where files landed.
  EXPECT_NE(r.code, 255) << r.output;
  // Nothing may appear beside the target folder or above it.
  std::string listing;
  // The find lists everything under the temp folder except the target subtree and the installer.
  // The only line allowed is "./outside" itself.
  FILE* p = popen(("cd '" + dir.path() +
                   "' && find . -mindepth 1 -not -path './outside/target*' "
                   "-not -name 'setup*' | sort")
                      .c_str(),
                  "r");
  char buf[4096];
  while (p && fgets(buf, sizeof buf, p)) listing += buf;
  if (p) pclose(p);
  EXPECT_EQ(listing, "./outside\n") << r.output;
  // The target is four levels below the root (/tmp/qoxe2e.X/outside/target), so escape29's eight
  // ".." steps reach the root and then tmp/escape29.txt.
  EXPECT_FALSE(exists("/tmp/escape29.txt"));
}
