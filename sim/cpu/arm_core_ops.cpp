// Decoding into Ops: which handler runs an instruction, and the operand the
// decoder can work out once (a rotated immediate, a signed offset, a branch
// displacement). The common forms get handlers of their own, specialised on
// the opcode and addressing so that running them tests nothing the decoder
// knew; everything else runs through its family's function in
// arm_core_arm.cpp and arm_core_thumb.cpp, which decode the rest of the word.
// Each specialised handler computes what its family's function would: the
// differential test runs both against Unicorn.
//
// A handler reads every operand from its Op before any memory access: a
// store may drop the very Op that runs (code that rewrites itself).
#include <cstring>
#include <type_traits>
#include <utility>

#include "cpu/arm_core.hpp"
#include "cpu/cost_model.hpp"
#include "cpu/decode.hpp"
#include "cpu/semantics.hpp"

namespace sim {

namespace {

using decode::bit;
using decode::field;

// The data-processing opcodes the Thumb formats map to.
enum ThumbAluOp : unsigned { kSub = 2, kRsb = 3, kAdd = 4, kCmp = 10, kMov = 13 };

}  // namespace

struct OpHandlers {
  using Core = ArmCore;
  using COp = ArmCore::Op;

  // --- through the family functions ------------------------------------------

  // The family functions read PC from r15: the instruction + 8 (Thumb + 4).
  // No specialised handler reads r15, so a line sets it only here.
  template <unsigned (ArmCore::*F)(std::uint32_t)>
  static unsigned arm(Core& c, const COp& op) {
    c.r_[15] = c.insn_addr_ + 8;
    return (c.*F)(op.w);
  }
  template <unsigned (ArmCore::*F)(std::uint16_t)>
  static unsigned thumb(Core& c, const COp& op) {
    c.r_[15] = c.insn_addr_ + 4;
    return (c.*F)(static_cast<std::uint16_t>(op.w));
  }
  static unsigned undefined(Core& c, const COp&) { return c.undefined(); }
  // Condition 1111: never executed, a failed condition's one S cycle.
  static unsigned never(Core&, const COp&) { return 1; }

  // A single load into Rd (3 cycles) or store from Rd (2 cycles) at `addr`,
  // or its data abort: what the single transfers share.
  template <bool LOAD>
  [[gnu::always_inline]] static unsigned transfer(Core& c, unsigned rd, std::uint32_t addr,
                                                  unsigned size, bool sign) {
    if (LOAD) {
      std::uint32_t v = 0;
      if (!c.load(addr, size, sign, v)) return 3 + c.data_abort();
      c.r_[rd] = v;
      return 3;
    }
    if (!c.store(addr, size, c.r_[rd])) return 2 + c.data_abort();
    return 2;
  }

  // --- ARM -------------------------------------------------------------------

  // Data processing with an immediate into a register other than PC; `imm`
  // is the rotated immediate, whose bit 31 is the shifter's carry when the
  // rotation is not 0.
  template <unsigned OP, bool S>
  static unsigned dp_imm(Core& c, const COp& op) {
    const std::uint32_t w = op.w;
    const bool carry = field(w, 8, 4) ? (op.imm >> 31) != 0 : arm::carry(c.cpsr_);
    std::uint32_t out = 0;
    bool writes = false;
    arm::alu(OP, c.r_[field(w, 16, 4)], op.imm, carry, S, c.cpsr_, out, writes);
    if (writes) c.r_[field(w, 12, 4)] = out;
    return 1;
  }

  // Data processing with a register shifted by an immediate, into a
  // register other than PC; BY_REG: shifted by Rs (its low byte), none of
  // the registers PC, one more cycle.
  template <unsigned OP, bool S, unsigned TYPE, bool BY_REG>
  static unsigned dp_reg(Core& c, const COp& op) {
    const std::uint32_t w = op.w;
    bool carry = arm::carry(c.cpsr_);
    const unsigned amount = BY_REG ? c.r_[field(w, 8, 4)] & 0xFF : field(w, 7, 5);
    const std::uint32_t b = arm::shift(c.r_[field(w, 0, 4)], TYPE, amount, BY_REG, carry);
    std::uint32_t out = 0;
    bool writes = false;
    arm::alu(OP, c.r_[field(w, 16, 4)], b, carry, S, c.cpsr_, out, writes);
    if (writes) c.r_[field(w, 12, 4)] = out;
    return BY_REG ? 2 : 1;
  }

  // LDR/STR(B), LDRH/STRH, LDRSB, LDRSH with an immediate offset (`imm`,
  // signed), pre-indexed without write-back, to or from a register other
  // than PC; PC_BASE: loads at PC + 8 + offset.
  template <bool LOAD, unsigned SIZE, bool SIGN = false, bool PC_BASE = false>
  static unsigned transfer_imm(Core& c, const COp& op) {
    const unsigned rd = field(op.w, 12, 4);
    const std::uint32_t base = PC_BASE ? c.insn_addr_ + 8 : c.r_[field(op.w, 16, 4)];
    const std::uint32_t addr = base + op.imm;
    return transfer<LOAD>(c, rd, addr, SIZE, SIGN);
  }

  // LDR/STR(B) at Rn +- a shifted Rm, pre-indexed without write-back, none
  // of Rd, Rn and Rm PC. LSL_ONLY: the shift is LSL by an immediate (what
  // array indexing compiles to).
  template <bool LOAD, unsigned SIZE, bool UP, bool LSL_ONLY>
  static unsigned transfer_reg(Core& c, const COp& op) {
    const std::uint32_t w = op.w, v = c.r_[field(w, 0, 4)];
    std::uint32_t offset;
    if (LSL_ONLY) {
      offset = v << field(w, 7, 5);
    } else {
      bool carry = arm::carry(c.cpsr_);  // RRX shifts it in; the carry out goes nowhere
      offset = arm::shift(v, field(w, 5, 2), field(w, 7, 5), false, carry);
    }
    const std::uint32_t base = c.r_[field(w, 16, 4)];
    return transfer<LOAD>(c, field(w, 12, 4), UP ? base + offset : base - offset, SIZE, false);
  }

  // The same with write-back (pre-indexed with !, or post-indexed), the
  // base not PC: a loaded base keeps the loaded value.
  template <bool LOAD, unsigned SIZE, bool PRE>
  static unsigned transfer_imm_wb(Core& c, const COp& op) {
    const unsigned rd = field(op.w, 12, 4), rn = field(op.w, 16, 4);
    const std::uint32_t base = c.r_[rn], moved = base + op.imm;
    const std::uint32_t addr = PRE ? moved : base;
    if (LOAD) {
      std::uint32_t v = 0;
      const bool ok = c.load(addr, SIZE, false, v);
      c.r_[rn] = moved;
      if (!ok) return 3 + c.data_abort();
      c.r_[rd] = v;
      return 3;
    }
    const bool ok = c.store(addr, SIZE, c.r_[rd]);
    c.r_[rn] = moved;
    if (!ok) return 2 + c.data_abort();
    return 2;
  }

  // LDM/STM, PUSH/POP whose words all lie in the data window's RAM (else
  // `F`, the family's function, runs them): no abort, no device, no user
  // bank; a store has neither PC nor, with write-back, its base in the
  // list. `imm` = list | Rn << 16 | (first word + 32) << 20 | (write-back
  // words + 32) << 26, words counted from the base.
  template <bool LOAD, auto F>
  static unsigned block_ram(Core& c, const COp& op) {
    const std::uint32_t imm = op.imm;
    const auto list = static_cast<std::uint16_t>(imm & 0xFFFF);
    const unsigned rn = field(imm, 16, 4), n = decode::reg_count(list);
    const std::uint32_t base = c.r_[rn];
    const std::uint32_t off = ((base + 4 * (field(imm, 20, 6) - 32u)) & ~3u) - c.data_.base;
    if (4 * n > c.data_.size || off > c.data_.size - 4 * n) {
      constexpr bool kArm = std::is_same_v<decltype(F), unsigned (Core::*)(std::uint32_t)>;
      c.r_[15] = c.insn_addr_ + (kArm ? 8 : 4);
      return (c.*F)(op.w);  // (a Thumb family takes the halfword op.w holds)
    }
    const std::uint32_t after = base + 4 * (field(imm, 26, 6) - 32u);
    std::uint8_t* at = c.data_.host + off;
    if (LOAD) {
      c.r_[rn] = after;  // a loaded base wins
      for (unsigned rest = list & 0x7FFFu; rest; rest &= rest - 1, at += 4)
        std::memcpy(&c.r_[__builtin_ctz(rest)], at, 4);
      if (list & 0x8000) {  // the highest register: the last word
        std::uint32_t pc = 0;
        std::memcpy(&pc, at, 4);
        c.write_pc(pc);
      }
    } else if (c.stores_direct(off, 4 * n)) {
      for (unsigned rest = list; rest; rest &= rest - 1, at += 4)
        std::memcpy(at, &c.r_[__builtin_ctz(rest)], 4);
      c.r_[rn] = after;
    } else {  // mirrored bytes or cached code: word by word
      std::uint32_t addr = off + c.data_.base;
      for (unsigned rest = list; rest; rest &= rest - 1, addr += 4)
        c.store_raw(addr, 4, c.r_[static_cast<unsigned>(__builtin_ctz(rest))]);
      c.r_[rn] = after;
    }
    return Core::block_cycles(list, LOAD);
  }
  // The operand of block_ram for `list` from Rn, starting `first` words from
  // the base and moving it by `writeback` words.
  static std::uint32_t block_operand(std::uint16_t list, unsigned rn, int first, int writeback) {
    return list | rn << 16 | static_cast<std::uint32_t>(first + 32) << 20 |
           static_cast<std::uint32_t>(writeback + 32) << 26;
  }

  // B and BL: `imm` is the displacement from the instruction.
  template <bool LINK>
  static unsigned branch(Core& c, const COp& op) {
    if (LINK) c.r_[14] = c.insn_addr_ + 4;
    c.r_[15] = c.insn_addr_ + op.imm;
    c.branched_ = ArmCore::kPcWritten;
    return 3;
  }

  // MUL/MLA, none of its registers PC; the multiplier ends early on Rs.
  template <bool ACC, bool S>
  static unsigned multiply(Core& c, const COp& op) {
    const std::uint32_t w = op.w, rs = c.r_[field(w, 8, 4)];
    std::uint32_t out = c.r_[field(w, 0, 4)] * rs;
    if (ACC) out += c.r_[field(w, 12, 4)];
    c.r_[field(w, 16, 4)] = out;
    if (S) arm::multiply_flags(out, false, c.cpsr_);
    return (ACC ? 2 : 1) + multiplier_cycles(rs, false);
  }

  // UMULL/UMLAL/SMULL/SMLAL, none of its registers PC: RdLo is written
  // first, so RdHi wins where they are one register.
  template <bool SIGNED, bool ACC, bool S>
  static unsigned multiply_long(Core& c, const COp& op) {
    const std::uint32_t w = op.w, rs = c.r_[field(w, 8, 4)], rm = c.r_[field(w, 0, 4)];
    const unsigned lo = field(w, 12, 4), hi = field(w, 16, 4);
    std::uint64_t out =
        SIGNED
            ? static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(rm)) *
                                         static_cast<std::int32_t>(rs))
            : std::uint64_t{rm} * rs;
    if (ACC) out += (std::uint64_t{c.r_[hi]} << 32) | c.r_[lo];
    c.r_[lo] = static_cast<std::uint32_t>(out);
    c.r_[hi] = static_cast<std::uint32_t>(out >> 32);
    if (S) arm::multiply_flags(out, true, c.cpsr_);
    return (ACC ? 3 : 2) + multiplier_cycles(rs, !SIGNED);
  }

  // BX Rm, Rm not PC (ARM: Rm in bits 0-3; Thumb: bits 3-6).
  template <unsigned RM_AT>
  static unsigned bx(Core& c, const COp& op) {
    const std::uint32_t target = c.r_[field(op.w, RM_AT, 4)];
    const bool to_thumb = target & 1;
    c.cpsr_ = (c.cpsr_ & ~psr::kThumb) | (to_thumb ? psr::kThumb : 0u);
    c.r_[15] = target & (to_thumb ? ~1u : ~3u);
    c.branched_ = ArmCore::kPcWritten;
    return 3;
  }

  // --- Thumb -----------------------------------------------------------------

  // Format 1: LSL/LSR/ASR Rd, Rs, #imm5.
  template <unsigned TYPE>
  static unsigned t_shift(Core& c, const COp& op) {
    const std::uint32_t h = op.w;
    bool carry = arm::carry(c.cpsr_);
    const std::uint32_t b = arm::shift(c.r_[field(h, 3, 3)], TYPE, field(h, 6, 5), false, carry);
    std::uint32_t out = 0;
    bool writes = false;
    arm::alu(kMov, 0, b, carry, true, c.cpsr_, out, writes);
    c.r_[field(h, 0, 3)] = out;
    return 1;
  }

  // Format 2: ADD/SUB Rd, Rs, Rn or #imm3.
  template <bool SUB, bool IMM>
  static unsigned t_add_sub(Core& c, const COp& op) {
    const std::uint32_t h = op.w;
    const std::uint32_t b = IMM ? field(h, 6, 3) : c.r_[field(h, 6, 3)];
    std::uint32_t out = 0;
    bool writes = false;
    arm::alu(SUB ? kSub : kAdd, c.r_[field(h, 3, 3)], b, false, true, c.cpsr_, out, writes);
    c.r_[field(h, 0, 3)] = out;
    return 1;
  }

  // Format 3: MOV/CMP/ADD/SUB Rd, #imm8.
  template <unsigned OP>
  static unsigned t_imm8(Core& c, const COp& op) {
    const std::uint32_t h = op.w;
    const unsigned r = field(h, 8, 3);
    std::uint32_t out = 0;
    bool writes = false;
    arm::alu(OP, c.r_[r], h & 0xFF, arm::carry(c.cpsr_), true, c.cpsr_, out, writes);
    if (writes) c.r_[r] = out;
    return 1;
  }

  // Formats 6, 9, 10, 11: loads and stores at a base plus an offset, with
  // `imm` = offset | Rd << 16 | Rb << 20 (PC-relative: Rb 15, the base the
  // word-aligned PC).
  template <bool LOAD, unsigned SIZE, bool PC_BASE>
  static unsigned t_transfer_imm(Core& c, const COp& op) {
    const std::uint32_t imm = op.imm;
    const unsigned rd = field(imm, 16, 4);
    const std::uint32_t base = PC_BASE ? (c.insn_addr_ + 4) & ~3u : c.r_[field(imm, 20, 4)];
    const std::uint32_t addr = base + (imm & 0xFFFF);
    return transfer<LOAD>(c, rd, addr, SIZE, false);
  }

  // Formats 7 and 8: loads and stores at Rb + Ro, by opcode (bits 9-11).
  template <unsigned OPC>
  static unsigned t_transfer_reg(Core& c, const COp& op) {
    constexpr decode::ThumbRegisterOffsetOp o = decode::kThumbRegisterOffsetOps[OPC];
    const std::uint32_t h = op.w;
    const unsigned rd = field(h, 0, 3);
    const std::uint32_t addr = c.r_[field(h, 3, 3)] + c.r_[field(h, 6, 3)];
    return transfer<o.load>(c, rd, addr, o.size, o.sign);
  }

  // Format 4: the register-to-register ALU operations, by opcode.
  template <unsigned OP>
  static unsigned t_alu(Core& c, const COp& op) {
    const std::uint32_t h = op.w;
    const unsigned rd = field(h, 0, 3);
    const std::uint32_t a = c.r_[rd], b = c.r_[field(h, 3, 3)];
    bool carry = arm::carry(c.cpsr_);
    std::uint32_t out = 0;
    bool writes = false;
    if constexpr (OP == 0x2 || OP == 0x3 || OP == 0x4 || OP == 0x7) {  // shifts by register
      constexpr unsigned kType = OP == 0x2 ? 0 : OP == 0x3 ? 1 : OP == 0x4 ? 2 : 3;
      const std::uint32_t v = arm::shift(a, kType, b & 0xFF, true, carry);
      arm::alu(kMov, 0, v, carry, true, c.cpsr_, out, writes);
      c.r_[rd] = out;
      return 2;
    } else if constexpr (OP == 0x9) {  // NEG: 0 - Rs
      arm::alu(kRsb, b, 0, carry, true, c.cpsr_, out, writes);
      c.r_[rd] = out;
      return 1;
    } else if constexpr (OP == 0xD) {  // MUL: Rd = Rs x Rd, ended early on Rd; C and V kept
      out = a * b;
      arm::multiply_flags(out, false, c.cpsr_);
      c.r_[rd] = out;
      return 1 + multiplier_cycles(a, false);
    } else {
      // AND EOR - - - ADC SBC - TST - CMP CMN ORR - BIC MVN, as ARM opcodes.
      constexpr unsigned kOps[16] = {0, 1, 0, 0, 0, 5, 6, 0, 8, 0, 10, 11, 12, 0, 14, 15};
      arm::alu(kOps[OP], a, b, carry, true, c.cpsr_, out, writes);
      if (writes) c.r_[rd] = out;
      return 1;
    }
  }
  template <unsigned... OP>
  static ArmCore::Handler thumb_alu_of(unsigned op, std::integer_sequence<unsigned, OP...>) {
    constexpr ArmCore::Handler t[] = {&t_alu<OP>...};
    return t[op];
  }

  // Format 5: ADD, CMP and MOV with a high register, neither of them PC
  // (BX: bx<3>).
  template <unsigned OP>
  static unsigned t_hi_reg(Core& c, const COp& op) {
    const std::uint32_t h = op.w;
    const unsigned rd = field(h, 0, 3) | (field(h, 7, 1) << 3);
    const std::uint32_t b = c.r_[field(h, 3, 4)];
    if constexpr (OP == 0) {
      c.r_[rd] += b;
    } else if constexpr (OP == 1) {
      std::uint32_t out = 0;
      bool writes = false;
      arm::alu(kCmp, c.r_[rd], b, arm::carry(c.cpsr_), true, c.cpsr_, out, writes);
    } else {
      c.r_[rd] = b;
    }
    return 1;
  }

  // Format 12: ADD Rd, PC or SP, #imm8 x 4.
  template <bool SP>
  static unsigned t_add_address(Core& c, const COp& op) {
    const std::uint32_t h = op.w;
    const std::uint32_t from = SP ? c.r_[13] : (c.insn_addr_ + 4) & ~3u;
    c.r_[field(h, 8, 3)] = from + (h & 0xFF) * 4;
    return 1;
  }

  // Format 13: ADD SP, #+-imm7 x 4 (`imm` signed).
  static unsigned t_adjust_sp(Core& c, const COp& op) {
    c.r_[13] += op.imm;
    return 1;
  }

  // Format 16: B<cond> (not AL or NV); `imm` the displacement, the
  // condition in bits 8-11 of the halfword.
  static unsigned t_branch_cond(Core& c, const COp& op) {
    if (!arm::condition_passes(field(op.w, 8, 4), c.cpsr_)) return 1;
    c.r_[15] = c.insn_addr_ + op.imm;
    c.branched_ = ArmCore::kPcWritten;
    return 3;
  }

  // Format 18: B.
  static unsigned t_branch(Core& c, const COp& op) {
    c.r_[15] = c.insn_addr_ + op.imm;
    c.branched_ = ArmCore::kPcWritten;
    return 3;
  }

  // Format 19: the BL halves (`imm`: the prefix's displacement, the
  // suffix's offset).
  static unsigned t_bl_prefix(Core& c, const COp& op) {
    c.r_[14] = c.insn_addr_ + op.imm;
    return 1;
  }
  static unsigned t_bl_suffix(Core& c, const COp& op) {
    const std::uint32_t target = c.r_[14] + op.imm;
    c.r_[14] = (c.insn_addr_ + 2) | 1;
    c.r_[15] = target & ~1u;
    c.branched_ = ArmCore::kPcWritten;
    return 3;
  }

  // --- tables of the specialised forms ----------------------------------------

  template <bool S, unsigned... OP>
  static ArmCore::Handler kDpImmOf(unsigned op, std::integer_sequence<unsigned, OP...>) {
    constexpr ArmCore::Handler t[] = {&dp_imm<OP, S>...};
    return t[op];
  }
  template <bool S, unsigned TYPE, bool BY_REG, unsigned... OP>
  static ArmCore::Handler kDpRegOf(unsigned op, std::integer_sequence<unsigned, OP...>) {
    constexpr ArmCore::Handler t[] = {&dp_reg<OP, S, TYPE, BY_REG>...};
    return t[op];
  }
  template <unsigned... OPC>
  static ArmCore::Handler kRegOffsetOf(unsigned opc, std::integer_sequence<unsigned, OPC...>) {
    constexpr ArmCore::Handler t[] = {&t_transfer_reg<OPC>...};
    return t[opc];
  }

  static ArmCore::Handler register_offset_handler(bool load, bool byte, bool up, bool lsl) {
    static constexpr ArmCore::Handler kForms[2][2][2][2] = {
        {{{&transfer_reg<false, 4, false, false>, &transfer_reg<false, 4, false, true>},
          {&transfer_reg<false, 4, true, false>, &transfer_reg<false, 4, true, true>}},
         {{&transfer_reg<false, 1, false, false>, &transfer_reg<false, 1, false, true>},
          {&transfer_reg<false, 1, true, false>, &transfer_reg<false, 1, true, true>}}},
        {{{&transfer_reg<true, 4, false, false>, &transfer_reg<true, 4, false, true>},
          {&transfer_reg<true, 4, true, false>, &transfer_reg<true, 4, true, true>}},
         {{&transfer_reg<true, 1, false, false>, &transfer_reg<true, 1, false, true>},
          {&transfer_reg<true, 1, true, false>, &transfer_reg<true, 1, true, true>}}}};
    return kForms[load][byte][up][lsl];
  }

  static ArmCore::Handler dp_imm_handler(unsigned op, bool s) {
    const auto ops = std::make_integer_sequence<unsigned, 16>{};
    return s ? kDpImmOf<true>(op, ops) : kDpImmOf<false>(op, ops);
  }
  template <unsigned TYPE, bool BY_REG>
  static ArmCore::Handler dp_reg_handler_of(unsigned op, bool s) {
    const auto ops = std::make_integer_sequence<unsigned, 16>{};
    return s ? kDpRegOf<true, TYPE, BY_REG>(op, ops) : kDpRegOf<false, TYPE, BY_REG>(op, ops);
  }
  template <bool BY_REG>
  static ArmCore::Handler dp_reg_handler(unsigned op, bool s, unsigned type) {
    switch (type) {
      case 0: return dp_reg_handler_of<0, BY_REG>(op, s);
      case 1: return dp_reg_handler_of<1, BY_REG>(op, s);
      case 2: return dp_reg_handler_of<2, BY_REG>(op, s);
      default: return dp_reg_handler_of<3, BY_REG>(op, s);
    }
  }

  // --- the decoders ------------------------------------------------------------

  static COp decode_data_processing(std::uint32_t w) {
    const unsigned op = field(w, 21, 4), rd = field(w, 12, 4);
    const bool s = w & bit(20);
    // (PC as an operand, Rn or Rm, goes through the family function.)
    if (rd != 15 && field(w, 16, 4) != 15 && ((w & bit(25)) || field(w, 0, 4) != 15)) {
      if (w & bit(25)) {
        bool unused = false;
        return {dp_imm_handler(op, s), w, arm::rotated_immediate(w, unused)};
      }
      if (!(w & bit(4))) return {dp_reg_handler<false>(op, s, field(w, 5, 2)), w, 0};
      if (field(w, 8, 4) != 15) return {dp_reg_handler<true>(op, s, field(w, 5, 2)), w, 0};
    }
    return {&arm<&Core::arm_data_processing>, w, 0};
  }

  static COp decode_single_transfer(std::uint32_t w) {
    const unsigned rn = field(w, 16, 4), rd = field(w, 12, 4);
    const bool pre = w & bit(24), up = w & bit(23), byte = w & bit(22);
    const bool writeback = !pre || (w & bit(21)), load = w & bit(20);
    if ((w & bit(25)) && !writeback && rd != 15 && rn != 15 && field(w, 0, 4) != 15)
      return {register_offset_handler(load, byte, up, field(w, 5, 2) == 0), w, 0};
    if ((w & bit(25)) || rd == 15 || (writeback && rn == 15))
      return {&arm<&Core::arm_single_transfer>, w, 0};
    const std::uint32_t imm = up ? field(w, 0, 12) : 0u - field(w, 0, 12);
    if (!writeback && rn == 15) {  // a literal
      if (!load) return {&arm<&Core::arm_single_transfer>, w, 0};
      return {byte ? &transfer_imm<true, 1, false, true> : &transfer_imm<true, 4, false, true>, w,
              imm};
    }
    if (!writeback) {
      if (load) return {byte ? &transfer_imm<true, 1> : &transfer_imm<true, 4>, w, imm};
      return {byte ? &transfer_imm<false, 1> : &transfer_imm<false, 4>, w, imm};
    }
    static constexpr ArmCore::Handler kWriteback[2][2][2] = {
        {{&transfer_imm_wb<false, 4, false>, &transfer_imm_wb<false, 4, true>},
         {&transfer_imm_wb<false, 1, false>, &transfer_imm_wb<false, 1, true>}},
        {{&transfer_imm_wb<true, 4, false>, &transfer_imm_wb<true, 4, true>},
         {&transfer_imm_wb<true, 1, false>, &transfer_imm_wb<true, 1, true>}}};
    return {kWriteback[load][byte][pre], w, imm};
  }

  static COp decode_halfword_transfer(std::uint32_t w) {
    const bool pre = w & bit(24), up = w & bit(23), imm_form = w & bit(22);
    const bool writeback = !pre || (w & bit(21)), load = w & bit(20);
    if (!imm_form || writeback || field(w, 12, 4) == 15 || field(w, 16, 4) == 15)
      return {&arm<&Core::arm_halfword_transfer>, w, 0};
    const std::uint32_t offset = field(w, 8, 4) << 4 | field(w, 0, 4);
    const std::uint32_t imm = up ? offset : 0u - offset;
    static constexpr ArmCore::Handler kForms[4] = {nullptr, &transfer_imm<true, 2, false>,
                                                   &transfer_imm<true, 1, true>,
                                                   &transfer_imm<true, 2, true>};
    return {load ? kForms[field(w, 5, 2)] : &transfer_imm<false, 2>, w, imm};
  }

  static COp decode_block_transfer(std::uint32_t w) {
    const unsigned rn = field(w, 16, 4);
    const bool pre = w & bit(24), up = w & bit(23), caret = w & bit(22);
    const bool writeback = w & bit(21), load = w & bit(20);
    const auto list = static_cast<std::uint16_t>(w & 0xFFFF);
    const bool plain = !caret && rn != 15 && list &&
                       (load || (!(list & 0x8000) && !(writeback && (list & bit(rn)))));
    if (!plain) return {&arm<&Core::arm_block_transfer>, w, 0};
    const int n = static_cast<int>(decode::reg_count(list));
    const int first = up ? (pre ? 1 : 0) : (pre ? -n : 1 - n);
    const std::uint32_t imm = block_operand(list, rn, first, writeback ? (up ? n : -n) : 0);
    constexpr auto kFamily = &Core::arm_block_transfer;
    return {load ? &block_ram<true, kFamily> : &block_ram<false, kFamily>, w, imm};
  }

  static COp decode_multiply(std::uint32_t w) {
    const bool acc = w & bit(21), s = w & bit(20), longmul = w & bit(23), is_signed = w & bit(22);
    const bool pc_used = field(w, 16, 4) == 15 || field(w, 8, 4) == 15 || field(w, 0, 4) == 15 ||
                         ((longmul || acc) && field(w, 12, 4) == 15);
    if (pc_used) return {&arm<&Core::arm_multiply>, w, 0};
    static constexpr ArmCore::Handler kShort[2][2] = {
        {&multiply<false, false>, &multiply<false, true>},
        {&multiply<true, false>, &multiply<true, true>}};
    static constexpr ArmCore::Handler kLong[2][2][2] = {
        {{&multiply_long<false, false, false>, &multiply_long<false, false, true>},
         {&multiply_long<false, true, false>, &multiply_long<false, true, true>}},
        {{&multiply_long<true, false, false>, &multiply_long<true, false, true>},
         {&multiply_long<true, true, false>, &multiply_long<true, true, true>}}};
    return {longmul ? kLong[is_signed][acc][s] : kShort[acc][s], w, 0};
  }

  static COp decode_thumb_hi_reg(std::uint16_t h) {
    const std::uint32_t w = h;
    const unsigned op = field(h, 8, 2), rs = field(h, 3, 4);
    const unsigned rd = field(h, 0, 3) | (field(h, 7, 1) << 3);
    if (rs == 15 || (op == 3 ? (h & 0x80) != 0 : rd == 15))
      return {&thumb<&Core::thumb_hi_reg>, w, 0};
    static constexpr ArmCore::Handler kOps[4] = {&t_hi_reg<0>, &t_hi_reg<1>, &t_hi_reg<2>, &bx<3>};
    return {kOps[op], w, 0};
  }

  static COp decode_arm(std::uint32_t w) {
    if ((w >> 28) == 0xF) return {&never, w, 0};  // (run_op tests only conditions below AL)
    switch (field(w, 25, 3)) {
      case 0:
        if ((w & 0x0FC000F0) == 0x00000090 || (w & 0x0F8000F0) == 0x00800090)
          return decode_multiply(w);
        if ((w & 0x0FB00FF0) == 0x01000090) return {&arm<&Core::arm_swap>, w, 0};
        if ((w & 0x0E000090) == 0x00000090) {
          // The extra load/store space: halfwords and signed loads; the
          // ARMv5E doubleword forms (stores of a signed size) and the rest
          // of the multiply space are undefined here.
          const unsigned sh = field(w, 5, 2);
          const bool valid = sh != 0 && (sh == 1 || (w & bit(20)));
          if (!valid) return {&undefined, w, 0};
          return decode_halfword_transfer(w);
        }
        if ((w & 0x0FFFFFF0) == 0x012FFF10)
          return {field(w, 0, 4) != 15 ? &bx<0> : &arm<&Core::arm_bx>, w, 0};
        if ((w & 0x01900000) == 0x01000000) return {&arm<&Core::arm_psr_transfer>, w, 0};
        return decode_data_processing(w);
      case 1:
        if ((w & 0x01900000) == 0x01000000) return {&arm<&Core::arm_psr_transfer>, w, 0};
        return decode_data_processing(w);
      case 2: return decode_single_transfer(w);
      case 3: return (w & bit(4)) ? COp{&undefined, w, 0} : decode_single_transfer(w);
      case 4: return decode_block_transfer(w);
      case 5:
        return {(w & bit(24)) ? &branch<true> : &branch<false>, w,
                (arm::sign_extend(w & 0xFFFFFF, 24) << 2) + 8};
      case 6: return {&undefined, w, 0};  // LDC/STC: no coprocessor
      default: return {&arm<&Core::arm_swi_or_undefined>, w, 0};
    }
  }

  static COp decode_thumb(std::uint16_t h) {
    const std::uint32_t w = h;
    switch (h >> 13) {
      case 0: {
        if ((h >> 11) == 3) {
          static constexpr ArmCore::Handler kAddSub[2][2] = {
              {&t_add_sub<false, false>, &t_add_sub<false, true>},
              {&t_add_sub<true, false>, &t_add_sub<true, true>}};
          return {kAddSub[(h >> 9) & 1][(h >> 10) & 1], w, 0};
        }
        static constexpr ArmCore::Handler kShift[3] = {&t_shift<0>, &t_shift<1>, &t_shift<2>};
        return {kShift[field(h, 11, 2)], w, 0};
      }
      case 1: {
        static constexpr ArmCore::Handler kImm8[4] = {&t_imm8<kMov>, &t_imm8<kCmp>, &t_imm8<kAdd>,
                                                      &t_imm8<kSub>};
        return {kImm8[field(h, 11, 2)], w, 0};
      }
      case 2:
        if ((h >> 10) == 0x10)
          return {thumb_alu_of(field(h, 6, 4), std::make_integer_sequence<unsigned, 16>{}), w, 0};
        if ((h >> 10) == 0x11) return decode_thumb_hi_reg(h);
        if ((h >> 11) == 9)  // LDR Rd, [PC, #imm8 x 4]
          return {&t_transfer_imm<true, 4, true>, w, (h & 0xFFu) * 4 | field(h, 8, 3) << 16};
        return {kRegOffsetOf(field(h, 9, 3), std::make_integer_sequence<unsigned, 8>{}), w, 0};
      case 3: {  // word/byte, 5-bit immediate offset
        const bool byte = h & 0x1000, load = h & 0x800;
        const std::uint32_t imm =
            field(h, 6, 5) * (byte ? 1 : 4) | field(h, 0, 3) << 16 | field(h, 3, 3) << 20;
        if (load)
          return {byte ? &t_transfer_imm<true, 1, false> : &t_transfer_imm<true, 4, false>, w, imm};
        return {byte ? &t_transfer_imm<false, 1, false> : &t_transfer_imm<false, 4, false>, w, imm};
      }
      case 4: {
        const bool load = h & 0x800;
        if (!(h & 0x1000)) {  // halfword, 5-bit immediate offset
          const std::uint32_t imm =
              field(h, 6, 5) * 2 | field(h, 0, 3) << 16 | field(h, 3, 3) << 20;
          return {load ? &t_transfer_imm<true, 2, false> : &t_transfer_imm<false, 2, false>, w,
                  imm};
        }
        const std::uint32_t imm = (h & 0xFFu) * 4 | field(h, 8, 3) << 16 | 13u << 20;  // SP
        return {load ? &t_transfer_imm<true, 4, false> : &t_transfer_imm<false, 4, false>, w, imm};
      }
      case 5:
        if (!(h & 0x1000))
          return {(h & 0x800) ? &t_add_address<true> : &t_add_address<false>, w, 0};
        if ((h & 0xFF00) == 0xB000) {
          const std::uint32_t imm = (h & 0x7Fu) * 4;
          return {&t_adjust_sp, w, (h & 0x80) ? 0u - imm : imm};
        }
        if ((h & 0xF600) == 0xB400) {  // PUSH/POP
          const bool pop = h & 0x800;
          auto list = static_cast<std::uint16_t>(h & 0xFF);
          if (h & 0x100) list = static_cast<std::uint16_t>(list | (pop ? 0x8000 : 0x4000));
          if (list) {
            const int n = static_cast<int>(decode::reg_count(list));
            constexpr auto kFamily = &Core::thumb_misc;
            if (pop) return {&block_ram<true, kFamily>, w, block_operand(list, 13, 0, n)};
            return {&block_ram<false, kFamily>, w, block_operand(list, 13, -n, -n)};
          }
        }
        return {&thumb<&Core::thumb_misc>, w, 0};
      case 6:
        if (!(h & 0x1000)) {  // LDMIA/STMIA Rb!
          const unsigned rb = field(h, 8, 3);
          const auto list = static_cast<std::uint16_t>(h & 0xFF);
          const bool load = h & 0x800;
          if (!list || (!load && (list & bit(rb)))) return {&thumb<&Core::thumb_block>, w, 0};
          const std::uint32_t imm =
              block_operand(list, rb, 0, static_cast<int>(decode::reg_count(list)));
          constexpr auto kFamily = &Core::thumb_block;
          return {load ? &block_ram<true, kFamily> : &block_ram<false, kFamily>, w, imm};
        }
        if (field(h, 8, 4) < 0xE)
          return {&t_branch_cond, w, 4 + (arm::sign_extend(h & 0xFF, 8) << 1)};
        return {&thumb<&Core::thumb_branch>, w, 0};  // undefined, SWI
      default:
        switch (h >> 11) {
          case 28: return {&t_branch, w, 4 + (arm::sign_extend(h & 0x7FF, 11) << 1)};
          case 30: return {&t_bl_prefix, w, 4 + (arm::sign_extend(h & 0x7FF, 11) << 12)};
          case 31: return {&t_bl_suffix, w, (h & 0x7FFu) << 1};
          default: return {&thumb<&Core::thumb_branch>, w, 0};  // the ARMv5 BLX suffix
        }
    }
  }
};

ArmCore::Op ArmCore::decode_arm(std::uint32_t w) {
  return OpHandlers::decode_arm(w);
}

ArmCore::Op ArmCore::decode_thumb(std::uint16_t h) {
  return OpHandlers::decode_thumb(h);
}

}  // namespace sim
