/*
 * Reads the block structure of an archive file. is_archive finds the seven-byte signature, either
 * at the start or in a scan window that may begin after an ELF image. It then reads and checks the
 * main header and looks ahead for a comment service block. read_header decodes one block at a time
 * into the public main, file, service or end members, through a HeaderReader that decrypts when
 * headers are encrypted, and sets current_pos and next_pos. seek_next_block moves to next_pos, and
 * search_block and search_service_block loop over both; the first damage noted is kept for the
 * caller.
 */
#include "archive/archive.h"

#include <cstdlib>
#include <cstring>

#include "archive/header_reader.h"
#include "archive/image_end.h"
#include "sys/error.h"
#include "sys/file_registry.h"
#include "sys/names.h"
#include "sys/report.h"

namespace {

// Encoded UTF-16 name: a high byte, then flag pairs choosing how each unit is made.
void decode_unicode_name(const uint8_t* e, size_t n, const char* base, char16_t* out) {
  constexpr size_t kCapacity = kNameSize;
  size_t base_len = std::strlen(base);
  auto base_byte = [&](size_t j) -> uint8_t { return j < base_len ? uint8_t(base[j]) : 0; };
  // An empty encoded part yields an empty wide name; read_header then clears kFileUnicode because
  // wide_name[0] is zero.
  if (n == 0) {
    out[0] = 0;
    return;
  }
  // The first byte is the high byte shared by units of kinds 1 and 3. Each later flag byte holds
  // four 2-bit selectors, used from its top two bits down.
  uint32_t high = e[0];
  size_t i = 1, j = 0;
  uint32_t flags = 0;
  int bits_left = 0;
  auto byte_at = [&](size_t k) -> uint32_t { return k < n ? e[k] : 0; };
  // Stops when the encoded bytes run out or kCapacity units are written, so a long encoding cannot
  // run past out.
  while (i < n && j < kCapacity) {
    if (bits_left == 0) {
      flags = e[i++];
      bits_left = 8;
    }
    // For example, flags 0x4C (01 00 11 00) selects kinds 1, 0, 3 and 0 for the next four steps.
    switch (flags >> 6) {
      case 0:
        out[j++] = char16_t(byte_at(i++));
        break;
      case 1:
        // For example, high 0x04 and byte 0x10 give the unit 0x0410.
        out[j++] = char16_t(byte_at(i++) + (high << 8));
        break;
      case 2:
        // A full unit stored as two bytes, little-endian.
        out[j++] = char16_t(byte_at(i) + (byte_at(i + 1) << 8));
        i += 2;
        break;
      case 3: {
        // A run copied from the narrow name base at the same positions. With the top bit set, the
        // low seven bits plus 2 give the run length, and a correction byte is added to each base
        // byte modulo 256 under the shared high byte. For example, 0x81 gives a run of 3.
        uint32_t length = byte_at(i++);
        if (length & 0x80) {
          uint32_t correction = byte_at(i++);
          for (length = (length & 0x7F) + 2; length > 0 && j < kCapacity; --length, ++j)
            out[j] = char16_t(((base_byte(j) + correction) & 0xFF) + (high << 8));
        } else {
          // Without the top bit, length + 2 units are taken from base unchanged; positions past
          // base's end read as zero.
          for (length += 2; length > 0 && j < kCapacity; --length, ++j) out[j] = char16_t(base_byte(j));
        }
        break;
      }
    }
    // Moves the next selector into the top bits; after four selectors bits_left reaches zero and a
    // new flag byte is read.
    flags = (flags << 2) & 0xFF;
    bits_left -= 2;
  }
  // When the buffer is full, its last unit is overwritten, so the name holds at most kCapacity - 1
  // units.
  out[j < kCapacity ? j : kCapacity - 1] = 0;
}

// The 16-bit mask holds four 4-bit groups, highest first, for modified, created, accessed and
// archived. The modified time already has its DOS value from the header, so only the other three
// read one here.
void read_extended_time(HeaderReader& r, FileHeader& h) {
  uint32_t mask = r.get2();
  TimeRecord* slots[4] = {&h.modified, &h.created, &h.accessed, &h.archived};
  for (int k = 0; k < 4; ++k) {
    // For example, mask 0x8000 marks only the modified time, with no extra second and no fraction
    // bytes.
    uint32_t group = (mask >> ((3 - k) * 4)) & 0xF;
    if (!(group & 8)) continue;
    TimeRecord& t = *slots[k];
    if (k != 0) time_from_dos(t, r.get4());
    if (group & 4) ++t.second;
    uint32_t count = group & 3;
    uint32_t fraction = 0;
    // The count bytes fill the top of a 24-bit fraction; for example, count 1 with byte 0x12 gives
    // 0x120000.
    for (uint32_t b = 0; b < count; ++b) fraction |= uint32_t(r.get1()) << ((3 - count + b) * 8);
    t.fraction = int32_t(fraction);
  }
}

// Turns '/' into '\\' in both names, walking the narrow name with next_char.
void backslash_names(FileHeader& h) {
  for (char* p = h.name; *p; p = next_char(p))
    if (*p == '/') *p = '\\';
  for (char16_t* p = h.wide_name; *p; ++p)
    if (*p == u'/') *p = u'\\';
}

}  // namespace

// The signature is rebuilt from the masked table at each call, so no unmasked copy is stored.
void archive_signature(uint8_t out[7]) {
  volatile const uint8_t* masked = kMaskedSignature;  // keeps the compiler from folding a plain copy
  for (int i = 0; i < 7; ++i) out[i] = uint8_t(masked[i] ^ kSignatureMask);
}

// Only the object's own buffer is wiped; a buffer handed in through use_password is left as it is.
Archive::~Archive() {
  secure_zero(own_password_, sizeof own_password_);
}

// When the file is no archive, the error is reported and the file closed, so the object is left
// without an open file.
bool Archive::open_archive(const char* name, const char16_t* wide) {
  if (!open_logged(name, wide)) return false;
  if (!is_archive(false)) {
    Reporter& r = reporter();
    r.ReportError(0, r.LoadText(MsgUnknownFormat), name);
    close();
    return false;
  }
  return true;
}

// Unlike open_archive, this keeps the file open but fails the whole run.
bool Archive::check_archive(bool tolerate) {
  if (is_archive(tolerate)) return true;
  Reporter& r = reporter();
  r.ReportError(0, r.LoadText(MsgUnknownFormat), file_name());
  r.fail(FatalError);
  return false;
}

// Between polls, it only reports whether the run has already failed. When a poll is due, a cancel
// sets UserBreak as both exit code and failure; otherwise one window message is pumped.
bool Archive::poll_cancel() {
  Reporter& r = reporter();
  if (!r.poll_due()) return r.failure() != 0;
  if (r.is_cancelled()) {
    r.set_exit_code(UserBreak);
    r.fail(UserBreak);
    return true;
  }
  r.PumpOneMessage();
  return false;
}

bool Archive::is_archive(bool tolerate_bad_main_crc) {
  // The marker is read from the current position, which the caller leaves at the start of the
  // file.
  if (read(marker, 7) != 7) return false;
  archive_start = 0;
  uint8_t signature[7];
  archive_signature(signature);
  if (std::memcmp(marker, signature, 7) != 0) {
    // A Linux module is larger than the window: its search starts behind the image.
    int64_t base = 7;
    if (std::memcmp(marker,
                    "\x7f"
                    "ELF",
                    4) == 0) {
      // image_end gives 0 for a file it cannot take as an ELF image, so base stays 7, where the
      // seven-byte read left the file.
      int64_t end = image_end(disk_);
      if (end > base) {
        base = end;
        seek(base, os::SeekBegin);
      }
    }
    // The buffer holds 0x80000 bytes, 16 more than the read asks for.
    uint8_t* buf = static_cast<uint8_t*>(checked_alloc(0x80000));
    int32_t got = read(buf, int32_t(kSignatureScanSize));
    int64_t found = -1;
    if (got >= 7) {
      const uint8_t* p = buf;
      // last is the final start at which all 7 bytes fit; for example, got 10 allows starts 0 to
      // 3.
      const uint8_t* last = buf + got - 7;
      while (p <= last) {
        // memchr jumps to each occurrence of the first signature byte; after a mismatch the search
        // resumes one byte further on.
        p = static_cast<const uint8_t*>(std::memchr(p, signature[0], size_t(last - p) + 1));
        if (!p) break;
        if (std::memcmp(p, signature, 7) == 0) {
          found = p - buf;
          break;
        }
        ++p;
      }
    }
    std::free(buf);
    if (found < 0) return false;
    // archive_start is the signature's absolute offset. The encrypted-header threshold and the
    // comment search both count from it.
    archive_start = base + found;
    seek(archive_start, os::SeekBegin);
    if (read(marker, 7) != 7) return false;
  }
  // The first block must be the main header.
  if (read_header() <= 0 || current_type != BlockMain) return false;
  seek_next_block();
  // last_crc was computed by read_header over the header bytes taken. A mismatch is reported and
  // accepted only when tolerated.
  if (last_crc != main.head_crc) {
    if (!quiet_) reporter().ReportError(0, "%s", reporter().LoadText(MsgArchiveHeaderCorrupt));
    if (!tolerate_bad_main_crc) return false;
  }
  is_solid = main.flags & kMainSolid;
  has_comment = main.flags & kMainOldComment;
  encrypted_headers = main.flags & kMainEncryptedHeaders;
  // An encryption version above 36 is refused; only a non-quiet reader records a Warning.
  if (main.encrypt_version > 36) {
    if (!quiet_) reporter().set_exit_code(Warning);
    return false;
  }
  // Look ahead for a comment kept in a service block right after the main header.
  {
    // The look-ahead reads further headers, so the saver restores the file position and
    // current_pos and next_pos are put back. The caller's next read_header then starts at the
    // first block after the main header. current_type and service keep what the look-ahead read.
    int64_t saved_current = current_pos, saved_next = next_pos;
    FilePositionSaver saver(disk_);
    while (read_header() > 0) {
      if (current_type != BlockService) break;
      if (std::strcmp(service.name, "CMT") == 0) has_comment = true;
      seek_next_block();
    }
    current_pos = saved_current;
    next_pos = saved_next;
  }
  return true;
}

// A block that claims to end past the end of the file leaves the reader at the
// end, where the next header read reports the archive as cut short; a file
// system may refuse to move to such a position at all.
void Archive::seek_next_block() {
  // For example, next_pos 5000 in a 4000-byte file seeks to 4000.
  int64_t end = length();
  seek(next_pos < end ? next_pos : end, os::SeekBegin);
}

// Only the first damage is kept, with the offset of the header where it was met.
void Archive::note_damage(const char* what) {
  if (!damage_) {
    damage_ = what;
    damage_offset_ = current_pos;
  }
}

void Archive::normalise_attributes() {
  // For host_os above 2, the attributes are replaced by 0x10 for a directory and 0x20 otherwise.
  if (file.host_os > 2) file.attributes = is_directory() ? 0x10 : 0x20;
}

// Returns the header size of the first block of the wanted type. It returns 0 at an end block, on
// a failed read or on cancel.
int Archive::search_block(uint8_t type) {
  for (int count = 1;; ++count) {
    int size = read_header();
    if (size <= 0) return 0;
    if (current_type == type) return size;
    if (current_type == BlockEnd) return 0;
    seek_next_block();
    // A cancel is polled at count 128, 256 and so on, not at every block.
    if ((count & 127) == 0 && poll_cancel()) return 0;
  }
}

// Unlike search_block, an end block stops the search even while looking for a service block by
// name.
int Archive::search_service_block(const char* wanted) {
  for (int count = 1;; ++count) {
    int size = read_header();
    if (size <= 0 || current_type == BlockEnd) return 0;
    if (current_type == BlockService && std::strcmp(service.name, wanted) == 0) return size;
    seek_next_block();
    if ((count & 127) == 0 && poll_cancel()) return 0;
  }
}

int Archive::read_header() {
  if (!is_open()) return 0;  // closed after a wrong header password
  Reporter& rep = reporter();
  if (rep.failure()) return 0;
  // current_pos is where this header begins; next_pos and the damage offset are computed from it.
  current_pos = tell();
  // The main header starts at archive_start + 7, below the threshold, so is_archive always reads
  // it in plain form.
  bool encrypted = encrypted_headers && current_pos >= archive_start + 20;
  // A quiet reader asks nobody for the headers' password: it reads no further.
  if (encrypted && quiet_) return 0;
  if (encrypted) {
    // Each encrypted header is preceded by an 8-byte salt, and its key is derived from the
    // password and that salt.
    if (read(header_salt, 8) != 8) return 0;
    // The password is asked for once; later headers find it already in password_.
    if (!password_[0] && !rep.AskPassword(password_, file_name())) {
      // Without the password nothing of the archive can be read: the run
      // ends as a cancelled one.
      close();
      rep.fail(UserBreak);
      return 0;
    }
    header_key.set_key(password_, header_salt, main.encrypt_version >= 36, false, key_cache_);
  }
  HeaderReader r(disk_, encrypted ? &header_key : nullptr);

  // The base header is 7 bytes: CRC 2, type 1, flags 2, size 2.
  size_t got = r.fetch(7);
  if (got < 7) {
    // Nothing, or a base header cut short by the end of the file.
    int64_t size = length();
    // Reaching the file's end cleanly, with no bytes and both positions within the file, ends the
    // walk silently. A partial header, or a position past the end, counts as damage.
    if (got > 0 || current_pos > size || next_pos > size) {
      if (!quiet_) {
        rep.ReportError(0, "%s", rep.LoadText(MsgUnexpectedEnd));
        rep.set_exit_code(Warning);
      }
      note_damage("the file ends inside this header or before the data of the one before");
    }
    return 0;
  }
  uint16_t head_crc = r.get2();
  uint8_t type = r.get1();
  uint16_t flags = r.get2();
  uint16_t head_size = r.get2();
  // A size below 7 cannot even cover the base header just read.
  if (head_size < 7) {
    if (!quiet_) {
      rep.ReportError(0, rep.LoadText(MsgHeaderCorrupt), "???");
      rep.set_exit_code(CorruptData);
    }
    broken = true;
    note_damage("the header is shorter than a header can be");
    return 0;
  }
  // These blocks fetch only 6 more bytes, so the rest of the header is not taken and is left out
  // of the CRC. next_pos still steps over the whole head_size.
  if (type == BlockOldComment || (type == BlockMain && (flags & kMainOldComment)))
    r.fetch(6);
  else if (r.fetch(head_size - 7u) < head_size - 7u)
    note_damage("the file ends inside this header");
  // next_pos starts just past the header; packed data and long blocks extend it below.
  next_pos = current_pos + head_size;

  switch (type) {
    case BlockMain:
      main.head_crc = head_crc;
      main.type = type;
      main.flags = flags;
      main.head_size = head_size;
      main.reserved1 = r.get2();
      main.reserved2 = r.get4();
      main.encrypt_version = (flags & kMainEncryptVersion) ? r.get1() : 0;
      break;
    case BlockFile:
    case BlockService: {
      FileHeader& h = type == BlockFile ? file : service;
      h.head_crc = head_crc;
      h.type = type;
      h.flags = flags;
      h.head_size = head_size;
      uint32_t packed_low = r.get4();
      uint32_t unpacked_low = r.get4();
      h.host_os = r.get1();
      h.file_crc = r.get4();
      h.file_time = r.get4();
      h.unpack_version = r.get1();
      h.method = r.get1();
      h.name_size = r.get2();
      h.attributes = r.get4();
      uint32_t packed_high = 0, unpacked_high = 0;
      // Without large sizes, an unpacked size of 0xFFFFFFFF becomes 0x7FFFFFFF00000000.
      if (flags & kFileLargeSizes) {
        packed_high = r.get4();
        unpacked_high = r.get4();
      } else if (unpacked_low == 0xFFFFFFFFu) {
        unpacked_low = 0;
        unpacked_high = 0x7FFFFFFFu;
      }
      h.packed_size = int64_t((uint64_t(packed_high) << 32) | packed_low);
      h.unpacked_size = int64_t((uint64_t(unpacked_high) << 32) | unpacked_low);

      // The name field: at most 4095 bytes are looked at; the whole field is passed.
      size_t field = h.name_size;
      // raw holds 4095 bytes plus a terminator. The rest is skipped so the cursor stays on the
      // fields that follow the name.
      size_t taken = field < 4095 ? field : 4095;
      uint8_t raw[4096];
      r.get_bytes(raw, taken);
      r.skip(field - taken);
      raw[taken] = 0;
      copy_bounded(h.name, reinterpret_cast<const char*>(raw), kNameSize);
      h.wide_name[0] = 0;
      h.name_cut = false;

      if (type == BlockService) {
        // The header has 32 fixed bytes (7 base + 25). The service data fills what remains after
        // them, the name and an optional 8-byte salt. For example, head_size 60 with a 3-byte name
        // and no salt leaves 25 bytes.
        int64_t data = int64_t(head_size) - int64_t(field) - 32 - ((flags & kFileSalt) ? 8 : 0);
        h.service_data.set_length(0);
        if (data > 0) {
          h.service_data.set_length(size_t(data));
          r.get_bytes(h.service_data.data(), size_t(data));
        }
      } else {
        if (flags & kFileUnicode) {
          size_t length = std::strlen(reinterpret_cast<const char*>(raw));
          // strlen equal to taken means the field has no zero byte.
          if (length == taken) {
            // No zero byte: the field is UTF-8.
            utf8_to_wide(reinterpret_cast<const char*>(raw), h.wide_name, kNameSize);
            wide_to_narrow(h.wide_name, h.name, kNameSize);
            ansi_to_oem(h.name, h.name);
          } else {
            // The narrow name sits before the zero byte and the encoded wide name after it; the
            // narrow name is the base for copied runs.
            decode_unicode_name(raw + length + 1, taken - length - 1, h.name, h.wide_name);
          }
          // An empty decode clears kFileUnicode, so later code uses the narrow name.
          if (!h.wide_name[0]) h.flags &= uint16_t(~kFileUnicode);
        }
        // The name counts as cut when bytes were skipped or the name filled its buffer. A wide
        // name is cut when it reaches the decoder's kNameSize - 1 limit; a narrow name is cut when
        // raw is longer than copy_bounded can hold.
        h.name_cut = field > taken || ((h.flags & kFileUnicode)
                                           ? wide_length(h.wide_name) >= kNameSize - 1
                                           : std::strlen(reinterpret_cast<const char*>(raw)) >= kNameSize);
        // Before version 20, a directory is marked only by attribute 0x10. Setting the flag bits
        // makes is_directory see it.
        if (h.unpack_version < 20 && (h.attributes & 0x10)) h.flags |= kFileDirectoryMask;
        if (h.host_os >= 6) h.attributes = (h.flags & kFileDirectoryMask) == kFileDirectoryMask ? 0x10 : 0x20;
        backslash_names(h);
      }
      // The salt is read after the name and any service data.
      if (flags & kFileSalt) r.get_bytes(h.salt, 8);
      time_from_dos(h.modified, h.file_time);
      clear_time(h.created);
      clear_time(h.accessed);
      clear_time(h.archived);
      if (flags & kFileExtTime) read_extended_time(r, h);
      // A size that no file can have (negative, or past the largest position)
      // marks the header as unusable, like a block that does not move forward.
      if (h.packed_size < 0 || __builtin_add_overflow(next_pos, h.packed_size, &next_pos))
        next_pos = current_pos;

      // With kFileShortCrc, the CRC covers only the fields parsed so far, not everything fetched.
      uint16_t crc = r.crc((flags & kFileShortCrc) != 0);
      if (crc != head_crc) {
        // The header is still returned after the mark; only broken and the report show the
        // mismatch.
        if (type == BlockService) append_bounded(h.name, "- ???", kNameSize);
        broken = true;
        if (!quiet_) {
          rep.set_exit_code(Warning);
          rep.ReportError(0, rep.LoadText(MsgHeaderCorrupt), oem_to_ansi_static(h.name));
        }
      }
      break;
    }
    case BlockEnd:
      end.head_crc = head_crc;
      end.type = type;
      end.flags = flags;
      end.head_size = head_size;
      if (flags & kEndDataCrc) end.data_crc = r.get4();
      if (flags & kEndVolumeNumber) end.volume_number = r.get2();
      break;
    default:
      // An unknown block with kLongBlock carries a 4-byte data size, added so the block is stepped
      // over.
      if (flags & kLongBlock) next_pos += int64_t(r.get4());
      break;
  }

  // last_crc covers all bytes taken; is_archive and read_service_data compare it with the stored
  // CRC.
  last_crc = r.crc(false);
  current_type = type;

  if (encrypted) {
    // Adds the 8-byte salt and the padding fetched to fill whole 16-byte blocks. For example,
    // head_size 30 fetches 32 bytes, so next_pos = current_pos + 30 + 8 + 2.
    next_pos += 8 + int64_t(r.fetched() - r.total());
    if (head_crc != last_crc) {
      bool accepted = false;
      // A CRC mismatch on an end block is accepted only with kEndRevSpace set and the 7 bytes
      // before the current position all zero.
      if (type == BlockEnd && (flags & kEndRevSpace)) {
        int64_t here = tell();
        uint8_t tail[7] = {1};
        seek(here - 7, os::SeekBegin);
        if (read(tail, 7) == 7) {
          static const uint8_t zeros[7] = {};
          accepted = std::memcmp(tail, zeros, 7) == 0;
        }
        seek(here, os::SeekBegin);
      }
      // Closing the file makes every later read_header return 0 at its is_open check.
      if (!accepted) {
        rep.ReportError(0, rep.LoadText(MsgEncryptedCrcFailed), file_name());
        close();
        broken = true;
        rep.set_exit_code(CorruptData);
        return 0;
      }
    }
  }

  // A block that does not move forward would make search loops repeat forever; this also catches
  // the overflow case above.
  if (next_pos <= current_pos) {
    if (!quiet_) {
      rep.ReportError(0, rep.LoadText(MsgHeaderCorrupt), "???");
      rep.set_exit_code(CorruptData);
    }
    broken = true;
    note_damage("the header does not lead past itself");
    return 0;
  }
  // The count of header bytes taken, which is less than head_size when the file ended inside the
  // header.
  return int(r.total());
}
