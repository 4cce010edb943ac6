// Multi-volume installers: the module follows its archive across volume files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "harness.h"
#include "qoxpack/pack.h"

using namespace e2e;

namespace {

struct VolumeSet {
  std::string first;               // installer path
  std::vector<std::string> names;  // all volume paths
};

// `alter`, when given, may damage the volumes before they are written.
VolumeSet make_volumes(const TempDir& dir, std::vector<qoxpack::Entry> entries, uint64_t volume_size,
                       bool old_style, const char* method,
                       const std::function<void(std::vector<std::vector<uint8_t>>&)>& alter = nullptr) {
  qoxpack::MainOptions main;
  main.new_numbering = !old_style;
  qoxpack::PackOptions pack;
  pack.method = method;
  std::vector<std::vector<uint8_t>> volumes;
  std::string error;
  EXPECT_TRUE(qoxpack::pack_archive(entries, {}, false, main, pack, volume_size, volumes, error)) << error;
  if (alter) alter(volumes);
  std::string first = dir / (old_style ? (under_wine() ? "setup.exe" : "setup") : "setup.part1.exe");
  VolumeSet set{first, qoxpack::volume_names(first, volumes.size(), old_style, true)};
  for (size_t i = 0; i < volumes.size(); ++i)
    qoxpack::write_file(
        set.names[i], i == 0 ? qoxpack::build_installer(module_bytes(), "", volumes[0]) : volumes[i], i == 0);
  return set;
}

std::string target_file(const TempDir& dir, const std::string& rel) {
  std::string s;
  return read_text(dir / ("target/" + rel), s) ? s : "<missing>";
}

RunResult run_in_target(const TempDir& dir, const std::string& installer) {
  std::string target = dir / "target";
  mkdir(target.c_str(), 0755);
  return run_installer(installer, {"/s"}, target);
}

}  // namespace

TEST(Volumes, SetsOfManyVolumesExtractByteExact) {
  struct Case {
    size_t volumes_wanted;
    bool old_style;
    const char* method;
  } cases[] = {{2, false, "store"}, {3, true, "lz"}, {12, false, "lz"}, {12, true, "store"}};
  for (const auto& c : cases) {
    TempDir dir;
    // One big entry that spans several volumes (packed data split at arbitrary
    // bytes) between small ones.
    std::string big = noise(60000 * c.volumes_wanted, 7);
    std::vector<qoxpack::Entry> entries{file_entry("small1.txt", "first"), file_entry("big.bin", big),
                                        file_entry("small2.txt", "last")};
    VolumeSet set = make_volumes(dir, entries, 60000, c.old_style, c.method);
    EXPECT_GE(set.names.size(), c.volumes_wanted);
    RunResult r = run_in_target(dir, set.first);
    EXPECT_EQ(r.code, 0) << set.names.size() << " volumes\n" << r.output;
    EXPECT_TRUE(no_error_line(r.log)) << set.names.size() << " volumes";
    // The packed-data check runs at every switch: each part starts its own CRC.
    EXPECT_EQ(r.log.find("Packed data CRC failed"), std::string::npos) << r.log;
    EXPECT_EQ(target_file(dir, "small1.txt"), "first");
    EXPECT_TRUE(target_file(dir, "big.bin") == big) << "big.bin differs";
    EXPECT_EQ(target_file(dir, "small2.txt"), "last");
    if (!under_wine()) {
      EXPECT_NE(r.output.find("Extracting from setup."), std::string::npos) << r.output;
    }
  }
}

TEST(Volumes, OldStyleNamesAreTried) {
  TempDir dir;
  std::string big = noise(150000, 3);
  VolumeSet set = make_volumes(dir, {file_entry("big.bin", big)}, 60000, true, "store");
  ASSERT_GE(set.names.size(), 3u);
  EXPECT_NE(set.names[1].find(".q00"), std::string::npos);
  EXPECT_NE(set.names[2].find(".q01"), std::string::npos);
  RunResult r = run_in_target(dir, set.first);
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(no_error_line(r.log));
  EXPECT_TRUE(target_file(dir, "big.bin") == big);
}

TEST(Volumes, MissingVolumeCancelled) {
  // Inside an entry: the entry ends short (its CRC fails) and the archive ends.
  {
    TempDir dir;
    VolumeSet set = make_volumes(dir, {file_entry("big.bin", noise(150000, 5))}, 60000, false, "store");
    unlink(set.names[1].c_str());
    RunResult r = run_in_target(dir, set.first);
    EXPECT_EQ(r.code, under_wine() ? 3 : 255) << r.output;  // Linux: silent without a terminal is unattended
    if (!under_wine()) {
      EXPECT_NE(r.output.find("The required volume is absent"), std::string::npos) << r.output;
    }
    EXPECT_EQ(target_file(dir, "big.bin"), "<missing>");
  }
  // Between entries: the end block announces the next volume, which is absent.
  {
    TempDir dir;
    qoxpack::ArchiveWriter first, second;
    first.add_file(file_entry("one.txt", "one"));
    first.add_end(true);
    second.add_file(file_entry("two.txt", "two"));
    second.add_end();
    std::string setup = dir / "setup.part1.exe";
    qoxpack::write_file(setup, qoxpack::build_installer(module_bytes(), "", first.bytes()), true);
    RunResult r = run_in_target(dir, setup);
    EXPECT_EQ(r.code, under_wine() ? 1 : 255) << r.output;
    if (!under_wine()) {
      EXPECT_NE(r.output.find("The required volume is absent"), std::string::npos) << r.output;
    }
    EXPECT_EQ(target_file(dir, "one.txt"), "one");
  }
}

TEST(Volumes, CorruptPartReportsPackedCrcAndDataCrc) {
  TempDir dir;
  VolumeSet set = make_volumes(dir, {file_entry("big.bin", noise(150000, 9))}, 60000, false, "store");
  // Flip a byte inside the packed data of the second volume.
  std::vector<uint8_t> v;
  ASSERT_TRUE(qoxpack::read_file(set.names[1], v));
  v[v.size() / 2] ^= 0x55;
  qoxpack::write_file(set.names[1], v);
  RunResult r = run_in_target(dir, set.first);
  EXPECT_EQ(r.code, 3) << r.output;
  EXPECT_NE(r.log.find("! Packed data CRC failed in big.bin\n"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("! CRC failed in big.bin\n"), std::string::npos) << r.log;
  EXPECT_EQ(target_file(dir, "big.bin"), "<missing>");
}

// An entry whose decoding stops early is left behind by a seek, with its packed-data
// CRC half summed and no switch by the stream to restart it: the next entry, split
// across volumes itself, must start its own sum, or its sound data is reported damaged.
TEST(Volumes, EntryThatEndsEarlyLeavesTheNextEntrysPackedCrcAlone) {
  // Letters, so that the data is compressed rather than stored.
  auto letters = [](size_t n, uint32_t seed) {
    std::string s = noise(n, seed);
    for (char& c : s) c = "etaoin shrdlu"[uint8_t(c) % 13];
    return s;
  };
  auto damage = [](std::vector<std::vector<uint8_t>>& volumes) {
    // Early in the first entry's data: the model soon fails on it.
    std::vector<uint8_t>& v = volumes[0];
    const size_t data = 7 + 13 + (v[20 + 5] | v[20 + 6] << 8);
    for (size_t i = data + 100; i < data + 110; ++i) v[i] ^= 0x5A;
  };
  TempDir dir;
  const std::string after = letters(600000, 12);
  VolumeSet set =
      make_volumes(dir, {file_entry("broken.txt", letters(1000000, 11)), file_entry("after.txt", after)},
                   300000, false, "ppm", damage);
  ASSERT_GE(set.names.size(), 3u);
  RunResult r = run_in_target(dir, set.first);
  EXPECT_EQ(r.code, 3) << r.output;
  EXPECT_NE(r.log.find("! CRC failed in broken.txt\n"), std::string::npos) << r.log;
  EXPECT_EQ(r.log.find("! Packed data CRC failed"), std::string::npos) << r.log;
  EXPECT_TRUE(target_file(dir, "after.txt") == after) << "after.txt differs";
}
