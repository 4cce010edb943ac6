// The pipe between an entry's packed data in the archive and its output:
// limits reads to the entry, follows it into the next volume, decrypts, and
// on the way out writes, counts and checksums the unpacked bytes.
#pragma once
#include <cstdint>

#include "crypto/decryptor.h"
#include "decode/decoder_io.h"

class Archive;
class DiskFile;
struct FileHeader;

class PackedStream final : public DecoderIo {
 public:
  void reset();
  void setFiles(Archive* in, DiskFile* out) {
    if (in) input = in;
    if (out) output = out;
  }
  void setMemoryOutput(uint8_t* buffer, int64_t capacity) {
    memory_output = true;
    memory_pos = buffer;
    memory_left = capacity;
  }
  void setDecryption(const char* password, int encryption_version, bool version_flag, const uint8_t* salt);
  int32_t readPacked(uint8_t* buffer, int32_t count) override;
  void writeUnpacked(const uint8_t* data, size_t length) override;
  void copyStored(int64_t size);

  bool memory_output = false;
  uint8_t* memory_pos = nullptr;
  int64_t memory_left = 0;
  const uint8_t* last_write = nullptr;
  size_t last_write_size = 0;
  int64_t packed_left = 0;
  bool show_progress = true;
  bool no_output = false;
  bool no_unpacked_crc = false;
  Archive* input = nullptr;
  DiskFile* output = nullptr;
  const FileHeader* crc_header = nullptr;
  Decryptor decryptor;
  int decrypt_level = 0;
  char command = 0;
  bool volume_continues = false;
  bool volume_failed = false;
  int64_t archive_size = 0;
  int64_t packed_read = 0;
  int64_t unpacked_written = 0;
  uint32_t unpacked_crc = 0xFFFFFFFFu;
  uint32_t packed_crc = 0xFFFFFFFFu;
};
