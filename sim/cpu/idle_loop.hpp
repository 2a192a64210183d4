// Idle loops over several blocks: fast-forwarded when the whole state repeats.
//
// The rule. A loop that spans several translated blocks (a key wait that
// calls a function which pushes and pops registers) is skipped when
//   - the same block is entered twice with the same r0-r14, CPSR and RAM,
//   - no event ran between the two entries,
//   - every peripheral access between them was a Stable read (no write, no
//     read with a side effect, no counter), and
//   - no exception, clock change or write from outside came between them.
// The iteration is then a function of that state and of values that stay
// put until the next event, so every further iteration repeats it, in the
// same cycles. The CPU jumps ahead by whole iterations, to the first whose
// last block entry or register read falls at or after the next event (or
// the one the run's end falls in), and runs on from there: nothing to write back, the state is
// the one it has. A store that writes back what was there (the push of a
// call and its pop) leaves the RAM as it was, so it is no obstacle.
//
// Watching needs the slow path on every block, so it is done by samples: a
// watch starts at a block boundary once an interval has passed since the
// last one ended (and at the start of every run), anchors at the first block
// it sees, anchors again each time that block comes back with another state,
// and gives up after `kMaxBlocks` blocks without a repeat. The interval
// doubles with each watch that gives up (busy code pays next to nothing) and
// is short again after a skip (an idle loop woken by an interrupt is found
// again soon after the handler returns).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "cpu/memory_map.hpp"

namespace sim {

class IdleLoopWatch {
 public:
  static constexpr unsigned kMaxBlocks = 128;
  static constexpr std::uint64_t kMinInterval = 1u << 12, kMaxInterval = 1u << 22;

  struct State {
    std::array<std::uint32_t, 15> regs{};
    std::uint32_t cpsr = 0;
    std::uint32_t fetch = 0;  // what the flash's buffers hold, as far as it times fetches
    bool operator==(const State&) const = default;
  };
  struct Loop {
    std::uint64_t period;     // cycles per iteration
    std::uint64_t last_sync;  // cycles into an iteration of its last boundary or register read
  };

  // Iterations to jump over from an iteration starting at `now` so that no
  // boundary or register read of a skipped one reaches `target` (cycles).
  static std::uint64_t iterations_before(std::uint64_t target, std::uint64_t now, const Loop& l) {
    if (target == UINT64_MAX) return UINT64_MAX / 4 / l.period;
    if (target <= now + l.last_sync) return 0;
    return (target - now - l.last_sync + l.period - 1) / l.period;
  }

  // Whether every block boundary should be shown to at_block() now.
  bool watching() const { return watching_; }
  std::uint64_t next_sample() const { return next_sample_; }

  // At a block boundary (`pc` with the Thumb bit), after due events ran, with
  // no stop and no interrupt to take. `events` counts the events run so far.
  template <typename ReadState>
  std::optional<Loop> at_block(std::uint32_t pc, std::uint64_t cycles, std::uint64_t events,
                               const std::uint8_t* ram, ReadState&& read_state) {
    if (!watching_) {
      if (cycles < next_sample_) return std::nullopt;
      watching_ = true;
      blocks_ = 0;
      anchor(pc, cycles, events, nullptr, read_state());
      return std::nullopt;
    }
    if (pc == pc_ && cycles == start_) return std::nullopt;  // the same boundary again
    if (++blocks_ > kMaxBlocks) {
      give_up(cycles);
      return std::nullopt;
    }
    if (pc != pc_) {
      last_sync_ = std::max(last_sync_, cycles - start_);
      return std::nullopt;
    }
    const State now = read_state();
    // RAM is kept only once the registers have repeated: a loop that counts
    // in a register costs no copies.
    const bool same = clean_ && events == events_ && cycles > start_ && now == state_;
    const bool repeats =
        same && ram_kept_ && std::equal(ram, ram + MemoryMap::kRamSize, ram_.begin());
    const Loop loop{cycles - start_, last_sync_};
    if (!repeats) {
      anchor(pc, cycles, events, same ? ram : nullptr, now);
      return std::nullopt;
    }
    return loop;
  }

  // The CPU landed on the anchor block `iterations` later, in the same state.
  void skipped(std::uint64_t cycles, std::uint64_t events) {
    interval_ = kMinInterval;
    start_ = cycles;
    events_ = events;
    last_sync_ = 0;
    clean_ = true;
    blocks_ = 0;
  }

  // A register access during the watch, at `cycles`.
  void note_access(bool stable_read, std::uint64_t cycles) {
    if (!watching_) return;
    if (!stable_read) clean_ = false;
    if (cycles >= start_) last_sync_ = std::max(last_sync_, cycles - start_);
  }

  // Something broke the sequence (an exception, a write from outside): the
  // next watch comes after the interval.
  void interrupt(std::uint64_t cycles) {
    if (!watching_) return;
    watching_ = false;
    next_sample_ = cycles + interval_;
  }
  // A new run, or the cycle counter was rebased: watch from the next boundary.
  void restart() {
    watching_ = false;
    next_sample_ = 0;
  }

 private:
  void give_up(std::uint64_t cycles) {
    interval_ = std::min(interval_ * 2, kMaxInterval);
    watching_ = false;
    next_sample_ = cycles + interval_;
  }
  void anchor(std::uint32_t pc, std::uint64_t cycles, std::uint64_t events, const std::uint8_t* ram,
              const State& s) {
    pc_ = pc;
    start_ = cycles;
    events_ = events;
    state_ = s;
    ram_kept_ = ram != nullptr;
    if (ram_kept_) std::copy(ram, ram + MemoryMap::kRamSize, ram_.begin());
    last_sync_ = 0;
    clean_ = true;
  }

  bool watching_ = false;
  std::uint64_t next_sample_ = 0;
  std::uint64_t interval_ = kMinInterval;
  unsigned blocks_ = 0;
  std::uint32_t pc_ = 0;
  std::uint64_t start_ = 0;
  std::uint64_t events_ = 0;
  std::uint64_t last_sync_ = 0;
  bool clean_ = true;
  bool ram_kept_ = false;
  State state_;
  std::array<std::uint8_t, MemoryMap::kRamSize> ram_{};
};

}  // namespace sim
