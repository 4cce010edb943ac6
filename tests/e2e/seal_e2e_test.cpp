// The seal that qoxpack puts into the installers it writes, as the module
// checks it before anything else: a cut or damaged installer is refused with
// one message and exit code 3, in every mode, before a file, a folder or a
// script stage; a whole one, also with bytes appended (a signature), installs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "harness.h"
#include "support/pty.h"
#include "sys/bytes.h"

using namespace e2e;

namespace {

constexpr char kRefusal[] =
    "The installer is incomplete or damaged; nothing was installed. Download it again.";

// Three stored entries behind a script, and where each entry ends.
struct Fixture {
  std::vector<uint8_t> archive;
  std::vector<size_t> boundaries;
  size_t first_data = 0;  // the first entry's packed data
};

Fixture three_entries() {
  Fixture f;
  qoxpack::ArchiveWriter w;
  for (int i = 0; i < 3; ++i) {
    if (i == 0) f.first_data = w.size();
    w.add_file(file_entry("dir\\f" + std::to_string(i) + ".bin", noise(20000, uint32_t(i + 1))));
    f.boundaries.push_back(w.size());
  }
  w.add_end();
  f.archive = w.bytes();
  f.first_data += load_le16(&f.archive[f.first_data + 5]);
  return f;
}

// The sealed installer as qoxpack writes it, the archive's offset in it.
std::vector<uint8_t> sealed_installer(const std::vector<uint8_t>& archive, size_t& offset) {
  std::vector<uint8_t> installer = qoxpack::build_installer(module_bytes(), "", archive);
  offset = installer.size() - archive.size();
  return installer;
}

std::string write(const TempDir& dir, const std::vector<uint8_t>& bytes, const std::string& name = "setup") {
  std::string path = dir / (under_wine() ? name + ".exe" : name);
  qoxpack::write_file(path, bytes, true);
  return path;
}

bool absent(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) != 0;
}

::testing::AssertionResult refused(const RunResult& r) {
  if (r.code != 3) return ::testing::AssertionFailure() << "exit code " << r.code << "\n" << r.output;
  if (r.log.find(std::string("! ") + kRefusal + "\n") == std::string::npos)
    return ::testing::AssertionFailure() << "log without the refusal:\n" << r.log;
  if (r.log.find("Exit code 3 (corrupt data)") == std::string::npos)
    return ::testing::AssertionFailure() << "log without the exit code:\n" << r.log;
  for (const char* word : {"Extracting", "Testing", "f0.bin"})
    if (r.log.find(word) != std::string::npos || r.output.find(word) != std::string::npos)
      return ::testing::AssertionFailure() << "the run went on (" << word << "):\n" << r.output << r.log;
  return ::testing::AssertionSuccess();
}

}  // namespace

TEST(Seal, ADamagedOrCutInstallerIsRefusedBeforeAnythingIsWritten) {
  const Fixture f = three_entries();
  size_t at = 0;
  const std::vector<uint8_t> whole = sealed_installer(f.archive, at);
  struct Case {
    const char* what;
    size_t flip;  // archive offset of a flipped byte, or npos
    size_t keep;  // archive bytes kept, or npos
  } cases[] = {
      {"main header", 7 + 5, std::string::npos},
      {"a file header", f.boundaries[0] + 9, std::string::npos},
      {"packed data", f.first_data + 12345, std::string::npos},
      {"end block", f.archive.size() - 2, std::string::npos},
      {"cut at 60 %", std::string::npos, f.archive.size() * 6 / 10},
      {"cut exactly after the first entry", std::string::npos, f.boundaries[0]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = whole;
    if (c.flip != std::string::npos) bytes[at + c.flip] ^= 0x10;
    if (c.keep != std::string::npos) bytes.resize(at + c.keep);
    TempDir dir;
    std::string target = dir / "target";
    RunResult r = run_installer(write(dir, bytes), {"/q", "/d=" + module_path(target)}, dir.path());
    EXPECT_TRUE(refused(r));
    EXPECT_NE(r.output.find(kRefusal), std::string::npos) << "standard error: " << r.output;
    EXPECT_TRUE(absent(target)) << "the destination was made";
  }
}

// The cut at an entry boundary is the case the archive's own headers cannot
// show: a list, a test and a silent run refuse it as well.
TEST(Seal, EveryModeChecksTheSealFirst) {
  const Fixture f = three_entries();
  size_t at = 0;
  std::vector<uint8_t> cut = sealed_installer(f.archive, at);
  cut.resize(at + f.boundaries[1]);
  for (const char* mode : {"/t", "/l", "/s"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    std::string target = dir / "target";
    RunResult r = run_installer(write(dir, cut), {mode, "/d=" + module_path(target)}, dir.path());
    EXPECT_TRUE(refused(r));
    EXPECT_TRUE(absent(target));
  }
}

// At a terminal (the Linux module's interactive front end) the refusal comes
// in place of the destination question. Under wine the box is shown by
// tests/wine/sign.sh.
TEST(Seal, AtATerminalTheRefusalComesBeforeAnyQuestion) {
  if (under_wine()) GTEST_SKIP() << "a terminal run of the Linux module";
  const Fixture f = three_entries();
  size_t at = 0;
  std::vector<uint8_t> cut = sealed_installer(f.archive, at);
  cut.resize(at + f.boundaries[0]);
  TempDir dir;
  RunLog log;
  pty_test::PtyChild child;
  ASSERT_TRUE(child.start(command_line(write(dir, cut), {log.arg()}), dir.path(), {}));
  EXPECT_TRUE(child.wait_for(kRefusal)) << child.screen();
  EXPECT_EQ(child.wait_exit(), 3) << child.screen();
  RunResult r;
  log.read_into(r);
  EXPECT_NE(r.log.find(std::string("! ") + kRefusal), std::string::npos) << r.log;
  EXPECT_EQ(folder_names(dir.path()).size(), 1u) << "only the installer is there";
}

TEST(Seal, AWholeInstallerInstallsWithBytesAppendedAndAnUnsealedOneKeepsItsWays) {
  const Fixture f = three_entries();
  size_t at = 0;
  std::vector<uint8_t> signed_later = sealed_installer(f.archive, at);
  signed_later.resize(signed_later.size() + 3, 0);  // padded to 8 bytes, then the signature
  const std::string signature = noise(6000, 99);
  signed_later.insert(signed_later.end(), signature.begin(), signature.end());

  // `cat module archive`: no seal, so the module checks nothing before extracting.
  std::vector<uint8_t> unsealed = module_bytes();
  unsealed.insert(unsealed.end(), f.archive.begin(), f.archive.end());
  std::vector<uint8_t> unsealed_damaged = unsealed;
  unsealed_damaged[unsealed.size() - f.archive.size() + f.first_data + 100] ^= 0x10;

  struct Case {
    const char* what;
    const std::vector<uint8_t>& bytes;
    int code;
  } cases[] = {
      {"sealed, a signature behind the archive", signed_later, 0},
      {"unsealed", unsealed, 0},
      {"unsealed, damaged data: the entry's own check finds it", unsealed_damaged, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string target = dir / "target";
    RunResult r = run_installer(write(dir, c.bytes), {"/q", "/d=" + module_path(target)}, dir.path());
    EXPECT_EQ(r.code, c.code) << r.output << r.log;
    EXPECT_EQ(r.log.find(kRefusal), std::string::npos) << r.log;
    EXPECT_TRUE(exists(target + "/dir/f2.bin")) << r.log;
  }
}
