/*
 * Edits the resource list of a Windows module. edit_module reads the resources out of the image,
 * applies the icon, version-string and elevation edits in that order, and writes the list back
 * once at the end, so a failing edit returns before anything is written. Version edits parse the
 * VS_VERSION_INFO tree into VersionNode values, change them and serialise the whole tree again.
 * Resources are matched only by numeric type and name.
 */
#include "qoxpack/pe_edits.h"

#include <algorithm>
#include <cstdio>

#include "qoxpack/archive_writer.h"
#include "sys/bytes.h"

namespace qoxpack {

namespace {

void add16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void pad4(std::vector<uint8_t>& b) {
  while (b.size() % 4) b.push_back(0);
}

// Returning false lets callers write `return fail(error, ...)` in one line.
bool fail(std::string& error, const std::string& message) {
  error = message;
  return false;
}

// Resources with string types or names never match. A name of 0 matches any numeric name, so it
// returns the first resource of that type; set_elevation uses this to find the manifest.
Resource* find(std::vector<Resource>& resources, uint32_t type, uint32_t name) {
  for (Resource& r : resources)
    if (r.type.name.empty() && r.type.id == type && (name == 0 || (r.name.name.empty() && r.name.id == name)))
      return &r;
  return nullptr;
}

}  // namespace

// --- icons -------------------------------------------------------------------

// An .ico file is a 6-byte header and a 16-byte entry per image; the group
// resource keeps the first 12 bytes of each entry and puts the number of the
// image's own resource in place of its file offset.
bool replace_icon(std::vector<Resource>& resources, const std::vector<uint8_t>& ico, std::string& error) {
  // The header needs a reserved field of 0, a type of 1 and at least one image.
  if (ico.size() < 6 || load_le16(&ico[0]) != 0 || load_le16(&ico[2]) != 1 || load_le16(&ico[4]) == 0)
    return fail(error, "not an .ico file");
  size_t count = load_le16(&ico[4]);
  // For example, three images need at least 6 + 48 = 54 bytes.
  if (ico.size() < 6 + 16 * count) return fail(error, "the .ico file is cut short");
  Resource* group = find(resources, kResourceGroupIcon, kModuleIconGroup);
  if (!group || group->data.size() < 6) return fail(error, "the module has no icon group 100");
  uint32_t language = group->language;

  // Group entries are 14 bytes from offset 6, with the image's resource number in their last two
  // bytes. The loop stops at the declared count or at the end of the data, whichever comes first.
  std::vector<uint32_t> old_ids;
  for (size_t i = 0; i < load_le16(&group->data[4]) && 6 + 14 * (i + 1) <= group->data.size(); ++i)
    old_ids.push_back(load_le16(&group->data[6 + 14 * i + 12]));
  // Only the images the old group listed are removed; icons with string names or other numbers
  // stay.
  std::erase_if(resources, [&](const Resource& r) {
    return r.type.name.empty() && r.type.id == kResourceIcon && r.name.name.empty() &&
           std::find(old_ids.begin(), old_ids.end(), r.name.id) != old_ids.end();
  });
  // New numbers start above every remaining numeric icon, so they cannot collide with it. For
  // example, remaining ids 1, 2 and 7 give next_id 8.
  uint32_t next_id = 1;
  for (const Resource& r : resources)
    if (r.type.name.empty() && r.type.id == kResourceIcon && r.name.name.empty())
      next_id = std::max(next_id, r.name.id + 1);

  std::vector<uint8_t> entries = {0, 0, 1, 0};
  add16(entries, uint32_t(count));
  std::vector<Resource> images;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = &ico[6 + 16 * i];
    uint32_t size = load_le32(e + 8), offset = load_le32(e + 12);
    // The check is written as subtractions so that offset + size cannot overflow. An empty image
    // is rejected as well.
    if (offset > ico.size() || ico.size() - offset < size || size == 0)
      return fail(error, "an image of the .ico file lies outside it");
    entries.insert(entries.end(), e, e + 12);
    // The 12 copied bytes plus this 2-byte number make the 14-byte group entry that the loop above
    // reads.
    add16(entries, next_id + uint32_t(i));
    Resource image;
    image.type.id = kResourceIcon;
    image.name.id = next_id + uint32_t(i);
    // The new images take the old group's language.
    image.language = language;
    image.data.assign(ico.begin() + long(offset), ico.begin() + long(offset + size));
    images.push_back(std::move(image));
  }
  // Find the group again: erasing the old images moved the list.
  find(resources, kResourceGroupIcon, kModuleIconGroup)->data = entries;
  resources.insert(resources.end(), images.begin(), images.end());
  return true;
}

// --- version resource -------------------------------------------------------

namespace {

// One node of a version resource: length, value length, type, key, value and
// children, each part on a 4-byte boundary from the resource's start.
struct VersionNode {
  std::u16string key;
  uint16_t type = 1;  // 1: the value is text, 0: binary
  std::vector<uint8_t> value;
  std::vector<VersionNode> children;
};

// Parses one node within [at, end) and sets next to the node's end, not its padded end, so the
// caller does the alignment. The key is read up to its zero terminator or the node's end.
bool parse_node(const std::vector<uint8_t>& b, size_t at, size_t end, VersionNode& node, size_t& next) {
  if (at + 6 > end) return false;
  size_t length = load_le16(&b[at]), value_length = load_le16(&b[at + 2]);
  node.type = load_le16(&b[at + 4]);
  if (length < 6 || at + length > end) return false;
  size_t node_end = at + length;
  size_t p = at + 6;
  for (; p + 2 <= node_end && load_le16(&b[p]); p += 2) node.key += char16_t(load_le16(&b[p]));
  // This skips the terminator and rounds up to 4. A key ending at offset 36 moves to 38, then to
  // 40.
  p = (p + 2 + 3) & ~size_t(3);
  // For text, value_length counts UTF-16 units, so 5 units take 10 bytes.
  size_t value_bytes = node.type == 1 ? 2 * value_length : value_length;
  // Some resource compilers count a text value in bytes: the node's end is
  // the limit that holds.
  if (p > node_end) p = node_end;
  // The value is clamped to what is left of the node, so a byte-counted text value can never
  // overrun the node.
  if (value_bytes > node_end - p) value_bytes = node_end - p;
  node.value.assign(b.begin() + long(p), b.begin() + long(p + value_bytes));
  p = (p + value_bytes + 3) & ~size_t(3);
  while (p < node_end) {
    VersionNode child;
    size_t after = 0;
    // One bad child fails the whole tree.
    if (!parse_node(b, p, node_end, child, after)) return false;
    node.children.push_back(std::move(child));
    p = (after + 3) & ~size_t(3);
  }
  next = node_end;
  return true;
}

// Writes a placeholder length and patches it once the node and all its children are written, so
// the length covers them but not any padding after them.
void write_node(const VersionNode& node, std::vector<uint8_t>& out) {
  size_t start = out.size();
  add16(out, 0);
  // A text value is stored as its UTF-16 unit count, terminator included. For example, "1.0" plus
  // its zero is 8 bytes and becomes 4.
  add16(out, uint32_t(node.type == 1 ? node.value.size() / 2 : node.value.size()));
  add16(out, node.type);
  for (char16_t c : node.key) add16(out, c);
  add16(out, 0);
  pad4(out);
  out.insert(out.end(), node.value.begin(), node.value.end());
  for (const VersionNode& child : node.children) {
    pad4(out);
    write_node(child, out);
  }
  store_le16(&out[start], uint16_t(out.size() - start));
}

VersionNode* child_named(VersionNode& node, const std::u16string& key) {
  for (VersionNode& c : node.children)
    if (c.key == key) return &c;
  return nullptr;
}

// Yields UTF-16LE with a terminator, the form parse_node and version_string expect for text
// values.
std::vector<uint8_t> text_value(const std::u16string& text) {
  std::vector<uint8_t> v;
  for (char16_t c : text) add16(v, c);
  add16(v, 0);
  return v;
}

// "1.2.3.4" (fewer parts allowed) as the two 32-bit halves of a fixed version.
bool parse_version(const std::string& text, uint32_t& high, uint32_t& low) {
  // Each piece must be 1 to 5 digits and at most 65535, and missing parts stay 0. For example,
  // "2.5" gives high 0x00020005 and low 0.
  unsigned part[4] = {};
  int n = 0;
  size_t at = 0;
  while (n < 4 && at < text.size()) {
    size_t dot = text.find('.', at);
    std::string piece = text.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
    if (piece.empty() || piece.size() > 5 || piece.find_first_not_of("0123456789") != std::string::npos)
      return false;
    part[n] = unsigned(std::stoul(piece));
    if (part[n] > 0xFFFF) return false;
    ++n;
    if (dot == std::string::npos) break;
    at = dot + 1;
  }
  if (n == 0 || at > text.size() || (n == 4 && text.find('.', at) != std::string::npos)) return false;
  high = part[0] << 16 | part[1];
  low = part[2] << 16 | part[3];
  return true;
}

// Only the first numeric version resource is considered; if it does not parse or its key is not
// VS_VERSION_INFO, no other one is tried.
bool read_version(const std::vector<Resource>& resources, VersionNode& root) {
  for (const Resource& r : resources) {
    if (!r.type.name.empty() || r.type.id != kResourceVersion) continue;
    size_t next = 0;
    return parse_node(r.data, 0, r.data.size(), root, next) && root.key == u"VS_VERSION_INFO";
  }
  return false;
}

}  // namespace

// Only the first string table, the first language block, is edited. Missing keys are appended to
// it, and the rebuilt tree replaces the same resource that read_version parsed.
bool set_version_strings(std::vector<Resource>& resources,
                         const std::vector<std::pair<std::string, std::string>>& values, std::string& error) {
  VersionNode root;
  if (!read_version(resources, root)) return fail(error, "the module has no readable version resource");
  VersionNode* info = child_named(root, u"StringFileInfo");
  if (!info || info->children.empty()) return fail(error, "the version resource has no string table");
  VersionNode& table = info->children.front();
  for (const auto& [key, value] : values) {
    std::u16string wide_key = utf8_to_utf16(key);
    VersionNode* node = child_named(table, wide_key);
    if (!node) {
      table.children.emplace_back();
      node = &table.children.back();
      node->key = wide_key;
    }
    // The node is forced to text even if it was binary before.
    node->type = 1;
    node->value = text_value(utf8_to_utf16(value));
    // The numbers Windows shows beside the strings follow them.
    uint32_t high = 0, low = 0;
    bool file = key == "FileVersion", product = key == "ProductVersion";
    if ((file || product) && root.value.size() >= 52 && parse_version(value, high, low)) {
      store_le32(&root.value[file ? 8 : 16], high);
      store_le32(&root.value[file ? 12 : 20], low);
    }
  }
  std::vector<uint8_t> data;
  write_node(root, data);
  for (Resource& r : resources)
    if (r.type.name.empty() && r.type.id == kResourceVersion) {
      r.data = data;
      break;
    }
  return true;
}

// Collects UTF-16 units up to the first zero and ignores an odd trailing byte. A missing resource,
// table or key all give "", the same as an empty value.
std::string version_string(const std::vector<Resource>& resources, const std::string& key) {
  VersionNode root;
  if (!read_version(resources, root)) return "";
  VersionNode* info = child_named(root, u"StringFileInfo");
  if (!info || info->children.empty()) return "";
  VersionNode* node = child_named(info->children.front(), utf8_to_utf16(key));
  if (!node) return "";
  std::u16string text;
  for (size_t i = 0; i + 1 < node->value.size(); i += 2) {
    char16_t c = char16_t(load_le16(&node->value[i]));
    if (!c) break;
    text += c;
  }
  return utf16_to_utf8(text);
}

// Edits the manifest as text: the first "level=\"" after the first "requestedExecutionLevel" has
// its quoted value replaced, and the rest of the manifest is left byte for byte.
bool set_elevation(std::vector<Resource>& resources, const std::string& level, std::string& error) {
  if (level != "asInvoker" && level != "highestAvailable" && level != "requireAdministrator")
    return fail(error,
                "--elevation: \"" + level + "\" is not asInvoker, highestAvailable or requireAdministrator");
  Resource* manifest = find(resources, kResourceManifest, 0);
  if (!manifest) return fail(error, "the module has no manifest");
  std::string text(manifest->data.begin(), manifest->data.end());
  size_t element = text.find("requestedExecutionLevel");
  // 23 and 7 are the lengths of "requestedExecutionLevel" and `level="`.
  size_t at = element == std::string::npos ? element : text.find("level=\"", element + 23);
  size_t close = at == std::string::npos ? at : text.find('"', at + 7);
  if (close == std::string::npos) return fail(error, "the module's manifest names no execution level");
  text.replace(at + 7, close - (at + 7), level);
  manifest->data.assign(text.begin(), text.end());
  return true;
}

bool edit_module(std::vector<uint8_t>& module, const ModuleEdits& edits, std::string& error) {
  // With no edits the image is not parsed or rewritten at all.
  if (!edits.any()) return true;
  std::vector<Resource> resources;
  if (!read_resources(module, resources, error)) return false;
  if (!edits.icon.empty() && !replace_icon(resources, edits.icon, error)) return false;
  if (!edits.version.empty() && !set_version_strings(resources, edits.version, error)) return false;
  if (!edits.elevation.empty() && !set_elevation(resources, edits.elevation, error)) return false;
  return write_resources(module, resources, error);
}

}  // namespace qoxpack
