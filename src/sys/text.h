// Strings, growable arrays and text conversions shared by every subsystem.
//
// Narrow strings are in the ANSI code page of the platform (UTF-8 on Linux);
// wide strings are UTF-16 in char16_t units. Fixed buffers of 1024 units carry
// names throughout the system.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr size_t kNameSize = 1024;  // names: 1023 units and the terminator

// --- growable arrays ---------------------------------------------------------

// New capacity for a length that no longer fits: capacity + capacity/4 + 32,
// or the length when that is more.
inline size_t grow_capacity(size_t capacity, size_t length) {
  size_t c = capacity + capacity / 4 + 32;
  return c < length ? length : c;
}

template <typename T>
class GrowArray {
 public:
  GrowArray() = default;
  GrowArray(const GrowArray&) = delete;
  GrowArray& operator=(const GrowArray&) = delete;
  ~GrowArray() { release(); }

  T* data() { return data_; }
  const T* data() const { return data_; }
  size_t length() const { return length_; }
  size_t capacity() const { return capacity_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }

  // Makes room for n more elements (grow_array); failure is out of memory.
  void grow(size_t n);
  // Sets the length, growing the storage when needed.
  void set_length(size_t n) {
    if (n > length_)
      grow(n - length_);
    else
      length_ = n;
  }
  void append(const T* items, size_t n) {
    size_t at = length_;
    grow(n);
    if (n) std::memcpy(data_ + at, items, n * sizeof(T));
  }
  void push(const T& item) { append(&item, 1); }
  void release();

 private:
  T* data_ = nullptr;
  size_t length_ = 0;
  size_t capacity_ = 0;
};

using ByteArray = GrowArray<uint8_t>;
using WideArray = GrowArray<char16_t>;

// --- narrow strings ----------------------------------------------------------

// Copies src with its NUL; returns the address of the NUL written.
char* copy_string(char* dest, const char* src);
// Copies at most n bytes, stopping after the NUL; no padding, no forced NUL.
void copy_string_n(char* dest, const char* src, size_t n);
// Copies at most size-1 bytes and always terminates (for fixed buffers).
void copy_bounded(char* dest, const char* src, size_t size);
void append_bounded(char* dest, const char* src, size_t size);
int same_string(const char* a, const char* b);  // 0 equal, -1 otherwise
int same_bytes(const void* a, const void* b, size_t n);
uint32_t parse_decimal(const char* s);
inline bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// --- wide strings -------------------------------------------------------------

size_t wide_length(const char16_t* s);
void wide_copy_bounded(char16_t* dest, const char16_t* src, size_t units);
void wide_append_bounded(char16_t* dest, const char16_t* src, size_t units);
int same_wide(const char16_t* a, const char16_t* b);  // 0 equal, -1 otherwise
const char16_t* wide_find_last(const char16_t* s, char16_t c);

// --- conversions ---------------------------------------------------------------

// ANSI code page <-> UTF-16; both stay within the destination's size and always
// terminate it (when size > 0). True when the whole string converted.
bool narrow_to_wide(const char* src, char16_t* dest, size_t units);
bool wide_to_narrow(const char16_t* src, char* dest, size_t bytes);
// UTF-8 -> UTF-16 by the archive's rule: stops at the first malformed sequence.
void utf8_to_wide(const char* src, char16_t* dest, size_t units);
// UTF-16 -> UTF-8 (unpaired surrogates become U+FFFD).
bool wide_to_utf8(const char16_t* src, char* dest, size_t bytes);
// The UTF-8 byte-order mark; a narrow text that begins with it is UTF-8
// whatever the ANSI code page is.
constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
inline bool starts_with_utf8_bom(const char* s, size_t n) {
  return n >= 3 && std::memcmp(s, kUtf8Bom, 3) == 0;
}
// UTF-8 -> ANSI code page within `size` bytes (always terminated); characters
// the code page lacks become its default character. dest may be src.
void utf8_to_narrow(const char* src, char* dest, size_t size);
void wide_to_le_bytes(const char16_t* src, uint8_t* dest, size_t n);
void le_bytes_to_wide(const uint8_t* src, char16_t* dest, size_t n);

// OEM code page <-> ANSI code page (whole NUL-terminated strings; dest may be src).
// The OEM code page is CP437 unless the platform or QOXSFX_OEMCP says otherwise.
void oem_to_ansi(const char* src, char* dest, size_t size = kNameSize);
const char* oem_to_ansi_static(const char* src);
void ansi_to_oem(const char* src, char* dest, size_t size = kNameSize);

// --- StringList ----------------------------------------------------------------

// Narrow strings with optional UTF-16 twins, read back in insertion order.
class StringList {
 public:
  size_t add_string(const char* narrow, const char16_t* wide = nullptr);
  bool next_string(const char** narrow, const char16_t** wide);
  bool copy_next(char* narrow, char16_t* wide, size_t size);
  void rewind_strings();
  void clear_strings();
  size_t count() const { return count_; }

 private:
  ByteArray bytes_;
  size_t read_offset_ = 0;
  WideArray wides_;
  size_t wide_read_offset_ = 0;
  GrowArray<int32_t> twin_offsets_;
  size_t twin_index_ = 0;
  size_t count_ = 0;
};

// Overwrites a secret before its storage goes; not optimised away.
void secure_zero(void* p, size_t n);
