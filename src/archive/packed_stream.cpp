/*
 * Runs one archive entry's bytes between the archive and the output. begin_entry resets all
 * per-entry state and continue_entry the per-volume part. readPacked feeds the decoder (or
 * copy_stored) packed bytes limited to the entry, follows it across volumes through switch_volume
 * and decrypts them. writeUnpacked sends decoded bytes to a file, a memory buffer or nowhere while
 * counting and checksumming them. Both directions report progress and poll for a cancel; after a
 * failed write or a cancel, readPacked returns -1, which ends the decoder.
 */
#include "archive/packed_stream.h"

#include <cstdlib>
#include <cstring>

#include "archive/archive.h"
#include "archive/volume.h"
#include "crypto/crc32.h"
#include "decode/decoder.h"
#include "platform/os_misc.h"
#include "sys/error.h"
#include "sys/report.h"

void PackedStream::begin_entry(Archive& arc, const FileHeader& h, const EntryUnpack& how) {
  input_ = &arc;
  header_ = &h;
  shown_name_ = how.shown_name;
  // Memory output wins when both a file and a buffer are given; with neither, output_ stays null
  // and writeUnpacked only counts and checksums.
  output_ = how.memory ? nullptr : how.file;
  memory_output_ = how.memory != nullptr;
  memory_pos_ = how.memory;
  memory_left_ = how.memory ? how.size : 0;
  // Progress is the bytes written to files: data decoded into nothing or
  // into memory is no part of it.
  show_progress_ = how.show_progress && how.file && !how.memory;
  check_crc_ = how.check_crc;
  decrypt_level_ = 0;
  bool encrypted = h.flags & kFileEncrypted;
  // The key is set only for an encrypted entry with a non-empty password; otherwise decrypt_level_
  // stays 0 and readPacked passes bytes through as read. The unpack version chooses the two flags
  // given to set_key.
  if (encrypted && how.password && *how.password) {
    decrypt_level_ = h.unpack_version;
    decryptor_.set_key(how.password, (h.flags & kFileSalt) ? h.salt : nullptr, h.unpack_version >= 36,
                       h.unpack_version < 29, arc.key_cache());
  }
  volume_failed_ = false;
  write_failed_ = false;
  unpacked_written_ = 0;
  unpacked_crc_ = 0xFFFFFFFFu;
  // continue_entry sets the per-volume fields (packed bytes left, split flag, packed CRC), the
  // same ones a volume switch later resets for the part in the next volume.
  continue_entry(h, arc.length());
  // Each entry's reports begin at 0, whatever its first read or write: that
  // is how the one after a tiny entry is told from it.
  report_progress();
}

void PackedStream::continue_entry(const FileHeader& h, int64_t archive_size) {
  volume_continues_ = h.flags & kFileSplitAfter;
  packed_left_ = h.packed_size;
  archive_size_ = archive_size;
  packed_read_ = 0;
  packed_crc_ = 0xFFFFFFFFu;
}

int32_t PackedStream::readPacked(uint8_t* buffer, int32_t count) {
  if (write_failed_ || cancelled_) return -1;
  int32_t delivered = 0;
  int32_t last = 0;
  uint8_t* at = buffer;
  while (count > 0) {
    // Reads never pass the entry's packed bytes in this volume: with 10 bytes left and count 64, n
    // is 10.
    int32_t n = packed_left_ < count ? int32_t(packed_left_) : count;
    if (!input_ || !input_->is_open()) return -1;
    last = input_->read(at, n);
    if (last < 0) break;
    // The packed CRC is kept only for a part that continues in another volume; switch_volume
    // compares it with the header's file CRC before leaving the volume.
    if (header_->flags & kFileSplitAfter) packed_crc_ = crc32_update(packed_crc_, at, size_t(last));
    packed_read_ += last;
    delivered += last;
    at += last;
    count -= last;
    packed_left_ -= last;
    // At the end of a split part the next volume is opened and the loop keeps filling the same
    // buffer, so one call can span a volume boundary; otherwise a single read ends the call,
    // possibly short.
    if (packed_left_ == 0 && volume_continues_) {
      if (!switch_volume(*input_, this)) {
        volume_failed_ = true;
        return -1;
      }
      continue;
    }
    break;
  }
  report_progress();
  // A failed read gives -1 even when earlier reads in the same call delivered bytes.
  int32_t result = last < 0 ? -1 : delivered;
  // Decryption works on whole 16-byte blocks, so the length is rounded up: 20 delivered bytes
  // decrypt 32.
  if (result > 0 && decrypt_level_ != 0) decryptor_.decrypt_blocks(buffer, (result + 15) & ~15);
  poll_cancel();
  return cancelled_ ? -1 : result;
}

void PackedStream::writeUnpacked(const uint8_t* data, size_t length) {
  if (memory_output_) {
    // A chunk larger than the buffer's remaining room is dropped whole, not cut, yet still counted
    // and checksummed below.
    if (int64_t(length) <= memory_left_) {
      std::memcpy(memory_pos_, data, length);
      memory_pos_ += length;
      memory_left_ -= int64_t(length);
    }
  } else if (output_ && !write_failed_ && !cancelled_) {
    // The file object takes 32-bit sizes; larger chunks go in pieces.
    for (size_t done = 0; done < length && !write_failed_;) {
      // Pieces are at most 0x40000000 bytes, so a 3 GiB chunk goes as three writes; after a failed
      // piece the rest is skipped.
      uint32_t piece = length - done > 0x40000000u ? 0x40000000u : uint32_t(length - done);
      write_failed_ = !output_->write(data + done, piece);
      done += piece;
    }
  }
  // The count includes data dropped by a full buffer, a failed write or a cancel, so it measures
  // decoded bytes rather than bytes stored.
  unpacked_written_ += int64_t(length);
  if (check_crc_) unpacked_crc_ = crc32_update(unpacked_crc_, data, length);
  // After each write too: highly packed data writes much between two reads.
  report_progress();
  poll_cancel();
}

void PackedStream::report_progress() {
  if (input_ && show_progress_)
    reporter_.ShowProgress(archive_size_, input_->current_pos + packed_read_, input_->file.unpacked_size,
                 unpacked_written_);
}

void PackedStream::poll_cancel() {
  uint32_t now = os::tick_count();
  if (!poll_started_) {
    poll_started_ = true;
    poll_reference_ = now;
  }
  // Unsigned subtraction keeps the interval right when the tick counter wraps. poll_reference_ is
  // set only once, so after the first 100 ms every call polls.
  if (cancelled_ || now - poll_reference_ <= 100) return;
  if (reporter_.is_cancelled())
    cancelled_ = true;
  else
    reporter_.PumpOneMessage();
}

void PackedStream::copy_stored(int64_t size) {
  constexpr int32_t kChunk = 0x10000;
  uint8_t* buffer = static_cast<uint8_t*>(checked_alloc(kChunk));
  for (;;) {
    int32_t n = readPacked(buffer, kChunk);
    if (n <= 0) break;
    // Bytes beyond the wanted size are read but not written: with size 100 and a read returning
    // 300, 100 are written, size becomes 0 and later reads write nothing.
    int64_t piece = n < size ? n : size > 0 ? size : 0;  // a negative size (damaged header) writes nothing
    writeUnpacked(buffer, size_t(piece));
    size -= piece;
  }
  std::free(buffer);
}

void unpack_entry(PackedStream& stream, Decoder* decoder, Archive& arc, const FileHeader& h,
                  const EntryUnpack& how) {
  stream.begin_entry(arc, h, how);
  // Stored data never reaches a decoder, which is why decoder may be null for it.
  if (h.method == kMethodStored) {
    stream.copy_stored(how.size);
  } else {
    decoder->setWantedSize(how.size);
    decoder->decode(h.unpack_version, how.solid);
  }
}
