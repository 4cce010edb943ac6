// From entries to archive volumes: compression, encryption, the comment, and
// splitting into volumes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "qoxpack/archive_writer.h"
#include "qoxpack/filter_encoder.h"

namespace qoxpack {

struct PackOptions {
  std::string method = "lz";  // store, lz, ppm
  uint8_t unpack_version = 29;
  bool solid = false;
  std::string password;
  bool auto_filters = true;         // x86 filter on executables
  std::vector<FilterSpec> filters;  // applied to every file
  int ppm_order = 6;
  int ppm_memory_mb = 16;
};

// Packs entries in order (a solid archive continues the compressor's state from
// entry to entry). Without volume_size the result is one volume.
bool pack_archive(std::vector<Entry>& entries, const std::vector<uint8_t>& comment, bool comment_utf16,
                  const MainOptions& main, const PackOptions& options, uint64_t volume_size,
                  std::vector<std::vector<uint8_t>>& volumes, std::string& error);

// Names of the volumes: the first is `first`, the rest follow the module's rule.
std::vector<std::string> volume_names(const std::string& first, size_t count, bool old_style, bool installer);

// Splits finished blocks into volumes (exposed for tests).
std::vector<std::vector<uint8_t>> split_volumes(const MainOptions& main, const std::vector<Entry>& entries,
                                                const std::vector<ServiceBlock>& leading,
                                                uint64_t volume_size);

}  // namespace qoxpack
