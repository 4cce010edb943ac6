// Prefix codes for qoxpack's LZ encoder: length-limited canonical codes and
// the table header that carries the code lengths of one block.
#pragma once
#include <cstdint>
#include <vector>

#include "qoxpack/bit_writer.h"

namespace lz {

constexpr int kMainSymbols = 299;
constexpr int kDistanceSymbols = 60;
constexpr int kLowDistanceSymbols = 17;
constexpr int kRepeatLengthSymbols = 28;
constexpr int kCodeLengthSymbols = 20;
constexpr int kTableLengths = kMainSymbols + kDistanceSymbols + kLowDistanceSymbols + kRepeatLengthSymbols;
constexpr int kMaxCodeLength = 15;
// Offsets of the four codes in the 404-entry length array.
constexpr int kTableOffset[4] = {0, kMainSymbols, kMainSymbols + kDistanceSymbols,
                                 kMainSymbols + kDistanceSymbols + kLowDistanceSymbols};
constexpr int kTableSize[4] = {kMainSymbols, kDistanceSymbols, kLowDistanceSymbols, kRepeatLengthSymbols};

// Code lengths (0 = unused, else 1..maxBits) for the given frequencies. A lone
// used symbol gets length 1.
void buildCodeLengths(const uint32_t* freq, int n, int maxBits, uint8_t* lengths);

// Canonical codes for lengths: shorter codes first, ascending symbols within
// one length.
void assignCodes(const uint8_t* lengths, int n, uint16_t* codes);

// Appends a table header (byte-aligned, LZ flag clear) for lengths. With delta
// set the lengths are coded against previous, else directly.
void writeTableHeader(BitWriter& out, const uint8_t* lengths, const uint8_t* previous, bool delta);

// Bits writeTableHeader would append (after alignment).
size_t tableHeaderBits(const uint8_t* lengths, const uint8_t* previous, bool delta);

}  // namespace lz
