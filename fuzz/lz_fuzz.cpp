// Fuzzes the LZ decoder. Input: control bytes, then the packed stream.
//   byte 0: wanted size as a power of two (low 5 bits), bit 7: decode a second,
//           solid file from the same bytes after the first;
//   byte 1: refill chunk size in 16-byte units (0 = full requests).
// The decoder must end on any input without touching memory outside its own.
// Window output stops at the wanted size; a filter's output is written whole,
// so only such an output, from the filter memory, may pass it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "decode/decoder.h"
#include "decode/filter_vm.h"
#include "decoder_access.h"

namespace {

class FuzzIo : public DecoderIo {
 public:
  void set(const uint8_t* data, size_t size, int32_t chunk, Decoder* decoder, size_t wanted) {
    data_ = data, size_ = size, chunk_ = chunk, pos_ = 0, written = 0;
    decoder_ = decoder, wanted_ = wanted;
  }
  void rewind() { pos_ = 0, written = 0; }
  int32_t readPacked(uint8_t* buf, int32_t count) override {
    size_t n = std::min<size_t>({size_t(count), size_t(chunk_), size_ - pos_});
    std::memcpy(buf, data_ + pos_, n);
    pos_ += n;
    return int32_t(n);
  }
  void writeUnpacked(const uint8_t* data, size_t length) override {
    // Touch the bytes so that a write from outside the window is caught.
    for (size_t i = 0; i < length; ++i) sum_ += data[i];
    written += length;
    if (decoder_ && written > wanted_ && !fromFilterMemory(data, length)) __builtin_trap();
  }
  size_t written = 0;

 private:
  bool fromFilterMemory(const uint8_t* data, size_t length) const {
    const uint8_t* memory = DecoderAccess{*decoder_}.vm().memory();
    return data >= memory && length <= FilterVm::kMemorySize &&
           size_t(data - memory) + length <= FilterVm::kMemorySize;
  }

  Decoder* decoder_ = nullptr;
  size_t wanted_ = 0;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
  int32_t chunk_ = 16;
  uint32_t sum_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  int64_t wanted = int64_t(1) << (data[0] & 31);
  bool second = data[0] & 0x80;
  int32_t chunk = data[1] ? int32_t(data[1]) * 16 : 32768;
  // One decoder for the whole run, as an extraction uses one for all files:
  // the 4 MiB window is allocated once.
  static FuzzIo io;
  static std::unique_ptr<Decoder> decoder = [] {
    auto d = std::make_unique<Decoder>(io);
    d->initialise();
    return d;
  }();
  io.set(data + 2, size - 2, chunk, decoder.get(), size_t(wanted));
  Decoder& d = *decoder;
  d.setWantedSize(wanted);
  d.decode(29, false);
  if (second) {
    io.rewind();
    d.decode(36, true);
  }
  return 0;
}
