// The resources of a Windows module (PE32 or PE32+): read out of its .rsrc
// section as a flat list, and written back as a freshly laid out section.
//
// Writing keeps the image loadable and ready to be signed: the section is
// grown or shrunk in place, the sections behind it (only a relocation
// section may follow) move with it, the image size, the data directories and
// the header checksum are brought up to date, and anything after the last
// section (a signature, symbols) is dropped.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qoxpack {

// A resource type or name: a number, or a string when `name` is not empty.
struct ResourceKey {
  uint32_t id = 0;
  std::u16string name;
  bool operator==(const ResourceKey& other) const { return id == other.id && name == other.name; }
};

// Standard resource types.
constexpr uint32_t kResourceIcon = 3;
constexpr uint32_t kResourceData = 10;  // RCDATA
constexpr uint32_t kResourceGroupIcon = 14;
constexpr uint32_t kResourceVersion = 16;
constexpr uint32_t kResourceManifest = 24;

struct Resource {
  ResourceKey type;
  ResourceKey name;
  uint32_t language = 0;
  uint32_t code_page = 0;
  std::vector<uint8_t> data;
  size_t file_offset = 0;  // where read_resources found `data` in the image
};

// The module's resources in directory order; false with a reason when the
// file is not a PE image or its resource section is damaged.
bool read_resources(const std::vector<uint8_t>& image, std::vector<Resource>& resources, std::string& error);

// Replaces the module's resource section by one holding `resources`.
bool write_resources(std::vector<uint8_t>& image, const std::vector<Resource>& resources, std::string& error);

// The header checksum of a PE image, as the loader of drivers and signing
// tools compute it.
uint32_t pe_checksum(const std::vector<uint8_t>& image, size_t checksum_offset);

}  // namespace qoxpack
