// Poll loops over a few blocks: a wait that tests a level in one block and
// the time in the next (a time-out, an edge count) jumps to the next edge
// or its time-out like a one-block poll loop (poll_skip.hpp).
//
// The rule. A cycle of at most `kMaxBlocks` translated blocks, entered at a
// head block (the target of a backward branch that ends a block), each
// ending in a branch with a known target and none storing, is skipped when
// two iterations in a row
//   - went through the same blocks at the same cycle offsets, reading
//     peripheral registers at the same offsets, only Stable or TimeVarying
//     ones, with no event, exception or write between them,
//   - started with the flash buffers in the same state, and
//   - started with the same values in every register (and the flags) that
//     the cycle reads before writing it.
// Then each further iteration is a function of those values and of what it
// reads. As the poll skipper does for a counter, iterations are probed by
// interpreting the blocks on a copy of the registers with every read at the
// time it would happen (block_interpreter.hpp): an iteration stays when every
// block's branch goes to the next block of the cycle, the last back to the
// head, with the same conditions as the first and the registers it reads
// first as they were; it leaves when a branch goes elsewhere. An exponential
// probe and a binary search find the first that leaves (values read at the
// probes must never decrease, and the values each block compares before its
// branch must move one way only, else the jump stops short of where they do
// not: an elapsed time that wraps past its limit leaves only for a moment),
// no further than the last iteration that starts at or before the next event
// and the run's end. The CPU lands at that iteration's start with the
// registers the iteration before it left, and runs it.
//
// Watching costs a look at every block start: a watch whose iterations do
// not repeat `kMaxMisses` times in a row (a loop that computes) pauses for an
// interval that doubles each time, and is short again after a jump.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/peripheral.hpp"
#include "cpu/block_cache.hpp"
#include "cpu/poll_skip.hpp"

namespace sim {

class PollCycle {
 public:
  static constexpr unsigned kMaxBlocks = 4;

  struct Jump {
    std::uint64_t cycles;        // to add
    std::uint64_t iterations;    // jumped over
    std::uint64_t instructions;  // they executed
    std::uint32_t regs[17];      // r0-r14 and [16] the CPSR at the landing
  };

  // Whether at_block() has anything to do at `b` (most blocks: no).
  bool watches(const BlockInfo& b, std::uint64_t cycles) const {
    if (cycles < hold_until_) return false;
    return b.ends_backward || watching_ || b.addr == head_ || b.insns.empty();
  }

  // The cycle from which watches() may hold for a block of none of the
  // shapes it looks for (BlockInfo::plain), and for one that ends backward.
  std::uint64_t plain_watch_from() const {
    return watching_ || head_ != 0 ? hold_until_ : ~std::uint64_t{0};
  }
  std::uint64_t backward_watch_from() const { return hold_until_; }

  // At a block start with nothing due or to take; `events` counts the events
  // run so far, `fetch` is the flash buffer state.
  std::optional<Jump> at_block(const BlockInfo& b, std::uint64_t cycles, std::uint64_t events,
                               std::uint32_t fetch, SkipEnv& env);
  void note_read(Peripheral::ReadKind kind, std::uint64_t cycles);
  void note_write() { clean_ = false; }
  // Something broke the sequence of blocks (an exception, a stop, a write
  // from outside): watch afresh.
  void interrupt() {
    head_ = 0;
    watching_ = false;
    recorded_ = false;
    seq_.clear();
  }
  // A new run, blocks dropped, or the cycle counter rebased.
  void restart() {
    interrupt();
    hold_until_ = 0;
  }

 private:
  static constexpr unsigned kMaxReads = 4;
  struct Step {
    const BlockInfo* block;
    std::uint64_t offset;  // cycles into the iteration
    std::array<std::uint64_t, kMaxReads> reads{};
    unsigned count = 0;
    bool operator==(const Step&) const = default;
  };
  enum class Outcome { Stay, Exit, Unknown };
  struct Probe {
    Outcome outcome = Outcome::Unknown;
    std::uint32_t r[17] = {};
    std::uint64_t path = 0;
    std::array<std::uint32_t, kMaxBlocks * kMaxReads> values{};
    unsigned reads = 0;
    // The operands of each block's last compare before its branch.
    std::array<std::uint32_t, 2 * kMaxBlocks> compared{};
    unsigned compares = 0;
  };

  static constexpr unsigned kMaxMisses = 4;
  static constexpr std::uint64_t kMinInterval = 1u << 12, kMaxInterval = 1u << 22;

  std::optional<Jump> at_head(const BlockInfo& b, std::uint64_t cycles, std::uint32_t fetch,
                              SkipEnv& env);
  bool missed(std::uint64_t cycles);
  std::uint32_t live_in() const;
  Probe probe(std::uint64_t k, SkipEnv& env) const;
  std::optional<Jump> search(std::uint64_t cycles, const std::uint32_t (&now)[17], SkipEnv& env);
  bool rising(const Probe& a, const Probe& b);

  std::uint32_t head_ = 0;  // address of the head block (0: none yet)
  bool head_thumb_ = false;
  bool watching_ = false;  // an iteration is being recorded
  bool clean_ = true;
  std::uint64_t events_ = 0;
  std::uint64_t start_ = 0;  // cycles at the recorded iteration's start
  std::uint32_t regs_[17] = {};
  std::uint32_t fetch_ = 0;
  std::vector<Step> seq_;
  // The iteration before, complete.
  bool recorded_ = false;
  std::vector<Step> last_seq_;
  std::uint64_t last_period_ = 0;
  std::uint32_t last_regs_[17] = {};
  std::uint32_t last_fetch_ = 0;
  std::uint64_t period_ = 0;
  std::uint32_t live_ = 0;
  std::array<int, 2 * kMaxBlocks> direction_{};  // of each compared value over a search
  // Iterations in a row that did not repeat, and the watch's back-off.
  unsigned misses_ = 0;
  std::uint64_t hold_until_ = 0, interval_ = kMinInterval;
};

}  // namespace sim
