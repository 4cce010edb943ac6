// Canonical prefix-code decoding tables (code lengths 1..15).
#pragma once
#include <cstdint>

class BitInput;

struct HuffTable {
  static constexpr int kMaxSymbols = 299;
  uint32_t symbolCount = 0;
  uint32_t limit[16] = {};
  uint32_t firstIndex[16] = {};
  uint16_t symbols[kMaxSymbols] = {};
};

void buildHuffTable(const uint8_t* lengths, uint32_t n, HuffTable& table);
uint32_t decodeSymbol(BitInput& in, const HuffTable& table);
