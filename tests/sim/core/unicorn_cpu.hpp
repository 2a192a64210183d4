// The ARM7TDMI-S core: Unicorn's ARM emulator with an ARMv4T core model, and
// the exception model of the ARM7TDMI done here, since Unicorn only reports
// the events:
//
//   exception        vector mode  I F  LR (ARM / Thumb)     return
//   reset            0x00   SVC   1 1  -                    -
//   undefined        0x04   UND   1 -  insn+4 / insn+2      MOVS PC,LR
//   SWI              0x08   SVC   1 -  insn+4 / insn+2      MOVS PC,LR
//   prefetch abort   0x0C   ABT   1 -  insn+4 / insn+4      SUBS PC,LR,#4
//   data abort       0x10   ABT   1 -  insn+8 / insn+8      SUBS PC,LR,#8
//   IRQ              0x18   IRQ   1 -  next+4 / next+4      SUBS PC,LR,#4
//   FIQ              0x1C   FIQ   1 1  next+4 / next+4      SUBS PC,LR,#4
//
// Entry is always in ARM state with SPSR = the old CPSR. Writing the CPSR
// with a new mode switches Unicorn's banked registers, so an entry is: read
// CPSR, write CPSR, write SPSR and LR (now the new mode's), set PC.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>

#include "cpu/modes.hpp"

namespace sim {

class Cpu {
 public:
  Cpu();
  ~Cpu();
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  uc_engine* uc() const { return uc_; }

  std::uint32_t reg(unsigned n) const;  // r0-r15 of the current mode
  // The registers in `mask` (bit n: rn, bit 16: CPSR) into out[n] and
  // out[16], in one call into the engine (each call has a fixed cost).
  static constexpr std::uint32_t kCpsrBit = 1u << 16;
  void read_regs(std::uint32_t mask, std::uint32_t (&out)[17]) const;
  void set_reg(unsigned n, std::uint32_t v);
  std::uint32_t cpsr() const;
  void set_cpsr(std::uint32_t v);
  bool thumb() const { return cpsr() & psr::kThumb; }
  // PC with bit 0 set in Thumb state: what uc_emu_start needs.
  std::uint32_t resume_address() const;
  // Sets PC and the T bit from bit 0 of `addr`.
  void jump(std::uint32_t addr);

  std::uint32_t banked_sp(Mode m) const;
  std::uint32_t banked_lr(Mode m) const;
  std::uint32_t spsr(Mode m) const;  // 0 for User and System, which have none

  // Enters an exception (table above) with the given link value.
  void enter(Exception e, std::uint32_t lr);

  // The register state of a hardware reset: SVC, ARM, IRQ and FIQ masked,
  // PC 0, general registers 0.
  void reset();

 private:
  std::uint32_t banked(Mode m, int reg) const;

  uc_engine* uc_ = nullptr;
};

}  // namespace sim
