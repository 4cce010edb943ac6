// The compressors behind qoxpack's methods.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "qoxpack/pack.h"

namespace qoxpack {

// State carried from entry to entry in a solid archive.
struct CompressorState {
  std::shared_ptr<void> lz;
  std::shared_ptr<void> ppm;
};

// Packs one entry's data; `state` is null for a non-solid entry.
bool compress_block(const PackOptions& options, const std::vector<uint8_t>& data, CompressorState* state,
                    std::vector<uint8_t>& packed);

}  // namespace qoxpack
