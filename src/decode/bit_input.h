// Bit input over the decoder's 32 KiB packed-data buffer, most significant bit
// first.
//
// Margin guarantee: every reader checks its margin before a step and refills
// when it runs short: the LZ loop when pos passes dataEnd - kSafeMargin (one
// symbol with all its extra bits is at most 8 bytes), the table header when
// pos passes dataEnd - 25 (its code-length part is at most 21 bytes), each
// code length when pos passes dataEnd - 5 (at most 3 bytes), the filter
// definition reader before each byte. A refill that delivers nothing keeps
// dataEnd, and the next one fails once pos > dataEnd; so pos exceeds dataEnd
// by at most one step (kMaxStep bytes) and peek16's 4-byte load stays below
// kBufferSize + kMaxStep + 4, inside the kSlack bytes behind the buffer.
// Bytes behind dataEnd read as zeros: fillInput clears kSlack bytes after the
// valid data.
#pragma once
#include <cstdint>
#include <cstring>

#include "decode/decoder_io.h"

class BitInput {
 public:
  static constexpr int32_t kBufferSize = 32768;
  static constexpr int32_t kSlack = 64;  // zeroed bytes behind the data
  static constexpr int32_t kSafeMargin = 30;
  static constexpr int32_t kMoveThreshold = kBufferSize / 2;
  static constexpr int32_t kMaxStep = 21;
  static_assert(kSlack >= kMaxStep + 4,
                "a reader step past dataEnd plus the 4-byte peek must stay in the slack");
  static_assert(kSafeMargin >= 8 + 4, "one LZ symbol plus the peek must fit in the LZ margin");
  static_assert((kBufferSize & 15) == 0, "refills request multiples of 16 bytes");

  BitInput();
  ~BitInput();
  BitInput(const BitInput&) = delete;
  BitInput& operator=(const BitInput&) = delete;

  void reset() {
    pos = bitPos = dataEnd = 0;
    safeEnd = 0;
  }

  // The next 16 bits, consuming nothing.
  uint32_t peek16() const {
    uint32_t v;
    std::memcpy(&v, buffer + pos, 4);
    v = __builtin_bswap32(v);
    return (v << bitPos) >> 16;
  }
  void skip(uint32_t n) {
    bitPos += int32_t(n);
    pos += bitPos >> 3;
    bitPos &= 7;
  }
  uint32_t getBits(uint32_t n) {  // n = 1..16
    uint32_t v = peek16() >> (16 - n);
    skip(n);
    return v;
  }
  void alignToByte() { skip((8 - bitPos) & 7); }

  // Refill; false when pos has overrun the data or the stream failed.
  bool fillInput(DecoderIo& io);
  // Byte-aligned input for the range decoder (never reads outside the buffer).
  uint8_t nextPpmByte(DecoderIo& io) {
    if (pos > kBufferSize - kSafeMargin) fillInput(io);
    if (pos >= kBufferSize + kSlack) return 0;
    return buffer[pos++];
  }

  uint8_t* buffer;  // kBufferSize + kSlack bytes
  int32_t pos = 0;
  int32_t bitPos = 0;
  int32_t dataEnd = 0;
  int32_t safeEnd = 0;
};
