// The compressors behind qoxpack's methods.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qoxpack/lz_encoder.h"
#include "qoxpack/pack.h"

namespace qoxpack {

// State carried from entry to entry in a solid archive.
struct CompressorState {
  std::shared_ptr<void> lz;
  std::shared_ptr<void> ppm;
  bool started = false;  // a stream is under way (compress_block's solid rule)
};

// Packs one entry's data. With `solid` the entry continues the stream that the
// previous call on `state` left; without it the stream starts afresh, reusing
// the encoder's memory.
bool compress_entry(const PackOptions& options, const std::vector<uint8_t>& data, CompressorState& state,
                    bool solid, std::vector<uint8_t>& packed);

// The same with the older calling form: `state` null packs a lone stream, else
// the first call on a state starts the stream and later ones continue it.
bool compress_block(const PackOptions& options, const std::vector<uint8_t>& data, CompressorState* state,
                    std::vector<uint8_t>& packed);

// Match finder settings of a level 1 (fastest) .. 9 (smallest output).
LzEncoderOptions lz_level_options(int level);

// "x86", "x86jump", "ia64", "upper", "delta:CHANNELS", "audio:CHANNELS", "rgb:ROW_BYTES".
bool parse_filter(const std::string& text, FilterSpec& spec);

}  // namespace qoxpack
