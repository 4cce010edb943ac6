/*
 * PackedStream sits between a decoder and an entry's data. readPacked reads at most packed_left
 * bytes of the current entry from the archive, moves into the next volume while the entry goes on
 * there, and decrypts what it read. writeUnpacked sends decoded bytes to memory or to a file and
 * keeps their count and CRC. reset restores every counter and CRC to its starting value, so it is
 * called before each entry. copyStored passes stored data through both.
 */
#include "extract/packed_stream.h"

#include <cstdlib>
#include <cstring>

#include "archive/archive.h"
#include "archive/volume.h"
#include "crypto/crc32.h"
#include "sys/error.h"
#include "ui/log.h"

void PackedStream::reset() {
  memory_output = false;
  memory_pos = nullptr;
  memory_left = 0;
  last_write = nullptr;
  last_write_size = 0;
  packed_left = 0;
  show_progress = true;
  no_output = false;
  no_unpacked_crc = false;
  input = nullptr;
  output = nullptr;
  crc_header = nullptr;
  decrypt_level = 0;
  command = 0;
  volume_continues = false;
  volume_failed = false;
  archive_size = 0;
  packed_read = 0;
  unpacked_written = 0;
  unpacked_crc = 0xFFFFFFFFu;
  packed_crc = 0xFFFFFFFFu;
}

void PackedStream::setDecryption(const char* password, int encryption_version, bool version_flag,
                                 const uint8_t* salt) {
  // With a null or empty password, decryption is off, though the key is still set from the salt.
  decrypt_level = password && *password ? encryption_version : 0;
  decryptor.set_key(password, salt, version_flag, encryption_version < 29);
}

int32_t PackedStream::readPacked(uint8_t* buffer, int32_t count) {
  int32_t delivered = 0;
  int32_t last = 0;
  uint8_t* at = buffer;
  while (count > 0) {
    int32_t n = packed_left < count ? int32_t(packed_left) : count;
    if (!input || !input->is_open()) return -1;
    last = input->read(at, n);
    if (last < 0) break;
    const FileHeader& h = crc_header ? *crc_header : input->file;
    if (h.flags & kFileSplitAfter) packed_crc = crc32_update(packed_crc, at, size_t(last));
    packed_read += last;
    delivered += last;
    at += last;
    count -= last;
    packed_left -= last;
    // When this volume's part of the entry is used up and the entry goes on, the next volume is
    // opened and reading goes on to fill the request. A failed switch sets volume_failed and
    // returns -1.
    if (packed_left == 0 && volume_continues) {
      if (!switch_volume(*input, this, command)) {
        volume_failed = true;
        return -1;
      }
      continue;
    }
    break;
  }
  if (input && show_progress)
    ShowProgress(archive_size, input->current_pos + packed_read, input->file.unpacked_size, unpacked_written);
  int32_t result = last < 0 ? -1 : delivered;
  // Decryption works on 16-byte blocks, so 20 bytes read decrypt 32, and the buffer must have room
  // for the rounded size.
  if (result > 0 && decrypt_level != 0) decryptor.decrypt_blocks(buffer, (result + 15) & ~15);
  poll_user_break();
  return result;
}

void PackedStream::writeUnpacked(const uint8_t* data, size_t length) {
  last_write = data;
  last_write_size = length;
  if (memory_output) {
    // A chunk larger than the memory left is dropped whole, but it is still counted and
    // checksummed below.
    if (int64_t(length) <= memory_left) {
      std::memcpy(memory_pos, data, length);
      memory_pos += length;
      memory_left -= int64_t(length);
    }
  } else if (!no_output && output) {
    // The file object takes 32-bit sizes; larger chunks go in pieces.
    for (size_t done = 0; done < length;) {
      uint32_t piece = length - done > 0x40000000u ? 0x40000000u : uint32_t(length - done);
      output->write(data + done, piece);
      done += piece;
    }
  }
  unpacked_written += int64_t(length);
  if (!no_unpacked_crc) unpacked_crc = crc32_update(unpacked_crc, data, length);
  poll_user_break();
}

void PackedStream::copyStored(int64_t size) {
  constexpr int32_t kChunk = 0x10000;
  uint8_t* buffer = static_cast<uint8_t*>(checked_alloc(kChunk));
  for (;;) {
    int32_t n = readPacked(buffer, kChunk);
    if (n <= 0) break;
    // For example, with size 100 and n 65536, only 100 bytes are written and the rest of the chunk
    // is dropped.
    int64_t piece = n < size ? n : size > 0 ? size : 0;  // a negative size (damaged header) writes nothing
    writeUnpacked(buffer, size_t(piece));
    size -= piece;
  }
  std::free(buffer);
}
