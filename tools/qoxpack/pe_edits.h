// The changes qoxpack makes to the Windows module of an installer it writes:
// its icon, the strings of its version resource and the execution level its
// manifest asks for.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qoxpack/pe_resources.h"

namespace qoxpack {

struct ModuleEdits {
  std::vector<uint8_t> icon;                                 // an .ico file; empty keeps the icon
  std::vector<std::pair<std::string, std::string>> version;  // key, value (UTF-8)
  std::string elevation;                                     // empty keeps the manifest
  bool any() const { return !icon.empty() || !version.empty() || !elevation.empty(); }
};

// The module's icon group and the version resource that the edits address.
constexpr uint32_t kModuleIconGroup = 100;

// Each edit of the resource list; false with a reason.
bool replace_icon(std::vector<Resource>& resources, const std::vector<uint8_t>& ico, std::string& error);
bool set_version_strings(std::vector<Resource>& resources,
                         const std::vector<std::pair<std::string, std::string>>& values, std::string& error);
bool set_elevation(std::vector<Resource>& resources, const std::string& level, std::string& error);

// The string `key` of the version resource (UTF-8), or "" when absent.
std::string version_string(const std::vector<Resource>& resources, const std::string& key);

// All edits on a module image.
bool edit_module(std::vector<uint8_t>& module, const ModuleEdits& edits, std::string& error);

}  // namespace qoxpack
