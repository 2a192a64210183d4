// Counting loops (delays): fast-forwarded by proving how they count.
//
// The rule. A cycle of at most `kMaxBlocks` translated blocks, seen twice in
// a row at block boundaries with the same cycles per iteration, is skipped
// when
//   - every instruction is one of MOV/MVN, ADD/SUB/RSB, CMP/CMN with an
//     immediate or an unshifted register operand (Thumb: their forms, with
//     ADD/SUB SP and ADD Rd, SP/PC), LDR/STR of a word at an immediate offset
//     without write-back, or a branch ending a block; MOVS/MVNS (which keep
//     C and V), carries, shifts and multiplies are not;
//   - nothing but the one conditional branch that leaves the loop is
//     conditional, and that branch reads flags set earlier in the same
//     iteration (the iteration starts at the block holding it);
//   - every load and store is at an address that stays put, in RAM (loads
//     may also read constants from flash or the boot block), and no store
//     hits the loop's own code.
// One iteration is interpreted symbolically from the state at its start:
// each register and RAM word is a value `x + c` of one start value x (or a
// constant). A start value is only used where the iteration maps it to
// itself plus a step s (so every iteration k sees x0 + s*k: the steps are
// proven, not guessed). Addresses, and the second of two start values added
// or subtracted (a bound or step in a register), are taken at their value
// now, on condition that they step by 0. Everything else the iteration
// writes is then a known function of k.
//
// The exit. The branch's flags come from a compare (CMP/CMN/ADDS/SUBS/RSBS)
// of a stepping value with an invariant one. For EQ/NE the first iteration
// whose outcome differs is solved modulo 2^32. For the orderings (CS/CC/HI/
// LS unsigned, GE/LT/GT/LE signed) the outcome is monotone while the stepping
// value does not wrap in that ordering's range, so a binary search over the
// iterations before the wrap finds the first change; with none there, the
// skip stops at the wrap and the CPU runs across it. Other conditions and
// compares of two stepping values are not taken.
//
// The jump. The CPU jumps over whole iterations: up to the first that leaves
// the loop, and no further than the last whose boundaries all fall before the
// next event (and, for the run's end, whose whole iteration does): events run
// and interrupts are taken at block boundaries, so at the same instants. The
// registers and RAM words of the landing iteration's start and the flags of
// the compare before it are written; the rest of the CPSR is unchanged. A
// loop with a stepping value that breaks none of this has constant cycles per
// iteration: no conditional instruction, no peripheral access (so no APB
// stall), the same path and the same entries every time.
//
// Watching is sampled as the idle-loop watch does: from a boundary once an
// interval has passed, for at most `kWatchBlocks` blocks; the interval
// doubles with each watch that finds nothing and is short again after a skip.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "cpu/block_cache.hpp"
#include "cpu/memory_map.hpp"

namespace sim {

// With a(k) = a0 + sa*k and b(k) = b0 + sb*k (mod 2^32): how many k from 0 on
// certainly give `cond` on the flags of a(k) - b(k) (of a(k) + b(k) if `add`)
// the outcome it has at k = 0 (UINT64_MAX / 4: all); nullopt when that
// cannot be proven (both step, or a condition other than Z and the
// orderings). The first k counted out is where the outcome changes, or
// where the stepping value wraps in the ordering's range.
std::optional<std::uint64_t> first_condition_change(unsigned cond, bool add, std::uint32_t a0,
                                                    std::uint32_t sa, std::uint32_t b0,
                                                    std::uint32_t sb);

// The state of one iteration's start, as the jump leaves it.
struct CountingLanding {
  struct Reg {
    unsigned n;
    std::uint32_t value;
  };
  struct Word {
    std::uint32_t addr, value;
  };
  std::vector<Reg> regs;
  std::vector<Word> words;
  std::uint32_t nzcv = 0;  // bits 31:28
};

class CountingLoop {
 public:
  // `blocks` in iteration order, the first holding the exit; `regs` r0-r14
  // and [16] the CPSR, at the start of the first block.
  static std::optional<CountingLoop> prove(const std::vector<const BlockInfo*>& blocks,
                                           const std::uint32_t (&regs)[17], const MemoryMap& mem);

  // Iterations from now on that certainly stay in the loop.
  std::uint64_t stays() const { return stays_; }
  // The state at the start of iteration `k` (k >= 1).
  CountingLanding landing(std::uint64_t k) const;

  struct Sym {
    int base;  // kConst, a register (0-14) or kWord + index of a RAM word
    std::uint32_t c;
    bool operator==(const Sym&) const = default;
  };
  static constexpr int kConst = -1, kWord = 16;
  struct Compare {
    bool add;  // flags of a + b (CMN, ADDS); else of a - b
    Sym a, b;
  };
  struct Word {
    std::uint32_t addr, start;
    Sym now;
  };

 private:
  std::uint32_t value(const Sym& s, std::uint64_t k) const;
  std::uint32_t start(int base) const;
  std::uint32_t step(int base) const;
  std::uint32_t flags(const Compare& c, std::uint64_t k) const;
  bool stays_at(std::uint64_t k) const;
  std::optional<std::uint64_t> first_exit() const;

  std::uint32_t regs_[15] = {};
  Sym final_[15] = {};
  std::vector<Word> words_;
  Compare exit_{}, last_{};  // the compare the branch reads; the last of the iteration
  unsigned cond_ = 0xE;
  bool stay_if_passes_ = true;
  std::uint64_t stays_ = 0;
};

// Finds candidate cycles at sampled block boundaries.
class CountingLoopWatch {
 public:
  static constexpr unsigned kMaxBlocks = 4, kWatchBlocks = 3 * kMaxBlocks + 2;
  static constexpr std::uint64_t kMinInterval = 1u << 12, kMaxInterval = 1u << 22;

  struct Cycle {
    std::vector<const BlockInfo*> blocks;  // from the block holding the exit
    std::uint64_t period;                  // cycles per iteration
    std::uint64_t last_sync;               // cycles into an iteration of its last boundary
  };

  bool watching() const { return watching_; }
  std::uint64_t next_sample() const { return next_sample_; }

  // At a block boundary with nothing to stop or take there.
  std::optional<Cycle> at_block(const BlockInfo* b, std::uint64_t cycles);

  void skipped(std::uint64_t cycles) { stop(cycles, kMinInterval); }
  void gave_up(std::uint64_t cycles) { stop(cycles, std::min(interval_ * 2, kMaxInterval)); }
  // Something broke the sequence of blocks (an exception, a write from outside).
  void interrupt(std::uint64_t cycles) {
    if (watching_) stop(cycles, interval_);
  }
  // A new run, or the cycle counter was rebased.
  void restart() {
    watching_ = false;
    next_sample_ = 0;
    seen_.clear();
  }

 private:
  struct Seen {
    const BlockInfo* block;
    std::uint32_t addr, size;
    std::uint64_t cycles;
    bool operator==(const Seen& o) const {
      return block == o.block && addr == o.addr && size == o.size;
    }
  };
  void stop(std::uint64_t cycles, std::uint64_t interval) {
    interval_ = interval;
    watching_ = false;
    next_sample_ = cycles + interval_;
    seen_.clear();
  }

  bool watching_ = false;
  std::uint64_t next_sample_ = 0;
  std::uint64_t interval_ = kMinInterval;
  std::vector<Seen> seen_;
};

}  // namespace sim
