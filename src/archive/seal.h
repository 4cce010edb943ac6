// The installer's seal: a small record in the module's image that qoxpack
// fills when it writes an installer, giving the archive's place in the file
// and a CRC-32 of all its bytes. Checking it before anything else is what
// tells a download that stopped early (even exactly at an entry boundary,
// which the archive's own headers cannot show) from a whole installer.
//
// Record layout (kSealRecordSize bytes, little-endian):
//   0  7  magic "QOXSEAL"
//   7  1  version (kSealVersion)
//   8  8  file offset of the archive's first byte
//  16  8  length of the archive in bytes
//  24  4  CRC-32 of those bytes
//  28  4  zero
// A record that is all zero is the one the module is built with: no seal.
// Bytes behind offset + length (a signature appended later) are not covered.
// For a multi-volume set the seal covers the archive part of the first file.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t kSealRecordSize = 32;
constexpr uint8_t kSealVersion = 1;

struct Seal {
  uint64_t offset = 0;
  uint64_t length = 0;
  uint32_t crc = 0;
};

// The seal held in a record; false when the record holds none (still zero,
// another magic, or a version this module does not know).
bool decode_seal(const uint8_t* record, Seal& seal);
void encode_seal(const Seal& seal, uint8_t* record);

// The installer file as the check reads it.
class SealSource {
 public:
  virtual ~SealSource() = default;
  virtual int64_t length() = 0;
  // Up to `size` bytes at `position`; the count read, fewer only at the end
  // of the file or on a read error.
  virtual size_t read_at(uint64_t position, uint8_t* buffer, size_t size) = 0;
};

enum class SealCheck {
  Intact,
  Incomplete,  // the file ends before the sealed archive does
  Damaged,     // its bytes are all there but their CRC differs
};

// Reads the sealed range once, in large blocks; any offset and length are
// safe to give, however far they lie beyond the file.
SealCheck check_seal(const Seal& seal, SealSource& source);
