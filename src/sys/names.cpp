#include "sys/names.h"

#include <cstdio>
#include <cstring>

#include "platform/os_text.h"
#include "sys/text.h"

namespace {

LeadByteTable table;

// Runs before main so that no caller ever walks a string with an empty table.
struct TableBuilder {
  TableBuilder() { build_lead_byte_table(); }
} table_builder;

template <typename C>
size_t length_of(const C* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

template <typename C>
bool is_sep(C c) {
  return c == '\\' || c == '/';
}

// Byte length of the character at p (1 at the terminator).
size_t char_size(const char* p) {
  return size_t(next_char(p) - p);
}

bool single_byte_char(const char* p) {
  return char_size(p) == 1;
}

}  // namespace

// --- characters ----------------------------------------------------------------

const LeadByteTable& lead_byte_table() {
  return table;
}

void build_lead_byte_table() {
  bool lead[256] = {};
  LeadByteTable t;
  switch (os::ansi_code_page(lead)) {
    case os::AnsiKind::SingleByte:
      for (int b = 0; b < 256; ++b) t.length[b] = 1;
      break;
    case os::AnsiKind::DoubleByte:
      t.multi_byte = true;
      for (int b = 0; b < 256; ++b) t.length[b] = lead[b] ? 2 : 1;
      break;
    case os::AnsiKind::Utf8:
      t.multi_byte = true;
      t.utf8 = true;
      for (int b = 0; b < 256; ++b)
        t.length[b] = b >= 0xF0 && b < 0xF8 ? 4 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xC0 && b < 0xE0 ? 2 : 1;
      break;
  }
  table = t;
}

const char* next_char(const char* p) {
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  if (!table.multi_byte || table.length[*s] < 2) return p + 1;
  if (!table.utf8) return s[1] ? p + 2 : p + 1;
  // Take only real continuation bytes: a malformed sequence must not swallow
  // an ASCII separator or the terminator.
  size_t n = 1;
  while (n < table.length[*s] && (s[n] & 0xC0) == 0x80) ++n;
  return p + n;
}

char* next_char(char* p) {
  return const_cast<char*>(next_char(static_cast<const char*>(p)));
}

// --- splitting -------------------------------------------------------------------

const char* name_part(const char* path) {
  const char* after_sep = nullptr;
  for (const char* p = path; *p; p = next_char(p))
    if (is_separator(*p)) after_sep = p + 1;
  if (after_sep) return after_sep;
  if (path[0] && path[1] == ':' && single_byte_char(path)) return path + 2;
  return path;
}

char* name_part(char* path) {
  return const_cast<char*>(name_part(static_cast<const char*>(path)));
}

const char16_t* name_part(const char16_t* path) {
  size_t n = length_of(path);
  while (n > 0)
    if (is_sep(path[--n])) return path + n + 1;
  if (path[0] && path[1] == ':') return path + 2;
  return path;
}

void folder_part(const char* path, char* out) {
  size_t n = size_t(name_part(path) - path);
  if (n > kNameSize - 1) n = kNameSize - 1;
  std::memmove(out, path, n);
  out[n] = 0;
}

void strip_name(char* path) {
  size_t n = size_t(name_part(path) - path);
  // Keep the separator of a root («C:\», «\») but not that of a folder.
  if (n >= 2 && (path[1] != ':' || n >= 4)) --n;
  path[n] = 0;
}

const char* last_char(const char* s) {
  const char* last = s;
  for (const char* p = s; *p; p = next_char(p)) last = p;
  return last;
}

const char* find_extension(const char* path) {
  const char* dot = nullptr;
  for (const char* p = name_part(path); *p; p = next_char(p))
    if (*p == '.') dot = p;
  return dot;
}

bool has_extension(const char* path, const char* ext) {
  const char* dot = find_extension(path);
  return dot && compare_no_case(dot + 1, ext) == 0;
}

bool has_wildcards(const char* name, const char16_t* wide) {
  if (wide && *wide) {
    for (; *wide; ++wide)
      if (*wide == '*' || *wide == '?') return true;
    return false;
  }
  if (!name) return false;
  for (const char* p = name; *p; p = next_char(p))
    if (*p == '*' || *p == '?') return true;
  return false;
}

// --- safe archive paths ---------------------------------------------------------------

namespace {

// A component of dots and blanks only (before any stream colon), such as ".",
// "..", "..." or ".. ": depending on the system it names the folder itself or
// its parent (Windows trims trailing dots and blanks), never a file of its own.
template <typename C>
bool is_dots_component(const C* s, const C* end) {
  bool dot = false;
  for (; s < end && *s != ':'; ++s) {
    if (*s == '.')
      dot = true;
    else if (*s != ' ')
      return false;
  }
  return dot;
}

template <typename C>
const C* find_backslash(const C* s) {
  for (; *s; ++s)
    if (*s == '\\') return s;
  return nullptr;
}

// Start of the part of s that stays below the destination. Everything up to
// the last «\..\», drive prefixes, «\\server\share\» prefixes and leading runs
// of separators and dots go. Beyond that rule, a component made of dots only
// in any other place (a trailing «a\..», «a\...\b», «a\.. \b») drops all
// before it, and a trailing one drops the whole name: such a name would
// otherwise reach the destination folder itself or its parent.
template <typename C>
const C* safe_start(const C* s) {
  const C* p = s;
  for (;;) {
    const C* before = p;
    for (const C* q = p; *q; ++q)
      if (is_sep(q[0]) && q[1] == '.' && q[2] == '.' && is_sep(q[3])) p = q + 4;

    while (*p) {
      const C* t = p;
      if (t[0] && t[1] == ':') t += 2;
      if (t[0] == '\\' && t[1] == '\\') {
        const C* server_end = find_backslash(t + 2);
        const C* share_end = server_end ? find_backslash(server_end + 1) : nullptr;
        if (share_end) t = share_end + 1;
      }
      const C* after_run = t;
      for (const C* r = t; is_sep(*r) || *r == '.'; ++r)
        if (is_sep(*r)) after_run = r + 1;
      t = after_run;
      if (t == p) break;
      p = t;
    }

    for (const C* c = p; *c;) {
      const C* e = c;
      while (*e && !is_sep(*e)) ++e;
      if (is_dots_component(c, e)) p = *e ? e + 1 : e;
      c = *e ? e + 1 : e;
    }

    if (p == before) return p;
  }
}

// Units of s that fit in `room` without splitting a character.
size_t fitting_length(const char* s, size_t room) {
  const char* p = s;
  while (*p) {
    const char* n = next_char(p);
    if (size_t(n - s) > room) break;
    p = n;
  }
  return size_t(p - s);
}

size_t fitting_length(const char16_t* s, size_t room) {
  size_t n = length_of(s);
  if (n <= room) return n;
  n = room;
  if (n > 0 && s[n - 1] >= 0xD800 && s[n - 1] < 0xDC00) --n;  // keep a surrogate pair whole
  return n;
}

template <typename C>
const C* safe_archive_path_of(const C* path, C* out) {
  const C* p = safe_start(path);
  if (!out) return p;
  // Cutting may leave a new trailing dots component, so the cut copy is
  // checked once more.
  C cut[kNameSize];
  size_t n = fitting_length(p, kNameSize - 1);
  std::memcpy(cut, p, n * sizeof(C));
  cut[n] = 0;
  const C* q = safe_start(cut);
  std::memcpy(out, q, (length_of(q) + 1) * sizeof(C));
  return out;
}

}  // namespace

const char* safe_archive_path(const char* path, char* out) {
  return safe_archive_path_of(path, out);
}

const char16_t* safe_archive_path(const char16_t* path, char16_t* out) {
  return safe_archive_path_of(path, out);
}

// --- output names --------------------------------------------------------------------

namespace {
bool is_reserved_char(char c) {
  return c && std::strchr("?*<>|\"", c) != nullptr;
}
}  // namespace

bool is_valid_output_name(const char* name) {
  if (!*name) return false;
  int index = 0;
  for (const char* p = name; *p; p = next_char(p), ++index) {
    if (!single_byte_char(p)) continue;
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 32 || is_reserved_char(*p)) return false;
    if (c == ':' && index >= 2) return false;
  }
  return true;
}

size_t control_char_length(const char* p) {
  unsigned char c = static_cast<unsigned char>(*p);
  if ((c < 32 && c != 0) || c == 0x7F) return 1;
  unsigned char next = static_cast<unsigned char>(p[1]);
  return c == 0xC2 && next >= 0x80 && next <= 0x9F ? 2 : 0;
}

void replace_control_chars(char* name) {
  char* out = name;
  for (const char* p = name; *p;) {
    size_t n = control_char_length(p);
    if (n) {
      *out++ = '_';
      p += n;
    } else {
      *out++ = *p++;
    }
  }
  *out = 0;
}

void fix_output_name(char* name, bool strict) {
  for (char* p = name; *p; p = next_char(p)) {
    if (!single_byte_char(p)) continue;
    unsigned char c = static_cast<unsigned char>(*p);
    bool bad = strict ? (c < 32 || is_reserved_char(*p)) : (c == '?' || c == '*');
    if (bad || (c == ':' && p - name >= 2)) *p = '_';
  }
}

char* slashes_to_backslashes(char* path, char* out, size_t size) {
  char* target = path;
  if (out && out != path) {
    if (size == 0) return out;
    if (std::strlen(path) >= size) {
      out[0] = 0;
      return out;
    }
    std::memcpy(out, path, std::strlen(path) + 1);
    target = out;
  }
  for (char* p = target; *p; p = next_char(p))
    if (*p == '/') *p = '\\';
  return target;
}

bool is_drive_path(const char* path) {
  char c = path[0];
  if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return c >= 'A' && c <= 'Z' && path[1] == ':';
}

void path_root(const char* path, char* out) {
  out[0] = 0;
  if (is_drive_path(path)) {
    std::snprintf(out, 4, "%c:\\", path[0]);
    return;
  }
  if (path[0] == '\\' && path[1] == '\\') {
    const char* third = std::strchr(path + 2, '\\');
    if (!third) return;
    const char* fourth = std::strchr(third + 1, '\\');
    size_t n = fourth ? size_t(fourth - path) + 1 : std::strlen(path);
    if (n > kNameSize - 1) n = kNameSize - 1;
    std::memcpy(out, path, n);
    out[n] = 0;
  }
}

uint32_t take_version_suffix(char* name, char16_t* wide, bool cut) {
  uint32_t version = 0;
  char* semicolon = nullptr;
  for (char* p = name; *p; p = next_char(p))
    if (*p == ';') semicolon = p;
  if (semicolon) {
    version = parse_decimal(semicolon + 1);
    if (cut) *semicolon = 0;
  }
  if (wide) {
    char16_t* w = nullptr;
    for (char16_t* p = wide; *p; ++p)
      if (*p == ';') w = p;
    if (w) {
      if (version == 0)
        for (const char16_t* d = w + 1; *d >= '0' && *d <= '9'; ++d)
          version = version * 10 + uint32_t(*d - '0');
      if (cut) *w = 0;
    }
  }
  return version;
}

const char* volume_number_end(const char* name) {
  size_t n = std::strlen(name);
  if (n == 0) return name;
  const char* e = name + n - 1;
  while (e > name && !is_digit(*e)) --e;
  const char* q = e;
  while (q > name && is_digit(*q)) --q;
  for (; q > name; --q) {
    if (*q == '.') return e;
    if (is_digit(*q)) {
      // An earlier number counts only after the first dot of the name: in
      // «a.vol1of2» the «1», in «vol1of2» the «2».
      const char* dot = nullptr;
      for (const char* p = name_part(name); *p; p = next_char(p))
        if (*p == '.') {
          dot = p;
          break;
        }
      return dot && dot < q ? q : e;
    }
  }
  return e;
}

// --- matching ---------------------------------------------------------------------------

namespace {

bool same_char_no_case(const char* a, const char* b) {
  size_t na = char_size(a), nb = char_size(b);
  if (na == nb && std::memcmp(a, b, na) == 0) return true;
  return os::ansi_char_upper(a, na) == os::ansi_char_upper(b, nb);
}

bool has_wild(const char* s) {
  return std::strpbrk(s, "*?") != nullptr;
}

const char* first_dot(const char* s) {
  for (; *s; s = next_char(s))
    if (*s == '.') return s;
  return nullptr;
}

}  // namespace

bool wildcard_match(const char* mask, const char* name) {
  const char* m = mask;
  const char* n = name;
  for (;;) {
    if (*m == 0) return *n == 0;
    if (*m == '?') {
      if (*n == 0) return false;
      ++m;
      n = next_char(n);
      continue;
    }
    if (*m == '*') {
      ++m;
      if (*m == 0) return true;
      if (*m == '.') {
        if (m[1] == '*' && m[2] == 0) return true;
        const char* dot = first_dot(n);
        if (m[1] == 0) return !dot || dot[1] == 0;
        if (dot) {
          n = dot;
          // «*.ext» against a name with one dot left: compare the extensions.
          if (!has_wild(m) && !first_dot(dot + 1)) return compare_no_case(m + 1, dot + 1) == 0;
        }
      }
      for (; *n; n = next_char(n))
        if (wildcard_match(m, n)) return true;
      return false;
    }
    if (*n && same_char_no_case(m, n)) {
      m = next_char(m);
      n = next_char(n);
      continue;
    }
    if (*m == '.' && *n == 0) {  // «name.» matches «name»
      ++m;
      continue;
    }
    return false;
  }
}

bool mask_match(const char* mask, const char* path) {
  size_t mask_len = std::strlen(mask);
  if (std::strlen(path) >= mask_len && compare_no_case(path, mask, int(mask_len)) == 0) {
    char after = path[mask_len];
    if (after == 0 || is_separator(after)) return true;
  }
  char mask_folder[kNameSize], path_folder[kNameSize];
  folder_part(mask, mask_folder);
  folder_part(path, path_folder);
  if (compare_no_case(mask, path_folder) == 0) return true;
  if (has_wild(mask_folder)) return wildcard_match(mask, path);
  if (has_wild(mask)) {
    // A folder in the mask limits the match to that folder and below.
    if (mask_folder[0] && compare_no_case(path_folder, mask_folder, int(std::strlen(mask_folder))) != 0)
      return false;
  } else if (compare_no_case(path_folder, mask_folder) != 0) {
    return false;
  }
  const char* path_name = name_part(path);
  if (compare_no_case(path_name, temp_name_prefix, int(std::strlen(temp_name_prefix))) == 0) return false;
  return wildcard_match(name_part(mask), path_name);
}

int compare_no_case(const char* a, const char* b, int length) {
  return os::ansi_compare_no_case(a, b, length);
}

bool is_plain_ascii(const char* s) {
  for (; *s; ++s)
    if (static_cast<unsigned char>(*s) < 32 || static_cast<unsigned char>(*s) > 127) return false;
  return true;
}

bool is_plain_ascii(const char16_t* s) {
  for (; *s; ++s)
    if (*s < 32 || *s > 127) return false;
  return true;
}
