// Fuzzes the seal check with a hostile record. Input: a record of
// kSealRecordSize bytes, then the installer's bytes. The record is taken as
// decoded when it decodes and field by field when it does not, so any offset
// and length reach the check. It must end without reading outside the file,
// and call a seal intact only when the bytes it names are there and match.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "archive/seal.h"
#include "crypto/crc32.h"
#include "sys/bytes.h"

namespace {

class MemorySource : public SealSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int64_t length() override { return int64_t(size_); }
  size_t read_at(uint64_t position, uint8_t* buffer, size_t size) override {
    if (position > size_) std::abort();  // the check read past the end of the file
    size_t n = size < size_ - position ? size : size_t(size_ - position);
    if (n) std::memcpy(buffer, data_ + position, n);
    return n;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kSealRecordSize) return 0;
  Seal seal;
  if (!decode_seal(data, seal)) {
    seal.offset = load_le64(data + 8);
    seal.length = load_le64(data + 16);
    seal.crc = load_le32(data + 24);
  }
  const uint8_t* file = data + kSealRecordSize;
  size_t file_size = size - kSealRecordSize;
  MemorySource source(file, file_size);
  if (check_seal(seal, source) == SealCheck::Intact) {
    if (seal.offset > file_size || seal.length > file_size - seal.offset) std::abort();
    if (crc32_of(file + seal.offset, size_t(seal.length)) != seal.crc) std::abort();
  }
  return 0;
}
