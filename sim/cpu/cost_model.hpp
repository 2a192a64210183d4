// How simulated instructions turn into processor cycles: the settings of
// the timing model and the arithmetic the core and the executor share.
//
// The core counts each instruction's ARM7TDMI cycles with one-cycle memory
// (S, N and I cycles each 1): data processing 1 (+1 shift by register, +2
// if it writes PC); MRS/MSR 1; LDR 3 (5 into PC); STR 2; LDM n+2 (n+4 with
// PC); STM n+1; SWP 4; B/BL/BX 3; SWI and exception entry 3; MUL 1+m, MLA
// 2+m, long multiplies 2+m / 3+m with m from the operand
// (multiplier_cycles()); a failed condition 1 S cycle. The executor adds
// the wait states of the accesses: flash by MAMCR with w = MAMTIM - 1 (see
// Executor::flash_fetch_wait), and every access to an APB peripheral
// apb_stall_pclk PCLK periods (rounded up to CCLK cycles) plus
// apb_stall_cclk CCLK cycles; with PCLK = CCLK/4 the default is 5 cycles.
#pragma once

#include <cstdint>
#include <vector>

#include "cpu/decode.hpp"

namespace sim {

struct CostSettings {
  unsigned apb_stall_pclk = 1;
  unsigned apb_stall_cclk = 1;
};

struct FlashTiming {
  unsigned mamcr = 0;   // MAM mode 0, 1, 2
  unsigned mamtim = 7;  // flash access time in CCLK cycles (reset value)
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

std::uint32_t apb_stall_cycles(std::uint32_t cclk_hz, std::uint32_t pclk_hz,
                               const CostSettings& settings);

}  // namespace sim
