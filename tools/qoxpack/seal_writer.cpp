/*
 * Finds the fixed-size seal record in an installer's module image and fills it with the archive's
 * offset, length and CRC-32. ELF is tried first, by walking the section headers to the section
 * that has the seal's name. PE is tried second, by reading the resources for an RCDATA entry
 * numbered 200 whose data is exactly one record long. Sealing refuses an archive that is outside
 * the file or overlaps the record, and for PE it then rewrites the header checksum.
 */
#include "qoxpack/seal_writer.h"

#include <cstring>
#include <string>

#include "archive/seal.h"
#include "crypto/crc32.h"
#include "platform/os_seal.h"
#include "qoxpack/pe_resources.h"
#include "sys/bytes.h"

namespace qoxpack {

namespace {

constexpr uint32_t kSealResource = 200;  // IDR_SEAL of res/resource.h

// The fields of the ELF header and of a section header that the search
// needs, at their places in the two classes.
struct ElfFields {
  size_t header_size, word;
  size_t shoff, shentsize, shnum, shstrndx;
  size_t sh_size, sh_name, sh_type, sh_offset, sh_bytes;
};
constexpr ElfFields kElf32 = {52, 4, 32, 46, 48, 50, 40, 0, 4, 16, 20};
constexpr ElfFields kElf64 = {64, 8, 40, 58, 60, 62, 64, 0, 4, 24, 32};
constexpr uint32_t kProgbits = 1;

// Subtracting instead of adding keeps at + n from overflowing: with 100 bytes, at 90 and n 20 fail
// because 20 > 100 - 90.
bool inside(const std::vector<uint8_t>& b, uint64_t at, uint64_t n) {
  return at <= b.size() && n <= b.size() - at;
}

uint64_t word_at(const uint8_t* p, size_t word) {
  return word == 8 ? load_le64(p) : load_le32(p);
}

bool find_elf_record(const std::vector<uint8_t>& f, size_t& offset) {
  // Byte 5 must be 1, so only little-endian images pass; byte 4, the class, chooses between the
  // 32-bit and 64-bit field places below.
  if (f.size() < 6 ||
      std::memcmp(f.data(),
                  "\x7f"
                  "ELF",
                  4) != 0 ||
      f[5] != 1)
    return false;
  const ElfFields* fields = f[4] == 1 ? &kElf32 : f[4] == 2 ? &kElf64 : nullptr;
  if (!fields || f.size() < fields->header_size) return false;
  const ElfFields& e = *fields;
  uint64_t shoff = word_at(&f[e.shoff], e.word);
  uint64_t entsize = load_le16(&f[e.shentsize]), count = load_le16(&f[e.shnum]);
  uint64_t names = load_le16(&f[e.shstrndx]);
  // Each section header must be long enough to hold every field read from it, the name table's
  // index must exist, and the whole header table must lie inside the file; entsize and count both
  // come from 16-bit fields, so their product cannot overflow.
  if (entsize < e.sh_size || names >= count || !inside(f, shoff, entsize * count)) return false;
  auto section = [&](uint64_t i) { return &f[shoff + i * entsize]; };
  uint64_t names_at = word_at(section(names) + e.sh_offset, e.word);
  uint64_t names_size = word_at(section(names) + e.sh_bytes, e.word);
  if (!inside(f, names_at, names_size)) return false;
  const std::string wanted(os::kSealSectionName);
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* s = section(i);
    uint64_t name = load_le32(s + e.sh_name);
    // The name is compared together with its terminating zero, so a longer name that only begins
    // with the wanted one is skipped.
    if (name >= names_size || names_size - name < wanted.size() + 1) continue;
    if (std::memcmp(&f[names_at + name], wanted.c_str(), wanted.size() + 1) != 0) continue;
    // The first section with the wanted name decides the result: a wrong type, a size below one
    // record or a range outside the file returns false without searching further.
    uint64_t at = word_at(s + e.sh_offset, e.word), size = word_at(s + e.sh_bytes, e.word);
    // The record opens the section; a sanitizer build pads it behind the record.
    if (load_le32(s + e.sh_type) != kProgbits || size < kSealRecordSize || !inside(f, at, size))
      return false;
    offset = size_t(at);
    return true;
  }
  return false;
}

bool find_pe_record(const std::vector<uint8_t>& f, size_t& offset) {
  std::vector<Resource> resources;
  std::string error;
  if (!read_resources(f, resources, error)) return false;
  for (const Resource& r : resources) {
    if (r.type.name.empty() && r.type.id == kResourceData && r.name.name.empty() &&
        r.name.id == kSealResource && r.data.size() == kSealRecordSize) {
      offset = r.file_offset;
      return true;
    }
  }
  return false;
}

// The header checksum's place: in the optional header, at the same offset
// for PE32 and PE32+.
size_t pe_checksum_offset(const std::vector<uint8_t>& f) {
  // The 32-bit value at 0x3C locates the PE signature; its 4 bytes plus the 20-byte file header
  // lead to the optional header, and CheckSum lies 64 bytes into it.
  return size_t(load_le32(&f[0x3C])) + 24 + 64;
}

}  // namespace

SealPlace find_seal_record(const std::vector<uint8_t>& image, size_t& offset) {
  if (find_elf_record(image, offset)) return SealPlace::Elf;
  if (find_pe_record(image, offset)) return SealPlace::Pe;
  return SealPlace::None;
}

bool seal_installer(std::vector<uint8_t>& installer, uint64_t offset, uint64_t length) {
  size_t at = 0;
  SealPlace place = find_seal_record(installer, at);
  // With the record at 1000, an archive starting at 900 and longer than 100 bytes overlaps it and
  // is refused, so the CRC never covers the bytes it is written into.
  if (place == SealPlace::None || !inside(installer, offset, length) ||
      (offset < at + kSealRecordSize && at < offset + length))
    return false;
  Seal seal;
  seal.offset = offset;
  seal.length = length;
  seal.crc = crc32_of(installer.data() + offset, size_t(length));
  encode_seal(seal, &installer[at]);
  if (place == SealPlace::Pe) {
    size_t checksum = pe_checksum_offset(installer);
    // Computed after encode_seal, so the checksum covers the record's new bytes.
    store_le32(&installer[checksum], pe_checksum(installer, checksum));
  }
  return true;
}

}  // namespace qoxpack
