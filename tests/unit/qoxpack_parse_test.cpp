// qoxpack's default packing: the parse that prices its choices with the codes
// of the block before, and the call filter on machine code found anywhere in
// a file. Every stream is read back by the module's own Decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "decode/decoder.h"
#include "memory_io.h"
#include "qoxpack/compress.h"
#include "qoxpack/filter_encoder.h"
#include "qoxpack/lz_encoder.h"

namespace {

// Words, runs, noise and copies from anywhere earlier: every match form.
std::vector<uint8_t> mixed(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  static const char* kWords[] = {"install ", "folder ", "setup.exe ", "path\r\n", "qox ", "title=", "\t"};
  std::vector<uint8_t> out;
  while (out.size() < size) {
    switch (rng() % 5) {
      case 0:
        for (const char* w = kWords[rng() % 7]; *w; ++w) out.push_back(uint8_t(*w));
        break;
      case 1:
        out.insert(out.end(), rng() % 600, uint8_t(rng()));
        break;
      case 2:
        for (int i = rng() % 40; i > 0; --i) out.push_back(uint8_t(rng()));
        break;
      default:
        if (out.size() > 8) {
          size_t back = 1 + rng() % out.size();
          size_t len = 2 + rng() % 300;
          size_t from = out.size() - back;
          for (size_t i = 0; i < len; ++i) out.push_back(out[from + i]);
        }
    }
  }
  out.resize(size);
  return out;
}

// Fixed-size records whose fields repeat at the same strides with small
// changes: the repeated distances and short matches carry most of it.
std::vector<uint8_t> records(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  uint32_t id = 1000;
  while (out.size() < size) {
    id += 1 + rng() % 3;
    for (int k = 0; k < 4; ++k) out.push_back(uint8_t(id >> (8 * k)));
    static const char kName[] = "entry-name-";
    out.insert(out.end(), kName, kName + 11);
    out.push_back(uint8_t('a' + rng() % 6));
    for (int k = 0; k < 8; ++k) out.push_back(rng() % 4 ? 0 : uint8_t(rng()));
  }
  out.resize(size);
  return out;
}

std::vector<uint8_t> noise(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(size);
  for (auto& b : out) b = uint8_t(rng());
  return out;
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Code-like bytes: calls (E8) to a few dozen routines from everywhere, with
// their relative operands, amid other instruction bytes.
std::vector<uint8_t> machineCode(size_t size, uint32_t seed, uint32_t fileOffset) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> routines(40);
  for (auto& r : routines) r = rng() % 0x100000;
  static const uint8_t kOps[][3] = {
      {0x48, 0x89, 0xE5}, {0x48, 0x83, 0xEC}, {0x8B, 0x45, 0xF8}, {0x31, 0xC0, 0x5D}};
  std::vector<uint8_t> out;
  while (out.size() + 5 < size) {
    for (int k = rng() % 6; k >= 0; --k) {
      const uint8_t* op = kOps[rng() % 4];
      out.insert(out.end(), op, op + 3);
    }
    uint32_t target = routines[rng() % routines.size()];
    uint32_t next = fileOffset + uint32_t(out.size()) + 5;
    uint32_t rel = target - next;
    out.push_back(0xE8);
    for (int k = 0; k < 4; ++k) out.push_back(uint8_t(rel >> (8 * k)));
  }
  out.resize(size);
  return out;
}

LzEncoderOptions priced(int level = 6) {
  LzEncoderOptions o = qoxpack::lz_level_options(level);
  EXPECT_TRUE(o.optimal);
  return o;
}

TEST(LzPricedParse, RoundTripsOnEveryKindOfData) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    size_t blockSymbols;
  };
  const Case cases[] = {
      {"empty", {}, 1 << 17},
      {"one byte", {0x41}, 1 << 17},
      {"three equal bytes", {7, 7, 7}, 1 << 17},
      {"mixed", mixed(300000, 1), 1 << 17},
      {"records", records(200000, 2), 1 << 17},
      // Long runs end the priced stretches early at every step.
      {"zero runs", concat({std::vector<uint8_t>(70000, 0), mixed(5000, 3), std::vector<uint8_t>(9000, 0)}),
       1 << 17},
      // Noise sends the parse the cheap way; the copies after it bring it
      // back with a state the cheap way has moved on.
      {"noise between copies", concat({mixed(20000, 4), noise(40000, 5), mixed(20000, 4), noise(3000, 6)}),
       1 << 17},
      // Small blocks: the prices come from a table again and again, and
      // blocks end inside the priced stretches.
      {"many blocks", mixed(200000, 7), 700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LzEncoderOptions o = priced();
    o.blockSymbols = c.blockSymbols;
    std::vector<uint8_t> packed = lzCompress(c.data.data(), c.data.size(), o);
    EXPECT_EQ(decodeOne(packed, c.data.size()), c.data);
  }
}

TEST(LzPricedParse, SolidFilesAndTheHighestLevel) {
  std::vector<std::vector<uint8_t>> files = {mixed(90000, 11), records(50000, 12), mixed(120000, 11),
                                             std::vector<uint8_t>(5, 0x20), mixed(40000, 13)};
  std::vector<size_t> sizes;
  for (const auto& f : files) sizes.push_back(f.size());
  for (int level : {6, 9}) {
    SCOPED_TRACE(level);
    LzEncoder encoder(priced(level));
    std::vector<std::vector<uint8_t>> packed;
    for (size_t i = 0; i < files.size(); ++i)
      packed.push_back(encoder.compress(files[i].data(), files[i].size(), i > 0));
    EXPECT_EQ(decodeStream(packed, sizes, true), files);
  }
}

TEST(LzPricedParse, SolidRunOfManySmallFilesThatRepeatEachOther) {
  // Each file ends the data the finder has seen, so the last positions of a
  // file are placed by the bytes up to its end only; the next files go on
  // where those bytes left off, and their matches must be measured on the
  // bytes, not on the order the finder assumed.
  std::vector<std::vector<uint8_t>> files;
  std::vector<size_t> sizes;
  static const char* kWords[] = {"alpha ", "beta ", "gamma ", "delta\r\n", "install ",
                                 "archive ", "module ", "volume ", "filter ", "window "};
  for (uint32_t i = 0; i < 200; ++i) {
    std::vector<uint8_t> text;
    for (uint32_t seed = i; text.size() < 500 + i * 13;) {
      seed = seed * 1664525u + 1013904223u;
      for (const char* w = kWords[(seed >> 24) % 10]; *w; ++w) text.push_back(uint8_t(*w));
    }
    text.resize(500 + i * 13);
    files.push_back(text);
    sizes.push_back(text.size());
  }
  LzEncoder encoder(priced());
  std::vector<std::vector<uint8_t>> packed;
  for (size_t i = 0; i < files.size(); ++i)
    packed.push_back(encoder.compress(files[i].data(), files[i].size(), i > 0));
  EXPECT_EQ(decodeStream(packed, sizes, true), files);
}

TEST(LzPricedParse, SolidFilesMayChangeTheMatchFinder) {
  // Each change forgets the other finder's links; copies of earlier files must
  // still come out right whichever finder met them.
  std::vector<std::vector<uint8_t>> files = {mixed(80000, 14), mixed(80000, 14), records(60000, 15),
                                             mixed(80000, 14)};
  std::vector<size_t> sizes;
  for (const auto& f : files) sizes.push_back(f.size());
  LzEncoder encoder(priced());
  std::vector<std::vector<uint8_t>> packed;
  for (size_t i = 0; i < files.size(); ++i) {
    encoder.options().binaryTree = i % 2 == 0;
    packed.push_back(encoder.compress(files[i].data(), files[i].size(), i > 0));
  }
  EXPECT_LT(packed[3].size(), files[3].size() / 20) << "the last file repeats the first";
  EXPECT_EQ(decodeStream(packed, sizes, true), files);
}

TEST(LzPricedParse, AFileDoesNotDependOnWhatTheEncoderPackedBefore) {
  // Packing threads reuse an encoder for the next entry; an archive must not
  // change with the order in which a thread met its entries.
  std::vector<uint8_t> before = records(150000, 21), file = mixed(60000, 22);
  LzEncoder reused(priced());
  reused.compress(before.data(), before.size());
  std::vector<uint8_t> afterOther = reused.compress(file.data(), file.size());
  EXPECT_EQ(afterOther, lzCompress(file.data(), file.size(), priced()));
}

TEST(LzPricedParse, SmallerThanTakingTheLongestMatch) {
  for (const auto& data : {mixed(400000, 31), records(400000, 32)}) {
    size_t longest = lzCompress(data.data(), data.size(), qoxpack::lz_level_options(5)).size();
    size_t pricedSize = lzCompress(data.data(), data.size(), priced()).size();
    EXPECT_LT(pricedSize, longest);
  }
}

// --- the call filter on code without an executable header --------------------

constexpr size_t kBlock = 0x20000;  // the planner's block for the call filter

TEST(CallFilterPlan, CodeIsFoundByItsCallsWhereverItLies) {
  // text | code | noise | code cut short at the end
  std::vector<uint8_t> text = mixed(kBlock, 41);
  std::vector<uint8_t> data =
      concat({text, machineCode(kBlock, 42, kBlock), noise(kBlock, 43), machineCode(50000, 44, 3 * kBlock)});
  qoxpack::FilterOptions options;
  std::vector<qoxpack::FilterBlock> blocks = qoxpack::planFilters(data.data(), data.size(), options);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].start, kBlock);
  EXPECT_EQ(blocks[0].length, kBlock);
  EXPECT_EQ(blocks[1].start, 3 * kBlock);
  EXPECT_EQ(blocks[1].length, 50000u);
  for (const auto& b : blocks) {
    ASSERT_EQ(b.chain.size(), 1u);
    EXPECT_EQ(b.chain[0].kind, StandardFilter::X86Call);
  }

  options.autoX86 = false;
  EXPECT_TRUE(qoxpack::planFilters(data.data(), data.size(), options).empty());
  // Noise has a call-like pattern only once in ~30000 bytes.
  std::vector<uint8_t> random = noise(4 * kBlock, 45);
  EXPECT_TRUE(qoxpack::planFilters(random.data(), random.size(), {}).empty());
}

TEST(CallFilterPlan, EmbeddedCodePacksSmallerAndReadsBack) {
  // An archive of executables (as a tar is) starts with a header, not with
  // the executable's magic.
  std::vector<uint8_t> data = concat({std::vector<uint8_t>(512, 'h'), machineCode(3 * kBlock, 51, 512),
                                      mixed(30000, 52), machineCode(kBlock, 53, 0)});
  qoxpack::PackOptions options;
  std::vector<uint8_t> filtered, plain;
  qoxpack::CompressorState a, b;
  ASSERT_TRUE(qoxpack::compress_entry(options, data, a, false, filtered));
  options.auto_filters = false;
  ASSERT_TRUE(qoxpack::compress_entry(options, data, b, false, plain));
  EXPECT_LT(filtered.size(), plain.size() * 9 / 10);
  EXPECT_EQ(decodeOne(filtered, data.size()), data);
}

}  // namespace
