// Placeholder until the file-system layer lands.
#include "sys/fs.h"

bool set_file_attributes(const char*, const char16_t*, uint32_t) { return false; }
