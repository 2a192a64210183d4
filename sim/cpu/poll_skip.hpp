// Poll-loop fast-forward: busy waits on a register cost no host time.
//
// The rule. A translated block is a poll loop when
//   - its last instruction is a branch back to its own start and no other
//     instruction writes PC (others may be conditional: movne, orrcs,
//     cmpls),
//   - it has no store, no SWI, status-register, coprocessor or undefined
//     instruction,
//   - every peripheral register it read during the last iteration is
//     ReadKind::Stable or ReadKind::TimeVarying (RAM and flash reads count as
//     stable: nothing but the CPU writes them, and no interrupt can be taken
//     without an event), and
//   - no register (or flag) that the block reads before writing it is
//     written by the block, so every iteration starts from the same register
//     values (checked again on two consecutive iterations) and is a function
//     of them and of the values it reads. A register written under one
//     condition and then under the opposite one counts as written.
// Skipping is off while the register trace is on (it would lose entries) and
// with --no-skip.
//
// Stable loops: every iteration is the same until the next scheduled event,
// so the CPU jumps ahead by whole iterations to the first one whose last
// register read falls at or after the next event (or whose start reaches the
// end of the run) and runs that one normally. Registers are unchanged: each
// iteration recomputes the same values. The iteration that starts at the
// jump is interpreted first with what its registers read then: an event may
// have run since the watched iteration read them (a pin that changed).
//
// A stable loop's proof is kept with its block (it goes when the code
// does): the period, the read points, the path its conditions took and where
// it loaded from, for the registers it reads first and the timing it ran at
// (the flash buffers' state at its start, the clock and flash settings).
// Entered afresh with those registers and that timing (a putchar's wait for
// the transmitter, character after character), the loop is jumped from its
// first iteration, which is interpreted with what its registers read now:
// it must stay on the proved path, load from the same places and read only
// Stable registers. (A loop that loads from peripherals only and writes no
// register under a condition is not interpreted: its reads must give what
// they gave in the proof.) The registers it writes are set as it would
// leave them.
//
// Loops reading a TimeVarying counter: the executor probes iteration j by
// interpreting the block on a copy of the registers, with each register read
// evaluated at the exact time it would happen in that iteration (the clock is
// set there for the side-effect-free read and put back; no event is due
// before it). An exponential probe (1, 2, 4, ...) and a binary search find the
// first iteration that leaves the loop; the CPU jumps to its start with the
// registers as the iteration before it left them, and runs it normally. Probes
// never reach past the next event. This is exact when the loop's exit
// condition does not switch back and forth over the skipped window - true of
// every wait that compares an elapsed time with a limit; as a guard, the
// counter values read at the probe points must never decrease, and every
// iteration that stays must take the conditions the first one took, or the
// window is cut before the change. The registers the loop writes are dead at an
// iteration's start, so they are set to the skipped iterations' values only
// where the run may stop at the landing point. Loops the interpreter does not cover (it knows
// the data-processing, load and branch instructions a poll loop is made of)
// run normally. If the iteration that should leave the loop does not, the
// block is never skipped again and this is reported.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/peripheral.hpp"
#include "cpu/block_cache.hpp"

namespace sim {

// What the skipper needs of the executor.
class SkipEnv {
 public:
  virtual ~SkipEnv() = default;
  // The registers in `mask` (bit n: rn, bit 16: CPSR) into out[n] and out[16].
  virtual void read_regs(std::uint32_t mask, std::uint32_t (&out)[17]) = 0;
  virtual void set_reg(unsigned n, std::uint32_t v) = 0;
  virtual void set_flags(std::uint32_t nzcv) = 0;            // bits 31:28
  virtual const std::uint8_t* host(std::uint32_t addr) = 0;  // flash/RAM/boot bytes
  // A peripheral read at `cycles` (absolute count), without running events;
  // nullopt unless the register reads Stable or TimeVarying.
  virtual std::optional<std::uint32_t> probe_read(std::uint32_t addr, unsigned size,
                                                  std::uint64_t cycles) = 0;
  virtual bool is_device(std::uint32_t addr) = 0;
  // The kind of a read of the peripheral register at `addr` now.
  virtual Peripheral::ReadKind read_kind(std::uint32_t addr) = 0;
  // What an iteration's cost follows from besides its code and path: the
  // flash buffers' state at `addr` (the block's start) and the clock and
  // flash settings in force.
  virtual std::uint64_t timing_at(std::uint32_t addr) = 0;
  // Smallest cycle count whose time is at or after the next event / the run's end.
  virtual std::uint64_t event_cycles() = 0;
  virtual std::uint64_t end_cycles() = 0;
  // Whether the run may stop at the block boundary at `cycles` (its end, or
  // a goal checked at every boundary).
  virtual bool stop_possible_at(std::uint64_t cycles) = 0;
  virtual void report(const std::string& what) = 0;  // a diagnostic for the log
};

class PollSkipper {
 public:
  // The static part of the rule, decided once per block.
  static bool is_candidate(const BlockInfo& b);
  // What the block reads before writing it (bit 16: the flags), counting a
  // register written under both a condition and its opposite as written.
  static std::uint32_t live_in(const BlockInfo& b);

  // The executor is at the start of `b` (a candidate). `repeated`: the block
  // that ran last was `b`, uninterrupted. Returns how many iterations to jump
  // over (0: none); registers to change are written through `env`.
  std::uint64_t at_iteration_start(BlockInfo& b, bool repeated, std::uint64_t cycles, SkipEnv& env);

  // A peripheral read made by the block being watched.
  void note_read(const BlockInfo* b, Peripheral::ReadKind kind, std::uint64_t cycles);

  // Anything that breaks the sequence of iterations (exception, stop, an
  // iteration entered from elsewhere): the watch and the exit it expects.
  void forget() {
    watched_ = nullptr;
    expected_exit_ = nullptr;
  }

  std::uint64_t probes() const { return probes_; }
  std::uint64_t iterations() const { return iterations_; }
  std::uint64_t recalls() const { return recalls_; }  // jumps on a kept proof
  std::uint64_t period() const { return period_; }    // cycles per iteration of the last skip

 private:
  enum class Outcome { Stay, Exit, Unknown };
  static constexpr unsigned kMaxReads = 4;
  struct Probe {
    Outcome outcome = Outcome::Unknown;
    std::uint32_t regs[17] = {};                     // [16]: CPSR
    std::array<std::uint32_t, kMaxReads> values{};   // peripheral values read, in order
    std::array<std::uint32_t, kMaxReads> devices{};  // and their addresses
    unsigned reads = 0;
    std::uint64_t path = 0;                       // which conditional instructions passed
    std::uint64_t loads = 0;                      // where it loaded from, folded
    std::array<std::uint8_t, kMaxReads> sizes{};  // of the peripheral reads
    bool device_only = false;                     // no load but those
  };

  Probe probe(const BlockInfo& b, std::uint64_t iteration, SkipEnv& env);
  std::uint64_t search(BlockInfo& b, std::uint64_t limit, SkipEnv& env);
  std::uint64_t iterations_ahead(std::uint64_t cycles, std::uint64_t next_event,
                                 SkipEnv& env) const;
  std::uint64_t jump(BlockInfo& b, std::uint64_t cycles, std::uint64_t next_event,
                     const std::uint32_t (&now)[17], const std::uint32_t (&live)[17], SkipEnv& env);
  std::uint64_t recall(BlockInfo& b, std::uint64_t cycles, std::uint64_t next_event,
                       const std::uint32_t (&now)[17], const std::uint32_t (&live)[17],
                       SkipEnv& env);
  bool stays_until_next_event(BlockInfo& b, std::uint64_t cycles, const std::uint32_t (&now)[17],
                              const std::uint32_t (&live)[17], SkipEnv& env);
  void remember(BlockInfo& b, const Probe& p, const std::uint32_t (&live)[17], SkipEnv& env) const;
  bool reads_as_proved(const BlockInfo& b, std::uint64_t cycles, SkipEnv& env);
  void commit(const BlockInfo& b, const Probe& p, std::uint64_t iteration, SkipEnv& env) const;
  void set_written(const BlockInfo& b, const std::uint32_t (&after)[17], SkipEnv& env) const;
  static bool rising(const Probe& earlier, const Probe& later);

  const BlockInfo* watched_ = nullptr;
  std::uint32_t live_in_ = 0;  // live_in() of the block at hand
  std::uint32_t live_[17] = {};
  std::uint64_t start_ = 0;                         // cycles at the start of the watched iteration
  std::uint64_t period_ = 0;                        // cycles per iteration
  std::array<std::uint64_t, kMaxReads> read_at_{};  // cycles into the iteration of each read
  unsigned reads_ = 0;
  bool reads_ok_ = true;
  bool time_varying_ = false;
  std::uint64_t skipped_to_ = UINT64_MAX;
  const BlockInfo* landing_ = nullptr;  // the block skipped_to_ lands in
  std::uint64_t next_event_ = 0;        // env.event_cycles() as the watched iteration began
  const BlockInfo* expected_exit_ = nullptr;
  std::uint64_t probes_ = 0;
  std::uint64_t iterations_ = 0;
  std::uint64_t recalls_ = 0;
  // At the start of iteration 0 of a search: the registers the block reads
  // first (the others are 0) and the CPSR.
  std::uint32_t regs_[17] = {};
};

}  // namespace sim
