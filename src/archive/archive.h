// Reader of the block format: the signature, the main header, file, service
// and end blocks, encrypted headers, and stepping over unknown blocks.
#pragma once
#include <cstdint>

#include "crypto/decryptor.h"
#include "sys/disk_file.h"
#include "sys/text.h"
#include "sys/times.h"

// The signature is kept masked: a plain copy inside the module would be found
// by the search before the appended archive.
constexpr uint8_t kSignatureMask = 0xA5;
constexpr uint8_t kMaskedSignature[7] = {'Q' ^ kSignatureMask, 'o' ^ kSignatureMask,  'x' ^ kSignatureMask,
                                         '!' ^ kSignatureMask, 0x1A ^ kSignatureMask, 0x07 ^ kSignatureMask,
                                         0x00 ^ kSignatureMask};
void archive_signature(uint8_t out[7]);
constexpr int64_t kSignatureScanSize = 0x80000 - 16;

enum BlockType : uint8_t {
  BlockMain = 0x73,
  BlockFile = 0x74,
  BlockOldComment = 0x75,
  BlockOldAuthenticity = 0x76,
  BlockOldAuthenticity2 = 0x79,
  BlockService = 0x7A,
  BlockEnd = 0x7B,
};

// Main header flags.
constexpr uint16_t kMainOldComment = 0x0002;
constexpr uint16_t kMainSolid = 0x0008;
constexpr uint16_t kMainNewNumbering = 0x0010;
constexpr uint16_t kMainEncryptedHeaders = 0x0080;
constexpr uint16_t kMainEncryptVersion = 0x0200;

// File and service block flags.
constexpr uint16_t kFileSplitBefore = 0x0001;
constexpr uint16_t kFileSplitAfter = 0x0002;
constexpr uint16_t kFileEncrypted = 0x0004;
constexpr uint16_t kFileShortCrc = 0x0008;
constexpr uint16_t kFileSolid = 0x0010;
constexpr uint16_t kFileDirectoryMask = 0x00E0;
constexpr uint16_t kFileLargeSizes = 0x0100;
constexpr uint16_t kFileUnicode = 0x0200;
constexpr uint16_t kFileSalt = 0x0400;
constexpr uint16_t kFileVersion = 0x0800;
constexpr uint16_t kFileExtTime = 0x1000;
constexpr uint16_t kLongBlock = 0x8000;

// End block flags.
constexpr uint16_t kEndNextVolume = 0x0001;
constexpr uint16_t kEndDataCrc = 0x0002;
constexpr uint16_t kEndRevSpace = 0x0004;
constexpr uint16_t kEndVolumeNumber = 0x0008;

constexpr uint8_t kMethodStored = 0x30;

struct MainHeader {
  uint16_t head_crc = 0;
  uint8_t type = 0;
  uint16_t flags = 0;
  uint16_t head_size = 0;
  uint16_t reserved1 = 0;
  uint32_t reserved2 = 0;
  uint8_t encrypt_version = 0;
};

struct FileHeader {
  uint16_t head_crc = 0;
  uint8_t type = 0;
  uint16_t flags = 0;
  uint16_t head_size = 0;
  int64_t packed_size = 0;
  int64_t unpacked_size = 0;
  uint8_t host_os = 0;
  uint32_t file_crc = 0;
  uint32_t file_time = 0;
  uint8_t unpack_version = 0;
  uint8_t method = 0;
  uint16_t name_size = 0;
  uint32_t attributes = 0;
  char name[kNameSize] = {};
  char16_t wide_name[kNameSize] = {};
  // The name in the header did not fit the name buffers: what they hold is a
  // cut name that no entry may be written under.
  bool name_cut = false;
  ByteArray service_data;
  uint8_t salt[8] = {};
  TimeRecord modified, created, accessed, archived;
};

struct EndHeader {
  uint16_t head_crc = 0;
  uint8_t type = 0;
  uint16_t flags = 0;
  uint16_t head_size = 0;
  uint32_t data_crc = 0;
  uint16_t volume_number = 0;
};

// An archive file (the module itself, or one volume of a set) and the block
// last read from it. It reads through the DiskFile it holds, which is recorded
// in the run's `registry`; what it meets it tells the run's `reporter`.
class Archive {
 public:
  Archive(Reporter& reporter, FileRegistry& registry) : disk_(reporter, registry) {}
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // The password of encrypted headers and service data is kept in the
  // caller's 128-byte buffer when one is given, so that a password asked for
  // the headers serves the entries too.
  void use_password(char* buffer) { password_ = buffer ? buffer : own_password_; }
  char* password() { return password_; }
  // Keys for the headers and the data come from the run's cache (null: each
  // is derived anew).
  void use_key_cache(KeyCache* cache) { key_cache_ = cache; }
  KeyCache* key_cache() const { return key_cache_; }

  // The file underneath, for readers that take a DiskFile.
  DiskFile& disk() { return disk_; }
  Reporter& reporter() const { return disk_.reporter(); }
  FileRegistry& registry() const { return disk_.registry(); }
  bool open_file(const char* name, const char16_t* wide) { return disk_.open_file(name, wide); }
  bool open_logged(const char* name, const char16_t* wide) { return disk_.open_logged(name, wide); }
  bool close() { return disk_.close(); }
  bool is_open() const { return disk_.is_open(); }
  int32_t read(void* buffer, int32_t size) { return disk_.read(buffer, size); }
  bool seek(int64_t offset, int origin) { return disk_.seek(offset, origin); }
  int64_t tell() { return disk_.tell(); }
  int64_t length() { return disk_.length(); }
  const char* file_name() const { return disk_.file_name(); }
  const char16_t* file_wide_name() const { return disk_.file_wide_name(); }
  void set_share_write(bool share) { disk_.set_share_write(share); }
  void set_report_errors(bool report) { disk_.set_report_errors(report); }

  bool open_archive(const char* name, const char16_t* wide);
  bool is_archive(bool tolerate_bad_main_crc);
  // A volume that is no archive fails the run with FatalError: false.
  bool check_archive(bool tolerate_bad_main_crc);
  // The size of the block's header, or 0 at the end, after damage, or when
  // the run failed (a refused password for encrypted headers, a file that
  // could not be read, a cancel).
  int read_header();
  void seek_next_block();
  int search_block(uint8_t type);
  int search_service_block(const char* name);
  bool is_directory() const { return (file.flags & kFileDirectoryMask) == kFileDirectoryMask; }
  bool is_volume_label() const { return file.host_os <= 2 && (file.attributes & 0x08); }
  void normalise_attributes();

  // Quiet: damage found while reading is not reported and sets no exit code;
  // the first damage is kept (what, and the header's offset) for the caller.
  void set_quiet(bool quiet) { quiet_ = quiet; }
  const char* damage() const { return damage_; }
  int64_t damage_offset() const { return damage_offset_; }

  uint8_t marker[7] = {};
  int64_t archive_start = 0;
  MainHeader main;
  bool is_solid = false, has_comment = false, encrypted_headers = false;
  uint8_t current_type = 0;
  int64_t current_pos = 0, next_pos = 0;
  FileHeader file, service;
  EndHeader end;
  uint16_t last_crc = 0;
  bool broken = false;
  Decryptor header_key;
  uint8_t header_salt[8] = {};

 private:
  void note_damage(const char* what);
  // Lets the window breathe during a long search; true once the user has
  // cancelled (the run fails with UserBreak).
  bool poll_cancel();

  DiskFile disk_;
  bool quiet_ = false;
  const char* damage_ = nullptr;
  int64_t damage_offset_ = 0;
  char own_password_[128] = {};
  char* password_ = own_password_;
  KeyCache* key_cache_ = nullptr;
};
