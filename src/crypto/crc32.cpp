#include "crypto/crc32.h"

#include <cstring>

#include "sys/bytes.h"

namespace {
uint32_t table[8][256];
}

void crc32_build_table() {
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    table[0][n] = c;
  }
  // Slicing tables: table[k][n] is the CRC of byte n followed by k zero bytes.
  for (uint32_t n = 0; n < 256; ++n)
    for (int k = 1; k < 8; ++k) table[k][n] = (table[k - 1][n] >> 8) ^ table[0][table[k - 1][n] & 0xFF];
}

uint32_t crc32_update(uint32_t crc, const void* data, size_t length) {
  if (table[0][1] == 0) crc32_build_table();
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (; length && (reinterpret_cast<uintptr_t>(p) & 7); --length)
    crc = table[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  for (; length >= 8; length -= 8, p += 8) {
    uint32_t a = crc ^ load_le32(p);
    uint32_t b = load_le32(p + 4);
    crc = table[7][a & 0xFF] ^ table[6][(a >> 8) & 0xFF] ^ table[5][(a >> 16) & 0xFF] ^ table[4][a >> 24] ^
          table[3][b & 0xFF] ^ table[2][(b >> 8) & 0xFF] ^ table[1][(b >> 16) & 0xFF] ^ table[0][b >> 24];
  }
  for (; length; --length) crc = table[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}
