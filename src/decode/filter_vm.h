// The filter machine: a small 32-bit register machine that runs the programs
// attached to stretches of decoded output, plus the records that describe those
// programs and the pending invocations.
//
// Programs are decoded once into an array of VmInstruction whose operands point
// straight at a register or at their own value field, so the interpreter does no
// bit decoding while it runs. Seven well-known programs are recognised by code
// length and CRC-32 and replaced by one STANDARD instruction (standard_filters.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Opcodes as coded (0..39); Standard is made only by recognition.
// clang-format off
enum class VmOpcode : uint8_t {
  Mov, Cmp, Add, Sub, Jz, Jnz, Inc, Dec,                        //  0..7: 4-bit codes
  Jmp, Xor, And, Or, Test, Js, Jns, Jb, Jbe, Ja, Jae, Push,     //  8..19: 6-bit codes
  Pop, Call, Ret, Not, Shl, Shr, Sar, Neg, Pusha, Popa,         // 20..29
  Pushf, Popf, Movzx, Movsx, Xchg, Mul, Div, Adc, Sbb, Nop,     // 30..39
  Standard,                                                     // 40
};
// clang-format on
constexpr int kVmCodedOpcodes = 40;
static_assert(int(VmOpcode::Nop) == kVmCodedOpcodes - 1 && int(VmOpcode::Standard) == kVmCodedOpcodes);

// Coding properties of an opcode 0..39: bits 0..1 operand count, bit 2 a
// byte-mode bit follows the opcode, bit 3 jump, bit 4 call or return.
uint8_t vmOpcodeInfo(uint32_t opcode);
constexpr uint8_t kVmInfoOperandMask = 3;
constexpr uint8_t kVmInfoByteMode = 4;
constexpr uint8_t kVmInfoJump = 8;
constexpr uint8_t kVmInfoCall = 16;

struct VmOperand {
  enum class Kind : uint8_t { None, Register, Immediate, Memory };
  Kind kind = Kind::None;
  uint32_t value = 0;  // register number, immediate, or 0 for an absolute address
  uint32_t base = 0;   // displacement of a memory operand
  // Resolved location of the register or of `value`; never null once prepared.
  uint32_t* target = nullptr;
};

struct VmInstruction {
  VmOpcode opcode = VmOpcode::Ret;
  bool byteMode = false;
  VmOperand op1, op2;
};

// One prepared program per filter number. Operand targets point into this
// object and into the registers of the FilterVm that prepared it, so it is
// neither copied nor moved.
struct FilterProgram {
  FilterProgram() = default;
  FilterProgram(const FilterProgram&) = delete;
  FilterProgram& operator=(const FilterProgram&) = delete;

  std::vector<VmInstruction> instructions;
  std::vector<uint8_t> staticData;
  uint32_t execCount = 0;
};

// One filter definition waiting for its block to be complete.
struct PendingFilter {
  static constexpr size_t kGlobalFixedSize = 64;

  uint32_t blockStart = 0;
  uint32_t blockLength = 0;
  bool deferred = false;
  uint32_t execCount = 0;
  uint32_t initRegisters[7] = {};
  std::vector<uint8_t> globalData;   // image of the global area, at least 64 bytes
  FilterProgram* program = nullptr;  // shared, owned by Decoder::filterPrograms
  uint32_t outputData = 0;           // address in filter memory
  uint32_t outputSize = 0;
};

// Reads bits most significant first from a fixed byte range. Bits past the end
// read as zeros, so a program or definition cut short can never read beyond
// its bytes; `overrun` tells the caller that this happened.
class BoundedBitReader {
 public:
  BoundedBitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t peek16() const {
    uint32_t v = (byteAt(bytePos_) << 16) | (byteAt(bytePos_ + 1) << 8) | byteAt(bytePos_ + 2);
    return (v >> (8 - bitPos_)) & 0xFFFF;
  }
  void skip(uint32_t n) {
    bitPos_ += n;
    bytePos_ += bitPos_ >> 3;
    bitPos_ &= 7;
  }
  uint32_t getBits(uint32_t n) {  // n = 1..16
    uint32_t v = peek16() >> (16 - n);
    skip(n);
    return v;
  }
  size_t bytePos() const { return bytePos_; }
  bool overrun() const { return bytePos_ > size_; }

 private:
  uint32_t byteAt(size_t i) const { return i < size_ ? data_[i] : 0; }
  const uint8_t* data_;
  size_t size_;
  size_t bytePos_ = 0;
  uint32_t bitPos_ = 0;
};

// The variable-length number of definitions and programs: 2 selector bits, then
// 4, 8 (or a negative 8-bit value), 16 or 32 bits.
uint32_t readVmNumber(BoundedBitReader& reader);

class FilterVm {
 public:
  static constexpr uint32_t kMemorySize = 0x40000;
  static constexpr uint32_t kMemoryMask = kMemorySize - 1;
  static constexpr uint32_t kGlobalAddress = 0x3C000;
  static constexpr uint32_t kGlobalAreaSize = 0x2000;
  static constexpr uint32_t kOutputSizeAddress = kGlobalAddress + 0x1C;
  static constexpr uint32_t kOutputDataAddress = kGlobalAddress + 0x20;
  static constexpr uint32_t kMaxCodeBytes = 32768;  // the program parser looks at no more
  static constexpr int32_t kStepBudget = 25000000;
  static_assert(kGlobalAddress + kGlobalAreaSize < kMemorySize);

  FilterVm();
  FilterVm(const FilterVm&) = delete;
  FilterVm& operator=(const FilterVm&) = delete;

  // Parses code into `program` (instructions and static data). A bad check
  // byte yields a lone RET; a standard program yields STANDARD + RET.
  void prepareProgram(const uint8_t* code, uint32_t size, FilterProgram& program);

  struct Output {
    uint32_t address = 0;
    uint32_t size = 0;
  };
  // Runs `program` with R0..R6 = initRegisters. A run that exhausts its step
  // budget returns false and patches the program's first instruction to RET.
  bool execute(FilterProgram& program, const uint32_t initRegisters[7], const uint8_t* globalData,
               size_t globalSize, const uint8_t* staticData, size_t staticSize, Output& out);

  // Copies into memory at address, clipped to the memory; no-op when the
  // source already is that memory.
  void setMemory(uint32_t address, const uint8_t* source, size_t size);

  uint8_t* memory() { return memory_.get(); }
  const uint8_t* memory() const { return memory_.get(); }
  uint32_t reg[8] = {};
  uint32_t flags = 0;

  // Steps a run may take; lowered only by fuzz targets, which would otherwise
  // spend most of their time in programs that loop forever.
  int32_t stepBudget = kStepBudget;

  // Bytes of definitions and programs currently held by the decoder's filter
  // lists; the decoder keeps it under a fixed budget (filters.cpp).
  size_t heldBytes = 0;

  static constexpr uint32_t kFlagCarry = 1;
  static constexpr uint32_t kFlagZero = 2;
  static constexpr uint32_t kFlagSign = 0x80000000u;

 private:
  bool run(std::vector<VmInstruction>& code);
  void decodeOperand(BoundedBitReader& reader, bool byteMode, VmOperand& op);
  uint32_t load32(uint32_t address) const;
  void store32(uint32_t address, uint32_t value);

  // kMemorySize plus 4 spare bytes, so a 32-bit access at the last address
  // stays inside the allocation.
  std::unique_ptr<uint8_t[]> memory_;
};

// Memory held by a prepared program, for the decoder's budget.
inline size_t programFootprint(const FilterProgram& p) {
  return sizeof(FilterProgram) + p.instructions.capacity() * sizeof(VmInstruction) + p.staticData.capacity();
}
