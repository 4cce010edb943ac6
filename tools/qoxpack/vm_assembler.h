// A small assembler for filter-machine programs, used to build custom filters
// for tests and experiments.
//
// Source: one instruction per line; ';' starts a comment; "name:" defines a
// label. A mnemonic takes a ".b" suffix for byte mode. Operands:
//   r0..r7          register
//   123, 0x7B, -5   immediate (32-bit, two's complement)
//   [r1]  [r1+16]  [r1-4]  [0x3C020]   memory
//   name            label: jumps and calls are coded with the absolute form
//   #8              raw jump value, coded as is (the relative forms)
// Directive ".data b0 b1 ..." sets the program's static data.
//
// The code ends at a byte boundary; when the last instruction does not fill
// its byte, the zero bits after it decode as one more "MOV imm, imm", which
// changes nothing but the immediate field of its own first operand.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qoxpack/bit_writer.h"

namespace qoxpack {

// The variable-length number format of programs and filter definitions, in
// its shortest form.
void writeVmNumber(BitWriter& w, uint32_t value);

struct AssembledProgram {
  bool ok = false;
  std::string error;              // first error, with its line number
  std::vector<uint8_t> code;      // check byte first
  uint32_t instructionCount = 0;  // as written, without the closing RET
};

AssembledProgram assembleVmProgram(std::string_view source);

// Sets code[0] to the XOR of the other bytes, which the machine checks.
void setVmCheckByte(std::vector<uint8_t>& code);

}  // namespace qoxpack
