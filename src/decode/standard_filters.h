// The seven built-in transforms that replace well-known filter programs.
//
// Each runs on the filter machine's memory (kMemorySize + 4 bytes) with the
// block at address 0 and its length in R4, and leaves its result where the
// machine's output words (global area + 0x1C size, + 0x20 address) point.
#pragma once
#include <cstdint>

#include "sys/bytes.h"

enum class StandardFilter : uint32_t {
  None = 0,
  X86Call = 1,
  X86CallJump = 2,
  Ia64Branch = 3,
  RgbImage = 4,
  Audio = 5,
  Delta = 6,
  UpperCaseText = 7,
};
constexpr uint32_t kStandardFilterCount = 7;

// Code length and CRC-32 by which a program is recognised, indexed by kind - 1.
struct StandardFilterSignature {
  uint32_t codeLength;
  uint32_t crc;
};
extern const StandardFilterSignature kStandardFilterSignatures[kStandardFilterCount];

// The kind whose signature matches the code, or None.
StandardFilter recogniseStandardFilter(const uint8_t* code, uint32_t size);

// Runs transform `kind` on `memory` with registers R0..R7. Unknown kinds do nothing.
void runStandardFilter(StandardFilter kind, uint8_t* memory, const uint32_t reg[8]);

// Bit fields of a 128-bit IA-64 bundle, addressed through the little-endian
// word that starts at the field's first byte; and which of a bundle's three
// slots can hold a branch, by template. Shared with qoxpack's forward transform.
inline uint32_t bundleField(const uint8_t* bundle, uint32_t bit, uint32_t width) {
  return (load_le32(bundle + bit / 8) >> (bit % 8)) & ((1u << width) - 1);
}
inline void setBundleField(uint8_t* bundle, uint32_t bit, uint32_t width, uint32_t value) {
  uint32_t mask = ((1u << width) - 1) << (bit % 8);
  uint32_t word = (load_le32(bundle + bit / 8) & ~mask) | ((value << (bit % 8)) & mask);
  store_le32(bundle + bit / 8, word);
}
constexpr uint8_t kIa64BranchSlots[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};

// The adaptive predictor of one audio channel. The decoder and qoxpack's
// encoder run it alike: predict the next byte, then learn from the stored one.
class AudioPredictor {
 public:
  uint32_t predict() {
    d_[2] = d_[1];
    d_[1] = prevDelta_ - d_[0];
    d_[0] = prevDelta_;
    return ((8 * prevByte_ + uint32_t(k_[0] * d_[0]) + uint32_t(k_[1] * d_[1]) + uint32_t(k_[2] * d_[2])) >>
            3) &
           0xFF;
  }
  // `value` is the prediction minus the stored byte, in 32-bit arithmetic.
  void learn(uint32_t value, uint8_t stored);

 private:
  uint32_t prevByte_ = 0;
  int32_t prevDelta_ = 0;
  int32_t k_[3] = {};
  int32_t d_[3] = {};
  uint32_t dif_[7] = {};
  uint32_t sample_ = 0;
};

// Largest block lengths (exclusive) that the transforms touch: the first three
// work in place, the others write their result behind the source.
constexpr uint32_t kInPlaceFilterLimit = 0x3C000;
constexpr uint32_t kCopyingFilterLimit = 0x1E000;
