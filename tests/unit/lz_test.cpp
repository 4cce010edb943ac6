// LZ decoder and qoxpack's LZ encoder: round trips, hand-built streams that
// pin one rule each, and damaged input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "decode/decoder.h"
#include "decode/huffman.h"
#include "decoder_access.h"
#include "qoxpack/bit_writer.h"
#include "qoxpack/lz_encoder.h"
#include "qoxpack/lz_huffman.h"

namespace {

class MemoryDecoderIo : public DecoderIo {
 public:
  void setInput(std::vector<uint8_t> packed, std::vector<int32_t> chunks = {32768}) {
    packed_ = std::move(packed);
    chunks_ = std::move(chunks);
    readPos_ = 0;
    chunkIndex_ = 0;
  }
  // The read that would deliver bytes at or past this offset fails with -1.
  void failAt(size_t offset) { failAt_ = offset; }

  int32_t readPacked(uint8_t* buf, int32_t count) override {
    if (readPos_ >= failAt_) return -1;
    int32_t chunk = chunks_[chunkIndex_++ % chunks_.size()];
    size_t n = std::min<size_t>({size_t(count), size_t(chunk), packed_.size() - readPos_});
    if (n) std::memcpy(buf, packed_.data() + readPos_, n);
    readPos_ += n;
    return int32_t(n);
  }
  void writeUnpacked(const uint8_t* data, size_t length) override {
    output.insert(output.end(), data, data + length);
  }

  std::vector<uint8_t> output;

 private:
  std::vector<uint8_t> packed_;
  std::vector<int32_t> chunks_;
  size_t readPos_ = 0;
  size_t chunkIndex_ = 0;
  size_t failAt_ = SIZE_MAX;
};

std::vector<uint8_t> decodeFiles(const std::vector<std::vector<uint8_t>>& packed,
                                 const std::vector<bool>& solid, const std::vector<int64_t>& wanted,
                                 std::vector<int32_t> chunks = {32768},
                                 std::vector<std::vector<uint8_t>>* perFile = nullptr) {
  MemoryDecoderIo io;
  Decoder decoder(io);
  decoder.initialise();
  for (size_t i = 0; i < packed.size(); ++i) {
    size_t before = io.output.size();
    io.setInput(packed[i], chunks);
    decoder.setWantedSize(wanted[i]);
    decoder.decode(29, solid[i]);
    if (perFile) perFile->emplace_back(io.output.begin() + ptrdiff_t(before), io.output.end());
  }
  return io.output;
}

std::vector<uint8_t> decodeOne(const std::vector<uint8_t>& packed, int64_t wanted,
                               std::vector<int32_t> chunks = {32768}) {
  return decodeFiles({packed}, {false}, {wanted}, std::move(chunks));
}

std::vector<uint8_t> bytesOf(const std::string& s) {
  return {s.begin(), s.end()};
}

// Data with matches at every range of distances: text-like words, runs, and
// copies of earlier stretches from up to `reach` bytes back.
std::vector<uint8_t> mixedData(size_t size, uint32_t seed, size_t reach = 1 << 20) {
  std::mt19937 rng(seed);
  static const char* kWords[] = {"alpha ", "beta ", "gamma ", "delta\n", "qox ", "window ", "match "};
  std::vector<uint8_t> out;
  while (out.size() < size) {
    switch (rng() % 5) {
      case 0:
        for (const char* w = kWords[rng() % 7]; *w; ++w) out.push_back(uint8_t(*w));
        break;
      case 1:
        out.insert(out.end(), rng() % 300, uint8_t(rng()));
        break;
      case 2:
        for (int i = rng() % 40; i > 0; --i) out.push_back(uint8_t(rng()));
        break;
      default:
        if (out.size() > 16) {
          size_t back = 1 + rng() % std::min(out.size(), reach);
          size_t len = 2 + rng() % 400;
          size_t from = out.size() - back;
          for (size_t i = 0; i < len; ++i) out.push_back(out[from + i]);
        }
    }
  }
  out.resize(size);
  return out;
}

// --- prefix-code tables -------------------------------------------------

// The table rules written out plainly: search every length linearly.
uint32_t referenceDecode(const HuffTable& t, uint32_t peek, uint32_t* length) {
  uint32_t v = peek & 0xFFFE;
  uint32_t len = 1;
  while (len < 15 && v >= t.limit[len]) ++len;
  *length = len;
  uint32_t idx = t.firstIndex[len] + ((v - t.limit[len - 1]) >> (16 - len));
  return t.symbols[idx >= t.symbolCount ? 0 : idx];
}

TEST(HuffTable, DirectLookupAgreesWithTheSearchForAnyLengths) {
  // Complete, incomplete, over-subscribed and empty sets alike.
  std::mt19937 rng(7);
  MemoryDecoderIo io;
  for (int round = 0; round < 300; ++round) {
    uint32_t n = 2 + rng() % 298;
    std::vector<uint8_t> lengths(n);
    int maxLen = 1 + int(rng() % 16);
    for (auto& l : lengths) l = uint8_t(rng() % 3 == 0 ? 0 : rng() % maxLen);
    if (round % 7 == 0) std::fill(lengths.begin(), lengths.end(), 0);
    if (round % 11 == 0) std::fill(lengths.begin(), lengths.end(), 15);
    HuffTable table;
    buildHuffTable(lengths.data(), n, table);
    std::vector<uint8_t> packed(64);
    for (auto& b : packed) b = uint8_t(rng());
    io.setInput(packed);
    BitInput in;
    in.fillInput(io);
    for (int i = 0; i < 20; ++i) {
      uint32_t refLength = 0;
      uint32_t expected = referenceDecode(table, in.peek16(), &refLength);
      int32_t bitsBefore = in.pos * 8 + in.bitPos;
      ASSERT_EQ(decodeSymbol(in, table), expected) << "round " << round;
      ASSERT_EQ(uint32_t(in.pos * 8 + in.bitPos - bitsBefore), refLength);
    }
  }
}

// A value table's entry, code and extra bits taken together, against the
// plain decoding: the code by the search, then its extra bits, added to the
// symbol's base. Flags above the taken-bits field come through unchanged.
template <uint32_t kShift>
void checkMeaningTable(std::mt19937& rng, uint32_t maxExtra) {
  MemoryDecoderIo io;
  for (int round = 0; round < 200; ++round) {
    uint32_t n = 2 + rng() % 298;
    std::vector<uint8_t> lengths(n), extra(n);
    std::vector<uint32_t> meaning(n);
    int maxLen = 1 + int(rng() % 16);
    for (uint32_t s = 0; s < n; ++s) {
      lengths[s] = uint8_t(rng() % 3 == 0 ? 0 : rng() % maxLen);
      extra[s] = uint8_t(rng() % (maxExtra + 1));
      uint32_t base = rng() % ((0xFFFFFFFFu >> kShift) - (1u << extra[s]) + 1);
      uint32_t flags = rng() & ((1u << kShift) - 1) & ~63u;
      meaning[s] = base << kShift | flags;
    }
    if (round % 11 == 0) std::fill(lengths.begin(), lengths.end(), 15);
    MeaningTable<kShift> table;
    table.build(lengths.data(), n, meaning.data(), extra.data());
    std::vector<uint8_t> packed(256);
    for (auto& b : packed) b = uint8_t(rng());
    io.setInput(packed);
    BitInput ref, fast;
    ref.fillInput(io);
    io.setInput(packed);
    fast.fillInput(io);
    LzBits bits(fast);
    for (int i = 0; i < 30; ++i) {
      uint32_t len = 0;
      uint32_t s = referenceDecode(table.code, ref.peek16(), &len);
      ref.skip(len);
      uint32_t extraValue = extra[s] ? ref.getBits(extra[s]) : 0;
      bits.refill();
      uint32_t entry = bits.entry(table);
      ASSERT_EQ(entry & ((1u << kShift) - 1) & ~63u, meaning[s] & ((1u << kShift) - 1)) << "round " << round;
      ASSERT_EQ(bits.take<MeaningTable<kShift>>(entry), (meaning[s] >> kShift) + extraValue) << "round " << round;
      bits.store(fast);
      ASSERT_EQ(fast.pos * 8 + fast.bitPos, ref.pos * 8 + ref.bitPos) << "round " << round;
    }
  }
}

TEST(MeaningTable, ValueWithExtraBitsAgreesWithThePlainDecodingForAnyLengths) {
  std::mt19937 rng(11);
  checkMeaningTable<17>(rng, 5);   // main and repeat-length codes
  checkMeaningTable<9>(rng, 14);   // distance codes
}

TEST(HuffTable, FullLongestLengthClampsLimitAndStillDecodesLastCode) {
  // Two codes of length 1 would fill the space; here one of length 1 and two of
  // length 2 do, so limit[2] = 0x10000 is stored as 0xFFFF.
  uint8_t lengths[3] = {1, 2, 2};
  HuffTable t;
  buildHuffTable(lengths, 3, t);
  EXPECT_EQ(t.limit[2], 0xFFFFu);
  MemoryDecoderIo io;
  io.setInput({0xFF, 0xFF, 0xFF, 0xFF});
  BitInput in;
  in.fillInput(io);
  EXPECT_EQ(decodeSymbol(in, t), 2u);  // code 11
  EXPECT_EQ(in.bitPos, 2);
}

TEST(BitInput, SkipCarriesAcrossBytesAndTruncationReadsZeros) {
  MemoryDecoderIo io;
  io.setInput({0xAB, 0xCD});
  BitInput in;
  ASSERT_TRUE(in.fillInput(io));
  in.skip(7);
  in.skip(3);
  EXPECT_EQ(in.pos, 1);
  EXPECT_EQ(in.bitPos, 2);
  EXPECT_EQ(in.peek16(), (0xCDu << 10) & 0xFFFF);  // bytes behind the data are zero
  in.skip(16);
  EXPECT_FALSE(in.fillInput(io)) << "pos 3 has overrun dataEnd 2";
}

// --- hand-built streams -------------------------------------------------

// Writes LZ streams with one fixed table set, so that every symbol is its own
// number in a fixed width: main symbols 9 bits (299 codes), distance slots 6
// bits, low-distance symbols 5 bits, repeat-length slots 5 bits.
class HandStream {
 public:
  static constexpr int kMainBits = 9, kDistanceBits = 6, kLowBits = 5, kRepeatBits = 5;

  // Block header: LZ, no deltas, the uniform lengths above.
  void header() {
    uint8_t lengths[lz::kTableLengths];
    const int widths[4] = {kMainBits, kDistanceBits, kLowBits, kRepeatBits};
    for (int t = 0; t < 4; ++t)
      std::memset(lengths + lz::kTableOffset[t], widths[t], size_t(lz::kTableSize[t]));
    static const uint8_t kZeros[lz::kTableLengths] = {};
    lz::writeTableHeader(w, lengths, kZeros, false);
  }
  void main(uint32_t symbol) { w.putBits(symbol, kMainBits); }
  void literals(const std::string& s) {
    for (char c : s) main(uint8_t(c));
  }
  // Symbol 271+slot for a coded length (before the long-distance additions).
  void longMatch(uint32_t codedLength, uint32_t distance) {
    uint32_t slot = 0;
    while (slot < 27 && kLengthBase[slot + 1] <= codedLength) ++slot;
    main(271 + slot);
    if (kLengthBits[slot]) w.putBits(codedLength - kLengthBase[slot], kLengthBits[slot]);
    distanceWithLow(distance, -1);
  }
  // The distance slot and extra bits; for slots above 9 the low 4 bits are
  // written as lowSymbol when given (e.g. 16), else as the true low bits.
  void distanceWithLow(uint32_t distance, int lowSymbol) {
    uint32_t d0 = distance - 1, slot = 0, base = 0, bits = 0;
    for (uint32_t s = 0, b = 0; s < 60; ++s) {
      uint32_t n = s < 4 ? 0 : s < 34 ? (s - 2) / 2 : s < 48 ? 16 : 18;
      if (b > d0) break;
      slot = s, base = b, bits = n;
      b += 1u << n;
    }
    w.putBits(slot, kDistanceBits);
    uint32_t extra = d0 - base;
    if (slot <= 9) {
      if (bits) w.putBits(extra, int(bits));
      return;
    }
    if (bits > 4) w.putBits(extra >> 4, int(bits) - 4);
    if (lowSymbol != -2) w.putBits(lowSymbol >= 0 ? uint32_t(lowSymbol) : extra & 15, kLowBits);
  }
  // 263+i: length 2 at distance 1..256.
  void shortMatch(uint32_t distance) {
    static const uint32_t kBase[8] = {0, 4, 8, 16, 32, 64, 128, 192}, kBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};
    uint32_t i = 0;
    while (i < 7 && distance - 1 >= kBase[i + 1]) ++i;
    main(263 + i);
    w.putBits(distance - 1 - kBase[i], int(kBits[i]));
  }
  // 259+i with a repeat length (length = base + 2 + extra).
  void repeated(uint32_t index, uint32_t length) {
    main(259 + index);
    uint32_t coded = length - 2, slot = 0;
    while (slot < 27 && kLengthBase[slot + 1] <= coded) ++slot;
    w.putBits(slot, kRepeatBits);
    if (kLengthBits[slot]) w.putBits(coded - kLengthBase[slot], kLengthBits[slot]);
  }
  void endOfFile(bool newTables) {
    main(256);
    w.putBit(0);
    w.putBit(newTables);
  }
  std::vector<uint8_t> bytes() { return w.bytes(); }

  BitWriter w;

 private:
  static constexpr uint32_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                               24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
  static constexpr int kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                          2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
};

std::string str(const std::vector<uint8_t>& v) {
  return {v.begin(), v.end()};
}

TEST(LzStream, RepeatLastBeforeAnyMatchDoesNothing) {
  HandStream s;
  s.header();
  s.literals("a");
  s.main(258);  // no match yet: lastMatchLength is 0
  s.literals("b");
  s.main(258);  // still none
  s.endOfFile(false);
  EXPECT_EQ(str(decodeOne(s.bytes(), 100)), "ab");
}

TEST(LzStream, RepeatedDistancesKeepOrMoveToFront) {
  HandStream s;
  s.header();
  s.literals("abcd");
  s.shortMatch(1);   // distances [1]
  s.shortMatch(2);   // [2 1]
  s.shortMatch(5);   // [5 2 1]
  s.shortMatch(8);   // [8 5 2 1]
  s.repeated(3, 2);  // 262: the oldest, 1, to the front: [1 8 5 2]
  s.repeated(0, 3);  // 259: distance 1 again, order kept
  s.repeated(1, 2);  // 260: distance 8: [8 1 5 2]
  s.endOfFile(false);
  std::string expect = "abcd";
  auto copy = [&](size_t d, size_t n) {
    for (size_t i = 0; i < n; ++i) expect.push_back(expect[expect.size() - d]);
  };
  copy(1, 2), copy(2, 2), copy(5, 2), copy(8, 2), copy(1, 2), copy(1, 3), copy(8, 2);
  EXPECT_EQ(str(decodeOne(s.bytes(), 1000)), expect);
}

TEST(LzStream, DistanceOneLengthTenRepeatsTheByte) {
  HandStream s;
  s.header();
  s.literals("xy");
  s.longMatch(10 - 3, 1);
  s.main(258);  // and the same match once more
  s.endOfFile(false);
  EXPECT_EQ(str(decodeOne(s.bytes(), 1000)), "xy" + std::string(20, 'y'));
}

TEST(LzStream, OverlappingCopiesRepeatTheirPattern) {
  for (uint32_t distance = 2; distance <= 17; ++distance) {
    for (uint32_t length : {3u, 9u, 16u, 17u, 258u}) {
      HandStream s;
      s.header();
      std::string expect = "0123456789abcdefgh";
      s.literals(expect);
      s.longMatch(length - 3, distance);
      for (uint32_t i = 0; i < length; ++i) expect.push_back(expect[expect.size() - distance]);
      s.endOfFile(false);
      ASSERT_EQ(str(decodeOne(s.bytes(), 1000)), expect) << distance << " " << length;
    }
  }
}

// Distances that pick each way of coding the extra bits, and the length
// additions at 0x2000 and 0x40000 (coded length 0 = 3 bytes).
TEST(LzStream, DistanceFormsAndLengthAdditions) {
  struct Case {
    uint32_t distance;
    size_t expectedLength;
  } cases[] = {{1, 3},       {4, 3},       {5, 3},        {33, 3},       {48, 3},
               {49, 3},      {65, 3},      {200, 3},      {0x1FFF, 3},   {0x2000, 4},
               {0x3FFFF, 4}, {0x40000, 5}, {0x123457, 5}, {0x3FFFFF, 5}, {0x400000, 5}};
  for (const Case& c : cases) {
    HandStream s;
    s.header();
    // History: distinct 8-byte words so that any copy shows where it came from.
    std::string history;
    for (uint32_t i = 0; history.size() < c.distance + 8; ++i) {
      char word[9];
      snprintf(word, sizeof word, "%07x ", i);
      history += word;
    }
    s.literals(history);
    s.longMatch(0, c.distance);
    s.endOfFile(false);
    std::string out = str(decodeOne(s.bytes(), 1 << 23, {4096, 48}));
    std::string expect = history;
    for (size_t i = 0; i < c.expectedLength; ++i) expect.push_back(expect[expect.size() - c.distance]);
    EXPECT_EQ(out.size(), expect.size()) << "distance " << c.distance;
    EXPECT_TRUE(out == expect) << "distance " << c.distance;
  }
}

TEST(LzStream, LowDistanceRepeatCoversThisAndFifteenMoreLongDistances) {
  HandStream s;
  s.header();
  std::string history;
  for (int i = 0; i < 600; ++i) history.push_back(char('A' + (i * 7) % 26));
  s.literals(history);
  std::string expect = history;
  auto copy = [&](size_t d, size_t n) {
    for (size_t i = 0; i < n; ++i) expect.push_back(expect[expect.size() - d]);
  };
  s.longMatch(0, 0x135);  // low bits 4 coded plainly: lastLowOffset = 4
  copy(0x135, 3);
  // 16 distances whose own low bits differ: code 16 makes all of them end in 4.
  for (int i = 0; i < 16; ++i) {
    uint32_t distance = 0x101 + 0x10 * uint32_t(i) + 9;  // slot > 9; its own low bits would be 9
    s.main(271);
    s.distanceWithLow(distance, i == 0 ? 16 : -2);  // only the first carries a low symbol
    copy(((distance - 1) & ~15u) + 4 + 1, 3);
  }
  s.longMatch(0, 0x40);  // the 17th reads its low part again (slot 11: all 4 bits from the code)
  copy(0x40, 3);
  s.endOfFile(false);
  EXPECT_EQ(str(decodeOne(s.bytes(), 100000)), expect);
}

TEST(LzStream, AllZeroLengthsDecodeSymbolZeroFromFifteenBits) {
  BitWriter v;
  v.putBits(0, 2);  // LZ, no deltas
  // Code-length code: only symbol 19 (length 1). Fields: 15,15 = 17 zeros;
  // 0, 0 = symbols 17, 18 unused; 1 = symbol 19.
  v.putBits(15, 4), v.putBits(15, 4), v.putBits(0, 4), v.putBits(0, 4), v.putBits(1, 4);
  // 404 zeros: symbol 19 (code "0") with 7-bit counts 138, 138, 128 (minus 11).
  v.putBit(0), v.putBits(127, 7), v.putBit(0), v.putBits(127, 7), v.putBit(0), v.putBits(117, 7);
  // Three symbols of 15 bits each, whatever their value: all decode to 0.
  v.putBits(0x7FFF, 15), v.putBits(0x1234, 15), v.putBits(0, 15);
  std::vector<uint8_t> out = decodeOne(v.bytes(), 3);
  EXPECT_EQ(out, std::vector<uint8_t>(3, 0));
}

TEST(LzStream, RepeatCodeAtTheFirstLengthRepeatsZero) {
  BitWriter v;
  v.putBits(0, 2);
  // Code-length code: symbols 1 and 16 with length 1 each; all others 0.
  v.putBits(0, 4), v.putBits(1, 4);                   // symbols 0, 1
  v.putBits(15, 4), v.putBits(14 - 2, 4);             // symbols 2..15: 14 zeros
  v.putBits(1, 4);                                    // symbol 16
  v.putBits(0, 4), v.putBits(0, 4), v.putBits(0, 4);  // 17, 18, 19
  // 404 lengths: 16 at position 0 with count 10, then 394 times symbol 1 (an
  // over-subscribed set of length-1 codes; only the first one matters).
  v.putBit(1), v.putBits(7, 3);
  for (int i = 10; i < 404; ++i) v.putBit(0);
  v.putBits(0, 16);
  std::vector<uint8_t> out = decodeOne(v.bytes(), 1);
  // Code "0" is the first symbol of length 1, i.e. symbol 10, not 0.
  EXPECT_EQ(out, std::vector<uint8_t>{10});
}

TEST(LzStream, SolidFileAfterEndWithoutNewTablesReadsNoHeader) {
  HandStream first;
  first.header();
  first.literals("one");
  first.endOfFile(false);
  HandStream second;  // no header: the tables of the first file go on
  second.literals("two");
  second.longMatch(0, 6);
  second.endOfFile(false);
  std::vector<std::vector<uint8_t>> files;
  decodeFiles({first.bytes(), second.bytes()}, {false, true}, {3, 6}, {32768}, &files);
  EXPECT_EQ(str(files[1]), "twoone");

  // The same second stream after the end form that asks for new tables is read
  // as a table header instead, and no longer gives "twoone".
  HandStream firstNew;
  firstNew.header();
  firstNew.literals("one");
  firstNew.endOfFile(true);
  files.clear();
  decodeFiles({firstNew.bytes(), second.bytes()}, {false, true}, {3, 6}, {32768}, &files);
  EXPECT_NE(str(files[1]), "twoone");
}

TEST(LzStream, OutputBeyondWantedSizeIsDropped) {
  HandStream s;
  s.header();
  s.literals("ab");
  for (int i = 0; i < 20000; ++i) s.longMatch(255, 2);  // 5 MiB of "abab..."
  s.endOfFile(false);
  MemoryDecoderIo io;
  io.setInput(s.bytes());
  Decoder d(io);
  d.initialise();
  d.setWantedSize(1000);
  d.decode(29, false);
  ASSERT_EQ(io.output.size(), 1000u);
  EXPECT_EQ(io.output[998], 'a');
  EXPECT_EQ(io.output[999], 'b');
  EXPECT_LT(DecoderAccess{d}.producedSize(), int64_t(Decoder::kWindowSize))
      << "decoding stops at the first full-window check";
}

// The longest match is 260 bytes (258 coded, 2 more for a far distance). With
// exactly 260 free bytes before unwritten output the loop must flush first:
// otherwise the match fills the window to the brim, outPos meets flushedPos
// and the whole window reads as written, so 4 MiB of output are lost. The brim
// is the window's start in the first round, then the position of the last
// flush.
TEST(LzStream, LongestMatchIntoExactly260FreeBytesFlushesFirst) {
  constexpr uint64_t kWindow = Decoder::kWindowSize;
  HandStream s;
  s.header();
  s.literals("a");
  uint64_t produced = 1;
  auto advanceTo = [&](uint64_t target) {
    while (target - produced > 258) {
      s.longMatch(255, 1);
      produced += 258;
    }
    ASSERT_GE(target - produced, 3u);
    s.longMatch(uint32_t(target - produced - 3), 1);  // reaches target in one step
    produced = target;
  };
  // First round: nothing flushed yet, 260 bytes left before the window's end.
  advanceTo(kWindow - 260);
  s.longMatch(255, 0x40000);  // 258 + 2 bytes, after the flush at kWindow - 260
  produced += 260;
  // Second round: 260 bytes left before that flush's position.
  advanceTo(2 * kWindow - 520);
  s.longMatch(255, 0x40000);
  produced += 260;
  s.literals("xyz");
  produced += 3;
  s.endOfFile(false);
  std::vector<uint8_t> out = decodeOne(s.bytes(), int64_t(produced));
  ASSERT_EQ(out.size(), produced);
  EXPECT_EQ(std::count(out.begin(), out.end(), 'a'), ptrdiff_t(produced - 3));
  EXPECT_EQ(str(std::vector<uint8_t>(out.end() - 3, out.end())), "xyz");
}

// In the window's second round the bytes after a match are still the source
// of the longest distances: short matches from far enough back, then matches
// reading just past them, or from just ahead (the previous round).
TEST(LzStream, BytesAfterAMatchStayTheSourceOfTheLongestDistances) {
  constexpr uint32_t kWindow = Decoder::kWindowSize;
  HandStream s;
  s.header();
  std::vector<uint8_t> expect;
  auto match = [&](uint32_t length, uint32_t distance) {
    if (length == 2 && distance <= 256) {
      s.shortMatch(distance);
    } else {
      uint32_t added = uint32_t(distance >= 0x2000) + uint32_t(distance >= 0x40000);
      ASSERT_GE(length, 3 + added);
      s.longMatch(length - 3 - added, distance);
    }
    for (uint32_t i = 0; i < length; ++i) expect.push_back(expect[expect.size() - distance]);
  };
  // A first round of period 251, which no distance used below is a multiple of.
  for (uint32_t i = 0; i < 251; ++i) {
    s.main(i);
    expect.push_back(uint8_t(i));
  }
  while (expect.size() < kWindow + 1000) match(258, 251);
  for (uint32_t length : {2u, 3u, 8u, 15u, 16u, 17u, 31u, 32u, 33u}) {
    match(length, 40);
    match(24, kWindow);       // the 24 bytes after it, from the previous round
    match(std::max(length, 5u), kWindow - 100);  // from ahead (at least 3 + 2 bytes that far)
    match(30, kWindow - 10);  // from ahead, overlapping what it writes
  }
  s.endOfFile(false);
  std::vector<uint8_t> out = decodeOne(s.bytes(), int64_t(expect.size()));
  ASSERT_EQ(out.size(), expect.size());
  size_t first = std::mismatch(out.begin(), out.end(), expect.begin()).first - out.begin();
  EXPECT_EQ(first, out.size()) << "first difference at " << first << " of " << out.size();
}

TEST(LzStream, UnsupportedMethodWritesNothing) {
  HandStream s;
  s.header();
  s.literals("abc");
  s.endOfFile(false);
  MemoryDecoderIo io;
  io.setInput(s.bytes());
  Decoder d(io);
  d.initialise();
  d.setWantedSize(3);
  for (int method : {20, 26, 28, 30, 50}) d.decode(method, false);
  EXPECT_TRUE(io.output.empty());
  d.decode(36, false);
  EXPECT_EQ(str(io.output), "abc");
}

// --- encoder round trips ------------------------------------------------

struct Variant {
  const char* name;
  LzEncoderOptions options;
};

std::vector<Variant> variants() {
  std::vector<Variant> v;
  v.push_back({"default", {}});
  LzEncoderOptions o;
  o.lazy = false;
  o.chainLength = 4;
  v.push_back({"greedy", o});
  o = {};
  o.blockSymbols = 700;
  v.push_back({"small blocks", o});
  o.forceTableDelta = true;
  v.push_back({"small blocks, deltas", o});
  o = {};
  o.blockSymbols = 500;
  o.allowTableDelta = false;
  o.endWithNewTables = true;
  v.push_back({"no deltas, new tables at end", o});
  o = {};
  o.useRepeatLast = o.useRepeatedDistances = o.useShortDistances = o.useLowRepeat = false;
  v.push_back({"plain matches only", o});
  o = {};
  o.useMatches = false;
  v.push_back({"no new distances", o});
  o = {};
  o.useMatches = o.useShortDistances = false;
  v.push_back({"only repeats of nothing: literals", o});
  return v;
}

TEST(LzRoundTrip, EveryVariantOnMixedData) {
  const std::vector<uint8_t> inputs[] = {
      {},
      {42},
      bytesOf("abababababababababab"),
      std::vector<uint8_t>(100000, 0),
      mixedData(300000, 1),
      mixedData(70000, 2, 300),
  };
  for (const Variant& v : variants()) {
    for (size_t i = 0; i < std::size(inputs); ++i) {
      std::vector<uint8_t> packed = lzCompress(inputs[i].data(), inputs[i].size(), v.options);
      std::vector<uint8_t> out = decodeOne(packed, int64_t(inputs[i].size()), {16, 48, 4096, 32768});
      ASSERT_TRUE(out == inputs[i]) << v.name << ", input " << i;
    }
  }
}

TEST(LzRoundTrip, DefaultsUseEverySymbolKind) {
  std::vector<uint8_t> data = mixedData(1 << 20, 13, 1 << 20);
  LzEncoderOptions o;
  o.blockSymbols = 20000;
  LzEncoder enc(o);
  std::vector<uint8_t> packed = enc.compress(data.data(), data.size());
  const LzStats& st = enc.stats();
  EXPECT_GT(st.literals, 0u);
  EXPECT_GT(st.repeatLast, 0u);
  for (uint64_t r : st.repeated) EXPECT_GT(r, 0u);
  EXPECT_GT(st.shortMatches, 0u);
  for (uint64_t a : st.lengthAdditions) EXPECT_GT(a, 0u);
  EXPECT_GT(st.deltaHeaders, 0u);
  EXPECT_GT(st.tableHeaders, st.deltaHeaders);
  EXPECT_TRUE(decodeOne(packed, int64_t(data.size()), {16, 32768}) == data);
}

TEST(LzRoundTrip, FileLargerThanTheWindow) {
  std::vector<uint8_t> data = mixedData(9 << 20, 3, 4 << 20);
  std::vector<uint8_t> packed = lzCompress(data.data(), data.size());
  EXPECT_LT(packed.size(), data.size() / 2);
  EXPECT_TRUE(decodeOne(packed, int64_t(data.size()), {32768, 16, 1024}) == data);
}

TEST(LzRoundTrip, SolidFilesContinueHistoryDistancesAndTables) {
  for (bool newTables : {false, true}) {
    LzEncoderOptions o;
    o.endWithNewTables = newTables;
    LzEncoder enc(o);
    std::vector<std::vector<uint8_t>> files = {
        mixedData(50000, 4), {}, mixedData(3000, 4), mixedData(60000, 5)};
    // The second and third files repeat the first: only the history can make them small.
    files[2] = std::vector<uint8_t>(files[0].begin() + 1000, files[0].begin() + 4000);
    std::vector<std::vector<uint8_t>> packed;
    std::vector<bool> solid;
    std::vector<int64_t> sizes;
    for (size_t i = 0; i < files.size(); ++i) {
      packed.push_back(enc.compress(files[i].data(), files[i].size(), i > 0));
      solid.push_back(i > 0);
      sizes.push_back(int64_t(files[i].size()));
    }
    EXPECT_LT(packed[2].size(), 100u) << "third file is a copy of history";
    EXPECT_EQ(enc.stats().tablesKept > 0, !newTables);
    std::vector<std::vector<uint8_t>> out;
    decodeFiles(packed, solid, sizes, {32, 32768}, &out);
    for (size_t i = 0; i < files.size(); ++i) EXPECT_TRUE(out[i] == files[i]) << "file " << i;
  }
}

TEST(LzRoundTrip, SolidFileOutsideTheKeptTablesEndsTheBlockForNewOnes) {
  // The first file's tables know only 'a' and 256; 'z' needs new tables, which
  // the second file asks for with 256 and the new-table bit before its header.
  LzEncoder enc;
  std::vector<uint8_t> a = bytesOf("a"), z = bytesOf("zzz"), aa = bytesOf("aa");
  std::vector<std::vector<uint8_t>> packed = {enc.compress(a.data(), a.size()),
                                              enc.compress(z.data(), z.size(), true)};
  EXPECT_EQ(enc.stats().tablesKept, 0u);
  EXPECT_EQ(enc.stats().tableHeaders, 2u);
  packed.push_back(enc.compress(aa.data(), aa.size(), true));
  EXPECT_EQ(enc.stats().tablesKept, 0u) << "'a' is not in the second file's tables";
  std::vector<std::vector<uint8_t>> out;
  decodeFiles(packed, {false, true, true}, {1, 3, 2}, {16}, &out);
  EXPECT_EQ(str(out[1]), "zzz");
  EXPECT_EQ(str(out[2]), "aa");
}

TEST(LzRoundTrip, LowDistanceRepeatAndLengthAdditionsFromTheEncoder) {
  // Copies from one distance broken by a new byte every 50: with repeated
  // distances off, every match is a long distance with the same low bits.
  std::mt19937 rng(6);
  for (uint32_t distance : {0x2000u, 0x40000u, 0x50000u}) {
    std::vector<uint8_t> data(distance);
    for (auto& b : data) b = uint8_t(rng());
    for (size_t i = 0; i < 40000; ++i)
      data.push_back(i % 50 == 0 ? uint8_t(rng()) : data[data.size() - distance]);
    LzEncoderOptions o;
    o.useRepeatedDistances = o.useRepeatLast = false;
    o.onlyDistance = distance;
    LzEncoder enc(o);
    std::vector<uint8_t> packed = enc.compress(data.data(), data.size());
    EXPECT_GT(enc.stats().lowRepeats, 0u) << distance;
    EXPECT_GT(enc.stats().lengthAdditions[distance >= 0x40000 ? 2 : 1], 0u) << distance;
    EXPECT_EQ(enc.stats().matches, enc.stats().lengthAdditions[distance >= 0x40000 ? 2 : 1]) << distance;
    EXPECT_TRUE(decodeOne(packed, int64_t(data.size())) == data) << distance;
  }
}

TEST(LzEncoder, FilterDefinitionIsWrittenAtItsPosition) {
  // These definition bytes define a new filter without a program (its code
  // size reads as 0), which the decoder refuses and stops at: the output
  // shows where the definition was written.
  std::vector<uint8_t> data = mixedData(5000, 8);
  LzFileExtras extras;
  extras.filters.push_back({1234, {0x80, 1, 2, 3}});
  LzEncoder enc;
  std::vector<uint8_t> packed = enc.compress(data.data(), data.size(), false, &extras);
  std::vector<uint8_t> out = decodeOne(packed, int64_t(data.size()));
  EXPECT_TRUE(out == std::vector<uint8_t>(data.begin(), data.begin() + 1234));
}

TEST(LzEncoder, BlockSwitchEndsTheLzBlockOnAByteBoundary) {
  std::vector<uint8_t> data = mixedData(5000, 9);
  for (uint64_t at : {0u, 777u}) {
    LzFileExtras extras;
    size_t bitsAtCall = 1;
    extras.switches.push_back({at, [&](BitWriter& out, uint64_t position) {
                                 EXPECT_EQ(position, at);
                                 bitsAtCall = out.bitCount();
                                 out.putByte(0x80 | 0x20 | 0x00);  // PPM flag, reset, order 1
                                 out.putByte(0);
                                 return LzSwitchResult{data.size() - position, true};
                               }});
    LzEncoder enc;
    std::vector<uint8_t> packed = enc.compress(data.data(), data.size(), false, &extras);
    EXPECT_EQ(bitsAtCall % 8, 0u);
    EXPECT_EQ(packed[bitsAtCall / 8], 0xA0);
    // The PPM header's order field 0 stands for order 1, which no model can
    // use: the file ends at the switch.
    std::vector<uint8_t> out = decodeOne(packed, int64_t(data.size()));
    EXPECT_TRUE(out == std::vector<uint8_t>(data.begin(), data.begin() + ptrdiff_t(at))) << at;
  }
}

// --- damaged input ------------------------------------------------------

TEST(LzDamage, TruncatedFlippedAndRandomStreamsEnd) {
  std::vector<uint8_t> data = mixedData(40000, 10);
  LzEncoderOptions o;
  o.blockSymbols = 3000;
  std::vector<uint8_t> packed = lzCompress(data.data(), data.size(), o);
  // A cut stream ends early: its output is the data up to about where the cut
  // falls, then what the zeros read behind the cut decode to, never the whole
  // file. The part that agrees with the data grows with the cut.
  size_t agreed = 0;
  for (size_t cut = 0; cut < packed.size(); cut += 1 + cut / 3) {
    std::vector<uint8_t> part(packed.begin(), packed.begin() + ptrdiff_t(cut));
    std::vector<uint8_t> out = decodeOne(part, int64_t(data.size()), {16});
    EXPECT_LT(out.size(), data.size()) << cut;
    size_t common = size_t(std::mismatch(out.begin(), out.end(), data.begin()).first - out.begin());
    EXPECT_GE(common, agreed) << cut;
    agreed = common;
  }
  EXPECT_GT(agreed, data.size() / 2) << "the longest cut keeps most of the data";
  std::mt19937 rng(11);
  for (int i = 0; i < 200; ++i) {
    std::vector<uint8_t> bad = packed;
    for (int k = 0; k <= i % 4; ++k) bad[rng() % bad.size()] ^= uint8_t(1u << (rng() % 8));
    decodeOne(bad, int64_t(data.size()) + 1000, {16, 4096});
    std::vector<uint8_t> noise(1 + rng() % 5000);
    for (auto& b : noise) b = uint8_t(rng());
    noise[0] &= 0x7F;  // an LZ header, so that the tables are read
    decodeOne(noise, 1 << 20, {32, 32768});
  }
}

TEST(LzDamage, FilterBlockPastTheWantedSizeIsWrittenWhole) {
  // A fuzzer's input (fuzz/corpus/lz/filter-block-past-wanted-size, without
  // its two control bytes): random tables, then a filter whose block starts
  // at or after the 1024 wanted bytes. Window output stops at the wanted
  // size, but a filter's output goes out whole: its 4 bytes follow.
  const std::vector<uint8_t> packed = {
      0x4c, 0xc8, 0xff, 0x0c, 0x9d, 0x3b, 0xac, 0xf8, 0x24, 0x13, 0x65, 0x68, 0x31, 0x07, 0xbe, 0x5f,
      0x25, 0x49, 0x10, 0x33, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x25, 0x0c, 0xa2, 0xac, 0xd5,
      0x8a, 0x00, 0x4c, 0xc8, 0xff, 0x0c, 0x9d, 0x3b, 0xac, 0xf8, 0x25, 0x24, 0x13, 0x65, 0x68, 0x32,
      0x07, 0xbe, 0x5f, 0x25, 0x77, 0xd1, 0x06, 0xff, 0xb1, 0x09, 0xf8, 0x77, 0x56, 0x6e, 0xf1, 0x00};
  std::vector<uint8_t> out = decodeOne(packed, 1024);
  ASSERT_EQ(out.size(), 1028u);
  EXPECT_TRUE(std::all_of(out.end() - 4, out.end(), [](uint8_t b) { return b == 0xFE; }));
}

TEST(LzDamage, ReadErrorEndsTheFile) {
  std::vector<uint8_t> data = mixedData(200000, 12);
  std::vector<uint8_t> packed = lzCompress(data.data(), data.size());
  MemoryDecoderIo io;
  io.setInput(packed, {4096});
  io.failAt(8192);
  Decoder d(io);
  d.initialise();
  d.setWantedSize(int64_t(data.size()));
  d.decode(29, false);
  EXPECT_LT(io.output.size(), data.size());
  EXPECT_TRUE(std::equal(io.output.begin(), io.output.end(), data.begin()));
}

}  // namespace
