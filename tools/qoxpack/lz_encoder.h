// qoxpack's LZ encoder: produces the packed data of unpack versions 29/36
// (LZ blocks with Huffman-coded tables) that the module's Decoder reads.
//
// Typical use:
//   LzEncoder enc;                                    // default options
//   std::vector<uint8_t> a = enc.compress(data, n);   // first file
//   std::vector<uint8_t> b = enc.compress(next, m, /*solid=*/true);
// or, for a single buffer, lzCompress(data, n).
//
// Solid: an encoder keeps its state (the last 4 MiB of data, the repeated
// distances, the last table set, the low-distance state) between compress
// calls; solid = true continues it, exactly as the Decoder does for a file
// with the solid flag. solid = false starts afresh.
//
// Filters: LzFileExtras::filters lists {position, bytes}; when the output
// reaches position (counted from the start of this file's data) the encoder
// writes symbol 257 and then each byte as 8 plain bits. bytes is the whole
// definition as the Decoder reads it after 257: the flags byte, the optional
// length bytes and the definition body. No match crosses a filter position.
//
// PPM blocks: LzFileExtras::switches lists {position, emit}. At position the
// running LZ block ends with symbol 256 and the new-table bit (at position 0
// of a file that reads a table header, nothing is written before), the writer
// is aligned to a byte, and emit appends the non-LZ block for the data from
// position on. It returns how many input bytes the block covered and whether
// it ended the file itself (escape 2). Otherwise it must have ended with the
// escape back to LZ (escape 0) so that the Decoder's next table header starts
// at the writer's (byte-aligned) end; the encoder then writes that header and
// goes on with LZ. The covered bytes join the match history. The tables and
// repeated distances are untouched by such a block.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "qoxpack/bit_writer.h"

struct LzEncoderOptions {
  // Match finder effort: hash-chain steps per position, lazy evaluation, and
  // the length that ends a search at once.
  int chainLength = 32;
  bool lazy = true;
  uint32_t niceLength = 128;
  // Chooses literals and matches by their price in the current codes over
  // stretches of a few kilobytes, instead of taking the longest match.
  // onlyDistance and minMatch below steer the longest-match parse only.
  bool optimal = false;
  // Parses of each block by the priced parse: from the second on, a parse is
  // priced by the codes that the cheapest one before it would get, and the
  // cheapest is kept (1: one parse, priced by the block before).
  int parsePasses = 1;
  // Match finder of the priced parse: a binary tree per 4-byte hash (sorted by
  // the bytes that follow, newest at the root) instead of the chain. Each step
  // down it brings a longer match, so a walk of chainLength nodes reaches far
  // copies that a chain of that length, crowded by short ones, does not.
  // treeNiceLength ends a walk (and bounds the bytes the tree compares); a
  // match that reaches it is extended to the longest codable one.
  bool binaryTree = false;
  uint32_t treeNiceLength = 64;
  // Called from the encoding thread with the input bytes done since the last
  // call; the calls of one file add up to its size.
  std::function<void(uint64_t)> progress;
  // A block ends with new tables after this many coded symbols.
  size_t blockSymbols = 1 << 17;

  // Symbol kinds; tests switch them off to make streams use one feature.
  bool useMatches = true;            // 271..298
  bool useRepeatLast = true;         // 258
  bool useRepeatedDistances = true;  // 259..262
  bool useShortDistances = true;     // 263..270
  bool useLowRepeat = true;          // low-distance code 16
  // Table difference coding (header bit 14): chosen when smaller, unless
  // forbidden or forced.
  bool allowTableDelta = true;
  bool forceTableDelta = false;
  // Form of the end of each file: false keeps the tables for a following solid
  // file (which then reads no table header while they fit its data), true asks
  // for new tables.
  bool endWithNewTables = false;
  // Every match uses this distance when it can (0 = no constraint); with
  // minMatch it lets tests aim at one length or distance form.
  uint32_t onlyDistance = 0;
  uint32_t minMatch = 2;
  // Long literal runs are searched ever more sparsely (see the encoder);
  // tests that plant copies in random bytes need every position searched.
  bool quickLiteralRuns = true;
};

struct LzFilterDefinition {
  uint64_t position;
  std::vector<uint8_t> bytes;
};

struct LzSwitchResult {
  uint64_t consumed;
  bool endsFile;
};

struct LzBlockSwitch {
  uint64_t position;
  std::function<LzSwitchResult(BitWriter& out, uint64_t position)> emit;
};

struct LzFileExtras {
  std::vector<LzFilterDefinition> filters;  // ascending positions
  std::vector<LzBlockSwitch> switches;      // ascending positions
};

// What the encoder has written so far (all files of the session); tests use it
// to check that a stream exercises the feature they aim at.
struct LzStats {
  uint64_t literals = 0;
  uint64_t matches = 0;              // 271..298
  uint64_t repeatLast = 0;           // 258
  uint64_t repeated[4] = {};         // 259..262
  uint64_t shortMatches = 0;         // 263..270
  uint64_t lowRepeats = 0;           // low-distance code 16
  uint64_t lengthAdditions[3] = {};  // long matches at < 0x2000, < 0x40000, beyond
  uint64_t filters = 0;              // 257
  uint64_t tableHeaders = 0;
  uint64_t deltaHeaders = 0;  // headers with bit 14
  uint64_t tablesKept = 0;    // solid files that went on without a header
};

class LzEncoder {
 public:
  explicit LzEncoder(const LzEncoderOptions& options = {});
  ~LzEncoder();
  LzEncoder(const LzEncoder&) = delete;
  LzEncoder& operator=(const LzEncoder&) = delete;

  // Packed data of one file. Positions of a session must stay below 4 GiB.
  std::vector<uint8_t> compress(const uint8_t* data, size_t size, bool solid = false,
                                const LzFileExtras* extras = nullptr);
  // The same, appending to a caller's writer (for callers that frame blocks).
  void compressTo(BitWriter& out, const uint8_t* data, size_t size, bool solid,
                  const LzFileExtras* extras = nullptr);

  LzEncoderOptions& options();
  const LzStats& stats() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One non-solid file with default (or given) options.
std::vector<uint8_t> lzCompress(const uint8_t* data, size_t size, const LzEncoderOptions& options = {});
