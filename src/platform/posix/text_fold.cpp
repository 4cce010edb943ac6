// The ANSI code page on Linux is UTF-8. Case-blind comparisons fold letters by
// a fixed table of our own instead of the C locale, which a static program
// cannot rely on and which would make matching depend on the user's settings.
// The fold covers ASCII, Latin-1, Latin Extended-A/B (the regular pairs),
// Latin Extended Additional, Greek, Cyrillic, Armenian and the fullwidth Latin
// letters; every other character is its own key.
#include <cstring>

#include "platform/os_text.h"

namespace {

// Even code is the capital, odd code the small letter.
uint32_t even_upper(uint32_t c) { return c & 1 ? c - 1 : c; }
// Odd code is the capital, even code the small letter.
uint32_t odd_upper(uint32_t c) { return c & 1 ? c : c - 1; }

uint32_t latin_upper(uint32_t c) {
  if (c < 0x100) {
    if (c == 0xB5) return 0x39C;  // micro sign: Greek capital mu
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
    if (c == 0xFF) return 0x178;
    return c;
  }
  if (c < 0x180) {
    if (c == 0x131) return 'I';
    if (c == 0x17F) return 'S';
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return odd_upper(c);
    if (c <= 0x137 || (c >= 0x14A && c <= 0x177)) return even_upper(c);
    return c;
  }
  switch (c) {  // the letters with three case forms
    case 0x1C5:
    case 0x1C6:
      return 0x1C4;
    case 0x1C8:
    case 0x1C9:
      return 0x1C7;
    case 0x1CB:
    case 0x1CC:
      return 0x1CA;
    case 0x1F2:
    case 0x1F3:
      return 0x1F1;
    case 0x1DD:
      return 0x18E;
    default:
      break;
  }
  if (c >= 0x1CD && c <= 0x1DC) return odd_upper(c);
  if ((c >= 0x1DE && c <= 0x1EF) || (c >= 0x1F4 && c <= 0x1F5) || (c >= 0x1F8 && c <= 0x21F) ||
      (c >= 0x222 && c <= 0x233))
    return even_upper(c);
  return c;
}

uint32_t greek_upper(uint32_t c) {
  if (c == 0x3AC) return 0x386;
  if (c >= 0x3AD && c <= 0x3AF) return c - 0x25;
  if (c == 0x3C2) return 0x3A3;  // final sigma
  if (c >= 0x3B1 && c <= 0x3CB) return c - 0x20;
  if (c == 0x3CC) return 0x38C;
  if (c == 0x3CD || c == 0x3CE) return c - 0x3F;
  if (c >= 0x3D8 && c <= 0x3EF) return even_upper(c);
  return c;
}

uint32_t cyrillic_upper(uint32_t c) {
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F)) return even_upper(c);
  if (c >= 0x4C1 && c <= 0x4CE) return odd_upper(c);
  if (c == 0x4CF) return 0x4C0;
  return c;
}

uint32_t fold_upper(uint32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 0x20 : c;
  if (c < 0x250) return latin_upper(c);
  if (c >= 0x370 && c < 0x400) return greek_upper(c);
  if (c >= 0x400 && c < 0x530) return cyrillic_upper(c);
  if (c >= 0x561 && c <= 0x586) return c - 0x30;  // Armenian
  if ((c >= 0x1E00 && c <= 0x1E95) || (c >= 0x1EA0 && c <= 0x1EFF)) return even_upper(c);
  if (c >= 0xFF41 && c <= 0xFF5A) return c - 0x20;  // fullwidth a..z
  return c;
}

// Bytes of the UTF-8 character at s, at most `room`: a lead byte and the
// continuation bytes that follow it.
size_t sequence_length(const unsigned char* s, size_t room) {
  unsigned b = s[0];
  size_t want = b >= 0xF0 && b < 0xF8 ? 4 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xC0 && b < 0xE0 ? 2 : 1;
  size_t n = 1;
  while (n < want && n < room && (s[n] & 0xC0) == 0x80) ++n;
  return n;
}

// Comparison key of one character: its folded code point, or for a malformed
// sequence a value above every code point made from its bytes.
uint32_t char_key(const unsigned char* s, size_t n) {
  unsigned b = s[0];
  size_t want = b >= 0xF0 && b < 0xF8 ? 4 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xC0 && b < 0xE0 ? 2 : 1;
  if (b >= 0x80 && (want == 1 || n != want)) {
    uint32_t k = 0;
    for (size_t i = 0; i < n && i < 3; ++i) k = (k << 8) | s[i];
    return 0x40000000u | k;
  }
  if (want == 1) return fold_upper(b);
  uint32_t c = b & (0xFF >> (want + 1));
  for (size_t i = 1; i < n; ++i) c = (c << 6) | (s[i] & 0x3F);
  return fold_upper(c);
}

}  // namespace

namespace os {

AnsiKind ansi_code_page(bool*) { return AnsiKind::Utf8; }

uint32_t ansi_char_upper(const char* p, size_t n) {
  if (n == 0) return 0;
  return char_key(reinterpret_cast<const unsigned char*>(p), n);
}

int ansi_compare_no_case(const char* a, const char* b, int length) {
  size_t na = std::strlen(a), nb = std::strlen(b);
  if (length >= 0) {
    if (na > size_t(length)) na = size_t(length);
    if (nb > size_t(length)) nb = size_t(length);
  }
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  size_t i = 0, j = 0;
  while (i < na && j < nb) {
    size_t ca = sequence_length(x + i, na - i), cb = sequence_length(y + j, nb - j);
    uint32_t ka = char_key(x + i, ca), kb = char_key(y + j, cb);
    if (ka != kb) return ka < kb ? -1 : 1;
    i += ca;
    j += cb;
  }
  if (i < na) return 1;
  if (j < nb) return -1;
  return 0;
}

}  // namespace os
