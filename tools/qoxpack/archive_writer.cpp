/*
 * Builds an archive in memory in out_. The constructor writes the signature and main header;
 * add_file, add_service, add_raw_block and add_end each build a header whose first seven bytes
 * hold CRC (0-1), type (2), flags (3-4) and size (5-6), and hand it to put_header, which fills
 * size and CRC and, with header encryption on, writes a salt and the header encrypted. Data bytes
 * follow their header. Data and header encryption both go through the shared encrypt_fn, which
 * set_encrypt_function can replace.
 */
#include "qoxpack/archive_writer.h"

#include <cstring>

#include "crypto/crc32.h"
#include "qoxpack/encryptor.h"

namespace qoxpack {

namespace {

// Keys a fresh Encryptor for each call, then encrypts the whole vector in place; callers pad it to
// 16-byte blocks first, as encrypt_data and put_header do.
void encrypt_with_password(const std::string& password, const uint8_t* salt, bool v36,
                           std::vector<uint8_t>& data) {
  Encryptor e;
  e.set_key(password.c_str(), salt, v36);
  e.encrypt_blocks(data.data(), data.size());
}

// Shared by every ArchiveWriter and by encrypt_data; a replacement applies to all later calls, and
// an empty function leaves the padded bytes as they are.
EncryptFn encrypt_fn = encrypt_with_password;

// Little-endian: put32(v, 0x12345678) pushes 78 56 34 12; put16 keeps only the low 16 bits.
void put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
  put16(v, x & 0xFFFF);
  put16(v, x >> 16);
}

// A 16-bit mask with a four-bit group per time, modified (t[0]) in the top group and archived
// (t[3]) in the lowest: 8 marks present, 4 add_second, the low two bits the fraction byte count.
// Modified with add_second and two fraction bytes gives 0xE << 12 = 0xE000.
void put_ext_times(std::vector<uint8_t>& v, const ExtTime* t[4]) {
  uint32_t mask = 0;
  for (int k = 0; k < 4; ++k) {
    if (!t[k]->present) continue;
    uint32_t group = 8 | (t[k]->add_second ? 4 : 0) | uint32_t(t[k]->fraction_bytes & 3);
    mask |= group << ((3 - k) * 4);
  }
  put16(v, mask);
  for (int k = 0; k < 4; ++k) {
    if (!t[k]->present) continue;
    // The modified time carries no DOS time here; the other three write theirs before the
    // fraction.
    if (k != 0) put32(v, t[k]->dos);
    int count = t[k]->fraction_bytes & 3;
    // Writes the top count bytes of the 24-bit fraction, lowest of them first: 0x123456 with count
    // 2 pushes 34 then 12 and drops 56.
    for (int b = 0; b < count; ++b) v.push_back(uint8_t(t[k]->fraction >> ((3 - count + b) * 8)));
  }
}

}  // namespace

void set_encrypt_function(EncryptFn fn) {
  encrypt_fn = std::move(fn);
}

void encrypt_data(const std::string& password, const uint8_t* salt, bool v36, std::vector<uint8_t>& data) {
  // Rounds up to whole 16-byte blocks with zero bytes, 17 becoming 32 while 16 and 0 stay; this
  // happens even when encrypt_fn is empty.
  data.resize((data.size() + 15) & ~size_t(15), 0);
  if (encrypt_fn) encrypt_fn(password, salt, v36, data);
}

// Skips the CRC field at bytes 0-1 so it can be filled once the rest of the header is final; only
// the low 16 bits of the complemented value are kept.
uint16_t header_crc(const uint8_t* header, size_t size) {
  return uint16_t(~crc32_update(0xFFFFFFFFu, header + 2, size - 2));
}

std::string utf16_to_utf8(const std::u16string& s) {
  std::string r;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    // A high surrogate joins the low one after it: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
    // = 0x1F600, written as F0 9F 98 80. A lone surrogate is written as three bytes.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    if (c < 0x80) {
      r += char(c);
    } else if (c < 0x800) {
      r += char(0xC0 | (c >> 6));
      r += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      r += char(0xE0 | (c >> 12));
      r += char(0x80 | ((c >> 6) & 0x3F));
      r += char(0x80 | (c & 0x3F));
    } else {
      r += char(0xF0 | (c >> 18));
      r += char(0x80 | ((c >> 12) & 0x3F));
      r += char(0x80 | ((c >> 6) & 0x3F));
      r += char(0x80 | (c & 0x3F));
    }
  }
  return r;
}

std::u16string utf8_to_utf16(const std::string& s) {
  std::u16string r;
  for (size_t i = 0; i < s.size();) {
    uint32_t c = uint8_t(s[i]);
    // The lead byte sets the continuation count and the mask for its own bits: C3 A9 gives 0x03,
    // then (0x03 << 6) | 0x29 = 0xE9. A sequence cut at the end keeps the bits read so far.
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : 3;
    c &= extra == 0 ? 0x7F : extra == 1 ? 0x1F : extra == 2 ? 0x0F : 0x07;
    ++i;
    for (int k = 0; k < extra && i < s.size(); ++k) c = (c << 6) | (uint8_t(s[i++]) & 0x3F);
    if (c >= 0x10000) {
      r += char16_t(0xD800 + ((c - 0x10000) >> 10));
      r += char16_t(0xDC00 + (c & 0x3FF));
    } else {
      r += char16_t(c);
    }
  }
  return r;
}

// Each unit takes the cheapest of three forms: a byte, a byte under the common
// high byte, or two bytes. Flag bytes carry four two-bit choices.
std::vector<uint8_t> encode_unicode_name(const std::string& narrow, const std::u16string& wide) {
  (void)narrow;
  // The common high byte is that of the first unit at or above 0x100, else 0; it is written first.
  uint8_t high = 0;
  for (char16_t c : wide)
    if (c >= 0x100) {
      high = uint8_t(c >> 8);
      break;
    }
  std::vector<uint8_t> e{high};
  size_t flag_at = 0;
  // Starting at 8 makes the first unit open a flag byte, and every fourth unit after it opens the
  // next.
  int used = 8;
  for (char16_t c : wide) {
    if (used == 8) {
      flag_at = e.size();
      e.push_back(0);
      used = 0;
    }
    // Mode 0 writes a unit below 0x100 as one byte, mode 1 a unit with the common high byte as its
    // low byte, mode 2 both bytes, low first; the first unit of a flag byte takes its top two
    // bits. Units 0x61, 0xE9, 0x416 give 04, flag 04, 61, E9, 16.
    uint32_t mode = c < 0x100 ? 0 : (c >> 8) == high ? 1 : 2;
    e[flag_at] |= uint8_t(mode << (6 - used));
    used += 2;
    e.push_back(uint8_t(c));
    if (mode == 2) e.push_back(uint8_t(c >> 8));
  }
  return e;
}

ArchiveWriter::ArchiveWriter(const MainOptions& options) : main_(options) {
  static const uint8_t signature[7] = {'Q', 'o', 'x', '!', 0x1A, 0x07, 0x00};
  out_.assign(signature, signature + 7);
  std::vector<uint8_t> h(7);
  uint16_t flags = 0;
  if (options.solid) flags |= 0x0008;
  if (options.new_numbering) flags |= 0x0010;
  if (options.encrypted_headers) flags |= 0x0080;
  if (options.encrypt_version) flags |= 0x0200;
  if (options.old_comment) flags |= 0x0002;
  h[2] = 0x73;
  h[3] = uint8_t(flags);
  h[4] = uint8_t(flags >> 8);
  put16(h, 0);
  put32(h, 0);
  // The version byte is written only when non-zero and old_comment is off; with old_comment the
  // 0x0200 flag stays without it.
  if (options.encrypt_version && !options.old_comment) h.push_back(options.encrypt_version);
  // Cleared for this one header and restored, so later headers are encrypted when the options ask
  // for it.
  bool saved = main_.encrypted_headers;
  main_.encrypted_headers = false;  // the main header itself is always in the clear
  put_header(std::move(h), options.block);
  main_.encrypted_headers = saved;
}

void ArchiveWriter::put_header(std::vector<uint8_t> h, const BlockOptions& block) {
  // extra_flags are OR-ed in before clear_flags are removed, so a bit named in both ends up
  // cleared.
  uint16_t flags = uint16_t(h[3] | (h[4] << 8));
  flags = uint16_t((flags | block.extra_flags) & ~block.clear_flags);
  h[3] = uint8_t(flags);
  h[4] = uint8_t(flags >> 8);
  // The unpadded length plus size_adjust, in 16 bits: a 13-byte header with size_adjust 2 stores
  // 15.
  uint32_t size = uint32_t(int(h.size()) + block.size_adjust);
  h[5] = uint8_t(size);
  h[6] = uint8_t(size >> 8);
  // Computed after flags and size are set, so the CRC covers them.
  uint16_t crc = header_crc(h.data(), h.size());
  if (block.corrupt_crc) crc ^= 0x5A5A;
  h[0] = uint8_t(crc);
  h[1] = uint8_t(crc >> 8);
  // The fixed salt goes out in the clear, then the header padded and encrypted: a 13-byte header
  // takes 8 + 16 bytes while its size field still says 13.
  if (main_.encrypted_headers) {
    static const uint8_t salt[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    out_.insert(out_.end(), salt, salt + 8);
    h.resize((h.size() + 15) & ~size_t(15), 0);
    if (encrypt_fn) encrypt_fn(main_.header_password, salt, main_.encrypt_version >= 36, h);
  }
  out_.insert(out_.end(), h.begin(), h.end());
}

namespace {

std::vector<uint8_t> name_field(const Entry& e) {
  // A raw name is used byte for byte and also keeps flag 0x0200 off in add_file.
  if (!e.raw_name.empty()) return e.raw_name;
  switch (e.name_form) {
    case NameForm::Plain:
      return std::vector<uint8_t>(e.name.begin(), e.name.end());
    case NameForm::Utf8: {
      std::string u = utf16_to_utf8(e.wide_name);
      return std::vector<uint8_t>(u.begin(), u.end());
    }
    case NameForm::Encoded: {
      std::vector<uint8_t> f(e.name.begin(), e.name.end());
      f.push_back(0);
      std::vector<uint8_t> enc = encode_unicode_name(e.name, e.wide_name);
      f.insert(f.end(), enc.begin(), enc.end());
      return f;
    }
  }
  return {};
}

}  // namespace

void ArchiveWriter::add_file(const Entry& e) {
  // A directory without given packed bytes carries no data.
  std::vector<uint8_t> packed = e.packed_given ? e.packed : e.data;
  if (e.directory && !e.packed_given) packed.clear();
  uint16_t flags = 0x8000;
  if (e.directory) flags |= 0x00E0;
  if (e.solid) flags |= 0x0010;
  if (e.large_sizes) flags |= 0x0100;
  if (e.name_form != NameForm::Plain && e.raw_name.empty()) flags |= 0x0200;
  if (e.ext_times) flags |= 0x1000;
  if (e.block.short_crc) flags |= 0x0008;
  // pre_encrypted sets the flags but leaves packed untouched; otherwise the bytes are padded and
  // encrypted here.
  if (!e.password.empty() || e.pre_encrypted) {
    flags |= 0x0004;
    if (e.salt) flags |= 0x0400;
    if (!e.pre_encrypted)
      encrypt_data(e.password, e.salt ? e.salt_bytes : nullptr, e.unpack_version >= 36, packed);
  }
  // Taken after encryption, so padding counts: 20 data bytes with a password give 32, while usize
  // stays 20.
  uint64_t psize = e.packed_size_override >= 0 ? uint64_t(e.packed_size_override) : packed.size();
  uint64_t usize = e.data.size();
  uint32_t crc = e.crc_set ? e.crc_override : crc32_of(e.data.data(), e.data.size());
  std::vector<uint8_t> name = name_field(e);

  std::vector<uint8_t> h(7);
  h[2] = 0x74;
  h[3] = uint8_t(flags);
  h[4] = uint8_t(flags >> 8);
  put32(h, uint32_t(psize));
  // unknown_size replaces only the low half; with large_sizes the high halves follow the
  // attributes.
  put32(h, e.unknown_size ? 0xFFFFFFFFu : uint32_t(usize));
  h.push_back(e.host_os);
  put32(h, crc);
  put32(h, e.dos_time);
  h.push_back(e.unpack_version);
  h.push_back(e.method);
  put16(h, uint32_t(name.size()));
  put32(h, e.attributes);
  if (e.large_sizes) {
    put32(h, uint32_t(psize >> 32));
    put32(h, uint32_t(usize >> 32));
  }
  h.insert(h.end(), name.begin(), name.end());
  if (flags & 0x0400) h.insert(h.end(), e.salt_bytes, e.salt_bytes + 8);
  if (e.ext_times) {
    const ExtTime* t[4] = {&e.modified, &e.created, &e.accessed, &e.archived};
    put_ext_times(h, t);
  }
  if (e.block.short_crc) {
    // The CRC covers only the fields parsed: anything after them is ignored by the check.
    std::vector<uint8_t> tail{0xEE, 0xEE};
    BlockOptions b = e.block;
    // Taken before the tail, so the CRC leaves the two tail bytes out while the size field counts
    // them.
    size_t parsed = h.size();
    h.insert(h.end(), tail.begin(), tail.end());
    uint32_t size = uint32_t(h.size());
    h[5] = uint8_t(size);
    h[6] = uint8_t(size >> 8);
    uint16_t c = header_crc(h.data(), parsed);
    if (b.corrupt_crc) c ^= 0x5A5A;
    h[0] = uint8_t(c);
    h[1] = uint8_t(c >> 8);
    if (main_.encrypted_headers) {
      put_header(h, b);  // encrypted archives recompute over all bytes
    } else {
      out_.insert(out_.end(), h.begin(), h.end());
    }
  } else {
    put_header(std::move(h), e.block);
  }
  out_.insert(out_.end(), packed.begin(), packed.end());
}

void ArchiveWriter::add_service(const ServiceBlock& s) {
  std::vector<uint8_t> packed = s.packed_given ? s.packed : s.data;
  uint16_t flags = 0x8000;
  // A password always brings the salt flag, and the salt written at the end of the header is the
  // one used here.
  if (!s.password.empty()) {
    flags |= 0x0004 | 0x0400;
    static const uint8_t salt[8] = {3, 1, 4, 1, 5, 9, 2, 6};
    encrypt_data(s.password, salt, s.unpack_version >= 36, packed);
  }
  std::vector<uint8_t> h(7);
  h[2] = 0x7A;
  h[3] = uint8_t(flags);
  h[4] = uint8_t(flags >> 8);
  put32(h, uint32_t(packed.size()));
  put32(h, uint32_t(s.data.size()));
  h.push_back(2);
  put32(h, crc32_of(s.data.data(), s.data.size()));
  put32(h, 0);
  h.push_back(s.unpack_version);
  h.push_back(s.method);
  put16(h, uint32_t(s.name.size()));
  put32(h, s.service_flags);
  h.insert(h.end(), s.name.begin(), s.name.end());
  h.insert(h.end(), s.service_data.begin(), s.service_data.end());
  if (flags & 0x0400) {
    static const uint8_t salt[8] = {3, 1, 4, 1, 5, 9, 2, 6};
    h.insert(h.end(), salt, salt + 8);
  }
  put_header(std::move(h), s.block);
  out_.insert(out_.end(), packed.begin(), packed.end());
}

void ArchiveWriter::add_raw_block(uint8_t type, uint16_t flags, const std::vector<uint8_t>& body,
                                  const std::vector<uint8_t>& data) {
  std::vector<uint8_t> h(7);
  h[2] = type;
  h[3] = uint8_t(flags);
  h[4] = uint8_t(flags >> 8);
  // The data size field appears only with flag 0x8000, and put_header gets default options.
  if (flags & 0x8000) put32(h, uint32_t(data.size()));
  h.insert(h.end(), body.begin(), body.end());
  put_header(std::move(h), {});
  out_.insert(out_.end(), data.begin(), data.end());
}

void ArchiveWriter::add_end(bool next_volume, uint16_t extra_flags) {
  std::vector<uint8_t> h(7);
  // Of extra_flags, 0x0002 adds a four-byte zero field and 0x0008 a two-byte one after it.
  uint16_t flags = uint16_t((next_volume ? 0x0001 : 0) | extra_flags);
  h[2] = 0x7B;
  h[3] = uint8_t(flags);
  h[4] = uint8_t(flags >> 8);
  if (flags & 0x0002) put32(h, 0);
  if (flags & 0x0008) put16(h, 0);
  put_header(std::move(h), {});
}

}  // namespace qoxpack
