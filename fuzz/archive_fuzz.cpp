// Fuzz target: any bytes as the archive of an installer, extracted into a
// scratch folder with every question answered (password, replace, volumes).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/run_module.h"
#include "app/run_state.h"
#include "archive/comment.h"
#include "scripted_frontend.h"
#include "sys/error.h"
#include "ui/prompts.h"

namespace {

std::string scratch() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/qoxfuzz.XXXXXX";
    return std::string(mkdtemp(tmpl));
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  // A fatal exit ends the process, which libFuzzer reports as the target exiting.
  fs::path root = scratch();
  fs::path dest = root / "dest";
  fs::remove_all(dest);
  fs::create_directories(dest);
  std::string archive = (root / "input.qox").string();
  if (FILE* f = std::fopen(archive.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  char old[4096];
  if (!getcwd(old, sizeof old)) return 0;
  if (chdir(dest.c_str()) != 0) return 0;

  ScriptedFrontEnd fe;
  fe.passwords = {"password"};
  for (int i = 0; i < 64; ++i) fe.replace_answers.push_back(ReplaceYes);
  RunContext run;
  run.set_front_end(&fe);

  int length = 0;
  if (char* comment = ReadArchiveComment(run, run.files, archive.c_str(), &length)) std::free(comment);
  ExtractOwnArchive(run, archive.c_str());
  if (chdir(old) != 0) std::abort();
  fs::remove_all(dest);
  return 0;
}
