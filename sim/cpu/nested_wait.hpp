// Nested waits: a poll loop run again and again by an outer loop that counts
// (a long wait made of 1 ms waits) is jumped over whole outer rounds at once.
//
// The shape. An inner block L is a poll loop on a TimeVarying register
// (poll_skip.hpp: the poll skipper jumps within each of its waits). From
// L's exit, at most `kMaxPathBlocks` blocks lead back to L's start, each
// ending in a branch with a known target, with no store and no conditional
// instruction but that branch (their reads may be Stable or TimeVarying,
// their multiplies MUL/MLA). One outer round: L entered from elsewhere, its
// rounds, the path back.
//
// The watch. At every block start the rounds are watched: L's period and
// read times in its first round, the path's blocks, their start times and
// read times after L's exit, and the time from the path's start to L's next
// entry. Outer rounds in a row with the same of all this, no event between
// them, no exception, no write or read with a side effect, the same flash
// buffer state at each entry, and registers (all but those L writes, the
// flags among them) that step by the same amount every round, make a chain.
// The rounds' lengths vary (each wait ends at the first poll after its
// deadline, so the phase between the polls and the clock drifts); they
// must repeat with a period of m <= `kMaxPeriod` rounds over the whole chain,
// seen at least twice.
//
// The prediction: round k's start and length follow from the period, its
// registers step on; its wait leaves L at the poll that the round's length
// gives.
//
// The proof, by running rounds on a copy of the registers at the times
// predicted for them (block_interpreter.hpp): L's first round and the two
// before and at the exit it should leave at (staying, the same conditions,
// values not going back, then leaving), the path's blocks in turn (reads at
// their times, each branch going where it went while watched) and landing
// with the registers the next round must start from. This is done for the
// first 2m rounds of the jump, for `kSamples` rounds spread over it and for
// its last, whose result is the state the CPU lands in. That is exact when
// the counter counts on uniformly over the window (a free-running timer;
// anything else fails the proof at a sample, almost surely, but is not ruled
// out between them). What cannot vary is settled without probes: each path
// branch that compares values of the loop's own (not read) is solved for
// the round at which it first goes the other way, as counting loops do
// (counting_loop.hpp), and each multiply's operand for the round at which
// its cost changes; the jump stops before either, and before the next event
// and the run's end: it lands at the start of L's entry of a round whose
// start is at or before both. The CPU then runs on from there.
//
// A failed proof waits longer each time before trying again; a jump too
// short to be worth the proof is not tried. A poll loop whose way back is
// long pauses the watch for an interval that doubles each time (busy code
// pays next to nothing) and is short again after a jump.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/peripheral.hpp"
#include "cpu/block_cache.hpp"
#include "cpu/poll_skip.hpp"

namespace sim {

class NestedWait {
 public:
  static constexpr unsigned kMaxPathBlocks = 6, kMaxPeriod = 128, kSamples = 32;
  static constexpr std::uint64_t kMinJump = 64;  // rounds

  struct Jump {
    std::uint64_t cycles;        // to add
    std::uint64_t rounds;        // outer rounds jumped over
    std::uint64_t instructions;  // they executed
    std::uint32_t regs[17];      // r0-r14 and [16] the CPSR at the landing
  };

  // Whether at_block() has anything to do at `b` (most blocks: no; with the
  // chain dropped, only a poll loop's).
  bool watches(const BlockInfo& b, std::uint64_t cycles) const {
    return cycles >= hold_until_ &&
           (b.loop_candidate || &b == inner_ || (inner_ && phase_ != Phase::Idle));
  }

  // The cycle from which watches() may hold for a block that is no loop
  // candidate (BlockInfo::plain).
  std::uint64_t plain_watch_from() const { return inner_ ? hold_until_ : ~std::uint64_t{0}; }

  // At a block start with nothing due or to take, before the poll skipper
  // looks. `repeated`: the block that ran last was `b`; `events` counts the
  // events run so far, `fetch` the flash buffer state.
  std::optional<Jump> at_block(const BlockInfo& b, bool repeated, std::uint64_t cycles,
                               std::uint64_t events, std::uint32_t fetch, SkipEnv& env);

  // A peripheral access made by the CPU.
  void note_read(Peripheral::ReadKind kind, std::uint64_t cycles);
  void note_write() { clean_ = false; }

  // Something broke the sequence of blocks (an exception, a stop, a write
  // from outside): watch afresh.
  void interrupt() {
    inner_ = nullptr;
    drop_chain();
  }
  // A new run, blocks dropped, or the cycle counter rebased.
  void restart() {
    interrupt();
    hold_until_ = 0;
  }

  std::uint64_t proofs_failed() const { return failed_; }

 private:
  static constexpr unsigned kMaxReads = 4;
  struct Reads {
    std::array<std::uint64_t, kMaxReads> at{};  // cycles after the block's start
    unsigned count = 0;
    bool operator==(const Reads&) const = default;
  };
  struct PathBlock {
    const BlockInfo* block;
    std::uint64_t offset;  // cycles after the path's start
    Reads reads;
    bool operator==(const PathBlock&) const = default;
  };
  // What every outer round of a chain repeats.
  struct Shape {
    std::uint64_t period = 0;  // of L's rounds
    Reads inner_reads;         // in L's first round
    std::vector<PathBlock> path;
    std::uint64_t back = 0;  // cycles from the path's start to L's next entry
    bool operator==(const Shape&) const = default;
  };
  struct Entry {
    std::uint64_t at;     // cycles at L's entry
    std::uint32_t r[17];  // registers there, [16] the CPSR
  };
  enum class Phase { Idle, Inner, Path };

  // A round run on a copy: from the registers at its start to those at the
  // next round's start.
  struct Round {
    bool ok = false;
    std::uint32_t r[17] = {};
    // Each conditional path branch on the loop's own values: its compare.
    struct Branch {
      unsigned cond;
      bool add;
      std::uint32_t a, b;
    };
    std::vector<Branch> branches;
    std::vector<std::uint32_t> multiplier_operands;
  };

  void drop_chain() {
    entries_.clear();
    shape_known_ = false;
    phase_ = Phase::Idle;
  }
  std::optional<Jump> entered(std::uint64_t cycles, std::uint32_t fetch, SkipEnv& env);
  std::optional<Jump> try_jump(SkipEnv& env);
  Round run_round(const std::uint32_t (&start)[17], std::uint64_t at, std::uint64_t exit_after,
                  SkipEnv& env) const;
  std::uint32_t free_mask() const;  // registers (bit 16: flags) that need not step

  const BlockInfo* inner_ = nullptr;
  Phase phase_ = Phase::Idle;
  bool clean_ = true;
  std::uint64_t events_ = 0;
  std::uint32_t fetch_ = 0;
  Shape shape_, current_;
  bool shape_known_ = false;
  std::uint64_t path_start_ = 0;
  std::vector<Entry> entries_;
  std::vector<std::uint64_t> lengths_;  // of the chain's rounds
  std::uint64_t hold_ = 0, wait_ = 0;   // rounds to wait after a failed proof
  // After a poll loop whose way back was long: no watch before hold_until_.
  static constexpr std::uint64_t kMinInterval = 1u << 12, kMaxInterval = 1u << 22;
  std::uint64_t hold_until_ = 0, interval_ = kMinInterval;
  std::uint64_t failed_ = 0;
};

}  // namespace sim
