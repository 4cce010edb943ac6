// CRC-32 (reflected polynomial 0xEDB88320) without inversion at either end.
#pragma once
#include <cstddef>
#include <cstdint>

void crc32_build_table();
uint32_t crc32_update(uint32_t crc, const void* data, size_t length);
// Finished CRC-32 of a buffer: start all ones, final complement.
inline uint32_t crc32_of(const void* data, size_t length) {
  return ~crc32_update(0xFFFFFFFFu, data, length);
}

// Carry-less multiplication (PCLMULQDQ with SSE4.1) folds long buffers when
// the processor has it; other processors and short runs take 16-byte table
// slices. Tests and benchmarks may switch to the tables and back: both give
// the same values.
bool crc32_hardware_available();
void crc32_use_hardware(bool enable);
