// Canonical prefix-code decoding tables (code lengths 1..15, 0 = unused).
//
// A table entry documents itself: limit[L] is the left-justified 16-bit value
// just above the last code of length L (clamped to 0xFFFF), firstIndex[L] the
// index in symbols of the first symbol of length L. fast[] is a direct lookup
// on the top kFastBits bits, filled from limit/firstIndex by buildHuffTable so
// that it gives the same symbol and length as the search for every input.
#pragma once
#include <cstdint>

#include "decode/bit_input.h"

struct HuffTable {
  static constexpr int kMaxSymbols = 299;
  static constexpr int kMaxLength = 15;
  static constexpr int kFastBits = 11;
  // fast[] entry: symbol << 4 | code length; length 0 means "longer than kFastBits".
  static_assert(kMaxSymbols <= (1 << 12), "symbol must fit the 12 high bits of a fast entry");
  static_assert(kFastBits < kMaxLength);

  uint32_t symbolCount = 0;
  uint32_t limit[16] = {};
  uint32_t firstIndex[16] = {};
  uint16_t symbols[kMaxSymbols] = {};
  uint16_t fast[1 << kFastBits] = {};
};

// n <= HuffTable::kMaxSymbols. Any set of lengths is accepted: over-subscribed
// or incomplete codes still decode to some symbol.
void buildHuffTable(const uint8_t* lengths, uint32_t n, HuffTable& table);

// The search over limit[] for codes longer than the fast table covers.
uint32_t decodeLongSymbol(BitInput& in, const HuffTable& table, uint32_t v);

// The length search alone, for a peeked value with its lowest bit clear;
// returns symbol << 4 | code length, like a fast[] entry.
uint32_t decodeLongEntry(const HuffTable& table, uint32_t v);

inline uint32_t decodeSymbol(BitInput& in, const HuffTable& table) {
  uint32_t v = in.peek16() & 0xFFFE;
  uint32_t entry = table.fast[v >> (16 - HuffTable::kFastBits)];
  if (entry & 15) {
    in.skip(entry & 15);
    return entry >> 4;
  }
  return decodeLongSymbol(in, table, v);
}

// The same decoding from bits already loaded: bits holds the next input bits
// from its most significant end (at least 16 of them valid). Consumes nothing;
// returns symbol << 4 | code length.
inline uint32_t decodeEntryBits(const HuffTable& table, uint64_t bits) {
  uint32_t entry = table.fast[bits >> (64 - HuffTable::kFastBits)];
  if (entry & 15) return entry;
  return decodeLongEntry(table, uint32_t(bits >> 48) & 0xFFFE);
}

// A prefix code whose lookups say at once what a code means and what it is
// worth: an entry holds, in bits 0..5, how many bits the code and the extra
// bits after it take together; above them the caller's flags; and from bit
// kValueShift up, the symbol's value less its own code shifted over the extra
// bits. The value of a code with its extra bits is then the sum of that field
// and the code and extra bits read as one number (modulo the field's width,
// wide enough for every value), so that one load and one add decode it.
template <uint32_t ValueShift>
struct MeaningTable {
  static constexpr int kFastBits = HuffTable::kFastBits;
  static constexpr uint32_t kTakenMask = 63;
  static constexpr uint32_t kValueShift = ValueShift;
  static constexpr uint32_t kValueMask = 0xFFFFFFFFu >> kValueShift;
  static_assert(HuffTable::kMaxLength + 14 <= kTakenMask);
  HuffTable code;
  uint32_t fast[1 << kFastBits] = {};  // 0: longer than kFastBits
  const uint32_t* meaning = nullptr;   // by symbol: flags, and the value from kValueShift up
  const uint8_t* extraBits = nullptr;  // by symbol

  // The entry for symbol s, whose code is codeBits, len bits long.
  uint32_t entryFor(uint32_t s, uint32_t len, uint32_t codeBits) const {
    uint32_t extra = extraBits[s];
    uint32_t value = ((meaning[s] >> kValueShift) - (codeBits << extra)) & kValueMask;
    return (meaning[s] & ((1u << kValueShift) - 1) & ~kTakenMask) | value << kValueShift | (len + extra);
  }
  void build(const uint8_t* lengths, uint32_t n, const uint32_t* meaningBySymbol, const uint8_t* extraBySymbol) {
    buildHuffTable(lengths, n, code);
    meaning = meaningBySymbol;
    extraBits = extraBySymbol;
    // A code of length len fills an aligned step of 2^(kFastBits - len)
    // entries of code.fast (see buildHuffTable), over which the entry here is
    // the same; the comparison keeps any other run exact too.
    for (uint32_t i = 0; i < (1u << kFastBits);) {
      uint32_t e = code.fast[i];
      uint32_t len = e & 15;
      uint32_t entry = len ? entryFor(e >> 4, len, i >> (kFastBits - len)) : 0;
      uint32_t runEnd = len ? (i | ((1u << (kFastBits - len)) - 1)) + 1 : i + 1;
      for (; i < runEnd && code.fast[i] == e; ++i) fast[i] = entry;
    }
  }
  // The entry for a code longer than the fast table covers; bits as for
  // decodeEntryBits.
  uint32_t longEntry(uint64_t bits) const {
    uint32_t v = uint32_t(bits >> 48) & 0xFFFE;
    uint32_t e = decodeLongEntry(code, v);
    uint32_t len = e & 15;
    return entryFor(e >> 4, len, v >> (16 - len));
  }
};
