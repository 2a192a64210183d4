#include "cpu/nested_wait.hpp"

#include <algorithm>
#include <cstring>

#include "cpu/block_interpreter.hpp"
#include "cpu/cost_model.hpp"
#include "cpu/counting_loop.hpp"

namespace sim {

namespace {

constexpr unsigned kFlags = 16;
constexpr std::uint32_t kCpsr = 1u << kFlags;
constexpr std::uint64_t kForever = UINT64_MAX / 4;
constexpr std::size_t kMaxEntries = 2 * NestedWait::kMaxPeriod + 4;

// How many rounds from now on a multiply whose early-terminating operand is
// `x` now and steps by `s` keeps the cost it has now (and had a round ago).
std::uint64_t rounds_at_cost(std::uint32_t x, std::uint32_t s) {
  const unsigned m = multiplier_cycles(x, false);
  if (multiplier_cycles(x - s, false) != m) return 0;
  if (s == 0) return kForever;
  // The operands of one cost form intervals of signed values: [-2^8m, 2^8m)
  // less the cheaper ones. The progression leaves its interval once.
  const auto v = static_cast<std::int64_t>(static_cast<std::int32_t>(x));
  const auto step = static_cast<std::int64_t>(static_cast<std::int32_t>(s));
  const std::int64_t lo_outer = m == 4 ? INT32_MIN : -(std::int64_t{1} << (8 * m));
  const std::int64_t hi_outer = m == 4 ? INT32_MAX : (std::int64_t{1} << (8 * m)) - 1;
  const std::int64_t inner = m == 1 ? 0 : std::int64_t{1} << (8 * (m - 1));
  std::int64_t hi = hi_outer, lo = lo_outer;
  if (m > 1) {  // the side of the cheaper interval v lies on
    if (v >= inner)
      lo = inner;
    else
      hi = -inner - 1;
  }
  const std::int64_t room = step > 0 ? (hi - v) / step : (v - lo) / -step;
  return static_cast<std::uint64_t>(room) + 1;
}

}  // namespace

// What every poll of L writes, whatever its conditions: the value is the
// last poll's, whatever it was at the round's start.
std::uint32_t NestedWait::free_mask() const {
  std::uint32_t written = 0;
  for (std::size_t i = 0; i + 1 < inner_->insns.size(); ++i) {
    const decode::Insn& in = inner_->insns[i];
    if (in.cond == 0xE && !in.conditional_writes) written |= in.writes;
  }
  return written & (0x7FFFu | decode::kFlagsBit);
}

std::optional<NestedWait::Jump> NestedWait::at_block(const BlockInfo& b, bool repeated,
                                                     std::uint64_t cycles, std::uint64_t events,
                                                     std::uint32_t fetch, SkipEnv& env) {
  if ((!inner_ && !b.loop_candidate) || cycles < hold_until_) return std::nullopt;
  if (events != events_) {
    events_ = events;
    drop_chain();
  }
  if (&b == inner_) {
    if (!repeated) return entered(cycles, fetch, env);
    if (phase_ == Phase::Inner && current_.period == 0 && !entries_.empty())
      current_.period = cycles - entries_.back().at;
    return std::nullopt;
  }
  if (b.loop_candidate) {  // another poll loop: watch that one
    inner_ = repeated ? nullptr : &b;
    drop_chain();
    if (inner_) return entered(cycles, fetch, env);
    return std::nullopt;
  }
  if (phase_ == Phase::Inner) {
    phase_ = Phase::Path;
    path_start_ = cycles;
    current_.path.clear();
  }
  if (phase_ != Phase::Path) return std::nullopt;
  if (current_.path.size() >= kMaxPathBlocks) {
    // Not a short way back: stop watching, and look again later, less often
    // each time.
    interrupt();
    interval_ = std::min(interval_ * 2, kMaxInterval);
    hold_until_ = cycles + interval_;
    return std::nullopt;
  }
  current_.path.push_back({&b, cycles - path_start_, {}});
  return std::nullopt;
}

void NestedWait::note_read(Peripheral::ReadKind kind, std::uint64_t cycles) {
  if (!inner_ || phase_ == Phase::Idle) return;
  if (kind == Peripheral::ReadKind::SideEffect) {
    clean_ = false;
    return;
  }
  Reads* r = nullptr;
  std::uint64_t from = 0;
  if (phase_ == Phase::Inner) {
    if (current_.period != 0 || entries_.empty()) return;  // only L's first round
    r = &current_.inner_reads;
    from = entries_.back().at;
  } else if (!current_.path.empty()) {
    r = &current_.path.back().reads;
    from = path_start_ + current_.path.back().offset;
  }
  if (!r || r->count >= kMaxReads || cycles < from) {
    clean_ = false;
    return;
  }
  r->at[r->count++] = cycles - from;
}

std::optional<NestedWait::Jump> NestedWait::entered(std::uint64_t cycles, std::uint32_t fetch,
                                                    SkipEnv& env) {
  const bool round_done = phase_ == Phase::Path && clean_ && !entries_.empty() && fetch == fetch_ &&
                          current_.period != 0;
  if (round_done) {
    current_.back = cycles - path_start_;
    if (!shape_known_ || !(current_ == shape_)) {
      const Entry last = entries_.back();
      entries_.assign(1, last);
      shape_ = current_;
      shape_known_ = true;
    }
  } else {
    entries_.clear();
    shape_known_ = false;
  }
  fetch_ = fetch;
  Entry e;
  e.at = cycles;
  env.read_regs(0x7FFFu | kCpsr, e.r);
  entries_.push_back(e);
  if (entries_.size() > kMaxEntries) entries_.erase(entries_.begin());
  phase_ = Phase::Inner;
  clean_ = true;
  current_ = Shape{};
  if (wait_ > 0) {
    --wait_;
    return std::nullopt;
  }
  return try_jump(env);
}

// Round k of the chain from its registers at L's entry at `at`: L's polls
// until the one `exit_after` cycles into the round shows the deadline has
// passed, then the path.
NestedWait::Round NestedWait::run_round(const std::uint32_t (&start)[17], std::uint64_t at,
                                        std::uint64_t exit_after, SkipEnv& env) const {
  Round out;
  const BlockInfo& l = *inner_;
  const std::uint64_t period = shape_.period;
  // The round that leaves costs a staying one or less (its branch falls
  // through).
  if (exit_after == 0) return out;
  const std::uint64_t exit_round = (exit_after - 1) / period;
  const std::uint32_t live = PollSkipper::live_in(l);
  struct Poll {
    bool ok, stays;
    interp::Regs s;
    std::uint64_t path;
    std::array<std::uint32_t, kMaxReads> values;
    unsigned reads;
    std::uint32_t taint;
  };
  auto poll = [&](std::uint64_t j) {
    Poll p{};
    std::memcpy(p.s.r, start, sizeof(std::uint32_t) * 15);
    p.s.r[15] = 0;
    p.s.cpsr = start[kFlags];
    interp::Interpreter in(l, p.s, env, at + j * period, shape_.inner_reads.at,
                           shape_.inner_reads.count);
    if (!in.body()) return p;
    p.ok = true;
    p.stays = in.loops();
    p.path = in.path;
    p.values = in.values;
    p.reads = in.reads;
    p.taint = in.taint;
    if (p.stays) {
      for (unsigned r = 0; r < 15; ++r)
        if ((live & (1u << r)) && p.s.r[r] != start[r]) p.ok = false;
      if ((live & decode::kFlagsBit) && ((p.s.cpsr ^ start[kFlags]) & arm::flag::kAll))
        p.ok = false;
    }
    return p;
  };
  // Counter values, taken from the first poll's, never go back.
  auto rising = [](const Poll& a, const Poll& b, const Poll& base) {
    for (unsigned i = 0; i < a.reads && i < b.reads; ++i)
      if (b.values[i] - base.values[i] < a.values[i] - base.values[i]) return false;
    return true;
  };
  const Poll first = poll(0);
  if (!first.ok) return out;
  Poll leaving = first;
  if (exit_round > 0) {
    if (!first.stays) return out;
    const Poll before = poll(exit_round - 1);
    if (!before.ok || !before.stays || before.path != first.path || !rising(first, before, first))
      return out;
    leaving = poll(exit_round);
    if (!leaving.ok || !rising(before, leaving, first)) return out;
  }
  if (leaving.stays) return out;
  interp::Regs s = leaving.s;
  std::uint32_t taint = leaving.taint;
  const std::uint64_t path_at = at + exit_after;
  for (std::size_t i = 0; i < shape_.path.size(); ++i) {
    const PathBlock& pb = shape_.path[i];
    const BlockInfo& b = *pb.block;
    const decode::Insn& last = b.insns.back();
    if (!last.branch_imm || (last.writes & (1u << 14))) return out;
    interp::Interpreter in(b, s, env, path_at + pb.offset, pb.reads.at, pb.reads.count);
    in.allow_multiplies();
    in.taint = taint;
    if (!in.body() || in.path != 1) return out;  // conditions cost as they fall: none
    const bool taken = in.loops();
    const std::uint32_t next = taken ? last.target : b.addr + b.size;
    const std::uint32_t want = i + 1 < shape_.path.size() ? shape_.path[i + 1].block->addr : l.addr;
    if (next != want) return out;
    if (last.cond != 0xE && !(in.taint & decode::kFlagsBit)) {
      if (!in.compare_known) return out;
      out.branches.push_back({last.cond, in.compare_add, in.compare_a, in.compare_b});
    }
    for (unsigned m = 0; m < in.multiplies; ++m)
      out.multiplier_operands.push_back(in.multiplier_operands[m]);
    taint = in.taint;
  }
  std::memcpy(out.r, s.r, sizeof(std::uint32_t) * 15);
  out.r[kFlags] = s.cpsr;
  out.ok = true;
  return out;
}

std::optional<NestedWait::Jump> NestedWait::try_jump(SkipEnv& env) {
  if (!shape_known_ || inner_->not_interpretable || entries_.size() < 3) return std::nullopt;
  const std::size_t n = entries_.size() - 1;  // the round starting now
  const std::uint32_t free = free_mask();
  const std::uint32_t fixed_cpsr = free & decode::kFlagsBit ? ~arm::flag::kAll : ~0u;
  // The registers step alike through the whole chain.
  std::uint32_t step[15];
  for (unsigned r = 0; r < 15; ++r) step[r] = entries_[n].r[r] - entries_[n - 1].r[r];
  std::size_t first = n;  // the chain's first round that steps so
  while (first > 0) {
    const Entry &a = entries_[first - 1], &b = entries_[first];
    bool same = ((a.r[kFlags] ^ b.r[kFlags]) & fixed_cpsr) == 0;
    for (unsigned r = 0; r < 15 && same; ++r)
      if (!(free & (1u << r)) && b.r[r] - a.r[r] != step[r]) same = false;
    if (!same) break;
    --first;
  }
  // Round lengths known, less the first two (the first wait of all starts
  // from another reading).
  const std::size_t seen = n - first;
  if (seen < 4) return std::nullopt;
  const std::size_t from = first + 2, known = seen - 2;
  // The shortest period the lengths repeat with, over all those known and
  // seen twice at least.
  auto length = [&](std::size_t i) { return entries_[i + 1].at - entries_[i].at; };
  unsigned m = 0;
  for (unsigned p = 1; p <= kMaxPeriod && 2 * p <= known && !m; ++p) {
    bool periodic = true;
    for (std::size_t i = from; i + p < n && periodic; ++i) periodic = length(i) == length(i + p);
    if (periodic) m = p;
  }
  if (!m) return std::nullopt;
  // Round k >= n: length pattern[(k - n) % m].
  std::vector<std::uint64_t> pattern(m), prefix(m + 1, 0);
  for (unsigned i = 0; i < m; ++i) {
    pattern[i] = length(n - m + i);
    prefix[i + 1] = prefix[i] + pattern[i];
  }
  const std::uint64_t whole = prefix[m];
  const Entry& now = entries_[n];
  auto start_of = [&](std::uint64_t k) {  // cycles at round n + k's entry
    return now.at + k / m * whole + prefix[k % m];
  };
  // Rounds whose ends fall at or before the next event and the run's end.
  const std::uint64_t bound = std::min(env.event_cycles(), env.end_cycles());
  std::uint64_t rounds;
  if (bound == UINT64_MAX) {
    rounds = kForever / whole * m;
  } else {
    if (bound <= now.at) return std::nullopt;
    const std::uint64_t room = bound - now.at;
    rounds = room / whole * m;
    unsigned extra = 0;
    while (extra < m && prefix[extra + 1] <= room - room / whole * whole) ++extra;
    rounds += extra;
  }
  const std::uint64_t shortest = std::max<std::uint64_t>(kMinJump, 2 * m + 1);
  if (rounds < shortest) return std::nullopt;

  auto registers_at = [&](std::uint64_t k, std::uint32_t(&r)[17]) {
    for (unsigned i = 0; i < 15; ++i)
      r[i] = (free & (1u << i)) ? now.r[i] : now.r[i] + step[i] * static_cast<std::uint32_t>(k);
    r[kFlags] = now.r[kFlags];
  };
  auto exit_after = [&](std::uint64_t k) { return pattern[k % m] - shape_.back; };
  auto proves = [&](std::uint64_t k, Round& got) {
    std::uint32_t r[17], next[17];
    registers_at(k, r);
    registers_at(k + 1, next);
    got = run_round(r, start_of(k), exit_after(k), env);
    if (!got.ok || ((got.r[kFlags] ^ next[kFlags]) & fixed_cpsr)) return false;
    for (unsigned i = 0; i < 15; ++i)
      if (!(free & (1u << i)) && got.r[i] != next[i]) return false;
    return true;
  };
  auto fail = [&] {
    ++failed_;
    hold_ = std::min<std::uint64_t>(std::max<std::uint64_t>(2 * hold_, 16), 1u << 16);
    wait_ = hold_;
    return std::nullopt;
  };

  // What cannot vary is solved from the first two rounds.
  Round r0, r1;
  if (!proves(0, r0) || !proves(1, r1) || r0.branches.size() != r1.branches.size() ||
      r0.multiplier_operands.size() != r1.multiplier_operands.size())
    return fail();
  for (std::size_t i = 0; i < r0.branches.size(); ++i) {
    const Round::Branch &a = r0.branches[i], &b = r1.branches[i];
    const auto same = first_condition_change(a.cond, a.add, a.a, b.a - a.a, a.b, b.b - a.b);
    if (!same) return fail();
    rounds = std::min(rounds, *same);
  }
  for (std::size_t i = 0; i < r0.multiplier_operands.size(); ++i) {
    const std::uint32_t x = r0.multiplier_operands[i];
    rounds = std::min(rounds, rounds_at_cost(x, r1.multiplier_operands[i] - x));
  }
  if (rounds < shortest) return std::nullopt;

  // The proof at the rounds that show the pattern, at samples and at the last.
  Round got;
  for (std::uint64_t k = 2; k < 2 * m; ++k)
    if (!proves(k, got)) return fail();
  for (unsigned i = 1; i < kSamples; ++i)
    if (!proves(2 * m + (rounds - 1 - 2 * m) * i / kSamples, got)) return fail();
  if (!proves(rounds - 1, got)) return fail();
  hold_ = 0;
  interval_ = kMinInterval;

  Jump j;
  j.cycles = start_of(rounds) - now.at;
  j.rounds = rounds;
  const std::uint64_t polls = (j.cycles - rounds * shape_.back) / shape_.period;
  std::uint64_t path_insns = 0;
  for (const PathBlock& pb : shape_.path) path_insns += pb.block->insns.size();
  j.instructions = polls * inner_->insns.size() + rounds * path_insns;
  std::memcpy(j.regs, got.r, sizeof j.regs);
  // The round that starts at the landing continues the chain.
  Entry landed;
  landed.at = now.at + j.cycles;
  std::memcpy(landed.r, got.r, sizeof landed.r);
  entries_.assign(1, landed);
  return j;
}

}  // namespace sim
