// How simulated instructions turn into processor cycles.
//
// Each translated block is costed once, from static decode, and charged as a
// whole when it starts; a register access inside it is timed at the start of
// its own instruction (the cycles of the instructions before it in the
// block, plus earlier bus stalls). Cycles become time at the CCLK of the
// clock tree; a clock change rebases the count, so the conversion is exact.
//
// The model, instruction by instruction (ARM7TDMI, one-cycle memory):
//   data processing 1 (+1 shift by register, +2 if it writes PC); MRS/MSR 1;
//   LDR 3 (5 into PC); STR 2; LDM n+2 (n+4 with PC); STM n+1; SWP 4;
//   B/BL/BX 3 (Thumb BL: 1 + 3); SWI and exception entry 3;
//   MUL 1+m, MLA 2+m, long multiplies 2+m / 3+m, charged with
//   m = multiply_cycles and settled from the operand.
// An instruction whose condition fails costs 1 S cycle (the block is charged
// as if it executed; fail_refund[i] is what the executor gives back), and a
// multiply's m is settled from its operand (multiplier_cycles()).
// RAM, boot ROM, the VIC and fast GPIO take no wait states. Flash, by MAMCR,
// with w = MAMTIM - 1 extra cycles per slow flash access:
//   0 (off):     every fetch +w, the two refill fetches after a jump +2w,
//                every literal load from flash +w;
//   1 (partial): entering a block (a non-sequential fetch) +w, literal
//                loads +w; sequential fetches hit the prefetch buffer;
//   2 (full):    entering a block +w, except a block that loops to itself
//                (its line stays in the branch-trail buffer); literal loads
//                hit the data buffer.
// A block entered sequentially (after a branch not taken, or a block that
// ended without one) gives back its entry wait.
// Every access to an APB peripheral adds apb_stall_pclk PCLK periods
// (rounded up to CCLK cycles) plus apb_stall_cclk CCLK cycles; with
// PCLK = CCLK/4 the default is 5 cycles.
#pragma once

#include <cstdint>
#include <vector>

#include "cpu/decode.hpp"

namespace sim {

struct CostSettings {
  unsigned apb_stall_pclk = 1;
  unsigned apb_stall_cclk = 1;
  unsigned multiply_cycles = 2;  // the m of the multiply timings (1..4 on the chip)
};

struct FlashTiming {
  unsigned mamcr = 0;   // MAM mode 0, 1, 2
  unsigned mamtim = 7;  // flash access time in CCLK cycles (reset value)
};

struct BlockCost {
  std::uint32_t total = 0;
  std::uint32_t entry_wait = 0;            // part of total: the non-sequential first fetch
  std::vector<std::uint32_t> before;       // cycles of the instructions before each one
  std::vector<std::uint32_t> fail_refund;  // cycles saved if the instruction's condition fails
};

// The multiplier-array cycles m (1-4) of a multiply whose early-terminating
// operand is `rs`: the core stops once the remaining bits are all zeros (or,
// signed, all ones).
constexpr unsigned multiplier_cycles(std::uint32_t rs, bool unsigned_only) {
  for (unsigned m = 1; m < 4; ++m) {
    const std::uint32_t top = rs >> (8 * m);
    if (top == 0 || (!unsigned_only && top == (0xFFFFFFFFu >> (8 * m)))) return m;
  }
  return 4;
}

BlockCost block_cost(const std::vector<decode::Insn>& insns, bool in_flash, bool self_loop,
                     const FlashTiming& flash, const CostSettings& settings);

std::uint32_t apb_stall_cycles(std::uint32_t cclk_hz, std::uint32_t pclk_hz,
                               const CostSettings& settings);

}  // namespace sim
