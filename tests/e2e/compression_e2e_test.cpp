// Compressed installers through the real module: LZ, PPM, filters, solid
// archives, and damaged packed data.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "harness.h"
#include "qoxpack/compress.h"
#include "qoxpack/pack.h"

using namespace e2e;

namespace {

// Builds deterministic text of exactly n bytes from ten fixed words, so the same seed always gives
// the same file and the compressors see repeated phrases.
std::string pseudo_text(size_t n, uint32_t seed) {
  static const char* words[] = {"alpha ",   "beta ",   "gamma ",  "delta\r\n", "install ",
                                "archive ", "module ", "volume ", "filter ",   "window "};
  std::string s;
  while (s.size() < n) {
    seed = seed * 1664525u + 1013904223u;
    // The top byte of the advanced seed picks the word, modulo the ten entries of the table.
    s += words[(seed >> 24) % 10];
  }
  // Cuts the last word short so the length is exactly n; n = 3 with "alpha " first gives "alp".
  s.resize(n);
  return s;
}

std::vector<uint8_t> pack(std::vector<qoxpack::Entry> entries, const qoxpack::PackOptions& options) {
  qoxpack::MainOptions main;
  // The solid flag has to reach the main options as well as the pack options.
  main.solid = options.solid;
  std::vector<std::vector<uint8_t>> volumes;
  std::string error;
  EXPECT_TRUE(qoxpack::pack_archive(entries, {}, false, main, options, 0, volumes, error)) << error;
  return volumes[0];
}

// Every install goes into a fresh "target" folder under dir, run silently with /s from inside that
// folder.
RunResult install(const TempDir& dir, const std::vector<uint8_t>& archive) {
  std::string target = dir / "target";
  mkdir(target.c_str(), 0755);
  return run_installer(write_installer(dir, archive), {"/s"}, target);
}

bool same_file(const TempDir& dir, const std::string& rel, const std::string& expected) {
  std::string s;
  return read_text(dir / ("target/" + rel), s) && s == expected;
}

}  // namespace

TEST(Compression, MethodsAndFiltersRoundTrip) {
  std::string text = pseudo_text(300000, 1);
  std::string binary = noise(70000, 2) + pseudo_text(70000, 3) + noise(70000, 2);
  // Something x86-like: many call opcodes with nearby targets.
  std::string code;
  for (uint32_t i = 0; i < 40000; ++i) {
    code += char(0xE8);
    // Unsigned arithmetic: once i * 5 passes the remainder, the value wraps, and read as signed it
    // is a small negative offset. For i = 1000: 37000 % 5000 = 2000, minus 5000, gives -3000, a
    // backward call.
    uint32_t rel = (i * 37) % 5000 - i * 5;
    code.append(reinterpret_cast<const char*>(&rel), 4);
    code += "\x55\x48\x89\xe5";
  }
  std::string samples;  // two interleaved 16-bit channels of a slow wave
  // Each sample is two bytes: the first climbs once every 7 samples and wraps at 256, the second
  // stays within 128..191 and climbs once every 11.
  for (int i = 0; i < 60000; ++i) samples += char((i / 7) % 256), samples += char(128 + (i / 11) % 64);
  struct Case {
    const char* method;
    std::vector<const char*> filters;
    int ppm_order;
    int ppm_memory;
  } cases[] = {
      {"lz", {}, 0, 0},
      {"lz", {"x86"}, 0, 0},
      {"lz", {"x86jump"}, 0, 0},
      {"lz", {"delta:4"}, 0, 0},
      {"lz", {"audio:2"}, 0, 0},
      {"lz", {"rgb:300"}, 0, 0},
      {"lz", {"upper"}, 0, 0},
      {"lz", {"ia64"}, 0, 0},
      {"lz", {"delta:2", "x86"}, 0, 0},  // chained on the same blocks
      {"ppm", {}, 2, 16},
      {"ppm", {}, 6, 16},
      {"ppm", {}, 16, 8},
      {"ppm", {}, 64, 16},
      {"ppm", {}, 8, 1},  // exhausts the model several times
  };
  for (const auto& c : cases) {
    qoxpack::PackOptions options;
    options.method = c.method;
    for (const char* f : c.filters) {
      qoxpack::FilterSpec spec;
      ASSERT_TRUE(qoxpack::parse_filter(f, spec)) << f;
      options.filters.push_back(spec);
    }
    // Only the PPM cases set an order; the LZ cases leave the PPM options at their defaults.
    if (c.ppm_order) options.ppm_order = c.ppm_order, options.ppm_memory_mb = c.ppm_memory;
    TempDir dir;
    RunResult r = install(dir, pack({file_entry("text.txt", text), file_entry("binary.bin", binary),
                                     file_entry("code.bin", code), file_entry("samples.raw", samples)},
                                    options));
    // Only the first filter goes into the label, so the chained case reads "lz delta:2" and the
    // PPM cases all read "ppm".
    std::string what = std::string(c.method) + (c.filters.empty() ? "" : std::string(" ") + c.filters[0]);
    EXPECT_EQ(r.code, 0) << what << "\n" << r.output;
    EXPECT_TRUE(no_error_line(r.log)) << what;
    EXPECT_TRUE(same_file(dir, "text.txt", text)) << what;
    EXPECT_TRUE(same_file(dir, "binary.bin", binary)) << what;
    EXPECT_TRUE(same_file(dir, "code.bin", code)) << what;
    EXPECT_TRUE(same_file(dir, "samples.raw", samples)) << what;
  }
}

TEST(Compression, SolidArchivesOfManySmallFilesAndAFileLargerThanTheWindow) {
  for (const char* method : {"lz", "ppm"}) {
    std::vector<qoxpack::Entry> entries;
    std::vector<std::string> texts;
    for (int i = 0; i < 200; ++i) {
      texts.push_back(pseudo_text(500 + i * 13, uint32_t(i)));
      // Names are stored with backslashes and checked later under "many/", so the installed path
      // uses slashes.
      entries.push_back(file_entry("many\\f" + std::to_string(i) + ".txt", texts.back()));
    }
    // About five megabytes of text followed by 300000 bytes of noise, in the same solid stream as
    // the small files before it.
    std::string large = pseudo_text(5 << 20, 99) + noise(300000, 4);
    entries.push_back(file_entry("large.bin", large));
    qoxpack::PackOptions options;
    options.method = method;
    options.solid = true;
    TempDir dir;
    RunResult r = install(dir, pack(entries, options));
    EXPECT_EQ(r.code, 0) << method << "\n" << r.output;
    EXPECT_TRUE(no_error_line(r.log)) << method;
    // Checks every 17th small file (0, 17, … 187), twelve files in all.
    for (int i = 0; i < 200; i += 17)
      EXPECT_TRUE(same_file(dir, "many/f" + std::to_string(i) + ".txt", texts[i]));
    EXPECT_TRUE(same_file(dir, "large.bin", large)) << method;
  }
}

TEST(Compression, DamagedPackedDataEndsTheEntryWithCrcMessage) {
  std::string text = pseudo_text(200000, 5);
  for (const char* method : {"lz", "ppm"}) {
    qoxpack::PackOptions options;
    options.method = method;
    std::vector<uint8_t> archive =
        pack({file_entry("victim.txt", text), file_entry("after.txt", "after")}, options);
    // Damage the packed data of the first entry in three ways.
    for (int damage = 0; damage < 3; ++damage) {
      std::vector<uint8_t> a = archive;
      size_t start = 7 + 13 + 30 + 10;  // inside the first entry's data
      // The three kinds of damage: one flipped bit, one inverted byte, and a run of 1980 bytes set
      // to zero from start + 20.
      if (damage == 0) a[start + 100] ^= 0x40;
      if (damage == 1) a[start + 5000] ^= 0xFF;
      if (damage == 2) std::fill(a.begin() + long(start + 20), a.begin() + long(start + 2000), 0);
      TempDir dir;
      RunResult r = install(dir, a);
      EXPECT_EQ(r.code, 3) << method << " damage " << damage << "\n" << r.output;
      std::string s;
      // A file whose CRC failed must not be left in the target folder.
      EXPECT_FALSE(read_text(dir / "target/victim.txt", s)) << "damaged output is removed";
      // The damage ends only the damaged entry: the entry after it still installs unchanged.
      EXPECT_TRUE(same_file(dir, "after.txt", "after"));
      EXPECT_NE(r.log.find("! CRC failed in victim.txt"), std::string::npos) << r.log;
    }
  }
}
