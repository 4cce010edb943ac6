/*
 * Moves a file after resolving both names through win32::Beneath, failing when either does not
 * resolve, and uses the ANSI forms when wide calls are off.
 */
#include <windows.h>

#include "platform/os_file.h"
#include "platform/win32/beneath_win32.h"
#include "platform/win32/text_win32.h"
#include "sys/fs.h"

bool move_file(const char* from, const char* to) {
  win32::Beneath from_at(from, nullptr), to_at(to, nullptr);
  if (!from_at.ok() || !to_at.ok()) return false;
  if (os::uses_wide_api()) return MoveFileW(from_at.path(), to_at.path()) != 0;
  return MoveFileA(win32::wide_to_ansi(from_at.path()).c_str(), win32::wide_to_ansi(to_at.path()).c_str()) !=
         0;
}
