/*
 * Assembles an installer image by concatenating the module, the translation text and zero padding,
 * then the archive, which is sealed in place using the offset where it landed and its size.
 * Translation entries get keys that are CRC-32 values in hex, and their text is escaped so that
 * each entry stays on one CRLF line.
 */
#include "qoxpack/installer.h"

#include <sys/stat.h>

#include <cstdio>

#include "crypto/crc32.h"
#include "qoxpack/seal_writer.h"

namespace qoxpack {

bool read_file(const std::string& path, std::vector<uint8_t>& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out.clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& data, bool executable) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  ok = std::fclose(f) == 0 && ok;
  // The mode is set only after a full write and a successful close.
  if (ok && executable) chmod(path.c_str(), 0755);
  return ok;
}

std::vector<uint8_t> build_installer(const std::vector<uint8_t>& module, const std::string& translations,
                                     const std::vector<uint8_t>& archive, uint64_t archive_offset) {
  std::vector<uint8_t> out = module;
  out.insert(out.end(), translations.begin(), translations.end());
  // Padding only grows the image: with a 1000-byte module, 200 translation bytes and an offset of
  // 4096, 2896 zeros are added. A smaller offset leaves the archive right after the translations.
  if (archive_offset > out.size()) out.resize(archive_offset, 0);
  uint64_t offset = out.size();
  out.insert(out.end(), archive.begin(), archive.end());
  // An empty archive gets no seal.
  if (!archive.empty()) seal_installer(out, offset, archive.size());
  return out;
}

std::string translation_key(char kind, const std::string& context, const std::string& text) {
  std::string all = std::string(1, kind) + context + text;
  char buf[9];
  // Nine bytes hold the eight hex digits plus the NUL that snprintf writes.
  std::snprintf(buf, sizeof buf, "%08x", crc32_of(all.data(), all.size()));
  return buf;
}

std::string translation_block(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string block = "*";  // the marker is two asterisks and "*messages**"
  block += "**messages**\r\n";
  for (const auto& [key, text] : entries) {
    std::string escaped;
    for (char c : text) {
      if (c == '\n')
        escaped += "\\n";
      else if (c == '\r')
        escaped += "\\r";
      else if (c == '\t')
        escaped += "\\t";
      else if (c == '\\')
        escaped += "\\\\";
      else
        escaped += c;
    }
    block += key + "=\"" + escaped + "\"\r\n";
  }
  // The NUL is part of the returned string.
  block += '\0';
  return block;
}

}  // namespace qoxpack
