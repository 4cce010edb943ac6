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

// A prefix code whose lookups say at once what a code means: each entry is
// the symbol's meaning (a caller-defined word with its low 4 bits clear) ORed
// with the code length, so that one load gives a match's base value and extra
// bit count, not just its symbol.
struct MeaningTable {
  static constexpr int kFastBits = HuffTable::kFastBits;
  HuffTable code;
  uint32_t fast[1 << kFastBits] = {};  // 0: longer than kFastBits
  const uint32_t* meaning = nullptr;              // by symbol

  void build(const uint8_t* lengths, uint32_t n, const uint32_t* meaningBySymbol);
  // The entry for a code longer than the fast table covers; bits as for
  // decodeEntryBits.
  uint32_t longEntry(uint64_t bits) const;
};
