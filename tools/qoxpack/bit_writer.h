// Most-significant-bit-first bit writer for packed streams.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class BitWriter {
 public:
  // Appends the low n bits of value (n = 0..32), highest first.
  void putBits(uint32_t value, int n) {
    while (n > 0) {
      if (used_ == 0) bytes_.push_back(0);
      int room = 8 - used_;
      int take = n < room ? n : room;
      uint32_t chunk = (value >> (n - take)) & ((1u << take) - 1);
      bytes_.back() |= uint8_t(chunk << (room - take));
      used_ = (used_ + take) & 7;
      n -= take;
    }
  }
  void putBit(uint32_t bit) {
    if (used_ == 0) bytes_.push_back(0);
    if (bit) bytes_.back() |= uint8_t(0x80 >> used_);
    used_ = (used_ + 1) & 7;
  }
  void alignToByte() { used_ = 0; }
  // Appends a whole byte; the writer must be byte-aligned.
  void putByte(uint8_t b) {
    alignToByte();
    bytes_.push_back(b);
  }
  size_t bitCount() const { return bytes_.size() * 8 - (used_ ? 8 - used_ : 0); }
  std::vector<uint8_t>& bytes() { return bytes_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  int used_ = 0;  // bits used in the last byte (0 = byte-aligned)
};
