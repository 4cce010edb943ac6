// ANSI code page services of Windows: conversions to and from UTF-16, the
// lead-byte table and the user's case rules.
#include <windows.h>

#include <cstring>
#include <string>

#include "platform/os_misc.h"
#include "platform/os_text.h"
#include "sys/text.h"

// Both conversions stay inside the destination: a string that does not fit
// is cut at the last whole character and the result is false.
bool narrow_to_wide(const char* src, char16_t* dest, size_t units) {
  if (units == 0) return false;
  int limit = units > 0x7FFFFFFF ? 0x7FFFFFFF : int(units);
  auto* out = reinterpret_cast<wchar_t*>(dest);
  if (MultiByteToWideChar(CP_ACP, 0, src, -1, out, limit) > 0) return true;
  // Too long: convert the longest prefix that fits.
  int bytes = int(std::strlen(src));
  while (bytes > 0) {
    int n = MultiByteToWideChar(CP_ACP, 0, src, bytes, nullptr, 0);
    if (n > 0 && n < limit) {
      MultiByteToWideChar(CP_ACP, 0, src, bytes, out, n);
      out[n] = 0;
      return false;
    }
    bytes = n >= limit ? bytes - (n - limit + 1) : bytes - 1;
    if (bytes > 0 && IsDBCSLeadByte(static_cast<BYTE>(src[bytes - 1]))) --bytes;
  }
  dest[0] = 0;
  return false;
}

bool wide_to_narrow(const char16_t* src, char* dest, size_t bytes) {
  if (bytes == 0) return false;
  int limit = bytes > 0x7FFFFFFF ? 0x7FFFFFFF : int(bytes);
  const auto* in = reinterpret_cast<const wchar_t*>(src);
  if (WideCharToMultiByte(CP_ACP, 0, in, -1, dest, limit, nullptr, nullptr) > 0) return true;
  int units = int(wide_length(src));
  while (units > 0) {
    if (units > 1 && in[units - 1] >= 0xDC00 && in[units - 1] < 0xE000) --units;  // keep pairs whole
    int n = WideCharToMultiByte(CP_ACP, 0, in, units, nullptr, 0, nullptr, nullptr);
    if (n > 0 && n < limit) {
      WideCharToMultiByte(CP_ACP, 0, in, units, dest, n, nullptr, nullptr);
      dest[n] = 0;
      return false;
    }
    --units;
  }
  dest[0] = 0;
  return false;
}

namespace os {

AnsiKind ansi_code_page(bool lead[256]) {
  if (GetACP() == CP_UTF8) return AnsiKind::Utf8;
  CPINFO info;
  if (!GetCPInfo(CP_ACP, &info) || info.MaxCharSize <= 1) return AnsiKind::SingleByte;
  for (int b = 0; b < 256; ++b) lead[b] = IsDBCSLeadByte(static_cast<BYTE>(b)) != 0;
  return AnsiKind::DoubleByte;
}

// One byte is upper-cased by CharUpperA; a longer character by way of UTF-16,
// so that the key does not depend on how the bytes happen to compare.
uint32_t ansi_char_upper(const char* p, size_t n) {
  if (n == 0) return 0;
  if (n == 1) {
    auto c =
        reinterpret_cast<uintptr_t>(CharUpperA(reinterpret_cast<LPSTR>(uintptr_t(static_cast<BYTE>(*p)))));
    return uint32_t(c & 0xFF);
  }
  wchar_t w[4] = {};
  int units = MultiByteToWideChar(CP_ACP, 0, p, int(n), w, 4);
  if (units <= 0) {
    uint32_t k = 0;
    for (size_t i = 0; i < n && i < 3; ++i) k = (k << 8) | static_cast<BYTE>(p[i]);
    return 0x40000000u | k;
  }
  CharUpperBuffW(w, DWORD(units));
  return 0x100u + (uint32_t(w[0]) | (units > 1 ? uint32_t(w[1]) << 16 : 0));
}

// CompareStringA would read past a terminator when given a count; the counts
// stop at it.
int ansi_compare_no_case(const char* a, const char* b, int length) {
  size_t na = std::strlen(a), nb = std::strlen(b);
  if (length >= 0) {
    if (na > size_t(length)) na = size_t(length);
    if (nb > size_t(length)) nb = size_t(length);
  }
  return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE | SORT_STRINGSORT, a, int(na), b, int(nb)) - 2;
}

std::string platform_wording(const char* text) {
  return text;
}

}  // namespace os
