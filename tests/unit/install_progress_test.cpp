// The installation's progress against the bytes really on disk: a recording
// front end keeps the count as the terminal and Windows front ends do, and
// at every report compares the figure it would show with what the
// extraction has written into the destination so far.
#include "ui/install_progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/install_check.h"
#include "app/run_module.h"
#include "extract/preflight.h"
#include "qoxpack/installer.h"
#include "qoxpack/pack.h"
#include "scripted_frontend.h"
#include "sys/error.h"
#include "ui/prompts.h"

namespace fs = std::filesystem;

namespace {

qoxpack::Entry file(const std::string& name, size_t size, unsigned seed) {
  qoxpack::Entry e;
  e.name = name;
  // Words from a small vocabulary: packs, but not to nothing.
  static const char* words[] = {"alpha ",   "beta ",  "gamma\n", "delta ",
                                "epsilon ", "zeta\n", "eta ",    "theta "};
  uint32_t x = seed * 2654435761u + 1;
  while (e.data.size() < size) {
    x = x * 1103515245u + 12345u;
    for (const char* w = words[(x >> 16) & 7]; *w && e.data.size() < size; ++w) e.data.push_back(uint8_t(*w));
  }
  return e;
}

qoxpack::Entry folder(const std::string& name) {
  qoxpack::Entry e;
  e.name = name;
  e.directory = true;
  e.attributes = 0x10;
  return e;
}

// Tiny entries beside large ones, two of the same size in a row, an empty
// file and a folder: each a way the count once lost its place.
std::vector<qoxpack::Entry> installation() {
  return {folder("docs"),           file("docs\\readme.txt", 700, 1),
          file("empty.txt", 0, 2),  file("a.bin", 120000, 3),
          file("tiny1.txt", 10, 4), file("tiny2.txt", 10, 5),
          file("b.bin", 60000, 6),  file("c.txt", 3000, 7)};
}

int64_t bytes_of(const std::vector<qoxpack::Entry>& entries) {
  int64_t n = 0;
  for (const auto& e : entries) n += int64_t(e.data.size());
  return n;
}

// Bytes the extraction has written under `root`: a file it holds open counts
// up to its position (it is made at its full size before its data is
// written), a closed one by its size; `ignored` names files that were there
// before.
int64_t bytes_written_under(const std::string& root, const std::set<std::string>& ignored) {
  std::map<std::string, int64_t> open_at;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    fs::path target = fs::read_symlink(fd.path(), ec);
    if (ec || target.string().rfind(root + "/", 0) != 0) continue;
    std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
    std::string key;
    long long pos = 0;
    while (info >> key)
      if (key == "pos:" && info >> pos) break;
    open_at[target.string()] = pos;
  }
  int64_t n = 0;
  for (const auto& f : fs::recursive_directory_iterator(root)) {
    if (!f.is_regular_file() || ignored.count(f.path().string())) continue;
    auto at = open_at.find(f.path().string());
    n += at != open_at.end() ? at->second : int64_t(f.file_size());
  }
  return n;
}

// Keeps the count as the platform front ends do, and samples it.
class RecordingFrontEnd : public ScriptedFrontEnd {
 public:
  struct Sample {
    uint32_t shown;
    int64_t on_disk;
    int64_t expected_total;  // the real total, less what was passed over by then
  };
  std::string root;
  std::set<std::string> preexisting;
  int64_t real_total = 0;
  int64_t passed_over = 0;
  std::vector<Sample> samples;
  InstallProgress progress;

  void installation_planned(const PreflightResult& plan) override { progress.start(plan); }
  void set_entry_progress(int64_t written, int64_t size) override { progress.entry(written, size); }
  void set_progress(uint32_t percent) override {
    uint32_t shown = progress.total() > 0 ? progress.percent() : percent;
    samples.push_back({shown, bytes_written_under(root, preexisting), real_total - passed_over});
  }
  bool next_volume_dialog(char* name, size_t size) override {
    if (!ScriptedFrontEnd::next_volume_dialog(name, size)) return false;
    progress.volume_named(name);
    return true;
  }
  int replace_dialog(const char* name, const char16_t* wide, uint32_t size, uint32_t dos_time) override {
    int answer = ScriptedFrontEnd::replace_dialog(name, wide, size, dos_time);
    if (answer == ReplaceNo) passed_over += size;
    return answer;
  }
};

class InstallProgressOnDisk : public ::testing::Test {
 protected:
  RunContext run;
  void SetUp() override {
    char tmpl[] = "/tmp/qoxprog.XXXXXX";
    dir_ = mkdtemp(tmpl);
    getcwd(old_cwd_, sizeof old_cwd_);
    fs::create_directories(dir_ + "/dest");
    fs::create_directories(dir_ + "/elsewhere");
    chdir((dir_ + "/dest").c_str());
    run = RunState{};
    run.reset_error_state();
  }
  void TearDown() override {
    run.set_front_end(nullptr);
    clear_remembered_password(run);
    run = RunState{};
    chdir(old_cwd_);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // The installation's course as the start dialog runs it: the check and its
  // plan, then the extraction.
  void install(RecordingFrontEnd& fe, const std::string& module) {
    run.set_front_end(&fe);
    copy_bounded(run.ModuleFileName, module.c_str(), sizeof run.ModuleFileName);
    std::string destination = dir_ + "/dest";
    ASSERT_TRUE(check_before_install(run, destination.c_str()));
    fe.installation_started(module.c_str());
    ExtractOwnArchive(run, module.c_str());
  }

  std::string dir_;
  char old_cwd_[4096] = {};
};

}  // namespace

TEST_F(InstallProgressOnDisk, FigureShownFollowsTheBytesWritten) {
  struct Case {
    const char* what;
    const char* method;
    bool solid;
    bool two_volumes;           // the second one is elsewhere and named at the prompt
    const char* kept_existing;  // a file already there, kept at the replace prompt
  } cases[] = {
      {"plain", "lz", false, false, nullptr},
      {"solid", "lz", true, false, nullptr},
      {"two volumes, the second named at the prompt", "store", false, true, nullptr},
      {"a file kept at the replace prompt", "lz", false, false, "b.bin"},
      {"a file kept at the replace prompt, solid", "lz", true, false, "b.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::system(("rm -rf '" + dir_ + "/dest'/* '" + dir_ + "/elsewhere'/*").c_str());
    std::vector<qoxpack::Entry> entries = installation();
    qoxpack::MainOptions main;
    main.solid = c.solid;
    main.new_numbering = true;
    qoxpack::PackOptions options;
    options.method = c.method;
    options.solid = c.solid;
    std::vector<std::vector<uint8_t>> volumes;
    std::string error;
    ASSERT_TRUE(qoxpack::pack_archive(entries, {}, false, main, options, 0, volumes, error)) << error;
    if (c.two_volumes) {
      // Split evenly: the walk's guess at a volume it cannot see is one like
      // the last it saw.
      uint64_t half = volumes[0].size() / 2 + 200;
      volumes.clear();
      ASSERT_TRUE(qoxpack::pack_archive(entries, {}, false, main, options, half, volumes, error)) << error;
      ASSERT_EQ(volumes.size(), 2u);
      // An installer's first volume carries the module before its archive,
      // which is no part of the data.
      volumes[0].insert(volumes[0].begin(), 40000, uint8_t('M'));
    }
    std::string first = dir_ + "/setup.part1.qox";
    auto names = qoxpack::volume_names(first, volumes.size(), false, false);
    qoxpack::write_file(names[0], volumes[0]);

    RecordingFrontEnd fe;
    fe.root = dir_ + "/dest";
    fe.real_total = bytes_of(entries);
    if (c.two_volumes) {
      std::string moved = dir_ + "/elsewhere/" + fs::path(names[1]).filename().string();
      qoxpack::write_file(moved, volumes[1]);
      fe.volume_names = {moved};
    }
    int64_t kept_size = 0;
    if (c.kept_existing) {
      std::string path = fe.root + "/" + c.kept_existing;
      std::ofstream(path) << "the old one";
      fe.preexisting.insert(path);
      fe.replace_answers = {ReplaceNo};
      for (const auto& e : entries)
        if (e.name == c.kept_existing) kept_size = int64_t(e.data.size());
    }
    run = RunState{};
    install(fe, names[0]);

    EXPECT_EQ(run.exit_code(), Success);
    int64_t written = bytes_written_under(fe.root, fe.preexisting);
    EXPECT_EQ(written, fe.real_total - kept_size);
    EXPECT_EQ(fe.progress.done(), written) << "the figure of the summary";
    EXPECT_EQ(fe.progress.total(), written) << "the total ends as what was written";
    ASSERT_GE(fe.samples.size(), 8u);
    uint32_t before = 0;
    for (size_t i = 0; i < fe.samples.size(); ++i) {
      const auto& s = fe.samples[i];
      double real = 100.0 * double(s.on_disk) / double(s.expected_total);
      EXPECT_NEAR(double(s.shown), real, 3.0)
          << "report " << i << ": " << s.on_disk << " of " << s.expected_total << " bytes on disk";
      EXPECT_GE(s.shown, before) << "report " << i << ": the bar moved back";
      EXPECT_LE(s.shown, 99u) << "100 only once the run succeeded";
      before = s.shown;
    }
  }
}

// The count's own rules, fed by hand: what the walk planned, files passed
// over, a volume the walk could not see, and figures that never go back.
TEST(InstallProgress, PlanKeptTrueAsFilesArePassedOverAndVolumesAppear) {
  PreflightResult plan;
  plan.file_sizes = {100, 200, 300};
  plan.file_bytes = 600;
  plan.volume_missing = true;
  plan.missing_estimate = 400;
  InstallProgress p;
  p.start(plan);
  EXPECT_EQ(p.total(), 1000) << "the guess at the missing volume is part of the total";
  p.entry(0, 100);
  p.entry(100, 100);
  EXPECT_EQ(p.percent(), 10u);
  // 200 was passed over: the entry of 300 begins next.
  p.entry(0, 300);
  EXPECT_EQ(p.total(), 800);
  p.entry(300, 300);
  EXPECT_EQ(p.percent(), 50u);
  // A name that is no volume changes nothing; the missing volume's walk
  // would replace the guess (not reachable here without files).
  p.volume_named("/nonexistent/setup.part2.qox");
  EXPECT_EQ(p.total(), 800);
  // A file the walk did not see (the guess covers it).
  p.entry(0, 50);
  p.entry(50, 50);
  EXPECT_EQ(p.done(), 450);
  EXPECT_EQ(p.total(), 800);

  PreflightResult unknown;
  unknown.sizes_known = false;
  InstallProgress q;
  q.start(unknown);
  q.entry(0, 10);
  q.entry(10, 10);
  EXPECT_EQ(q.percent(), 0u) << "no total: the front end shows the volume's share";
  EXPECT_EQ(q.done(), 10) << "the summary still has the bytes written";
}
