/*
 * Renames or moves one entry, both names first put into the system's form.
 */
#include <stdio.h>

#include "platform/posix/posix_path.h"
#include "sys/fs.h"

bool move_file(const char* from, const char* to) {
  std::string a = posix::system_name(from, nullptr), b = posix::system_name(to, nullptr);
  return ::rename(a.c_str(), b.c_str()) == 0;
}
