// Text services of Windows. The core's narrow strings are UTF-8 here as on
// Linux, so that every name survives whatever the user's ANSI code page
// lacks; letter case follows the user's locale on UTF-16.
#include "platform/win32/text_win32.h"

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/os_misc.h"
#include "platform/os_text.h"
#include "sys/names.h"
#include "sys/text.h"

namespace win32 {

// wchar_t and char16_t are both UTF-16 units here: the core's conversions
// work on the system's strings in place.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring to_wide(const char* utf8) {
  if (!utf8 || !*utf8) return std::wstring();
  // One unit per byte at most, and the terminator.
  std::wstring out(std::strlen(utf8) + 1, L'\0');
  utf8_to_wide(utf8, reinterpret_cast<char16_t*>(out.data()), out.size());
  out.resize(std::wcslen(out.c_str()));
  return out;
}

std::string to_utf8(const wchar_t* wide, int n) {
  if (!wide || n == 0) return std::string();
  std::wstring cut;
  if (n > 0) {
    cut.assign(wide, size_t(n));
    wide = cut.c_str();
  }
  // Three bytes per unit at most (a pair of units makes four), and the terminator.
  std::string out(std::wcslen(wide) * 3 + 1, '\0');
  wide_to_utf8(reinterpret_cast<const char16_t*>(wide), out.data(), out.size());
  out.resize(std::strlen(out.c_str()));
  return out;
}

bool utf8_into(const wchar_t* wide, char* out, size_t size) {
  if (size == 0) return false;
  std::string text = to_utf8(wide);
  if (text.size() >= size) {
    out[0] = 0;
    return false;
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

std::string to_ansi(const char* utf8) {
  return wide_to_ansi(to_wide(utf8).c_str());
}

std::string wide_to_ansi(const wchar_t* wide) {
  if (!wide || !*wide) return std::string();
  int n = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return std::string();
  std::string out(size_t(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide, -1, out.data(), n, nullptr, nullptr);
  out.resize(size_t(n - 1));
  return out;
}

std::string ansi_to_utf8(const char* ansi) {
  if (!ansi || !*ansi) return std::string();
  int n = MultiByteToWideChar(CP_ACP, 0, ansi, -1, nullptr, 0);
  if (n <= 1) return std::string();
  std::wstring wide(size_t(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi, -1, wide.data(), n);
  return to_utf8(wide.c_str());
}

}  // namespace win32

bool narrow_to_wide(const char* src, char16_t* dest, size_t units) {
  if (units == 0) return false;
  utf8_to_wide(src, dest, units);
  return true;
}

bool wide_to_narrow(const char16_t* src, char* dest, size_t bytes) {
  return wide_to_utf8(src, dest, bytes);
}

namespace os {

// Always UTF-8: the code page the core's strings are held in, not the
// user's ANSI code page (which the core meets only through the conversions).
AnsiKind ansi_code_page(bool[256]) {
  return AnsiKind::Utf8;
}

// ASCII by CharUpperA, as always; a longer character by way of UTF-16, so
// that the key does not depend on how the bytes happen to compare. A byte
// that starts no character is its own key.
uint32_t ansi_char_upper(const char* p, size_t n) {
  if (n == 0) return 0;
  auto first = static_cast<BYTE>(*p);
  if (n == 1 && first < 0x80) {
    auto c = reinterpret_cast<uintptr_t>(CharUpperA(reinterpret_cast<LPSTR>(uintptr_t(first))));
    return uint32_t(c & 0xFF);
  }
  wchar_t w[4] = {};
  int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, p, int(n), w, 4);
  if (units <= 0) {
    uint32_t k = 0;
    for (size_t i = 0; i < n && i < 3; ++i) k = (k << 8) | static_cast<BYTE>(p[i]);
    return 0x40000000u | k;
  }
  CharUpperBuffW(w, DWORD(units));
  return 0x100u + (uint32_t(w[0]) | (units > 1 ? uint32_t(w[1]) << 16 : 0));
}

namespace {
// Strictly: a string that is not UTF-8 (bytes from some other source) is
// compared as the bytes it is.
bool utf8_as_wide(const std::string& text, std::wstring& out) {
  if (text.empty()) return true;
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), nullptr, 0);
  if (n <= 0) return false;
  out.assign(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), out.data(), n);
  return true;
}
}  // namespace

// By the user's locale on UTF-16. A length counts bytes of each string (never
// past its terminator).
int ansi_compare_no_case(const char* a, const char* b, int length) {
  std::string na(a), nb(b);
  if (length >= 0) {
    if (na.size() > size_t(length)) na.resize(size_t(length));
    if (nb.size() > size_t(length)) nb.resize(size_t(length));
  }
  constexpr DWORD kFlags = NORM_IGNORECASE | SORT_STRINGSORT;
  std::wstring wa, wb;
  if (utf8_as_wide(na, wa) && utf8_as_wide(nb, wb))
    return CompareStringW(LOCALE_USER_DEFAULT, kFlags, wa.c_str(), int(wa.size()), wb.c_str(),
                          int(wb.size())) -
           2;
  return CompareStringA(LOCALE_USER_DEFAULT, kFlags, na.c_str(), int(na.size()), nb.c_str(), int(nb.size())) -
         2;
}

// Where the ANSI code page is UTF-8 itself the text stays as it is.
std::string ansi_text_to_core(const char* text, size_t length) {
  if (length == 0 || GetACP() == CP_UTF8) return std::string(text, length);
  int n = MultiByteToWideChar(CP_ACP, 0, text, int(length), nullptr, 0);
  if (n <= 0) return std::string(text, length);
  std::wstring wide(size_t(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, int(length), wide.data(), n);
  return win32::to_utf8(wide.c_str(), n);
}

// Each UTF-16 unit of the name becomes one character of the ANSI form (OEM
// code pages hold no character beyond the first plane), so a cut after n
// units of the ANSI form is a cut after n characters of the UTF-8 form.
void cut_unsafe_start_as_ansi(const char* oem_name, char* name) {
  if (GetACP() == CP_UTF8) return;
  int n = MultiByteToWideChar(CP_OEMCP, 0, oem_name, -1, nullptr, 0);
  if (n <= 1) return;
  std::wstring wide(size_t(n), L'\0');
  MultiByteToWideChar(CP_OEMCP, 0, oem_name, -1, wide.data(), n);
  wide.resize(size_t(n - 1));
  std::string ansi;
  std::vector<size_t> starts;  // byte offset of each unit's character
  for (wchar_t unit : wide) {
    char bytes[8];
    int got = WideCharToMultiByte(CP_ACP, 0, &unit, 1, bytes, sizeof bytes, nullptr, nullptr);
    if (got <= 0) bytes[0] = '?', got = 1;
    starts.push_back(ansi.size());
    ansi.append(bytes, size_t(got));
  }
  // As safe_archive_path does with a copy: once more on what the cut left.
  const char* start = safe_archive_path(safe_archive_path(ansi.c_str(), nullptr), nullptr);
  size_t offset = size_t(start - ansi.c_str()), units = 0;
  while (units < starts.size() && starts[units] < offset) ++units;
  if (units == 0 || (units < starts.size() && starts[units] != offset)) return;
  // Skip as many characters of the UTF-8 form.
  const char* p = name;
  for (size_t i = 0; i < units && *p; ++i) {
    ++p;
    while ((static_cast<unsigned char>(*p) & 0xC0) == 0x80) ++p;
  }
  std::memmove(name, p, std::strlen(p) + 1);
}

std::string platform_wording(const char* text) {
  return text;
}

}  // namespace os
