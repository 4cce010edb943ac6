#include "qoxpack/compress.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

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

LzEncoderOptions lz_level_options(int level) {
  struct Effort {
    int chain;
    bool lazy;
    uint32_t nice;
    bool optimal;
  };
  // Levels 1..5 take the longest match found (with a look one byte on from 4); from 6 on
  // the parse weighs each choice by its price, which costs two to three times
  // the time and saves about a twentieth of the output on machine code.
  // Beyond level 6 a deeper search pays on text (about 3 %) but not on machine
  // code, where the sizes wander by half a percent either way from one depth
  // to the next: 7, 8 and 9 take the one depth that measured smaller than
  // level 6 on every corpus of bench/, so that no level packs larger than the
  // one below it.
  static constexpr Effort kEffort[9] = {
      {1, false, 8, false},   {2, false, 16, false},  {4, false, 32, false},
      {8, true, 32, false},   {16, true, 64, false},  {24, true, 64, true},
      {128, true, 260, true}, {128, true, 260, true}, {128, true, 260, true}};
  const Effort& e = kEffort[std::clamp(level, 1, 9) - 1];
  LzEncoderOptions o;
  o.chainLength = e.chain;
  o.lazy = e.lazy;
  o.niceLength = e.nice;
  o.optimal = e.optimal;
  // Prices follow the codes of the block before, so shorter blocks keep them
  // closer to the data; a table costs far less than what that saves.
  if (e.optimal) o.blockSymbols = 1 << 14;
  // A second parse of each block, priced by the codes the first one would
  // get, saves about 2 % on machine code for a tenth more time: the search
  // is not repeated.
  if (e.optimal) o.parsePasses = 2;
  // The priced parse looks at every position: a tree walk of `chain` nodes
  // finds the longest matches there at about the cost of a chain walk. At
  // level 6 a 64-byte match ends a priced stretch: on machine code that packs
  // smaller than waiting for 128 bytes, and saves the searches inside it.
  o.binaryTree = e.optimal;
  o.treeNiceLength = 64;
  return o;
}

bool compress_entry(const PackOptions& options, const std::vector<uint8_t>& data, CompressorState& state,
                    bool solid, std::vector<uint8_t>& packed) {
  std::atomic<uint64_t>* done = options.done;
  if (options.method == "lz") {
    if (!state.lz) {
      auto session = std::make_shared<LzSession>();
      session->encoder.options() = lz_level_options(options.level);
      if (done)
        session->encoder.options().progress = [done](uint64_t n) {
          done->fetch_add(n, std::memory_order_relaxed);
        };
      state.lz = session;
      solid = false;
    }
    packed = lz_compress(options, data, *static_cast<LzSession*>(state.lz.get()), solid);
    return true;
  }
  if (options.method == "ppm") {
    if (!state.ppm || !solid) state.ppm = std::make_shared<PpmEncoder>();
    bool ok = ppm_compress(options, data, *static_cast<PpmEncoder*>(state.ppm.get()), solid, packed);
    if (done) done->fetch_add(data.size(), std::memory_order_relaxed);
    return ok;
  }
  return false;  // stored
}

bool compress_block(const PackOptions& options, const std::vector<uint8_t>& data, CompressorState* state,
                    std::vector<uint8_t>& packed) {
  if (!state) {
    CompressorState lone;
    return compress_entry(options, data, lone, false, packed);
  }
  bool solid = state->started;
  state->started = true;
  return compress_entry(options, data, *state, solid, packed);
}

bool parse_filter(const std::string& text, FilterSpec& spec) {
  size_t colon = text.find(':');
  std::string kind = text.substr(0, colon);
  uint32_t n = 0;
  if (colon != std::string::npos) {
    const char* digits = text.c_str() + colon + 1;
    char* end = nullptr;
    unsigned long v = std::strtoul(digits, &end, 10);
    if (*digits < '0' || *digits > '9' || *end || v > 0xFFFFFF) return false;
    n = uint32_t(v);
  }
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
