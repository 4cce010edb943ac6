// File-name and path logic: splitting, safe archive paths, masks, volume numbers.
// Pure string work; nothing here touches the file system.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr const char* temp_name_prefix = "__qox_";

// How narrow strings split into characters. Built once by a static initialiser
// before any other code runs; read-only afterwards.
//   - single-byte code page: every byte is a character;
//   - double-byte code page: a lead byte and the byte after it are one character;
//   - UTF-8 (the ANSI code page on Linux): a lead byte and the continuation bytes
//     (10xxxxxx) that follow it, at most four bytes in all, are one character,
//     so every walk steps over a whole sequence as it would over a double-byte
//     character. A stray continuation byte is a character of its own.
struct LeadByteTable {
  bool multi_byte = false;
  bool utf8 = false;
  uint8_t length[256] = {};  // bytes of the character a byte starts (1 to 4)
};
const LeadByteTable& lead_byte_table();
void build_lead_byte_table();
// The next character; one byte further at a terminator or a lone lead byte
// before it. Never steps over a terminator that follows a lead byte.
const char* next_char(const char* p);
char* next_char(char* p);
inline bool is_separator(int c) {
  return c == '\\' || c == '/';
}

const char* name_part(const char* path);
char* name_part(char* path);
const char16_t* name_part(const char16_t* path);
void folder_part(const char* path, char* out);
void strip_name(char* path);
const char* last_char(const char* s);
const char* find_extension(const char* path);
bool has_extension(const char* path, const char* ext);
bool has_wildcards(const char* name, const char16_t* wide);
// The part of an archived name that stays below the destination folder: no
// drive, root, server share or leading dots, no ".." (or other dots-only)
// component anywhere. Without out: a pointer to that part inside path. With
// out (which may be path): the part, cut to at most 1023 units on a character
// boundary, written to out and out returned. An empty result means the entry
// has no usable name.
const char* safe_archive_path(const char* path, char* out = nullptr);
const char16_t* safe_archive_path(const char16_t* path, char16_t* out = nullptr);
bool is_valid_output_name(const char* name);
// Bytes of the control character that starts at p, 0 when p starts none:
// C0 controls and DEL (one byte), and in UTF-8 the C1 controls U+0080..U+009F
// (two bytes), which terminals also act on instead of showing them.
size_t control_char_length(const char* p);
// Each control character of a UTF-8 name becomes "_", in place. For names
// that reach a file system that would accept them as they are.
void replace_control_chars(char* name);
void fix_output_name(char* name, bool strict);
char* slashes_to_backslashes(char* path, char* out = nullptr, size_t size = 0);
bool is_drive_path(const char* path);
void path_root(const char* path, char* out);
uint32_t take_version_suffix(char* name, char16_t* wide, bool cut);
const char* volume_number_end(const char* name);
bool wildcard_match(const char* mask, const char* name);
bool mask_match(const char* mask, const char* path);
int compare_no_case(const char* a, const char* b, int length = -1);
bool is_plain_ascii(const char* s);
bool is_plain_ascii(const char16_t* s);
