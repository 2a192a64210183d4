// Whether an ARMv4T instruction can store to memory (a few that cannot count
// too: LDRH and the multiplies share STRH's encoding space). The comparisons
// with Unicorn look at memory after those, and at all of it when a run ends:
// a stray write elsewhere still shows, at its run's end.
#pragma once

#include <cstdint>

namespace difftest {

inline bool may_store(std::uint32_t w, bool thumb) {
  if (thumb) {
    if ((w & 0xF000) == 0x5000) return ((w >> 9) & 7) < 3;                      // STR/STRH/STRB reg
    if ((w & 0xE000) == 0x6000 || (w & 0xE000) == 0x8000) return !(w & 0x800);  // imm, SP
    return (w & 0xFE00) == 0xB400 || (w & 0xF800) == 0xC000;                    // PUSH, STMIA
  }
  const std::uint32_t op = (w >> 25) & 7;
  if (op >= 2 && op <= 4) return !(w & (1u << 20));  // STR, STM
  return op == 0 && (w & 0x90) == 0x90;              // SWP, STRH (and the multiplies)
}

}  // namespace difftest
