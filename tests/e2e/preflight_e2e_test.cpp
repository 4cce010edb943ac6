// The check before an installation, as a user meets it: an installer that
// stopped downloading early, one with a damaged header, a set with a damaged
// volume, and a destination without room. Each is refused before the first
// file, with its exit code, and leaves the destination empty.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include "harness.h"
#include "qoxpack/pack.h"
#include "support/pty.h"

using namespace e2e;
using pty_test::PtyChild;

namespace {

const char kRefused[] = "The installer is incomplete or damaged; nothing was installed. Download it again.";

std::vector<std::vector<uint8_t>> pack_volumes(size_t files, size_t file_size, uint64_t volume_size = 0) {
  std::vector<qoxpack::Entry> entries;
  for (size_t i = 0; i < files; ++i)
    entries.push_back(
        file_entry("f" + std::to_string(i) + ".bin", noise(file_size + i * 997, uint32_t(i + 1))));
  qoxpack::MainOptions main;
  main.new_numbering = true;
  qoxpack::PackOptions options;
  options.method = "store";
  std::vector<std::vector<uint8_t>> volumes;
  std::string error;
  EXPECT_TRUE(qoxpack::pack_archive(entries, {}, false, main, options, volume_size, volumes, error)) << error;
  return volumes;
}

// An installer as any tool makes it, the archive behind the module and no
// seal: what the walk finds is then not found first by a seal.
std::vector<uint8_t> unsealed_installer(const std::vector<uint8_t>& archive) {
  std::vector<uint8_t> whole = module_bytes();
  whole.insert(whole.end(), archive.begin(), archive.end());
  return whole;
}

// The installer's bytes with the archive cut at `fraction` of its length.
std::string cut_installer(const TempDir& dir, const std::vector<uint8_t>& archive, double fraction) {
  std::vector<uint8_t> whole = unsealed_installer(archive);
  whole.resize(whole.size() - archive.size() + size_t(double(archive.size()) * fraction));
  std::string path = dir / (under_wine() ? "setup.exe" : "setup");
  qoxpack::write_file(path, whole, true);
  return path;
}

bool folder_empty_or_absent(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) != 0 || folder_names(path).empty();
}

}  // namespace

// (A cut exactly at an entry's end, with nothing after it, is beyond this
// walk: an archive may end without its end block. Twenty files of one size
// cut at 60 % end there, which is why the sizes differ.)
TEST(Preflight, CutOrDamagedInstallerIsRefusedBeforeTheFirstFile) {
  const std::vector<uint8_t> archive = pack_volumes(20, 20000)[0];
  std::vector<uint8_t> short_header = archive;
  short_header[20 + 5] = 3;  // the first entry's header size: below a header's
  short_header[20 + 6] = 0;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    double kept;
  } cases[] = {{"cut at 60 %", archive, 0.6}, {"a header shorter than a header", short_header, 1.0}};
  for (const auto& c : cases) {
    for (const char* mode : {"/q", "/t"}) {
      SCOPED_TRACE(std::string(c.what) + " " + mode);
      TempDir dir;
      std::string setup = cut_installer(dir, c.bytes, c.kept);
      std::string target = dir / "target";
      std::vector<std::string> args{mode};
      if (std::string(mode) == "/q") args.push_back("/d=" + module_path(target));
      RunResult r = run_installer(setup, args, dir.path());
      EXPECT_EQ(r.code, 3) << r.output << r.log;
      EXPECT_NE(r.log.find(std::string("! ") + kRefused), std::string::npos) << r.log;
      EXPECT_NE(r.log.find("header at offset"), std::string::npos) << "the detail is logged\n" << r.log;
      EXPECT_EQ(r.log.find("Extracting"), std::string::npos) << r.log;
      EXPECT_EQ(r.log.find("Testing"), std::string::npos) << r.log;
      EXPECT_TRUE(folder_empty_or_absent(target));
    }
  }
}

// A set whose third volume is here but damaged: refused before the first
// file, though the first two volumes are whole.
TEST(Preflight, DamagedVolumeThatIsPresentIsRefusedBeforeTheFirstFile) {
  TempDir dir;
  std::vector<std::vector<uint8_t>> volumes = pack_volumes(6, 30000, 50000);
  ASSERT_GE(volumes.size(), 4u);
  volumes[2].resize(volumes[2].size() / 2);
  std::string first = dir / "setup.part1.exe";
  auto names = qoxpack::volume_names(first, volumes.size(), false, true);
  for (size_t i = 0; i < volumes.size(); ++i)
    qoxpack::write_file(names[i], i == 0 ? unsealed_installer(volumes[0]) : volumes[i], i == 0);
  std::string target = dir / "target";
  RunResult r = run_installer(first, {"/q", "/d=" + module_path(target)}, dir.path());
  EXPECT_EQ(r.code, 3) << r.output << r.log;
  EXPECT_NE(r.log.find(kRefused), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("setup.part3."), std::string::npos) << "the volume is named\n" << r.log;
  EXPECT_TRUE(folder_empty_or_absent(target));
}

// 2 MB of files for a file system with 1 MB: refused up front with both
// figures. Unattended it ends with a write error; a user at a terminal is
// asked, and no ends the run as cancelled.
TEST(Preflight, NotEnoughRoomIsRefusedUpFrontWithBothFigures) {
  TempDir dir;
  std::string small = dir / "small";
  mkdir(small.c_str(), 0755);
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "no tmpfs to mount (not root?)";
  struct Unmount {
    std::string path;
    ~Unmount() { umount(path.c_str()); }
  } unmount{small};
  // The installer lies outside the folder that holds the mount: under wine a
  // mount point below the installer's own folder is not entered.
  TempDir elsewhere;
  std::string setup = write_installer(elsewhere, pack_volumes(20, 100000)[0]);
  std::string target = small + "/app";
  RunResult r = run_installer(setup, {"/q", "/d=" + module_path(target)}, elsewhere.path());
  EXPECT_EQ(r.code, 5) << r.output << r.log;
  std::string expected = "! Not enough free space in " + module_path(target) + ": the installation needs ";
  EXPECT_NE(r.log.find(expected), std::string::npos) << r.log;
  EXPECT_NE(r.log.find(" bytes, 1048576 bytes are free."), std::string::npos) << r.log;
  EXPECT_TRUE(folder_empty_or_absent(target));

  if (!under_wine()) {
    PtyChild child;
    ASSERT_TRUE(child.start(command_line(setup, {"/s", "/d=" + target}), elsewhere.path(), {}, 250));
    ASSERT_TRUE(child.wait_for("1048576 bytes are free. Install anyway?")) << child.screen();
    ASSERT_TRUE(child.wait_for("[y/n]: ")) << child.screen();
    child.type("n\r");
    EXPECT_EQ(child.wait_exit(), 255) << child.screen();
    EXPECT_TRUE(folder_empty_or_absent(target));
  }
}
