/*
 * Implements the growable arrays, bounded copies, UTF-8/UTF-16 conversions and StringList declared
 * in text.h. A StringList keeps its narrow strings back to back in one byte array and its wide
 * twins in a second. A third array holds the narrow offsets of the strings that have a twin, and
 * next_string walks all three in step. copy_bounded, the wide bounded copy and both UTF
 * conversions terminate any destination of nonzero size.
 */
#include "sys/text.h"

#include <cstdlib>

#include "sys/error.h"

template <typename T>
void GrowArray<T>::grow(size_t n) {
  // The length grows by n even when the capacity already suffices. For example, a first grow(5)
  // gives capacity 32, and reaching length 33 then gives 32 + 8 + 32 = 72.
  size_t wanted = length_ + n;
  if (wanted > capacity_) {
    size_t capacity = grow_capacity(capacity_, wanted);
    data_ = static_cast<T*>(checked_realloc(data_, capacity * sizeof(T)));
    capacity_ = capacity;
  }
  length_ = wanted;
}

template <typename T>
void GrowArray<T>::release() {
  std::free(data_);
  data_ = nullptr;
  length_ = capacity_ = 0;
}

template class GrowArray<uint8_t>;
template class GrowArray<char16_t>;
template class GrowArray<int32_t>;

char* copy_string(char* dest, const char* src) {
  while ((*dest = *src++) != 0) ++dest;
  return dest;
}

void copy_string_n(char* dest, const char* src, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    dest[i] = src[i];
    if (src[i] == 0) break;
  }
}

void copy_bounded(char* dest, const char* src, size_t size) {
  if (size == 0) return;
  // When dest and src are the same buffer, nothing is copied and the string is only cut at size -
  // 1 bytes.
  if (dest == src) {
    dest[size - 1] = 0;
    return;
  }
  size_t i = 0;
  // The loop stops one byte short of size so the terminator fits; size 4 and "hello" give "hel".
  for (; i + 1 < size && src[i]; ++i) dest[i] = src[i];
  dest[i] = 0;
}

void append_bounded(char* dest, const char* src, size_t size) {
  size_t len = std::strlen(dest);
  // Nothing is appended when dest already fills size. For example, size 8 with "abc" and "defgh"
  // gives "abcdefg".
  if (len < size) copy_bounded(dest + len, src, size - len);
}

int same_string(const char* a, const char* b) {
  return std::strcmp(a, b) == 0 ? 0 : -1;
}
int same_bytes(const void* a, const void* b, size_t n) {
  return std::memcmp(a, b, n) == 0 ? 0 : -1;
}

uint32_t parse_decimal(const char* s) {
  uint32_t v = 0;
  while (is_digit(*s)) v = v * 10 + uint32_t(*s++ - '0');
  return v;
}

size_t wide_length(const char16_t* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

void wide_copy_bounded(char16_t* dest, const char16_t* src, size_t units) {
  if (units == 0) return;
  if (dest == src) {
    dest[units - 1] = 0;
    return;
  }
  size_t i = 0;
  for (; i + 1 < units && src[i]; ++i) dest[i] = src[i];
  dest[i] = 0;
}

void wide_append_bounded(char16_t* dest, const char16_t* src, size_t units) {
  size_t len = wide_length(dest);
  if (len < units) wide_copy_bounded(dest + len, src, units - len);
}

int same_wide(const char16_t* a, const char16_t* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b ? 0 : -1;
}

const char16_t* wide_find_last(const char16_t* s, char16_t c) {
  const char16_t* found = nullptr;
  for (; *s; ++s)
    if (*s == c) found = s;
  return found;
}

void utf8_to_wide(const char* src, char16_t* dest, size_t units) {
  if (units == 0) return;
  const auto* s = reinterpret_cast<const uint8_t*>(src);
  size_t left = units - 1;  // one unit stays for the terminator
  while (*s) {
    uint32_t c = *s++;
    int extra;
    // For 0xE2 0x82 0xAC, the lead byte keeps 0x2 and expects two more bytes. The first gives (0x2
    // << 6) | 0x02 = 0x82, and the second gives (0x82 << 6) | 0x2C = 0x20AC.
    if (c < 0x80)
      extra = 0;
    else if ((c & 0xE0) == 0xC0)
      c &= 0x1F, extra = 1;
    else if ((c & 0xF0) == 0xE0)
      c &= 0x0F, extra = 2;
    else if ((c & 0xF8) == 0xF0)
      c &= 0x07, extra = 3;
    else
      break;  // a continuation byte where a lead byte belongs, or 11111xxx
    bool ok = true;
    for (int i = 0; i < extra; ++i) {
      // Any byte that is not a continuation, the terminator included, ends the conversion and
      // drops the partial character.
      if ((*s & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = (c << 6) | (*s++ & 0x3F);
    }
    if (!ok || left == 0) break;
    // A code point above U+FFFF needs two free units. For example, U+1F600 becomes 0xD800 +
    // (0xF600 >> 10) = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (c > 0xFFFF) {
      if (left < 2 || c > 0x10FFFF) break;
      *dest++ = char16_t(0xD800 + ((c - 0x10000) >> 10));
      *dest++ = char16_t(0xDC00 + (c & 0x3FF));
      left -= 2;
    } else {
      *dest++ = char16_t(c);
      --left;
    }
  }
  *dest = 0;
}

bool wide_to_utf8(const char16_t* src, char* dest, size_t bytes) {
  if (bytes == 0) return false;
  size_t o = 0;
  bool ok = true;
  for (; *src; ++src) {
    uint32_t c = *src;
    // src[1] is read only after a high surrogate, where at worst it is the terminator, which fails
    // the low-surrogate test.
    if (c >= 0xD800 && c < 0xDC00 && src[1] >= 0xDC00 && src[1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (src[1] - 0xDC00);
      ++src;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    char buf[4];
    size_t n;
    if (c < 0x80)
      buf[0] = char(c), n = 1;
    else if (c < 0x800)
      buf[0] = char(0xC0 | (c >> 6)), buf[1] = char(0x80 | (c & 0x3F)), n = 2;
    else if (c < 0x10000)
      buf[0] = char(0xE0 | (c >> 12)), buf[1] = char(0x80 | ((c >> 6) & 0x3F)),
      buf[2] = char(0x80 | (c & 0x3F)), n = 3;
    else
      buf[0] = char(0xF0 | (c >> 18)), buf[1] = char(0x80 | ((c >> 12) & 0x3F)),
      buf[2] = char(0x80 | ((c >> 6) & 0x3F)), buf[3] = char(0x80 | (c & 0x3F)), n = 4;
    // The terminator must still fit. With bytes 4, "ab" followed by a two-byte character stops at
    // "ab" and returns false.
    if (o + n >= bytes) {
      ok = false;
      break;
    }
    std::memcpy(dest + o, buf, n);
    o += n;
  }
  dest[o] = 0;
  return ok;
}

void wide_to_le_bytes(const char16_t* src, uint8_t* dest, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    dest[2 * i] = uint8_t(src[i]);
    dest[2 * i + 1] = uint8_t(src[i] >> 8);
    if (src[i] == 0) break;
  }
}

void utf8_to_narrow(const char* src, char* dest, size_t size) {
  if (size == 0) return;
  // Each UTF-8 byte yields at most one UTF-16 unit, so this buffer never cuts the text. Converting
  // it fully before dest is written lets dest be src.
  size_t units = std::strlen(src) + 1;
  auto* wide = static_cast<char16_t*>(checked_alloc(units * sizeof(char16_t)));
  utf8_to_wide(src, wide, units);
  wide_to_narrow(wide, dest, size);
  std::free(wide);
}

void le_bytes_to_wide(const uint8_t* src, char16_t* dest, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    dest[i] = char16_t(src[2 * i] | (src[2 * i + 1] << 8));
    if (dest[i] == 0) break;
  }
}

size_t StringList::add_string(const char* narrow, const char16_t* wide) {
  // A twin is stored only for a non-empty wide string, tagged with the narrow string's byte
  // offset.
  size_t offset = bytes_.length();
  bytes_.append(reinterpret_cast<const uint8_t*>(narrow), std::strlen(narrow) + 1);
  if (wide && *wide) {
    twin_offsets_.push(int32_t(offset));
    wides_.append(wide, wide_length(wide) + 1);
  }
  ++count_;
  return offset;
}

bool StringList::next_string(const char** narrow, const char16_t** wide) {
  if (read_offset_ >= bytes_.length()) return false;
  const char* s = reinterpret_cast<const char*>(bytes_.data() + read_offset_);
  const char16_t* twin = nullptr;
  // A string has a twin exactly when the next unread twin offset equals its own offset.
  if (twin_index_ < twin_offsets_.length() && size_t(twin_offsets_[twin_index_]) == read_offset_) {
    twin = wides_.data() + wide_read_offset_;
    ++twin_index_;
    wide_read_offset_ += wide_length(twin) + 1;
  }
  read_offset_ += std::strlen(s) + 1;
  *narrow = s;
  if (wide) *wide = twin;
  return true;
}

bool StringList::copy_next(char* narrow, char16_t* wide, size_t size) {
  const char* s;
  const char16_t* w;
  if (!narrow || !next_string(&s, &w)) return false;
  copy_bounded(narrow, s, size);
  if (wide) {
    static const char16_t empty[1] = {0};
    wide_copy_bounded(wide, w ? w : empty, size);
  }
  return true;
}

void StringList::rewind_strings() {
  read_offset_ = wide_read_offset_ = twin_index_ = 0;
}

void StringList::clear_strings() {
  rewind_strings();
  bytes_.release();
  wides_.release();
  twin_offsets_.release();
  count_ = 0;
}

void secure_zero(void* p, size_t n) {
  // The stores go through a volatile pointer, so they cannot be dropped even when the buffer is
  // never read again.
  volatile uint8_t* b = static_cast<volatile uint8_t*>(p);
  while (n--) *b++ = 0;
}
