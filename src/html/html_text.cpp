#include "html/html_text.h"

#include <cstdlib>
#include <cstring>

#include "sys/error.h"
#include "sys/text.h"

namespace {

constexpr char kStyle[] = "<style>body{font-family:\"Arial\";font-size:12;}</style>";
constexpr char kHead[] = "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=";
constexpr char kHeadEnd[] = "utf-8\"></head>";

inline char lower(char c) {
  return c >= 'A' && c <= 'Z' ? char(c + 32) : c;
}

// True when `s` begins with `word` (ASCII, case-insensitive); never reads past
// the end of s.
bool starts_with_no_case(const char* s, const char* word) {
  for (; *word; ++s, ++word)
    if (lower(*s) != *word) return false;
  return true;
}

bool is_crlf(const char* p) {
  return p[0] == '\r' && p[1] == '\n';
}

// Appends within the capacity; the writer never passes the last byte, which
// is kept for the terminator.
struct Writer {
  char* out;
  size_t capacity;
  size_t length = 0;
  void put(char c) {
    if (length + 1 < capacity) out[length++] = c;
  }
  void put(const char* s) {
    while (*s) put(*s++);
  }
  void finish() {
    if (capacity) out[length] = 0;
  }
};

}  // namespace

bool IsHtml(const char* text) {
  for (const char* p = text; *p; ++p) {
    if (p[0] != '<' || p[1] != '/') continue;
    // ">" as the 3rd to 20th character counted from the "<".
    for (int i = 2; i < 20 && p[i]; ++i)
      if (p[i] == '>') return true;
  }
  return false;
}

void TextToHtml(char* buffer, size_t capacity) {
  char* out = static_cast<char*>(checked_alloc(capacity));
  Writer w{out, capacity};
  w.put(kStyle);
  for (const char* p = buffer; *p;) {
    if (is_crlf(p) && is_crlf(p + 2)) {
      // One "<br>" per line end after the first: two line ends make one break.
      p += 4;
      w.put("<br>");
      while (is_crlf(p)) p += 2, w.put("<br>");
      continue;
    }
    if (*p == ' ' && p > buffer && p[-1] == ' ')
      w.put("&nbsp;");
    else
      w.put(*p);
    ++p;
  }
  w.finish();
  std::memcpy(buffer, out, w.length + 1);
  std::free(out);
}

void TextToHtml(char* buffer) {
  TextToHtml(buffer, HtmlBufferSize(std::strlen(buffer)));
}

char* HtmlToPlain(const char* text) {
  size_t length = std::strlen(text);
  char* out = static_cast<char*>(checked_alloc(length + 1));
  bool html = IsHtml(text);
  size_t n = 0;
  // Output never grows past the input: every replacement is no longer than
  // what it replaces ("<br>" -> CR LF, "</p>" -> CR LF CR LF, entity -> "").
  auto ends_in_blank = [&] { return n > 0 && out[n - 1] == ' '; };
  for (const char* p = text; *p;) {
    if (*p == '<') {
      if (starts_with_no_case(p, "</p>")) {
        std::memcpy(out + n, "\r\n\r\n", 4), n += 4, p += 4;
      } else if (starts_with_no_case(p, "<br>")) {
        std::memcpy(out + n, "\r\n", 2), n += 2, p += 4;
      } else if (starts_with_no_case(p, "<style>")) {
        const char* q = p + 7;
        while (*q && !starts_with_no_case(q, "</style>")) ++q;
        p = *q ? q + 8 : q;
      } else {
        const char* q = std::strchr(p, '>');
        p = q ? q + 1 : p + std::strlen(p);
      }
      continue;
    }
    if (html && (*p == '\r' || *p == '\n')) {
      if (n > 0 && !ends_in_blank()) out[n++] = ' ';
      ++p;
      continue;
    }
    if (html && *p == '&') {
      const char* semicolon = nullptr;
      for (int i = 1; i < 20 && p[i]; ++i)
        if (p[i] == ';') {
          semicolon = p + i;
          break;
        }
      if (semicolon) {
        p = semicolon + 1;
        continue;
      }
    }
    if (*p == ' ' && ends_in_blank()) {
      ++p;
      continue;
    }
    out[n++] = *p++;
  }
  out[n] = 0;
  return out;
}

size_t BuildHtmlDocument(const char* text, bool utf8, char* block, size_t size, size_t* charset_at) {
  bool html = IsHtml(text);
  Writer w{block, size};
  w.put("<html>");
  size_t charset = 0;
  if (utf8) {
    w.put(kHead);
    charset = w.length;
    w.put(kHeadEnd);
  }
  const char* body = text;
  while (*body == ' ') ++body;
  if (starts_with_no_case(body, "<html>")) {
    w.put(body + 6);
  } else {
    w.put(text);
    w.put("</html>");
  }
  w.finish();
  size_t length = w.length;
  if (!html) {
    // The style element therefore comes before "<html>", and the charset
    // name moves with the rest of the block.
    TextToHtml(block, size);
    if (utf8) charset += sizeof kStyle - 1;
    length = std::strlen(block);
  }
  if (charset_at) *charset_at = charset;
  return length;
}
