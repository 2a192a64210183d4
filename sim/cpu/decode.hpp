// Static decode of ARMv4T instructions, for what the core needs to know
// without executing them: the cycle class of each instruction, its memory
// access (to tell which instruction of a block made a register access), the
// registers it reads and writes (for the poll-loop rule), and the encodings
// Unicorn would run although an ARM7TDMI takes them as undefined.
//
// Cycle counts are the ARM7TDMI's with one-cycle memory (S, N and I cycles
// each count 1); flash wait states are added by the cost model. The cost is
// static; what depends on run-time values (a failed condition, the
// multiplier's early termination on Rs) is settled by the executor.
#pragma once

#include <cstdint>

namespace sim::decode {

// Bit `n`, and the `width` bits from bit `lo` up, of an instruction.
constexpr std::uint32_t bit(unsigned n) {
  return 1u << n;
}
constexpr std::uint32_t field(std::uint32_t w, unsigned lo, unsigned width) {
  return (w >> lo) & ((1u << width) - 1);
}

enum class Shift : std::uint8_t { Lsl, Lsr, Asr, Ror };

// The memory access of a load or store, enough to recompute its address from
// the registers at the moment of the access.
struct MemAccess {
  enum class Kind : std::uint8_t { None, Single, Multiple, Swap };
  Kind kind = Kind::None;
  bool load = false;
  std::uint8_t size = 4;   // 1, 2 or 4 (Multiple: 4 per register)
  bool sign = false;       // LDRSB/LDRSH
  std::uint8_t base = 0;   // Rn
  bool pre = true;         // offset applied before the access
  bool up = true;          // offset added (Multiple: increment)
  bool writeback = false;  // base updated (always for post-indexed singles)
  bool offset_reg = false;
  std::uint32_t imm = 0;  // immediate offset
  std::uint8_t rm = 0;    // offset register
  Shift shift = Shift::Lsl;
  std::uint8_t shift_imm = 0;
  std::uint16_t reglist = 0;  // Multiple
  std::uint8_t rd = 0;        // Single/Swap: transfer register
};

struct Insn {
  std::uint8_t size = 4;       // bytes: 4 ARM, 2 Thumb
  std::uint8_t cycles = 1;     // with one-cycle memory
  std::uint8_t cond = 0xE;     // ARM condition (Thumb: 0xE except B<cond>)
  bool never = false;          // ARM condition 1111: never executes on ARMv4
  bool trap = false;           // undefined on the ARM7TDMI although Unicorn runs it
  bool store = false;          // writes memory
  bool writes_pc = false;      // branch, PC load, data processing into PC
  bool hazard = false;         // SWI, status-register or coprocessor access, ...
  bool flash_literal = false;  // load relative to PC (a literal in the code)
  bool branch_imm = false;     // B/B<cond> with a known target
  std::uint32_t target = 0;
  bool multiply = false;      // cycles exclude the multiplier-array cycles
  std::uint8_t mul_rs = 0;    // the operand whose value ends the multiply early
  bool mul_unsigned = false;  // UMULL/UMLAL: only leading zeros end it early
  MemAccess mem;
  // Liveness masks: bits 0-15 registers, bit 16 the NZCV flags.
  std::uint32_t reads = 0;
  std::uint32_t writes = 0;
  bool conditional_writes = false;  // writes happen only if the condition holds
};

constexpr std::uint32_t kFlagsBit = 1u << 16;

Insn arm(std::uint32_t word, std::uint32_t addr);
Insn thumb(std::uint16_t half, std::uint32_t addr);

// Thumb format 7/8 (load/store with register offset): what each of the
// eight opcodes in bits 9-11 transfers.
struct ThumbRegisterOffsetOp {
  bool load;
  unsigned size;
  bool sign;
};
inline constexpr ThumbRegisterOffsetOp kThumbRegisterOffsetOps[8] = {
    {false, 4, false}, {false, 2, false}, {false, 1, false}, {true, 1, true},
    {true, 4, false},  {true, 2, false},  {true, 1, false},  {true, 2, true}};

// Number of registers in a Multiple transfer's list. (A table of bytes:
// without a popcount instruction the builtin is a call, and the bit
// arithmetic a dozen instructions on the block transfers' hot path.)
inline constexpr auto kBitsInByte = [] {
  struct Table {
    std::uint8_t n[256];
  } t{};
  for (unsigned i = 0; i < 256; ++i) t.n[i] = static_cast<std::uint8_t>((i & 1) + t.n[i >> 1]);
  return t;
}();
inline unsigned reg_count(std::uint16_t list) {
  return kBitsInByte.n[list & 0xFF] + kBitsInByte.n[list >> 8];
}

}  // namespace sim::decode
