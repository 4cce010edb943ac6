// OEM code page <-> the core's narrow strings (UTF-8) by the system's tables.
#include <windows.h>

#include <cstring>
#include <string>

#include "platform/win32/text_win32.h"
#include "sys/text.h"

// A name stored in the OEM code page keeps its characters, a double-byte one
// included; the result is cut at a whole character when it outgrows `size`.
void oem_to_ansi(const char* src, char* dest, size_t size) {
  if (size == 0) return;
  std::wstring wide;
  int n = MultiByteToWideChar(CP_OEMCP, 0, src, -1, nullptr, 0);
  if (n > 1) {
    wide.assign(size_t(n), L'\0');
    MultiByteToWideChar(CP_OEMCP, 0, src, -1, wide.data(), n);
    wide.resize(size_t(n - 1));
  }
  // dest may be src: the result is built apart.
  std::string out(size, '\0');
  wide_to_utf8(reinterpret_cast<const char16_t*>(wide.c_str()), out.data(), size);
  std::memcpy(dest, out.c_str(), std::strlen(out.c_str()) + 1);
}

const char* oem_to_ansi_static(const char* src) {
  static char buffer[kNameSize];
  oem_to_ansi(src, buffer, sizeof buffer);
  return buffer;
}

// A character the OEM code page lacks becomes its default character.
void ansi_to_oem(const char* src, char* dest, size_t size) {
  if (size == 0) return;
  std::wstring wide = win32::to_wide(src);
  std::string out;
  int n = wide.empty() ? 0 : WideCharToMultiByte(CP_OEMCP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (n > 1) {
    out.assign(size_t(n), '\0');
    WideCharToMultiByte(CP_OEMCP, 0, wide.c_str(), -1, out.data(), n, nullptr, nullptr);
    out.resize(size_t(n - 1));
  }
  // Whole characters only: a lead byte without its trail byte is dropped.
  size_t keep = 0;
  for (size_t i = 0; i < out.size();) {
    size_t step = IsDBCSLeadByteEx(CP_OEMCP, static_cast<BYTE>(out[i])) && i + 1 < out.size() ? 2 : 1;
    if (i + step > size - 1) break;
    i += step;
    keep = i;
  }
  std::memcpy(dest, out.data(), keep);
  dest[keep] = 0;
}
