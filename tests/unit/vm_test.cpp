// The filter machine: instruction semantics and flags, stack, calls, jump
// target coding, the step budget, output ranges and memory masking.
#include <gtest/gtest.h>

#include <string>

#include "decode/filter_vm.h"
#include "qoxpack/vm_assembler.h"

namespace {

// Harness: one machine, its prepared program and its output range, plus seven start values copied
// into r0–r6 on every run. r7 is the stack pointer and starts at kMemorySize.
struct Vm {
  FilterVm vm;
  FilterProgram program;
  FilterVm::Output out;
  uint32_t init[7] = {};

  // ASSERT inside this void member returns early on an assembly error. prepareProgram decodes the
  // bytes into `program`, which persists across runs.
  void prepare(const std::string& source) {
    qoxpack::AssembledProgram a = qoxpack::assembleVmProgram(source);
    ASSERT_TRUE(a.ok) << a.error;
    vm.prepareProgram(a.code.data(), uint32_t(a.code.size()), program);
  }
  bool run(size_t globalSize = 64, const std::vector<uint8_t>& statics = {}) {
    // A fresh zeroed global area on each run, so only the machine and the program carry state from
    // one run to the next.
    std::vector<uint8_t> global(globalSize, 0);
    return vm.execute(program, init, global.data(), global.size(), statics.data(), statics.size(), out);
  }
  // A little-endian 32-bit read of machine memory, the byte order the tests expect.
  uint32_t mem32(uint32_t a) const {
    const uint8_t* p = vm.memory() + a;
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
  }
};

constexpr uint32_t CF = FilterVm::kFlagCarry, ZF = FilterVm::kFlagZero, SF = FilterVm::kFlagSign;

struct FlagCase {
  const char* op;  // mnemonic with operands, applied to r0 (x) and r1 (y)
  // carryIn is loaded as the whole flags word before the op, not only the carry bit.
  uint32_t x, y, carryIn;
  uint32_t result, flags;
};

TEST(FilterVmTest, ArithmeticAndFlags) {
  const FlagCase cases[] = {
      {"add r0, r1", 0xFFFFFFFF, 1, 0, 0, ZF},
      {"add r0, r1", 0x7FFFFFFF, 1, 0, 0x80000000, SF},
      {"add r0, r1", 0xFFFFFFFF, 2, 0, 1, CF},
      // Byte mode: the stored byte wraps to 0, the flags come from the 32-bit sum 0x100.
      {"add.b r0, r1", 0xFF, 1, 0, 0, 0},
      {"sub r0, r1", 1, 2, 0, 0xFFFFFFFF, CF | SF},
      {"sub r0, r1", 5, 5, 0, 0, ZF},
      {"cmp r0, r1", 1, 2, 0, 1, CF | SF},  // flags only
      {"adc r0, r1", 0xFFFFFFFF, 0, CF, 0, ZF},
      {"adc r0, r1", 5, 0xFFFFFFFF, CF, 5, CF},  // r == x with carry in
      {"adc r0, r1", 5, 1, 0, 6, 0},
      {"sbb r0, r1", 5, 0, CF, 4, 0},
      {"sbb r0, r1", 5, 0xFFFFFFFF, CF, 5, CF},  // r == x with carry in
      {"sbb r0, r1", 0, 1, 0, 0xFFFFFFFF, CF | SF},
      {"shl r0, r1", 1, 0, 0, 1, CF},  // shift by 0 takes the carry from bit 0
      {"shl r0, r1", 0x80000001, 1, 0, 2, CF},
      {"shl r0, r1", 1, 33, 0, 2, 0},  // counts are taken modulo 32
      {"shr r0, r1", 3, 1, 0, 1, CF},
      {"shr r0, r1", 0x80000000, 31, 0, 1, 0},
      {"sar r0, r1", 0x80000000, 4, 0, 0xF8000000, SF},
      {"sar.b r0, r1", 0x80, 1, 0, 0x40, 0},        // byte values are zero-extended
      {"mul r0, r1", 0x10000, 0x10000, CF, 0, CF},  // flags unchanged
      {"div r0, r1", 7, 2, 0, 3, 0},
      {"div r0, r1", 7, 0, CF, 7, CF},  // division by zero changes nothing
      {"xor r0, r1", 0x1234, 0x1234, 0, 0, ZF},
      {"or r0, r1", 0x80000000, 1, CF, 0x80000001, SF},
      {"and r0, r1", 0xF0, 0x0F, 0, 0, ZF},
      {"test r0, r1", 0x80000000, 0x80000000, 0, 0x80000000, SF},
      {"neg r0", 0, 0, 0, 0, ZF},
      {"neg r0", 1, 0, 0, 0xFFFFFFFF, SF | CF},
      {"inc r0", 0xFFFFFFFF, 0, CF, 0, ZF},
      {"inc.b r0", 0x1FF, 0, 0, 0x100, 0},  // 32-bit result 0x100 is not zero
      {"dec r0", 0, 0, 0, 0xFFFFFFFF, SF},
      {"not r0", 0x0F0F0F0F, 0, CF, 0xF0F0F0F0, CF},
      {"not.b r0", 0x12345678, 0, 0, 0x12345687, 0},
      {"movzx r0, r1", 0xFFFFFFFF, 0x180, 0, 0x80, 0},
      {"movsx r0, r1", 0, 0x80, 0, 0xFFFFFF80, 0},
      {"mov.b r0, r1", 0x11223344, 0xAABBCCDD, 0, 0x112233DD, 0},
      {"xchg.b r0, r1", 0x11223344, 0xAABBCCDD, 0, 0x112233DD, 0},
  };
  for (const FlagCase& c : cases) {
    Vm v;
    v.init[0] = c.x;
    v.init[1] = c.y;
    // push then popf loads carryIn into flags, and r0 and r1 come from init; a fresh Vm per case
    // starts each one from a known state.
    v.prepare("push " + std::to_string(c.carryIn) + "\npopf\n" + c.op + "\n");
    ASSERT_TRUE(v.run()) << c.op;
    EXPECT_EQ(v.vm.reg[0], c.result) << c.op << " x=" << c.x << " y=" << c.y;
    // The whole flags word is compared, so any stray flag fails; mul, for example, must leave
    // exactly the CF it started with.
    EXPECT_EQ(v.vm.flags, c.flags) << c.op << " x=" << c.x << " y=" << c.y;
  }
}

TEST(FilterVmTest, XchgSwapsBothOperands) {
  Vm v;
  v.init[0] = 1;
  v.init[1] = 2;
  v.prepare("xchg r0, r1\n");
  ASSERT_TRUE(v.run());
  EXPECT_EQ(v.vm.reg[0], 2u);
  EXPECT_EQ(v.vm.reg[1], 1u);
}

TEST(FilterVmTest, PushaPopaRestoresAllRegisters) {
  Vm v;
  for (uint32_t i = 0; i < 7; ++i) v.init[i] = 0x1000 + i;
  // pusha stores eight 32-bit registers and moves r7 down by 32. r0 lands in the top slot 0x3FFFC,
  // which is copied to [0], and r7 after the push is copied to [4].
  v.prepare(R"(
    pusha
    mov r2, [0x3FFFC]   ; r0 went to the top slot
    mov r1, r7
    mov [0], r2
    mov [4], r1
    mov r0, 0
    mov r1, 0
    mov r2, 0
    mov r3, 0
    mov r4, 0
    mov r5, 0
    mov r6, 0
    popa
  )");
  ASSERT_TRUE(v.run());
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(v.vm.reg[i], 0x1000 + i) << i;
  // popa must restore r0–r6 and leave r7 back at kMemorySize.
  EXPECT_EQ(v.vm.reg[7], FilterVm::kMemorySize);
  EXPECT_EQ(v.mem32(0), 0x1000u);
  EXPECT_EQ(v.mem32(4), FilterVm::kMemorySize - 32);
}

TEST(FilterVmTest, CallAndReturn) {
  Vm v;
  // call pushes the index of the next instruction, 1, not a byte address. sub reads it from [r7]
  // before ret pops it.
  v.prepare(R"(
    call sub
    mov r1, 2
    jmp done
  sub:
    mov r0, 1
    mov r2, [r7]      ; the return index
    ret
  done:
    nop
  )");
  ASSERT_TRUE(v.run());
  EXPECT_EQ(v.vm.reg[0], 1u);
  EXPECT_EQ(v.vm.reg[1], 2u);
  EXPECT_EQ(v.vm.reg[2], 1u);
  // r7 is back at kMemorySize, so call and ret are balanced.
  EXPECT_EQ(v.vm.reg[7], FilterVm::kMemorySize);
}

TEST(FilterVmTest, RetToIndexPastEndEndsRun) {
  Vm v;
  // ret pops 1000, beyond the three instructions. The run ends successfully and mov r0, 5 never
  // executes, so r0 keeps its start value 0.
  v.prepare("push 1000\nret\nmov r0, 5\n");
  ASSERT_TRUE(v.run());
  EXPECT_EQ(v.vm.reg[0], 0u);
}

TEST(FilterVmTest, JumpTargetConversion) {
  struct Case {
    uint32_t index;
    int32_t coded;
    int32_t target;
  } cases[] = {
      {5, 8, -3},     {3, 0, 3},      {3, -2, 1},      {10, 15, 9}, {10, 16, 18},
      {10, 135, 137}, {200, 136, 72}, {200, 255, 191}, {0, 256, 0}, {7, 300, 44},
  };
  for (const Case& c : cases) {
    std::string source;
    // The nops put the jump at instruction `index`. The decoded absolute target is then read from
    // the prepared program without running it.
    for (uint32_t i = 0; i < c.index; ++i) source += "nop\n";
    source += "jmp #" + std::to_string(c.coded) + "\n";
    Vm v;
    v.prepare(source);
    ASSERT_GT(v.program.instructions.size(), c.index);
    EXPECT_EQ(v.program.instructions[c.index].op1.value, uint32_t(c.target)) << c.index << " " << c.coded;
  }
}

TEST(FilterVmTest, JumpPastEndEndsRunSuccessfully) {
  Vm v;
  // At index 5 the coded value 8 means 5 + 8 - 16 = -3: past the end.
  v.prepare("nop\nnop\nnop\nnop\nnop\njmp #8\nmov r0, 1\n");
  EXPECT_TRUE(v.run());
  // r0 stays 0 because the mov after the jump never runs.
  EXPECT_EQ(v.vm.reg[0], 0u);
}

TEST(FilterVmTest, EndlessLoopFailsAndIsPatchedToReturn) {
  Vm v;
  v.init[4] = 4;  // block length
  // Coded value 0 jumps to the jump itself.
  v.prepare("mov.b [0], 0x41\njmp #0\n");
  std::vector<uint8_t> global(64, 0);
  global[0x1C] = 4;  // output size: the block as it stands
  v.vm.memory()[0] = 'x';
  // The jump to itself uses up the step budget, so execute returns false. The byte stored before
  // the loop stays written, and the output size is still taken from the global area.
  ASSERT_FALSE(v.vm.execute(v.program, v.init, global.data(), global.size(), nullptr, 0, v.out));
  EXPECT_EQ(v.vm.memory()[0], 0x41);
  // The program's first instruction becomes Ret, so the shared program now ends at once.
  EXPECT_EQ(v.program.instructions[0].opcode, VmOpcode::Ret);
  EXPECT_EQ(v.out.size, 4u);

  v.vm.memory()[0] = 'x';
  // The second run succeeds without executing anything, so memory[0] keeps 'x'.
  ASSERT_TRUE(v.vm.execute(v.program, v.init, global.data(), global.size(), nullptr, 0, v.out));
  EXPECT_EQ(v.vm.memory()[0], 'x');  // passed through
}

TEST(FilterVmTest, OutputRange) {
  struct Case {
    uint32_t address, size, wantAddress, wantSize;
  } cases[] = {
      {0x100, 0x20, 0x100, 0x20},   {0x3FFF0, 0xF, 0x3FFF0, 0xF},
      {0x3FFF0, 0x10, 0, 0},         // reaches the end of memory
      {0x40100, 0x20, 0x100, 0x20},  // both are masked first
      {0x10, 0x3FFFF, 0, 0},
  };
  // Both values are masked to memory first, and a range that reaches the end of memory becomes 0,
  // 0. 0x3FFF0 + 0xF ends at 0x3FFFF and passes; 0x3FFF0 + 0x10 reaches 0x40000 and does not.
  for (const Case& c : cases) {
    Vm v;
    // The global area is mapped at 0x3C000. 0x3C020 holds the output address and 0x3C01C the
    // output size, and both are read into `out` after the run.
    v.prepare("mov [0x3C020], " + std::to_string(c.address) + "\nmov [0x3C01C], " + std::to_string(c.size) +
              "\n");
    ASSERT_TRUE(v.run());
    EXPECT_EQ(v.out.address, c.wantAddress) << c.address << "+" << c.size;
    EXPECT_EQ(v.out.size, c.wantSize) << c.address << "+" << c.size;
  }
}

TEST(FilterVmTest, MemoryAccessIsMaskedAndUsesSpareBytes) {
  Vm v;
  // Address arithmetic is 32-bit and then masked. 0x40010 becomes 0x10; r1 + 0xFFFFFFF0 wraps to
  // 0x40000 and masks to 0; r1 - 8 = 0x40008 masks to 8, which still holds zero. A word at 0x3FFFF
  // spills into spare bytes instead of wrapping, so it reads back whole.
  v.prepare(R"(
    mov [0x3FFFF], 0x11223344   ; crosses into the spare bytes
    mov r0, [0x3FFFF]
    mov r1, 0x40010
    mov [r1], 7                  ; wraps to 0x10
    mov [r1+0xFFFFFFF0], 9       ; 0x40000 wraps to 0
    mov.b r2, [r1-8]
  )");
  ASSERT_TRUE(v.run());
  EXPECT_EQ(v.vm.reg[0], 0x11223344u);
  // Little-endian, so the low byte 0x44 is the one at 0x3FFFF.
  EXPECT_EQ(v.vm.memory()[0x3FFFF], 0x44);
  EXPECT_EQ(v.mem32(0x10), 7u);
  EXPECT_EQ(v.mem32(0), 9u);
  EXPECT_EQ(v.vm.reg[2], 0u);
}

TEST(FilterVmTest, ImmediateDestinationPersistsInProgram) {
  Vm v;
  // The first operand of ADD is an immediate: the sum is stored in the
  // shared program and seen by the next invocation.
  v.prepare("add 5, 1\nmov r0, [0]\n");
  ASSERT_TRUE(v.run());
  // The sum 5 + 1 = 6 is written into the instruction's first operand; the second run adds 1 again
  // to give 7.
  EXPECT_EQ(v.program.instructions[0].op1.value, 6u);
  ASSERT_TRUE(v.run());
  EXPECT_EQ(v.program.instructions[0].op1.value, 7u);
}

TEST(FilterVmTest, StaticDataFollowsGlobalData) {
  Vm v;
  // The bytes after .data become the program's static data.
  v.prepare(".data 0xAB 0xCD\nmovzx r0, [0x3C050]\nmovzx r1, [0x3C051]\n");
  ASSERT_EQ(v.program.staticData, (std::vector<uint8_t>{0xAB, 0xCD}));
  // With 0x50 bytes of global data at 0x3C000, static data starts right after, at 0x3C050.
  ASSERT_TRUE(v.run(0x50, v.program.staticData));
  EXPECT_EQ(v.vm.reg[0], 0xABu);
  EXPECT_EQ(v.vm.reg[1], 0xCDu);
}

TEST(FilterVmTest, BadCheckByteGivesEmptyProgram) {
  qoxpack::AssembledProgram a = qoxpack::assembleVmProgram("mov r0, 1\n");
  ASSERT_TRUE(a.ok);
  // The first byte is the check byte; flipping one bit makes it disagree with the rest.
  a.code[0] ^= 1;
  Vm v;
  v.vm.prepareProgram(a.code.data(), uint32_t(a.code.size()), v.program);
  // A rejected program is a single Ret, so running it does nothing.
  ASSERT_EQ(v.program.instructions.size(), 1u);
  EXPECT_EQ(v.program.instructions[0].opcode, VmOpcode::Ret);
}

TEST(FilterVmTest, ProgramCutShortReadsZeros) {
  qoxpack::AssembledProgram a = qoxpack::assembleVmProgram("mov r0, 0x12345678\n");
  ASSERT_TRUE(a.ok);
  // 8 check bits, 1 static-data bit, 4+1+4 opcode/mode/register, 2+2 number
  // selector, 16 high bits: the cut after 5 bytes leaves two bits of the low half.
  a.code.resize(5);
  // The check byte is recomputed for the shortened code, so only the cut itself is tested.
  qoxpack::setVmCheckByte(a.code);
  Vm v;
  v.vm.prepareProgram(a.code.data(), 5, v.program);
  ASSERT_TRUE(v.run());
  // The two bits that remain are the top of 0x5678 (binary 01), giving 0x4000. Bits past the end
  // read as zero, so r0 = 0x12340000 | 0x4000.
  EXPECT_EQ(v.vm.reg[0], 0x12344000u);
}

TEST(FilterVmTest, ReadVmNumberForms) {
  struct Case {
    uint32_t value;
    size_t bits;
  } cases[] = {{0, 6},    {15, 6},      {16, 10},      {255, 10},       {0xFFFFFF80, 14},
               {256, 18}, {0xFFFF, 18}, {0x10000, 34}, {0xFFFFFEFF, 34}};
  for (const Case& c : cases) {
    BitWriter w;
    qoxpack::writeVmNumber(w, c.value);
    // Width follows the value's range: 0–15 take 6 bits, up to 255 take 10, 0xFFFFFF80 takes 14,
    // up to 0xFFFF take 18 and the rest 34. readVmNumber must return each value from a reader
    // bounded to the written bytes.
    EXPECT_EQ(w.bitCount(), c.bits) << c.value;
    BoundedBitReader r(w.bytes().data(), w.bytes().size());
    EXPECT_EQ(readVmNumber(r), c.value);
  }
}

}  // namespace
