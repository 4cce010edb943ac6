// What qoxpack writes: every level and thread count reads back through the
// module, data that does not shrink is stored, solid streams stay consistent
// around stored entries and across runs, volume names, symbolic links.
#include <random>

#include "archive/volume.h"
#include "memory_io.h"
#include "qoxpack/compress.h"
#include "qoxpack/filter_encoder.h"
#include "qoxpack/folder_scan.h"
#include "qoxpack/pack.h"
#include "qoxpack_support.h"

using QoxpackPack = QoxpackTest;

namespace {

std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = char(rng());
  return s;
}

// Text-like data with long and short repeats.
std::string words(size_t n, unsigned seed) {
  static const char* kWords[] = {"installer ", "archive ", "volume ", "module ",
                                 "script ",    "\r\n",     "the ",    "of "};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += kWords[rng() % 8];
  s.resize(n);
  return s;
}

// Source-like text: lines of identifiers, keywords and numbers, with a style
// of its own per `flavour` (as C++ headers and Python differ).
std::string source_file(size_t n, unsigned seed, int flavour) {
  static const char* kCpp[] = {
      "template <typename T> ", "const ",    "std::vector<T>& ", "return ", "{\n", "}\n", ";\n",
      "  _M_impl._M_start",     "noexcept ", "#include <bits/"};
  static const char* kPy[] = {
      "def ",        "self.",           "    return ",      ":\n", "import ", "None", "(self, ",
      "        if ", " is not None:\n", "raise ValueError("};
  const char** words = flavour ? kPy : kCpp;
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    s += words[rng() % 10];
    if (rng() % 4 == 0) s += "name" + std::to_string(rng() % 300);
  }
  s.resize(n);
  return s;
}

}  // namespace

TEST_F(QoxpackPack, EveryModeReadsBackAndIncompressibleDataIsStored) {
  const std::string noise = random_bytes(300000, 1), text = words(300000, 2);
  put("in/noise.bin", noise);
  put("in/text.txt", text);
  put("in/empty", "");
  const std::vector<std::vector<std::string>> modes = {{},
                                                       {"-1"},
                                                       {"-9"},
                                                       {"--threads", "1"},
                                                       {"--solid"},
                                                       {"--solid", "-3"},
                                                       {"--method", "ppm"},
                                                       {"--password", "pw", "--unpack-version", "36"}};
  for (const auto& mode : modes) {
    std::vector<std::string> args = mode;
    args.insert(args.end(), {"-q", "out.qox", "in/"});
    ASSERT_EQ(pack(args).code, 0);
    fe_.passwords = {"pw"};
    extract("out.qox");
    std::string what = mode.empty() ? "default" : mode[0] + (mode.size() > 1 ? " " + mode[1] : "");
    EXPECT_TRUE(get("x/noise.bin") == noise) << what;
    EXPECT_TRUE(get("x/text.txt") == text) << what;
    EXPECT_EQ(get("x/empty"), "") << what;
    // The noise costs its own size and a header, never more; the text shrinks.
    EXPECT_LT(size_of("out.qox"), off_t(noise.size() + text.size() / 3)) << what;
  }
}

TEST_F(QoxpackPack, LevelsTradeSizeForEffort) {
  put("in/text.txt", words(400000, 3) + words(400000, 3));
  off_t sizes[3] = {};
  const char* levels[3] = {"-1", "-6", "-9"};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(pack({levels[i], "-q", "out.qox", "in/text.txt"}).code, 0);
    sizes[i] = size_of("out.qox");
  }
  EXPECT_GT(sizes[0], sizes[1]);
  EXPECT_GE(sizes[1], sizes[2]);
  EXPECT_EQ(pack({"-q", "default.qox", "in/text.txt"}).code, 0);
  EXPECT_EQ(size_of("default.qox"), sizes[1]);
}

// Each level packs no larger than the one below it, on text and on a solid
// tree of two kinds of source files.
TEST_F(QoxpackPack, NoLevelPacksLargerThanTheOneBelow) {
  put("in/text.txt", words(300000, 9));
  mkdir("in/tree", 0755);
  for (int i = 0; i < 24; ++i) {
    const char* ext = i % 2 ? ".py" : ".h";
    put("in/tree/f" + std::to_string(i) + ext, source_file(8000 + 997 * size_t(i), unsigned(i), i % 2));
  }
  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  const Case cases[] = {{"text", {"in/text.txt"}}, {"solid tree", {"--solid", "in/tree/"}}};
  for (const Case& c : cases) {
    off_t previous = 0;
    for (int level = 1; level <= 9; ++level) {
      std::vector<std::string> args{"-" + std::to_string(level), "-q", "out.qox"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      ASSERT_EQ(pack(args).code, 0);
      off_t size = size_of("out.qox");
      if (level > 1) {
        EXPECT_LE(size, previous) << c.what << " at -" << level;
      }
      previous = size;
    }
  }
}

// The priced parse reads each block twice and keeps the cheaper parse; a
// filter definition that the first parse wrote at the very end of its block
// must stay in the stream whichever parse is kept (one-symbol blocks end at
// every definition).
TEST(QoxpackParsePasses, FilterDefinitionsAtBlockEndsSurvive) {
  const std::string text = words(400000, 11);
  const std::vector<uint8_t> data(text.begin(), text.end());
  qoxpack::FilterOptions filter_options;
  filter_options.autoX86 = false;
  qoxpack::FilterSpec delta;
  ASSERT_TRUE(qoxpack::parse_filter("delta:1", delta));
  filter_options.forced = {delta};
  for (size_t block_symbols : {size_t(1), size_t(1) << 14}) {
    LzEncoderOptions o = qoxpack::lz_level_options(6);
    ASSERT_EQ(o.parsePasses, 2);
    o.blockSymbols = block_symbols;
    qoxpack::FilterEncoder filters;
    qoxpack::FilteredData filtered = filters.apply(
        data.data(), data.size(), qoxpack::planFilters(data.data(), data.size(), filter_options));
    ASSERT_GT(filtered.definitions.size(), 1u);
    LzFileExtras extras;
    for (auto& d : filtered.definitions) extras.filters.push_back({d.position, d.record});
    LzEncoder encoder(o);
    std::vector<uint8_t> packed =
        encoder.compress(filtered.data.data(), filtered.data.size(), false, &extras);
    EXPECT_TRUE(decodeOne(packed, data.size()) == data) << block_symbols;
  }
}

// A solid archive stores its folders first, each before its contents, then
// its files by extension (whatever its case) and name; a plain archive keeps
// the order of the folder scan. Both read back whole.
TEST_F(QoxpackPack, SolidArchiveGroupsFilesByExtension) {
  const std::vector<std::pair<std::string, std::string>> files = {{"b.py", source_file(5000, 1, 1)},
                                                                  {"a.h", source_file(5000, 2, 0)},
                                                                  {"sub/a.PY", source_file(5000, 3, 1)},
                                                                  {"sub/deep/c.h", source_file(5000, 4, 0)},
                                                                  {"sub/README", words(3000, 5)},
                                                                  {"z.h", source_file(5000, 6, 0)},
                                                                  {".profile", words(200, 7)}};
  mkdir("in/sub", 0755);
  mkdir("in/sub/deep", 0755);
  for (const auto& [name, text] : files) put("in/" + name, text);
  auto names = [](const std::vector<qoxpack::Entry>& entries) {
    std::string s;
    for (const auto& e : entries) s += e.name + (e.directory ? "/ " : " ");
    return s;
  };
  for (bool solid : {true, false}) {
    std::vector<qoxpack::Entry> entries;
    std::string error;
    ASSERT_TRUE(qoxpack::scan_path("in", "", {}, entries, error));
    qoxpack::MainOptions main;
    main.solid = solid;
    qoxpack::PackOptions options;
    options.solid = solid;
    std::vector<std::vector<uint8_t>> volumes;
    ASSERT_TRUE(qoxpack::pack_archive(entries, {}, false, main, options, 0, volumes, error));
    EXPECT_EQ(names(entries),
              solid ? "sub/ sub\\deep/ .profile sub\\README a.h sub\\deep\\c.h z.h b.py sub\\a.PY "
                    : ".profile a.h b.py sub/ sub\\README sub\\a.PY sub\\deep/ sub\\deep\\c.h z.h ");
    qoxpack::write_file("out.qox", volumes[0]);
    extract("out.qox");
    for (const auto& [name, text] : files)
      EXPECT_TRUE(get("x/" + name) == text) << name << " solid " << solid;
  }
}

// A stored entry never passes through the decoder, so a solid stream must not
// continue across it: the entry after it has to start a new stream.
TEST_F(QoxpackPack, SolidStreamRestartsAfterAStoredEntry) {
  const std::string text = words(200000, 4);
  std::vector<qoxpack::Entry> entries(3);
  const std::string contents[3] = {text, random_bytes(100000, 5), text.substr(1000) + "end"};
  for (int i = 0; i < 3; ++i) {
    entries[size_t(i)].name = "f" + std::to_string(i);
    entries[size_t(i)].data.assign(contents[i].begin(), contents[i].end());
  }
  qoxpack::MainOptions main;
  main.solid = true;
  qoxpack::PackOptions options;
  options.solid = true;
  std::vector<std::vector<uint8_t>> volumes;
  std::string error;
  ASSERT_TRUE(qoxpack::pack_archive(entries, {}, false, main, options, 0, volumes, error));
  EXPECT_EQ(entries[1].method, 0x30);
  EXPECT_FALSE(entries[2].solid);
  qoxpack::write_file("out.qox", volumes[0]);
  extract("out.qox");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(get("x/f" + std::to_string(i)) == contents[i]) << i;
}

TEST_F(QoxpackPack, LargeSolidArchiveIsPackedInIndependentRuns) {
  // Two entries fill the first run; the third starts the next one.
  const std::string block = random_bytes(4000, 6);
  std::string big;
  while (big.size() < qoxpack::kSolidRunBytes / 2 + 1000) big += block;
  put("in/a.bin", big);
  put("in/b.bin", big.substr(7));
  put("in/c.bin", big.substr(0, 50000) + "tail");
  PackRun r = pack({"--solid", "-1", "out.qox", "in/"});
  ASSERT_EQ(r.code, 0) << r.err;
  extract("out.qox");
  EXPECT_TRUE(get("x/a.bin") == big);
  EXPECT_TRUE(get("x/b.bin") == big.substr(7));
  EXPECT_TRUE(get("x/c.bin") == big.substr(0, 50000) + "tail");
}

TEST_F(QoxpackPack, VolumeNamesNeverStepDigitsOfTheOutputName) {
  struct Case {
    const char* output;
    bool old_style;
    std::vector<std::string> names;
  } cases[] = {
      {"setup-1.2.exe", false, {"setup-1.2.part1.exe", "setup-1.2.part2.qox", "setup-1.2.part3.qox"}},
      {"v2/app3.exe", false, {"v2/app3.part1.exe", "v2/app3.part2.qox"}},
      {"setup", false, {"setup.part1", "setup.part2"}},
      {"split.part1.exe", false, {"split.part1.exe", "split.part2.qox"}},
      {"setup-1.2.exe", true, {"setup-1.2.exe", "setup-1.2.q00", "setup-1.2.q01"}},
      {"app7.qox", false, {"app7.qox"}},  // a single volume keeps the name given
      // Only an extension the module knows moves behind the number; any other
      // dot is part of the name.
      {"tool-2.0-setup", false, {"tool-2.0-setup.part1", "tool-2.0-setup.part2", "tool-2.0-setup.part3"}},
      {"out/backup.tar", false, {"out/backup.tar.part1", "out/backup.tar.part2"}},
      {"SETUP.EXE", false, {"SETUP.part1.EXE", "SETUP.part2.qox"}},
      {"app.sfx", false, {"app.part1.sfx", "app.part2.qox"}},
      {"data-1.0.qox", false, {"data-1.0.part1.qox", "data-1.0.part2.qox"}},
      {"tool-2.0-setup.part1", false, {"tool-2.0-setup.part1", "tool-2.0-setup.part2"}},
      {"v1.2/tool", false, {"v1.2/tool.part1", "v1.2/tool.part2"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qoxpack::volume_names(c.output, c.names.size(), c.old_style, true), c.names) << c.output;
  std::vector<std::string> many = qoxpack::volume_names("my9.exe", 11, false, true);
  EXPECT_EQ(many[9], "my9.part10.qox");
  EXPECT_EQ(many[10], "my9.part11.qox");
}

TEST_F(QoxpackPack, VolumeSetFromTheCommandLineExtracts) {
  const std::string noise = random_bytes(150000, 7);
  put("in/noise.bin", noise);
  PackRun r = pack({"--volume-size", "64k", "setup-1.2.qox", "in/noise.bin"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("in 3 volumes"), std::string::npos) << r.out;
  EXPECT_TRUE(exists("setup-1.2.part1.qox"));
  EXPECT_TRUE(exists("setup-1.2.part3.qox"));
  EXPECT_FALSE(exists("setup-1.2.qox"));
  extract("setup-1.2.part1.qox");
  EXPECT_TRUE(get("x/noise.bin") == noise);
}

TEST_F(QoxpackPack, DottedNameWithoutExtensionExtractsAcrossItsVolumes) {
  // The module finds each volume after the first by stepping the number in
  // its name: the names qoxpack writes must be the ones it steps to.
  const std::string noise = random_bytes(200000, 11);
  put("in/noise.bin", noise);
  put("in/note.txt", "after the split");
  PackRun r =
      pack({"--method", "store", "--volume-size", "64k", "tool-2.0-setup", "in/noise.bin", "in/note.txt"});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* name : {"tool-2.0-setup.part1", "tool-2.0-setup.part2", "tool-2.0-setup.part4"})
    EXPECT_TRUE(exists(name)) << name;
  EXPECT_FALSE(exists("tool-2.part1.0-setup"));
  extract("tool-2.0-setup.part1");
  EXPECT_TRUE(get("x/noise.bin") == noise);
  EXPECT_EQ(get("x/note.txt"), "after the split");
}

TEST_F(QoxpackPack, VolumeSizeCountsTheModuleInTheFirstVolume) {
  const std::string noise = random_bytes(300000, 12);
  put("in/noise.bin", noise);
  struct Case {
    size_t module_size;
    bool first_fits;  // the first file within --volume-size
  } cases[] = {{20000, true}, {65500, false}, {100000, false}};
  for (const auto& c : cases) {
    for (const auto& e : fs::directory_iterator("."))
      if (e.path().filename().string().rfind("setup", 0) == 0) fs::remove(e.path());
    put("module.bin", std::string(c.module_size, 'M'));
    PackRun r =
        pack({"--method", "store", "--sfx", "module.bin", "--volume-size", "64k", "setup", "in/noise.bin"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(size_of("setup.part1") <= 65536, c.first_fits)
        << c.module_size << ": " << size_of("setup.part1");
    EXPECT_EQ(r.err.find("is larger than --volume-size") != std::string::npos, !c.first_fits) << r.err;
    for (int v = 2; exists("setup.part" + std::to_string(v)); ++v)
      EXPECT_LE(size_of("setup.part" + std::to_string(v)), 65536) << c.module_size << " volume " << v;
    extract("setup.part1");
    EXPECT_TRUE(get("x/noise.bin") == noise) << c.module_size;
  }
}

TEST_F(QoxpackPack, SymbolicLinksAreSkippedUnlessFollowed) {
  mkdir("outside", 0755);
  put("outside/secret.txt", "secret");
  mkdir("in/sub", 0755);
  put("in/sub/a.txt", "a");
  symlink("../../outside/secret.txt", "in/sub/to_secret");
  symlink("nowhere", "in/dangling");
  symlink("..", "in/sub/up");  // a loop once followed
  struct Case {
    bool follow;
    std::vector<std::string> names;
    std::vector<std::string> warnings;  // each names its link
  } cases[] = {
      {false,
       {"sub", "sub\\a.txt"},
       {"skipping symbolic link in/dangling", "skipping symbolic link in/sub/to_secret",
        "skipping symbolic link in/sub/up"}},
      {true,
       {"sub", "sub\\a.txt", "sub\\to_secret"},
       {"skipping dangling symbolic link in/dangling",
        "skipping in/sub/up: a link back into a folder above it"}},
  };
  for (const auto& c : cases) {
    qoxpack::ScanOptions options;
    options.follow_links = c.follow;
    std::vector<std::string> warnings;
    options.warn = [&](const std::string& w) { warnings.push_back(w); };
    std::vector<qoxpack::Entry> entries;
    std::string error;
    ASSERT_TRUE(qoxpack::scan_path("in", "", options, entries, error)) << error;
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    EXPECT_EQ(names, c.names) << c.follow;
    ASSERT_EQ(warnings.size(), c.warnings.size()) << c.follow;
    for (size_t i = 0; i < warnings.size(); ++i)
      EXPECT_EQ(warnings[i].find(c.warnings[i]), 0u) << warnings[i];
    if (c.follow) {
      EXPECT_EQ(std::string(entries[2].data.begin(), entries[2].data.end()), "secret");
    }
  }
  // A link named on the command line is skipped too, with the warning on stderr.
  put("in/sub/b.txt", "b");
  symlink("in/sub/b.txt", "given");
  PackRun r = pack({"out.qox", "given", "in/sub/b.txt"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.err.find("qoxpack: warning: skipping symbolic link given"), std::string::npos) << r.err;
  extract("out.qox");
  EXPECT_EQ(get("x/b.txt"), "b");
  EXPECT_FALSE(exists("x/given"));
}
