// The decoder's life cycle, the main loop over LZ and PPM blocks, match
// copying and the plain output path.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "decode/decoder.h"
#include "decode/filter_vm.h"
#include "decode/ppm_model.h"
#include "sys/error.h"

namespace {

// The static length and distance tables. An entry k gives the base value of
// slot k and the number of extra bits that follow its symbol.
struct LzTables {
  static constexpr int kLengthSlots = 28;
  static constexpr int kDistanceSlots = 60;
  static constexpr int kShortDistances = 8;
  uint8_t lengthBase[kLengthSlots] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                      24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
  uint8_t lengthExtraBits[kLengthSlots] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                           2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
  uint32_t distanceBase[kDistanceSlots] = {};
  uint8_t distanceExtraBits[kDistanceSlots] = {};
  uint8_t shortDistanceBase[kShortDistances] = {0, 4, 8, 16, 32, 64, 128, 192};
  uint8_t shortDistanceExtraBits[kShortDistances] = {2, 2, 3, 4, 5, 6, 6, 6};

  constexpr LzTables() {
    // How many slots have 0, 1, 2, ... 18 extra bits.
    constexpr uint8_t kSlotCounts[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
    int slot = 0;
    uint32_t base = 0;
    for (int bits = 0; bits < 19; ++bits) {
      for (int i = 0; i < kSlotCounts[bits]; ++i, ++slot) {
        distanceBase[slot] = base;
        distanceExtraBits[slot] = uint8_t(bits);
        base += 1u << bits;
      }
    }
  }
};

constexpr LzTables kTables;
static_assert(kTables.distanceBase[59] + (1u << kTables.distanceExtraBits[59]) == Decoder::kWindowSize,
              "the largest distance is the window size");
static_assert(kTables.distanceBase[32] == 65536 && kTables.distanceBase[48] == 1048576);
static_assert(LzTables::kLengthSlots == Decoder::kRepeatLengthSymbols &&
              LzTables::kDistanceSlots == Decoder::kDistanceSymbols);
static_assert(Decoder::kMainSymbols == 271 + LzTables::kLengthSlots);

// Main-alphabet symbols other than literals.
constexpr uint32_t kBlockEnd = 256;
constexpr uint32_t kFilter = 257;
constexpr uint32_t kRepeatLast = 258;
constexpr uint32_t kRepeatedDistance = 259;
constexpr uint32_t kShortDistance = 263;
constexpr uint32_t kLongMatch = 271;
constexpr uint32_t kLowRepeat = 16;  // in lowDistanceTable

// What the table entries of the LZ codes mean (MeaningTable; bits 0..5 of
// every entry are the bits its code and extra bits take).
//
// Main code: bits 6..8 the kind of symbol, bits 9..16 the byte of a literal,
// bits 17..31 the value: the length of a match, the distance of a short
// match, the history slot of a repeated distance.
enum MainKind : uint32_t {
  kKindLiteral = 0,
  kKindMatch = 1 << 6,
  kKindShortMatch = 2 << 6,
  kKindRepeated = 3 << 6,
  kKindRepeatLast = 4 << 6,
  kKindFilter = 5 << 6,
  kKindBlockEnd = 6 << 6,
};
constexpr uint32_t kKindMask = 7 << 6;
constexpr uint32_t kLiteralShift = 9;
constexpr uint32_t kMainValueShift = 17;
// Distance code: bit 6 set when a low-distance code follows the direct bits;
// bits 9..31 the value: the distance, or with a low-distance code to come,
// the distance's bits above its low four (less the one every distance adds).
constexpr uint32_t kLowCodeFollows = 1 << 6;
constexpr uint32_t kDistanceValueShift = 9;
// Repeat-length code: bits 17..31 the length.

struct LzMeanings {
  uint32_t main[Decoder::kMainSymbols] = {};
  uint8_t mainExtra[Decoder::kMainSymbols] = {};
  uint32_t distance[Decoder::kDistanceSymbols] = {};
  uint8_t distanceExtra[Decoder::kDistanceSymbols] = {};
  uint32_t repeatLength[Decoder::kRepeatLengthSymbols] = {};
  uint8_t repeatLengthExtra[Decoder::kRepeatLengthSymbols] = {};

  constexpr LzMeanings() {
    for (uint32_t s = 0; s < 256; ++s) main[s] = kKindLiteral | s << kLiteralShift;
    main[kBlockEnd] = kKindBlockEnd;
    main[kFilter] = kKindFilter;
    main[kRepeatLast] = kKindRepeatLast;
    for (uint32_t i = 0; i < 4; ++i) main[kRepeatedDistance + i] = kKindRepeated | i << kMainValueShift;
    for (uint32_t i = 0; i < LzTables::kShortDistances; ++i) {
      main[kShortDistance + i] = kKindShortMatch | (kTables.shortDistanceBase[i] + 1u) << kMainValueShift;
      mainExtra[kShortDistance + i] = kTables.shortDistanceExtraBits[i];
    }
    for (uint32_t i = 0; i < LzTables::kLengthSlots; ++i) {
      main[kLongMatch + i] = kKindMatch | (kTables.lengthBase[i] + 3u) << kMainValueShift;
      mainExtra[kLongMatch + i] = kTables.lengthExtraBits[i];
      repeatLength[i] = (kTables.lengthBase[i] + 2u) << kMainValueShift;
      repeatLengthExtra[i] = kTables.lengthExtraBits[i];
    }
    // Long distances: direct high bits, then the low 4 bits from their own code.
    for (uint32_t slot = 0; slot < LzTables::kDistanceSlots; ++slot) {
      uint32_t bits = kTables.distanceExtraBits[slot];
      uint32_t base = kTables.distanceBase[slot];
      if (slot <= 9) {
        distance[slot] = (base + 1) << kDistanceValueShift;
        distanceExtra[slot] = uint8_t(bits);
      } else {
        distance[slot] = kLowCodeFollows | (base >> 4) << kDistanceValueShift;
        distanceExtra[slot] = uint8_t(bits - 4);
      }
    }
  }
};

constexpr LzMeanings kMeanings;

static_assert(kTables.distanceExtraBits[10] == 4 && kTables.distanceBase[10] % 16 == 0,
              "slots from 10 on carry a low-distance code for their low four bits");
static_assert(kTables.distanceBase[59] + 1 < (1u << (32 - kDistanceValueShift)));
static_assert(kTables.lengthBase[27] + 3 + 31 < (1u << (32 - kMainValueShift)));

struct Block16 {
  uint8_t b[16];
};

template <size_t k>
inline void copyStep(uint8_t* d, const uint8_t* s) {
  uint8_t v[k];
  std::memcpy(v, s, k);
  std::memcpy(d, v, k);
}

__attribute__((noinline)) void copyWrapping(uint8_t* window, uint32_t op, uint32_t length, uint32_t src) {
  for (; length > 0; --length) {
    window[op] = window[src];
    src = (src + 1) & Decoder::kWindowMask;
    op = (op + 1) & Decoder::kWindowMask;
  }
}

// Copies length bytes from distance back, byte by byte in effect: the source
// may overlap the destination and then repeats a pattern. Returns the new
// output position, op + length, not yet reduced to the window. The bytes
// after the match keep their values (a copy that writes past it writes them
// back): they may still be the source of a later match from the previous
// round of the window.
inline uint32_t copyBytes(uint8_t* window, uint32_t op, uint32_t length, uint32_t distance) {
  uint32_t src = (op - distance) & Decoder::kWindowMask;
  uint32_t end = op + length;
  if (src + length > Decoder::kWindowSize || end > Decoder::kWindowSize) {
    copyWrapping(window, op, length, src);
    return end;
  }
  uint8_t* d = window + op;
  const uint8_t* s = window + src;
  // The common match, up to 32 bytes from at least 32 back or from ahead (the
  // window's previous round), copied without looking at its length: all its
  // source bytes are final, so 32 bytes are copied whole, and the 32 bytes
  // after the match, read before any store, are written back as they were.
  // The source and the bytes after the match reach at most kWindowSlack
  // bytes past the window's end.
  if (length <= 32 && uintptr_t(d - s) >= 32) {
    Block16 a, b, after1, after2;
    std::memcpy(&a, s, 16);
    std::memcpy(&b, s + 16, 16);
    std::memcpy(&after1, d + length, 16);
    std::memcpy(&after2, d + length + 16, 16);
    std::memcpy(d, &a, 16);
    std::memcpy(d + 16, &b, 16);
    std::memcpy(d + length, &after1, 16);
    std::memcpy(d + length + 16, &after2, 16);
    return end;
  }
  // Whole steps of size k are exact when the source lies at least k bytes
  // behind: each step reads bytes the earlier steps have finished. The last
  // step is then placed to end with the match, rewriting a few bytes with the
  // values they already hold. Short matches, the most frequent, take two
  // such steps.
  // Matches are at least 2 bytes long; most lie 8 or more bytes back.
  if (d - s >= 8) {
    if (length < 4) {
      copyStep<2>(d, s);
      copyStep<2>(d + length - 2, s + length - 2);
      return end;
    }
    if (length <= 8) {
      copyStep<4>(d, s);
      copyStep<4>(d + length - 4, s + length - 4);
      return end;
    }
    if (length <= 16) {
      copyStep<8>(d, s);
      copyStep<8>(d + length - 8, s + length - 8);
      return end;
    }
  }
  if (d > s && length <= 8 && length >= 4 && d - s >= 4) {
    copyStep<4>(d, s);
    copyStep<4>(d + length - 4, s + length - 4);
    return end;
  }
  if (d > s && length < 4 && length >= 2 && d - s >= 2) {
    copyStep<2>(d, s);
    copyStep<2>(d + length - 2, s + length - 2);
    return end;
  }
  if (d > s && d - s >= 16 && length >= 16) {
    uint32_t i = 0;
    for (; i + 16 <= length; i += 16) {
      Block16 v;
      std::memcpy(&v, s + i, 16);
      std::memcpy(d + i, &v, 16);
    }
    if (i < length) {
      Block16 v;
      std::memcpy(&v, s + length - 16, 16);
      std::memcpy(d + length - 16, &v, 16);
    }
    return end;
  }
  if (d > s && d - s >= 8 && length >= 8) {
    for (uint32_t i = 0; i + 8 <= length; i += 8) {
      uint64_t v;
      std::memcpy(&v, s + i, 8);
      std::memcpy(d + i, &v, 8);
    }
    uint64_t v;
    std::memcpy(&v, s + length - 8, 8);
    std::memcpy(d + length - 8, &v, 8);
    return end;
  }
  // A source ahead of the destination (the previous round of the window) is
  // copied forward in 8-byte steps too, but without the overlapping last step.
  // A source fewer than 8 bytes behind repeats a pattern of gap bytes: after
  // the first 8 bytes, 8-byte steps can read from step bytes back, step being
  // the first multiple of the gap not below 8.
  uint32_t i = 0;
  if (s > d) {
    for (; i + 8 <= length; i += 8) {
      uint64_t v;
      std::memcpy(&v, s + i, 8);
      std::memcpy(d + i, &v, 8);
    }
  } else if (d - s == 1) {
    std::memset(d, *s, length);
    return end;
  } else if (d > s && d - s < 8) {
    uint32_t gap = uint32_t(d - s);
    for (; i < length && i < 8; ++i) d[i] = s[i];
    uint32_t step = gap * ((8 + gap - 1) / gap);
    for (; i + 8 <= length; i += 8) {
      uint64_t v;
      std::memcpy(&v, d + i - step, 8);
      std::memcpy(d + i, &v, 8);
    }
  }
  for (; i < length; ++i) d[i] = s[i];
  return end;
}

}  // namespace

Decoder::Decoder(DecoderIo& io_)
    : io(io_), ppm(std::make_unique<PpmModel>()), vm(std::make_unique<FilterVm>()) {}

Decoder::~Decoder() {
  std::free(window);
}

void Decoder::initialise() {
  if (window == nullptr) {
    window = static_cast<uint8_t*>(checked_alloc(kWindowSize + kWindowSlack));
    // A damaged stream may copy from positions never written; they read as
    // zeros rather than as leftovers of the heap.
    std::memset(window, 0, kWindowSize + kWindowSlack);
  }
  resetState(false);
}

void Decoder::resetState(bool solid) {
  if (!solid) {
    tablesValid = false;
    history = MatchHistory{};
    std::memset(previousLengths, 0, sizeof previousLengths);
    outPos = flushedPos = 0;
    escapeSymbol = 2;
    resetFilters();
  }
  input.reset();
  producedSize = 0;
}

bool Decoder::readCodeTables() {
  if (!input.ensure(io, BitInput::kTableHeaderMargin)) return false;
  input.alignToByte();
  uint32_t header = input.peek16();
  if (header & 0x8000) {
    blockType = BlockType::Ppm;
    return startPpmBlock();
  }
  blockType = BlockType::Lz;
  history.lastLowOffset = 0;
  history.lowOffsetRepeat = 0;
  if (!(header & 0x4000)) std::memset(previousLengths, 0, sizeof previousLengths);
  input.skip(2);

  uint8_t codeLengths[kCodeLengthSymbols];
  for (int i = 0; i < kCodeLengthSymbols;) {
    uint32_t x = input.getBits(4);
    if (x != 15) {
      codeLengths[i++] = uint8_t(x);
      continue;
    }
    uint32_t zeros = input.getBits(4);
    if (zeros == 0) {
      codeLengths[i++] = 15;
      continue;
    }
    for (uint32_t k = 0; k < zeros + 2 && i < kCodeLengthSymbols; ++k) codeLengths[i++] = 0;
  }
  buildHuffTable(codeLengths, kCodeLengthSymbols, codeLengthTable);

  uint8_t lengths[kTableLengths];
  for (int i = 0; i < kTableLengths;) {
    if (!input.ensure(io, BitInput::kCodeLengthMargin)) return false;
    uint32_t s = decodeSymbol(input, codeLengthTable);
    if (s < 16) {
      lengths[i] = uint8_t((s + previousLengths[i]) & 15);
      ++i;
      continue;
    }
    uint32_t n = (s & 1) ? input.getBits(7) + 11 : input.getBits(3) + 3;
    // A repeat at the very start has no previous length; it repeats 0, as if
    // the set began with an unused symbol.
    uint8_t value = (s < 18 && i > 0) ? lengths[i - 1] : 0;
    for (; n > 0 && i < kTableLengths; --n) lengths[i++] = value;
  }
  tablesValid = true;
  if (input.pos > input.dataEnd) return false;

  mainTable.build(lengths, kMainSymbols, kMeanings.main, kMeanings.mainExtra);
  distanceTable.build(lengths + kMainSymbols, kDistanceSymbols, kMeanings.distance, kMeanings.distanceExtra);
  buildHuffTable(lengths + kMainSymbols + kDistanceSymbols, kLowDistanceSymbols, lowDistanceTable);
  repeatLengthTable.build(lengths + kMainSymbols + kDistanceSymbols + kLowDistanceSymbols, kRepeatLengthSymbols,
                          kMeanings.repeatLength, kMeanings.repeatLengthExtra);
  std::memcpy(previousLengths, lengths, sizeof previousLengths);
  return true;
}

bool Decoder::readBlockEnd() {
  uint32_t h = input.peek16();
  bool newTables = true;
  bool fileEnds = !(h & 0x8000);
  if (fileEnds) {
    newTables = (h & 0x4000) != 0;
    input.skip(2);
  } else {
    input.skip(1);
  }
  tablesValid = !newTables;
  if (fileEnds) return false;
  return readCodeTables();
}

void Decoder::decode(int method, bool solid) {
  if (method != 29 && method != 36) return;
  if (window == nullptr) initialise();  // a caller that skipped it still gets a sound decoder
  resetState(solid);
  if (!input.fillInput(io)) return;
  if ((!solid || !tablesValid) && !readCodeTables()) return;
  for (;;) {
    LoopEnd end = blockType == BlockType::Lz ? decodeLzBlock() : decodePpmBlock();
    if (end == LoopEnd::Return) return;
    if (end == LoopEnd::Stop) break;
  }
  flushWindow();
}

// Inlined so that the bit register stays in registers.
inline __attribute__((always_inline)) uint32_t Decoder::readDistance(LzBits& in, const LzDistanceTable& distances,
                                                                     const HuffTable& lowDistances,
                                                                     MatchHistory& h) {
  uint32_t entry = in.entryRefilling(distances);
  uint32_t value = in.take<LzDistanceTable>(entry);
  if (!(entry & kLowCodeFollows)) return value;
  uint32_t distance = (value << 4) + 1;
  if (h.lowOffsetRepeat > 0) {
    --h.lowOffsetRepeat;
    return distance + h.lastLowOffset;
  }
  uint32_t low = in.symbol(lowDistances);
  if (low == kLowRepeat) {
    h.lowOffsetRepeat = 15;
    return distance + h.lastLowOffset;
  }
  h.lastLowOffset = low;
  return distance + low;
}

// The first output position from which the loop must look at the window
// again: a window end to wrap at, or a flush to make. Below it, for every op
// from the given one on, the flush condition (fewer than kLzWindowMargin bytes
// free before the unflushed ones, and some unflushed) is false.
inline uint32_t windowStop(uint32_t op, uint32_t flushed) {
  constexpr uint32_t kMargin = Decoder::kLzWindowMargin;
  if (flushed > op) return flushed - kMargin + 1;  // free = flushed - op
  return std::min(Decoder::kWindowSize, flushed + Decoder::kWindowSize - kMargin + 1);
}

Decoder::LoopEnd Decoder::decodeLzBlock() {
  // The loop's state lives in locals: the window stores are byte stores, which
  // may alias any member, so state kept in members would be reloaded after
  // every literal. Members and BitInput are brought up to date before any call
  // that reads them (refill, flush, block end, filter definition).
  LzBits in(input);
  uint8_t* const win = window;
  uint32_t op = outPos;
  MatchHistory h = history;
  // The last position of the register's load pointer at which a symbol needs
  // no more input: ensure(io, kSymbolMargin) checks the next byte to read, at
  // most kRegisterAhead bytes before it, so this check asks a little early.
  // With fewer than kSymbolMargin bytes of data it is the buffer's start,
  // and every symbol asks for more input.
  auto symbolsEnd = [&] { return input.buffer + std::max(input.dataEnd - BitInput::kSymbolMargin, 0); };
  const uint8_t* safeEnd = symbolsEnd();
  // Below opStop, op needs neither the window mask nor a flush; the loop
  // leaves op unreduced until it reaches it, and every symbol starts below it.
  uint32_t opStop = 0;
  auto leave = [&](LoopEnd end) {
    in.store(input);
    outPos = op & kWindowMask;
    history = h;
    return end;
  };
  auto pushDistance = [&](uint32_t distance, uint32_t length) {
    h.distance3 = h.distance2;
    h.distance2 = h.distance1;
    h.distance1 = h.distance0;
    h.distance0 = distance;
    h.lastMatchDistance = distance;
    h.lastMatchLength = length;
  };
  for (;;) {
    // Per-symbol margins: kSymbolMargin input bytes cover one symbol with all
    // its extra bits; kLzWindowMargin window bytes cover the longest match.
    if (in.loaded() > safeEnd) {
      in.store(input);
      if (!input.fillInput(io)) return leave(LoopEnd::Stop);
      in.load();
      safeEnd = symbolsEnd();
    }
    if (op >= opStop) {
      op &= kWindowMask;
      if (((flushedPos - op) & kWindowMask) < kLzWindowMargin && flushedPos != op) {
        outPos = op;
        flushWindow();
        if (producedSize > wantedSize) return leave(LoopEnd::Return);
      }
      opStop = windowStop(op, flushedPos);
    }
    uint32_t entry = in.entryRefilling(mainTable);
    uint32_t kind = entry & kKindMask;
    if (kind == kKindLiteral) {
      in.skip<LzMainTable>(entry);
      win[op++] = uint8_t(entry >> kLiteralShift);
      // The register still holds enough for one more symbol (a literal code
      // leaves at least kRefilled - kMaxCode bits, kRepeatBits of which the
      // longest symbol before a refill takes): take it without a refill,
      // after the same margin checks.
      static_assert(LzBits::kRefilled - LzBits::kMaxCode >= LzBits::kRepeatBits);
      if (op >= opStop || in.loaded() > safeEnd) continue;
      entry = in.entry(mainTable);
      kind = entry & kKindMask;
      if (kind == kKindLiteral) {
        in.skip<LzMainTable>(entry);
        win[op++] = uint8_t(entry >> kLiteralShift);
        continue;
      }
    }
    uint32_t value = in.take<LzMainTable>(entry);
    if (kind == kKindMatch) {
      uint32_t length = value;
      uint32_t distance = readDistance(in, distanceTable, lowDistanceTable, h);
      length += uint32_t(distance >= 0x2000) + uint32_t(distance >= 0x40000);
      pushDistance(distance, length);
      op = copyBytes(win, op, length, distance);
    } else if (kind == kKindRepeated) {
      // The distance in slot i moves to the front, the ones before it one
      // slot back.
      uint32_t i = value;
      uint32_t distance = i == 0 ? h.distance0 : i == 1 ? h.distance1 : i == 2 ? h.distance2 : h.distance3;
      h.distance3 = i == 3 ? h.distance2 : h.distance3;
      h.distance2 = i >= 2 ? h.distance1 : h.distance2;
      h.distance1 = i >= 1 ? h.distance0 : h.distance1;
      h.distance0 = distance;
      uint32_t length = in.take<LzMainTable>(in.entry(repeatLengthTable));
      h.lastMatchDistance = distance;
      h.lastMatchLength = length;
      op = copyBytes(win, op, length, distance);
    } else if (kind == kKindShortMatch) {
      pushDistance(value, 2);
      op = copyBytes(win, op, 2, value);
    } else if (kind == kKindRepeatLast) {
      if (h.lastMatchLength != 0) op = copyBytes(win, op, h.lastMatchLength, h.lastMatchDistance);
    } else if (kind == kKindBlockEnd) {
      in.store(input);
      outPos = op;
      history = h;
      // From here BitInput and the history are ahead of the locals: the
      // returns store nothing.
      if (!readBlockEnd()) return LoopEnd::Stop;
      if (blockType != BlockType::Lz) return LoopEnd::SwitchBlock;
      in.load();
      h = history;
      safeEnd = symbolsEnd();
    } else {  // kKindFilter
      in.store(input);
      outPos = op;
      history = h;
      // As at a block end, the failure's return stores nothing.
      if (!readFilterFromBits()) return LoopEnd::Stop;
      in.load();
      safeEnd = symbolsEnd();
    }
  }
}

Decoder::LoopEnd Decoder::decodePpmBlock() {
  for (;;) {
    outPos &= kWindowMask;
    if (!input.ensure(io, BitInput::kSymbolMargin)) return LoopEnd::Stop;
    // PPM copies are longer than LZ matches, hence the wider margin.
    if (((flushedPos - outPos) & kWindowMask) < kPpmWindowMargin && flushedPos != outPos) {
      flushWindow();
      if (producedSize > wantedSize) return LoopEnd::Return;
    }
    int c = decodePpmSymbol();
    if (c < 0) return LoopEnd::Stop;
    if (uint32_t(c) != escapeSymbol) {
      window[outPos++] = uint8_t(c);
      continue;
    }
    int e = decodePpmSymbol();
    switch (e) {
      case ppm::kEscapeNewTables:
        if (!readCodeTables()) return LoopEnd::Stop;
        if (blockType != BlockType::Ppm) return LoopEnd::SwitchBlock;
        break;
      case -1:
      case ppm::kEscapeEndOfFile:
        return LoopEnd::Stop;
      case ppm::kEscapeFilter:
        if (!readFilterFromPpm()) return LoopEnd::Stop;
        break;
      case ppm::kEscapeMatch: {
        uint32_t distance = 0;
        for (int i = 0; i < 3; ++i) {
          int b = decodePpmSymbol();
          if (b < 0) return LoopEnd::Stop;
          distance = (distance << 8) | uint32_t(b);
        }
        int length = decodePpmSymbol();
        if (length < 0) return LoopEnd::Stop;
        copyMatch(uint32_t(length) + 32, distance + 2);
        break;
      }
      case ppm::kEscapeRepeat: {
        int length = decodePpmSymbol();
        if (length < 0) return LoopEnd::Stop;
        copyMatch(uint32_t(length) + 4, 1);
        break;
      }
      default:
        window[outPos++] = uint8_t(escapeSymbol);
        break;
    }
  }
}

void Decoder::copyMatch(uint32_t length, uint32_t distance) {
  outPos = copyBytes(window, outPos, length, distance) & kWindowMask;
}

void Decoder::writeWindowRange(uint32_t from, uint32_t to) {
  if (from <= to) {
    writeClipped(window + from, to - from);
  } else {
    writeClipped(window + from, kWindowSize - from);
    writeClipped(window, to);
  }
}

void Decoder::writeClipped(const uint8_t* data, uint32_t n) {
  if (producedSize >= wantedSize) return;
  int64_t left = wantedSize - producedSize;
  io.writeUnpacked(data, size_t(n < left ? n : left));
  producedSize += n;
}
