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
// by at most one step (kMaxStep bytes) and the widest load, peek64's 8 bytes
// (peek16 takes 4), stays below kBufferSize + kMaxStep + 8, inside the kSlack
// bytes behind the buffer.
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
  static_assert(kSlack >= kMaxStep + 8,
                "a reader step past dataEnd plus the 8-byte peek must stay in the slack");
  static_assert(kSafeMargin >= 8 + 8, "one LZ symbol plus the peek must fit in the LZ margin");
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
  // The 57 or more bits from bit index bitIndex (pos * 8 + bitPos) on, at the
  // most significant end; the lowest (bitIndex & 7) bits are zero.
  uint64_t peek64(uint32_t bitIndex) const {
    uint64_t v;
    std::memcpy(&v, buffer + (bitIndex >> 3), 8);
    return __builtin_bswap64(v) << (bitIndex & 7);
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

// The LZ loop's view of a BitInput: the position as one bit index, and the
// input ahead of it in a register, so that the fields of a symbol are taken by
// shifts instead of loads. Each step asks for the bits it may take (need)
// before taking them; a refill reloads from the buffer at the bit index, so
// the register holds nothing the buffer does not. load() after anything else
// moved the BitInput, store() before anything else reads it.
class LzBits {
 public:
  // Bits asked for at the start of a main symbol (its code and length bits,
  // or a short distance's bits), before a repeat length (code and extra bits),
  // before a distance (code and direct bits), before a low-distance code.
  static constexpr uint32_t kSymbolStart = 15 + 6;
  static constexpr uint32_t kRepeatLength = 15 + 5;
  static constexpr uint32_t kDistance = 15 + 14;
  static constexpr uint32_t kLowDistance = 15;
  static constexpr uint32_t kRefilled = 57;  // at least, whatever the bit offset
  static_assert(kSymbolStart <= kRefilled && kRepeatLength <= kRefilled && kDistance <= kRefilled);

  explicit LzBits(const BitInput& input) : in_(input) { load(); }
  void load() {
    index_ = uint32_t(in_.pos) * 8 + uint32_t(in_.bitPos);
    refill();
  }
  void store(BitInput& input) const {
    input.pos = int32_t(index_ >> 3);
    input.bitPos = int32_t(index_ & 7);
  }
  int32_t pos() const { return int32_t(index_ >> 3); }

  void need(uint32_t n) {
    if (avail_ < n) refill();
  }
  uint32_t take(uint32_t n) {  // n = 1..25, asked for by need
    uint32_t v = uint32_t(bits_ >> (64 - n));
    consume(n);
    return v;
  }
  template <typename Table>
  uint32_t symbol(const Table& table) {
    uint32_t entry = decodeEntryBits(table, bits_);
    consume(entry & 15);
    return entry >> 4;
  }

 private:
  void refill() {
    bits_ = in_.peek64(index_);
    avail_ = 64 - (index_ & 7);
  }
  void consume(uint32_t n) {
    bits_ <<= n;
    index_ += n;
    avail_ -= n;
  }

  const BitInput& in_;
  uint32_t index_ = 0;
  uint64_t bits_ = 0;
  uint32_t avail_ = 0;
};
