// Decoding from and to memory for the tests of the LZ encoder and decoder.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "decode/decoder.h"

class MemoryIo : public DecoderIo {
 public:
  void setInput(const std::vector<uint8_t>& packed) {
    packed_ = &packed;
    pos_ = 0;
  }
  int32_t readPacked(uint8_t* buf, int32_t count) override {
    size_t n = std::min(size_t(count), packed_->size() - pos_);
    if (n) std::memcpy(buf, packed_->data() + pos_, n);
    pos_ += n;
    return int32_t(n);
  }
  void writeUnpacked(const uint8_t* data, size_t length) override {
    output.insert(output.end(), data, data + length);
  }
  std::vector<uint8_t> output;

 private:
  const std::vector<uint8_t>* packed_ = nullptr;
  size_t pos_ = 0;
};

// Decodes the files of one LZ stream (the first non-solid, the others solid
// when `solid`) and returns each file's bytes.
inline std::vector<std::vector<uint8_t>> decodeStream(const std::vector<std::vector<uint8_t>>& packed,
                                                      const std::vector<size_t>& sizes, bool solid) {
  MemoryIo io;
  Decoder decoder(io);
  decoder.initialise();
  std::vector<std::vector<uint8_t>> files;
  for (size_t i = 0; i < packed.size(); ++i) {
    io.output.clear();
    io.setInput(packed[i]);
    decoder.setWantedSize(int64_t(sizes[i]));
    decoder.decode(29, solid && i > 0);
    files.push_back(io.output);
  }
  return files;
}

inline std::vector<uint8_t> decodeOne(const std::vector<uint8_t>& packed, size_t size) {
  return decodeStream({packed}, {size}, false)[0];
}
