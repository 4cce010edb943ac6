// Bit input over the decoder's 32 KiB packed-data buffer, most significant bit
// first.
//
// Margin guarantee: every reader asks ensure(io, margin) before a step, margin
// being the most input bytes that step may read from pos on; ensure refills
// when fewer are left. The steps and their margins: one LZ or PPM symbol with
// all its extra bits, kSymbolMargin (the LZ loop checks the same bound
// against its register's load pointer, at most kRegisterAhead bytes ahead of
// pos, so it asks a little early); a table header, kTableHeaderMargin (its
// code-length part is at most 21 bytes); each code length, kCodeLengthMargin
// (at most 3 bytes); each byte of a filter definition, kFilterByteMargin. A
// refill that delivers nothing keeps dataEnd, and the next one fails once
// pos > dataEnd; so pos exceeds dataEnd by at most one step (kMaxStep bytes).
// The widest load is the LZ loop's refill: 8 bytes from up to kRegisterAhead
// bytes past pos (peek16 takes 4 from pos); it stays below kBufferSize +
// kMaxStep + kRegisterAhead + 8, inside the kSlack bytes behind the buffer.
// Bytes behind dataEnd read as zeros: fillInput clears kSlack bytes after the
// valid data.
#pragma once
#include <cstdint>
#include <cstring>

#include "decode/decoder_io.h"
#include "sys/bytes.h"

class BitInput {
 public:
  static constexpr int32_t kBufferSize = 32768;
  static constexpr int32_t kSlack = 64;  // zeroed bytes behind the data
  static constexpr int32_t kSymbolMargin = 30;
  static constexpr int32_t kTableHeaderMargin = 25;
  static constexpr int32_t kCodeLengthMargin = 5;
  static constexpr int32_t kFilterByteMargin = 2;
  static constexpr int32_t kMoveThreshold = kBufferSize / 2;
  static constexpr int32_t kMaxStep = 21;
  static constexpr int32_t kRegisterAhead = 8;  // LzBits: bytes loaded beyond pos
  static_assert(kSlack >= kMaxStep + kRegisterAhead + 8,
                "a reader step past dataEnd plus the widest load must stay in the slack");
  static_assert(kSymbolMargin >= 8 + kRegisterAhead + 8,
                "one LZ symbol plus the widest load must fit in the LZ margin");
  static_assert(kTableHeaderMargin >= kMaxStep + 4 && kCodeLengthMargin >= 3 + 2,
                "a step plus the 4-byte peek must fit in its margin");
  static_assert((kBufferSize & 15) == 0, "refills request multiples of 16 bytes");

  BitInput();
  ~BitInput();
  BitInput(const BitInput&) = delete;
  BitInput& operator=(const BitInput&) = delete;

  void reset() { pos = bitPos = dataEnd = 0; }

  // The one refill check: true when margin bytes from pos on are input (or
  // the refill went well); false when pos has overrun the data or the stream
  // failed.
  bool ensure(DecoderIo& io, int32_t margin) { return pos <= dataEnd - margin || fillInput(io); }

  // The next 16 bits, consuming nothing.
  uint32_t peek16() const { return (load_be32(buffer + pos) << bitPos) >> 16; }
  // The 57 or more bits from bit index bitIndex (pos * 8 + bitPos) on, at the
  // most significant end; the lowest (bitIndex & 7) bits are zero.
  uint64_t peek64(uint32_t bitIndex) const { return load_be64(buffer + (bitIndex >> 3)) << (bitIndex & 7); }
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

  // Refill at once; false when pos has overrun the data or the stream failed.
  bool fillInput(DecoderIo& io);
  // Byte-aligned input for the range decoder (never reads outside the buffer).
  uint8_t nextPpmByte(DecoderIo& io) {
    // Past the data the range decoder reads zeros, so the refill is only
    // needed near the buffer's end and its failure does not matter here.
    if (pos > kBufferSize - kSymbolMargin) fillInput(io);
    if (pos >= kBufferSize + kSlack) return 0;
    return buffer[pos++];
  }

  uint8_t* buffer;  // kBufferSize + kSlack bytes
  int32_t pos = 0;
  int32_t bitPos = 0;
  int32_t dataEnd = 0;
};

// The LZ loop's view of a BitInput: up to 64 bits of input ahead in a
// register, so that the fields of a symbol are taken by shifts instead of
// loads. The register is refilled without a branch, twice per symbol (at its
// start and before a distance): refill() ORs in the next bytes below the valid
// bits, whole bytes only, leaving at least kRefilled valid bits; bits below
// the valid ones are zero or already the right input bits, so ORing the same
// bytes in again changes nothing. The table lookups of a symbol and of a
// distance use the bits from before their refill, so that they need not wait
// for the load. After a literal the loop takes one more symbol without a
// refill at its start.
// load() after anything else moved the BitInput, store() before anything else
// reads it.
class LzBits {
 public:
  static constexpr uint32_t kRefilled = 56;
  static constexpr uint32_t kMaxCode = 15;
  // Taken after the refill at the start of a symbol: a main code with its
  // length bits, or with a short distance's bits, or with a repeat-length code
  // and its bits; after the refill before a distance: its code, its direct
  // bits and a low-distance code.
  static constexpr uint32_t kSymbolBits = kMaxCode + 6;
  static constexpr uint32_t kRepeatBits = kMaxCode + kMaxCode + 5;
  static constexpr uint32_t kDistanceBits = kMaxCode + 14 + kMaxCode;
  static_assert(kSymbolBits <= kRefilled && kRepeatBits <= kRefilled && kDistanceBits <= kRefilled);
  // What is left for the next symbol's lookup before its refill, and for a
  // distance's lookup (after a literal and a main code with its bits).
  static constexpr uint32_t kLeftForLookup = kRefilled - kDistanceBits;
  static_assert(kRefilled - kMaxCode - kSymbolBits >= kLeftForLookup);

  explicit LzBits(const BitInput& input) : in_(input) { load(); }
  void load() {
    next_ = in_.buffer + in_.pos + 7;
    bits_ = in_.peek64(uint32_t(in_.pos) * 8 + uint32_t(in_.bitPos));
    avail_ = 56 - uint32_t(in_.bitPos);
  }
  void store(BitInput& input) const {
    uint32_t index = consumed();
    input.pos = int32_t(index >> 3);
    input.bitPos = int32_t(index & 7);
  }
  // The first input byte not yet in the register: the next byte to read, or
  // up to kRegisterAhead bytes past it. A margin check against it is at most
  // that much early.
  const uint8_t* loaded() const { return next_; }

  // Afterwards 56..63 bits are valid and next_ has moved by the whole bytes
  // added.
  void refill() {
    bits_ |= load_be64(next_) >> (avail_ & 63);
    next_ += (63 - (avail_ & 63)) >> 3;
    avail_ |= 56;
  }
  template <typename Table>
  uint32_t symbol(const Table& table) {
    uint32_t entry = decodeEntryBits(table, bits_);
    consume(entry & 15);
    return entry >> 4;
  }
  // A MeaningTable's entry for the next code after a fresh refill, looked up
  // in the bits from before it; nothing consumed yet.
  template <typename Table>
  uint32_t entryRefilling(const Table& table) {
    static_assert(kLeftForLookup >= Table::kFastBits);
    uint64_t before = bits_;
    refill();
    uint32_t entry = table.fast[before >> (64 - Table::kFastBits)];
    if (!entry) entry = table.longEntry(bits_);
    return entry;
  }
  template <typename Table>
  uint32_t entry(const Table& table) const {
    uint32_t entry = table.fast[bits_ >> (64 - Table::kFastBits)];
    if (!entry) entry = table.longEntry(bits_);
    return entry;
  }
  // Consumes a MeaningTable entry's code and extra bits alone. The entry
  // itself is the shift count: a shift takes its low 6 bits, and the bits
  // above them add whole multiples of 64 to avail_, which only counts
  // modulo 64.
  template <typename Table>
  void skip(uint32_t entry) {
    static_assert(Table::kTakenMask == 63);
    bits_ <<= entry & 63;
    avail_ -= entry;
  }
  // Consumes a MeaningTable entry's code and extra bits, returning its value.
  template <typename Table>
  uint32_t take(uint32_t entry) {
    // 64 - taken, taken being 1..29.
    uint32_t read = uint32_t(bits_ >> (-entry & 63));
    skip<Table>(entry);
    return ((entry >> Table::kValueShift) + read) & Table::kValueMask;
  }

 private:
  uint32_t consumed() const { return uint32_t(next_ - in_.buffer) * 8 - (avail_ & 63); }
  void consume(uint32_t n) {
    bits_ <<= n;
    avail_ -= n;
  }

  const BitInput& in_;
  const uint8_t* next_ = nullptr;  // first byte not yet in the register
  uint64_t bits_ = 0;
  uint32_t avail_ = 0;  // valid bits at the top of bits_, modulo 64
};
