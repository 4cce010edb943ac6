// Building installers: the module, an optional translation block, and the
// archive, with the archive placed at a chosen offset when asked.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qoxpack {

bool read_file(const std::string& path, std::vector<uint8_t>& out);
bool write_file(const std::string& path, const std::vector<uint8_t>& data, bool executable = false);

// module + translations + padding up to `archive_offset` (when not 0) +
// archive, sealed when the module reserves a seal (qoxpack/seal_writer.h).
// An empty archive leaves the module as it is (the size of what precedes an
// archive).
std::vector<uint8_t> build_installer(const std::vector<uint8_t>& module, const std::string& translations,
                                     const std::vector<uint8_t>& archive, uint64_t archive_offset = 0);

// The translation block as the module looks for it: the marker line, then
// "key=\"text\"" lines, ended by a NUL.
std::string translation_block(const std::vector<std::pair<std::string, std::string>>& entries);
// Key of a translated text: CRC-32 of kind + context + text as 8 lower-case hex digits.
std::string translation_key(char kind, const std::string& context, const std::string& text);

}  // namespace qoxpack
