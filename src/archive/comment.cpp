/*
 * Reads the archive comment that serves as the installer script, and the data of service blocks.
 * ReadArchiveComment opens the archive, then read_comment finds the CMT service block after the
 * main header without moving the file position. read_service_data unpacks the block into memory or
 * a DiskFile and checks its CRC. UTF-16 or BOM-marked text goes through unicode_comment_text;
 * other text is converted from the ANSI code page.
 */
#include "archive/comment.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "archive/archive.h"
#include "archive/packed_stream.h"
#include "decode/decoder.h"
#include "platform/os_text.h"
#include "sys/error.h"
#include "sys/report.h"

namespace {

// A Unicode comment (UTF-16, or UTF-8 behind a byte-order mark) as UTF-8.
// Where the ANSI code page is not UTF-8 itself the text keeps a leading mark,
// so that the script and the front end know to read it as UTF-8 rather than
// squeeze it through a code page that may lack its characters.
void unicode_comment_text(Archive& arc, ByteArray& text, const WideArray& wide) {
  bool lead[256];
  // The mark is kept unless the ANSI code page is UTF-8 itself.
  bool mark = os::ansi_code_page(lead) != os::AnsiKind::Utf8;
  if (arc.service.attributes & 0x01) {
    WideArray w;
    w.append(wide.data(), wide.length());
    w.push(0);
    // A UTF-16 unit yields at most three UTF-8 bytes, plus one byte for the terminator.
    size_t room = w.length() * 3 + 1;
    ByteArray utf8;
    utf8.set_length(room);
    wide_to_utf8(w.data(), reinterpret_cast<char*>(utf8.data()), room);
    text.set_length(0);
    if (mark) text.append(reinterpret_cast<const uint8_t*>(kUtf8Bom), 3);
    text.append(utf8.data(), std::strlen(reinterpret_cast<const char*>(utf8.data())));
  } else if (!mark) {
    ByteArray rest;
    rest.append(text.data() + 3, text.length() - 3);
    text.set_length(0);
    text.append(rest.data(), rest.length());
  }
}

}  // namespace

char* ReadArchiveComment(Reporter& reporter, FileRegistry& files, const char* file_name, int* length,
                         KeyCache* keys) {
  // read_header returns 0 while the reporter holds a failure, so an earlier failure must not carry
  // over.
  reporter.reset_error_state();
  *length = 0;
  Archive arc(reporter, files);
  arc.use_key_cache(keys);
  if (!arc.open_archive(file_name, nullptr)) return nullptr;
  ByteArray text;
  WideArray wide;
  // A missing or empty comment gives null with length 0.
  if (!read_comment(arc, text, &wide) || text.length() == 0) return nullptr;
  // Attribute bit 0x01 marks a UTF-16 comment.
  bool utf16 = arc.service.attributes & 0x01;
  if (utf16 || starts_with_utf8_bom(reinterpret_cast<const char*>(text.data()), text.length())) {
    unicode_comment_text(arc, text, wide);
  } else {
    std::string core = os::ansi_text_to_core(reinterpret_cast<const char*>(text.data()), text.length());
    text.set_length(0);
    text.append(reinterpret_cast<const uint8_t*>(core.data()), core.size());
  }
  if (text.length() == 0) return nullptr;
  char* copy = static_cast<char*>(checked_alloc(text.length() + 1));
  std::memcpy(copy, text.data(), text.length());
  copy[text.length()] = 0;
  *length = int(text.length());
  return copy;
}

bool read_comment(Archive& arc, ByteArray& text, WideArray* wide) {
  if (!arc.has_comment) return false;
  FilePositionSaver saver(arc.disk());
  if (arc.main.flags & kMainOldComment) {
    arc.seek(arc.archive_start + 20, os::SeekBegin);
    arc.read_header();
    // An old-style comment makes this return false whatever the header read finds.
    return false;  // old-style comments are not taken
  }
  // The search starts just past the main header: 7 signature bytes plus its head_size.
  arc.seek(arc.archive_start + 7 + arc.main.head_size, os::SeekBegin);
  if (arc.search_service_block("CMT") <= 0) return false;
  if (!read_service_data(arc, &text, nullptr)) return false;
  if (arc.service.attributes & 0x01) {
    // UTF-16 comment: to the ANSI code page, cut at the first zero byte.
    size_t units = text.length() / 2;
    WideArray w;
    w.set_length(units + 1);
    le_bytes_to_wide(text.data(), w.data(), units);
    w[units] = 0;
    size_t room = units * 4 + 1;
    ByteArray narrow;
    narrow.set_length(room);
    wide_to_narrow(w.data(), reinterpret_cast<char*>(narrow.data()), room);
    size_t n = std::strlen(reinterpret_cast<const char*>(narrow.data()));
    text.set_length(0);
    text.append(narrow.data(), n);
    if (wide) {
      wide->set_length(0);
      wide->append(w.data(), wide_length(w.data()));
    }
  } else if (wide) {
    ByteArray z;
    z.append(text.data(), text.length());
    z.push(0);
    wide->set_length(text.length() + 1);
    narrow_to_wide(reinterpret_cast<const char*>(z.data()), wide->data(), wide->length());
    wide->set_length(wide_length(wide->data()));
  }
  return text.length() > 0;
}

bool read_service_data(Archive& arc, ByteArray* array, DiskFile* file) {
  FileHeader& h = arc.service;
  Reporter& rep = arc.reporter();
  // A header whose CRC failed is not unpacked.
  if (arc.last_crc != h.head_crc) {
    rep.set_exit_code(CorruptData);
    return false;
  }
  // Other methods or versions give false without setting an exit code.
  if (h.method < 0x30 || h.method > 0x35 || h.unpack_version > 36) return false;
  // Zero packed bytes with no continuation in the next volume means nothing to unpack; the array
  // is left untouched.
  if (uint32_t(h.packed_size) == 0 && !(h.flags & kFileSplitAfter)) return true;

  // Data held in memory is bounded: no real comment or descriptor comes near it.
  constexpr uint32_t kMaxMemoryData = 256u << 20;
  // Only data bound for memory is capped; data going to a file is not.
  if (!file && uint32_t(h.unpacked_size) > kMaxMemoryData) {
    rep.set_exit_code(CorruptData);
    return false;
  }

  EntryUnpack how;
  how.size = uint32_t(h.unpacked_size);
  if (!file) {
    array->set_length(size_t(how.size));
    how.memory = array->data();
  }
  how.file = file;
  how.show_progress = false;
  if (h.flags & kFileEncrypted) {
    if (!arc.password()[0]) return false;
    how.password = arc.password();
  }
  PackedStream stream(rep);
  std::unique_ptr<Decoder> decoder;
  if (h.method != kMethodStored) {
    decoder = std::make_unique<Decoder>(stream);
    decoder->initialise();
  }
  unpack_entry(stream, decoder.get(), arc, h, how);
  if (stream.write_failed()) return false;
  // The stream's running CRC is complemented before the comparison; on a mismatch, memory output
  // is released.
  if (~stream.unpacked_crc() != h.file_crc) {
    rep.set_exit_code(CorruptData);
    if (array && !file) array->release();
    return false;
  }
  return true;
}
