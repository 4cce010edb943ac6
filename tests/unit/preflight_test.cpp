// The walk before an installation: every header of the archive and of the
// later volumes that are present, no data decoded. Archives are made here
// with qoxpack's writer and then cut or damaged.
#include "extract/preflight.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "qoxpack/installer.h"
#include "qoxpack/pack.h"
#include "sys/error.h"
#include "sys/report.h"

namespace {

using Bytes = std::vector<uint8_t>;

qoxpack::Entry entry(const std::string& name, size_t size) {
  qoxpack::Entry e;
  e.name = name;
  for (size_t i = 0; i < size; ++i) e.data.push_back(uint8_t(i * 7 + name.size()));
  return e;
}

qoxpack::Entry folder(const std::string& name) {
  qoxpack::Entry e;
  e.name = name;
  e.directory = true;
  e.attributes = 0x10;
  return e;
}

std::vector<Bytes> pack(std::vector<qoxpack::Entry> entries, uint64_t volume_size = 0,
                        bool encrypted_headers = false) {
  qoxpack::MainOptions main;
  main.new_numbering = true;
  main.encrypted_headers = encrypted_headers;
  if (encrypted_headers) main.header_password = "pw";
  qoxpack::PackOptions options;
  options.method = "store";
  if (encrypted_headers) options.password = "pw";
  std::vector<Bytes> volumes;
  std::string error;
  EXPECT_TRUE(qoxpack::pack_archive(entries, {}, false, main, options, volume_size, volumes, error)) << error;
  return volumes;
}

// Offset of the first file header (signature 7 bytes, main header 13) and
// the block after it.
constexpr size_t kFirstFileHeader = 20;
size_t block_after(const Bytes& b, size_t at) {
  size_t head = b[at + 5] | b[at + 6] << 8;
  size_t packed = b[at + 7] | b[at + 8] << 8 | b[at + 9] << 16 | size_t(b[at + 10]) << 24;
  return at + head + packed;
}

class Preflight : public ::testing::Test {
 protected:
  Reporter run;  // the run around the walk, which must hear nothing of it
  void SetUp() override {
    char tmpl[] = "/tmp/qoxpre.XXXXXX";
    dir_ = mkdtemp(tmpl);
    run.reset_error_state();
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // Writes the volumes as setup.partN.qox and walks the first.
  PreflightResult walk(const std::vector<Bytes>& volumes) {
    std::string first = dir_ + "/setup.part1.qox";
    auto names = qoxpack::volume_names(first, volumes.size(), false, false);
    for (size_t i = 0; i < volumes.size(); ++i) qoxpack::write_file(names[i], volumes[i]);
    ExtractCommand cmd;
    cmd.masks.add_string("*");
    cmd.archives.add_string(names[0].c_str());
    return preflight_archive(cmd);
  }
  std::string volume_name(int n) { return dir_ + "/setup.part" + std::to_string(n) + ".qox"; }

  std::string dir_;
};

}  // namespace

TEST_F(Preflight, AddsUpTheFilesOfAWholeArchiveAndReportsNothing) {
  PreflightResult r =
      walk(pack({folder("docs"), entry("docs\\a.txt", 1000), entry("b.bin", 70000), entry("empty.txt", 0)}));
  EXPECT_FALSE(r.damaged) << r.detail;
  EXPECT_TRUE(r.sizes_known);
  EXPECT_EQ(r.file_bytes, 71000);
  EXPECT_EQ(r.file_count, 2) << "folders and empty files take no cluster of data";
  EXPECT_EQ(room_needed(r), 71000 + 710 + 2 * 4096);
  EXPECT_EQ(run.exit_code(), Success) << "the walk sets no exit code";
}

// Each damage the walk is there to find, with the header it names.
TEST_F(Preflight, RefusesACutOrDamagedArchiveNamingTheHeader) {
  const Bytes whole = pack({entry("a.bin", 5000), entry("b.bin", 5000), entry("c.bin", 5000)})[0];
  size_t second = block_after(whole, kFirstFileHeader);
  struct Case {
    const char* what;
    Bytes bytes;
    size_t offset;      // the header named
    const char* fault;  // in the detail
  } cases[] = {
      {"cut at 60 %", Bytes(whole.begin(), whole.begin() + long(whole.size() * 6 / 10)), 0,
       "runs past the end of the file"},
      {"cut inside the second header", Bytes(whole.begin(), whole.begin() + long(second + 10)), second,
       "ends inside this header"},
      {"a header size below a header's",
       [&] {
         Bytes b = whole;
         b[second + 5] = 3;
         b[second + 6] = 0;
         return b;
       }(),
       second, "shorter than a header"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    PreflightResult r = walk({c.bytes});
    EXPECT_TRUE(r.damaged);
    std::string detail = r.detail;
    EXPECT_NE(detail.find(c.fault), std::string::npos) << detail;
    if (c.offset) {
      EXPECT_NE(detail.find("offset " + std::to_string(c.offset) + ":"), std::string::npos) << detail;
    }
    EXPECT_EQ(run.exit_code(), Success) << "the walk reports nothing itself";
  }
  // A header that fails its CRC is taken as read by the extraction (a
  // warning), in the main header as in an entry's: the walk leaves it there.
  for (size_t at : {size_t(kFirstFileHeader + 32), size_t(7 + 8) /* a reserved field */}) {
    Bytes b = whole;
    b[at] ^= 0x20;
    PreflightResult r = walk({b});
    EXPECT_FALSE(r.damaged) << at << ": " << r.detail;
    EXPECT_EQ(r.file_count, 3) << at;
  }
  // What the walk cannot see: a cut exactly at a block boundary with nothing
  // after it reads as a whole, shorter archive (an end block is optional).
  // Only a seal over the whole archive catches that cut.
}

// A set: the volumes that are here are checked before the first file, one
// that is not here is asked for later, and a split entry counts once.
TEST_F(Preflight, VolumesThatArePresentAreCheckedAndAMissingOneIsLeftForLater) {
  std::vector<Bytes> set =
      pack({entry("small.txt", 100), entry("big.bin", 150000), entry("last.txt", 50)}, 40000);
  ASSERT_GE(set.size(), 4u);

  PreflightResult whole = walk(set);
  EXPECT_FALSE(whole.damaged) << whole.detail;
  EXPECT_EQ(whole.file_bytes, 150150);
  EXPECT_EQ(whole.file_count, 3);

  unlink(volume_name(3).c_str());
  PreflightResult missing = walk({set[0], set[1]});
  EXPECT_FALSE(missing.damaged) << missing.detail;

  std::vector<Bytes> damaged = set;
  damaged[2].resize(damaged[2].size() / 2);
  PreflightResult r = walk(damaged);
  EXPECT_TRUE(r.damaged);
  EXPECT_NE(std::string(r.detail).find("setup.part3.qox"), std::string::npos) << r.detail;

  std::vector<Bytes> foreign = set;
  foreign[1] = Bytes(1000, 'x');
  PreflightResult not_a_volume = walk(foreign);
  EXPECT_TRUE(not_a_volume.damaged);
  EXPECT_NE(std::string(not_a_volume.detail).find("setup.part2.qox"), std::string::npos)
      << not_a_volume.detail;
}

// Encrypted headers cannot be read without the password, which the walk never
// asks for: it leaves them to the extraction and knows no sizes.
TEST_F(Preflight, EncryptedHeadersAreNotWalked) {
  PreflightResult r = walk(pack({entry("a.bin", 1000)}, 0, true));
  EXPECT_FALSE(r.damaged) << r.detail;
  EXPECT_FALSE(r.sizes_known);
}
