// Writes PPM blocks: a header, then bytes coded with the decoder's own context model
// (PpmModel) through a carry-less range encoder, with the escape protocol for literal
// escape bytes, end of file, match copies, filter definitions and the switch to LZ.
//
// Typical use, a file that is PPM from its first byte:
//   PpmEncoder enc;
//   std::vector<uint8_t> out;
//   enc.startBlock({.order = 6, .memoryMb = 16}, out);
//   enc.putBytes(data, size);
//   enc.endFile();          // escape + 2, flush; `out` is the packed data
//
// The model and the escape byte persist across blocks, as they do in the decoder: a block
// started with reset = false continues the statistics of the previous one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class PpmModel;

struct PpmBlockOptions {
  int order = 6;        // 2..16, 19, 22, .. 64 (other values are rounded up to a codable one)
  int memoryMb = 16;    // 1..256
  bool reset = true;    // false: continue the previous block's model
  int escapeByte = -1;  // 0..255 to change the escape byte in the header, -1 to keep it
};

class PpmEncoder {
 public:
  PpmEncoder();
  ~PpmEncoder();
  PpmEncoder(const PpmEncoder&) = delete;
  PpmEncoder& operator=(const PpmEncoder&) = delete;

  // Appends the block header to `out` and starts coding into it. False for options that
  // cannot be coded, or reset = false without a model.
  bool startBlock(const PpmBlockOptions& options, std::vector<uint8_t>& out);
  // Data bytes; a byte equal to the escape byte goes out as escape + 1.
  bool putByte(uint8_t b);
  bool putBytes(const uint8_t* data, size_t size);
  // Copy of `length` (32..287) bytes from `distance` (2..0x1000001) back: escape + 4.
  bool putMatch(uint32_t length, uint32_t distance);
  // `length` (4..259) repeats of the previous byte: escape + 5.
  bool putRun(uint32_t length);
  // A filter definition given as its raw bytes: escape + 3, then the bytes.
  bool putFilter(const uint8_t* definition, size_t size);
  // End of this file's data (escape + 2) or a switch to new tables / an LZ block
  // (escape + 0). Both flush the coder: the bytes written are exactly those the decoder
  // consumes, so whatever the caller appends next is read from the right place.
  bool endFile();
  bool endBlock();

  uint8_t escapeByte() const { return escape_; }
  // Maps an order to the one a header can state (1..16, 19, 22, .. 64) and its field.
  static bool orderField(int order, uint32_t& field);

 private:
  bool encodeSymbol(uint8_t symbol);
  bool putEscape(uint8_t code);
  void encode(uint32_t lowCount, uint32_t highCount, uint32_t scale);
  void encodeBinary(uint32_t lowCount, uint32_t highCount);
  void normalise();
  void flush();

  std::unique_ptr<PpmModel> model_;
  std::vector<uint8_t>* out_ = nullptr;
  uint32_t low_ = 0, range_ = 0;
  bool failed_ = false;
  uint8_t escape_ = 2;
};
