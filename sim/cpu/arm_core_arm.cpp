// The ARM instruction set of the ARMv4T, one function per family. PC reads
// as the instruction + 8 while one executes.
#include "cpu/arm_core.hpp"
#include "cpu/cost_model.hpp"
#include "cpu/decode.hpp"
#include "cpu/semantics.hpp"

namespace sim {

namespace {

using decode::bit;
using decode::field;

}  // namespace

// The operand b and the shifter carry c are worked out first, then the ALU runs once without
// touching the flags if this is an S-suffixed write of PC, since the CPSR then comes from the SPSR
// instead.
unsigned ArmCore::arm_data_processing(std::uint32_t w) {
  const unsigned op = field(w, 21, 4), rn = field(w, 16, 4), rd = field(w, 12, 4);
  const bool s = w & bit(20);
  // Seeded with the current C flag, because an immediate with no rotation leaves the carry as it
  // was and a logical operation with S would then write it back unchanged.
  bool c = arm::carry(cpsr_);
  std::uint32_t b;
  std::uint32_t a = r_[rn];
  if (w & bit(25)) {
    b = arm::rotated_immediate(w, c);
  } else {
    const unsigned rm = field(w, 0, 4), type = field(w, 5, 2);
    const bool by_reg = w & bit(4);
    std::uint32_t v = r_[rm];
    unsigned amount = field(w, 7, 5);
    if (by_reg) {
      // The register amount takes an extra cycle, in which PC has moved on.
      if (rm == 15) v += 4;
      if (rn == 15) a += 4;
      // Only the low byte counts, so amounts of 32 to 255 do reach the shifter; by_reg tells it
      // that 0 here means no shift, not one of the special immediate encodings.
      amount = r_[field(w, 8, 4)] & 0xFF;
    }
    b = arm::shift(v, type, amount, by_reg, c);
  }
  const bool restore = s && rd == 15;
  std::uint32_t out = 0;
  bool writes = false;
  arm::alu(op, a, b, c, s && !restore, cpsr_, out, writes);
  if (writes) {
    if (restore) {
      // The CPSR comes back before the branch, because write_pc() branches in the current state
      // and the restored T bit decides which that is.
      restore_spsr();
      write_pc(out);
    } else {
      set_result(rd, out);
    }
  } else if (restore) {  // a test with Rd = PC: the flags as usual
    // The first call withheld the flags on account of Rd = 15, but a test writes no result and
    // returns from nothing, so it runs again with them on.
    arm::alu(op, a, b, c, true, cpsr_, out, writes);
  }
  // 1S, +1I for a register-specified shift, +1S+1N to refill after PC.
  const bool test = (op & 0xC) == 0x8;
  // Opcodes 8 to 11 are the tests and never refill. An ADD into PC with a register-specified shift
  // costs 1 + 1 + 2 = 4.
  return 1 + ((w & bit(25)) == 0 && (w & bit(4)) ? 1 : 0) + (rd == 15 && !test ? 2 : 0);
}

unsigned ArmCore::arm_psr_transfer(std::uint32_t w) {
  const bool use_spsr = w & bit(22);
  if ((w & 0x0FBF0FFF) == 0x010F0000) {  // MRS
    const unsigned b = bank_of(mode());
    // Bank 0 (User and System) has no SPSR, so the read falls back to the CPSR.
    r_[field(w, 12, 4)] = use_spsr && b ? spsr_[b] : cpsr_;
    return 1;
  }
  std::uint32_t v;
  if ((w & 0x0FB0F000) == 0x0320F000) {  // MSR immediate
    bool c = false;
    v = arm::rotated_immediate(w, c);
  } else if ((w & 0x0FB0FFF0) == 0x0120F000) {  // MSR register
    v = r_[field(w, 0, 4)];
  } else {
    return undefined();  // the ARMv5 instructions of this space
  }
  write_psr(use_spsr, field(w, 16, 4), v);
  return 1;
}

// Writes the fields of `field_mask` (c, x, s, f: bits 0-3). The ARMv4T has
// flags and the control byte only; User mode writes the flags alone, and
// the T bit is never written here.
void ArmCore::write_psr(bool to_spsr, unsigned field_mask, std::uint32_t v) {
  std::uint32_t mask = 0;
  if (field_mask & 8) mask |= 0xF0000000u;
  if (field_mask & 1) mask |= 0x000000FFu;
  if (to_spsr) {
    // This path returns before the T bit is masked out, so a handler can set T in an SPSR and have
    // the exception return resume in Thumb.
    if (const unsigned b = bank_of(mode())) spsr_[b] = (spsr_[b] & ~mask) | (v & mask);
    return;
  }
  if (mode() == Mode::User) mask &= 0xF0000000u;
  mask &= ~psr::kThumb;
  // The mode bits may change here, so the write goes through set_cpsr(), which swaps the banked
  // registers.
  set_cpsr((cpsr_ & ~mask) | (v & mask));
  note_pending();  // an unmasked interrupt is taken before the next instruction
}

unsigned ArmCore::arm_multiply(std::uint32_t w) {
  const unsigned rd = field(w, 16, 4), rn = field(w, 12, 4), rs = field(w, 8, 4),
                 rm = field(w, 0, 4);
  const bool accumulate = w & bit(21), s = w & bit(20);
  const bool longmul = w & bit(23), is_signed = w & bit(22);
  // Taken before any result is written, since Rd or RdLo may be the same register as Rs.
  const unsigned m = multiplier_cycles(r_[rs], longmul && !is_signed);
  if (!longmul) {
    std::uint32_t out = r_[rm] * r_[rs];
    if (accumulate) out += r_[rn];
    set_result(rd, out);
    if (s) {
      arm::multiply_flags(out, false, cpsr_);
    }
    return (accumulate ? 2 : 1) + m;
  }
  std::uint64_t out;
  if (is_signed) {
    // Both operands are sign-extended before multiplying: 0xFFFFFFFF x 2 gives 0xFFFFFFFFFFFFFFFE
    // here, but 0x1FFFFFFFE in the unsigned form.
    out = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(r_[rm])) *
                                     static_cast<std::int32_t>(r_[rs]));
  } else {
    out = std::uint64_t{r_[rm]} * r_[rs];
  }
  // Both halves of the accumulator must be read before either is overwritten below.
  if (accumulate) out += (std::uint64_t{r_[rd]} << 32) | r_[rn];
  set_result(rn, static_cast<std::uint32_t>(out));
  set_result(rd, static_cast<std::uint32_t>(out >> 32));
  if (s) {
    arm::multiply_flags(out, true, cpsr_);
  }
  return (accumulate ? 3 : 2) + m;
}

unsigned ArmCore::arm_swap(std::uint32_t w) {
  const unsigned rn = field(w, 16, 4), rd = field(w, 12, 4), rm = field(w, 0, 4);
  const unsigned size = (w & bit(22)) ? 1 : 4;
  const std::uint32_t addr = r_[rn], value = r_[rm];
  std::uint32_t old = 0;
  // A failed load skips the store, and either abort leaves Rd unchanged.
  if (!load(addr, size, false, old) || !store(addr, size, value)) return 4 + data_abort();
  set_result(rd, old);
  return 4;
}

unsigned ArmCore::arm_single_transfer(std::uint32_t w) {
  const unsigned rn = field(w, 16, 4), rd = field(w, 12, 4);
  const bool pre = w & bit(24), up = w & bit(23), byte = w & bit(22);
  // Post-indexed forms write the base back whatever bit 21 says.
  const bool writeback = !pre || (w & bit(21)), is_load = w & bit(20);
  std::uint32_t offset = field(w, 0, 12);
  if (w & bit(25)) {
    bool c = arm::carry(cpsr_);
    offset = arm::shift(r_[field(w, 0, 4)], field(w, 5, 2), field(w, 7, 5), false, c);
  }
  const std::uint32_t base = r_[rn];
  const std::uint32_t moved = up ? base + offset : base - offset;
  const std::uint32_t addr = pre ? moved : base;
  const unsigned size = byte ? 1 : 4;
  const unsigned cycles = is_load ? (rd == 15 ? 5 : 3) : 2;
  if (is_load) {
    std::uint32_t v = 0;
    const bool ok = load(addr, size, false, v);
    // The base is written before the abort check, so it is updated even when the load aborts, and
    // before Rd, so a loaded base wins: LDR R1, [R1], #4 ends with the loaded word in R1.
    if (writeback) r_[rn] = moved;
    if (!ok) return cycles + data_abort();
    set_result(rd, v);
  } else {
    // The stored PC is read a cycle later than an operand.
    const std::uint32_t v = rd == 15 ? insn_addr_ + 12 : r_[rd];
    const bool ok = store(addr, size, v);
    // The value was read before this, so a store of its own base register stores the old base.
    if (writeback) r_[rn] = moved;
    if (!ok) return cycles + data_abort();
  }
  return cycles;
}

unsigned ArmCore::arm_halfword_transfer(std::uint32_t w) {
  const unsigned rn = field(w, 16, 4), rd = field(w, 12, 4), sh = field(w, 5, 2);
  const bool pre = w & bit(24), up = w & bit(23);
  const bool writeback = !pre || (w & bit(21)), is_load = w & bit(20);
  // The immediate is split into two nibbles: 1 in bits 8-11 and 4 in bits 0-3 make 0x14.
  const std::uint32_t offset =
      (w & bit(22)) ? (field(w, 8, 4) << 4 | field(w, 0, 4)) : r_[field(w, 0, 4)];
  const std::uint32_t base = r_[rn];
  const std::uint32_t moved = up ? base + offset : base - offset;
  const std::uint32_t addr = pre ? moved : base;
  const unsigned cycles = is_load ? (rd == 15 ? 5 : 3) : 2;
  if (is_load) {
    std::uint32_t v = 0;
    // sh is 1 for an unsigned halfword, 2 for a signed byte and 3 for a signed halfword.
    const bool ok = load(addr, sh == 2 ? 1 : 2, sh != 1, v);
    if (writeback) r_[rn] = moved;
    if (!ok) return cycles + data_abort();
    set_result(rd, v);
  } else {
    const std::uint32_t v = rd == 15 ? insn_addr_ + 12 : r_[rd];
    const bool ok = store(addr, 2, v);
    if (writeback) r_[rn] = moved;
    if (!ok) return cycles + data_abort();
  }
  return cycles;
}

unsigned ArmCore::arm_block_transfer(std::uint32_t w) {
  const unsigned rn = field(w, 16, 4);
  const bool pre = w & bit(24), up = w & bit(23), caret = w & bit(22);
  const bool writeback = w & bit(21), is_load = w & bit(20);
  const auto list = static_cast<std::uint16_t>(field(w, 0, 16));
  const std::uint32_t span = arm::arm7_block_span(list);
  const std::uint32_t base = r_[rn];
  Block b;
  // Registers go upwards from the lowest address whatever the direction: a decrement-before store
  // of three registers from 0x1000 starts at 0xFF4, which is also the new base.
  b.start = arm::block_start(up, pre, base, span);
  b.base_after = up ? base + span : base - span;
  b.list = list ? list : static_cast<std::uint16_t>(bit(15));
  b.rn = rn;
  b.load = is_load;
  b.writeback = writeback;
  // With ^, an LDM that includes PC restores the CPSR instead of using the User bank.
  b.user_bank = caret && !(is_load && (b.list & bit(15)));
  b.pc_stored = insn_addr_ + 12;
  b.own_list = list;
  const unsigned cycles = block_cycles(list, is_load);
  bool pc_loaded = false;
  if (!transfer_block(b, pc_loaded)) return cycles + data_abort();
  if (pc_loaded) {
    // Restored first, so that the branch follows the state being returned to.
    if (caret) restore_spsr();
    write_pc(r_[15]);
  }
  return cycles;
}

unsigned ArmCore::arm_bx(std::uint32_t w) {
  const std::uint32_t target = r_[field(w, 0, 4)];
  // T must be settled before write_pc(), which branches in the current state. BX PC at 0x8000
  // reads 0x8008, whose bit 0 is clear, and so stays in ARM.
  if (target & 1)
    cpsr_ |= psr::kThumb;
  else
    cpsr_ &= ~psr::kThumb;
  write_pc(target);
  return 3;
}

}  // namespace sim
