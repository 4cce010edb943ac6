// Fuzzes PPM blocks three ways, chosen by the low bits of the first byte:
//   0: the model alone on hostile bytes (header forced to a reset with 1..2 MB);
//   1: a whole file through the Decoder, starting with a PPM block (so escapes can
//      switch to LZ, define filters, copy and run);
//   2: differential: the rest of the input is encoded at some order and must decode
//      back byte for byte.
// Every decoded model must pass the allocator's consistency check.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decode/decoder.h"
#include "decode/ppm_model.h"
#include "decoder_access.h"
#include "qoxpack/ppm_encoder.h"

namespace {

class FuzzIo : public DecoderIo {
 public:
  FuzzIo(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int32_t readPacked(uint8_t* buf, int32_t count) override {
    size_t n = size_ - pos_ < size_t(count) ? size_ - pos_ : size_t(count);
    if (n) std::memcpy(buf, data_ + pos_, n);
    pos_ += n;
    return int32_t(n);
  }
  void writeUnpacked(const uint8_t*, size_t length) override { written += length; }
  size_t written = 0;

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

void fuzzModel(const uint8_t* data, size_t size) {
  std::vector<uint8_t> in(data, data + size);
  in[0] = uint8_t(0xA0 | (in[0] & 0x5F));  // reset, keep order and escape flag
  if (in.size() > 1) in[1] &= 1;
  PpmModel model;
  uint32_t escape = 2;
  ppm::MemorySource src{in.data(), in.size()};
  if (!model.startBlock(src, escape)) return;
  // Past the end the source yields zeros; stop a while after it.
  for (int i = 0; i < 1 << 20 && src.pos < in.size() + 64; ++i) {
    int c = model.decodeSymbol(src);
    if (c < 0) break;
    if (c == int(escape) && model.decodeSymbol(src) == 0 && src.pos < in.size() && (in[src.pos] & 0x80)) {
      in[src.pos] &= 0xDF;  // a continuation header: exercise block changes without reset
      if (!model.startBlock(src, escape)) break;
    }
  }
  if (!model.alloc.check()) std::abort();
}

void fuzzDecoder(const uint8_t* data, size_t size) {
  std::vector<uint8_t> in(data, data + size);
  in[0] = uint8_t(0xA0 | (in[0] & 0x5F));
  if (in.size() > 1) in[1] &= 1;
  FuzzIo io(in.data(), in.size());
  Decoder decoder(io);
  decoder.initialise();
  decoder.setWantedSize(1 << 20);
  decoder.decode(29, false);
  if (!DecoderAccess{decoder}.ppm().alloc.check()) std::abort();
}

void fuzzRoundTrip(const uint8_t* data, size_t size) {
  if (size < 3) return;
  int order = 2 + data[1] % 63;
  std::vector<uint8_t> plain(data + 2, data + size);
  PpmEncoder enc;
  std::vector<uint8_t> packed;
  if (!enc.startBlock({.order = order, .memoryMb = 1, .escapeByte = data[0] >> 2}, packed)) std::abort();
  if (!enc.putBytes(plain.data(), plain.size()) || !enc.endFile()) std::abort();
  PpmModel model;
  uint32_t escape = 2;
  ppm::MemorySource src{packed.data(), packed.size()};
  if (!model.startBlock(src, escape)) std::abort();
  std::vector<uint8_t> out;
  for (;;) {
    int c = model.decodeSymbol(src);
    if (c < 0) std::abort();
    if (uint32_t(c) == escape) {
      int e = model.decodeSymbol(src);
      if (e == 2) break;
      if (e != 1) std::abort();
    }
    out.push_back(uint8_t(c));
  }
  if (out != plain || src.pos != packed.size() || !model.alloc.check()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  switch (data[0] & 3) {
    case 0:
      fuzzModel(data, size);
      break;
    case 1:
      fuzzDecoder(data, size);
      break;
    default:
      fuzzRoundTrip(data, size);
  }
  return 0;
}
