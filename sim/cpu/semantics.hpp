// The ARMv4T rules that more than one part of the CPU layer evaluates
// outside the emulator: condition codes, the barrel shifter, the ALU's
// results and flags, and the addressing of loads and stores. The executor
// uses them to find which instruction made a register access and to fix up
// base registers; the poll-loop interpreter uses them to run probe
// iterations. Keep them here, once.
#pragma once

#include <cstdint>
#include <utility>

#include "cpu/decode.hpp"

namespace sim::arm {

namespace flag {
constexpr std::uint32_t kN = 1u << 31, kZ = 1u << 30, kC = 1u << 29, kV = 1u << 28;
constexpr std::uint32_t kAll = kN | kZ | kC | kV;
}  // namespace flag

inline bool carry(std::uint32_t cpsr) {
  return cpsr & flag::kC;
}

// Whether `cond` holds for the flags n, z, c, v (the CPSR's top nibble).
constexpr bool condition_holds(unsigned cond, unsigned nzcv) {
  const bool n = nzcv & 8, z = nzcv & 4, c = nzcv & 2, v = nzcv & 1;
  switch (cond) {
    case 0x0: return z;
    case 0x1: return !z;
    case 0x2: return c;
    case 0x3: return !c;
    case 0x4: return n;
    case 0x5: return !n;
    case 0x6: return v;
    case 0x7: return !v;
    case 0x8: return c && !z;
    case 0x9: return !c || z;
    case 0xA: return n == v;
    case 0xB: return n != v;
    case 0xC: return !z && n == v;
    case 0xD: return z || n != v;
    case 0xE: return true;
    default: return false;  // 0xF: never, on ARMv4
  }
}

// Per condition, bit nzcv set where it holds: a lookup instead of a branch
// on every instruction the core runs.
struct ConditionTable {
  std::uint16_t pass[16] = {};
  constexpr ConditionTable() {
    for (unsigned cond = 0; cond < 16; ++cond)
      for (unsigned f = 0; f < 16; ++f)
        if (condition_holds(cond, f)) pass[cond] = static_cast<std::uint16_t>(pass[cond] | 1u << f);
  }
};
inline constexpr ConditionTable kConditions{};

inline bool condition_passes(unsigned cond, std::uint32_t cpsr) {
  return (kConditions.pass[cond & 15] >> (cpsr >> 28)) & 1;
}

// The barrel shifter with its carry-out. `type` is LSL, LSR, ASR, ROR (0-3);
// `by_reg` selects the rules of an amount from a register (bottom byte, 0
// leaves value and carry alone) over those of an immediate amount (LSR and
// ASR #0 mean #32, ROR #0 means RRX). `c` holds the carry in and receives
// the carry out.
inline std::uint32_t shift(std::uint32_t v, unsigned type, unsigned amount, bool by_reg, bool& c) {
  if (by_reg && amount == 0) return v;
  switch (type) {
    case 0:  // LSL
      if (amount == 0) return v;
      if (amount < 32) {
        c = v >> (32 - amount) & 1;
        return v << amount;
      }
      c = amount == 32 ? (v & 1) : false;
      return 0;
    case 1:  // LSR
      if (!by_reg && amount == 0) amount = 32;
      if (amount < 32) {
        c = v >> (amount - 1) & 1;
        return v >> amount;
      }
      c = amount == 32 ? (v >> 31) : false;
      return 0;
    case 2:  // ASR
      if (!by_reg && amount == 0) amount = 32;
      if (amount < 32) {
        c = v >> (amount - 1) & 1;
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> amount);
      }
      c = v >> 31;
      return (v >> 31) ? 0xFFFFFFFFu : 0;
    default:  // ROR / RRX
      if (!by_reg && amount == 0) {
        const bool out = v & 1;
        v = (c ? 0x80000000u : 0) | v >> 1;
        c = out;
        return v;
      }
      amount &= 31;
      if (amount == 0) {
        c = v >> 31;
        return v;
      }
      c = v >> (amount - 1) & 1;
      return v >> amount | v << (32 - amount);
  }
}

// The data-processing opcodes (AND .. MVN, 0-15) on operands a (Rn) and b
// (the shifter's output). Sets `out`, and `writes` unless the opcode only
// tests; with `set_flags` updates the flags in `cpsr` (logical opcodes take
// C from the shifter and keep V). The arithmetic opcodes are x + y + carry
// in, with the subtrahend inverted: C is the carry out, V the signed
// overflow of that sum.
[[gnu::always_inline]] inline void alu(unsigned op, std::uint32_t a, std::uint32_t b,
                                       bool shifter_carry, bool set_flags, std::uint32_t& cpsr,
                                       std::uint32_t& out, bool& writes) {
  const std::uint32_t cin = (cpsr >> 29) & 1;
  std::uint32_t x = a, y = b, carry_in = 0;
  bool arith = true;
  writes = op < 8 || op > 11;
  switch (op) {
    case 0x0:  // AND
    case 0x8:  // TST
      out = a & b;
      arith = false;
      break;
    case 0x1:  // EOR
    case 0x9:  // TEQ
      out = a ^ b;
      arith = false;
      break;
    case 0x2:  // SUB
    case 0xA:  // CMP
      y = ~b;
      carry_in = 1;
      break;
    case 0x3:  // RSB
      x = b;
      y = ~a;
      carry_in = 1;
      break;
    case 0x4:  // ADD
    case 0xB:  // CMN
      break;
    case 0x5: carry_in = cin; break;  // ADC
    case 0x6:                         // SBC
      y = ~b;
      carry_in = cin;
      break;
    case 0x7:  // RSC
      x = b;
      y = ~a;
      carry_in = cin;
      break;
    case 0xC:  // ORR
      out = a | b;
      arith = false;
      break;
    case 0xD:  // MOV
      out = b;
      arith = false;
      break;
    case 0xE:  // BIC
      out = a & ~b;
      arith = false;
      break;
    default:  // MVN
      out = ~b;
      arith = false;
      break;
  }
  std::uint32_t cv;  // the new C and V, in place
  if (arith) {
    const std::uint64_t wide = std::uint64_t{x} + y + carry_in;
    out = static_cast<std::uint32_t>(wide);
    cv = static_cast<std::uint32_t>(wide >> 32) << 29 | (((x ^ out) & (y ^ out)) >> 31) << 28;
  } else {
    cv = (shifter_carry ? flag::kC : 0) | (cpsr & flag::kV);
  }
  if (!set_flags) return;
  cpsr = (cpsr & ~flag::kAll) | (out & flag::kN) | (out == 0 ? flag::kZ : 0) | cv;
}

// The flags of a multiply with S: N and Z from the (32- or 64-bit) result;
// C and V are left as they were (the ARM7TDMI leaves them meaningless).
inline void multiply_flags(std::uint64_t result, bool wide, std::uint32_t& cpsr) {
  cpsr &= ~(flag::kN | flag::kZ);
  if (result >> (wide ? 63 : 31) & 1) cpsr |= flag::kN;
  if ((wide ? result : result & 0xFFFFFFFFu) == 0) cpsr |= flag::kZ;
}

// --- addressing of loads and stores ----------------------------------------

// What PC reads as when an instruction at `insn` uses it as an operand.
inline std::uint32_t pc_operand(std::uint32_t insn, bool thumb) {
  return thumb ? insn + 4 : insn + 8;
}

// What PC reads as when an instruction at `insn` uses it as a load's base
// (Thumb's PC-relative load uses the word-aligned value).
inline std::uint32_t pc_base(std::uint32_t insn, bool thumb) {
  return thumb ? (insn + 4) & ~3u : insn + 8;
}

// The offset a transfer applies to its base: the immediate, or Rm through
// the shifter (immediate amount); for a block transfer, four bytes per
// register.
inline std::uint32_t transfer_offset(const decode::MemAccess& m, std::uint32_t rm, bool c) {
  if (m.kind == decode::MemAccess::Kind::Multiple) return 4 * decode::reg_count(m.reglist);
  if (!m.offset_reg) return m.imm;
  return shift(rm, static_cast<unsigned>(m.shift), m.shift_imm, false, c);
}

// The base register's value after write-back.
inline std::uint32_t updated_base(const decode::MemAccess& m, std::uint32_t base,
                                  std::uint32_t offset) {
  return m.up ? base + offset : base - offset;
}

// The address a single transfer accesses (pre-indexed: base and offset;
// post-indexed: the base).
inline std::uint32_t single_address(const decode::MemAccess& m, std::uint32_t base,
                                    std::uint32_t offset) {
  return m.pre ? updated_base(m, base, offset) : base;
}

// The lowest address of a block transfer that spans `span` bytes (it then
// counts upwards).
inline std::uint32_t block_start(bool up, bool pre, std::uint32_t base, std::uint32_t span) {
  if (up) return pre ? base + 4 : base;
  return pre ? base - span : base - span + 4;
}

// The lowest address a block transfer accesses, four bytes per register.
inline std::uint32_t multiple_start(const decode::MemAccess& m, std::uint32_t base) {
  return block_start(m.up, m.pre, base, 4 * decode::reg_count(m.reglist));
}

// The bytes the ARM7TDMI moves its base by: four per register, and 0x40 for
// an empty list (it then transfers PC alone, at the first address).
inline std::uint32_t arm7_block_span(std::uint16_t list) {
  return list ? 4 * decode::reg_count(list) : 0x40;
}

// --- data as loads deliver it (ARMv4) ----------------------------------------

inline std::uint32_t rotate_right(std::uint32_t v, unsigned n) {
  n &= 31;
  return n ? (v >> n | v << (32 - n)) : v;
}

// LDR from an unaligned address: the aligned word, rotated so that the
// addressed byte ends up in bits 7:0.
inline std::uint32_t rotated_word(std::uint32_t aligned_word, std::uint32_t addr) {
  return rotate_right(aligned_word, 8 * (addr & 3));
}

// LDRH from an odd address: the aligned halfword rotated right by 8 across
// the whole register.
inline std::uint32_t rotated_halfword(std::uint32_t aligned_half, std::uint32_t addr) {
  return rotate_right(aligned_half & 0xFFFF, 8 * (addr & 1));
}

inline std::uint32_t sign_extend(std::uint32_t v, unsigned bits) {
  const std::uint32_t m = 1u << (bits - 1);
  v &= (m << 1) - 1;
  return (v ^ m) - m;
}

// The immediate operand of data processing and MSR: 8 bits rotated right
// by twice the 4-bit rotation; the carry out is its bit 31 unless unrotated.
inline std::uint32_t rotated_immediate(std::uint32_t w, bool& c) {
  const unsigned rot = 2 * ((w >> 8) & 15);
  const std::uint32_t v = rotate_right(w & 0xFF, rot);
  if (rot) c = v >> 31;
  return v;
}

}  // namespace sim::arm
