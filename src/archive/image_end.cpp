#include "archive/image_end.h"

#include <cstring>

#include "sys/disk_file.h"

namespace {

uint64_t le(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

}  // namespace

int64_t image_end(DiskFile& file) {
  FilePositionSaver saver(file);
  uint8_t h[64];
  file.seek(0, os::SeekBegin);
  if (file.read(h, sizeof h) != int32_t(sizeof h)) return 0;
  if (std::memcmp(h,
                  "\x7f"
                  "ELF",
                  4) != 0 ||
      h[4] != 2 || h[5] != 1)
    return 0;
  uint64_t end = le(h + 40, 8) + le(h + 60, 2) * le(h + 58, 2);  // section headers
  uint64_t phoff = le(h + 32, 8), phentsize = le(h + 54, 2), phnum = le(h + 56, 2);
  if (phentsize < 56 || phnum > 256) return int64_t(end);
  for (uint64_t i = 0; i < phnum; ++i) {
    uint8_t ph[56];
    file.seek(int64_t(phoff + i * phentsize), os::SeekBegin);
    if (file.read(ph, sizeof ph) != int32_t(sizeof ph)) break;
    uint64_t seg_end = le(ph + 8, 8) + le(ph + 32, 8);  // p_offset + p_filesz
    if (seg_end > end) end = seg_end;
  }
  int64_t size = file.length();
  return end > uint64_t(size) ? size : int64_t(end);
}
