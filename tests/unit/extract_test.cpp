// The extraction driver in-process, with the prompts answered by the scripted
// front end: replace answers, passwords, solid archives, volumes, comments.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/run_module.h"
#include "app/run_state.h"
#include "archive/comment.h"
#include "qoxpack/archive_writer.h"
#include "qoxpack/compress.h"
#include "qoxpack/installer.h"
#include "qoxpack/pack.h"
#include "scripted_frontend.h"
#include "sys/error.h"
#include "ui/prompts.h"

using qoxpack::ArchiveWriter;
using qoxpack::Entry;

namespace {

// Builds an entry from name and text. Tests use backslash separators in names, and the entries are
// expected to appear with slashes under dest.
Entry file(const std::string& name, const std::string& text) {
  Entry e;
  e.name = name;
  e.data.assign(text.begin(), text.end());
  return e;
}

// Returns "<missing>" when the file cannot be read, so tests can assert that a file is absent by
// comparing strings.
std::string slurp(const std::string& path) {
  std::vector<uint8_t> b;
  if (!qoxpack::read_file(path, b)) return "<missing>";
  return std::string(b.begin(), b.end());
}

void spit(const std::string& path, const std::string& text) {
  qoxpack::write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// A fresh folder as the current directory, the run state reset, a scripted front end.
class Extraction : public ::testing::Test {
 protected:
  RunContext run;
  // Extraction writes to the current directory, so the fixture moves into dest. Clearing the
  // remembered password keeps one test's password from answering prompts in the next. The scripted
  // front end is attached last, after the reset.
  void SetUp() override {
    char tmpl[] = "/tmp/qoxext.XXXXXX";
    dir_ = mkdtemp(tmpl);
    getcwd(old_cwd_, sizeof old_cwd_);
    mkdir((dir_ + "/dest").c_str(), 0755);
    chdir((dir_ + "/dest").c_str());
    run = RunState{};
    clear_remembered_password(run);
    run.set_front_end(&fe_);
  }
  // Undoes SetUp in reverse: detaches the front end before resetting, and restores the old
  // directory before removing the temporary folder.
  void TearDown() override {
    run.set_front_end(nullptr);
    clear_remembered_password(run);
    run = RunState{};
    chdir(old_cwd_);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  // Writes archives beside dest, not inside it, so checks on dest see only extracted files.
  std::string write_archive(const std::vector<uint8_t>& bytes, const std::string& name = "arc.qox") {
    std::string path = dir_ + "/" + name;
    qoxpack::write_file(path, bytes);
    return path;
  }
  std::string dest(const std::string& rel) { return dir_ + "/dest/" + rel; }

  std::string dir_;
  char old_cwd_[4096] = {};
  ScriptedFrontEnd fe_;
};

// Sets solid in both option sets and returns only the first volume. The pack error is not checked
// here.
std::vector<uint8_t> archive_of(std::vector<Entry> entries, bool solid = false, const char* method = "store",
                                const std::string& password = "", uint8_t version = 29) {
  qoxpack::MainOptions main;
  main.solid = solid;
  qoxpack::PackOptions pack;
  pack.method = method;
  pack.solid = solid;
  pack.password = password;
  pack.unpack_version = version;
  std::vector<std::vector<uint8_t>> volumes;
  std::string error;
  qoxpack::pack_archive(entries, {}, false, main, pack, 0, volumes, error);
  return volumes[0];
}

}  // namespace

TEST_F(Extraction, ReplaceAnswers) {
  struct Case {
    std::vector<int> answers;
    std::vector<std::string> renames;
    const char* a_txt;  // sub/a.txt afterwards
    const char* b_txt;
    const char* renamed;  // sub/new.txt
    int code;
  } cases[] = {
      {{ReplaceYes, ReplaceYes}, {}, "new a", "new b", "<missing>", 0},
      {{ReplaceNo, ReplaceNo}, {}, "old a", "old b", "<missing>", 1},  // nothing extracted at all
      {{ReplaceYesToAll}, {}, "new a", "new b", "<missing>", 0},
      {{ReplaceNoToAll}, {}, "old a", "old b", "<missing>", 1},
      {{ReplaceRename, ReplaceNo}, {"new.txt"}, "old a", "old b", "new a", 0},
  };
  for (const auto& c : cases) {
    // Each case rebuilds the old files, removes sub/new.txt, and resets the run and front end, so
    // answers from one case don't carry over. Each conflict consumes one answer; a "to all" answer
    // covers both files.
    mkdir(dest("sub").c_str(), 0755);
    spit(dest("sub/a.txt"), "old a");
    spit(dest("sub/b.txt"), "old b");
    unlink(dest("sub/new.txt").c_str());
    run = RunState{};
    fe_ = ScriptedFrontEnd{};
    fe_.replace_answers.assign(c.answers.begin(), c.answers.end());
    fe_.rename_answers.assign(c.renames.begin(), c.renames.end());
    ExtractOwnArchive(
        run, write_archive(archive_of({file("sub\\a.txt", "new a"), file("sub\\b.txt", "new b")})).c_str());
    EXPECT_EQ(slurp(dest("sub/a.txt")), c.a_txt);
    EXPECT_EQ(slurp(dest("sub/b.txt")), c.b_txt);
    EXPECT_EQ(slurp(dest("sub/new.txt")), c.renamed);
    EXPECT_EQ(run.exit_code(), c.code);
  }
}

TEST_F(Extraction, ReplaceCancelEndsTheRunWithUserBreak) {
  spit(dest("a.txt"), "old");
  std::string arc = write_archive(archive_of({file("a.txt", "new")}));
  // The block runs in a child process; cancelling the replace prompt must end it with exit code
  // 255.
  EXPECT_EXIT(
      {
        fe_.replace_answers = {ReplaceCancel};
        ExtractOwnArchive(run, arc.c_str());
      },
      ::testing::ExitedWithCode(255), "");
}

TEST_F(Extraction, SolidEntryDeclinedIsStillDecoded) {
  spit(dest("b.txt"), "keep me");
  // text_c contains text_b, so in a solid lz stream c's data can refer back to b's output.
  // Declining b must still decode it for c to come out right.
  std::string text_a(5000, 'a'), text_b = "b" + text_a, text_c = "c" + text_b;
  fe_.replace_answers = {ReplaceNo};
  ExtractOwnArchive(
      run, write_archive(
               archive_of({file("a.txt", text_a), file("b.txt", text_b), file("c.txt", text_c)}, true, "lz"))
               .c_str());
  EXPECT_EQ(slurp(dest("a.txt")), text_a);
  EXPECT_EQ(slurp(dest("b.txt")), "keep me");
  EXPECT_EQ(slurp(dest("c.txt")), text_c);
  EXPECT_EQ(run.exit_code(), 0);
}

TEST_F(Extraction, PasswordAskedOnceAndWrongPasswordRemovesFiles) {
  for (uint8_t version : {29, 36}) {
    for (bool right : {true, false}) {
      run = RunState{};
      clear_remembered_password(run);
      fe_ = ScriptedFrontEnd{};
      // Each encrypted entry needs the password, but only one is scripted. The second file must
      // use the remembered one, and the prompt count checks this.
      fe_.passwords = {right ? "Secret password that is long enough to matter" : "secret"};
      unlink(dest("one.txt").c_str());
      unlink(dest("two.txt").c_str());
      std::string one(3000, '1'), two = "two";
      ExtractOwnArchive(run,
                        write_archive(archive_of({file("one.txt", one), file("two.txt", two)}, false, "lz",
                                                 "Secret password that is long enough to matter", version))
                            .c_str());
      int prompts = 0;
      // Counts front end calls that start with "password:".
      for (const auto& c : fe_.calls) prompts += c.rfind("password:", 0) == 0;
      EXPECT_EQ(prompts, 1);
      if (right) {
        EXPECT_EQ(slurp(dest("one.txt")), one);
        EXPECT_EQ(slurp(dest("two.txt")), two);
        EXPECT_EQ(run.exit_code(), 0);
      } else {
        // With the wrong password no output is left. Each of the two files logs one wrong-password
        // message, and the exit code is 3.
        EXPECT_EQ(slurp(dest("one.txt")), "<missing>");
        EXPECT_EQ(slurp(dest("two.txt")), "<missing>");
        EXPECT_EQ(run.exit_code(), 3);
        int wrong = 0;
        for (const auto& l : fe_.log) wrong += l.find("(wrong password ?)") != std::string::npos;
        EXPECT_EQ(wrong, 2);
      }
    }
  }
}

TEST_F(Extraction, PasswordPromptCancelled) {
  // No password is scripted, so the prompt does not supply one. The run must be marked cancelled
  // and write nothing.
  ExtractOwnArchive(run, write_archive(archive_of({file("x.txt", "x")}, false, "store", "pw")).c_str());
  EXPECT_EQ(run.CancelState, 1);
  EXPECT_EQ(slurp(dest("x.txt")), "<missing>");
}

TEST_F(Extraction, EncryptedHeadersNeedThePasswordFirst) {
  qoxpack::MainOptions main;
  main.encrypted_headers = true;
  main.header_password = "hdr";
  main.encrypt_version = 36;
  qoxpack::PackOptions pack;
  pack.method = "lz";
  pack.password = "hdr";
  pack.unpack_version = 36;
  std::vector<Entry> entries{file("inside.txt", "hidden name")};
  std::vector<std::vector<uint8_t>> volumes;
  std::string error;
  std::vector<uint8_t> comment{'T', 'i', 't', 'l', 'e', '=', 'X'};
  ASSERT_TRUE(qoxpack::pack_archive(entries, comment, false, main, pack, 0, volumes, error));
  std::string arc = write_archive(volumes[0]);
  // One scripted password serves both the comment read and the extraction.
  fe_.passwords = {"hdr"};
  int length = 0;
  // The comment comes back as a heap buffer released with std::free; its length is written through
  // the last argument.
  char* text = ReadArchiveComment(run, run.files, arc.c_str(), &length);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "Title=X");
  std::free(text);
  ExtractOwnArchive(run, arc.c_str());
  EXPECT_EQ(slurp(dest("inside.txt")), "hidden name");
  EXPECT_EQ(run.exit_code(), 0);
}

TEST_F(Extraction, CommentForms) {
  struct Case {
    const char* method;
    bool utf16;
  } cases[] = {{"store", false}, {"lz", false}, {"ppm", false}, {"store", true}, {"lz", true}};
  // Non-ASCII text and CRLF line ends must come back byte for byte from every method and from
  // UTF-16 storage.
  const std::string script = "Title=Caf\xc3\xa9\r\nSilent=1\r\n";
  for (const auto& c : cases) {
    qoxpack::MainOptions main;
    qoxpack::PackOptions pack;
    pack.method = c.method;
    std::vector<Entry> entries{file("a.txt", "a")};
    std::vector<std::vector<uint8_t>> volumes;
    std::string error;
    ASSERT_TRUE(qoxpack::pack_archive(entries, std::vector<uint8_t>(script.begin(), script.end()), c.utf16,
                                      main, pack, 0, volumes, error));
    int length = 0;
    char* text = ReadArchiveComment(run, run.files, write_archive(volumes[0]).c_str(), &length);
    ASSERT_NE(text, nullptr) << c.method << c.utf16;
    // Built from length, not from the terminator, so a wrong length shows as a mismatch.
    EXPECT_EQ(std::string(text, size_t(length)), script) << c.method << c.utf16;
    std::free(text);
  }
  // Starts at 5 to show that an archive with no comment resets the length to 0 and returns null.
  int length = 5;
  char* none =
      ReadArchiveComment(run, run.files, write_archive(archive_of({file("a.txt", "a")})).c_str(), &length);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(length, 0);
}

// Found by fuzzing: encrypted headers whose look-ahead fails (wrong password or
// damage) closed the archive, and the driver then asked the closed file for its
// length: a fatal seek error (exit code 2) instead of the CRC report.
TEST_F(Extraction, RegressionClosedArchiveAfterHeaderLookAhead) {
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(qoxpack::read_file(
      std::string(QOX_SOURCE_DIR) + "/tests/unit/fuzz_regressions/encrypted_headers_wrong_password.qox",
      bytes));
  fe_.passwords = {"password"};
  ExtractOwnArchive(run, write_archive(bytes).c_str());
  // The expected result is the CRC report's exit code 3, not the fatal seek error's 2.
  EXPECT_EQ(run.exit_code(), 3);
}

// The damaged entry's name as the log shows it.
constexpr const char* kFuzzedName =
    "\xC2\xA1"
    "8";

// Found by fuzzing: a packed size with the top bit set made the next block's
// position overflow, and moving there was a fatal seek error (exit code 2). The
// block is passed as damaged, and the archive then ends early: warnings only.
TEST_F(Extraction, RegressionPackedSizePastAnyPosition) {
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(qoxpack::read_file(
      std::string(QOX_SOURCE_DIR) + "/tests/unit/fuzz_regressions/packed_size_past_any_position.qox", bytes));
  fe_.passwords = {"password"};
  ExtractOwnArchive(run, write_archive(bytes).c_str());
  EXPECT_EQ(run.exit_code(), 1);
  const std::string corrupt = std::string("! The file \"") + kFuzzedName + "\" header is corrupt";
  // The log must hold exactly the two corrupt-header warnings and the early-end warning, with no
  // fatal error.
  EXPECT_EQ(fe_.log, (std::vector<std::string>{corrupt, corrupt, "! Unexpected end of archive"}));
  EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/dest")) << "nothing is left in the destination";
}

// Found by fuzzing: a stored entry whose 64-bit unpacked size is negative
// turned the copy's "smaller of chunk and size" into a huge write from the
// 64 KiB chunk buffer. Nothing is copied, the CRC fails and the output goes.
TEST_F(Extraction, RegressionStoredEntryWithNegativeSize) {
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(qoxpack::read_file(
      std::string(QOX_SOURCE_DIR) + "/tests/unit/fuzz_regressions/stored_negative_size.qox", bytes));
  fe_.passwords = {"password"};
  ExtractOwnArchive(run, write_archive(bytes).c_str());
  EXPECT_EQ(run.exit_code(), 3);
  const std::string name = kFuzzedName;
  const std::string corrupt = "! The file \"" + name + "\" header is corrupt";
  // The stored copy writes nothing, the CRC check fails, and the partial output is removed,
  // leaving dest empty.
  EXPECT_EQ(fe_.log, (std::vector<std::string>{corrupt, corrupt, "Extracting " + name,
                                               "! CRC failed in " + name, "! Unexpected end of archive"}));
  EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/dest")) << "nothing is left in the destination";
}
