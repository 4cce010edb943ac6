// The core's narrow strings are UTF-8 on Windows as on Linux; the system's
// entry points for names, the registry, the command line, programs and
// dialogs are the UTF-16 (W) ones. These conversions sit at every such call.
// The ANSI code page appears only where a text arrives in it (a script
// without a byte-order mark, a translation) and on the Windows 9x family,
// whose only working file functions are the ANSI ones.
#pragma once
#include <cstddef>
#include <string>

namespace win32 {

// UTF-8 -> UTF-16; a malformed sequence ends the text, as for archive names.
std::wstring to_wide(const char* utf8);
// UTF-16 (n units, or up to the terminator when n < 0) -> UTF-8.
std::string to_utf8(const wchar_t* wide, int n = -1);
// UTF-16 into a fixed buffer of `size` bytes, always terminated. False, with
// an empty result, when it does not fit: a cut path names another place.
bool utf8_into(const wchar_t* wide, char* out, size_t size);

// UTF-8 <-> the ANSI code page, for the A functions of the Windows 9x family.
std::string to_ansi(const char* utf8);
std::string wide_to_ansi(const wchar_t* wide);
std::string ansi_to_utf8(const char* ansi);

}  // namespace win32
