#include "decode/huffman.h"

#include <algorithm>
#include <cstring>

namespace {

// The symbol index for value v (lowest bit clear) decoded with code length len.
uint32_t symbolFor(const HuffTable& t, uint32_t v, uint32_t len) {
  uint32_t idx = t.firstIndex[len] + ((v - t.limit[len - 1]) >> (16 - len));
  if (idx >= t.symbolCount) idx = 0;
  return t.symbols[idx];
}

}  // namespace

void buildHuffTable(const uint8_t* lengths, uint32_t n, HuffTable& t) {
  uint32_t count[16] = {};
  uint32_t next[16] = {};
  std::memset(t.symbols, 0, sizeof t.symbols);
  for (uint32_t i = 0; i < n; ++i) count[lengths[i] & 15]++;
  count[0] = 0;
  t.limit[0] = 0;
  t.firstIndex[0] = 0;
  // With at most 299 symbols acc stays below 600 << 15, so the shift cannot overflow.
  uint32_t acc = 0;
  for (int len = 1; len <= HuffTable::kMaxLength; ++len) {
    acc = 2 * (acc + count[len]);
    uint32_t lim = acc << (15 - len);
    t.limit[len] = lim > 0xFFFF ? 0xFFFF : lim;
    t.firstIndex[len] = t.firstIndex[len - 1] + count[len - 1];
    next[len] = t.firstIndex[len];
  }
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t len = lengths[i] & 15;
    if (len != 0) t.symbols[next[len]++] = uint16_t(i);
  }
  t.symbolCount = n;

  // Since limit[] never decreases, the prefixes decoded with length L form the
  // run limit[L-1] <= v < limit[L]; for L <= kFastBits both bounds are
  // multiples of 2^(16-L) (or 0xFFFF, above every peeked value), so the
  // length and symbol depend on the top kFastBits bits alone, and each code of
  // length L fills an aligned step of 2^(kFastBits-L) entries at once.
  constexpr uint32_t kShift = 16 - HuffTable::kFastBits;
  constexpr uint32_t kEntries = 1u << HuffTable::kFastBits;
  uint32_t p = 0;
  for (uint32_t len = 1; len <= uint32_t(HuffTable::kFastBits); ++len) {
    uint32_t end = std::min(kEntries, (t.limit[len] + (1u << kShift) - 1) >> kShift);
    uint32_t step = 1u << (HuffTable::kFastBits - len);
    while (p < end) {
      uint16_t entry = uint16_t(symbolFor(t, p << kShift, len) << 4 | len);
      for (uint32_t stepEnd = std::min(end, p + step); p < stepEnd; ++p) t.fast[p] = entry;
    }
  }
  for (; p < kEntries; ++p) t.fast[p] = 0;
}

uint32_t decodeLongEntry(const HuffTable& t, uint32_t v) {
  uint32_t len = HuffTable::kFastBits + 1;
  while (len < HuffTable::kMaxLength && v >= t.limit[len]) ++len;
  return symbolFor(t, v, len) << 4 | len;
}

uint32_t decodeLongSymbol(BitInput& in, const HuffTable& t, uint32_t v) {
  uint32_t entry = decodeLongEntry(t, v);
  in.skip(entry & 15);
  return entry >> 4;
}
