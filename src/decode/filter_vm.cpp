/*
 * Decodes filter programs once into instruction arrays and interprets them on a 0x40000-byte
 * memory with eight registers and a flags word. prepareProgram must run before execute for a
 * program. It checks the check byte, replaces recognised programs with a STANDARD instruction,
 * turns relative jump distances into absolute indices and finally points every operand at a
 * register or at its own value field. execute loads registers and the global area, calls run, then
 * reads the output address and size from fixed global offsets. run interprets until a RET finds
 * the stack at its start, control leaves the instruction array, or the step budget runs out.
 */
#include "decode/filter_vm.h"

#include <algorithm>
#include <cstring>

#include "decode/standard_filters.h"
#include "sys/bytes.h"

namespace {

// One byte per coded opcode: bits 0..1 operand count, bit 2 a byte-mode bit
// follows the opcode, bit 3 jump, bit 4 call or return. Bits 5 and 6 (reads /
// sets flags) document the instruction and are not consulted.
constexpr uint8_t kOpcodeInfo[kVmCodedOpcodes] = {
    6, 70, 70, 70, 41, 41, 69, 69, 9, 70, 70, 70, 70, 41, 41, 41, 41, 41,  41,  1,
    1, 17, 16, 5,  70, 70, 70, 69, 0, 0,  32, 64, 2,  2,  6,  6,  6,  102, 102, 0,
};

}  // namespace

// Opcodes past the coded range, such as Standard (40), read as 0: no operands and no jump.
uint8_t vmOpcodeInfo(uint32_t opcode) {
  return opcode < kVmCodedOpcodes ? kOpcodeInfo[opcode] : 0;
}

// Peeks 16 bits and switches on the two top selector bits. For example, a peek of 0x1400 has
// selector 00, consumes 6 bits and yields (0x1400 >> 10) & 0xF = 5.
uint32_t readVmNumber(BoundedBitReader& reader) {
  uint32_t v = reader.peek16();
  switch (v & 0xC000) {
    case 0x0000:
      reader.skip(6);
      return (v >> 10) & 0xF;
    case 0x4000:
      // Under selector 01, four zero bits mark a negative byte: the following 8 bits are or-ed
      // with 0xFFFFFF00, 14 bits in all. Otherwise the 8 bits after the selector, those four
      // included, are the value.
      if ((v & 0x3C00) == 0) {
        reader.skip(14);
        return 0xFFFFFF00u | ((v >> 2) & 0xFF);
      }
      reader.skip(10);
      return (v >> 6) & 0xFF;
    case 0x8000:
      reader.skip(2);
      v = reader.peek16();
      reader.skip(16);
      return v;
    // Each half is peeked after the previous skip, so the value is the high 16 bits then the low
    // 16 bits, 34 bits consumed in all.
    default: {
      reader.skip(2);
      uint32_t high = reader.peek16();
      reader.skip(16);
      uint32_t low = reader.peek16();
      reader.skip(16);
      return (high << 16) | low;
    }
  }
}

// The trailing () zero-fills the memory, so a program reads zeros wherever nothing was stored.
FilterVm::FilterVm() : memory_(new uint8_t[kMemorySize + 4]()) {}

void FilterVm::setMemory(uint32_t address, const uint8_t* source, size_t size) {
  // memmove is needed because a source inside the memory, as when chained filters copy one output
  // back to address 0, may overlap the destination. For example, address 0x3F000 with size 0x2000
  // copies only 0x1000 bytes.
  if (address >= kMemorySize || source == memory_.get() + address) return;
  std::memmove(memory_.get() + address, source, std::min<size_t>(size, kMemorySize - address));
}

uint32_t FilterVm::load32(uint32_t address) const {
  // Masking wraps the address, so 0x40004 reads at 4. At 0x3FFFF the four bytes reach into the
  // spare tail of the allocation.
  return load_le32(memory_.get() + (address & kMemoryMask));
}

void FilterVm::store32(uint32_t address, uint32_t value) {
  store_le32(memory_.get() + (address & kMemoryMask), value);
}

// The leading bits choose the operand form. A 1 means a register (3 bits, 4 in total). A 00 means
// an immediate. A 01 means memory, and the next bit then picks [reg], [reg+number] or an absolute
// [number].
void FilterVm::decodeOperand(BoundedBitReader& reader, bool byteMode, VmOperand& op) {
  uint32_t v = reader.peek16();
  if (v & 0x8000) {
    op.kind = VmOperand::Kind::Register;
    op.value = (v >> 12) & 7;
    op.target = &reg[op.value];
    reader.skip(4);
  } else if ((v & 0xC000) == 0) {
    op.kind = VmOperand::Kind::Immediate;
    if (byteMode) {
      op.value = (v >> 6) & 0xFF;
      reader.skip(10);
    } else {
      reader.skip(2);
      op.value = readVmNumber(reader);
    }
  } else {
    op.kind = VmOperand::Kind::Memory;
    if ((v & 0x2000) == 0) {
      op.value = (v >> 10) & 7;
      op.target = &reg[op.value];
      reader.skip(6);
    } else if ((v & 0x1000) == 0) {
      op.value = (v >> 9) & 7;
      op.target = &reg[op.value];
      reader.skip(7);
      op.base = readVmNumber(reader);
    } else {
      // An absolute address leaves target null here; prepareProgram later points it at this zero
      // value, so locate computes 0 + base.
      op.value = 0;
      reader.skip(4);
      op.base = readVmNumber(reader);
    }
  }
}

void FilterVm::prepareProgram(const uint8_t* code, uint32_t size, FilterProgram& program) {
  program.instructions.clear();
  program.staticData.clear();

  uint8_t check = 0;
  // The check byte is the XOR of every byte after the first and must equal code[0]. Otherwise no
  // instruction is parsed and only the closing RET remains.
  for (uint32_t i = 1; i < size; ++i) check ^= code[i];

  // The parser sees at most kMaxCodeBytes; a program that claims more reads
  // zeros past them, as does one whose last instruction is cut off.
  BoundedBitReader reader(code, std::min(size, kMaxCodeBytes));
  // Skips the check byte.
  reader.skip(8);

  if (size > 0 && code[0] == check) {
    StandardFilter kind = recogniseStandardFilter(code, size);
    if (kind != StandardFilter::None) {
      VmInstruction standard;
      standard.opcode = VmOpcode::Standard;
      standard.op1.value = uint32_t(kind);
      program.instructions.push_back(standard);
      // Setting size to 0 stops both the static-data and the instruction loops, leaving STANDARD
      // followed by RET.
      size = 0;
    }
    // One flag bit announces static data: readVmNumber gives the count minus one, and reading
    // stops early at the end of the code.
    if (reader.getBits(1)) {
      uint32_t n = readVmNumber(reader) + 1;
      for (uint32_t k = 0; k < n && reader.bytePos() < size; ++k)
        program.staticData.push_back(uint8_t(reader.getBits(8)));
    }
    while (reader.bytePos() < size) {
      VmInstruction in;
      uint32_t v = reader.peek16();
      uint32_t op;
      if ((v & 0x8000) == 0) {
        // A top bit of 0 gives a 4-bit code, 0..7.
        op = v >> 12;
        reader.skip(4);
      } else {
        // Six-bit codes start with a 1, so v >> 10 is 32..63 and the opcode is 8..39. For example,
        // 32 gives 8 (Jmp). Every op therefore indexes inside kOpcodeInfo.
        op = (v >> 10) - 24;
        reader.skip(6);
      }
      uint8_t info = kOpcodeInfo[op];
      in.opcode = VmOpcode(op);
      if (info & kVmInfoByteMode) in.byteMode = reader.getBits(1) != 0;
      uint32_t operands = info & kVmInfoOperandMask;
      if (operands >= 1) decodeOperand(reader, in.byteMode, in.op1);
      if (operands == 2) decodeOperand(reader, in.byteMode, in.op2);
      // Jump distances are coded compactly relative to this instruction;
      // convert them once into absolute instruction indices.
      if (operands == 1 && (info & (kVmInfoJump | kVmInfoCall)) &&
          in.op1.kind == VmOperand::Kind::Immediate) {
        // Worked example at index i = 10: d = 3 gives 13, d = 10 gives 4, d = 20 gives 22, and d =
        // 300 gives absolute 44. A negative number such as -3 gives 7. Targets below zero wrap to
        // large unsigned values, which run treats as leaving the program.
        int32_t d = int32_t(in.op1.value);
        int32_t i = int32_t(program.instructions.size());
        int32_t target;
        if (d >= 256)
          target = d - 256;
        else if (d >= 136)
          target = i + d - 264;
        else if (d >= 16)
          target = i + d - 8;
        else if (d >= 8)
          target = i + d - 16;
        else
          target = i + d;
        in.op1.value = uint32_t(target);
      }
      program.instructions.push_back(in);
    }
  }
  // A default VmInstruction is a RET with no operands, so every program ends in one.
  program.instructions.push_back(VmInstruction{});  // the closing RET

  // Only now is the array final, so pointers into it stay valid.
  for (VmInstruction& in : program.instructions) {
    // Immediate, absolute-memory and unused operands point at their own value field, so get and
    // put handle them like registers.
    if (!in.op1.target) in.op1.target = &in.op1.value;
    if (!in.op2.target) in.op2.target = &in.op2.value;
  }
}

bool FilterVm::execute(FilterProgram& program, const uint32_t initRegisters[7], const uint8_t* globalData,
                       size_t globalSize, const uint8_t* staticData, size_t staticSize, Output& out) {
  // R7 is the stack pointer; it starts at kMemorySize, so the first push stores at kMemorySize -
  // 4.
  std::copy(initRegisters, initRegisters + 7, reg);
  reg[7] = kMemorySize;
  flags = 0;
  globalSize = std::min<size_t>(globalSize, kGlobalAreaSize);
  if (globalSize) setMemory(kGlobalAddress, globalData, globalSize);
  // Static data goes right after the clipped global data, in whatever room is left. For example,
  // 164 global bytes leave 0x2000 - 164 bytes for static data, starting at kGlobalAddress + 164.
  staticSize = std::min<size_t>(staticSize, kGlobalAreaSize - globalSize);
  if (staticSize) setMemory(kGlobalAddress + uint32_t(globalSize), staticData, staticSize);

  bool ok = run(program.instructions);
  // The program is shared by later invocations, so once it exhausts its budget, every later run
  // stops at once.
  if (!ok && !program.instructions.empty()) program.instructions[0].opcode = VmOpcode::Ret;

  out.address = load32(kOutputDataAddress) & kMemoryMask;
  out.size = load32(kOutputSizeAddress) & kMemoryMask;
  // A block whose end reaches the memory size yields an empty output. For example, address 0x3FF00
  // with size 0x100 sums to 0x40000.
  if (out.address + out.size >= kMemorySize) out.address = out.size = 0;
  return ok;
}

namespace {

// An operand's location, fixed before the instruction changes any register.
struct Location {
  uint32_t* word;    // register or immediate field; null for memory
  uint32_t address;  // memory address, already masked
};

}  // namespace

bool FilterVm::run(std::vector<VmInstruction>& code) {
  const uint32_t count = uint32_t(code.size());
  uint8_t* mem = memory_.get();

  auto locate = [&](const VmOperand& op) {
    // A memory address is the register value, or 0 for an absolute operand, plus the displacement,
    // masked into memory.
    if (op.kind == VmOperand::Kind::Memory) return Location{nullptr, (*op.target + op.base) & kMemoryMask};
    return Location{op.target, 0};
  };
  auto get = [&](Location l, bool byteMode) -> uint32_t {
    if (l.word) return byteMode ? (*l.word & 0xFF) : *l.word;
    return byteMode ? mem[l.address] : load32(l.address);
  };
  auto put = [&](Location l, bool byteMode, uint32_t v) {
    // A byte write keeps the upper 24 bits: register 0x12345678 written with 0xAB becomes
    // 0x123456AB.
    if (l.word)
      *l.word = byteMode ? ((*l.word & ~0xFFu) | (v & 0xFF)) : v;
    else if (byteMode)
      mem[l.address] = uint8_t(v);
    else
      store32(l.address, v);
  };
  // The sign flag is bit 31 of the result itself.
  auto zeroSign = [](uint32_t r) { return r == 0 ? kFlagZero : (r & kFlagSign); };

  int32_t budget = stepBudget;
  uint32_t ip = 0;
  while (ip < count) {
    VmInstruction& in = code[ip];
    const bool bm = in.byteMode;
    const Location a = locate(in.op1);
    const Location b = locate(in.op2);
    bool jump = false;
    uint32_t target = 0;

    switch (in.opcode) {
      case VmOpcode::Mov:
        put(a, bm, get(b, bm));
        break;
      case VmOpcode::Cmp:
      case VmOpcode::Sub: {
        uint32_t x = get(a, bm), r = x - get(b, bm);
        // Carry marks a borrow, since the result exceeds the minuend only on wraparound. For
        // example, 3 - 5 = 0xFFFFFFFE sets carry and sign.
        flags = r == 0 ? kFlagZero : ((r > x ? kFlagCarry : 0) | (r & kFlagSign));
        if (in.opcode == VmOpcode::Sub) put(a, bm, r);
        break;
      }
      case VmOpcode::Add: {
        uint32_t x = get(a, bm), r = x + get(b, bm);
        flags = r == 0 ? kFlagZero : ((r < x ? kFlagCarry : 0) | (r & kFlagSign));
        put(a, bm, r);
        break;
      }
      case VmOpcode::Inc:
      case VmOpcode::Dec: {
        uint32_t r = get(a, bm) + (in.opcode == VmOpcode::Inc ? 1 : uint32_t(-1));
        put(a, bm, r);
        // The flags are overwritten, so Inc and Dec clear carry.
        flags = zeroSign(r);
        break;
      }
      case VmOpcode::Xor:
      case VmOpcode::And:
      case VmOpcode::Or:
      case VmOpcode::Test: {
        uint32_t x = get(a, bm), y = get(b, bm);
        uint32_t r = in.opcode == VmOpcode::Xor ? x ^ y : in.opcode == VmOpcode::Or ? x | y : x & y;
        flags = zeroSign(r);
        if (in.opcode != VmOpcode::Test) put(a, bm, r);
        break;
      }
      case VmOpcode::Not:
        // Not leaves flags unchanged, as do Mul, Div and the moves.
        put(a, bm, ~get(a, bm));
        break;
      case VmOpcode::Neg: {
        uint32_t r = 0 - get(a, bm);
        // Carry is set for every nonzero result.
        flags = r == 0 ? kFlagZero : ((r & kFlagSign) | kFlagCarry);
        put(a, bm, r);
        break;
      }
      case VmOpcode::Shl:
      case VmOpcode::Shr:
      case VmOpcode::Sar: {
        // Shift counts are masked to 31, and carry is the last bit shifted out. For example, Shl
        // of 0x80000001 by 1 gives 2 with carry 1.
        uint32_t x = get(a, bm), y = get(b, bm), r, carry;
        if (in.opcode == VmOpcode::Shl) {
          r = x << (y & 31);
          carry = (x << ((y - 1) & 31)) >> 31;
        } else {
          r = in.opcode == VmOpcode::Shr ? x >> (y & 31) : uint32_t(int32_t(x) >> (y & 31));
          carry = (x >> ((y - 1) & 31)) & 1;
        }
        flags = zeroSign(r) | (carry ? kFlagCarry : 0);
        put(a, bm, r);
        break;
      }
      case VmOpcode::Mul:
        put(a, bm, get(a, bm) * get(b, bm));
        break;
      case VmOpcode::Div: {
        uint32_t y = get(b, bm);
        // Division by zero leaves the destination unchanged.
        if (y != 0) put(a, bm, get(a, bm) / y);
        break;
      }
      case VmOpcode::Adc:
      case VmOpcode::Sbb: {
        uint32_t c = flags & kFlagCarry, x = get(a, bm), y = get(b, bm);
        uint32_t r;
        bool carry;
        if (in.opcode == VmOpcode::Adc) {
          r = x + y + c;
          // r == x with carry in happens only when y + c wraps fully. For example, x = 5, y =
          // 0xFFFFFFFF, c = 1 gives r = 5 with carry.
          carry = r < x || (r == x && c);
        } else {
          r = x - y - c;
          carry = r > x || (r == x && c);
        }
        flags = r == 0 ? kFlagZero : ((carry ? kFlagCarry : 0) | (r & kFlagSign));
        put(a, bm, r);
        break;
      }
      case VmOpcode::Movzx:
        // Both always read a byte source and write all 32 bits, whatever byteMode says.
        put(a, false, get(b, true));
        break;
      case VmOpcode::Movsx:
        put(a, false, uint32_t(int32_t(int8_t(get(b, true)))));
        break;
      case VmOpcode::Xchg: {
        uint32_t t = get(a, bm);
        put(a, bm, get(b, bm));
        put(b, bm, t);
        break;
      }
      case VmOpcode::Push:
        reg[7] -= 4;
        store32(reg[7], get(a, false));
        break;
      case VmOpcode::Pop:
        put(a, false, load32(reg[7]));
        reg[7] += 4;
        break;
      case VmOpcode::Pusha: {
        const uint32_t sp = reg[7];
        // R0 goes to sp-4 and so on down to R7, which holds the old sp, at sp-32.
        for (uint32_t i = 0; i < 8; ++i) store32(sp - 4 * (i + 1), reg[i]);
        reg[7] = sp - 32;
        break;
      }
      case VmOpcode::Popa: {
        const uint32_t sp = reg[7];
        // Popa reverses Pusha: R7 comes from sp and R0 from sp+28. sp is cached, so loading R7
        // first does not disturb the reads that follow.
        for (uint32_t i = 0; i < 8; ++i) reg[7 - i] = load32(sp + 4 * i);
        break;
      }
      case VmOpcode::Pushf:
        reg[7] -= 4;
        store32(reg[7], flags);
        break;
      case VmOpcode::Popf:
        flags = load32(reg[7]);
        reg[7] += 4;
        break;
      case VmOpcode::Jmp:
      case VmOpcode::Jz:
      case VmOpcode::Jnz:
      case VmOpcode::Js:
      case VmOpcode::Jns:
      case VmOpcode::Jb:
      case VmOpcode::Jbe:
      case VmOpcode::Ja:
      case VmOpcode::Jae: {
        const bool cf = flags & kFlagCarry, zf = flags & kFlagZero, sf = flags & kFlagSign;
        switch (in.opcode) {
          case VmOpcode::Jz:
            jump = zf;
            break;
          case VmOpcode::Jnz:
            jump = !zf;
            break;
          case VmOpcode::Js:
            jump = sf;
            break;
          case VmOpcode::Jns:
            jump = !sf;
            break;
          case VmOpcode::Jb:
            jump = cf;
            break;
          case VmOpcode::Jbe:
            jump = cf || zf;
            break;
          case VmOpcode::Ja:
            jump = !cf && !zf;
            break;
          case VmOpcode::Jae:
            jump = !cf;
            break;
          default:
            jump = true;
            break;
        }
        // An immediate target is already an absolute index; a register or memory operand supplies
        // one at run time.
        if (jump) target = get(a, false);
        break;
      }
      case VmOpcode::Call:
        reg[7] -= 4;
        // The return address is the index of the next instruction.
        store32(reg[7], ip + 1);
        target = get(a, false);
        jump = true;
        break;
      case VmOpcode::Ret: {
        // A RET with the stack pointer at or past its starting value ends the run successfully,
        // and so does a return index outside the program.
        if (reg[7] >= kMemorySize) return true;
        target = load32(reg[7]);
        if (target >= count) return true;
        if (--budget <= 0) return false;
        reg[7] += 4;
        ip = target;
        continue;
      }
      case VmOpcode::Standard:
        runStandardFilter(StandardFilter(in.op1.value), mem, reg);
        break;
      case VmOpcode::Nop:
        break;
    }

    // Only taken jumps and returns check the budget. Straight-line code ends within count steps,
    // so only loops can exhaust it.
    if (jump) {
      if (target >= count) return true;
      if (--budget <= 0) return false;
      ip = target;
    } else {
      --budget;
      ++ip;
    }
  }
  return true;
}
