/*
 * Reads, writes and verifies the installer seal record. decode_seal and encode_seal convert
 * between the fixed little-endian record and a Seal, and check_seal recomputes the CRC-32 of the
 * sealed range through a SealSource, one block at a time.
 */
#include "archive/seal.h"

#include <cstring>
#include <memory>

#include "crypto/crc32.h"
#include "sys/bytes.h"

namespace {

constexpr uint8_t kMagic[7] = {'Q', 'O', 'X', 'S', 'E', 'A', 'L'};
// Large enough that the read calls cost nothing beside the CRC, small enough
// for any machine an installer runs on.
constexpr size_t kBlockSize = size_t(1) << 20;

}  // namespace

bool decode_seal(const uint8_t* record, Seal& seal) {
  // Any other magic or version means the record holds no seal.
  if (std::memcmp(record, kMagic, sizeof kMagic) != 0 || record[7] != kSealVersion) return false;
  seal.offset = load_le64(record + 8);
  seal.length = load_le64(record + 16);
  seal.crc = load_le32(record + 24);
  return true;
}

void encode_seal(const Seal& seal, uint8_t* record) {
  // Zeroing first leaves the four trailing bytes zero; each 64-bit field is stored as two 32-bit
  // halves, low half first.
  std::memset(record, 0, kSealRecordSize);
  std::memcpy(record, kMagic, sizeof kMagic);
  record[7] = kSealVersion;
  store_le32(record + 8, uint32_t(seal.offset));
  store_le32(record + 12, uint32_t(seal.offset >> 32));
  store_le32(record + 16, uint32_t(seal.length));
  store_le32(record + 20, uint32_t(seal.length >> 32));
  store_le32(record + 24, seal.crc);
}

SealCheck check_seal(const Seal& seal, SealSource& source) {
  int64_t size = source.length();
  // Length is compared with what remains after offset, not offset + length with the size, so no
  // sum can overflow; a negative size counts as incomplete.
  if (size < 0 || seal.offset > uint64_t(size) || seal.length > uint64_t(size) - seal.offset)
    return SealCheck::Incomplete;
  const size_t block_size = seal.length < kBlockSize ? size_t(seal.length) : kBlockSize;
  // At least one byte is allocated so a zero-length seal still has a buffer; it then reads nothing
  // and compares ~0xFFFFFFFF, which is 0, with the stored CRC.
  std::unique_ptr<uint8_t[]> block(new uint8_t[block_size ? block_size : 1]);
  uint32_t crc = 0xFFFFFFFFu;
  for (uint64_t done = 0; done < seal.length;) {
    size_t want = size_t(seal.length - done < block_size ? seal.length - done : block_size);
    size_t got = source.read_at(seal.offset + done, block.get(), want);
    crc = crc32_update(crc, block.get(), got);
    done += got;
    // A short read ends the check as incomplete, after its bytes went into the CRC.
    if (got < want) return SealCheck::Incomplete;
  }
  return ~crc == seal.crc ? SealCheck::Intact : SealCheck::Damaged;
}
