#include "qoxpack/compress.h"

#include "qoxpack/lz_encoder.h"

namespace qoxpack {

bool compress_block(const PackOptions& options, const std::vector<uint8_t>& data, CompressorState* state,
                    std::vector<uint8_t>& packed) {
  if (options.method == "lz") {
    if (!state) {
      packed = lzCompress(data.data(), data.size());
      return true;
    }
    bool solid = state->lz != nullptr;
    if (!solid) state->lz = std::make_shared<LzEncoder>();
    packed = static_cast<LzEncoder*>(state->lz.get())->compress(data.data(), data.size(), solid);
    return true;
  }
  return false;  // stored
}

}  // namespace qoxpack
