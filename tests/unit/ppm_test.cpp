// PPM blocks: the unit allocator, the block header, and round trips through qoxpack's
// encoder and the decoder's model.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "decode/decoder.h"
#include "decode/ppm_alloc.h"
#include "decode/ppm_model.h"
#include "qoxpack/lz_encoder.h"
#include "qoxpack/ppm_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What a PPM-only stream decodes to, following the escape protocol the way the LZ
// decoder's main loop does. Filter definitions are collected raw (filterLength bytes each).
struct Decoded {
  Bytes out;
  std::vector<Bytes> filters;
  int end = -1;         // 2: end of file, 0: switch to tables that are not PPM, -1: error
  size_t consumed = 0;  // bytes taken from the input
};

Decoded decodeStream(PpmModel& model, uint32_t& escape, const Bytes& packed, size_t filterLength = 0) {
  Decoded d;
  ppm::MemorySource src{packed.data(), packed.size()};
  auto finish = [&](int end) {
    d.end = end;
    d.consumed = src.pos;
    return d;
  };
  if (!model.startBlock(src, escape)) return finish(-1);
  for (;;) {
    int c = model.decodeSymbol(src);
    if (c < 0) return finish(-1);
    if (uint32_t(c) != escape) {
      d.out.push_back(uint8_t(c));
      continue;
    }
    int e = model.decodeSymbol(src);
    if (e < 0) return finish(-1);
    if (e == 0) {
      if (src.pos < packed.size() && (packed[src.pos] & 0x80)) {
        if (!model.startBlock(src, escape)) return finish(-1);
        continue;
      }
      return finish(0);
    }
    if (e == 2) return finish(2);
    if (e == 3) {
      Bytes f;
      for (size_t i = 0; i < filterLength; ++i) {
        int b = model.decodeSymbol(src);
        if (b < 0) return finish(-1);
        f.push_back(uint8_t(b));
      }
      d.filters.push_back(f);
    } else if (e == 4) {
      int b[4];
      for (int& x : b)
        if ((x = model.decodeSymbol(src)) < 0) return finish(-1);
      uint32_t distance = (uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | uint32_t(b[2])) + 2;
      uint32_t length = uint32_t(b[3]) + 32;
      if (distance > d.out.size()) return finish(-1);
      for (uint32_t i = 0; i < length; ++i) d.out.push_back(d.out[d.out.size() - distance]);
    } else if (e == 5) {
      int b = model.decodeSymbol(src);
      if (b < 0 || d.out.empty()) return finish(-1);
      for (int i = 0; i < b + 4; ++i) d.out.push_back(d.out.back());
    } else {
      d.out.push_back(uint8_t(escape));
    }
  }
}

Bytes makeText(size_t size, uint32_t seed) {
  static const char* words[] = {"the ",  "model ", "context ", "symbol ", "escape ",   "range ", "decoder ",
                                "unit ", "block ", "order ",   "of ",     "and ",      "a ",     "to ",
                                "free ", "list ",  "glue\n",   "split, ", "restart. ", "memory "};
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < size) {
    const char* w = words[rng() % 20];
    if (rng() % 50 == 0) out.push_back(uint8_t('0' + rng() % 10));
    out.insert(out.end(), w, w + strlen(w));
  }
  out.resize(size);
  return out;
}

// Structured binary: little-endian records with slowly changing fields and some noise.
Bytes makeBinary(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  uint32_t counter = 0;
  while (out.size() < size) {
    counter += 1 + rng() % 3;
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(counter >> (8 * i)));
    out.push_back(uint8_t(rng()));
    out.push_back(uint8_t(rng() % 4));
    out.push_back(0);
    out.push_back(0xFF);
  }
  out.resize(size);
  return out;
}

Bytes encodeFile(const Bytes& data, int order, int memoryMb, int escapeByte = -1) {
  PpmEncoder enc;
  Bytes out;
  EXPECT_TRUE(enc.startBlock({.order = order, .memoryMb = memoryMb, .escapeByte = escapeByte}, out));
  EXPECT_TRUE(enc.putBytes(data.data(), data.size()));
  EXPECT_TRUE(enc.endFile());
  return out;
}

// --- allocator ---

TEST(UnitAllocator, OneMegabyteLayout) {
  UnitAllocator a;
  a.start(1);
  EXPECT_EQ(a.size, 1048576u);
  EXPECT_EQ(a.blockBytes(), 1048584u);
  EXPECT_EQ(a.highUnit - a.unitsStart, 917448u);
  EXPECT_EQ(a.unitsStart, 131128u);
  EXPECT_EQ(a.textPointer, 0u);
  EXPECT_EQ(a.heapEnd, 1048572u);
  EXPECT_TRUE(a.check());
  uint8_t* block = a.base;
  a.start(1);  // same size: the block stays
  EXPECT_EQ(a.base, block);
  a.stop();
  EXPECT_FALSE(a.hasBlock());
}

TEST(UnitAllocator, ClassesAndSplitting) {
  UnitAllocator a;
  a.start(1);
  EXPECT_EQ(UnitAllocator::classOfUnits(5), 4);
  EXPECT_EQ(UnitAllocator::unitsOfClass(4), 6u);
  uint32_t five = a.allocUnits(5);
  EXPECT_EQ(five, a.unitsStart);
  EXPECT_EQ(a.lowUnit, a.unitsStart + 6 * 12);  // served as 6 units

  // Splitting a 128-unit block for 1 unit leaves 124 units on class 36 and 3 on class 2.
  uint32_t big = a.allocUnits(128);
  a.freeUnits(big, 37);
  a.lowUnit = a.highUnit;  // no gap left: the request must take the rare path
  a.glueCount = 1;         // and not glue first
  uint32_t one = a.allocUnits(1);
  EXPECT_EQ(one, big);
  EXPECT_EQ(a.freeListLength(37), 0u);
  EXPECT_EQ(a.freeListLength(36), 1u);
  EXPECT_EQ(a.freeListLength(2), 1u);
  EXPECT_EQ(a.freeList[36], big + 12);
  EXPECT_EQ(a.freeList[2], big + 12 * 125);
  EXPECT_TRUE(a.check());
}

TEST(UnitAllocator, GluingTwoAdjacentMaximalBlocks) {
  UnitAllocator a;
  a.start(1);
  std::memset(a.base + a.unitsStart, 0, a.size - a.unitsStart);  // no stale stamps
  uint32_t b1 = a.allocUnits(128), b2 = a.allocUnits(128);
  ASSERT_EQ(b2, b1 + 128 * 12);
  a.freeUnits(b2, 37);
  a.freeUnits(b1, 37);
  a.lowUnit = a.highUnit;
  // The first rare-path call glues: b1 and b2 merge into 256 units, which go back as
  // two blocks on class 37 (b2 on top). No 1-unit block is free, so the context is cut
  // from the top block, leaving b1 alone on class 37 and the rest on classes 36 and 2.
  EXPECT_EQ(a.allocContext(), b2);
  EXPECT_EQ(a.glueCount, 255);
  EXPECT_EQ(a.freeListLength(37), 1u);
  EXPECT_EQ(a.freeList[37], b1);
  EXPECT_EQ(a.freeList[36], b2 + 12);
  EXPECT_EQ(a.freeList[2], b2 + 125 * 12);
  EXPECT_TRUE(a.check());
}

TEST(UnitAllocator, RarePathTakesTextSpaceThenRunsOut) {
  UnitAllocator a;
  a.start(1);
  a.lowUnit = a.highUnit;
  a.glueCount = 1;
  const uint32_t start = a.unitsStart;
  EXPECT_EQ(a.allocUnits(2), start - 24);
  EXPECT_EQ(a.unitsStart, start - 24);
  a.textPointer = a.unitsStart - 24;  // room for exactly 2 units: the test is strict
  EXPECT_EQ(a.allocUnits(2), 0u);
  const uint32_t one = a.allocUnits(1);
  EXPECT_EQ(one, start - 36);
  EXPECT_EQ(a.unitsStart, one);
  EXPECT_TRUE(a.check());
}

TEST(UnitAllocator, ExpandAndShrink) {
  UnitAllocator a;
  a.start(1);
  uint32_t b = a.allocUnits(6);
  std::memset(a.base + b, 0x5A, 72);
  EXPECT_EQ(a.expandUnits(b, 5), b);  // 5 and 6 units share a class
  uint32_t grown = a.expandUnits(b, 6);
  ASSERT_NE(grown, b);
  EXPECT_EQ(a.base[grown + 71], 0x5A);
  EXPECT_EQ(a.freeList[4], b);
  // 8 units down to 1 with no free 1-unit block: split in place into 1 + 6 + 1.
  EXPECT_EQ(a.shrinkUnits(grown, 8, 1), grown);
  EXPECT_EQ(a.freeList[4], grown + 12);
  EXPECT_EQ(a.freeList[0], grown + 84);
  EXPECT_TRUE(a.check());
  a.freeList[5] = grown + 12;  // a corrupted list: the same memory on two classes
  EXPECT_FALSE(a.check());
}

// --- header ---

struct HeaderCase {
  std::vector<uint8_t> header;
  bool ok;
  int order;
  uint32_t megabytes;
};

TEST(PpmHeader, OrderFieldAndMemory) {
  const HeaderCase cases[] = {
      {{0xA5, 15}, true, 6, 16},    {{0xBF, 0}, true, 64, 1}, {{0xB0, 0}, true, 19, 1},
      {{0xAF, 255}, true, 16, 256}, {{0xA1, 3}, true, 2, 4},  {{0xA0, 0}, false, 0, 0},
  };
  for (const auto& c : cases) {
    PpmModel m;
    uint32_t escape = 2;
    Bytes in = c.header;
    in.insert(in.end(), 8, 0);
    ppm::MemorySource src{in.data(), in.size()};
    EXPECT_EQ(m.startBlock(src, escape), c.ok) << int(c.header[0]);
    EXPECT_EQ(escape, 2u);
    if (!c.ok) continue;
    EXPECT_EQ(m.maxOrder, c.order);
    EXPECT_EQ(m.alloc.size, c.megabytes << 20);
    EXPECT_EQ(src.pos, 6u);  // two header bytes, four for the range decoder
  }
}

TEST(PpmHeader, EscapeByteContinuationAndRelease) {
  PpmModel m;
  uint32_t escape = 2;
  Bytes cont = {0x80, 0, 0, 0, 0};
  ppm::MemorySource s0{cont.data(), cont.size()};
  EXPECT_FALSE(m.startBlock(s0, escape));  // no model to continue

  Bytes reset = {0xE5, 0, 0x7F, 0, 0, 0, 0};
  ppm::MemorySource s1{reset.data(), reset.size()};
  ASSERT_TRUE(m.startBlock(s1, escape));
  EXPECT_EQ(escape, 0x7Fu);
  uint8_t* block = m.alloc.base;

  Bytes again = {0xA5, 0, 0, 0, 0, 0};  // same size: block kept, statistics restarted
  ppm::MemorySource s2{again.data(), again.size()};
  ASSERT_TRUE(m.startBlock(s2, escape));
  EXPECT_EQ(m.alloc.base, block);
  EXPECT_EQ(escape, 0x7Fu);

  ppm::MemorySource s3{cont.data(), cont.size()};
  EXPECT_TRUE(m.startBlock(s3, escape));  // continuation of a live model

  Bytes order1 = {0xA0, 0, 0, 0, 0, 0};
  ppm::MemorySource s4{order1.data(), order1.size()};
  EXPECT_FALSE(m.startBlock(s4, escape));
  EXPECT_FALSE(m.alloc.hasBlock());
  ppm::MemorySource s5{cont.data(), cont.size()};
  EXPECT_FALSE(m.startBlock(s5, escape));
}

TEST(PpmEncoderApi, OrderFieldRoundsUpToACodableOrder) {
  struct {
    int order;
    int coded;
  } cases[] = {{2, 2}, {16, 16}, {17, 19}, {19, 19}, {20, 22}, {63, 64}, {64, 64}};
  for (auto c : cases) {
    uint32_t field;
    ASSERT_TRUE(PpmEncoder::orderField(c.order, field));
    EXPECT_EQ(PpmModel::orderFromField(field), c.coded) << c.order;
  }
  uint32_t field;
  EXPECT_FALSE(PpmEncoder::orderField(65, field));
  PpmEncoder enc;
  Bytes out;
  EXPECT_FALSE(enc.startBlock({.order = 1}, out));
  EXPECT_FALSE(enc.startBlock({.order = 6, .memoryMb = 257}, out));
  EXPECT_FALSE(enc.startBlock({.order = 6, .reset = false}, out));
}

// --- round trips ---

TEST(PpmRoundTrip, TextAndBinaryAtSeveralOrders) {
  const Bytes text = makeText(300000, 1), binary = makeBinary(200000, 2);
  for (int order : {2, 6, 16, 64}) {
    for (const Bytes* data : {&text, &binary}) {
      Bytes packed = encodeFile(*data, order, 8);
      PpmModel m;
      uint32_t escape = 2;
      Decoded d = decodeStream(m, escape, packed);
      ASSERT_EQ(d.end, 2) << order;
      EXPECT_TRUE(d.out == *data) << order;
      EXPECT_EQ(d.consumed, packed.size()) << order;
      EXPECT_LT(packed.size(), data->size() / 2) << order;
      EXPECT_TRUE(m.alloc.check());
    }
  }
}

TEST(PpmRoundTrip, EmptyAndTinyInputs) {
  for (const Bytes& data : {Bytes{}, Bytes{2}, Bytes{0, 255, 2, 2}, Bytes(1000, 2)}) {
    Bytes packed = encodeFile(data, 4, 1);
    PpmModel m;
    uint32_t escape = 2;
    Decoded d = decodeStream(m, escape, packed);
    EXPECT_EQ(d.end, 2);
    EXPECT_TRUE(d.out == data);
  }
}

TEST(PpmRoundTrip, ExhaustedMemoryRestartsTheModel) {
  // Random words at a high order fill 1 MB quickly; both ends must restart at the
  // same symbol, several times.
  Bytes data = makeText(3000000, 7);
  std::mt19937 rng(3);
  for (size_t i = 0; i < data.size(); i += 1 + rng() % 64) data[i] = uint8_t(rng());
  PpmEncoder enc;
  Bytes packed;
  ASSERT_TRUE(enc.startBlock({.order = 16, .memoryMb = 1}, packed));
  ASSERT_TRUE(enc.putBytes(data.data(), data.size()));
  ASSERT_TRUE(enc.endFile());
  PpmModel m;
  uint32_t escape = 2;
  Decoded d = decodeStream(m, escape, packed);
  EXPECT_EQ(d.end, 2);
  EXPECT_TRUE(d.out == data);
  EXPECT_GE(m.restarts, 3u);
  EXPECT_TRUE(m.alloc.check());
}

TEST(PpmRoundTrip, BlockWithoutResetContinuesTheModel) {
  const Bytes first = makeText(50000, 11), second = makeText(50000, 12);
  PpmEncoder enc;
  Bytes packed;
  ASSERT_TRUE(enc.startBlock({.order = 8, .memoryMb = 4}, packed));
  ASSERT_TRUE(enc.putBytes(first.data(), first.size()));
  ASSERT_TRUE(enc.endBlock());
  const size_t secondStart = packed.size();
  ASSERT_TRUE(enc.startBlock({.reset = false}, packed));
  ASSERT_TRUE(enc.putBytes(second.data(), second.size()));
  ASSERT_TRUE(enc.endFile());
  EXPECT_EQ(packed[secondStart], 0x80);  // PPM flag only: no reset, no escape byte

  PpmModel m;
  uint32_t escape = 2;
  Decoded d = decodeStream(m, escape, packed);
  EXPECT_EQ(d.end, 2);
  Bytes both = first;
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_TRUE(d.out == both);

  // The second block alone is useless without the model the first one built.
  PpmModel fresh;
  Bytes tail(packed.begin() + long(secondStart), packed.end());
  EXPECT_EQ(decodeStream(fresh, escape, tail).end, -1);
  // The continued statistics pay off: the second block is smaller than a fresh start.
  EXPECT_LT(packed.size() - secondStart, encodeFile(second, 8, 4).size());
}

TEST(PpmRoundTrip, EscapeProtocolAndByteCountAfterFlush) {
  // Escape byte 'e' (frequent in the text) set by the header; literals equal to it,
  // a match, a run and a filter definition.
  Bytes text = makeText(20000, 5);
  const Bytes filter = {0x80, 2, 0x11, 0x22, 'e'};
  PpmEncoder enc;
  Bytes packed;
  ASSERT_TRUE(enc.startBlock({.order = 6, .memoryMb = 2, .escapeByte = 'e'}, packed));
  EXPECT_EQ(packed[0] & 0x40, 0x40);
  ASSERT_TRUE(enc.putBytes(text.data(), 10000));
  ASSERT_TRUE(enc.putMatch(287, 5000));
  ASSERT_TRUE(enc.putMatch(32, 2));
  ASSERT_TRUE(enc.putRun(259));
  ASSERT_TRUE(enc.putFilter(filter.data(), filter.size()));
  ASSERT_TRUE(enc.putBytes(text.data() + 10000, 10000));
  EXPECT_FALSE(enc.putMatch(31, 2));
  EXPECT_FALSE(enc.putRun(260));
  ASSERT_TRUE(enc.endBlock());
  const size_t ppmEnd = packed.size();
  packed.insert(packed.end(), {0x00, 0x11, 0x22});  // an LZ table header would follow here

  Bytes expected(text.begin(), text.begin() + 10000);
  for (uint32_t length : {287u, 32u}) {
    uint32_t distance = length == 287 ? 5000 : 2;
    for (uint32_t i = 0; i < length; ++i) expected.push_back(expected[expected.size() - distance]);
  }
  const uint8_t last = expected.back();
  expected.insert(expected.end(), 259, last);
  expected.insert(expected.end(), text.begin() + 10000, text.end());

  PpmModel m;
  uint32_t escape = 2;
  Decoded d = decodeStream(m, escape, packed, filter.size());
  EXPECT_EQ(escape, uint32_t('e'));
  EXPECT_EQ(d.end, 0);
  EXPECT_EQ(d.consumed, ppmEnd);  // the LZ data starts exactly where the flush ended
  EXPECT_TRUE(d.out == expected);
  ASSERT_EQ(d.filters.size(), 1u);
  EXPECT_TRUE(d.filters[0] == filter);
}

// --- whole files through the Decoder ---

class MemoryIo : public DecoderIo {
 public:
  explicit MemoryIo(const Bytes& packed) : packed_(packed) {}
  int32_t readPacked(uint8_t* buf, int32_t count) override {
    size_t n = std::min(size_t(count), packed_.size() - pos_);
    if (n) std::memcpy(buf, packed_.data() + pos_, n);
    pos_ += n;
    return int32_t(n);
  }
  void writeUnpacked(const uint8_t* data, size_t length) override {
    output.insert(output.end(), data, data + length);
  }
  void next(const Bytes& packed) {
    packed_ = packed;
    pos_ = 0;
  }
  Bytes output;

 private:
  Bytes packed_;
  size_t pos_ = 0;
};

TEST(PpmDecoder, LargeFileWithCopiesAcrossTheWindowEnd) {
  // More than the 4 MiB window, with 287-byte copies and 259-byte runs in quick
  // succession: a copy must never overwrite output that was not written yet.
  std::mt19937 rng(21);
  const Bytes text = makeText(1 << 16, 4);
  PpmEncoder enc;
  Bytes packed, expected;
  ASSERT_TRUE(enc.startBlock({.order = 4, .memoryMb = 8}, packed));
  while (expected.size() < 5500000) {
    switch (rng() % 4) {
      case 0: {
        size_t at = rng() % (text.size() - 64), n = 1 + rng() % 64;
        ASSERT_TRUE(enc.putBytes(text.data() + at, n));
        expected.insert(expected.end(), text.begin() + long(at), text.begin() + long(at + n));
        break;
      }
      case 1:
        if (expected.size() > 300000) {
          uint32_t distance = 2 + rng() % 300000;
          ASSERT_TRUE(enc.putMatch(287, distance));
          for (int i = 0; i < 287; ++i) expected.push_back(expected[expected.size() - distance]);
        }
        break;
      default:
        if (!expected.empty()) {
          uint32_t length = 4 + rng() % 256;
          ASSERT_TRUE(enc.putRun(length));
          const uint8_t last = expected.back();
          expected.insert(expected.end(), length, last);
        }
    }
  }
  ASSERT_TRUE(enc.endFile());
  MemoryIo io(packed);
  Decoder decoder(io);
  decoder.initialise();
  decoder.setWantedSize(int64_t(expected.size()));
  decoder.decode(29, false);
  ASSERT_EQ(io.output.size(), expected.size());
  EXPECT_TRUE(io.output == expected);
}

TEST(PpmDecoder, PpmBlockThenLzBlockAndASolidContinuation) {
  const Bytes first = makeText(100000, 31), second = makeBinary(80000, 32), third = makeText(60000, 33);
  // File 1: PPM, escape 0, then an LZ block read from exactly where the flush ended.
  PpmEncoder enc;
  Bytes file1;
  ASSERT_TRUE(enc.startBlock({.order = 6, .memoryMb = 3, .escapeByte = 0x20}, file1));
  ASSERT_TRUE(enc.putBytes(first.data(), first.size()));
  ASSERT_TRUE(enc.endBlock());
  LzEncoderOptions lzOptions;
  lzOptions.endWithNewTables = true;  // so that the solid file reads a block header
  Bytes lz = lzCompress(second.data(), second.size(), lzOptions);
  file1.insert(file1.end(), lz.begin(), lz.end());
  // File 2 (solid): continues the PPM model of file 1 and its escape byte.
  Bytes file2;
  ASSERT_TRUE(enc.startBlock({.reset = false}, file2));
  EXPECT_EQ(enc.escapeByte(), 0x20);
  ASSERT_TRUE(enc.putBytes(third.data(), third.size()));
  ASSERT_TRUE(enc.endFile());

  MemoryIo io(file1);
  Decoder decoder(io);
  decoder.initialise();
  decoder.setWantedSize(int64_t(first.size() + second.size()));
  decoder.decode(29, false);
  Bytes expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  ASSERT_EQ(io.output.size(), expected.size());
  EXPECT_TRUE(io.output == expected);

  io.output.clear();
  io.next(file2);
  decoder.setWantedSize(int64_t(third.size()));
  decoder.decode(29, true);
  EXPECT_TRUE(io.output == third);
}

// --- damage ---

// Decodes hostile input; the model must stay inside its block and consistent.
void decodeHostile(const Bytes& packed) {
  PpmModel m;
  uint32_t escape = 2;
  ppm::MemorySource src{packed.data(), packed.size()};
  if (!m.startBlock(src, escape)) return;
  const size_t block = m.alloc.blockBytes();
  for (int i = 0; i < 400000; ++i) {
    if (m.decodeSymbol(src) < 0) {
      EXPECT_EQ(m.decodeSymbol(src), -1);  // no going on after damage
      break;
    }
  }
  EXPECT_EQ(m.alloc.blockBytes(), block);
  EXPECT_TRUE(m.alloc.check());
}

TEST(PpmDamage, TruncatedFlippedAndRandomData) {
  const Bytes text = makeText(60000, 9);
  for (int order : {2, 8, 64}) {
    const Bytes packed = encodeFile(text, order, 1);
    for (size_t cut : {size_t(3), size_t(7), packed.size() / 3, packed.size() - 1}) {
      decodeHostile(Bytes(packed.begin(), packed.begin() + long(cut)));
    }
    std::mt19937 rng(order);
    for (int i = 0; i < 30; ++i) {
      Bytes damaged = packed;
      size_t at = 2 + rng() % (damaged.size() - 2);
      damaged[at] ^= uint8_t(1 << (rng() % 8));
      decodeHostile(damaged);
    }
  }
  std::mt19937 rng(99);
  for (int i = 0; i < 40; ++i) {
    Bytes random(2000 + rng() % 20000);
    for (auto& b : random) b = uint8_t(rng());
    random[0] = uint8_t(0xA0 | (rng() & 0x5F));
    random[1] = uint8_t(rng() % 2);
    decodeHostile(random);
  }
}

TEST(PpmDamage, ContinuationAfterAnErrorIsRefused) {
  // An error in the middle of a symbol leaves no found state; a continuation block
  // must not build on it.
  PpmModel m;
  uint32_t escape = 2;
  Bytes junk(4096, 0xFF);
  junk[0] = 0xA3;
  junk[1] = 0;
  ppm::MemorySource src{junk.data(), junk.size()};
  ASSERT_TRUE(m.startBlock(src, escape));
  int c = 0;
  for (int i = 0; i < 100000 && c >= 0; ++i) c = m.decodeSymbol(src);
  ASSERT_EQ(c, -1);
  EXPECT_EQ(m.decodeSymbol(src), -1);
  Bytes cont = {0x80, 0, 0, 0, 0};
  ppm::MemorySource s{cont.data(), cont.size()};
  EXPECT_FALSE(m.startBlock(s, escape));
  Bytes reset = {0xA3, 0, 0, 0, 0, 0};  // a reset header starts over
  ppm::MemorySource r{reset.data(), reset.size()};
  EXPECT_TRUE(m.startBlock(r, escape));
}

}  // namespace
