// The Thumb instruction set of the ARMv4T, by format. PC reads as the
// instruction + 4 while one executes (word-aligned for PC-relative loads
// and ADD).
#include "cpu/arm_core.hpp"
#include "cpu/cost_model.hpp"
#include "cpu/decode.hpp"
#include "cpu/semantics.hpp"

namespace sim {

namespace {

using decode::field;

// The data-processing opcodes the Thumb formats map to.
enum Op : unsigned { kAnd = 0, kEor = 1, kSub = 2, kRsb = 3, kAdd = 4, kAdc = 5, kSbc = 6 };
enum Op2 : unsigned { kTst = 8, kCmp = 10, kCmn = 11, kOrr = 12, kMov = 13, kBic = 14, kMvn = 15 };

}  // namespace

// Format 5: ADD, CMP, MOV on any register, and BX.
unsigned ArmCore::thumb_hi_reg(std::uint16_t h) {
  const unsigned op = field(h, 8, 2), rs = field(h, 3, 4);
  const unsigned rd = field(h, 0, 3) | (field(h, 7, 1) << 3);
  const std::uint32_t b = r_[rs];
  switch (op) {
    case 0: set_result(rd, r_[rd] + b); return rd == 15 ? 3 : 1;
    case 1: {
      std::uint32_t out = 0;
      bool writes = false;
      arm::alu(kCmp, r_[rd], b, arm::carry(cpsr_), true, cpsr_, out, writes);
      return 1;
    }
    case 2: set_result(rd, b); return rd == 15 ? 3 : 1;
    default:
      if (h & 0x80) return undefined();  // BLX register (ARMv5)
      if (b & 1) {
        cpsr_ |= psr::kThumb;
      } else {
        cpsr_ &= ~psr::kThumb;
      }
      write_pc(b);
      return 3;
  }
}

// Format 13 and 14: SP adjustment, PUSH and POP; the rest is undefined.
unsigned ArmCore::thumb_misc(std::uint16_t h) {
  if ((h & 0xFF00) == 0xB000) {
    const std::uint32_t imm = (h & 0x7F) * 4;
    r_[13] = (h & 0x80) ? r_[13] - imm : r_[13] + imm;
    return 1;
  }
  if ((h & 0xF600) != 0xB400) return undefined();  // BKPT and the later encodings
  const bool pop = h & 0x800;
  auto list = static_cast<std::uint16_t>(h & 0xFF);
  if (h & 0x100) list = static_cast<std::uint16_t>(list | (pop ? 0x8000 : 0x4000));
  const std::uint32_t span = arm::arm7_block_span(list);
  Block b;
  b.start = pop ? r_[13] : r_[13] - span;
  b.base_after = pop ? r_[13] + span : r_[13] - span;
  b.list = list ? list : 0x8000;
  b.own_list = list;
  b.rn = 13;
  b.load = pop;
  return thumb_transfer(b);
}

// Format 15: LDMIA/STMIA Rb!, {list}.
unsigned ArmCore::thumb_block(std::uint16_t h) {
  const unsigned rb = field(h, 8, 3);
  const auto list = static_cast<std::uint16_t>(h & 0xFF);
  const std::uint32_t span = arm::arm7_block_span(list);
  Block b;
  b.start = r_[rb];
  b.base_after = r_[rb] + span;
  b.list = list ? list : 0x8000;
  b.own_list = list;
  b.rn = rb;
  b.load = h & 0x800;
  return thumb_transfer(b);
}

// What PUSH/POP and LDMIA/STMIA share: write-back, no user bank, a stored PC
// at the instruction + 6, and a loaded PC taken without a change of state
// (the ARMv4T's rule).
unsigned ArmCore::thumb_transfer(Block& b) {
  b.writeback = true;
  b.user_bank = false;
  b.pc_stored = insn_addr_ + 6;
  const unsigned cycles = block_cycles(b.own_list, b.load);
  bool pc_loaded = false;
  if (!transfer_block(b, pc_loaded)) return cycles + data_abort();
  if (pc_loaded) write_pc(r_[15]);
  return cycles;
}

// Formats 16-19: conditional branch and SWI, branch, the two BL halves.
unsigned ArmCore::thumb_branch(std::uint16_t h) {
  switch (h >> 11) {
    case 26:
    case 27: {
      const unsigned cond = field(h, 8, 4);
      if (cond == 0xE) return undefined();
      if (cond == 0xF) return swi();
      if (!arm::condition_passes(cond, cpsr_)) return 1;
      write_pc(insn_addr_ + 4 + (arm::sign_extend(h & 0xFF, 8) << 1));
      return 3;
    }
    case 28: write_pc(insn_addr_ + 4 + (arm::sign_extend(h & 0x7FF, 11) << 1)); return 3;
    case 30:  // BL prefix: LR = PC + the high part of the offset
      r_[14] = insn_addr_ + 4 + (arm::sign_extend(h & 0x7FF, 11) << 12);
      return 1;
    case 31: {  // BL suffix: jump to LR + the low part, LR = the return address
      const std::uint32_t target = r_[14] + ((h & 0x7FFu) << 1);
      r_[14] = (insn_addr_ + 2) | 1;
      write_pc(target);
      return 3;
    }
    default: return undefined();  // 29: the ARMv5 BLX suffix
  }
}

}  // namespace sim
