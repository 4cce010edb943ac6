// The writer's side of filters: forward transforms of the seven standard
// filters, the definition records that follow the filter symbol (257) of an LZ
// block or escape code 3 of a PPM block, and the choice of filters for a file.
//
// Typical use by a stream encoder, per file:
//   auto blocks = planFilters(data, size, options);
//   FilteredData f = filterEncoder.apply(data, size, blocks);
//   compress f.data; just before the byte f.data[d.position] of every
//   d in f.definitions, emit the filter symbol and then d.record byte by byte
//   (8 bits each in an LZ block, one PPM symbol each in a PPM block).
// The FilterEncoder mirrors the decoder's filter numbering, so it lives as
// long as the solid stream: call reset() at every non-solid file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "decode/standard_filters.h"

namespace qoxpack {

struct FilterSpec {
  StandardFilter kind = StandardFilter::None;
  uint32_t channels = 1;  // Delta, Audio: interleaved channels
  uint32_t stride = 0;    // RgbImage: bytes per row, a multiple of 3
  uint32_t posR = 0;      // RgbImage: offset of the first red byte (0..2)
};

// The bytes that the decoder's transform `spec` turns back into data[0..n).
// fileOffset is the block's position in the file (x86 and IA-64 use it; it
// must stay below kMaxX86FileOffset). The result has the same length, except
// for UpperCaseText.
std::vector<uint8_t> forwardTransform(const FilterSpec& spec, const uint8_t* data, size_t n,
                                      uint32_t fileOffset);
constexpr uint32_t kMaxX86FileOffset = 0x7F000000;

// The largest block (original bytes) the planner gives a filter of this kind,
// keeping the transformed block below the decoder's limit for that kind.
size_t maxFilterBlock(StandardFilter kind);

// Program code that the decoder recognises as standard filter `kind`: the
// length and CRC-32 of the table, with a valid check byte. Computed once.
const std::vector<uint8_t>& standardFilterCode(StandardFilter kind);

// Wraps definition bytes into the record that follows the filter symbol:
// flags byte (low three bits: length form), length byte(s), the bytes.
std::vector<uint8_t> makeFilterRecord(uint8_t flags, const std::vector<uint8_t>& definition);

// A stretch of the file with the filters that decode it, in the order the
// decoder runs them (the first runs on the stored bytes, the last produces the
// file's bytes). Blocks are sorted and do not overlap; apply() stores a block
// plain when it overlaps the one before or when a stage would exceed the
// decoder's size limit for its filter.
struct FilterBlock {
  size_t start = 0;
  size_t length = 0;
  std::vector<FilterSpec> chain;
};

struct FilterOptions {
  bool autoX86 = true;  // E8 filter on executables with many calls
  // Applied to the whole file when set (split into blocks of maxFilterBlock).
  std::vector<FilterSpec> forced;
};

std::vector<FilterBlock> planFilters(const uint8_t* data, size_t n, const FilterOptions& options);

struct FilterDefinition {
  size_t position = 0;  // in FilteredData::data: emit before this byte
  std::vector<uint8_t> record;
};

struct FilteredData {
  std::vector<uint8_t> data;  // what the stream encoder compresses
  std::vector<FilterDefinition> definitions;
};

class FilterEncoder {
 public:
  void reset();
  FilteredData apply(const uint8_t* data, size_t n, const std::vector<FilterBlock>& blocks);

  // Definition bytes for one invocation of `spec` on a block of blockLength
  // stored bytes that starts `startOffset` bytes after the current output
  // position; defines the program on first use of its kind.
  std::vector<uint8_t> definitionFor(const FilterSpec& spec, uint32_t startOffset, uint32_t blockLength);

 private:
  std::vector<StandardFilter> numbers_;  // filter number -> kind, as the decoder assigned them
};

}  // namespace qoxpack
