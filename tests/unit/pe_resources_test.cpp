// qoxpack's resource writer on a small hand-made PE32+ image: a resource
// section followed by a relocation section, as the mingw linker lays out the
// module. The wine test reads the edited module back with the system's own
// resource functions; these tests pin down the layout and the edits.
#include "qoxpack/pe_resources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qoxpack/pe_edits.h"

using namespace qoxpack;

namespace {

uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24);
}
void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

// Offsets in the image below.
constexpr size_t kFileHeader = 0x44;
constexpr size_t kOptional = 0x58;
constexpr size_t kDirectories = kOptional + 112;
constexpr size_t kSections = kOptional + 240;
constexpr uint32_t kRelocAddress = 0x2000;
constexpr uint32_t kRelocRaw = 0x400;

// Headers in the first 0x200 bytes; ".rsrc" at RVA 0x1000 (file 0x200) with
// an empty root directory; ".reloc" at RVA 0x2000 (file 0x400) with 8 bytes
// that must survive the move; sections aligned to 0x1000, file data to 0x200.
std::vector<uint8_t> small_image(const char* second_section = ".reloc") {
  std::vector<uint8_t> f(0x600, 0);
  f[0] = 'M', f[1] = 'Z';
  put32(f, 0x3C, 0x40);
  put32(f, 0x40, 0x00004550);
  put16(f, kFileHeader, 0x8664);
  put16(f, kFileHeader + 2, 2);      // sections
  put16(f, kFileHeader + 16, 240);   // optional header size
  put16(f, kOptional, 0x20B);        // PE32+
  put32(f, kOptional + 32, 0x1000);  // section alignment
  put32(f, kOptional + 36, 0x200);   // file alignment
  put32(f, kOptional + 56, 0x3000);  // image size
  put32(f, kOptional + 60, 0x200);   // headers size
  put32(f, kOptional + 108, 16);     // data directories
  put32(f, kDirectories + 8 * 2, 0x1000);
  put32(f, kDirectories + 8 * 2 + 4, 16);
  put32(f, kDirectories + 8 * 5, kRelocAddress);
  put32(f, kDirectories + 8 * 5 + 4, 8);
  auto section = [&](int i, const char* name, uint32_t address, uint32_t raw) {
    size_t h = kSections + 40 * size_t(i);
    for (int k = 0; name[k] && k < 8; ++k) f[h + size_t(k)] = uint8_t(name[k]);
    put32(f, h + 8, i == 0 ? 16 : 8);
    put32(f, h + 12, address);
    put32(f, h + 16, 0x200);
    put32(f, h + 20, raw);
  };
  section(0, ".rsrc", 0x1000, 0x200);
  section(1, second_section, kRelocAddress, kRelocRaw);
  for (int i = 0; i < 8; ++i) f[kRelocRaw + size_t(i)] = uint8_t(0xA0 + i);
  return f;
}

Resource resource(uint32_t type, uint32_t id, std::vector<uint8_t> data, std::u16string name = {}) {
  Resource r;
  r.type.id = type;
  r.name.id = name.empty() ? id : 0;
  r.name.name = name;
  r.language = 0x409;
  r.data = std::move(data);
  return r;
}

// An icon group that names images 1 and 2 (14-byte entries, id last).
std::vector<uint8_t> group_of(std::vector<uint16_t> ids) {
  std::vector<uint8_t> g = {0, 0, 1, 0, uint8_t(ids.size()), 0};
  for (uint16_t id : ids) {
    std::vector<uint8_t> entry(14, 0);
    entry[0] = entry[1] = 32;
    put16(entry, 12, id);
    g.insert(g.end(), entry.begin(), entry.end());
  }
  return g;
}

// An .ico file with images of the given sizes; image i is filled with i+1.
std::vector<uint8_t> ico_of(std::vector<uint32_t> sizes) {
  std::vector<uint8_t> f = {0, 0, 1, 0, uint8_t(sizes.size()), 0};
  uint32_t offset = uint32_t(6 + 16 * sizes.size());
  std::vector<uint8_t> data;
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::vector<uint8_t> entry(16, 0);
    entry[0] = entry[1] = uint8_t(16 * (i + 1));
    put32(entry, 8, sizes[i]);
    put32(entry, 12, offset);
    offset += sizes[i];
    f.insert(f.end(), entry.begin(), entry.end());
    data.insert(data.end(), sizes[i], uint8_t(i + 1));
  }
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

const Resource* find(const std::vector<Resource>& all, uint32_t type, uint32_t id) {
  for (const Resource& r : all)
    if (r.type.id == type && r.name.name.empty() && r.name.id == id) return &r;
  return nullptr;
}

}  // namespace

TEST(PeResources, GrownSectionMovesTheRelocationsAndKeepsTheHeadersTrue) {
  std::vector<uint8_t> image = small_image();
  std::vector<Resource> written = {
      resource(24, 1, std::vector<uint8_t>(0x1500, 'm')),  // past one section alignment
      resource(5, 0, {1, 2, 3}, u"STARTDLG"),
      resource(5, 0, {4, 5}, u"ASKNEXTVOL"),
      resource(14, 100, group_of({1})),
      resource(3, 1, {9, 9, 9, 9, 9}),
  };
  std::string error;
  ASSERT_TRUE(write_resources(image, written, error)) << error;

  std::vector<Resource> read;
  ASSERT_TRUE(read_resources(image, read, error)) << error;
  ASSERT_EQ(read.size(), written.size());
  // Named entries sort before numbered ones, names in order, numbers ascending.
  EXPECT_EQ(read[0].type.id, 3u);
  EXPECT_EQ(read[1].name.name, u"ASKNEXTVOL");
  EXPECT_EQ(read[2].name.name, u"STARTDLG");
  EXPECT_EQ(read[4].type.id, 24u);
  for (const Resource& w : written) {
    bool matched = false;
    for (const Resource& r : read)
      matched |= r.type == w.type && r.name == w.name && r.language == w.language && r.data == w.data;
    EXPECT_TRUE(matched) << "type " << w.type.id << " id " << w.name.id;
  }

  size_t rsrc = kSections, reloc = kSections + 40;
  uint32_t rsrc_size = get32(image, rsrc + 8);
  EXPECT_EQ(get32(image, kDirectories + 16 + 4), rsrc_size);
  EXPECT_EQ(get32(image, rsrc + 16) % 0x200, 0u);
  EXPECT_GE(get32(image, rsrc + 16), rsrc_size);
  // The relocations now start at the next section boundary past the grown
  // resources, in the file and in memory, with their bytes unchanged.
  uint32_t reloc_address = get32(image, reloc + 12), reloc_raw = get32(image, reloc + 20);
  EXPECT_EQ(reloc_address, 0x1000 + (rsrc_size + 0xFFF) / 0x1000 * 0x1000);
  EXPECT_EQ(reloc_raw, 0x200 + get32(image, rsrc + 16));
  EXPECT_EQ(get32(image, kDirectories + 8 * 5), reloc_address);
  ASSERT_EQ(image.size(), reloc_raw + 0x200);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(image[reloc_raw + size_t(i)], 0xA0 + i);
  EXPECT_EQ(get32(image, kOptional + 56), reloc_address + 0x1000);
  EXPECT_EQ(get32(image, kOptional + 64), pe_checksum(image, kOptional + 64));

  // Shrinking back gives the original layout.
  ASSERT_TRUE(write_resources(image, {resource(24, 1, {'x'})}, error)) << error;
  EXPECT_EQ(get32(image, reloc + 12), kRelocAddress);
  EXPECT_EQ(get32(image, reloc + 20), kRelocRaw);
  EXPECT_EQ(image.size(), 0x600u);
}

TEST(PeResources, ImagesThatCannotBeRewrittenAreRefused) {
  std::vector<uint8_t> not_pe = small_image();
  not_pe[0] = 'X';
  std::vector<uint8_t> code_behind = small_image(".text");
  std::vector<uint8_t> no_resources = small_image();
  put32(no_resources, kDirectories + 16, 0);
  std::vector<uint8_t> past_end = small_image();
  put32(past_end, kSections + 40 + 20, 0x10000);
  struct Case {
    std::vector<uint8_t>* image;
    const char* error;
  } cases[] = {
      {&not_pe, "not a Windows module"},
      {&code_behind, "section .text follows the resources and cannot move"},
      {&no_resources, "the module has no resource section"},
      {&past_end, "PE section .reloc lies past the end of the file"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> before = *c.image;
    std::string error;
    EXPECT_FALSE(write_resources(*c.image, {resource(24, 1, {'x'})}, error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(*c.image, before) << c.error;
  }
}

TEST(PeResources, IconReplacementSwapsTheGroupsImagesOnly) {
  std::vector<Resource> all = {
      resource(14, 100, group_of({1, 2})), resource(3, 1, {1}), resource(3, 2, {2}),
      resource(3, 7, {7}),  // another group's image
  };
  std::string error;
  ASSERT_TRUE(replace_icon(all, ico_of({40, 3, 70}), error)) << error;
  EXPECT_EQ(find(all, 3, 1), nullptr);
  EXPECT_EQ(find(all, 3, 2), nullptr);
  ASSERT_NE(find(all, 3, 7), nullptr);
  const Resource* group = find(all, 14, 100);
  ASSERT_NE(group, nullptr);
  ASSERT_EQ(group->data.size(), 6u + 3 * 14);
  EXPECT_EQ(group->data[4], 3);
  // Each entry keeps the file's description and names an image resource that
  // holds exactly that image's bytes.
  for (size_t i = 0; i < 3; ++i) {
    const uint8_t* entry = &group->data[6 + 14 * i];
    EXPECT_EQ(entry[0], 16 * (i + 1));
    uint32_t size = uint32_t(entry[8] | entry[9] << 8), id = uint32_t(entry[12] | entry[13] << 8);
    EXPECT_GT(id, 7u);
    const Resource* image = find(all, 3, id);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->data, std::vector<uint8_t>(size, uint8_t(i + 1)));
    EXPECT_EQ(image->language, 0x409u);
  }

  struct Bad {
    std::vector<uint8_t> ico;
    const char* error;
  } bad[] = {
      {{'P', 'N', 'G', 0, 0, 0}, "not an .ico file"},
      {{0, 0, 1, 0, 2, 0}, "the .ico file is cut short"},
      {[] {
         std::vector<uint8_t> f = ico_of({10});
         f.resize(f.size() - 1);
         return f;
       }(),
       "an image of the .ico file lies outside it"},
  };
  for (const Bad& b : bad) {
    EXPECT_FALSE(replace_icon(all, b.ico, error));
    EXPECT_EQ(error, b.error);
  }
  std::vector<Resource> no_group = {resource(3, 1, {1})};
  EXPECT_FALSE(replace_icon(no_group, ico_of({4}), error));
  EXPECT_EQ(error, "the module has no icon group 100");
}

TEST(PeResources, ElevationRewritesTheManifestsLevelOnly) {
  const std::string manifest =
      "<assembly><trustInfo><security><requestedPrivileges>\n"
      "<requestedExecutionLevel level=\"highestAvailable\" uiAccess=\"false\"/>\n"
      "</requestedPrivileges></security></trustInfo></assembly>";
  std::vector<Resource> all = {resource(24, 1, std::vector<uint8_t>(manifest.begin(), manifest.end()))};
  std::string error;
  ASSERT_TRUE(set_elevation(all, "requireAdministrator", error)) << error;
  std::string expected = manifest;
  expected.replace(expected.find("highestAvailable"), 16, "requireAdministrator");
  EXPECT_EQ(std::string(all[0].data.begin(), all[0].data.end()), expected);

  EXPECT_FALSE(set_elevation(all, "admin", error));
  EXPECT_EQ(error, "--elevation: \"admin\" is not asInvoker, highestAvailable or requireAdministrator");
  std::vector<Resource> bare = {resource(24, 1, {'<', 'a', '/', '>'})};
  EXPECT_FALSE(set_elevation(bare, "asInvoker", error));
  EXPECT_EQ(error, "the module's manifest names no execution level");
}
