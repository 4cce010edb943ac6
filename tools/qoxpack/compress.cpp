#include "qoxpack/compress.h"

namespace qoxpack {

// Until the encoders are wired in, every method stores.
bool compress_block(const PackOptions& options, const std::vector<uint8_t>& data, CompressorState* state,
                    std::vector<uint8_t>& packed) {
  (void)options, (void)data, (void)state, (void)packed;
  return false;
}

}  // namespace qoxpack
