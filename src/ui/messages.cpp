#include "ui/messages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/archive.h"
#include "archive/image_end.h"
#include "crypto/crc32.h"
#include "platform/os_file.h"
#include "platform/os_misc.h"
#include "sys/disk_file.h"
#include "sys/error.h"
#include "sys/text.h"

namespace {

struct MessageText {
  int id;
  const char* text;
};

constexpr MessageText kMessages[] = {
    {100, "Select destination folder"},
    {101, "Extracting %s"},
    {102, "Skipping %s"},
    {103, "Unexpected end of archive"},
    {104, "The file \"%s\" header is corrupt"},
    {105, "The archive comment header is corrupt"},
    {106, "The archive comment is corrupt"},
    {107, "Not enough memory"},
    {108, "Unknown method in %s"},
    {109, "Cannot open %s"},
    {110, "Cannot create %s"},
    {111, "Cannot create folder %s"},
    {112, "CRC failed in the encrypted file %s (wrong password ?)"},
    {113, "CRC failed in %s"},
    {114, "Packed data CRC failed in %s"},
    {115, "Wrong password for %s"},
    {116, "Write error in the file %s. Probably the disk is full"},
    {117, "Read error in the file %s"},
    {118, "File close error"},
    {119, "The required volume is absent"},
    {120, "The archive is either in unknown format or damaged"},
    {121, "Extracting from %s"},
    {123, "Next volume"},
    {124, "The archive header is corrupt"},
    {125, "Close"},
    {126, "Error"},
    {127,
     "Errors encountered while performing the operation\nLook at the information window for more details"},
    {128, "bytes"},
    {129, "modified on"},
    {130, "folder is not accessible"},
    {131,
     "Some files could not be created.\nPlease close all applications, reboot Windows and restart this "
     "installation"},
    {132, "Some installation files are corrupt.\nPlease download a fresh copy and retry the installation"},
    {133, "All files"},
    {150, "<ul><li>Press <b>Install</b> button to start extraction.</li><br><br>"},
    {151, "<li>Use <b>Browse</b> button to select the destination"},
    {152, "folder from the folders tree. It can be also entered"},
    {153, "manually.</lI><br><br>"},
    {154, "<lI>If the destination folder does not exist, it will be"},
    {155, "created automatically before extraction.</lI></ul>"},
};

// The module's translation block, loaded before the run starts and read
// only after: lines separated by form feeds, escapes resolved; no text when
// the module carries none. Like the message table above, it belongs to the
// module file, not to a run.
struct Translation {
  char* text = nullptr;
  size_t length = 0;
  bool right_to_left = false;
};
Translation translation;

constexpr size_t kBlockSize = 65536;
constexpr int32_t kWindowSize = 8192;
constexpr int kMaxWindows = 64;
// The marker is two asterisks followed by this text. Only the tail is stored,
// so the module's own copy of it never matches the search.
constexpr char kMarkerTail[] = "*messages**";
constexpr size_t kMarkerTailLength = sizeof kMarkerTail - 1;

bool is_marker(const char* p) {
  return p[0] == '*' && p[1] == '*' && std::memcmp(p + 2, kMarkerTail, kMarkerTailLength) == 0;
}

// Returns the offset of the marker, or -1 (no marker before the archive or
// within the searched windows).
int64_t find_marker(os::Handle h, int64_t start) {
  // The block comes before the archive: the search ends at its signature
  // (kept by the archive reader, so that the module holds no plain copy).
  uint8_t signature[7];
  archive_signature(signature);
  char window[kWindowSize];
  for (int i = 0; i < kMaxWindows; ++i) {
    int64_t position = 0;
    if (!os::seek_file(h, start, os::SeekBegin, &position)) return -1;
    int32_t n = os::read_file(h, window, kWindowSize);
    if (n < 16) return -1;
    for (int32_t off = 0; off <= n - 16; ++off) {
      if (is_marker(window + off)) return start + off;
      if (std::memcmp(window + off, signature, 6) == 0) return -1;
    }
    // A short window was the end of the file: nothing more to see.
    if (n < kWindowSize) return -1;
    // Overlap the next window so that a marker across the boundary is seen.
    start += n - 16;
  }
  return -1;
}

// Resolves the escapes in place and turns real line ends into form feeds.
size_t unescape_block(char* text) {
  char* out = text;
  for (const char* p = text; *p; ++p) {
    if (*p == '\\') {
      char e = p[1];
      char c = e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e == '"' ? '"' : e == '\\' ? '\\' : 0;
      if (c) {
        *out++ = c;
        ++p;
        continue;
      }
    }
    *out++ = (*p == '\r' || *p == '\n') ? '\f' : *p;
  }
  *out = 0;
  return size_t(out - text);
}

uint32_t parse_digits(const char* p) {
  uint32_t v = 0;
  for (; is_digit(*p); ++p) v = v < 100000 ? v * 10 + uint32_t(*p - '0') : v;
  return v;
}

}  // namespace

const char* message_source(int id) {
  for (const auto& m : kMessages)
    if (m.id == id) return m.text;
  return "";
}

void Translate(const char* source, char* output, size_t size, const char* context, char kind) {
  if (size == 0) return;
  if (!translation.text) {
    if (output != source) copy_bounded(output, source, size);
    return;
  }
  uint32_t crc = crc32_update(0xFFFFFFFFu, &kind, 1);
  if (context) crc = crc32_update(crc, context, std::strlen(context));
  crc = crc32_update(crc, source, std::strlen(source));
  char key[16];
  std::snprintf(key, sizeof key, "%08x", ~crc);

  const char* end = translation.text + translation.length;
  for (const char* line = translation.text; line < end;) {
    while (line < end && *line == '\f') ++line;
    const char* line_end = line;
    while (line_end < end && *line_end != '\f') ++line_end;
    if (line_end - line >= 10 && std::memcmp(line, key, 8) == 0 && line[8] == '=' && line[9] == '"') {
      size_t n = size_t(line_end - (line + 10));
      if (n > size - 1) n = size - 1;
      std::memmove(output, line + 10, n);
      output[n] = 0;
      // The text ends at its last double quote; quotes inside it stay.
      if (char* q = std::strrchr(output, '"')) *q = 0;
      return;
    }
    line = line_end;
  }
  if (output != source) copy_bounded(output, source, size);
}

void translated_message(int id, char* out, size_t size) {
  copy_bounded(out, message_source(id), size);
  Translate(out, out, size, nullptr, 's');
}

bool LoadMessageBlock(Reporter& reporter, FileRegistry& files, const char* file_name) {
  char path[kNameSize];
  bool has_folder = std::strchr(file_name, '\\') || std::strchr(file_name, '/');
  if (!has_folder && os::module_file_name(path, sizeof path)) {
    char* sep = nullptr;
    for (char* p = path; *p; ++p)
      if (*p == '\\' || *p == '/') sep = p;
    if (sep)
      sep[1] = 0;
    else
      path[0] = 0;
    append_bounded(path, file_name, sizeof path);
  } else {
    copy_bounded(path, file_name, sizeof path);
  }
  // A Linux module is larger than the searched windows: the block follows its image.
  int64_t base = 0;
  {
    DiskFile probe(reporter, files);
    if (probe.open_file(path, nullptr)) base = image_end(probe);
  }
  os::Handle h = os::open_file(path, nullptr, false, false);
  if (h == os::kInvalidHandle) return false;
  int64_t at = find_marker(h, base);
  bool loaded = false;
  int64_t position = 0;
  if (at >= 0 && os::seek_file(h, at, os::SeekBegin, &position)) {
    char* text = static_cast<char*>(std::malloc(kBlockSize + 1024));
    if (text) {
      int32_t n = os::read_file(h, text, int32_t(kBlockSize));
      if (n < 0) n = 0;
      text[n] = 0;
      free_message_block();
      translation.length = unescape_block(text);
      translation.text = text;
      loaded = true;
    }
  }
  os::close_file(h);
  return loaded;
}

void free_message_block() {
  std::free(translation.text);
  translation.text = nullptr;
  translation.length = 0;
}

void DetectDirection(bool has_rtl_resource) {
  char text[16];
  Translate("LTR", text, sizeof text, "LTR", '$');
  translation.right_to_left = has_rtl_resource || std::strcmp(text, "RTL") == 0;
}

bool is_right_to_left() {
  return translation.right_to_left;
}

bool parse_scale_factors(const char* text, int* horizontal, int* vertical) {
  *horizontal = *vertical = 100;
  const char* star = std::strchr(text, '*');
  if (!star) return false;
  *horizontal = int(parse_digits(text));
  *vertical = int(parse_digits(star + 1));
  return *horizontal != 100 || *vertical != 100;
}

bool dialog_scale_factors(const char* dialog_name, int* horizontal, int* vertical) {
  char text[64];
  Translate("", text, sizeof text, dialog_name, '$');
  return parse_scale_factors(text, horizontal, vertical);
}
