// Placeholder: the output flush without filters; definitions fail the file.
#include "decode/decoder.h"
#include "decode/filter_vm.h"

bool Decoder::readFilterFromBits() { return false; }
bool Decoder::readFilterFromPpm() { return false; }
bool Decoder::addFilter(uint32_t, const uint8_t*, uint32_t) { return false; }
void Decoder::resetFilters() {
  filterPrograms.clear();
  pendingFilters.clear();
  lastBlockLengths.clear();
  lastFilterIndex = 0;
}
void Decoder::flushWindow() {
  writeWindowRange(flushedPos, outPos);
  flushedPos = outPos;
}
