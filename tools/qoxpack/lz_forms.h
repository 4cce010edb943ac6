// The symbol forms of qoxpack's LZ encoder: the static tables of lengths and
// distances, and the rule by which the Decoder reads a match as a repeat of
// the last one, a repeated distance, a short or a long match. Both the parse
// that prices matches and the one that codes them follow this one rule.
#pragma once
#include <algorithm>
#include <cstdint>

#include "qoxpack/lz_encoder.h"

namespace lz {

constexpr uint32_t kWindowSize = 0x400000;
constexpr uint32_t kMaxDistance = kWindowSize - 1;
constexpr uint32_t kMaxMatch = 260;           // 258 + both long-distance additions
constexpr uint32_t kMaxRepeatedLength = 257;  // lengthBase[27] + 31 + 2
constexpr uint32_t kMaxShortDistance = 256;

constexpr uint32_t kBlockEnd = 256, kFilter = 257, kRepeatLast = 258, kRepeatedDistance = 259,
                   kShortDistance = 263, kLongMatch = 271, kLowRepeat = 16;

struct Tables {
  uint8_t lengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                            24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
  uint8_t lengthExtraBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
  uint32_t distanceBase[60] = {};
  uint8_t distanceExtraBits[60] = {};
  uint8_t shortDistanceBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
  uint8_t shortDistanceExtraBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};
  uint8_t lengthSlot[256] = {};  // slot of a coded length 0..255

  constexpr Tables() {
    constexpr uint8_t kSlotCounts[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
    int slot = 0;
    uint32_t base = 0;
    for (int bits = 0; bits < 19; ++bits)
      for (int i = 0; i < kSlotCounts[bits]; ++i, ++slot) {
        distanceBase[slot] = base;
        distanceExtraBits[slot] = uint8_t(bits);
        base += 1u << bits;
      }
    for (int k = 0; k < 28; ++k)
      for (int v = lengthBase[k]; v < lengthBase[k] + (1 << lengthExtraBits[k]); ++v)
        lengthSlot[v] = uint8_t(k);
  }
  uint32_t distanceSlot(uint32_t d0) const {
    return uint32_t(std::upper_bound(distanceBase, distanceBase + 60, d0) - distanceBase) - 1;
  }
};
constexpr Tables kTables;
static_assert(kTables.distanceBase[59] + (1u << 18) == kWindowSize);

inline uint32_t lengthBonus(uint32_t distance) {
  return (distance >= 0x2000) + (distance >= 0x40000);
}

enum class Form : uint8_t { None, RepeatLast, Repeated, Short, Long };

// The distances and the last match that decide how the next match is coded.
struct MatchHistory {
  uint32_t distances[4];
  uint32_t lastLength, lastDistance;
};

inline Form formFor(const LzEncoderOptions& opt, const MatchHistory& h, uint32_t length, uint32_t distance,
                    int* repIndex) {
  if (opt.useRepeatLast && length == h.lastLength && distance == h.lastDistance) return Form::RepeatLast;
  if (opt.useRepeatedDistances && length >= 2 && length <= kMaxRepeatedLength)
    for (int i = 0; i < 4; ++i)
      if (h.distances[i] == distance) {
        *repIndex = i;
        return Form::Repeated;
      }
  if (opt.useShortDistances && length == 2 && distance <= kMaxShortDistance) return Form::Short;
  uint32_t bonus = lengthBonus(distance);
  if (opt.useMatches && length >= 3 + bonus && length <= 258 + bonus) return Form::Long;
  return Form::None;
}

// The history after a match coded in `form`, as the Decoder moves it on.
inline MatchHistory advance(MatchHistory h, Form form, int rep, uint32_t length, uint32_t distance) {
  if (form == Form::Repeated) {
    for (int i = rep; i > 0; --i) h.distances[i] = h.distances[i - 1];
    h.distances[0] = distance;
  } else if (form == Form::Short || form == Form::Long) {
    for (int i = 3; i > 0; --i) h.distances[i] = h.distances[i - 1];
    h.distances[0] = distance;
  }
  h.lastLength = length;
  h.lastDistance = distance;
  return h;
}

}  // namespace lz
