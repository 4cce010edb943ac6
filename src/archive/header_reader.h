// A short-lived buffer through which one block header is read. It never reads
// beyond the bytes fetched from the file: fields past them read as zero.
#pragma once
#include <cstdint>

#include "sys/text.h"

class Decryptor;
class DiskFile;

class HeaderReader {
 public:
  HeaderReader(DiskFile& file, Decryptor* key) : file_(file), key_(key) {}

  // Fetches n more header bytes; returns how many arrived.
  size_t fetch(size_t n);
  uint8_t get1();
  uint16_t get2();
  uint32_t get4();
  // Copies n bytes at the cursor (zeros past the fetched data).
  void get_bytes(uint8_t* out, size_t n);
  void skip(size_t n) { cursor_ += n; }
  // CRC-32 of the header bytes from offset 2, up to the cursor or over all taken.
  uint16_t crc(bool up_to_cursor) const;
  size_t total() const { return total_; }
  size_t cursor() const { return cursor_; }
  size_t fetched() const { return buffer_.length(); }

 private:
  DiskFile& file_;
  Decryptor* key_;
  ByteArray buffer_;  // raw bytes fetched (decrypted when keyed)
  size_t total_ = 0;  // header bytes taken
  size_t cursor_ = 0;
};
