// Filter definitions, the list of pending filters and the output flush that
// runs them.
#include <algorithm>
#include <cstring>

#include "decode/decoder.h"
#include "decode/filter_vm.h"

namespace {

// Flag bits of a definition.
constexpr uint32_t kFlagNumberGiven = 0x80;
constexpr uint32_t kFlagStartPlus258 = 0x40;
constexpr uint32_t kFlagLengthGiven = 0x20;
constexpr uint32_t kFlagRegistersGiven = 0x10;
constexpr uint32_t kFlagUserData = 0x08;

constexpr uint32_t kMaxCodeSize = 0x10000;      // exclusive
constexpr uint32_t kMaxUserDataSize = 0x10000;  // exclusive
// The definition reader looks at no more than this many bytes of a definition;
// fields past them read as zeros.
constexpr uint32_t kDefinitionReadLimit = 32768;

// Bounds on what a stream can make the decoder hold. Nothing in the format
// limits the filter lists, so without them a few kilobytes of hostile input
// could define filters (each with up to 64 KiB of user data and a program of
// up to 64 KiB of code, several MiB once decoded) until memory runs out.
// Real writers use one filter number per kind of transform, and pending
// filters are executed at every flush, which happens at least once per 4 MiB
// window: 8192 pending blocks allow one per 512 bytes of window, far more than
// filtering such short blocks could ever pay for. The byte budget covers user
// data and decoded programs together; it is larger than anything a legitimate
// stream needs and keeps the worst case near the size of the PPM model.
constexpr size_t kMaxFilterPrograms = 1024;
constexpr size_t kMaxPendingFilters = 8192;
constexpr size_t kFilterByteBudget = size_t(64) << 20;

size_t pendingFootprint(const PendingFilter& p) {
  return sizeof(PendingFilter) + p.globalData.size();
}

void putLe32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
}

// Executes one invocation: registers and global area from the definition, the
// file position of the block in R6 and at global offset 0x24.
FilterVm::Output runFilter(FilterVm& vm, PendingFilter& p, int64_t producedSize) {
  p.initRegisters[6] = uint32_t(producedSize);
  putLe32(p.globalData, 0x24, uint32_t(uint64_t(producedSize)));
  putLe32(p.globalData, 0x28, uint32_t(uint64_t(producedSize) >> 32));
  const std::vector<uint8_t>& statics = p.program->staticData;
  // Static data is passed only when it fits the global area at all.
  size_t staticSize = statics.size() < FilterVm::kGlobalAreaSize ? statics.size() : 0;
  FilterVm::Output out;
  vm.execute(*p.program, p.initRegisters, p.globalData.data(), p.globalData.size(), statics.data(),
             staticSize, out);
  p.outputData = out.address;
  p.outputSize = out.size;
  return out;
}

}  // namespace

bool Decoder::readFilterFromBits() {
  uint32_t flags = input.getBits(8);
  uint32_t length = (flags & 7) + 1;
  if (length == 7)
    length = input.getBits(8) + 7;
  else if (length == 8)
    length = input.getBits(16);
  std::vector<uint8_t> bytes(length);
  for (uint32_t i = 0; i < length; ++i) {
    // The last byte may still be taken from the zeroed slack behind the data.
    if (!input.ensure(io, BitInput::kFilterByteMargin) && i + 1 < length) return false;
    bytes[i] = uint8_t(input.getBits(8));
  }
  return addFilter(flags, bytes.data(), length);
}

bool Decoder::readFilterFromPpm() {
  int flags = decodePpmSymbol();
  if (flags < 0) return false;
  uint32_t length = (uint32_t(flags) & 7) + 1;
  if (length >= 7) {
    int b1 = decodePpmSymbol();
    if (b1 < 0) return false;
    if (length == 7) {
      length = uint32_t(b1) + 7;
    } else {
      int b2 = decodePpmSymbol();
      if (b2 < 0) return false;
      length = uint32_t(b1) * 256 + uint32_t(b2);
    }
  }
  std::vector<uint8_t> bytes(length);
  for (uint32_t i = 0; i < length; ++i) {
    int c = decodePpmSymbol();
    if (c < 0) return false;
    bytes[i] = uint8_t(c);
  }
  return addFilter(uint32_t(flags), bytes.data(), length);
}

bool Decoder::addFilter(uint32_t flags, const uint8_t* bytes, uint32_t length) {
  if (!vm) vm = std::make_unique<FilterVm>();
  BoundedBitReader reader(bytes, std::min(length, kDefinitionReadLimit));

  uint32_t n = lastFilterIndex;
  if (flags & kFlagNumberGiven) {
    n = readVmNumber(reader);
    if (n == 0)
      resetFilters();
    else
      --n;
  }
  if (n > filterPrograms.size() || n > lastBlockLengths.size()) return false;

  // Compact the pending list: live entries move down in order, empty slots
  // gather at the end.
  size_t live = 0;
  for (size_t i = 0; i < pendingFilters.size(); ++i)
    if (pendingFilters[i]) {
      if (i != live) pendingFilters[live] = std::move(pendingFilters[i]);
      ++live;
    }
  const bool isNew = n == filterPrograms.size();
  if ((isNew && filterPrograms.size() >= kMaxFilterPrograms) || live >= kMaxPendingFilters) return false;
  lastFilterIndex = n;

  if (isNew) {
    filterPrograms.push_back(std::make_unique<FilterProgram>());
    lastBlockLengths.push_back(0);  // a new filter without a length gets an empty block
    vm->heldBytes += sizeof(FilterProgram);
  } else {
    ++filterPrograms[n]->execCount;
  }
  FilterProgram& program = *filterPrograms[n];

  auto owned = std::make_unique<PendingFilter>();
  PendingFilter& p = *owned;
  p.program = &program;
  p.execCount = program.execCount;
  p.globalData.assign(PendingFilter::kGlobalFixedSize, 0);
  vm->heldBytes += pendingFootprint(p);
  if (live == pendingFilters.size()) pendingFilters.emplace_back();
  pendingFilters[live] = std::move(owned);

  uint32_t s = readVmNumber(reader);
  if (flags & kFlagStartPlus258) s += 258;
  p.blockStart = (s + outPos) & kWindowMask;
  p.blockLength = (flags & kFlagLengthGiven) ? readVmNumber(reader) : lastBlockLengths[n];
  // A block that starts beyond the unwritten data lies in the next round of
  // the window; the next flush must not mistake it for one already produced.
  p.deferred = flushedPos != outPos && ((flushedPos - outPos) & kWindowMask) <= s;
  lastBlockLengths[n] = p.blockLength;

  p.initRegisters[3] = FilterVm::kGlobalAddress;
  p.initRegisters[4] = p.blockLength;
  p.initRegisters[5] = p.execCount;
  if (flags & kFlagRegistersGiven) {
    uint32_t mask = reader.getBits(7);
    for (int i = 0; i < 7; ++i)
      if (mask & (1u << i)) p.initRegisters[i] = readVmNumber(reader);
  }

  if (isNew) {
    uint32_t codeSize = readVmNumber(reader);
    if (codeSize == 0 || codeSize >= kMaxCodeSize) return false;
    // Charge the most a program of this size can decode to (an instruction
    // takes at least 6 bits) before building it.
    size_t worstCase = (size_t(codeSize) * 4 / 3 + 3) * sizeof(VmInstruction) + codeSize;
    if (vm->heldBytes + worstCase > kFilterByteBudget) return false;
    std::vector<uint8_t> code(codeSize);
    for (uint8_t& b : code) b = uint8_t(reader.getBits(8));
    vm->prepareProgram(code.data(), codeSize, program);
    vm->heldBytes += programFootprint(program) - sizeof(FilterProgram);
  }

  for (int i = 0; i < 7; ++i) putLe32(p.globalData, 4 * i, p.initRegisters[i]);
  putLe32(p.globalData, 0x1C, p.blockLength);
  putLe32(p.globalData, 0x2C, p.execCount);

  if (flags & kFlagUserData) {
    uint32_t userSize = readVmNumber(reader);
    if (userSize >= kMaxUserDataSize || vm->heldBytes + userSize > kFilterByteBudget) return false;
    p.globalData.resize(PendingFilter::kGlobalFixedSize + userSize);
    vm->heldBytes += userSize;
    for (uint32_t i = 0; i < userSize; ++i)
      p.globalData[PendingFilter::kGlobalFixedSize + i] = uint8_t(reader.getBits(8));
  }
  return true;
}

void Decoder::resetFilters() {
  pendingFilters.clear();
  filterPrograms.clear();
  lastBlockLengths.clear();
  lastFilterIndex = 0;
  if (vm) vm->heldBytes = 0;
}

void Decoder::flushWindow() {
  uint32_t w = flushedPos;
  uint32_t avail = (outPos - w) & kWindowMask;
  for (size_t i = 0; i < pendingFilters.size(); ++i) {
    PendingFilter* p = pendingFilters[i].get();
    if (!p) continue;
    if (p->deferred) {
      p->deferred = false;
      continue;
    }
    const uint32_t start = p->blockStart;
    if (((start - w) & kWindowMask) >= avail) continue;  // not started yet
    if (w != start) {
      writeWindowRange(w, start);
      w = start;
      avail = (outPos - w) & kWindowMask;
    }
    if (p->blockLength > avail) {
      // Incomplete: everything from here on waits for the next flush, which
      // must see these blocks even if they were deferred.
      for (size_t j = i; j < pendingFilters.size(); ++j)
        if (pendingFilters[j]) pendingFilters[j]->deferred = false;
      flushedPos = w;
      return;
    }

    const uint32_t end = (start + p->blockLength) & kWindowMask;
    if (start < end || end == 0) {
      vm->setMemory(0, window + start, p->blockLength);
    } else {
      vm->setMemory(0, window + start, kWindowSize - start);
      vm->setMemory(kWindowSize - start, window, end);
    }
    FilterVm::Output out = runFilter(*vm, *p, producedSize);
    vm->heldBytes -= pendingFootprint(*p);
    pendingFilters[i].reset();

    // Further filters on the same block take this one's output as input.
    while (i + 1 < pendingFilters.size()) {
      PendingFilter* next = pendingFilters[i + 1].get();
      if (!next || next->blockStart != start || next->blockLength != out.size || next->deferred) break;
      vm->setMemory(0, vm->memory() + out.address, out.size);
      out = runFilter(*vm, *next, producedSize);
      vm->heldBytes -= pendingFootprint(*next);
      pendingFilters[++i].reset();
    }

    io.writeUnpacked(vm->memory() + out.address, out.size);
    producedSize += out.size;
    w = end;
    avail = (outPos - end) & kWindowMask;
  }
  writeWindowRange(w, outPos);
  flushedPos = outPos;
}
