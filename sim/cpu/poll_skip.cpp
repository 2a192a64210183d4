#include "cpu/poll_skip.hpp"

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
  if (cycles == skipped_to_ && watched_ == &b) return 0;  // the landing iteration runs now
  if (expected_exit_ == &b && repeated) {
    b.loop_candidate = false;
    env.report("poll loop at " + std::to_string(b.addr) +
               " did not leave where the look-ahead said it would; no longer skipped");
    expected_exit_ = nullptr;
    watched_ = nullptr;
    return 0;
  }
  expected_exit_ = nullptr;
  live_in_ = live_in(b);
  // The registers the block reads first or writes (a conditional write may
  // leave one as it was), and the whole CPSR: the flags the block leaves
  // alone are part of what a probe hands back.
  std::uint32_t now[17] = {};
  env.read_regs(((live_in_ | b.written) & 0xFFFFu) | kCpsr, now);
  std::uint32_t live[17] = {};
  for (unsigned r = 0; r < 16; ++r)
    if (live_in_ & (1u << r)) live[r] = now[r];
  live[kFlags] = (live_in_ & decode::kFlagsBit) ? now[kFlags] & 0xF0000000u : 0;

  std::uint64_t add = 0;
  if (watched_ == &b && repeated && reads_ok_ && cycles > start_ &&
      std::memcmp(live, live_, sizeof live) == 0) {
    period_ = cycles - start_;
    const std::uint64_t limit =
        std::min(first_iteration_at(env.event_cycles(), cycles, period_, period_ - 1),
                 first_iteration_at(env.end_cycles(), cycles, period_, period_ - 1));
    if (limit > 1) {
      if (!time_varying_) {
        if (stays_until_next_event(b, cycles, now, env)) {
          add = limit * period_;
          iterations_ += limit;
        }
      } else if (!b.not_interpretable) {
        // The probes start from the registers the block reads before
        // writing them and those it writes (their values where a condition
        // leaves them alone); the others are not used.
        std::memcpy(regs_, now, sizeof regs_);
        const std::uint64_t n = search(b, limit, env);
        add = n * period_;
        iterations_ += n;
      }
    }
  }
  // Watch the iteration that starts now (after any jump).
  watched_ = &b;
  std::memcpy(live_, live, sizeof live);
  start_ = cycles + add;
  reads_ = 0;
  reads_ok_ = true;
  time_varying_ = false;
  skipped_to_ = add ? start_ : UINT64_MAX;
  next_event_ = env.event_cycles();
  return add;
}

// The watched iteration read its Stable registers before an event that may
// have run since (at this very boundary, say) and changed them: so the
// iteration that starts now is interpreted with what they read now, which
// holds until the next event. A block the interpreter cannot run is trusted
// as long as the event that was next when the watch began has not come.
bool PollSkipper::stays_until_next_event(BlockInfo& b, std::uint64_t cycles,
                                         const std::uint32_t (&now)[17], SkipEnv& env) {
  if (!b.not_interpretable) {
    std::memcpy(regs_, now, sizeof regs_);
    start_ = cycles;
    const Probe p = probe(b, 0, env);
    if (p.outcome != Outcome::Unknown) return p.outcome == Outcome::Stay;
    b.not_interpretable = true;
  }
  return next_event_ > cycles;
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
  p.reads = in.reads;
  p.path = in.path;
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
  if (!env.stop_possible_at(start_ + (iteration + 1) * period_ - 1)) return;
  std::uint32_t now[17] = {};
  env.read_regs((b.written & 0x7FFFu) | kCpsr, now);
  for (unsigned r = 0; r < 15; ++r)
    if ((b.written & (1u << r)) && p.regs[r] != now[r]) env.set_reg(r, p.regs[r]);
  if ((b.written & decode::kFlagsBit) && ((p.regs[kFlags] ^ now[kFlags]) & 0xF0000000u))
    env.set_flags(p.regs[kFlags]);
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
