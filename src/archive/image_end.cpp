#include "archive/image_end.h"

#include <cstring>

#include "sys/bytes.h"
#include "sys/disk_file.h"

namespace {

// An offset field: 4 or 8 bytes by the class.
uint64_t word_at(const uint8_t* p, int word) {
  return word == 8 ? load_le64(p) : load_le32(p);
}

// The fields that bound the image, at their places in the two ELF classes.
// The section header table usually comes last in the file, but a segment may
// reach further, so both are looked at.
struct ElfLayout {
  int header_size;
  int word;  // size of an offset field
  int phoff, shoff, phentsize, phnum, shentsize, shnum;
  int ph_size, p_offset, p_filesz;
};
constexpr ElfLayout kElf32 = {52, 4, 28, 32, 42, 44, 46, 48, 32, 4, 16};
constexpr ElfLayout kElf64 = {64, 8, 32, 40, 54, 56, 58, 60, 56, 8, 32};
constexpr int kMaxHeader = 64;
constexpr int kMaxProgramHeader = 56;
constexpr uint64_t kMaxProgramHeaders = 256;  // a real module has about ten

}  // namespace

int64_t image_end(DiskFile& file) {
  FilePositionSaver saver(file);
  uint8_t h[kMaxHeader];
  file.seek(0, os::SeekBegin);
  int32_t got = file.read(h, kMaxHeader);
  constexpr uint8_t kMagic[4] = {0x7f, 'E', 'L', 'F'};
  // Byte 4 is the class (1: 32-bit, 2: 64-bit), byte 5 the byte order (1: little-endian).
  if (got < 6 || std::memcmp(h, kMagic, 4) != 0 || h[5] != 1) return 0;
  const ElfLayout* layout = h[4] == 1 ? &kElf32 : h[4] == 2 ? &kElf64 : nullptr;
  if (!layout || got < layout->header_size) return 0;
  const ElfLayout& l = *layout;
  int64_t size = file.length();
  uint64_t end = word_at(h + l.shoff, l.word) + uint64_t(load_le16(h + l.shnum)) * load_le16(h + l.shentsize);
  uint64_t phoff = word_at(h + l.phoff, l.word), phentsize = load_le16(h + l.phentsize),
           phnum = load_le16(h + l.phnum);
  if (phentsize >= uint64_t(l.ph_size) && phnum <= kMaxProgramHeaders) {
    for (uint64_t i = 0; i < phnum; ++i) {
      uint64_t at = phoff + i * phentsize;
      if (at >= uint64_t(size)) break;
      uint8_t ph[kMaxProgramHeader];
      if (!file.seek_raw(int64_t(at), os::SeekBegin) || file.read(ph, l.ph_size) != l.ph_size) break;
      uint64_t seg_end = word_at(ph + l.p_offset, l.word) + word_at(ph + l.p_filesz, l.word);
      if (seg_end > end) end = seg_end;
    }
  }
  return end > uint64_t(size) ? size : int64_t(end);
}
