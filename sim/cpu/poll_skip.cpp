#include "cpu/poll_skip.hpp"

#include <algorithm>
#include <cstring>

#include "cpu/block_interpreter.hpp"
#include "cpu/exit_search.hpp"
#include "cpu/semantics.hpp"

namespace sim {

namespace {

constexpr unsigned kFlags = 16;
constexpr std::uint32_t kCpsr = 1u << kFlags;  // in a mask of SkipEnv::read_regs

// Smallest j with `from + j * period + offset >= target`.
std::uint64_t first_iteration_at(std::uint64_t target, std::uint64_t from, std::uint64_t period,
                                 std::uint64_t offset) {
  if (target == UINT64_MAX) return UINT64_MAX / 4 / period;
  if (target <= from + offset) return 0;
  return (target - from - offset + period - 1) / period;
}

}  // namespace

// As the block's own liveness, but a register written under a condition and
// then under the opposite one with the flags unchanged in between (movne
// ip, #0; moveq ip, #1) is written either way.
std::uint32_t PollSkipper::live_in(const BlockInfo& b) {
  std::uint32_t live = 0, killed = 0;
  std::array<std::uint8_t, 17> cond_of{};  // a pending conditional write's condition, or 0xE
  std::array<unsigned, 17> flags_of{};     // and the flags it was under
  cond_of.fill(0xE);
  unsigned flags = 0;
  for (const decode::Insn& in : b.insns) {
    live |= in.reads & ~killed;
    for (std::uint32_t w = in.writes & ~killed; w; w &= w - 1) {
      const auto r = static_cast<unsigned>(__builtin_ctz(w));
      if (!in.conditional_writes) {
        killed |= 1u << r;
      } else if (in.cond < 0xE && cond_of[r] == (in.cond ^ 1u) && flags_of[r] == flags) {
        killed |= 1u << r;
      } else {
        cond_of[r] = in.cond;
        flags_of[r] = flags;
      }
    }
    if (in.writes & decode::kFlagsBit) ++flags;
  }
  return live;
}

bool PollSkipper::is_candidate(const BlockInfo& b) {
  if (b.insns.size() < 1) return false;
  const decode::Insn& last = b.insns.back();
  if (!last.branch_imm || last.target != b.addr || (last.writes & (1u << 14))) return false;
  // Nothing the block reads first may be overwritten by it: then every
  // iteration starts from the same register values (a countdown is no poll).
  if (live_in(b) & b.written) return false;
  // Conditional instructions are fine: each follows from the registers and
  // what the iteration reads, so it decides the same in every iteration
  // that stays (probes check it) and may differ in the one that leaves.
  for (std::size_t i = 0; i + 1 < b.insns.size(); ++i) {
    const decode::Insn& in = b.insns[i];
    if (in.store || in.hazard || in.trap || in.never || in.writes_pc) return false;
  }
  return true;
}

void PollSkipper::note_read(const BlockInfo* b, Peripheral::ReadKind kind, std::uint64_t cycles) {
  if (b != watched_) return;
  if (kind == Peripheral::ReadKind::SideEffect || reads_ >= kMaxReads || cycles < start_) {
    reads_ok_ = false;
    return;
  }
  if (kind == Peripheral::ReadKind::TimeVarying) time_varying_ = true;
  read_at_[reads_++] = cycles - start_;
}

std::uint64_t PollSkipper::at_iteration_start(BlockInfo& b, bool repeated, std::uint64_t cycles,
                                              SkipEnv& env) {
  // The landing iteration runs now, whether or not an event ran at its start.
  if (landing_ == &b && cycles == skipped_to_) return 0;
  if (expected_exit_ == &b && repeated) {
    b.loop_candidate = false;
    env.report("poll loop at " + std::to_string(b.addr) +
               " did not leave where the look-ahead said it would; no longer skipped");
    expected_exit_ = nullptr;
    watched_ = nullptr;
    return 0;
  }
  expected_exit_ = nullptr;
  // The iteration after the landing one with an event run since the jump:
  // the wait usually ends here (the event fell after the landing iteration's
  // read), as a probe would only say. The next iteration is looked at afresh.
  if (landing_ == &b && cycles == skipped_to_ + period_ && watched_ != &b) {
    skipped_to_ = UINT64_MAX;
    return 0;
  }
  if (!b.verdict.live_in_known) {
    b.verdict.live_in = live_in(b);
    b.verdict.live_in_known = true;
  }
  live_in_ = b.verdict.live_in;
  // The registers the block reads first or writes (a conditional write may
  // leave one as it was), and the whole CPSR: the flags the block leaves
  // alone are part of what a probe hands back.
  std::uint32_t now[17] = {};
  env.read_regs(((live_in_ | b.written) & 0xFFFFu) | kCpsr, now);
  std::uint32_t live[17] = {};
  for (unsigned r = 0; r < 16; ++r)
    if (live_in_ & (1u << r)) live[r] = now[r];
  live[kFlags] = (live_in_ & decode::kFlagsBit) ? now[kFlags] & 0xF0000000u : 0;

  // (Nothing here runs or schedules an event.)
  const std::uint64_t next_event = env.event_cycles();
  std::uint64_t add = 0;
  if (watched_ == &b && repeated && reads_ok_ && cycles > start_ &&
      std::memcmp(live, live_, sizeof live) == 0) {
    period_ = cycles - start_;
    add = jump(b, cycles, next_event, now, live, env);
  } else {
    add = recall(b, cycles, next_event, now, live, env);
  }
  // Watch the iteration that starts now (after any jump).
  watched_ = &b;
  std::memcpy(live_, live, sizeof live);
  start_ = cycles + add;
  reads_ = 0;
  reads_ok_ = true;
  time_varying_ = false;
  skipped_to_ = add ? start_ : UINT64_MAX;
  landing_ = &b;
  next_event_ = next_event;
  return add;
}

// Iterations from the one that starts at `cycles` to the first that reaches
// the next event or the run's end.
std::uint64_t PollSkipper::iterations_ahead(std::uint64_t cycles, std::uint64_t next_event,
                                            SkipEnv& env) const {
  return std::min(first_iteration_at(next_event, cycles, period_, period_ - 1),
                  first_iteration_at(env.end_cycles(), cycles, period_, period_ - 1));
}

// The watched iteration and the one starting now began alike: the cycles to
// jump over.
std::uint64_t PollSkipper::jump(BlockInfo& b, std::uint64_t cycles, std::uint64_t next_event,
                                const std::uint32_t (&now)[17], const std::uint32_t (&live)[17],
                                SkipEnv& env) {
  const std::uint64_t limit = iterations_ahead(cycles, next_event, env);
  if (limit <= 1) return 0;
  if (!time_varying_) {
    if (!stays_until_next_event(b, cycles, now, live, env)) return 0;
    iterations_ += limit;
    return limit * period_;
  }
  if (b.not_interpretable) return 0;
  // The probes start from the registers the block reads before writing them
  // and those it writes (their values where a condition leaves them alone);
  // the others are not used.
  std::memcpy(regs_, now, sizeof regs_);
  const std::uint64_t n = search(b, limit, env);
  iterations_ += n;
  return n * period_;
}

// A loop entered afresh with the registers, timing and code of its last
// proof: the iteration that starts now needs no watching when it takes the
// proved path, loads from the same places and reads only Stable registers,
// which hold until the next event. The registers it writes are set as it
// would leave them, since it does not run.
std::uint64_t PollSkipper::recall(BlockInfo& b, std::uint64_t cycles, std::uint64_t next_event,
                                  const std::uint32_t (&now)[17], const std::uint32_t (&live)[17],
                                  SkipEnv& env) {
  const BlockInfo::PollVerdict& v = b.verdict;
  if (!v.valid || b.not_interpretable || std::memcmp(v.live, live, sizeof live) != 0 ||
      v.timing != env.timing_at(b.addr))
    return 0;
  period_ = v.period;
  read_at_ = v.read_at;
  reads_ = v.reads;
  const std::uint64_t limit = iterations_ahead(cycles, next_event, env);
  if (limit <= 1) return 0;
  std::memcpy(regs_, now, sizeof regs_);
  start_ = cycles;
  if (reads_as_proved(b, cycles, env)) {
    set_written(b, v.after, env);
  } else {
    const Probe p = probe(b, 0, env);
    if (p.outcome != Outcome::Stay || p.path != v.path || p.loads != v.loads) return 0;
    for (unsigned i = 0; i < p.reads; ++i)
      if (env.read_kind(p.devices[i]) != Peripheral::ReadKind::Stable) return 0;
    set_written(b, p.regs, env);
  }
  ++recalls_;
  iterations_ += limit;
  return limit * period_;
}

// The watched iteration read its Stable registers before an event that may
// have run since (at this very boundary, say) and changed them: so the
// iteration that starts now is interpreted with what they read now, which
// holds until the next event. A block the interpreter cannot run is trusted
// as long as the event that was next when the watch began has not come.
// A proof by the interpreter is kept with the block for the next entry.
bool PollSkipper::stays_until_next_event(BlockInfo& b, std::uint64_t cycles,
                                         const std::uint32_t (&now)[17],
                                         const std::uint32_t (&live)[17], SkipEnv& env) {
  if (!b.not_interpretable) {
    std::memcpy(regs_, now, sizeof regs_);
    start_ = cycles;
    const Probe p = probe(b, 0, env);
    if (p.outcome == Outcome::Stay) remember(b, p, live, env);
    if (p.outcome != Outcome::Unknown) return p.outcome == Outcome::Stay;
    b.not_interpretable = true;
  }
  return next_event_ > cycles;
}

void PollSkipper::remember(BlockInfo& b, const Probe& p, const std::uint32_t (&live)[17],
                           SkipEnv& env) const {
  BlockInfo::PollVerdict& v = b.verdict;
  v.valid = true;
  std::memcpy(v.live, live, sizeof v.live);
  v.timing = env.timing_at(b.addr);
  v.period = period_;
  v.read_at = read_at_;
  v.reads = reads_;
  v.path = p.path;
  v.loads = p.loads;
  // A register written under a condition that fails while the loop stays
  // keeps what it held at the entry, which the proof's registers do not show.
  bool unconditional = true;
  for (std::size_t i = 0; i + 1 < b.insns.size(); ++i)
    if (b.insns[i].conditional_writes) unconditional = false;
  v.device_only = p.device_only && unconditional;
  v.values = p.values;
  v.devices = p.devices;
  v.sizes = p.sizes;
  std::memcpy(v.after, p.regs, sizeof v.after);
}

// A round that loads from peripherals only and writes every register it
// writes whatever its conditions, all of them reading Stable and as they did
// in the proof, computes what it did then.
bool PollSkipper::reads_as_proved(const BlockInfo& b, std::uint64_t cycles, SkipEnv& env) {
  const BlockInfo::PollVerdict& v = b.verdict;
  if (!v.device_only) return false;
  for (unsigned i = 0; i < v.reads; ++i) {
    if (env.read_kind(v.devices[i]) != Peripheral::ReadKind::Stable) return false;
    const auto value = env.probe_read(v.devices[i], v.sizes[i], cycles + v.read_at[i]);
    if (!value || *value != v.values[i]) return false;
  }
  return true;
}

PollSkipper::Probe PollSkipper::probe(const BlockInfo& b, std::uint64_t iteration, SkipEnv& env) {
  ++probes_;
  Probe p;
  interp::Regs s;
  std::memcpy(s.r, regs_, sizeof s.r);
  s.cpsr = regs_[kFlags];
  interp::Interpreter in(b, s, env, start_ + iteration * period_, read_at_, reads_);
  if (!in.body()) return p;
  p.values = in.values;
  p.devices = in.devices;
  p.reads = in.reads;
  p.path = in.path;
  p.loads = in.loads;
  p.device_only = in.other_loads == 0;
  p.sizes = in.sizes;
  std::memcpy(p.regs, s.r, sizeof s.r);
  p.regs[kFlags] = s.cpsr;
  if (!in.loops()) {
    p.outcome = Outcome::Exit;
    return p;
  }
  // Staying must leave every register the block reads first as it was.
  for (unsigned r = 0; r < 16; ++r)
    if ((live_in_ & (1u << r)) && s.r[r] != regs_[r]) return p;
  if ((live_in_ & decode::kFlagsBit) && ((s.cpsr ^ regs_[kFlags]) & 0xF0000000u)) return p;
  p.outcome = Outcome::Stay;
  return p;
}

// Also: two iterations that stay took the same conditions, so they cost the
// same and read at the same points.
bool PollSkipper::rising(const Probe& earlier, const Probe& later) {
  if (earlier.outcome == Outcome::Stay && later.outcome == Outcome::Stay &&
      earlier.path != later.path)
    return false;
  for (unsigned i = 0; i < earlier.reads && i < later.reads; ++i)
    if (later.values[i] < earlier.values[i]) return false;
  return true;
}

// The registers the block writes are dead at the start of an iteration
// (none is read before the block writes it again, and no interrupt can come
// before the landing iteration's first read), so they are only set when the
// run may stop right there and show them.
void PollSkipper::commit(const BlockInfo& b, const Probe& p, std::uint64_t iteration,
                         SkipEnv& env) const {
  if (env.stop_possible_at(start_ + (iteration + 1) * period_ - 1)) set_written(b, p.regs, env);
}

// regs_ holds the registers as they are (read at the iteration's start).
void PollSkipper::set_written(const BlockInfo& b, const std::uint32_t (&after)[17],
                              SkipEnv& env) const {
  for (unsigned r = 0; r < 15; ++r)
    if ((b.written & (1u << r)) && after[r] != regs_[r]) env.set_reg(r, after[r]);
  if ((b.written & decode::kFlagsBit) && ((after[kFlags] ^ regs_[kFlags]) & 0xF0000000u))
    env.set_flags(after[kFlags]);
}

std::uint64_t PollSkipper::search(BlockInfo& b, std::uint64_t limit, SkipEnv& env) {
  start_ = start_ + period_;  // iteration 0 of the search starts now
  Probe lo_p = probe(b, 0, env);
  if (lo_p.outcome == Outcome::Unknown) {
    b.not_interpretable = true;
    return 0;
  }
  if (lo_p.outcome == Outcome::Exit) return 0;
  std::uint64_t lo = 0, hi = 0;
  bool exit_found = false;
  Probe hi_p;
  // A wait repeated with the same length (a loop of 1 ms waits) leaves where
  // it left last time, or an iteration either side as its phase against the
  // counter drifts: try there first.
  const std::uint64_t guess = b.last_exit;
  if (guess > 1 && guess + 1 < limit) {
    Probe before = probe(b, guess - 1, env);
    if (before.outcome == Outcome::Unknown) return 0;
    if (before.outcome == Outcome::Stay && rising(lo_p, before)) {
      lo = guess - 1;
      lo_p = before;
      for (std::uint64_t at = guess; at <= guess + 1 && !exit_found; ++at) {
        Probe p = probe(b, at, env);
        if (p.outcome == Outcome::Unknown) return 0;
        if (!rising(lo_p, p)) break;
        if (p.outcome == Outcome::Exit) {
          hi = at;
          hi_p = p;
          exit_found = true;
        } else {
          lo = at;
          lo_p = p;
        }
      }
    } else if (before.outcome == Outcome::Exit && rising(lo_p, before)) {
      hi = guess - 1;
      hi_p = before;
      exit_found = true;
      if (guess > 2) {
        Probe earlier = probe(b, guess - 2, env);
        if (earlier.outcome == Outcome::Unknown) return 0;
        if (rising(lo_p, earlier) && rising(earlier, hi_p)) {
          if (earlier.outcome == Outcome::Stay) {
            lo = guess - 2;
            lo_p = earlier;
          } else {
            hi = guess - 2;
            hi_p = earlier;
          }
        }
      }
    }
  }
  std::optional<std::pair<std::uint64_t, Probe>> known_exit;
  if (exit_found) known_exit.emplace(hi, hi_p);
  const auto found = search_exit(
      lo, lo_p, limit, known_exit, [&](std::uint64_t k) { return probe(b, k, env); },
      [](const Probe& earlier, const Probe& later) { return rising(earlier, later); });
  if (!found) return 0;
  if (found->exit) {
    expected_exit_ = &b;
    b.last_exit = *found->exit;
  }
  commit(b, found->stay_probe, found->stay + 1, env);
  return found->stay + 1;
}

}  // namespace sim
