// Decoding near the window's limits: matches whose source lies in the
// previous round of the window, with literals right behind them (a decoder
// that writes ahead or copies late would land them on a source still to be
// read), and literal runs across the window's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "decode/decoder.h"
#include "memory_io.h"
#include "qoxpack/lz_encoder.h"

namespace {

constexpr uint32_t kWindow = Decoder::kWindowSize;

std::vector<uint8_t> randomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(size);
  for (uint8_t& b : v) b = uint8_t(rng());
  return v;
}

// Both match finders: the tree keeps its nodes in a ring of the window's size,
// so a source one window back lies in the slot that is about to be reused.
class LzFarMatches : public testing::TestWithParam<bool> {};

TEST_P(LzFarMatches, SourcesInThePreviousRoundStayExactBeforeLiterals) {
  // Random data holds no match of 32 bytes by chance, so every match the
  // encoder finds is one of the copies planted here, at the given distance.
  // Right behind each copy come literal runs short and long.
  const uint32_t distances[] = {kWindow - 1,     kWindow - 3,     kWindow - 300, kWindow - 32768,
                                kWindow - 32769, kWindow - 70000, 1u << 20,      1000};
  const uint32_t literalRuns[] = {1, 3, 17, 300, 40000};
  for (uint32_t distance : distances) {
    std::vector<uint8_t> data = randomBytes(kWindow + 300000, distance);
    size_t p = kWindow + 10;
    for (uint32_t i = 0; p + 300 < data.size(); ++i) {
      uint32_t length = 32 + (i * 37) % 220;
      std::memcpy(&data[p], &data[p - distance], length);
      p += length + literalRuns[i % std::size(literalRuns)];
    }
    LzEncoderOptions o;
    o.onlyDistance = distance;
    o.minMatch = 32;
    o.quickLiteralRuns = false;
    o.binaryTree = GetParam();
    LzEncoder enc(o);
    std::vector<uint8_t> packed = enc.compress(data.data(), data.size());
    const LzStats& st = enc.stats();
    ASSERT_GT(st.matches + st.repeatLast + st.repeated[0], 20u) << distance;
    EXPECT_TRUE(decodeOne(packed, data.size()) == data) << "distance " << distance;
  }
}

INSTANTIATE_TEST_SUITE_P(Finders, LzFarMatches, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Tree" : "Chain"; });

TEST(LzFarMatchesLiterals, LiteralRunsCrossTheWindowEnd) {
  // Only literals, so that nothing but the literal path meets the window's end.
  std::vector<uint8_t> data = randomBytes(kWindow + 4099, 7);
  LzEncoderOptions o;
  o.useMatches = o.useShortDistances = o.useRepeatedDistances = o.useRepeatLast = false;
  std::vector<uint8_t> packed = lzCompress(data.data(), data.size(), o);
  EXPECT_TRUE(decodeOne(packed, data.size()) == data);
}

}  // namespace
