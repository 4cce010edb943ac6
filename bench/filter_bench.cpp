// Speed of the decoder's filter transforms: each standard filter on blocks of
// its typical size in the filter memory, and the interpreter on a small custom
// program (a byte-wise delta decoder), in MB/s of block data.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "decode/filter_vm.h"
#include "decode/standard_filters.h"
#include "qoxpack/filter_encoder.h"
#include "qoxpack/vm_assembler.h"

namespace {

double seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::vector<uint8_t> sample(size_t n) {
  std::mt19937 rng(1);
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t((i % 97 == 0) ? 0xE8 : (i * 7 + (rng() & 15)));
  return v;
}

// Runs `step` on fresh copies of the block until about a second has passed.
template <typename Step>
double measure(FilterVm& vm, const std::vector<uint8_t>& block, Step step) {
  size_t bytes = 0;
  double start = seconds(), now = start;
  while (now - start < 1.0) {
    for (int i = 0; i < 16; ++i) {
      vm.setMemory(0, block.data(), block.size());
      step();
      bytes += block.size();
    }
    now = seconds();
  }
  return double(bytes) / (now - start) / 1e6;
}

}  // namespace

int main() {
  FilterVm vm;
  struct Case {
    const char* name;
    StandardFilter kind;
    uint32_t r0, r1;
    size_t blockSize;
  } cases[] = {
      {"x86 call", StandardFilter::X86Call, 0, 0, 0x20000},
      {"x86 call+jump", StandardFilter::X86CallJump, 0, 0, 0x20000},
      {"ia64", StandardFilter::Ia64Branch, 0, 0, 0x20000},
      {"rgb (stride 3000)", StandardFilter::RgbImage, 3003, 0, 0xFA00},
      {"audio (2 channels)", StandardFilter::Audio, 2, 0, 0x10000},
      {"delta (4 channels)", StandardFilter::Delta, 4, 0, 0x10000},
      {"upper case", StandardFilter::UpperCaseText, 0, 0, 0x10000},
  };
  std::printf("%-24s %10s\n", "filter", "MB/s");
  for (const Case& c : cases) {
    std::vector<uint8_t> block = sample(c.blockSize);
    uint32_t reg[8] = {
        c.r0, c.r1, 0, FilterVm::kGlobalAddress, uint32_t(c.blockSize), 0, 0x1000, FilterVm::kMemorySize};
    double mbs = measure(vm, block, [&] { runStandardFilter(c.kind, vm.memory(), reg); });
    std::printf("%-24s %10.1f\n", c.name, mbs);
  }

  // The interpreter: one channel of delta decoding, written for the machine.
  qoxpack::AssembledProgram program = qoxpack::assembleVmProgram(R"(
    mov r0, 0          ; source index
    mov r1, 0          ; previous byte
    mov [0x3C020], r4  ; output at the block length
  loop:
    cmp r0, r4
    jae done
    movzx r2, [r0]
    sub r1, r2
    mov r3, r0
    add r3, r4
    mov.b [r3], r1
    inc r0
    jmp loop
  done:
  )");
  if (!program.ok) {
    std::printf("assembler: %s\n", program.error.c_str());
    return 1;
  }
  FilterProgram prepared;
  vm.prepareProgram(program.code.data(), uint32_t(program.code.size()), prepared);
  const size_t blockSize = 0x4000;
  std::vector<uint8_t> block = sample(blockSize);
  uint32_t init[7] = {0, 0, 0, FilterVm::kGlobalAddress, uint32_t(blockSize), 0, 0};
  uint8_t global[64] = {};
  std::memcpy(global + 0x1C, &init[4], 4);
  double mbs = measure(vm, block, [&] {
    FilterVm::Output out;
    vm.execute(prepared, init, global, sizeof global, nullptr, 0, out);
  });
  std::printf("%-24s %10.1f\n", "vm: delta program", mbs);
  return 0;
}
