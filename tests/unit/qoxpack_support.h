// Runs qoxpack's command line in-process inside a scratch folder, and reads
// what it wrote back through the module's own extraction.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/run_module.h"
#include "app/run_state.h"
#include "qoxpack/cli.h"
#include "qoxpack/installer.h"
#include "scripted_frontend.h"
#include "sys/error.h"
#include "ui/prompts.h"

// The tests here run qoxpack, which packs on threads: a fork after that (as
// std::system makes) may hang under an emulator, so files are handled in-process.
namespace fs = std::filesystem;

struct PackRun {
  int code = -1;
  std::string out, err;
};

inline std::string read_stream(std::FILE* f) {
  std::string s;
  std::rewind(f);
  for (int c; (c = std::fgetc(f)) != EOF;) s += char(c);
  std::fclose(f);
  return s;
}

// A scratch folder (the current directory while the test runs) with "in/" for
// inputs and "x/" for extractions.
class QoxpackTest : public ::testing::Test {
 protected:
  RunContext run;
  void SetUp() override {
    char tmpl[] = "/tmp/qoxpack.XXXXXX";
    dir_ = mkdtemp(tmpl);
    getcwd(old_cwd_, sizeof old_cwd_);
    chdir(dir_.c_str());
    mkdir("in", 0755);
    run = RunState{};
    run.set_front_end(&fe_);
  }
  void TearDown() override {
    run.set_front_end(nullptr);
    run = RunState{};
    chdir(old_cwd_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  PackRun pack(std::vector<std::string> args) {
    std::vector<const char*> argv{"qoxpack"};
    for (const auto& a : args) argv.push_back(a.c_str());
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    PackRun r;
    r.code = qoxpack::run_qoxpack(int(argv.size()), argv.data(), out, err);
    r.out = read_stream(out);
    r.err = read_stream(err);
    return r;
  }

  // Extracts an archive into a fresh "x/" and returns to the scratch folder.
  void extract(const std::string& archive) {
    fs::remove_all("x");
    fs::create_directory("x");
    chdir("x");
    ExtractOwnArchive(run, (dir_ + "/" + archive).c_str());
    chdir(dir_.c_str());
  }

  static void put(const std::string& path, const std::string& text) {
    qoxpack::write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
  }
  static std::string get(const std::string& path) {
    std::vector<uint8_t> b;
    if (!qoxpack::read_file(path, b)) return "<missing>";
    return std::string(b.begin(), b.end());
  }
  static bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
  }
  static off_t size_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
  }

  std::string dir_;
  char old_cwd_[4096] = {};
  ScriptedFrontEnd fe_;
};
