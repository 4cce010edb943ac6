// The branch-target transform for 128-bit instruction bundles, against bundles built
// bit by bit and expectations worked out from the rule: which slots each template
// lets hold a branch, where a slot's opcode and target lie, and how the bundle counter
// is taken off the target. qoxpack's forward transform shares the slot table and the
// field helpers with the decoder, so round trips cannot see a fault in either.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "decode/filter_vm.h"
#include "decode/standard_filters.h"

namespace {

// Bit b of a bundle is bit b % 8 of byte b / 8; fields are set one bit at a time so that
// nothing here leans on the decoder's word-wise access.
void setBits(uint8_t* bundle, unsigned bit, unsigned width, uint32_t value) {
  for (unsigned k = 0; k < width; ++k) {
    const unsigned p = bit + k;
    const uint8_t m = uint8_t(1u << (p % 8));
    bundle[p / 8] = uint8_t(((value >> k) & 1) ? bundle[p / 8] | m : bundle[p / 8] & ~m);
  }
}
uint32_t getBits(const uint8_t* bundle, unsigned bit, unsigned width) {
  uint32_t value = 0;
  for (unsigned k = 0; k < width; ++k) value |= uint32_t((bundle[(bit + k) / 8] >> ((bit + k) % 8)) & 1) << k;
  return value;
}

// Slot k (0..2) starts at bit 5 + 41k; its opcode is the 4 bits 37 above that, and the
// branch target the 20 bits 13 above it.
unsigned opcodeBit(int slot) {
  return 5 + 41 * unsigned(slot) + 37;
}
unsigned targetBit(int slot) {
  return 5 + 41 * unsigned(slot) + 13;
}

// The slots that may hold a branch, per template 0x00..0x1F, as bit k for slot k.
// Templates below 0x10 hold none; from 0x10 on, pairs share their layout.
constexpr uint8_t kBranchSlotsByTemplate[32] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x00..0x0F
    4, 4,                                            // 0x10, 0x11: slot 2
    6, 6,                                            // 0x12, 0x13: slots 1 and 2
    0, 0,                                            // 0x14, 0x15
    7, 7,                                            // 0x16, 0x17: all three
    4, 4,                                            // 0x18, 0x19: slot 2
    0, 0,                                            // 0x1A, 0x1B
    4, 4,                                            // 0x1C, 0x1D: slot 2
    0, 0,                                            // 0x1E, 0x1F
};

struct BranchFilter : ::testing::Test {
  FilterVm vm;
  // Runs the transform on `block` with R6 = `position` (the block's file position,
  // of which the bundle counter is position / 16) and returns the memory's block.
  std::vector<uint8_t> run(const std::vector<uint8_t>& block, uint32_t position, uint32_t length) {
    vm.setMemory(0, block.data(), block.size());
    uint32_t reg[8] = {0, 0, 0, 0, length, 0, position, FilterVm::kMemorySize};
    runStandardFilter(StandardFilter::Ia64Branch, vm.memory(), reg);
    return std::vector<uint8_t>(vm.memory(), vm.memory() + block.size());
  }
  std::vector<uint8_t> run(const std::vector<uint8_t>& block, uint32_t position) {
    return run(block, position, uint32_t(block.size()));
  }
};

TEST_F(BranchFilter, OneBundleWrittenOut) {
  // Template 0x10, slot 2: opcode 5 in the top nibble of byte 15, target 0x12345 from
  // bit 100 (top nibble of byte 12, bytes 13 and 14). Position 0x100 is bundle 0x10.
  std::vector<uint8_t> block(22, 0);
  block[0] = 0x10;
  block[12] = 0x5A;
  block[13] = 0x34;
  block[14] = 0x12;
  block[15] = 0x50;
  std::vector<uint8_t> expected = block;
  expected[13] = 0x33;  // 0x12345 - 0x10
  EXPECT_EQ(run(block, 0x100), expected);
}

// Every template, each with branch opcodes in all three slots over a noisy bundle: only
// the template's slots change, by the bundle's own counter, modulo 2^20; the bits
// around the targets stay as they were.
TEST_F(BranchFilter, SlotsChangedByEveryTemplate) {
  std::mt19937 rng(5);
  const uint32_t firstBundle = 0x123;
  std::vector<uint8_t> block(32 * 16 + 6), expected;
  for (uint8_t& b : block) b = uint8_t(rng());
  for (int t = 0; t < 32; ++t) {
    uint8_t* bundle = &block[16 * t];
    setBits(bundle, 0, 5, uint32_t(t));
    for (int slot = 0; slot < 3; ++slot) {
      setBits(bundle, opcodeBit(slot), 4, 5);
      // Small targets for some templates, so that subtracting the counter wraps.
      setBits(bundle, targetBit(slot), 20, t % 3 == 0 ? uint32_t(slot) : rng() & 0xFFFFF);
    }
  }
  expected = block;
  for (int t = 0; t < 32; ++t) {
    uint8_t* bundle = &expected[16 * t];
    for (int slot = 0; slot < 3; ++slot) {
      if (!(kBranchSlotsByTemplate[t] & (1 << slot))) continue;
      const uint32_t target = getBits(bundle, targetBit(slot), 20);
      setBits(bundle, targetBit(slot), 20, (target - (firstBundle + uint32_t(t))) & 0xFFFFF);
    }
  }
  std::vector<uint8_t> out = run(block, firstBundle * 16 + 0xF);  // the low 4 bits do not count
  for (int t = 0; t < 32; ++t)
    EXPECT_EQ(0, std::memcmp(&out[16 * t], &expected[16 * t], 16)) << "template " << t;
}

TEST_F(BranchFilter, OnlyOpcodeFiveIsABranch) {
  // Template 0x16 (all slots) with opcodes 4, 5 and 13 (5 with the top bit set).
  std::vector<uint8_t> block(22, 0);
  block[0] = 0x16;
  const uint32_t opcodes[3] = {4, 5, 13};
  for (int slot = 0; slot < 3; ++slot) {
    setBits(block.data(), opcodeBit(slot), 4, opcodes[slot]);
    setBits(block.data(), targetBit(slot), 20, 0x800);
  }
  std::vector<uint8_t> expected = block;
  setBits(expected.data(), targetBit(1), 20, 0x7FF);
  EXPECT_EQ(run(block, 16), expected);
}

TEST_F(BranchFilter, BundlesTooCloseToTheEndAreLeftAlone) {
  // A bundle is transformed only while its position is below length - 21, and nothing
  // in a block of 0x3C000 bytes or more.
  std::vector<uint8_t> block(64, 0);
  for (int b = 0; b < 3; ++b) {
    block[16 * b] = 0x10;
    setBits(&block[16 * b], opcodeBit(2), 4, 5);
    setBits(&block[16 * b], targetBit(2), 20, 0x100);
  }
  struct Case {
    uint32_t length;
    int changedBundles;
  } cases[] = {{21, 0}, {22, 1}, {37, 1}, {38, 2}, {0x3C000, 0}};
  for (const Case& c : cases) {
    std::vector<uint8_t> out = run(block, 0x10, c.length);
    for (int b = 0; b < 3; ++b) {
      EXPECT_EQ(getBits(&out[16 * b], targetBit(2), 20),
                b < c.changedBundles ? 0x100u - 1 - uint32_t(b) : 0x100u)
          << "length " << c.length << ", bundle " << b;
    }
  }
}

}  // namespace
