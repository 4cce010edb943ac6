// POSIX file systems carry no security descriptors of this kind; the callers
// do not get here (they check uses_wide_api first), but the seam must link.
#include "platform/os_security.h"

namespace os {

bool enable_restore_privileges() {
  return false;
}

bool set_file_security(const char*, const char16_t*, const void*, size_t, bool) {
  return false;
}

}  // namespace os
