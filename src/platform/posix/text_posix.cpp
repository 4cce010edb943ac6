// On Linux the ANSI code page of the format is UTF-8.
#include <string>

#include "platform/os_text.h"
#include "sys/text.h"

bool narrow_to_wide(const char* src, char16_t* dest, size_t units) {
  if (units == 0) return false;
  utf8_to_wide(src, dest, units);
  return true;
}

bool wide_to_narrow(const char16_t* src, char* dest, size_t bytes) {
  return wide_to_utf8(src, dest, bytes);
}

std::string os::ansi_text_to_core(const char* text, size_t length) {
  return std::string(text, length);
}

void os::cut_unsafe_start_as_ansi(const char*, char*) {}
