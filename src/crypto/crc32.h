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
