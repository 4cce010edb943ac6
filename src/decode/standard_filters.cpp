/*
 * Recognises a filter program by its length and CRC-32 and runs a native transform in its place on
 * the filter machine's memory. runStandardFilter takes the block length from R4, the file offset
 * from R6 and other parameters from R0 and R1, then dispatches on the kind. The x86 and IA-64
 * transforms rewrite the block in place. The delta, RGB, audio and upper-case transforms write
 * their result behind the source, at address n, and store n as the output address. Each audio
 * channel keeps its own AudioPredictor, whose predict must come before learn for every byte.
 */
#include "decode/standard_filters.h"

#include <cstdlib>

#include "crypto/crc32.h"
#include "decode/filter_vm.h"
#include "sys/bytes.h"

const StandardFilterSignature kStandardFilterSignatures[kStandardFilterCount] = {
    {53, 0xAD576887},  {57, 0x3CD7E57E}, {120, 0x3769893F}, {149, 0x1C2C5DC8},
    {216, 0xBC85E701}, {29, 0x0E06077D}, {40, 0x46B9C560},
};

StandardFilter recogniseStandardFilter(const uint8_t* code, uint32_t size) {
  uint32_t crc = 0;
  bool crcDone = false;
  for (uint32_t k = 0; k < kStandardFilterCount; ++k) {
    if (kStandardFilterSignatures[k].codeLength != size) continue;
    // The CRC is computed at most once, and only when some signature's length matches, so code of
    // any other length is never hashed.
    if (!crcDone) {
      crc = crc32_of(code, size);
      crcDone = true;
    }
    // Index k gives kind k + 1, so a match at k = 3 yields RgbImage.
    if (kStandardFilterSignatures[k].crc == crc) return StandardFilter(k + 1);
  }
  return StandardFilter::None;
}

namespace {

constexpr uint32_t kOutputSize = FilterVm::kOutputSizeAddress;
constexpr uint32_t kOutputData = FilterVm::kOutputDataAddress;

// Relative call (and jump) targets were made absolute by the writer; make
// them relative again. The address field follows the opcode byte.
void x86(uint8_t* mem, uint32_t n, uint32_t fileOffset, bool jumpsToo) {
  if (n >= kInPlaceFilterLimit) return;
  // The bound keeps the 4-byte address after the opcode inside the block.
  for (uint32_t i = 0; i + 4 < n;) {
    uint8_t b = mem[i++];
    if (b != 0xE8 && !(jumpsToo && b == 0xE9)) continue;
    int32_t a = int32_t(load_le32(mem + i));
    uint32_t off = i + fileOffset;
    // Worked example for a non-negative address: a = 0x500 at off = 0x100 becomes the relative
    // 0x400. A negative address is rewritten only when a + off is not negative.
    if (a < 0) {
      if (int32_t(uint32_t(a) + off) >= 0) store_le32(mem + i, uint32_t(a) + 0x1000000);
    } else if (a < 0x1000000) {
      store_le32(mem + i, uint32_t(a) - off);
    }
    i += 4;
  }
}

void ia64(uint8_t* mem, uint32_t n, uint32_t fileOffset) {
  if (n >= kInPlaceFilterLimit) return;
  // From here on, the offset counts 16-byte bundles, and it rises by one with each bundle.
  fileOffset >>= 4;
  for (uint32_t i = 0; i + 21 < n; i += 16, ++fileOffset) {
    // The template is the low 5 bits. Only templates 16 to 31 index the slot table; lower values
    // have no branch slots.
    int t = int(mem[i] & 0x1F) - 16;
    if (t < 0 || kIa64BranchSlots[t] == 0) continue;
    for (uint32_t k = 0; k < 3; ++k) {
      if (!(kIa64BranchSlots[t] & (1u << k))) continue;
      uint32_t s = k * 41 + 5;
      // A slot is rewritten only when its 4-bit field at s + 37 equals 5. Its 20-bit field at s +
      // 13 then becomes relative to the bundle index.
      if (bundleField(mem + i, s + 37, 4) != 5) continue;
      uint32_t field = bundleField(mem + i, s + 13, 20);
      setBundleField(mem + i, s + 13, 20, (field - fileOffset) & 0xFFFFF);
    }
  }
}

void delta(uint8_t* mem, uint32_t n, uint32_t channels) {
  store_le32(mem + kOutputData, n);
  if (n >= kCopyingFilterLimit) return;
  uint32_t src = 0;
  for (uint32_t c = 0; c < channels && c < n; ++c) {
    uint8_t prev = 0;
    // Channel c's bytes go to n + c, n + c + channels, and so on, while source bytes are read in
    // order. With n = 4 and channels = 2, source bytes 0 and 1 land at 4 and 6.
    for (uint64_t d = uint64_t(n) + c; d < 2 * uint64_t(n); d += channels) mem[d] = prev -= mem[src++];
  }
}

void rgb(uint8_t* mem, uint32_t n, uint32_t r0, uint32_t posR) {
  store_le32(mem + kOutputData, n);
  if (n >= kCopyingFilterLimit) return;
  // The row width may come out of range; a pixel whose upper row would lie
  // outside the filter memory is predicted from its left neighbour only.
  const int64_t width = int32_t(r0 - 3);
  uint8_t* dest = mem + n;
  uint32_t src = 0;
  for (uint32_t c = 0; c < 3; ++c) {
    int prev = 0;
    for (uint32_t i = c; i < n; i += 3) {
      int64_t u = int64_t(i) - width;
      int pred = prev;
      // The test u >= 3 keeps the upper-left index non-negative. The second test keeps the upper
      // row inside the machine's memory.
      if (u >= 3 && n + u < FilterVm::kMemorySize) {
        int up = dest[u], upLeft = dest[u - 3];
        int p = prev + up - upLeft;
        int pa = std::abs(p - prev), pb = std::abs(p - up), pc = std::abs(p - upLeft);
        // On ties, the left neighbour is chosen before the upper one.
        pred = (pa <= pb && pa <= pc) ? prev : (pb <= pc ? up : upLeft);
      }
      prev = dest[i] = uint8_t(pred - mem[src++]);
    }
  }
  // After all three channels are decoded, green is added to the bytes at posR and posR + 2 of each
  // pixel.
  for (uint64_t i = posR; i + 2 < n; i += 3) {
    uint8_t g = dest[i + 1];
    dest[i] += g;
    dest[i + 2] += g;
  }
}

}  // namespace

void AudioPredictor::learn(uint32_t value, uint8_t stored) {
  prevDelta_ = int8_t(uint8_t(value - prevByte_));
  prevByte_ = value;
  int32_t d = int8_t(stored) * 8;
  dif_[0] += uint32_t(std::abs(d));
  dif_[1] += uint32_t(std::abs(d - d_[0]));
  dif_[2] += uint32_t(std::abs(d + d_[0]));
  dif_[3] += uint32_t(std::abs(d - d_[1]));
  dif_[4] += uint32_t(std::abs(d + d_[1]));
  dif_[5] += uint32_t(std::abs(d - d_[2]));
  dif_[6] += uint32_t(std::abs(d + d_[2]));
  // The post-increment makes the very first sample adapt too.
  if (sample_++ % 32 != 0) return;
  // Every 32 samples, nudge the weight whose change would have given the smallest error.
  uint32_t best = 0;
  for (uint32_t j = 1; j < 7; ++j)
    if (dif_[j] < dif_[best]) best = j;
  for (uint32_t& v : dif_) v = 0;
  if (best == 0) return;
  // Best values 1 and 2 select k_[0], 3 and 4 select k_[1], and 5 and 6 select k_[2]. Odd values
  // lower the weight and even values raise it, keeping it within -17 to 16.
  int32_t& k = k_[(best - 1) / 2];
  if (best % 2 == 1) {
    if (k >= -16) --k;
  } else if (k < 16) {
    ++k;
  }
}

namespace {

void audio(uint8_t* mem, uint32_t n, uint32_t channels) {
  store_le32(mem + kOutputData, n);
  if (n >= kCopyingFilterLimit) return;
  uint8_t* dest = mem + n;
  uint32_t src = 0;
  for (uint32_t c = 0; c < channels && c < n; ++c) {
    // Each channel starts from a fresh predictor.
    AudioPredictor predictor;
    for (uint64_t i = c; i < n; i += channels) {
      uint8_t stored = mem[src++];
      uint32_t value = predictor.predict() - stored;
      dest[i] = uint8_t(value);
      predictor.learn(value, stored);
    }
  }
}

// Byte 2 escapes: "2 x" stands for x - 32 (upper case from lower case), "2 2"
// for 2 itself.
void upperCase(uint8_t* mem, uint32_t n) {
  if (n >= kCopyingFilterLimit) return;
  uint32_t src = 0, dst = n;
  while (src < n) {
    uint8_t b = mem[src++];
    if (b == 2) {
      b = mem[src++];
      if (b != 2) b -= 32;
    }
    mem[dst++] = b;
  }
  // The output size is the count of bytes written, which is fewer than n when escapes occur.
  store_le32(mem + kOutputSize, dst - n);
  store_le32(mem + kOutputData, n);
}

}  // namespace

void runStandardFilter(StandardFilter kind, uint8_t* memory, const uint32_t reg[8]) {
  const uint32_t n = reg[4];
  switch (kind) {
    case StandardFilter::X86Call:
      x86(memory, n, reg[6], false);
      break;
    case StandardFilter::X86CallJump:
      x86(memory, n, reg[6], true);
      break;
    case StandardFilter::Ia64Branch:
      ia64(memory, n, reg[6]);
      break;
    case StandardFilter::RgbImage:
      rgb(memory, n, reg[0], reg[1]);
      break;
    case StandardFilter::Audio:
      audio(memory, n, reg[0]);
      break;
    case StandardFilter::Delta:
      delta(memory, n, reg[0]);
      break;
    case StandardFilter::UpperCaseText:
      upperCase(memory, n);
      break;
    case StandardFilter::None:
      break;
  }
}
