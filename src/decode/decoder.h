// The decompressor of unpack versions 29 and 36: LZ blocks with Huffman codes,
// PPM blocks, and filters run over stretches of the 4 MiB output window.
//
// One Decoder serves a whole extraction run, so that a solid file continues the
// window, tables, distances, PPM model and filters of the file before it.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "decode/bit_input.h"
#include "decode/decoder_io.h"
#include "decode/huffman.h"

class FilterVm;
class PpmModel;
struct FilterProgram;
struct PendingFilter;

struct DecoderAccess;

class Decoder {
 public:
  static constexpr uint32_t kWindowSize = 0x400000;
  static constexpr uint32_t kWindowMask = kWindowSize - 1;
  // Bytes allocated behind the window for whole-block match copies.
  static constexpr uint32_t kWindowSlack = 64;
  static constexpr int kMainSymbols = 299;
  static constexpr int kDistanceSymbols = 60;
  static constexpr int kLowDistanceSymbols = 17;
  static constexpr int kRepeatLengthSymbols = 28;
  static constexpr int kCodeLengthSymbols = 20;
  static constexpr int kTableLengths =
      kMainSymbols + kDistanceSymbols + kLowDistanceSymbols + kRepeatLengthSymbols;
  static_assert(kTableLengths == 404);

  // LZ lengths reach 260; PPM copies 287. Below these free bytes before
  // unwritten output the loop flushes, so no copy can overwrite it. Each
  // margin must exceed its longest copy: a copy that used up every free byte
  // would bring outPos onto flushedPos, where the window reads as all written.
  static constexpr uint32_t kMaxLzLength = 258 + 2;
  static constexpr uint32_t kLzWindowMargin = kMaxLzLength + 1;
  static constexpr uint32_t kPpmWindowMargin = 288;
  static constexpr uint32_t kMaxCopyLength = 287;
  static_assert(kPpmWindowMargin > kMaxCopyLength && kLzWindowMargin > kMaxLzLength);

  explicit Decoder(DecoderIo& io);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Allocates the window and resets to the non-solid state.
  void initialise();
  // Decodes one file's packed data. Only methods 29 and 36 produce output.
  void decode(int method, bool solid);
  void setWantedSize(int64_t size) { wantedSize = size; }

 private:
  // Tests and fuzzers drive the window and the filter lists directly.
  friend struct DecoderAccess;

  enum class BlockType : uint8_t { Lz, Ppm };
  // What a block loop asks of decode(): go on with the block type now set,
  // stop and flush, or return at once (output beyond wantedSize).
  enum class LoopEnd : uint8_t { SwitchBlock, Stop, Return };

  // Fields, not an array: the LZ loop picks a distance by its slot, and an
  // array indexed by a variable would keep the whole history in memory.
  struct MatchHistory {
    uint32_t distance0 = 0;  // the last four distances, the latest first
    uint32_t distance1 = 0;
    uint32_t distance2 = 0;
    uint32_t distance3 = 0;
    uint32_t lastMatchDistance = 0;
    uint32_t lastMatchLength = 0;
    uint32_t lastLowOffset = 0;
    uint32_t lowOffsetRepeat = 0;
  };

  // --- LZ blocks (lz_decoder.cpp, huffman.cpp) ---
  void resetState(bool solid);
  bool readCodeTables();
  bool readBlockEnd();
  LoopEnd decodeLzBlock();
  using LzMainTable = MeaningTable<17>;  // main and repeat-length codes
  using LzDistanceTable = MeaningTable<9>;
  static uint32_t readDistance(LzBits& in, const LzDistanceTable& distances, const HuffTable& lowDistances,
                               MatchHistory& h);

  // --- window (lz_decoder.cpp) ---
  void copyMatch(uint32_t length, uint32_t distance);
  void writeWindowRange(uint32_t from, uint32_t to);
  void writeClipped(const uint8_t* data, uint32_t n);

  // --- PPM blocks (lz_decoder.cpp, ppm_model.cpp) ---
  LoopEnd decodePpmBlock();
  bool startPpmBlock();
  int decodePpmSymbol();

  // --- filters (filters.cpp, filter_vm.cpp) ---
  bool readFilterFromBits();
  bool readFilterFromPpm();
  bool addFilter(uint32_t flags, const uint8_t* bytes, uint32_t length);
  void resetFilters();
  // Writes produced window bytes, running the filters whose blocks are complete.
  void flushWindow();

  DecoderIo& io;
  BitInput input;

  // Code tables of LZ blocks, and which kind of block is being read.
  LzMainTable mainTable, repeatLengthTable;
  LzDistanceTable distanceTable;
  HuffTable lowDistanceTable, codeLengthTable;
  uint8_t previousLengths[kTableLengths] = {};
  bool tablesValid = false;
  BlockType blockType = BlockType::Lz;

  // The output window, circular: the bytes from flushedPos up to outPos are
  // decoded but not yet written out.
  uint8_t* window = nullptr;
  uint32_t outPos = 0;
  uint32_t flushedPos = 0;

  // Match history that repeat codes refer to; solid files carry it on.
  MatchHistory history;

  // The file's size, and how much of it the flushes have passed on.
  int64_t wantedSize = 0;
  int64_t producedSize = 0;

  // PPM model and the symbol that escapes to copies, filters and block ends.
  std::unique_ptr<PpmModel> ppm;
  uint32_t escapeSymbol = 2;

  // Filter programs, the blocks waiting for them, and the machine that runs them.
  std::unique_ptr<FilterVm> vm;
  std::vector<std::unique_ptr<FilterProgram>> filterPrograms;
  std::vector<std::unique_ptr<PendingFilter>> pendingFilters;  // null = empty slot
  std::vector<uint32_t> lastBlockLengths;
  uint32_t lastFilterIndex = 0;
};
