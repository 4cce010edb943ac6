// Bit input over the decoder's 32 KiB packed-data buffer.
//
// Margin guarantee: callers refill when pos passes dataEnd - 30 (LZ loop),
// dataEnd - 25 (table header), dataEnd - 5 (each code length), so between two
// refill checks at most a few dozen bytes are consumed and every peek16 stays
// within buffer[0 .. kBufferSize + kSlack). Bytes behind dataEnd read as zeros:
// fillInput clears the slack after the valid data.
#pragma once
#include <cstdint>
#include <cstring>

#include "decode/decoder_io.h"

class BitInput {
 public:
  static constexpr int32_t kBufferSize = 32768;
  static constexpr int32_t kSlack = 64;  // zeroed bytes behind the data
  static constexpr int32_t kSafeMargin = 30;

  BitInput();
  ~BitInput();
  BitInput(const BitInput&) = delete;
  BitInput& operator=(const BitInput&) = delete;

  void reset() { pos = bitPos = dataEnd = 0; safeEnd = 0; }

  uint32_t peek16() const {
    uint32_t v = (uint32_t(buffer[pos]) << 16) | (uint32_t(buffer[pos + 1]) << 8) | buffer[pos + 2];
    return (v >> (8 - bitPos)) & 0xFFFF;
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
