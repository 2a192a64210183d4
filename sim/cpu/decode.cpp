/*
 * Turns one ARM or Thumb encoding into an `Insn` without executing it, from nothing but the
 * encoding and its address, which is used for branch targets. `arm` and `thumb` pick the
 * instruction class from the upper bits and hand a default `Insn` to a helper that fills in the
 * memory access, the register masks and the cycle count. The count starts at 1 and is either
 * raised or replaced, so the order of the assignments matters. Encodings whose effects are not
 * described here are marked `hazard`; the executor's block decoder ends a block at these, as it
 * does at `writes_pc` and `trap`, and builds `live_in` from the masks.
 */
#include "cpu/decode.hpp"

namespace sim::decode {

namespace {

// ARM data-processing opcodes that only set flags.
bool is_test(unsigned opcode) {
  // Opcodes 8 to 11 are TST, TEQ, CMP and CMN.
  return opcode >= 8 && opcode <= 11;
}
// Opcodes that do not read Rn.
bool ignores_rn(unsigned opcode) {
  // 13 is MOV and 15 is MVN. Their Rn field is no operand, and counting it would make a register
  // look live that the instruction does not use.
  return opcode == 13 || opcode == 15;
}

// Covers the register and immediate forms. The callers have already taken out the test opcodes
// with S clear, because those encodings belong to other instructions.
void arm_data_processing(std::uint32_t w, Insn& in) {
  const unsigned opcode = field(w, 21, 4);
  const bool s = w & bit(20);
  const unsigned rn = field(w, 16, 4), rd = field(w, 12, 4);
  const bool imm = w & bit(25);
  if (!ignores_rn(opcode)) in.reads |= bit(rn);
  if (!imm) {
    in.reads |= bit(field(w, 0, 4));
    if (w & bit(4)) {  // shift by register: one internal cycle more
      in.reads |= bit(field(w, 8, 4));
      in.cycles += 1;
    }
    // Shifter carry-in (RRX, or any shift's carry-out with S) reads C.
    if (field(w, 4, 8) == 0x06) in.reads |= kFlagsBit;
  }
  // ADC, SBC, RSC read the carry.
  if (opcode == 5 || opcode == 6 || opcode == 7) in.reads |= kFlagsBit;
  if (s) in.writes |= kFlagsBit;
  // A test opcode has no destination, so its Rd field must not be looked at: a CMP with 15 there
  // would otherwise be taken for a jump.
  if (!is_test(opcode)) {
    in.writes |= bit(rd);
    if (rd == 15) {
      in.writes_pc = true;
      // Added to the count, not assigned, so that the extra cycle of a register shift survives:
      // ADD pc, r1, r2, LSL r3 costs 1 + 1 + 2 = 4.
      in.cycles += 2;           // +1S +1N for the refill
      if (s) in.hazard = true;  // MOVS pc: CPSR from SPSR
    }
  }
}

void arm_single_transfer(std::uint32_t w, std::uint32_t addr, Insn& in) {
  MemAccess& m = in.mem;
  m.kind = MemAccess::Kind::Single;
  m.load = w & bit(20);
  m.size = (w & bit(22)) ? 1 : 4;
  m.base = static_cast<std::uint8_t>(field(w, 16, 4));
  m.rd = static_cast<std::uint8_t>(field(w, 12, 4));
  m.pre = w & bit(24);
  m.up = w & bit(23);
  // Post-indexing always updates the base, whatever bit 21 says; with pre-indexing bit 21 decides.
  m.writeback = !m.pre || (w & bit(21));
  if (w & bit(25)) {
    m.offset_reg = true;
    m.rm = static_cast<std::uint8_t>(field(w, 0, 4));
    m.shift = static_cast<Shift>(field(w, 5, 2));
    m.shift_imm = static_cast<std::uint8_t>(field(w, 7, 5));
    in.reads |= bit(m.rm);
    // ROR by an immediate 0 encodes RRX, which shifts C into bit 31, so the address itself depends
    // on the flags.
    if (m.shift == Shift::Ror && m.shift_imm == 0) in.reads |= kFlagsBit;  // RRX
  } else {
    m.imm = field(w, 0, 12);
  }
  in.reads |= bit(m.base);
  if (m.writeback) in.writes |= bit(m.base);
  if (m.load) {
    in.writes |= bit(m.rd);
    in.cycles = 3;  // 1S+1N+1I
    if (m.rd == 15) {
      in.writes_pc = true;
      in.cycles = 5;  // 2S+2N+1I
    }
    if (m.base == 15 && !m.offset_reg && !m.writeback) {
      in.flash_literal = true;
      (void)addr;
    }
  } else {
    in.reads |= bit(m.rd);
    in.store = true;
    in.cycles = 2;  // 2N
  }
}

void arm_halfword_transfer(std::uint32_t w, Insn& in) {
  MemAccess& m = in.mem;
  const unsigned sh = field(w, 5, 2);
  m.kind = MemAccess::Kind::Single;
  m.load = w & bit(20);
  // `sh` is 1 for an unsigned halfword, 2 for a signed byte and 3 for a signed halfword. The
  // caller keeps 0 out, since that pattern belongs to the multiplies and SWP.
  m.size = sh == 2 ? 1 : 2;
  m.sign = sh != 1;
  m.base = static_cast<std::uint8_t>(field(w, 16, 4));
  m.rd = static_cast<std::uint8_t>(field(w, 12, 4));
  m.pre = w & bit(24);
  m.up = w & bit(23);
  m.writeback = !m.pre || (w & bit(21));
  if (w & bit(22)) {
    // The 8-bit offset is split around the `sh` bits: a high nibble of 0xA in bits 11:8 and a low
    // nibble of 0x4 in bits 3:0 give 0xA4.
    m.imm = (field(w, 8, 4) << 4) | field(w, 0, 4);
  } else {
    m.offset_reg = true;
    m.rm = static_cast<std::uint8_t>(field(w, 0, 4));
    in.reads |= bit(m.rm);
  }
  in.reads |= bit(m.base);
  if (m.writeback) in.writes |= bit(m.base);
  if (m.load) {
    in.writes |= bit(m.rd);
    in.cycles = m.rd == 15 ? 5 : 3;
    in.writes_pc = m.rd == 15;
    in.flash_literal = m.base == 15 && !m.offset_reg && !m.writeback;
  } else {
    in.reads |= bit(m.rd);
    in.store = true;
    in.cycles = 2;
  }
}

void arm_block_transfer(std::uint32_t w, Insn& in) {
  MemAccess& m = in.mem;
  m.kind = MemAccess::Kind::Multiple;
  m.load = w & bit(20);
  m.base = static_cast<std::uint8_t>(field(w, 16, 4));
  m.pre = w & bit(24);
  m.up = w & bit(23);
  m.writeback = w & bit(21);
  m.reglist = static_cast<std::uint16_t>(field(w, 0, 16));
  // An empty list is costed as one register, so that the formulas below do not fall short: a load
  // then counts 3 cycles and a store 2.
  const unsigned n = reg_count(m.reglist) ? reg_count(m.reglist) : 1;
  in.reads |= bit(m.base);
  if (m.writeback) in.writes |= bit(m.base);
  if (w & bit(22)) in.hazard = true;  // user bank or CPSR restore
  if (m.load) {
    in.writes |= m.reglist;
    in.cycles = static_cast<std::uint8_t>(n + 2);  // nS+1N+1I
    if (m.reglist & bit(15)) {
      in.writes_pc = true;
      // Replaces the count above when PC is in the list: LDM of r0, r1 and pc has n = 3 and costs
      // 7, which is 4S+2N+1I.
      in.cycles = static_cast<std::uint8_t>(n + 4);  // (n+1)S+2N+1I
    }
  } else {
    in.reads |= m.reglist;
    in.store = true;
    in.cycles = static_cast<std::uint8_t>(n + 1);  // (n-1)S+2N
  }
}

void arm_coprocessor(std::uint32_t w, Insn& in) {
  // Only CP14 (the debug communications channel) exists on the chip; Unicorn
  // runs CP14 as its model's core does and already rejects the absent
  // coprocessors, except CP15, which this core does not have.
  in.hazard = true;
  // Bits 11:8 hold the coprocessor number.
  if (field(w, 8, 4) == 15) in.trap = true;
}

void arm_misc(std::uint32_t w, Insn& in) {
  // The mask leaves out the condition and the register in bits 3:0, so BX matches under each
  // condition and for each register.
  if ((w & 0x0FFFFFF0) == 0x012FFF10) {  // BX
    in.reads |= bit(field(w, 0, 4));
    in.writes_pc = true;
    in.cycles = 3;
  } else if ((w & 0x0FB00FF0) == 0x01000090) {  // SWP, SWPB
    // The mask of the test above leaves out bit 22, which tells SWPB from SWP. A swap is both a
    // load and a store, hence `load` and `store` are both set; the register stored appears just in
    // `reads`, as `rd` names the one loaded.
    MemAccess& m = in.mem;
    m.kind = MemAccess::Kind::Swap;
    m.load = true;
    m.size = (w & bit(22)) ? 1 : 4;
    m.base = static_cast<std::uint8_t>(field(w, 16, 4));
    m.rd = static_cast<std::uint8_t>(field(w, 12, 4));
    in.store = true;
    in.reads |= bit(m.base) | bit(field(w, 0, 4));
    in.writes |= bit(m.rd);
    in.cycles = 4;  // 1S+2N+1I
  } else {
    // MRS, MSR and the ARMv5 encodings of this space (the latter reach the
    // undefined-instruction path through Unicorn).
    in.hazard = true;
  }
}

void arm_multiply(std::uint32_t w, Insn& in) {
  in.multiply = true;
  const bool longmul = w & bit(23);
  const bool accumulate = w & bit(21);
  // For a long multiply `rd` is the high half of the result and `rn` the low half. For the short
  // ones `rn` is the accumulator and is used by MLA alone.
  const unsigned rd = field(w, 16, 4), rn = field(w, 12, 4), rs = field(w, 8, 4),
                 rm = field(w, 0, 4);
  in.reads |= bit(rs) | bit(rm);
  in.writes |= bit(rd);
  in.mul_rs = static_cast<std::uint8_t>(rs);
  in.mul_unsigned = longmul && !(w & bit(22));
  if (longmul) {
    in.writes |= bit(rn);
    in.cycles = accumulate ? 3 : 2;  // 1S+(m+2)I / 1S+(m+1)I, m added later
    // The accumulator of a long multiply is the 64-bit pair being written, so both halves are
    // inputs as well as outputs.
    if (accumulate) in.reads |= bit(rd) | bit(rn);
  } else {
    in.cycles = accumulate ? 2 : 1;
    if (accumulate) in.reads |= bit(rn);
  }
  if (w & bit(20)) in.writes |= kFlagsBit;
}

}  // namespace

Insn arm(std::uint32_t w, std::uint32_t addr) {
  Insn in;
  in.size = 4;
  in.cond = static_cast<std::uint8_t>(w >> 28);
  // Condition 1111 is settled before the class is looked at, so the masks stay empty and the cost
  // stays at 1. `hazard` still ends the block here.
  if (in.cond == 0xF) {
    in.never = true;
    in.hazard = true;
    return in;
  }
  if (in.cond != 0xE) {
    // The condition itself reads the flags. `conditional_writes` keeps the block decoder from
    // treating the written registers as overwritten: if the condition fails, their old values live
    // on.
    in.reads |= kFlagsBit;
    in.conditional_writes = true;
  }
  switch (field(w, 25, 3)) {
    case 0:
      // Multiplies have 1001 in bits 7:4, which no valid data-processing instruction has, since a
      // register shift needs bit 7 clear. They and the halfword transfers must therefore be picked
      // out before the data-processing fallback. The first pattern is MUL and MLA, the second the
      // long forms.
      if ((w & 0x0FC000F0) == 0x00000090 || (w & 0x0F8000F0) == 0x00800090) {
        arm_multiply(w, in);
      } else if ((w & 0x0E000090) == 0x00000090 && field(w, 5, 2) != 0) {
        // With the load bit clear only `sh` = 1, STRH, exists on ARMv4; 2 and 3 are the later
        // doubleword transfers.
        if (!(w & bit(20)) && field(w, 5, 2) != 1) {
          in.hazard = true;  // LDRD/STRD (ARMv5E): Unicorn rejects them
        } else {
          arm_halfword_transfer(w, in);
        }
      } else if ((w & 0x01900000) == 0x01000000) {
        // Bits 24:23 = 10 with bit 20 clear means opcodes 8 to 11 without S. SWP gets here because
        // its `sh` is 0, which the halfword test above turns away.
        arm_misc(w, in);  // test opcodes without S: MRS/MSR/BX/SWP space
      } else {
        arm_data_processing(w, in);
      }
      break;
    case 1:
      if ((w & 0x01900000) == 0x01000000) {
        in.hazard = true;  // MSR immediate
      } else {
        arm_data_processing(w, in);
      }
      break;
    case 2: arm_single_transfer(w, addr, in); break;
    case 3:
      if (w & bit(4)) {
        in.hazard = true;  // undefined space: Unicorn raises it
      } else {
        arm_single_transfer(w, addr, in);
      }
      break;
    case 4: arm_block_transfer(w, in); break;
    case 5: {
      // Shifting left by 8 puts bit 23 in the sign bit, and shifting back by 6 leaves the signed
      // offset times 4. For 0xEAFFFFFE this gives -8, and with the +8 of the pipeline the target
      // is the branch itself.
      const std::int32_t off = static_cast<std::int32_t>(w << 8) >> 6;
      in.branch_imm = true;
      in.target = addr + 8 + static_cast<std::uint32_t>(off);
      in.writes_pc = true;
      in.cycles = 3;
      // Bit 24 marks BL, which leaves its return address in r14.
      if (w & bit(24)) in.writes |= bit(14);
      break;
    }
    case 6: arm_coprocessor(w, in); break;
    case 7:
      if (w & bit(24)) {
        in.hazard = true;  // SWI
        in.cycles = 3;
      } else {
        arm_coprocessor(w, in);
      }
      break;
  }
  return in;
}

namespace {

// `rm_or_imm` is a register number if `reg_offset` is set, else an offset already scaled to bytes.
// `pre`, `up` and `writeback` keep their defaults, as these Thumb forms add the offset before the
// access and leave the base alone.
void thumb_single(Insn& in, bool load, unsigned size, unsigned base, unsigned rd, bool reg_offset,
                  unsigned rm_or_imm, bool sign = false) {
  MemAccess& m = in.mem;
  m.kind = MemAccess::Kind::Single;
  m.load = load;
  m.size = static_cast<std::uint8_t>(size);
  m.sign = sign;
  m.base = static_cast<std::uint8_t>(base);
  m.rd = static_cast<std::uint8_t>(rd);
  m.offset_reg = reg_offset;
  if (reg_offset) {
    m.rm = static_cast<std::uint8_t>(rm_or_imm);
    in.reads |= bit(rm_or_imm);
  } else {
    m.imm = rm_or_imm;
  }
  in.reads |= bit(base);
  if (load) {
    in.writes |= bit(rd);
    in.cycles = 3;
  } else {
    in.reads |= bit(rd);
    in.store = true;
    in.cycles = 2;
  }
}

void thumb_multiple(Insn& in, bool load, unsigned base, std::uint16_t list, bool pre, bool up) {
  MemAccess& m = in.mem;
  m.kind = MemAccess::Kind::Multiple;
  m.load = load;
  m.base = static_cast<std::uint8_t>(base);
  m.pre = pre;
  m.up = up;
  // The Thumb block transfers have no bit to turn write-back off.
  m.writeback = true;
  m.reglist = list;
  const unsigned n = reg_count(list) ? reg_count(list) : 1;
  in.reads |= bit(base);
  in.writes |= bit(base);
  if (load) {
    in.writes |= list;
    in.cycles = static_cast<std::uint8_t>(n + 2);
    if (list & bit(15)) {
      in.writes_pc = true;
      in.cycles = static_cast<std::uint8_t>(n + 4);
    }
  } else {
    in.reads |= list;
    in.store = true;
    in.cycles = static_cast<std::uint8_t>(n + 1);
  }
}

void thumb_alu(std::uint16_t h, Insn& in) {
  const unsigned op = field(h, 6, 4), rs = field(h, 3, 3), rd = field(h, 0, 3);
  in.reads |= bit(rs) | bit(rd);
  in.writes |= kFlagsBit;
  switch (op) {
    case 2:
    case 3:
    case 4:
    case 7: in.cycles = 2; break;  // shifts by register
    case 5:
    case 6: in.reads |= kFlagsBit; break;  // ADC, SBC
    case 13:                               // MUL: Rd = Rs * Rd, ended early on Rd's value
      // The count stays at 1 here; the multiplier's own cycles depend on the operand's value and
      // are not included.
      in.multiply = true;
      in.mul_rs = static_cast<std::uint8_t>(rd);
      break;
    default: break;
  }
  if (op == 9) in.reads &= ~bit(rd);                          // NEG reads only Rs
  if (op == 15) in.reads &= ~bit(rd);                         // MVN
  if (op != 8 && op != 10 && op != 11) in.writes |= bit(rd);  // not TST/CMP/CMN
}

void thumb_hi_reg(std::uint16_t h, Insn& in) {
  const unsigned op = field(h, 8, 2);
  const unsigned rs = field(h, 3, 4);
  // Bit 7 is the top bit of Rd: 0x4687 has 7 in bits 2:0 and bit 7 set, so Rd is 15 and the
  // instruction is MOV pc, r0.
  const unsigned rd = field(h, 0, 3) | (field(h, 7, 1) << 3);
  in.reads |= bit(rs);
  switch (op) {
    case 0:  // ADD
      in.reads |= bit(rd);
      in.writes |= bit(rd);
      break;
    case 1:  // CMP
      in.reads |= bit(rd);
      in.writes |= kFlagsBit;
      // Returns early because Rd is only compared: CMP with pc as Rd must not reach the PC-write
      // check below.
      return;
    case 2:  // MOV
      in.writes |= bit(rd);
      break;
    case 3:  // BX (BLX with bit 7 is ARMv5: Unicorn rejects it)
      if (h & bit(7)) {
        in.hazard = true;
        return;
      }
      in.writes_pc = true;
      in.cycles = 3;
      return;
  }
  if (rd == 15) {
    in.writes_pc = true;
    in.cycles = 3;
  }
}

}  // namespace

Insn thumb(std::uint16_t h, std::uint32_t addr) {
  Insn in;
  in.size = 2;
  const unsigned rd3 = field(h, 0, 3), rs3 = field(h, 3, 3);
  switch (h >> 11) {
    case 0:
    case 1:
    case 2:  // shift by immediate
      in.reads |= bit(rs3);
      in.writes |= bit(rd3) | kFlagsBit;
      break;
    case 3:  // ADD/SUB register or imm3
      in.reads |= bit(rs3);
      // With bit 10 set, bits 8:6 are a 3-bit immediate, not a register.
      if (!(h & bit(10))) in.reads |= bit(field(h, 6, 3));
      in.writes |= bit(rd3) | kFlagsBit;
      break;
    case 4:
    case 5:
    case 6:
    case 7: {  // MOV/CMP/ADD/SUB imm8
      const unsigned op = field(h, 11, 2), rd = field(h, 8, 3);
      // `op` is 0 for MOV, 1 for CMP, 2 for ADD and 3 for SUB: MOV does not read Rd and CMP does
      // not write it.
      if (op != 0) in.reads |= bit(rd);
      if (op != 1) in.writes |= bit(rd);
      in.writes |= kFlagsBit;
      break;
    }
    case 8:
      if (field(h, 10, 1) == 0) {
        thumb_alu(h, in);
      } else {
        thumb_hi_reg(h, in);
      }
      break;
    case 9:  // LDR Rd, [PC, #imm8*4]
      thumb_single(in, true, 4, 15, field(h, 8, 3), false, field(h, 0, 8) * 4);
      in.flash_literal = true;
      break;
    case 10:
    case 11: {  // load/store with register offset
      const unsigned op = field(h, 9, 3);
      const unsigned rb = field(h, 3, 3), ro = field(h, 6, 3);
      const ThumbRegisterOffsetOp& o = kThumbRegisterOffsetOps[op];
      thumb_single(in, o.load, o.size, rb, rd3, true, ro, o.sign);
      break;
    }
    case 12:
    case 13:
    case 14:
    case 15: {  // word/byte immediate offset
      const bool byte = h & bit(12);
      // The 5-bit offset counts units of the access size: 31 means 31 bytes for a byte access and
      // 124 for a word.
      const unsigned imm = field(h, 6, 5) * (byte ? 1 : 4);
      thumb_single(in, h & bit(11), byte ? 1 : 4, rs3, rd3, false, imm);
      break;
    }
    case 16:
    case 17:  // halfword immediate offset
      thumb_single(in, h & bit(11), 2, rs3, rd3, false, field(h, 6, 5) * 2);
      break;
    case 18:
    case 19:  // SP-relative
      thumb_single(in, h & bit(11), 4, 13, field(h, 8, 3), false, field(h, 0, 8) * 4);
      break;
    case 20:
    case 21:  // ADD Rd, PC/SP, #imm
      in.reads |= (h & bit(11)) ? bit(13) : bit(15);
      in.writes |= bit(field(h, 8, 3));
      break;
    case 22:
    case 23:
      if ((h & 0xFF00) == 0xB000) {  // ADD/SUB SP, #imm
        in.reads |= bit(13);
        in.writes |= bit(13);
      } else if ((h & 0xF600) == 0xB400) {  // PUSH/POP
        const bool pop = h & bit(11);
        std::uint16_t list = static_cast<std::uint16_t>(field(h, 0, 8));
        // Bit 8 adds one register beyond r0-r7: PC for POP, LR for PUSH. So 0xB510 is PUSH of r4
        // and lr, list 0x4010, 3 cycles; 0xBD10 is POP of r4 and pc, list 0x8010, 6 cycles.
        if (h & bit(8)) list |= static_cast<std::uint16_t>(pop ? bit(15) : bit(14));
        thumb_multiple(in, pop, 13, list, !pop, pop);
      } else {
        in.hazard = true;  // BKPT and later architectures' encodings
      }
      break;
    case 24:
    case 25:  // STMIA/LDMIA
      thumb_multiple(in, h & bit(11), field(h, 8, 3), static_cast<std::uint16_t>(field(h, 0, 8)),
                     false, true);
      break;
    case 26:
    case 27: {
      const unsigned cond = field(h, 8, 4);
      if (cond >= 0xE) {
        in.hazard = true;  // 0xDE undefined, 0xDF SWI
        in.cycles = 3;
        break;
      }
      in.cond = static_cast<std::uint8_t>(cond);
      in.reads |= kFlagsBit;
      // The cast to 8 bits extends the sign: 0xD1FE has an offset of -2 * 2 = -4, which cancels
      // the +4 of the pipeline, so it branches to itself.
      const std::int32_t off = static_cast<std::int8_t>(h & 0xFF) * 2;
      in.branch_imm = true;
      in.target = addr + 4 + static_cast<std::uint32_t>(off);
      in.writes_pc = true;
      in.cycles = 3;
      break;
    }
    case 28: {  // B
      // Moves bit 10 to the sign bit and back down to leave the signed offset times 2: 0xE7FE
      // gives -4, again a branch to itself.
      const std::int32_t off = (static_cast<std::int32_t>(h << 21) >> 20);
      in.branch_imm = true;
      in.target = addr + 4 + static_cast<std::uint32_t>(off);
      in.writes_pc = true;
      in.cycles = 3;
      break;
    }
    case 29:  // BLX suffix (ARMv5): undefined here, but Unicorn runs it
      in.trap = true;
      in.hazard = true;
      break;
    case 30:  // BL prefix
      in.writes |= bit(14);
      // The prefix leaves the upper part of the target in r14 for the suffix. As a hazard it ends
      // its block, so the two halves of a BL are decoded into separate blocks.
      in.hazard = true;
      break;
    case 31:  // BL suffix
      // The target is r14 plus the suffix's own offset, so it cannot be known from this halfword:
      // `branch_imm` stays false. r14 is then overwritten with the return address.
      in.reads |= bit(14);
      in.writes |= bit(14);
      in.writes_pc = true;
      in.cycles = 3;
      break;
  }
  return in;
}

}  // namespace sim::decode
