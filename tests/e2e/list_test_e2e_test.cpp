// Listing and testing an installer: the module reports its entries or checks
// them, with the exit code an extraction would have, and writes nothing.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "harness.h"
#include "qoxpack/pack.h"

using namespace e2e;

namespace {

std::vector<uint8_t> pack(std::vector<qoxpack::Entry> entries, const char* method, bool solid,
                          const std::string& password, bool encrypted_names) {
  qoxpack::MainOptions main;
  main.solid = solid;
  main.encrypted_headers = encrypted_names;
  // The same password serves as both the file password and the header password; headers are
  // encrypted only when encrypted_names is set.
  main.header_password = password;
  qoxpack::PackOptions options;
  options.method = method;
  options.solid = solid;
  options.password = password;
  std::vector<std::vector<uint8_t>> volumes;
  std::string error;
  EXPECT_TRUE(
      qoxpack::pack_archive(entries, bytes_of("Setup=never-run\n"), false, main, options, 0, volumes, error))
      << error;
  return volumes[0];
}

// A folder that cannot be opened counts as not empty, so a missing folder cannot pass the check.
bool folder_is_empty(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (!d) return false;
  bool empty = true;
  while (dirent* e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") empty = false;
  closedir(d);
  return empty;
}

std::vector<qoxpack::Entry> plain_entries() {
  return {dir_entry("docs"), file_entry("docs\\readme.txt", "hello world"),
          file_entry("a.bin", noise(5000, 3))};
}

// damaged.txt's stored CRC disagrees with its data: listing it succeeds, while testing it gives
// code 3, and good.txt is still tested.
std::vector<qoxpack::Entry> damaged_entries() {
  qoxpack::Entry damaged = file_entry("damaged.txt", "damaged");
  damaged.crc_set = true;
  damaged.crc_override = 0x12345678;
  return {damaged, file_entry("good.txt", "good")};
}

// Entry i holds 3000 + i copies of one letter, so part4.txt is 3004 bytes, the size the solid
// listing case expects.
std::vector<qoxpack::Entry> solid_entries() {
  std::vector<qoxpack::Entry> entries;
  for (int i = 0; i < 5; ++i)
    entries.push_back(file_entry("part" + std::to_string(i) + ".txt", std::string(3000 + i, char('a' + i))));
  return entries;
}

}  // namespace

TEST(ListAndTest, ReportTheEntriesWithTheExitCodeOfAnExtractionAndWriteNothing) {
  // The Linux build also takes the GNU spelling; the Windows one any case.
  std::string list = under_wine() ? "/L" : "--list";
  std::string test = under_wine() ? "/T" : "--test";
  struct Case {
    const char* what;
    std::vector<qoxpack::Entry> entries;
    const char* method;
    bool solid;
    const char* password;
    std::vector<std::string> args;
    int code;
    // Each string only has to appear somewhere in the output, so order and layout beyond it are
    // not checked.
    std::vector<std::string> shown;  // each somewhere in the output
    bool encrypted_names = false;
  } cases[] = {
      {"listed",
       plain_entries(),
       "lz",
       false,
       "",
       {"/l"},
       0,
       {"readme.txt", "11  2025-04-12 13:25", "5000  2025-04-12 13:25  a.bin", "folder"}},
      {"listed, other spelling", plain_entries(), "lz", false, "", {list}, 0, {"a.bin"}},
      {"tested", plain_entries(), "lz", false, "", {"/t"}, 0, {"Testing a.bin", "readme.txt"}},
      {"tested, other spelling", plain_entries(), "store", false, "", {test}, 0, {"Testing a.bin"}},
      // A listing decodes nothing, so it does not see the damage.
      {"damaged, listed", damaged_entries(), "store", false, "", {"/l"}, 0, {"damaged.txt", "good.txt"}},
      {"damaged, tested",
       damaged_entries(),
       "store",
       false,
       "",
       {"/t"},
       3,
       {"CRC failed in damaged.txt", "Testing good.txt"}},
      {"solid, tested",
       solid_entries(),
       "lz",
       true,
       "",
       {"/t"},
       0,
       {"Testing part0.txt", "Testing part4.txt"}},
      {"solid, listed", solid_entries(), "lz", true, "", {"/l"}, 0, {"3004  2025-04-12 13:25  part4.txt"}},
      {"encrypted, listed without password",
       {file_entry("s.txt", "secret")},
       "lz",
       false,
       "pw0rd",
       {"/l"},
       0,
       {"6  2025-04-12 13:25  s.txt"}},
      {"encrypted, tested with password",
       {file_entry("s.txt", "secret")},
       "lz",
       false,
       "pw0rd",
       {"/t", "/p=pw0rd"},
       0,
       {"Testing s.txt"}},
      {"encrypted, tested without password",
       {file_entry("s.txt", "secret"), file_entry("t.txt", "more")},
       "lz",
       false,
       "pw0rd",
       {"/t"},
       255,
       {"No password given for s.txt", "No password given for t.txt"}},
      {"encrypted, tested with a wrong password",
       {file_entry("s.txt", "secret")},
       "lz",
       false,
       "pw0rd",
       {"/t", "/p=wrong"},
       3,
       {"s.txt"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string cwd = dir / "cwd";
    mkdir(cwd.c_str(), 0755);
    // No display: under wine a window, or a question, could not be answered.
    RunResult r =
        run_installer(write_installer(dir, pack(c.entries, c.method, c.solid, c.password, c.encrypted_names)),
                      c.args, cwd, {{"DISPLAY", ""}});
    EXPECT_EQ(r.code, c.code) << r.output;
    if (c.code == 0) {
      EXPECT_TRUE(no_error_line(r.log));
    }
    for (const std::string& s : c.shown)
      EXPECT_NE(r.output.find(s), std::string::npos) << s << "\n" << r.output;
    // "Extracting" never appears, so neither listing nor testing falls through to an extraction.
    EXPECT_EQ(r.output.find("Extracting"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("pw0rd"), std::string::npos) << "the password is never shown";
    EXPECT_EQ(r.output.find("never-run"), std::string::npos) << r.output;
    // The working directory must stay empty: nothing is extracted and the comment script is not
    // run.
    EXPECT_TRUE(folder_is_empty(cwd)) << "nothing is written, no script runs";
  }
}
