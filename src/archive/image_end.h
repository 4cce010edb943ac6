// Where the executable image of a module file ends. A Linux module (ELF) is
// larger than the search window, so searches in it start behind the image;
// for any other file they start at the beginning.
#pragma once
#include <cstdint>

class DiskFile;

// 0 unless the file begins with a little-endian ELF header (32- or 64-bit);
// never more than the file's length. The file's position is unchanged.
int64_t image_end(DiskFile& file);
