// The context model of PPM blocks (order-n prediction with information inheritance,
// binary contexts and secondary escape estimation) and its range decoder.
//
// The model is shared by both ends of the stream: the decoder here, and the encoder of
// qoxpack, which drives the same steps with the symbol it already knows. Every step that
// changes the model is a member of PpmModel, so the two cannot drift apart; only the
// arithmetic coder differs.
//
// Records in the model memory (see ppm_alloc.h), little-endian, addressed by offsets:
//   context, 12 bytes: symbols u16 @0 | total u16 @2 (one symbol: its state @2) |
//                      state array ref @4 | suffix ref @8
//   state, 6 bytes:    symbol u8 @0 | frequency u8 @1 | successor ref @2
// A successor at or below textPointer is a position in the text (a context not built
// yet); above it, a context.
#pragma once
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "decode/ppm_alloc.h"

static_assert(std::endian::native == std::endian::little, "model records are little-endian");

namespace ppm {

constexpr uint32_t kMaxFrequency = 124;
constexpr uint32_t kIntervalBits = 7;
constexpr uint32_t kInterval = 1u << kIntervalBits;
constexpr uint32_t kBinScaleBits = 14;
constexpr uint32_t kBinScale = 1u << kBinScaleBits;
constexpr uint32_t kPeriodBits = 7;
constexpr uint32_t kRangeTop = 1u << 24;
constexpr uint32_t kRangeBottom = 1u << 15;
constexpr int kMaxOrder = 64;
constexpr int kStateSize = 6;

// The code decoded after the escape byte says what follows it.
constexpr int kEscapeNewTables = 0;  // code tables for the next block (PPM or LZ)
constexpr int kEscapeLiteral = 1;    // the escape byte itself, as data
constexpr int kEscapeEndOfFile = 2;
constexpr int kEscapeFilter = 3;  // a filter definition
constexpr int kEscapeMatch = 4;   // 3 distance bytes and a length byte
constexpr int kEscapeRepeat = 5;  // a length byte: repeats of the previous byte

// Secondary escape estimation: an adaptive escape frequency for a class of contexts.
struct See {
  uint16_t sum;
  uint8_t shift;
  uint8_t count;

  uint32_t mean() {
    uint32_t r = uint32_t(sum) >> shift;
    sum = uint16_t(sum - r);
    return r + (r == 0);
  }
  void update() {
    if (shift < kPeriodBits && --count == 0) {
      sum = uint16_t(sum * 2);
      count = uint8_t(3 << shift++);
    }
  }
};

// Carry-less range decoder; its twin encoder lives with qoxpack and must normalise at
// the same points (after every consumed symbol part).
class RangeDecoder {
 public:
  template <class Src>
  void start(Src& src) {
    low = code = 0;
    range = 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i) code = (code << 8) | src.next();
  }
  // Returns a value >= scale when the interval cannot be split, which every caller
  // treats as damage (a sound model keeps every scale below 2^15 <= range).
  uint32_t count(uint32_t scale) {
    if (scale == 0 || (range /= scale) == 0) return 0xFFFFFFFFu;
    return (code - low) / range;
  }
  uint32_t binaryCount() {
    range >>= kBinScaleBits;
    return (code - low) / range;
  }
  void consume(uint32_t lowCount, uint32_t highCount) {
    low += range * lowCount;
    range *= highCount - lowCount;
  }
  template <class Src>
  void normalise(Src& src) {
    // Most symbols leave the top byte undecided and the range wide: one test for both.
    while ((low ^ (low + range)) < kRangeTop || range < kRangeBottom) {
      if ((low ^ (low + range)) >= kRangeTop) range = (0u - low) & (kRangeBottom - 1);
      code = (code << 8) | src.next();
      range <<= 8;
      low <<= 8;
    }
  }

  uint32_t low = 0, code = 0, range = 0;
};

// Bytes from memory, zeros past the end: for tests, the fuzzer and the benchmark.
struct MemorySource {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  uint8_t next() { return pos < size ? data[pos++] : (++pos, 0); }
};

}  // namespace ppm

class PpmModel {
 public:
  PpmModel();
  PpmModel(const PpmModel&) = delete;
  PpmModel& operator=(const PpmModel&) = delete;

  // Reads a block header and starts the range decoder; false ends the file.
  template <class Src>
  bool startBlock(Src& src, uint32_t& escapeSymbol);
  // 0..255, or -1 when the data is damaged. After -1 the model refuses to go on (every
  // call fails, a continuation header too) until a header with the reset flag.
  template <class Src>
  int decodeSymbol(Src& src) {
    int c = decodeStep(src);
    if (c < 0) foundState = 0;
    return c;
  }

  // Maps the header's 5-bit order field to the maximum order (1..16, 19, 22, .. 64).
  static int orderFromField(uint32_t field) {
    int order = int(field & 0x1F) + 1;
    return order > 16 ? 16 + (order - 16) * 3 : order;
  }
  // Holds `megabytes` of memory and restarts the model at maxOrder (2..64).
  void start(int maxOrder, uint32_t megabytes);
  void release();
  bool hasModel() const { return alloc.hasBlock() && minContext != 0; }

  // --- steps shared by the decoder and the encoder ---
  uint8_t* at(uint32_t ref) const { return alloc.base + ref; }
  uint32_t refOf(const uint8_t* p) const { return uint32_t(p - alloc.base); }
  static uint32_t numStats(const uint8_t* c) { return ppm::ld16(c); }
  static uint32_t totalFreq(const uint8_t* c) { return ppm::ld16(c + 2); }
  static uint32_t statsRef(const uint8_t* c) { return ppm::ld32(c + 4); }
  static uint32_t suffixRef(const uint8_t* c) { return ppm::ld32(c + 8); }
  static uint8_t* oneState(uint8_t* c) { return c + 2; }
  static uint32_t successor(const uint8_t* s) { return ppm::ld32(s + 2); }
  static void setSuccessor(uint8_t* s, uint32_t v) { ppm::st32(s + 2, v); }
  static void addTotal(uint8_t* c, uint32_t v) { ppm::st16(c + 2, totalFreq(c) + v); }
  bool masked(uint32_t symbol) const { return charMask[symbol] == escCount; }

  // Binary context: the probability entry of its only state.
  uint16_t* binaryProbability(uint8_t* ctx) {
    uint8_t* s = oneState(ctx);
    hiBitsFlag = kHighBitFlag[at(foundState)[0]];
    uint32_t suffixSymbols = numStats(at(suffixRef(ctx)));
    return &binSumm[(s[1] - 1) & 127][prevSuccess + kBinaryCountClass[(suffixSymbols - 1) & 255] +
                                      hiBitsFlag + 2 * kHighBitFlag[s[0]] + ((runLength >> 26) & 0x20)];
  }
  void binaryHit(uint8_t* ctx, uint16_t* bs) {
    uint8_t* s = oneState(ctx);
    foundState = refOf(s);
    s[1] = uint8_t(s[1] + (s[1] < 128));
    *bs = uint16_t(*bs + ppm::kInterval - ((*bs + 32) >> ppm::kPeriodBits));
    prevSuccess = 1;
    ++runLength;
  }
  void binaryMiss(uint8_t* ctx, uint16_t* bs) {
    *bs = uint16_t(*bs - ((*bs + 32) >> ppm::kPeriodBits));
    initEscape = kEscapeEstimate[*bs >> 10];
    numMasked = 1;
    charMask[oneState(ctx)[0]] = escCount;
    prevSuccess = 0;
    foundState = 0;
  }

  // Context with several symbols, nothing masked. total is the scale used for coding.
  void firstHit(uint8_t* ctx, uint8_t* p) {
    uint32_t total = totalFreq(ctx);
    prevSuccess = 2 * p[1] > total;
    runLength += prevSuccess;
    foundState = refOf(p);
    p[1] = uint8_t(p[1] + 4);
    addTotal(ctx, 4);
    if (p[1] > ppm::kMaxFrequency) rescale(ctx);
  }
  void laterHit(uint8_t* ctx, uint8_t* p) {
    foundState = refOf(p);
    p[1] = uint8_t(p[1] + 4);
    addTotal(ctx, 4);
    if (p[1] > p[1 - ppm::kStateSize]) {
      swapStates(p, p - ppm::kStateSize);
      foundState = refOf(p - ppm::kStateSize);
      if (p[1 - ppm::kStateSize] > ppm::kMaxFrequency) rescale(ctx);
    }
  }
  // No state matched: hiBitsFlag comes from the previous symbol's state.
  void escapeAll(uint8_t* ctx) {
    hiBitsFlag = kHighBitFlag[at(foundState)[0]];
    uint32_t n = numStats(ctx);
    uint8_t* p = at(statsRef(ctx));
    for (uint32_t i = 0; i < n; ++i, p += ppm::kStateSize) charMask[p[0]] = escCount;
    numMasked = int(n);
    foundState = 0;
  }

  // Context reached after escapes: the unmasked states, their sum and the escape estimate.
  struct Masked {
    ppm::See* see;
    uint32_t escape;  // escape frequency from the SEE context
    uint32_t sum;     // frequencies of the unmasked states
    uint32_t count;   // number of unmasked states
    uint8_t* states[256];
  };
  // False when the context holds fewer unmasked states than it should (damaged model).
  bool collectMasked(uint8_t* ctx, Masked& m);
  void maskedHit(uint8_t* ctx, Masked& m, uint8_t* q) {
    m.see->update();
    foundState = refOf(q);
    q[1] = uint8_t(q[1] + 4);
    addTotal(ctx, 4);
    if (q[1] > ppm::kMaxFrequency) rescale(ctx);
    ++escCount;
    runLength = initRunLength;
  }
  void maskedMiss(uint8_t* ctx, Masked& m) {
    for (uint32_t i = 0; i < m.count; ++i) charMask[m.states[i][0]] = escCount;
    m.see->sum = uint16_t(m.see->sum + m.escape + m.sum);
    numMasked = int(numStats(ctx));
  }
  // After a symbol was found: move to the next context and update the model.
  void finishSymbol() {
    uint8_t* fs = at(foundState);
    uint32_t next = successor(fs);
    if (orderFall == 0 && next > alloc.textPointer) {
      minContext = maxContext = next;
    } else {
      updateModel();
      if (escCount == 0) clearMask();
    }
  }
  void clearMask() {
    escCount = 1;
    std::memset(charMask, 0, sizeof charMask);
  }
  // A context reference the decoder may follow: above the text, within the units.
  bool validContext(uint32_t ref) const { return ref > alloc.textPointer && ref <= alloc.heapEnd; }

  static void swapStates(uint8_t* a, uint8_t* b) {
    uint8_t t[ppm::kStateSize];
    std::memcpy(t, a, ppm::kStateSize);
    std::memcpy(a, b, ppm::kStateSize);
    std::memcpy(b, t, ppm::kStateSize);
  }

  UnitAllocator alloc;
  ppm::RangeDecoder rc;
  uint32_t minContext = 0, maxContext = 0;
  uint32_t foundState = 0;  // 0: none (after an escape)
  int numMasked = 0;
  uint32_t initEscape = 0;
  int orderFall = 0;
  int maxOrder = 0;
  int runLength = 0, initRunLength = 0;
  uint8_t escCount = 0;
  uint8_t prevSuccess = 0;
  uint8_t hiBitsFlag = 0;
  uint8_t charMask[256] = {};
  uint16_t binSumm[128][64] = {};
  ppm::See see[25][16] = {};
  ppm::See dummySee = {0, ppm::kPeriodBits, 64};
  uint32_t restarts = 0;  // restarts on exhausted memory, for tests and the benchmark

  static const std::array<uint8_t, 256> kSymbolCountClass;
  static const std::array<uint8_t, 256> kBinaryCountClass;
  static const std::array<uint8_t, 256> kHighBitFlag;
  static const uint8_t kEscapeEstimate[16];

 private:
  template <class Src>
  int decodeStep(Src& src);
  void restart();
  void restartAfterExhaustion() {
    restart();
    escCount = 0;
    ++restarts;
  }
  void rescale(uint8_t* ctx);
  void updateModel();
  uint32_t createSuccessors(bool skip, uint8_t* p1);
  // The state for `symbol` among a context's n states, or null.
  static uint8_t* findState(uint8_t* stats, uint32_t n, uint8_t symbol) {
    for (uint32_t i = 0; i < n; ++i, stats += ppm::kStateSize)
      if (stats[0] == symbol) return stats;
    return nullptr;
  }
};
