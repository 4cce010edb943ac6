#include <windows.h>

#include "platform/win32/beneath_win32.h"
#include "sys/fs.h"

bool move_file(const char* from, const char* to) {
  win32::Beneath from_at(from, nullptr), to_at(to, nullptr);
  return from_at.ok() && to_at.ok() && MoveFileA(from, to) != 0;
}
