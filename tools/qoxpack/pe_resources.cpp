/*
 * Reads and rewrites the resource section of a PE image. parse_layout finds the headers, data
 * directories and section table. DirectoryReader walks the three-level type, name and language
 * tree into a flat list of Resource values. write_resources rebuilds the section from such a list
 * with build_section, splices it into the image, moves the sections behind it, fixes directory
 * entries and header sizes, and recomputes the checksum last.
 */
#include "qoxpack/pe_resources.h"

#include <algorithm>

#include "sys/bytes.h"

namespace qoxpack {

namespace {

// In a directory entry, the high bit marks a string name in the name field and a subdirectory in
// the target field.
constexpr uint32_t kSubdirectory = 0x80000000u;
constexpr uint32_t kResourceDirectory = 2;
constexpr uint32_t kSecurityDirectory = 4;
constexpr int kDirectoryDepth = 3;  // type, name, language

// Fields of the image by their offsets.
uint16_t get16(const std::vector<uint8_t>& b, size_t at) {
  return load_le16(&b[at]);
}
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
  return load_le32(&b[at]);
}
void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  store_le16(&b[at], uint16_t(v));
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  store_le32(&b[at], v);
}
// Rounds up to a multiple, and an alignment of 0 leaves the value as it is. For example, 0x1234
// aligned to 0x200 becomes 0x1400.
uint32_t align_up(uint32_t v, uint32_t alignment) {
  return alignment ? (v + alignment - 1) / alignment * alignment : v;
}

// The four numbers come from the 40-byte section header at offsets 8, 12, 16 and 20.
struct Section {
  size_t header;  // file offset of its header
  uint32_t virtual_size, address, raw_size, raw_pointer;
  std::string name;
};

// Where the parts of the headers are that a rewrite touches.
struct Layout {
  size_t file_header = 0;
  size_t optional = 0;
  size_t directories = 0;
  uint32_t directory_count = 0;
  uint32_t section_alignment = 0, file_alignment = 0;
  std::vector<Section> sections;

  size_t checksum_offset() const { return optional + 64; }
  uint32_t directory_address(uint32_t i) const { return i < directory_count ? address_at(i) : 0; }
  // Each data directory is 8 bytes, an address then a size, and this yields the file offset of
  // entry i.
  uint32_t address_at(uint32_t i) const { return uint32_t(directories + 8 * i); }
};

bool fail(std::string& error, const std::string& message) {
  error = message;
  return false;
}

// The directory count sits at 92 bytes into the optional header for PE32 (magic 0x10B) and at 108
// for PE32+ (0x20B), whose earlier fields are wider. Each size is checked before the fields that
// depend on it are read.
bool parse_layout(const std::vector<uint8_t>& f, Layout& l, std::string& error) {
  if (f.size() < 0x40 || f[0] != 'M' || f[1] != 'Z') return fail(error, "not a Windows module");
  size_t pe = get32(f, 0x3C);
  if (pe > f.size() || f.size() - pe < 24 || get32(f, pe) != 0x00004550) return fail(error, "not a PE image");
  l.file_header = pe + 4;
  size_t optional_size = get16(f, l.file_header + 16);
  l.optional = l.file_header + 20;
  // At least 96 bytes are required so that the alignment fields at 32 and 36 and the PE32 count at
  // 92 can be read.
  if (f.size() - l.optional < optional_size || optional_size < 96) return fail(error, "PE header cut short");
  uint16_t magic = get16(f, l.optional);
  if (magic != 0x10B && magic != 0x20B) return fail(error, "unknown PE optional header");
  bool plus = magic == 0x20B;
  l.section_alignment = get32(f, l.optional + 32);
  l.file_alignment = get32(f, l.optional + 36);
  size_t count_at = l.optional + (plus ? 108 : 92);
  if (count_at + 4 > l.optional + optional_size) return fail(error, "PE header cut short");
  l.directory_count = get32(f, count_at);
  l.directories = count_at + 4;
  if (l.directory_count > 16 || l.directories + 8 * l.directory_count > l.optional + optional_size)
    return fail(error, "bad PE data directories");
  size_t sections = l.optional + optional_size;
  unsigned count = get16(f, l.file_header + 2);
  if (f.size() - sections < 40 * size_t(count)) return fail(error, "PE section table cut short");
  for (unsigned i = 0; i < count; ++i) {
    size_t h = sections + 40 * i;
    Section s{h, get32(f, h + 8), get32(f, h + 12), get32(f, h + 16), get32(f, h + 20), ""};
    for (size_t k = 0; k < 8 && f[h + k]; ++k) s.name += char(f[h + k]);
    // Every section's raw data must lie inside the file; later copies rely on this.
    if (s.raw_pointer > f.size() || f.size() - s.raw_pointer < s.raw_size)
      return fail(error, "PE section " + s.name + " lies past the end of the file");
    l.sections.push_back(s);
  }
  return true;
}

// The file offset of `size` bytes at `rva`, or false when no section holds them.
bool file_offset(const Layout& l, uint32_t rva, uint32_t size, size_t& offset) {
  // The whole range must lie in one section's raw data, and bytes only in its virtual tail are not
  // found. For example, a section at 0x3000 with file offset 0x2000 maps rva 0x3010 to 0x2010.
  for (const Section& s : l.sections) {
    if (rva >= s.address && rva - s.address < s.raw_size && s.raw_size - (rva - s.address) >= size) {
      offset = s.raw_pointer + (rva - s.address);
      return true;
    }
  }
  return false;
}

// Offsets inside the tree are relative to the section's start (base_), and every read is bounded
// by the section's raw size.
class DirectoryReader {
 public:
  DirectoryReader(const std::vector<uint8_t>& f, const Layout& l, size_t base, size_t size)
      : f_(f), l_(l), base_(base), size_(size) {}

  bool read(std::vector<Resource>& out, std::string& error) {
    Resource path;
    return walk(0, 0, path, out, error);
  }

 private:
  // The check is a subtraction so that offset + n cannot overflow.
  bool inside(size_t offset, size_t n) const { return offset <= size_ && size_ - offset >= n; }

  // Without the high bit, the field is a number. With it, the field is the offset of a string: a
  // 16-bit count of UTF-16 units, then the units.
  bool key_at(uint32_t field, ResourceKey& key) const {
    key = ResourceKey{};
    if (!(field & kSubdirectory)) {
      key.id = field;
      return true;
    }
    size_t at = field & ~kSubdirectory;
    if (!inside(at, 2)) return false;
    size_t length = get16(f_, base_ + at);
    if (!inside(at + 2, 2 * length)) return false;
    for (size_t i = 0; i < length; ++i) key.name += char16_t(get16(f_, base_ + at + 2 + 2 * i));
    return true;
  }

  // A directory is a 16-byte header holding the named and numbered entry counts at 12 and 14,
  // followed by 8-byte entries. path carries the keys from the levels above and is copied into out
  // at each leaf.
  bool walk(size_t at, int depth, Resource& path, std::vector<Resource>& out, std::string& error) {
    if (!inside(at, 16)) return fail(error, "resource directory outside its section");
    size_t entries = size_t(get16(f_, base_ + at + 12)) + get16(f_, base_ + at + 14);
    if (!inside(at + 16, 8 * entries)) return fail(error, "resource directory outside its section");
    for (size_t i = 0; i < entries; ++i) {
      size_t e = base_ + at + 16 + 8 * i;
      uint32_t name = get32(f_, e), target = get32(f_, e + 4);
      ResourceKey key;
      if (!key_at(name, key)) return fail(error, "resource name outside its section");
      if (depth == 0) path.type = key;
      if (depth == 1) path.name = key;
      if (depth == 2) path.language = key.id;
      bool subdirectory = target & kSubdirectory;
      // Levels 0 and 1 must point at subdirectories and level 2 at data entries; any other shape
      // is rejected.
      if (subdirectory != (depth < kDirectoryDepth - 1)) return fail(error, "resource tree of unusual depth");
      if (subdirectory) {
        if (!walk(target & ~kSubdirectory, depth + 1, path, out, error)) return false;
        continue;
      }
      if (!inside(target, 16)) return fail(error, "resource entry outside its section");
      // A data entry holds an image address (not a section offset), a size and, at 8, a code page;
      // the address is mapped back to the file through the sections.
      uint32_t rva = get32(f_, base_ + target), size = get32(f_, base_ + target + 4);
      size_t data = 0;
      if (!file_offset(l_, rva, size, data)) return fail(error, "resource data outside the image");
      path.code_page = get32(f_, base_ + target + 8);
      path.file_offset = data;
      path.data.assign(f_.begin() + long(data), f_.begin() + long(data + size));
      out.push_back(path);
    }
    return true;
  }

  const std::vector<uint8_t>& f_;
  const Layout& l_;
  size_t base_, size_;
};

// Only a section that starts exactly at the resource directory's address is accepted.
const Section* resource_section(const Layout& l, const std::vector<uint8_t>& f) {
  if (l.directory_count <= kResourceDirectory) return nullptr;
  uint32_t rva = get32(f, l.address_at(kResourceDirectory));
  for (const Section& s : l.sections)
    if (rva == s.address && rva != 0) return &s;
  return nullptr;
}

// Named entries first, in the order of their upper-cased names, then numbers
// ascending: the order the loader's binary search expects.
bool key_before(const ResourceKey& a, const ResourceKey& b) {
  bool named_a = !a.name.empty(), named_b = !b.name.empty();
  if (named_a != named_b) return named_a;
  if (!named_a) return a.id < b.id;
  // Only ASCII letters are folded.
  auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
  return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                      [&](char16_t x, char16_t y) { return upper(x) < upper(y); });
}

// The section's bytes for the resources, sorted into the tree the loader
// expects: every directory first, then the data entries, the name strings,
// and the data, each item on an 8-byte boundary.
std::vector<uint8_t> build_section(std::vector<const Resource*> all, uint32_t section_rva) {
  // Sorting puts equal types and names next to each other, which the tree building below relies
  // on. Identical triples keep their input order and each gets its own entry.
  std::stable_sort(all.begin(), all.end(), [](const Resource* a, const Resource* b) {
    if (!(a->type == b->type)) return key_before(a->type, b->type);
    if (!(a->name == b->name)) return key_before(a->name, b->name);
    return a->language < b->language;
  });
  struct Directory {
    std::vector<size_t> children;  // directories below, or resources at the last level
    std::vector<ResourceKey> keys;
    size_t offset = 0;
  };
  // dirs[0] is the root. A subdirectory is made only when a key differs from the last key added at
  // that level, which is correct only because the list is sorted.
  std::vector<Directory> dirs(1);
  for (size_t r = 0; r < all.size(); ++r) {
    const Resource& res = *all[r];
    ResourceKey keys[kDirectoryDepth] = {res.type, res.name, ResourceKey{res.language, {}}};
    size_t d = 0;
    for (int level = 0; level < kDirectoryDepth - 1; ++level) {
      if (dirs[d].keys.empty() || !(dirs[d].keys.back() == keys[level])) {
        dirs.emplace_back();
        dirs[d].keys.push_back(keys[level]);
        dirs[d].children.push_back(dirs.size() - 1);
      }
      d = dirs[d].children.back();
    }
    // At the language level, children index `all`, not `dirs`.
    dirs[d].keys.push_back(keys[kDirectoryDepth - 1]);
    dirs[d].children.push_back(r);
  }
  // Children were appended after their parents, so numbering them in order
  // lays the tree out breadth-first enough for any reader.
  size_t at = 0;
  // Each directory takes 16 bytes plus 8 per entry. For one resource: root at 0, type directory at
  // 24, name directory at 48, data entries at 72, strings at 88.
  for (Directory& dir : dirs) {
    dir.offset = at;
    at += 16 + 8 * dir.keys.size();
  }
  size_t entries = at;
  at += 16 * all.size();
  size_t strings = at;
  for (const Directory& dir : dirs)
    for (const ResourceKey& k : dir.keys) at += k.name.empty() ? 0 : 2 + 2 * k.name.size();
  // Data starts on an 8-byte boundary and each item is padded to the next one.
  at = align_up(uint32_t(at), 8);
  std::vector<size_t> data_at(all.size());
  for (size_t r = 0; r < all.size(); ++r) {
    data_at[r] = at;
    at = align_up(uint32_t(at + all[r]->data.size()), 8);
  }

  std::vector<uint8_t> out(at, 0);
  size_t string_at = strings;
  for (size_t d = 0; d < dirs.size(); ++d) {
    const Directory& dir = dirs[d];
    size_t named = 0;
    for (const ResourceKey& k : dir.keys) named += k.name.empty() ? 0 : 1;
    // Named keys are counted first because the sort placed them before the numbered ones.
    put16(out, dir.offset + 12, uint32_t(named));
    put16(out, dir.offset + 14, uint32_t(dir.keys.size() - named));
    for (size_t i = 0; i < dir.keys.size(); ++i) {
      size_t e = dir.offset + 16 + 8 * i;
      const ResourceKey& k = dir.keys[i];
      if (k.name.empty()) {
        put32(out, e, k.id);
      } else {
        // The string offset is relative to the section and carries the high bit.
        put32(out, e, kSubdirectory | uint32_t(string_at));
        put16(out, string_at, uint32_t(k.name.size()));
        for (size_t c = 0; c < k.name.size(); ++c) put16(out, string_at + 2 + 2 * c, k.name[c]);
        string_at += 2 + 2 * k.name.size();
      }
      // The target is filled in by the second pass.
      put32(out, e + 4, 0);
    }
  }
  // Second pass: the targets, now that every offset is known. A directory at
  // the language level points at data entries, the others at directories.
  std::vector<int> level(dirs.size(), 0);
  // Children always have higher indexes than their parents, so one forward pass gives each
  // directory its depth.
  for (size_t d = 0; d < dirs.size(); ++d)
    if (level[d] < kDirectoryDepth - 1)
      for (size_t c : dirs[d].children) level[c] = level[d] + 1;
  for (size_t d = 0; d < dirs.size(); ++d) {
    for (size_t i = 0; i < dirs[d].children.size(); ++i) {
      size_t e = dirs[d].offset + 16 + 8 * i + 4;
      size_t c = dirs[d].children[i];
      if (level[d] < kDirectoryDepth - 1) {
        put32(out, e, kSubdirectory | uint32_t(dirs[c].offset));
      } else {
        // Data entry c belongs to resource c, so each entry's offset follows from the resource's
        // index.
        size_t entry = entries + 16 * c;
        put32(out, e, uint32_t(entry));
        // The addresses are absolute, so the section must stay at section_rva.
        put32(out, entry, section_rva + uint32_t(data_at[c]));
        put32(out, entry + 4, uint32_t(all[c]->data.size()));
        put32(out, entry + 8, all[c]->code_page);
        std::copy(all[c]->data.begin(), all[c]->data.end(), out.begin() + long(data_at[c]));
      }
    }
  }
  return out;
}

}  // namespace

// Adds the image as 16-bit words, folding carries back in and skipping both halves of the checksum
// field, then adds the file length. For example, a sum of 0x1FFFE folds to 0xFFFF.
uint32_t pe_checksum(const std::vector<uint8_t>& image, size_t checksum_offset) {
  uint64_t sum = 0;
  for (size_t i = 0; i + 1 < image.size(); i += 2) {
    if (i == checksum_offset || i == checksum_offset + 2) continue;
    sum += get16(image, i);
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  if (image.size() & 1) sum += image.back();
  sum = (sum & 0xFFFF) + (sum >> 16);
  sum = (sum & 0xFFFF) + (sum >> 16);
  return uint32_t(sum) + uint32_t(image.size());
}

bool read_resources(const std::vector<uint8_t>& image, std::vector<Resource>& resources, std::string& error) {
  Layout l;
  if (!parse_layout(image, l, error)) return false;
  const Section* s = resource_section(l, image);
  if (!s) return fail(error, "the module has no resource section");
  // The list is cleared only once a resource section is found; a failing walk can leave it partly
  // filled.
  resources.clear();
  return DirectoryReader(image, l, s->raw_pointer, s->raw_size).read(resources, error);
}

bool write_resources(std::vector<uint8_t>& image, const std::vector<Resource>& resources,
                     std::string& error) {
  Layout l;
  if (!parse_layout(image, l, error)) return false;
  const Section* found = resource_section(l, image);
  if (!found) return fail(error, "the module has no resource section");
  Section rsrc = *found;
  // Only sections that nothing but a data directory points into can move.
  std::vector<Section> behind;
  for (const Section& s : l.sections) {
    if (s.address <= rsrc.address) continue;
    // A section may only follow if it is .reloc and its file data also lies wholly after the
    // resources.
    if (s.name != ".reloc" || s.raw_pointer < rsrc.raw_pointer + rsrc.raw_size)
      return fail(error, "section " + s.name + " follows the resources and cannot move");
    behind.push_back(s);
  }

  std::vector<const Resource*> all;
  for (const Resource& r : resources) all.push_back(&r);
  std::vector<uint8_t> section = build_section(all, rsrc.address);
  uint32_t size = uint32_t(section.size());
  // The virtual size stays exact, while the raw size is padded with zeros to the file alignment.
  uint32_t raw_size = align_up(size, l.file_alignment);
  section.resize(raw_size, 0);
  // raw_delta shifts the file offsets of the sections behind. address_delta is the change in the
  // aligned end of the section's address range: with alignment 0x1000, a section at 0x5000 growing
  // from 0x800 to 0x1200 bytes moves its end from 0x6000 to 0x7000, a delta of 0x1000.
  int64_t raw_delta = int64_t(raw_size) - rsrc.raw_size;
  int64_t address_delta = int64_t(align_up(rsrc.address + size, l.section_alignment)) -
                          int64_t(align_up(rsrc.address + rsrc.virtual_size, l.section_alignment));

  // Bytes past the last moved section are not copied.
  size_t end = rsrc.raw_pointer + rsrc.raw_size;
  for (const Section& s : behind) end = std::max<size_t>(end, s.raw_pointer + s.raw_size);
  // The image is rebuilt as the bytes before the resources, the new section, then the bytes from
  // the old section's end up to `end`.
  std::vector<uint8_t> out(image.begin(), image.begin() + long(rsrc.raw_pointer));
  out.insert(out.end(), section.begin(), section.end());
  out.insert(out.end(), image.begin() + long(rsrc.raw_pointer + rsrc.raw_size), image.begin() + long(end));

  put32(out, rsrc.header + 8, size);
  put32(out, rsrc.header + 16, raw_size);
  // The image size is recomputed from the highest section end.
  uint32_t image_size = rsrc.address + size;
  for (const Section& s : behind) {
    put32(out, s.header + 12, uint32_t(s.address + address_delta));
    put32(out, s.header + 20, uint32_t(s.raw_pointer + raw_delta));
    image_size = std::max(image_size, uint32_t(s.address + address_delta) + s.virtual_size);
  }
  // Directories that point into a moved section move with it. The security entry is skipped
  // because it holds a file offset, not an address; it is cleared below anyway.
  for (uint32_t i = 0; i < l.directory_count; ++i) {
    uint32_t rva = get32(out, l.address_at(i));
    for (const Section& s : behind)
      if (i != kSecurityDirectory && rva >= s.address &&
          rva < s.address + std::max(s.virtual_size, s.raw_size))
        put32(out, l.address_at(i), uint32_t(rva + address_delta));
  }
  put32(out, l.address_at(kResourceDirectory), rsrc.address);
  put32(out, l.address_at(kResourceDirectory) + 4, size);
  // A signature covers the old bytes and lay behind the sections: gone.
  if (l.directory_count > kSecurityDirectory) {
    put32(out, l.address_at(kSecurityDirectory), 0);
    put32(out, l.address_at(kSecurityDirectory) + 4, 0);
  }
  put32(out, l.file_header + 8, 0);  // no symbol table: it lay behind the sections
  put32(out, l.file_header + 12, 0);
  // The initialised-data size at 8 changes by the raw growth; 56 holds the image size, aligned to
  // sections.
  uint32_t initialised = get32(out, l.optional + 8);
  put32(out, l.optional + 8, uint32_t(int64_t(initialised) + raw_delta));
  put32(out, l.optional + 56, align_up(image_size, l.section_alignment));
  // The checksum covers the whole file, so it is computed after every other change.
  put32(out, l.checksum_offset(), pe_checksum(out, l.checksum_offset()));
  // The caller's image changes only here, after all checks have passed.
  image.swap(out);
  return true;
}

}  // namespace qoxpack
