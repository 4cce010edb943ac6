#include "qoxpack/compress.h"

#include "qoxpack/lz_encoder.h"
#include "qoxpack/ppm_encoder.h"

namespace qoxpack {

namespace {

// A PPM file is one block: its header, the coded bytes, the end-of-file escape.
// A solid file continues the model with a header that keeps it.
bool ppm_compress(const PackOptions& options, const std::vector<uint8_t>& data, PpmEncoder& encoder,
                  bool continue_model, std::vector<uint8_t>& packed) {
  PpmBlockOptions block;
  block.order = options.ppm_order;
  block.memoryMb = options.ppm_memory_mb;
  block.reset = !continue_model;
  packed.clear();
  return encoder.startBlock(block, packed) && encoder.putBytes(data.data(), data.size()) && encoder.endFile();
}

}  // namespace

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
  if (options.method == "ppm") {
    if (!state) {
      PpmEncoder encoder;
      return ppm_compress(options, data, encoder, false, packed);
    }
    bool solid = state->ppm != nullptr;
    if (!solid) state->ppm = std::make_shared<PpmEncoder>();
    return ppm_compress(options, data, *static_cast<PpmEncoder*>(state->ppm.get()), solid, packed);
  }
  return false;  // stored
}

}  // namespace qoxpack
