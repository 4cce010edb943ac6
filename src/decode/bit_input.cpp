#include "decode/bit_input.h"

#include <cstdlib>

#include "sys/error.h"

BitInput::BitInput() : buffer(static_cast<uint8_t*>(checked_alloc(kBufferSize + kSlack))) {
  std::memset(buffer, 0, kBufferSize + kSlack);
}

BitInput::~BitInput() {
  std::free(buffer);
}

bool BitInput::fillInput(DecoderIo& io) {
  int32_t remaining = dataEnd - pos;
  if (remaining < 0) return false;
  if (pos > kMoveThreshold) {
    if (remaining > 0) std::memmove(buffer, buffer + pos, size_t(remaining));
    pos = 0;
    dataEnd = remaining;
  }
  int32_t got = io.readPacked(buffer + dataEnd, (kBufferSize - dataEnd) & ~15);
  if (got > 0) dataEnd += got;
  // Readers may step past dataEnd on truncated input; they must see zeros, not
  // stale bytes from an earlier fill.
  std::memset(buffer + dataEnd, 0, kSlack);
  return got != -1;
}
