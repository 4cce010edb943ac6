#include "qoxpack/compress.h"

#include "qoxpack/filter_encoder.h"
#include "qoxpack/lz_encoder.h"
#include "qoxpack/ppm_encoder.h"

namespace qoxpack {

namespace {

// The LZ side of a stream: the encoder and the filter numbering that the
// decoder keeps alongside it, both carried across the files of a solid archive.
struct LzSession {
  LzEncoder encoder;
  FilterEncoder filters;
};

std::vector<uint8_t> lz_compress(const PackOptions& options, const std::vector<uint8_t>& data,
                                 LzSession& session, bool solid) {
  if (!solid) session.filters.reset();
  FilterOptions filter_options;
  filter_options.autoX86 = options.auto_filters;
  filter_options.forced = options.filters;
  std::vector<FilterBlock> blocks = planFilters(data.data(), data.size(), filter_options);
  if (blocks.empty()) return session.encoder.compress(data.data(), data.size(), solid);
  FilteredData filtered = session.filters.apply(data.data(), data.size(), blocks);
  LzFileExtras extras;
  for (auto& d : filtered.definitions) extras.filters.push_back({d.position, std::move(d.record)});
  return session.encoder.compress(filtered.data.data(), filtered.data.size(), solid, &extras);
}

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
      LzSession session;
      packed = lz_compress(options, data, session, false);
      return true;
    }
    bool solid = state->lz != nullptr;
    if (!solid) state->lz = std::make_shared<LzSession>();
    packed = lz_compress(options, data, *static_cast<LzSession*>(state->lz.get()), solid);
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

bool parse_filter(const std::string& text, FilterSpec& spec) {
  std::string kind = text.substr(0, text.find(':'));
  uint32_t n =
      text.find(':') == std::string::npos ? 0 : uint32_t(std::stoul(text.substr(text.find(':') + 1)));
  if (kind == "x86")
    spec.kind = StandardFilter::X86Call;
  else if (kind == "x86jump")
    spec.kind = StandardFilter::X86CallJump;
  else if (kind == "ia64")
    spec.kind = StandardFilter::Ia64Branch;
  else if (kind == "upper")
    spec.kind = StandardFilter::UpperCaseText;
  else if (kind == "delta" && n >= 1)
    spec.kind = StandardFilter::Delta, spec.channels = n;
  else if (kind == "audio" && n >= 1)
    spec.kind = StandardFilter::Audio, spec.channels = n;
  else if (kind == "rgb" && n >= 3 && n % 3 == 0)
    spec.kind = StandardFilter::RgbImage, spec.stride = n;
  else
    return false;
  return true;
}

}  // namespace qoxpack
