// Fuzzes filter definitions, the pending list and flush, and the filter
// machine. Input: a mode byte, then
//   even mode: commands on one decoder,
//     0 flags len16 bytes...  addFilter (length cut to what is left)
//     1 len16                 produce len bytes (taken cyclically from the
//                             input) into the window, flushing as the decoder's
//                             loop does when fewer than 260 bytes are free
//     2                       flushWindow
//     3 b                     resetState(solid = b & 1), window position b << 14
//   odd mode: R4 (2 bytes), then program code; the check byte is fixed up
//             when the mode has bit 1 set; the program runs twice on a block.
// Nothing may touch memory outside its own buffers, and every output range
// must lie inside the filter memory.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "decode/decoder.h"
#include "decode/filter_vm.h"
#include "decoder_access.h"

namespace {

class SinkIo : public DecoderIo {
 public:
  int32_t readPacked(uint8_t*, int32_t) override { return 0; }
  void writeUnpacked(const uint8_t* data, size_t length) override {
    for (size_t i = 0; i < length; ++i) sum += data[i];
  }
  uint32_t sum = 0;
};

constexpr int32_t kFuzzStepBudget = 200000;
// A little more than one round of the window per input: enough to wrap it and
// to defer definitions, few enough for a fast run.
constexpr size_t kMaxProduced = Decoder::kWindowSize + 0x40000;

struct Cursor {
  const uint8_t* p;
  size_t left;
  bool empty() const { return left == 0; }
  uint8_t byte() {
    if (!left) return 0;
    --left;
    return *p++;
  }
  uint32_t u16() { return uint32_t(byte()) << 8 | byte(); }
};

void runStream(DecoderAccess d, Cursor c, const uint8_t* data, size_t size) {
  size_t source = 0;
  int commands = 0;
  size_t produced = 0;
  while (!c.empty() && ++commands < 2000) {
    switch (c.byte() & 3) {
      case 0: {
        uint32_t flags = c.byte();
        uint32_t length = std::min<uint32_t>(c.u16(), uint32_t(c.left));
        // Copy so that a read past the definition is caught.
        std::vector<uint8_t> bytes(c.p, c.p + length);
        c.p += length;
        c.left -= length;
        d.addFilter(flags, bytes.data(), length);
        break;
      }
      case 1: {
        uint32_t n = std::min<size_t>(c.u16() * 4, kMaxProduced - produced);
        produced += n;
        for (uint32_t i = 0; i < n; ++i) {
          if (((d.flushedPos() - d.outPos()) & Decoder::kWindowMask) < Decoder::kLzWindowMargin &&
              d.flushedPos() != d.outPos())
            d.flushWindow();
          d.window()[d.outPos()] = data[source++ % size];
          d.outPos() = (d.outPos() + 1) & Decoder::kWindowMask;
        }
        break;
      }
      case 2:
        d.flushWindow();
        break;
      case 3: {
        uint8_t b = c.byte();
        d.resetState(b & 1);
        if (!(b & 1)) d.outPos() = d.flushedPos() = uint32_t(b) << 14;
        d.vm().stepBudget = kFuzzStepBudget;
        break;
      }
    }
  }
  d.flushWindow();
}

void runProgram(Cursor c, bool fixCheck) {
  static FilterVm vm;
  vm.stepBudget = kFuzzStepBudget;
  uint32_t init[7] = {0, 0, 0, FilterVm::kGlobalAddress, c.u16(), 0, 0};
  std::vector<uint8_t> code(c.p, c.p + c.left);
  if (fixCheck && !code.empty()) {
    uint8_t x = 0;
    for (size_t i = 1; i < code.size(); ++i) x ^= code[i];
    code[0] = x;
  }
  FilterProgram program;
  vm.prepareProgram(code.data(), uint32_t(code.size()), program);
  uint8_t global[64] = {};
  std::memcpy(global + 0x1C, &init[4], 4);
  for (int run = 0; run < 2; ++run) {
    FilterVm::Output out;
    vm.execute(program, init, global, sizeof global, program.staticData.data(),
               std::min<size_t>(program.staticData.size(), FilterVm::kGlobalAreaSize), out);
    if (out.address + out.size >= FilterVm::kMemorySize) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Cursor c{data + 1, size - 1};
  if (data[0] & 1) {
    runProgram(c, data[0] & 2);
    return 0;
  }
  static SinkIo io;
  static std::unique_ptr<Decoder> decoder = [] {
    auto d = std::make_unique<Decoder>(io);
    d->initialise();
    return d;
  }();
  DecoderAccess d{*decoder};
  d.resetState(false);
  // Keep runs independent of each other: the window and filter memory are
  // never cleared by the decoder itself.
  std::memset(d.window(), 0, Decoder::kWindowSize);
  std::memset(d.vm().memory(), 0, FilterVm::kMemorySize + 4);
  d.vm().stepBudget = kFuzzStepBudget;
  runStream(d, c, data, size);
  return 0;
}
