#include "qoxpack/pack.h"

#include <algorithm>

#include "archive/volume.h"
#include "crypto/crc32.h"
#include "qoxpack/compress.h"
#include "sys/text.h"

namespace qoxpack {

namespace {

ServiceBlock comment_block(const std::vector<uint8_t>& comment, bool utf16, const PackOptions& options,
                           const MainOptions& main) {
  ServiceBlock cmt;
  cmt.name = "CMT";
  if (utf16) {
    std::u16string w = utf8_to_utf16(std::string(comment.begin(), comment.end()));
    for (char16_t c : w) {
      cmt.data.push_back(uint8_t(c));
      cmt.data.push_back(uint8_t(c >> 8));
    }
    cmt.service_flags = 0x01;
  } else {
    cmt.data = comment;
  }
  cmt.unpack_version = options.unpack_version;
  // Packed like the entries, never as part of a solid stream.
  std::vector<uint8_t> packed;
  if (options.method != "store" && compress_block(options, cmt.data, nullptr, packed)) {
    cmt.packed = std::move(packed);
    cmt.packed_given = true;
    cmt.method = 0x33;
  }
  if (main.encrypted_headers) cmt.password = options.password;
  return cmt;
}

}  // namespace

bool pack_archive(std::vector<Entry>& entries, const std::vector<uint8_t>& comment, bool comment_utf16,
                  const MainOptions& main, const PackOptions& options, uint64_t volume_size,
                  std::vector<std::vector<uint8_t>>& volumes, std::string& error) {
  (void)error;
  CompressorState state;
  bool first_file = true;
  for (Entry& e : entries) {
    e.unpack_version = options.unpack_version;
    e.password = options.password;
    if (e.directory) {
      e.password.clear();
      continue;
    }
    if (options.method != "store" && !e.data.empty()) {
      std::vector<uint8_t> packed;
      bool continue_solid = options.solid && !first_file;
      if (compress_block(options, e.data, options.solid ? &state : nullptr, packed)) {
        e.packed = std::move(packed);
        e.packed_given = true;
        e.method = 0x33;
        e.solid = continue_solid;
        first_file = false;
      }
    }
  }
  std::vector<ServiceBlock> leading;
  if (!comment.empty()) leading.push_back(comment_block(comment, comment_utf16, options, main));
  volumes = split_volumes(main, entries, leading, volume_size);
  return true;
}

std::vector<std::vector<uint8_t>> split_volumes(const MainOptions& main, const std::vector<Entry>& entries,
                                                const std::vector<ServiceBlock>& leading,
                                                uint64_t volume_size) {
  std::vector<std::vector<uint8_t>> volumes;
  auto start_volume = [&]() {
    ArchiveWriter w(main);
    return w;
  };
  ArchiveWriter w = start_volume();
  for (const auto& s : leading) w.add_service(s);
  constexpr size_t kEndBlock = 7 + 16 + 8;  // room kept for the end block
  for (const Entry& entry : entries) {
    std::vector<uint8_t> packed = entry.packed_given ? entry.packed : entry.data;
    bool encrypted = !entry.password.empty() && !entry.directory;
    if (!volume_size || entry.directory) {
      w.add_file(entry);
      for (const auto& s : entry.after) w.add_service(s);
      continue;
    }
    // Encrypted data is split after encryption: the parts hold the ciphertext.
    Entry whole = entry;
    if (encrypted) {
      encrypt_data(entry.password, entry.salt ? entry.salt_bytes : nullptr, entry.unpack_version >= 36,
                   packed);
      whole.password.clear();
      whole.pre_encrypted = true;
    }
    size_t done = 0;
    bool first_part = true;
    for (;;) {
      Entry part = whole;
      part.packed_given = true;
      size_t header_guess = 64 + entry.name.size() * 3 + 64;
      size_t used = w.size();
      size_t room =
          volume_size > used + header_guess + kEndBlock ? volume_size - used - header_guess - kEndBlock : 1;
      size_t left = packed.size() - done;
      size_t take = std::min(room, left);
      part.packed.assign(packed.begin() + long(done), packed.begin() + long(done + take));
      bool last = done + take == packed.size();
      if (!first_part) part.block.extra_flags |= 0x0001;
      if (!last) {
        part.block.extra_flags |= 0x0002;
        part.crc_set = true;
        part.crc_override = crc32_of(part.packed.data(), part.packed.size());
      }
      if (!first_part) part.solid = entry.solid;
      w.add_file(part);
      done += take;
      first_part = false;
      if (last) {
        for (const auto& s : entry.after) w.add_service(s);
        break;
      }
      w.add_end(true);
      volumes.push_back(w.bytes());
      w = start_volume();
    }
    if (volume_size && w.size() + kEndBlock >= volume_size) {
      w.add_end(true);
      volumes.push_back(w.bytes());
      w = start_volume();
    }
  }
  w.add_end(false);
  volumes.push_back(w.bytes());
  return volumes;
}

std::vector<std::string> volume_names(const std::string& first, size_t count, bool old_style,
                                      bool installer) {
  (void)installer;
  std::vector<std::string> names{first};
  char name[kNameSize];
  copy_bounded(name, first.c_str(), sizeof name);
  for (size_t i = 1; i < count; ++i) {
    next_volume_name(name, old_style);
    names.push_back(name);
  }
  return names;
}

}  // namespace qoxpack
