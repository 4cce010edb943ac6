#include <sys/statvfs.h>

#include "platform/os_space.h"

namespace os {

int64_t free_space(const char* folder) {
  struct statvfs st;
  if (!folder || !*folder || statvfs(folder, &st) != 0) return -1;
  // f_bavail, not f_bfree: the blocks reserved for the superuser are not ours
  // unless we are it, and statvfs reports them apart.
  return int64_t(st.f_bavail) * int64_t(st.f_frsize ? st.f_frsize : st.f_bsize);
}

}  // namespace os
