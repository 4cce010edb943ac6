// OEM <-> ANSI code page conversions by the system's tables.
#include <windows.h>

#include <cstring>

#include "sys/text.h"

// Both conversions keep one byte per character, so a result never outgrows
// its source; the Buff forms bound them by the destination's size.
void oem_to_ansi(const char* src, char* dest, size_t size) {
  if (size == 0) return;
  size_t n = std::strlen(src);
  if (n > size - 1) n = size - 1;
  OemToCharBuffA(src, dest, DWORD(n));
  dest[n] = 0;
}

const char* oem_to_ansi_static(const char* src) {
  static char buffer[kNameSize];
  oem_to_ansi(src, buffer, sizeof buffer);
  return buffer;
}

void ansi_to_oem(const char* src, char* dest, size_t size) {
  if (size == 0) return;
  size_t n = std::strlen(src);
  if (n > size - 1) n = size - 1;
  CharToOemBuffA(src, dest, DWORD(n));
  dest[n] = 0;
}
