#include "cpu/poll_cycle.hpp"

#include <algorithm>
#include <cstring>

#include "cpu/block_interpreter.hpp"
#include "cpu/exit_search.hpp"

namespace sim {

namespace {
constexpr unsigned kFlags = 16;
constexpr std::uint32_t kCpsr = 1u << kFlags;
}  // namespace

// What the cycle reads before writing it, along its blocks in order (a
// conditional write does not count as writing).
std::uint32_t PollCycle::live_in() const {
  std::uint32_t live = 0, killed = 0;
  for (const Step& s : seq_)
    for (const decode::Insn& in : s.block->insns) {
      live |= in.reads & ~killed;
      if (in.cond == 0xE && !in.conditional_writes) killed |= in.writes;
    }
  return live & (0x7FFFu | decode::kFlagsBit);
}

std::optional<PollCycle::Jump> PollCycle::at_block(const BlockInfo& b, std::uint64_t cycles,
                                                   std::uint64_t events, std::uint32_t fetch,
                                                   SkipEnv& env) {
  if (cycles < hold_until_) return std::nullopt;
  if (events != events_) {
    events_ = events;
    watching_ = recorded_ = false;
  }
  if (head_ && b.addr == head_ && b.thumb == head_thumb_) return at_head(b, cycles, fetch, env);
  if (!watching_) {
    // A block that ends in a branch back to an earlier one makes that the
    // head of a possible cycle.
    if (!b.insns.empty() && !b.loop_candidate) {
      const decode::Insn& last = b.insns.back();
      if (last.branch_imm && last.target < b.addr && !(last.writes & (1u << 14))) {
        head_ = last.target;
        head_thumb_ = b.thumb;
      }
    }
    return std::nullopt;
  }
  if (seq_.size() >= kMaxBlocks) {  // no short cycle: look for another head
    missed(cycles);
    head_ = 0;
    return std::nullopt;
  }
  seq_.push_back({&b, cycles - start_});
  return std::nullopt;
}

std::optional<PollCycle::Jump> PollCycle::at_head(const BlockInfo& b, std::uint64_t cycles,
                                                  std::uint32_t fetch, SkipEnv& env) {
  std::uint32_t now[17];
  env.read_regs(0x7FFFu | kCpsr, now);
  std::optional<Jump> jump;
  if (watching_ && clean_) {
    const std::uint64_t period = cycles - start_;
    bool same = recorded_ && seq_ == last_seq_ && period == last_period_ && fetch == fetch_ &&
                fetch_ == last_fetch_;
    if (same) {
      live_ = live_in();
      for (unsigned r = 0; r < 15 && same; ++r)
        if ((live_ & (1u << r)) && (now[r] != regs_[r] || regs_[r] != last_regs_[r])) same = false;
      if ((live_ & decode::kFlagsBit) &&
          (((now[kFlags] ^ regs_[kFlags]) | (regs_[kFlags] ^ last_regs_[kFlags])) &
           arm::flag::kAll))
        same = false;
    }
    if (same) {
      misses_ = 0;
      period_ = period;
      jump = search(cycles, now, env);
    } else if (recorded_ && missed(cycles)) {
      return std::nullopt;
    }
    last_seq_ = seq_;
    last_period_ = period;
    std::memcpy(last_regs_, regs_, sizeof regs_);
    last_fetch_ = fetch_;
    recorded_ = true;
  } else {
    recorded_ = false;
  }
  watching_ = true;
  clean_ = true;
  start_ = cycles;
  std::memcpy(regs_, now, sizeof regs_);
  fetch_ = fetch;
  seq_.assign(1, Step{&b, 0});
  if (jump) {
    interval_ = kMinInterval;
    start_ += jump->cycles;
    std::memcpy(regs_, jump->regs, sizeof regs_);
    std::memcpy(last_regs_, jump->regs, sizeof regs_);
  }
  return jump;
}

// An iteration that did not repeat the one before, or no short cycle at all.
// Code that loops without waiting is looked at again later, less often each
// time; true when the watch pauses.
bool PollCycle::missed(std::uint64_t cycles) {
  if (++misses_ < kMaxMisses) return false;
  misses_ = 0;
  interval_ = std::min(interval_ * 2, kMaxInterval);
  hold_until_ = cycles + interval_;
  watching_ = recorded_ = false;
  return true;
}

void PollCycle::note_read(Peripheral::ReadKind kind, std::uint64_t cycles) {
  if (!watching_ || seq_.empty()) return;
  Step& s = seq_.back();
  if (kind == Peripheral::ReadKind::SideEffect || s.count >= kMaxReads ||
      cycles < start_ + s.offset) {
    clean_ = false;
    return;
  }
  s.reads[s.count++] = cycles - start_ - s.offset;
}

// Iteration k from the registers the watched iterations started with.
PollCycle::Probe PollCycle::probe(std::uint64_t k, SkipEnv& env) const {
  Probe p;
  interp::Regs s;
  std::memcpy(s.r, regs_, sizeof(std::uint32_t) * 15);
  s.r[15] = 0;
  s.cpsr = regs_[kFlags];
  const std::uint64_t at = start_ + k * period_;
  for (std::size_t i = 0; i < seq_.size(); ++i) {
    const Step& step = seq_[i];
    const BlockInfo& b = *step.block;
    const decode::Insn& last = b.insns.back();
    if (!last.branch_imm || (last.writes & (1u << 14))) return p;
    interp::Interpreter in(b, s, env, at + step.offset, step.reads, step.count);
    if (!in.body()) return p;
    for (unsigned j = 0; j < in.reads; ++j) p.values[p.reads++] = in.values[j];
    if (in.compare_known) {
      p.compared[p.compares++] = in.compare_a;
      p.compared[p.compares++] = in.compare_b;
    }
    p.path = p.path * 0x100000001B3ull + in.path;
    const std::uint32_t next = in.loops() ? last.target : b.addr + b.size;
    const std::uint32_t want = i + 1 < seq_.size() ? seq_[i + 1].block->addr : head_;
    if (next != want) {
      p.outcome = Outcome::Exit;
      return p;
    }
  }
  for (unsigned r = 0; r < 15; ++r)
    if ((live_ & (1u << r)) && s.r[r] != regs_[r]) return p;
  if ((live_ & decode::kFlagsBit) && ((s.cpsr ^ regs_[kFlags]) & arm::flag::kAll)) return p;
  std::memcpy(p.r, s.r, sizeof(std::uint32_t) * 15);
  p.r[kFlags] = s.cpsr;
  p.outcome = Outcome::Stay;
  return p;
}

// Also: staying iterations take the same conditions, so they cost the same;
// and each compared value keeps the direction it first moved in (`a` is the
// earlier iteration).
bool PollCycle::rising(const Probe& a, const Probe& b) {
  if (a.outcome == Outcome::Stay && b.outcome == Outcome::Stay && a.path != b.path) return false;
  for (unsigned i = 0; i < a.reads && i < b.reads; ++i)
    if (b.values[i] < a.values[i]) return false;
  for (unsigned i = 0; i < a.compares && i < b.compares; ++i) {
    const int d = b.compared[i] > a.compared[i] ? 1 : b.compared[i] < a.compared[i] ? -1 : 0;
    if (d == 0) continue;
    if (direction_[i] == 0) direction_[i] = d;
    if (direction_[i] != d) return false;
  }
  return true;
}

std::optional<PollCycle::Jump> PollCycle::search(std::uint64_t cycles,
                                                 const std::uint32_t (&now)[17], SkipEnv& env) {
  start_ = cycles;
  std::memcpy(regs_, now, sizeof regs_);
  // Iterations that start at or before the next event and the run's end.
  const std::uint64_t bound = std::min(env.event_cycles(), env.end_cycles());
  if (bound <= cycles) return std::nullopt;
  const std::uint64_t last = std::min((bound - cycles) / period_, UINT64_MAX / 4 / period_);
  if (last < 2) return std::nullopt;
  Probe lo_p = probe(0, env);
  if (lo_p.outcome != Outcome::Stay) return std::nullopt;
  direction_.fill(0);
  const auto found = search_exit(
      0, lo_p, last, std::nullopt, [&](std::uint64_t k) { return probe(k, env); },
      [this](const Probe& a, const Probe& b) { return rising(a, b); });
  if (!found) return std::nullopt;
  const std::uint64_t land = found->stay + 1;
  if (land < 2) return std::nullopt;
  Jump j;
  j.cycles = land * period_;
  j.iterations = land;
  std::uint64_t insns = 0;
  for (const Step& s : seq_) insns += s.block->insns.size();
  j.instructions = land * insns;
  std::memcpy(j.regs, found->stay_probe.r, sizeof j.regs);
  return j;
}

}  // namespace sim
