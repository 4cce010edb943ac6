// From entries to archive volumes: compression, encryption, the comment, and
// splitting into volumes.
#pragma once
#include <atomic>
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
  int level = 6;    // LZ effort, 1 (fastest) .. 9 (smallest)
  int threads = 0;  // packing threads; 0: one per core
  // Bytes that share the first volume's file ahead of the archive (the
  // module of an installer): --volume-size counts them.
  uint64_t first_volume_extra = 0;
  // Input bytes packed so far, counted up from the packing threads.
  std::atomic<uint64_t>* done = nullptr;
};

// Input of one solid run: past it the next entry starts a new stream, so
// that a solid archive is packed on several cores and its output does not
// depend on how many there are.
constexpr uint64_t kSolidRunBytes = 32ull << 20;

// Packs the entries (a solid archive continues the compressor's state from
// entry to entry, within runs of kSolidRunBytes). An entry that packing does not
// shrink is stored, and a solid stream starts again after it. Without
// volume_size the result is one volume.
bool pack_archive(std::vector<Entry>& entries, const std::vector<uint8_t>& comment, bool comment_utf16,
                  const MainOptions& main, const PackOptions& options, uint64_t volume_size,
                  std::vector<std::vector<uint8_t>>& volumes, std::string& error);

// The order in which a solid archive stores its entries: the folders first, in
// their order (each before its contents), then the files by extension and then
// by name, so that files of one kind follow each other in the stream.
void order_for_solid(std::vector<Entry>& entries);

// Names of the volumes, in the module's order. Several new-style volumes take
// the output's name with ".partN" before an extension the module knows (.exe,
// .sfx, .qox) or at the end of any other name (kept when the name has one
// already); old-style ones start with the output's name itself.
std::string numbered_first_volume(const std::string& output);
std::vector<std::string> volume_names(const std::string& first, size_t count, bool old_style, bool installer);

// Splits finished blocks into volumes of at most volume_size bytes, the
// first one with first_volume_extra bytes of module before it. When the module
// leaves no room, the first volume still holds the headers and the first byte
// of data, and is larger (exposed for tests).
std::vector<std::vector<uint8_t>> split_volumes(const MainOptions& main, const std::vector<Entry>& entries,
                                                const std::vector<ServiceBlock>& leading,
                                                uint64_t volume_size, uint64_t first_volume_extra = 0);

}  // namespace qoxpack
