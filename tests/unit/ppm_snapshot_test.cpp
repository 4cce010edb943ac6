// The PPM model must evolve exactly the same way in every build: the packed bytes of
// fixed inputs are pinned here, so any change to the model's arithmetic, its update
// order or the allocator's placement of units (which decides when memory runs out and
// the model restarts) shows up as a different hash. Each case is also decoded back.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

#include "decode/ppm_model.h"
#include "qoxpack/ppm_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Text-like bytes with a long-range structure (repeated phrases at varying distances),
// runs of one byte and stretches of noise, so that binary contexts, masked contexts,
// rescaling and deep successor chains all get exercised.
Bytes makeInput(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Bytes> phrases;
  for (int i = 0; i < 300; ++i) {
    Bytes p;
    size_t n = 3 + rng() % 40;
    for (size_t j = 0; j < n; ++j) p.push_back(uint8_t(rng() % 7 == 0 ? ' ' : 'a' + rng() % 26));
    phrases.push_back(p);
  }
  Bytes out;
  while (out.size() < size) {
    uint32_t r = rng() % 100;
    if (r < 80) {
      // Each draw in its own statement: the order of operands is unspecified.
      uint32_t row = rng() % 30;
      const Bytes& p = phrases[row * (rng() % 10)];
      out.insert(out.end(), p.begin(), p.end());
    } else if (r < 85) {
      uint8_t value = uint8_t(rng());
      out.insert(out.end(), 4 + rng() % 60, value);
    } else {
      for (int n = 1 + int(rng() % 30); n > 0; --n) out.push_back(uint8_t(rng()));
    }
  }
  out.resize(size);
  return out;
}

uint64_t fnv1a(const Bytes& b) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (uint8_t c : b) h = (h ^ c) * 0x100000001B3ull;
  return h;
}

struct Case {
  int order;
  int memoryMb;
  size_t size;
  size_t packedSize;
  uint64_t hash;
  uint32_t restarts;
};

// Recorded with DISABLED_Print; all but the first run out of memory, glue and restart.
const Case kCases[] = {
    {2, 1, 300000, 106912u, 0x763763D00713A01Aull, 0u},
    {4, 1, 1500000, 302193u, 0x96193090B5A329F9ull, 5u},
    {8, 1, 1500000, 253967u, 0x7E914C81E8719CD1ull, 8u},
    {16, 2, 1500000, 297518u, 0x82348D85CB086A8Eull, 10u},
    {64, 8, 1500000, 300234u, 0x86A0A58ED47D06AEull, 7u},
};

struct Result {
  size_t packedSize = 0;
  uint64_t hash = 0;
  uint32_t restarts = 0;
  bool roundTrip = false;
};

Result run(const Case& c) {
  const Bytes input = makeInput(c.size, 7u + uint32_t(c.order));
  PpmEncoder enc;
  Bytes packed;
  Result r;
  if (!enc.startBlock({.order = c.order, .memoryMb = c.memoryMb}, packed) ||
      !enc.putBytes(input.data(), input.size()) || !enc.endFile())
    return r;
  r.packedSize = packed.size();
  r.hash = fnv1a(packed);

  PpmModel model;
  uint32_t escape = 2;
  ppm::MemorySource src{packed.data(), packed.size()};
  Bytes out;
  bool ok = model.startBlock(src, escape);
  while (ok) {
    int s = model.decodeSymbol(src);
    if (s < 0) {
      ok = false;
      break;
    }
    if (uint32_t(s) != escape) {
      out.push_back(uint8_t(s));
      continue;
    }
    int e = model.decodeSymbol(src);
    if (e != ppm::kEscapeLiteral) {
      ok = e == ppm::kEscapeEndOfFile;
      break;
    }
    out.push_back(uint8_t(s));
  }
  r.restarts = model.restarts;
  r.roundTrip = ok && out == input;
  return r;
}

TEST(PpmSnapshot, PackedBytesAndRestartsArePinned) {
  for (const Case& c : kCases) {
    Result r = run(c);
    SCOPED_TRACE(testing::Message() << "order " << c.order << ", " << c.memoryMb << " MB");
    EXPECT_TRUE(r.roundTrip);
    EXPECT_EQ(r.packedSize, c.packedSize);
    EXPECT_EQ(r.hash, c.hash);
    EXPECT_EQ(r.restarts, c.restarts);
  }
}

TEST(PpmSnapshot, DISABLED_Print) {
  for (const Case& c : kCases) {
    Result r = run(c);
    std::printf("    {%d, %d, %zu, %zuu, 0x%016llXull, %uu},%s\n", c.order, c.memoryMb, c.size, r.packedSize,
                (unsigned long long)r.hash, r.restarts, r.roundTrip ? "" : "  // round trip failed");
  }
}

}  // namespace
