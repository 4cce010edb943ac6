// What the decoder needs of the packed data stream.
#pragma once
#include <cstddef>
#include <cstdint>

class DecoderIo {
 public:
  // Bytes placed at buf (count is a multiple of 16), 0 at the end of the
  // packed data, -1 on failure.
  virtual int32_t readPacked(uint8_t* buf, int32_t count) = 0;
  virtual void writeUnpacked(const uint8_t* data, size_t length) = 0;

 protected:
  ~DecoderIo() = default;
};
