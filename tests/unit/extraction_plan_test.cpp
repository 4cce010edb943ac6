// The extraction's endings as results: an output file that is not committed
// leaves nothing behind, the file registry of a run removes every pending
// replacement, and a write failure or a cancel comes back to the caller
// instead of ending the process inside the file layer.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/run_state.h"
#include "extract/extract.h"
#include "extract/output_file.h"
#include "qoxpack/installer.h"
#include "qoxpack/pack.h"
#include "scripted_frontend.h"
#include "sys/error.h"
#include "sys/file_registry.h"
#include "ui/prompts.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string& path) {
  std::vector<uint8_t> b;
  if (!qoxpack::read_file(path, b)) return "<missing>";
  return std::string(b.begin(), b.end());
}

void spit(const std::string& path, const std::string& text) {
  qoxpack::write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

class ExtractionPlan : public ::testing::Test {
 protected:
  RunContext run;
  void SetUp() override {
    char tmpl[] = "/tmp/qoxplan.XXXXXX";
    dir_ = mkdtemp(tmpl);
    getcwd(old_cwd_, sizeof old_cwd_);
    mkdir(dest("").c_str(), 0755);
    chdir(dest("").c_str());
    run = RunState{};
    run.reset_error_state();
    run.set_front_end(&fe_);
  }
  void TearDown() override {
    run.set_front_end(nullptr);
    run = RunState{};
    run.reset_error_state();
    chdir(old_cwd_);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::string dest(const std::string& rel) { return dir_ + "/dest/" + rel; }
  std::set<std::string> dest_names() {
    std::set<std::string> s;
    for (auto& e : fs::directory_iterator(dest(""))) s.insert(e.path().filename().string());
    return s;
  }
  std::string archive(std::vector<qoxpack::Entry> entries) {
    qoxpack::MainOptions main;
    qoxpack::PackOptions pack;
    pack.method = "store";
    std::vector<std::vector<uint8_t>> volumes;
    std::string error;
    qoxpack::pack_archive(entries, {}, false, main, pack, 0, volumes, error);
    std::string path = dir_ + "/arc.qox";
    qoxpack::write_file(path, volumes.at(0));
    return path;
  }
  ExtractStatus extract(const std::string& path, FileRegistry* files = nullptr) {
    ExtractCommand cmd;
    cmd.masks.add_string("*");
    cmd.archives.add_string(path.c_str());
    ExtractionContext ctx(run, files ? *files : run.files);
    return extract_archives(ctx, cmd);
  }

  std::string dir_;
  char old_cwd_[4096] = {};
  ScriptedFrontEnd fe_;
};

qoxpack::Entry entry(const std::string& name, size_t size, char fill) {
  qoxpack::Entry e;
  e.name = name;
  e.data.assign(size, uint8_t(fill));
  return e;
}

}  // namespace

// Every way an output file can end: only a commit leaves the new data; a new
// file kept broken stays as it was written; a replacement never outlives its
// object uncommitted, kept broken or not, and the old file stays whole.
TEST_F(ExtractionPlan, OutputFileLeavesOnlyWhatWasCommitted) {
  enum class End { Commit, ScopeEnd, Discard };
  struct Case {
    bool replace;
    bool keep_broken;
    End end;
    const char* expected;  // a.txt afterwards
    size_t names;          // entries in the folder afterwards
  } cases[] = {
      {false, false, End::Commit, "new", 1},        {false, false, End::ScopeEnd, "<missing>", 0},
      {false, false, End::Discard, "<missing>", 0}, {false, true, End::ScopeEnd, "new", 1},
      {true, false, End::Commit, "new", 1},         {true, false, End::ScopeEnd, "old data", 1},
      {true, true, End::ScopeEnd, "old data", 1},   {true, true, End::Discard, "old data", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.replace) + std::to_string(c.keep_broken) + std::to_string(int(c.end)));
    fs::remove(dest("a.txt"));
    if (c.replace) spit(dest("a.txt"), "old data");
    {
      OutputFile out(run, run.files);
      out.keep_broken(c.keep_broken);
      ASSERT_TRUE(c.replace ? out.replace(dest("a.txt").c_str(), nullptr)
                            : out.create(dest("a.txt").c_str(), nullptr));
      ASSERT_TRUE(out.data().write("new", 3));
      if (c.end == End::Commit) {
        EXPECT_TRUE(out.commit(nullptr, 0x20, 0640));
      } else if (c.end == End::Discard) {
        out.discard();
      }
    }
    EXPECT_EQ(slurp(dest("a.txt")), c.expected);
    EXPECT_EQ(dest_names().size(), c.names) << "no temporary file is left";
  }
}

// The fixed table of eight pending replacements failed quietly for the ninth:
// its temporary file outlived a fatal ending. Each registry is the run's own.
TEST_F(ExtractionPlan, RegistryRemovesEveryPendingReplacementOfItsRunOnly) {
  FileRegistry mine, other;
  std::vector<std::unique_ptr<DiskFile>> files;
  for (int i = 0; i < 12; ++i) {
    std::string name = dest("f" + std::to_string(i));
    spit(name, "old");
    files.push_back(std::make_unique<DiskFile>(run, mine));
    ASSERT_TRUE(files.back()->create_replacement(name.c_str(), nullptr)) << i;
  }
  DiskFile elsewhere(run, other);
  ASSERT_TRUE(elsewhere.create_file(dest("other.txt").c_str(), nullptr));
  EXPECT_EQ(mine.open_count(), 12);
  EXPECT_EQ(dest_names().size(), 25u);

  EXPECT_TRUE(mine.close_all());
  EXPECT_EQ(mine.open_count(), 0);
  std::set<std::string> expected{"other.txt"};
  for (int i = 0; i < 12; ++i) expected.insert("f" + std::to_string(i));
  EXPECT_EQ(dest_names(), expected);
  EXPECT_EQ(slurp(dest("f11")), "old");
  EXPECT_TRUE(elsewhere.is_open()) << "another run's file is not this registry's to close";
  EXPECT_EQ(other.open_count(), 1);
}

// A disk that takes no more data: the user declines to retry, and the
// extraction says so to its caller, which ends the run. Before, the write
// itself ended the process. The message comes once, no checksum error
// follows it, the unfinished file is gone and the finished one stays.
TEST_F(ExtractionPlan, WriteFailureComesBackAsAResult) {
  std::string path = archive({entry("small.bin", 1000, 's'), entry("big.bin", 300000, 'b')});
  struct rlimit old, small;
  getrlimit(RLIMIT_FSIZE, &old);
  small = old;
  small.rlim_cur = 100000;
  setrlimit(RLIMIT_FSIZE, &small);
  FileRegistry files;
  int run_before = run.files.open_count();
  ExtractStatus status = extract(path, &files);
  setrlimit(RLIMIT_FSIZE, &old);

  EXPECT_EQ(status, ExtractStatus::WriteFailed);
  EXPECT_EQ(fatal_code(status, run), WriteError);
  EXPECT_EQ(fe_.log,
            (std::vector<std::string>{"Extracting small.bin", "Extracting big.bin",
                                      "! Write error in the file big.bin. Probably the disk is full"}));
  EXPECT_EQ(std::count_if(fe_.calls.begin(), fe_.calls.end(),
                          [](const std::string& c) { return c.rfind("box", 0) == 0; }),
            1)
      << "the retry question is asked once";
  EXPECT_EQ(dest_names(), std::set<std::string>{"small.bin"});
  EXPECT_NE(run.exit_code(), CorruptData);
  EXPECT_EQ(files.open_count(), 0) << "the run's files are closed on the way back";
  EXPECT_EQ(run.files.open_count(), run_before) << "and were never another registry's";
}

// Cancel at the replace question: the caller hears of it and decides; the old
// file stays and nothing after it is written.
TEST_F(ExtractionPlan, CancelAtAQuestionComesBackAsAResult) {
  spit(dest("a.txt"), "old");
  std::string path = archive({entry("a.txt", 10, 'a'), entry("b.txt", 10, 'b')});
  fe_.replace_answers = {ReplaceCancel};
  ExtractStatus status = extract(path);
  EXPECT_EQ(status, ExtractStatus::Cancelled);
  EXPECT_EQ(fatal_code(status, run), UserBreak);
  EXPECT_EQ(slurp(dest("a.txt")), "old");
  EXPECT_EQ(dest_names(), std::set<std::string>{"a.txt"});
}

// A failure that ends the run is reported where it is met and comes back as a
// result: nothing is said after its message (no CRC report of the entry it cut
// short, no "unexpected end"), the exit code is its own, and no output of the
// entry is left.
TEST_F(ExtractionPlan, FailuresThatEndTheRunComeBackSilentlyAsResults) {
  enum class Fault { HeaderPasswordRefused, VolumeIsNoArchive };
  struct Case {
    Fault fault;
    int code;
    std::vector<std::string> log;
  } cases[] = {
      {Fault::HeaderPasswordRefused, UserBreak, {}},
      {Fault::VolumeIsNoArchive,
       FatalError,
       {"Extracting big.bin", "! The archive is either in unknown format or damaged"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.fault));
    RunContext fresh;  // a failure stands for the rest of its run
    fresh.set_front_end(&fe_);
    fe_ = ScriptedFrontEnd{};
    qoxpack::MainOptions main;
    qoxpack::PackOptions pack;
    pack.method = "store";
    std::vector<qoxpack::Entry> entries{entry("big.bin", 200000, 'b')};
    uint64_t volume_size = 0;
    if (c.fault == Fault::HeaderPasswordRefused) {
      main.encrypted_headers = true;
      main.header_password = pack.password = "hdr";
      main.encrypt_version = pack.unpack_version = 36;
    } else {
      volume_size = 100000;
    }
    std::vector<std::vector<uint8_t>> volumes;
    std::string error;
    ASSERT_TRUE(qoxpack::pack_archive(entries, {}, false, main, pack, volume_size, volumes, error)) << error;
    std::vector<std::string> names = qoxpack::volume_names(dir_ + "/arc.qox", volumes.size(), false, false);
    for (size_t i = 0; i < volumes.size(); ++i) qoxpack::write_file(names[i], volumes[i]);
    if (c.fault == Fault::VolumeIsNoArchive) {
      ASSERT_GE(volumes.size(), 2u);
      qoxpack::write_file(names[1], std::vector<uint8_t>(5000, 'x'));
    }

    ExtractCommand cmd;
    cmd.masks.add_string("*");
    cmd.archives.add_string(names[0].c_str());
    ExtractionContext ctx(fresh, fresh.files);
    EXPECT_EQ(extract_archives(ctx, cmd), ExtractStatus::Failed);
    EXPECT_EQ(fresh.failure(), c.code);
    EXPECT_EQ(fatal_code(ExtractStatus::Failed, fresh), c.code);
    EXPECT_EQ(fe_.log, c.log);
    EXPECT_TRUE(dest_names().empty()) << "nothing of the entry is left";
    EXPECT_EQ(fresh.files.open_count(), 0) << "its files are closed on the way back";
    fresh.set_front_end(nullptr);
  }
}

// Once the run has failed it only winds down: nothing more reaches the log or
// the error count, no question is asked, and the exit code stays the failure's.
TEST(RunFailure, TheFirstFailureIsTheLastWord) {
  RunContext run;
  ScriptedFrontEnd fe;
  ScopedFrontEnd scope{run, &fe};
  run.QuietMode = true;  // no prompt may appear: the quiet answers would end the run
  run.set_exit_code(Warning);
  run.LogError("before");
  run.fail(FatalError);
  run.fail(UserBreak);
  EXPECT_EQ(run.failure(), FatalError) << "the first failure stands";
  run.LogError("after %d", 1);
  run.ReportError(0, "after %d", 2);
  run.LogText("after 3");
  run.LogError(nullptr);
  run.set_exit_code(CorruptData);
  char password[128] = "x";
  char name[kNameSize] = "next.qox";
  EXPECT_FALSE(run.AskPassword(password, "a.txt"));
  EXPECT_EQ(password[0], 0);
  EXPECT_FALSE(run.AskNextVolume(name));
  EXPECT_EQ(run.AskReplace(name, nullptr, 1, 0), 'C');
  EXPECT_FALSE(run.AskRetry("text", "caption"));
  EXPECT_FALSE(run.LogFileStep("b.txt", false));
  EXPECT_EQ(fe.log, std::vector<std::string>{"! before"});
  EXPECT_EQ(run.ErrorCount, 1);
  EXPECT_EQ(run.exit_code(), FatalError);
  EXPECT_EQ(run.CancelState, 0) << "a failure is no cancel of the user's";
}
