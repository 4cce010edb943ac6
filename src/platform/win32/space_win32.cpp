#include <windows.h>

#include <string>

#include "platform/os_space.h"
#include "platform/win32/beneath_win32.h"

namespace os {

int64_t free_space(const char* folder) {
  if (!folder || !*folder) return -1;
  std::wstring path = win32::wide_name_of(folder, nullptr);
  ULARGE_INTEGER available;
  // The bytes available to this caller: a disk quota counts.
  if (!GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr)) return -1;
  return int64_t(available.QuadPart);
}

}  // namespace os
