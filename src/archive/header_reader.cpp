/*
 * Gathers one block header from a DiskFile into a buffer, plain or decrypted in 16-byte blocks,
 * and parses little-endian fields from it. fetch sets how many bytes count as taken (total_). The
 * get functions advance cursor_ and return zero past total_. crc hashes from offset 2, leaving out
 * the stored CRC field.
 */
#include "archive/header_reader.h"

#include "crypto/crc32.h"
#include "crypto/decryptor.h"
#include "sys/disk_file.h"

size_t HeaderReader::fetch(size_t n) {
  size_t have = buffer_.length();
  size_t wanted = total_ + n;
  if (!key_) {
    buffer_.set_length(have + n);
    int32_t got = file_.read(buffer_.data() + have, int32_t(n));
    if (got < 0) got = 0;
    buffer_.set_length(have + size_t(got));
    total_ += size_t(got);
    return size_t(got);
  }
  // Encrypted headers arrive in whole 16-byte blocks, decrypted as they come.
  if (wanted > have) {
    // Rounds the read up to whole blocks; for example, wanting 7 from an empty buffer reads 16,
    // and 23 more (30 in all) read 16 more.
    size_t shortfall = (wanted - have + 15) & ~size_t(15);
    buffer_.set_length(have + shortfall);
    int32_t got = file_.read(buffer_.data() + have, int32_t(shortfall));
    if (got < 0) got = 0;
    // A partial trailing block is neither decrypted nor kept.
    size_t whole = size_t(got) & ~size_t(15);
    key_->decrypt_blocks(buffer_.data() + have, int32_t(whole));
    buffer_.set_length(have + whole);
  }
  // Only decrypted bytes can be taken.
  size_t available = buffer_.length() > total_ ? buffer_.length() - total_ : 0;
  size_t taken = n < available ? n : available;
  total_ += taken;
  return taken;
}

uint8_t HeaderReader::get1() {
  uint8_t v = cursor_ < total_ ? buffer_[cursor_] : 0;
  ++cursor_;
  return v;
}

uint16_t HeaderReader::get2() {
  uint16_t lo = get1();
  // The two reads are separate statements, so the low byte is read first.
  return uint16_t(lo | (get1() << 8));
}

uint32_t HeaderReader::get4() {
  uint32_t lo = get2();
  return lo | (uint32_t(get2()) << 16);
}

void HeaderReader::get_bytes(uint8_t* out, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = get1();
}

uint16_t HeaderReader::crc(bool up_to_cursor) const {
  size_t end = up_to_cursor ? (cursor_ < total_ ? cursor_ : total_) : total_;
  // With nothing past the stored CRC field, this is the CRC of zero bytes.
  if (end <= 2) return uint16_t(~crc32_update(0xFFFFFFFFu, nullptr, 0));
  return uint16_t(~crc32_update(0xFFFFFFFFu, buffer_.data() + 2, end - 2));
}
