// The pipe between an entry's packed data in the archive and its output:
// limits reads to the entry, follows it into the next volume, decrypts, and
// on the way out writes, counts and checksums the unpacked bytes.
//
// Its state belongs to one entry at a time: begin_entry sets all of it, and a
// switch to the next volume moves it on with continue_entry. Nothing else
// writes it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "crypto/decryptor.h"
#include "decode/decoder_io.h"

class Archive;
class Decoder;
class DiskFile;
struct FileHeader;
class Reporter;

// What to do with one entry's data.
struct EntryUnpack {
  DiskFile* file = nullptr;        // the output file, or
  uint8_t* memory = nullptr;       // a buffer of `size` bytes; with neither the data is decoded and dropped
  int64_t size = 0;                // unpacked bytes wanted
  const char* password = nullptr;  // for an encrypted entry
  bool solid = false;              // the decoder goes on from the previous entry
  bool check_crc = true;           // false: no checksum (an entry decoded only for the solid state)
  bool show_progress = true;
  const char* shown_name = nullptr;  // the name messages about the entry use
};

class PackedStream final : public DecoderIo {
 public:
  // Progress, the window's breathing and the user's cancel go to `reporter`.
  explicit PackedStream(Reporter& reporter) : reporter_(reporter) {}

  // Starts the entry of block `h` (arc.file or arc.service, which a volume
  // switch refills) whose packed data begins at the archive's position.
  void begin_entry(Archive& arc, const FileHeader& h, const EntryUnpack& how);
  // The entry goes on in a new volume, with the block `h` found there.
  void continue_entry(const FileHeader& h, int64_t archive_size);

  int32_t readPacked(uint8_t* buffer, int32_t count) override;
  void writeUnpacked(const uint8_t* data, size_t length) override;
  void copy_stored(int64_t size);

  // The running checksums (complemented at the end by whoever compares them).
  uint32_t unpacked_crc() const { return unpacked_crc_; }
  uint32_t packed_crc() const { return packed_crc_; }
  // Whether the entry's data goes on in the next volume.
  bool continues_in_volume() const { return volume_continues_; }
  // A needed volume could not be opened: the rest of the archive is lost.
  bool volume_failed() const { return volume_failed_; }
  // The output could not be written (the user was asked and gave up), or the
  // user cancelled the run: no more data is read or written, and the decoder
  // ends at its next read. The run ends by the caller's decision.
  bool write_failed() const { return write_failed_; }
  bool cancelled() const { return cancelled_; }
  // The entry's name as messages show it (null: the header's own name).
  const char* shown_name() const { return shown_name_; }

 private:
  // Lets the user's window breathe and notices a cancel; quiet during the
  // first 100 ms after its first call.
  void poll_cancel();
  // The entry's bytes written so far of its size, for the user's progress.
  void report_progress();

  Reporter& reporter_;
  Archive* input_ = nullptr;
  const char* shown_name_ = nullptr;
  const FileHeader* header_ = nullptr;
  DiskFile* output_ = nullptr;
  uint8_t* memory_pos_ = nullptr;
  int64_t memory_left_ = 0;
  bool memory_output_ = false;
  bool show_progress_ = true;
  bool check_crc_ = true;
  Decryptor decryptor_;
  int decrypt_level_ = 0;
  bool volume_continues_ = false;
  bool volume_failed_ = false;
  bool write_failed_ = false;
  bool cancelled_ = false;
  bool poll_started_ = false;
  uint32_t poll_reference_ = 0;
  int64_t packed_left_ = 0;
  int64_t archive_size_ = 0;
  int64_t packed_read_ = 0;
  int64_t unpacked_written_ = 0;
  uint32_t unpacked_crc_ = 0xFFFFFFFFu;
  uint32_t packed_crc_ = 0xFFFFFFFFu;
};

// Unpacks one entry, a file or a service block, through `stream`: stored data
// is copied, packed data goes through `decoder`, which was made on `stream`
// (null for a stored entry).
void unpack_entry(PackedStream& stream, Decoder* decoder, Archive& arc, const FileHeader& h,
                  const EntryUnpack& how);
