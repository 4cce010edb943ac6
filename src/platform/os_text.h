// OS seam: what the name logic needs to know about the ANSI code page.
// Implemented by platform/win32 (the user's locale) and platform/posix (UTF-8,
// folded without any locale, so that results do not depend on the machine).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace os {

enum class AnsiKind : uint8_t {
  SingleByte,  // every character is one byte
  DoubleByte,  // a lead byte starts a two-byte character
  Utf8,        // a lead byte starts a sequence of up to four bytes
};

// Describes the ANSI code page; for DoubleByte, lead[b] tells whether byte b
// starts a two-byte character (untouched for the other kinds).
AnsiKind ansi_code_page(bool lead[256]);

// A comparison key for one character (the n bytes at p), equal for two
// characters that differ only in letter case.
uint32_t ansi_char_upper(const char* p, size_t n);

// Case-blind comparison of two ANSI strings, < 0, 0 or > 0. With length < 0
// the whole strings take part, otherwise at most `length` bytes of each
// (never past its terminator).
int ansi_compare_no_case(const char* a, const char* b, int length);

// A text that arrives in the user's ANSI code page (a script comment without
// a byte-order mark) in the form the core holds its narrow strings in: UTF-8
// on Windows, where the core does not use the ANSI code page, and the bytes
// as they are on Linux, where the two are one.
std::string ansi_text_to_core(const char* text, size_t length);

// For the name of an entry stored in the OEM code page only: `name` is that
// name in the core's form (oem_to_ansi); drops from its start what
// safe_archive_path drops from the name as the ANSI code page spells it.
// The rules walk bytes, and a character of a double-byte code page may end
// in the byte of a backslash: the name must reach the same files as where
// the core's form is the ANSI code page. Nothing to do on Linux, where it is.
void cut_unsafe_start_as_ansi(const char* oem_name, char* name);

}  // namespace os
