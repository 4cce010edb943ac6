// The password settled before an installation: the entry it is tried on,
// the try itself, and the run's course when a person answers the prompt.
#include "extract/password_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/install_check.h"
#include "app/password_check.h"
#include "app/run_module.h"
#include "extract/extract.h"
#include "extract/preflight.h"
#include "qoxpack/archive_writer.h"
#include "qoxpack/installer.h"
#include "qoxpack/pack.h"
#include "scripted_frontend.h"
#include "sys/error.h"
#include "ui/prompts.h"

namespace {

constexpr char kRight[] = "Secret password that is long enough to matter";

qoxpack::Entry file(const std::string& name, size_t size) {
  qoxpack::Entry e;
  e.name = name;
  for (size_t i = 0; i < size; ++i) e.data.push_back(uint8_t("installer "[i % 10] + (i / 700) % 3));
  return e;
}

std::vector<std::vector<uint8_t>> pack(std::vector<qoxpack::Entry> entries, const char* method, bool solid,
                                       uint8_t version = 29, uint64_t volume_size = 0) {
  qoxpack::MainOptions main;
  main.solid = solid;
  qoxpack::PackOptions options;
  options.method = method;
  options.solid = solid;
  options.password = kRight;
  options.unpack_version = version;
  std::vector<std::vector<uint8_t>> volumes;
  std::string error;
  EXPECT_TRUE(qoxpack::pack_archive(entries, {}, false, main, options, volume_size, volumes, error)) << error;
  return volumes;
}

class PasswordCheck : public ::testing::Test {
 protected:
  RunContext run;
  ScriptedFrontEnd fe;
  void SetUp() override {
    char tmpl[] = "/tmp/qoxpwd.XXXXXX";
    dir_ = mkdtemp(tmpl);
    getcwd(old_cwd_, sizeof old_cwd_);
    mkdir((dir_ + "/dest").c_str(), 0755);
    chdir((dir_ + "/dest").c_str());
    run = RunState{};
    clear_remembered_password(run);
    run.reset_error_state();
    run.set_front_end(&fe);
  }
  void TearDown() override {
    run.set_front_end(nullptr);
    clear_remembered_password(run);
    run = RunState{};
    chdir(old_cwd_);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  // Writes the volumes as setup.partN.qox; the first one's path.
  std::string write(const std::vector<std::vector<uint8_t>>& volumes) {
    auto names = qoxpack::volume_names(dir_ + "/setup.part1.qox", volumes.size(), false, false);
    for (size_t i = 0; i < volumes.size(); ++i) qoxpack::write_file(names[i], volumes[i]);
    return names[0];
  }
  PreflightResult walk(const std::string& first) {
    ExtractCommand cmd;
    cmd.masks.add_string("*");
    cmd.archives.add_string(first.c_str());
    return preflight_archive(cmd);
  }
  // The installation's course as the start dialog runs it; false when it
  // stopped before the extraction.
  bool install(const std::string& module) {
    copy_bounded(run.ModuleFileName, module.c_str(), sizeof run.ModuleFileName);
    if (!check_before_install(run, (dir_ + "/dest").c_str())) return false;
    ExtractOwnArchive(run, module.c_str());
    return true;
  }
  int prompts() const {
    int n = 0;
    for (const auto& c : fe.calls) n += c.rfind("password:", 0) == 0;
    return n;
  }
  bool exists(const std::string& rel) const {
    struct stat st;
    return stat((dir_ + "/dest/" + rel).c_str(), &st) == 0;
  }

  std::string dir_;
  char old_cwd_[4096] = {};
};

}  // namespace

// The entry tried is one whose data starts its own stream and lies wholly in
// a present volume, the smallest such; the try tells the right password from
// a wrong one for each kind of data.
TEST_F(PasswordCheck, TriesTheSmallestEntryThatStartsItsOwnStream) {
  struct Case {
    const char* what;
    std::vector<qoxpack::Entry> entries;
    const char* method;
    bool solid;
    uint8_t version;
    uint64_t volume_size;
    const char* probe;  // null: none can be tried
  } cases[] = {
      {"packed",
       {file("big.bin", 9000), file("small.txt", 300), file("mid.txt", 2000)},
       "lz",
       false,
       29,
       0,
       "small.txt"},
      {"packed, newer keys",
       {file("big.bin", 9000), file("small.txt", 300)},
       "lz",
       false,
       36,
       0,
       "small.txt"},
      {"stored", {file("a.txt", 500), file("b.txt", 400)}, "store", false, 29, 0, "b.txt"},
      {"solid: only the first starts the stream",
       {file("first.bin", 6000), file("small.txt", 100)},
       "lz",
       true,
       29,
       0,
       "first.bin"},
      {"split over volumes", {file("split.bin", 30000)}, "store", false, 29, 12000, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PreflightResult plan = walk(write(pack(c.entries, c.method, c.solid, c.version, c.volume_size)));
    EXPECT_TRUE(plan.encrypted_files);
    EXPECT_EQ(plan.probe.found, c.probe != nullptr);
    if (!c.probe) continue;
    EXPECT_STREQ(plan.probe.name, c.probe);
    EXPECT_TRUE(password_opens(plan.probe, kRight));
    EXPECT_FALSE(password_opens(plan.probe, "secret"));
    EXPECT_FALSE(password_opens(plan.probe, ""));
    EXPECT_EQ(run.exit_code(), Success) << "the try reports nothing";
    EXPECT_EQ(run.ErrorCount, 0);
  }
}

// A person gives a wrong password: told once, asked again, and the files come
// out with the right one, which the extraction takes without asking.
TEST_F(PasswordCheck, WrongPasswordIsSaidOnceAndAskedAgain) {
  fe.passwords = {"wrong", "also wrong", kRight};
  EXPECT_TRUE(install(write(pack({file("one.txt", 3000), file("two.txt", 40)}, "lz", false))));
  EXPECT_EQ(prompts(), 3);
  int told = 0;
  for (const auto& c : fe.calls) told += c.find(kWrongPasswordText) != std::string::npos;
  EXPECT_EQ(told, 2) << "once for each wrong password";
  EXPECT_TRUE(exists("one.txt"));
  EXPECT_TRUE(exists("two.txt"));
  EXPECT_EQ(run.exit_code(), Success);
  EXPECT_EQ(run.ErrorCount, 0);
}

// Cancel at the prompt is what it is to the extraction (the run cancelled,
// the file named, nothing extracted), and the installation stops before
// anything is run or written.
TEST_F(PasswordCheck, CancelStopsTheInstallationBeforeAnythingIsWritten) {
  fe.passwords = {"wrong"};  // then Cancel
  EXPECT_FALSE(install(write(pack({file("one.txt", 3000)}, "lz", false))));
  EXPECT_EQ(prompts(), 2);
  EXPECT_EQ(run.CancelState, 1);
  EXPECT_EQ(fe.log.back(), "! Wrong password for one.txt");
  EXPECT_EQ(run.exit_code(), Warning);
  EXPECT_FALSE(exists("one.txt"));
}

// Nobody is asked beforehand when the password was given, in an unattended
// run or in a silent one: a wrong password fails each encrypted file as it
// always did.
TEST_F(PasswordCheck, RunsWithoutAWindowAreNotAskedBeforehand) {
  std::string module = write(pack({file("one.txt", 3000), file("two.txt", 40)}, "lz", false));
  struct Case {
    const char* what;
    bool quiet;
    int silent;
    const char* given;
    const char* typed;  // at the extraction's own prompt
  } cases[] = {
      {"password given", false, 0, "wrong", nullptr},
      {"unattended, password given", true, 0, "wrong", nullptr},
      {"silent, password typed", false, 1, nullptr, "wrong"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    run = RunState{};
    clear_remembered_password(run);
    fe = ScriptedFrontEnd{};
    run.QuietMode = c.quiet;
    run.SilentMode = c.silent;
    if (c.given) set_given_password(run, c.given);
    if (c.typed) fe.passwords = {c.typed};
    EXPECT_TRUE(install(module));
    EXPECT_EQ(prompts(), c.typed ? 1 : 0);
    EXPECT_FALSE(exists("one.txt"));
    EXPECT_FALSE(exists("two.txt"));
    EXPECT_EQ(run.exit_code(), CorruptData);
    int crc_lines = 0;
    for (const auto& line : fe.log) crc_lines += line.find("(wrong password ?)") != std::string::npos;
    EXPECT_EQ(crc_lines, 2) << "message 112 for each encrypted file";
    EXPECT_TRUE(failed_for_password(run)) << "the summary names the password, not a corrupt download";
  }
}

// The summary blames the password only when every failure can be an
// encrypted file it did not open.
TEST_F(PasswordCheck, SummaryBlamesThePasswordOnlyForItsOwnFailures) {
  qoxpack::Entry damaged = file("plain.txt", 500);
  damaged.crc_set = true;
  damaged.crc_override = 0x12345678;
  qoxpack::Entry secret = file("secret.txt", 700), other = file("other.txt", 30);
  secret.password = other.password = kRight;
  struct Case {
    const char* what;
    std::vector<qoxpack::Entry> entries;
    const char* given;
    bool blamed;
  } cases[] = {
      {"wrong password, nothing else", {secret, other}, "wrong", true},
      {"right password, a damaged plain file", {secret, damaged}, kRight, false},
      {"wrong password and a damaged plain file", {secret, damaged}, "wrong", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    run = RunState{};
    clear_remembered_password(run);
    fe = ScriptedFrontEnd{};
    set_given_password(run, c.given);
    std::system(("rm -f '" + dir_ + "/dest'/*").c_str());
    qoxpack::ArchiveWriter w;  // per entry: its own password, its own checksum
    for (const auto& e : c.entries) w.add_file(e);
    w.add_end();
    EXPECT_TRUE(install(write({w.bytes()})));
    EXPECT_EQ(run.exit_code(), CorruptData);
    EXPECT_EQ(failed_for_password(run), c.blamed);
  }
}
