#include "cpu/poll_skip.hpp"

#include <cstring>

#include "cpu/semantics.hpp"

namespace sim {

namespace {

constexpr unsigned kFlags = 16;
constexpr std::uint32_t kCpsr = 1u << kFlags;  // in a mask of SkipEnv::read_regs

struct Regs {
  std::uint32_t r[16];
  std::uint32_t cpsr;
  bool c() const { return arm::carry(cpsr); }
  void set_nz(std::uint32_t x) {
    cpsr = (cpsr & ~(arm::flag::kN | arm::flag::kZ)) | (x & arm::flag::kN) |
           (x == 0 ? arm::flag::kZ : 0);
  }
  void set_c(bool b) { cpsr = (cpsr & ~arm::flag::kC) | (b ? arm::flag::kC : 0); }
};

class Interpreter {
 public:
  Interpreter(const BlockInfo& b, Regs& s, SkipEnv& env, std::uint64_t iteration_start,
              const std::array<std::uint64_t, 4>& read_at, unsigned reads_expected)
      : b_(b),
        s_(s),
        env_(env),
        start_(iteration_start),
        read_at_(read_at),
        expected_(reads_expected) {}

  std::array<std::uint32_t, 4> values{};
  unsigned reads = 0;
  std::uint64_t path = 1;  // a leading 1, then one bit per condition: passed

  // Runs every instruction but the final branch. False: cannot interpret.
  bool body() {
    const std::uint8_t* p = env_.host(b_.addr);
    if (!p) return false;
    for (std::size_t i = 0; i + 1 < b_.insns.size(); ++i) {
      pc_ = b_.insn_addr(i);
      const decode::Insn& in = b_.insns[i];
      if (in.cond != 0xE) {
        if (path >> 63) return false;  // more conditions than the path holds
        const bool passes = arm::condition_passes(in.cond, s_.cpsr);
        path = path << 1 | (passes ? 1 : 0);
        if (!passes) continue;
      }
      bool ok;
      if (in.mem.kind != decode::MemAccess::Kind::None) {
        ok = transfer(in);
      } else if (b_.thumb) {
        std::uint16_t h;
        std::memcpy(&h, p + (pc_ - b_.addr), 2);
        ok = thumb(h);
      } else {
        std::uint32_t w;
        std::memcpy(&w, p + (pc_ - b_.addr), 4);
        ok = arm(w);
      }
      if (!ok) return false;
    }
    return reads == expected_;
  }

  // Whether the final branch goes back to the block's start.
  bool loops() const {
    const decode::Insn& last = b_.insns.back();
    return arm::condition_passes(last.cond, s_.cpsr);
  }

 private:
  std::uint32_t read_reg(unsigned r) const {
    return r == 15 ? arm::pc_operand(pc_, b_.thumb) : s_.r[r];
  }

  // Loads, pre-indexed without write-back, into a register other than PC.
  bool transfer(const decode::Insn& in) {
    const decode::MemAccess& m = in.mem;
    if (m.kind != decode::MemAccess::Kind::Single || !m.load || !m.pre || m.writeback || m.rd == 15)
      return false;
    const std::uint32_t base = m.base == 15 ? arm::pc_base(pc_, b_.thumb) : s_.r[m.base];
    const std::uint32_t off = arm::transfer_offset(m, read_reg(m.rm), s_.c());
    return load(arm::single_address(m, base, off), m.size, m.sign, s_.r[m.rd]);
  }

  bool load(std::uint32_t addr, unsigned size, bool sign, std::uint32_t& out) {
    std::uint32_t v = 0;
    if (env_.is_device(addr)) {
      if (reads >= expected_ || reads >= 4) return false;
      auto r = env_.probe_read(addr, size, start_ + read_at_[reads]);
      if (!r) return false;
      v = *r;
      values[reads++] = v;
    } else {
      const std::uint8_t* p = env_.host(addr);
      const std::uint8_t* q = env_.host(addr + size - 1);
      if (!p || q != p + size - 1) return false;
      std::memcpy(&v, p, size);
    }
    if (size == 1) v = sign ? static_cast<std::uint32_t>(static_cast<std::int8_t>(v)) : (v & 0xFF);
    if (size == 2)
      v = sign ? static_cast<std::uint32_t>(static_cast<std::int16_t>(v)) : (v & 0xFFFF);
    out = v;
    return true;
  }

  void alu(unsigned op, std::uint32_t a, std::uint32_t b, bool shifter_carry, bool set_flags,
           std::uint32_t& out, bool& writes) {
    arm::alu(op, a, b, shifter_carry, set_flags, s_.cpsr, out, writes);
  }

  // ARM data processing (loads and stores went to transfer()); its condition
  // passed.
  bool arm(std::uint32_t w) {
    if ((w >> 26 & 3) != 0) return false;
    if ((w & 0x0E000090) == 0x00000090) return false;  // multiplies
    if ((w & 0x01900000) == 0x01000000) return false;  // status-register space
    const unsigned rn = w >> 16 & 15, rd = w >> 12 & 15;
    const unsigned op = w >> 21 & 15;
    const bool set = w & (1u << 20);
    bool carry = s_.c();
    std::uint32_t b;
    if (w & (1u << 25)) {
      const unsigned rot = (w >> 8 & 15) * 2;
      b = (w & 0xFF) >> rot | (w & 0xFF) << ((32 - rot) & 31);
      if (rot) carry = b >> 31;
    } else if (w & (1u << 4)) {
      if ((w & 15) == 15 || rn == 15) return false;
      b = arm::shift(s_.r[w & 15], w >> 5 & 3, s_.r[w >> 8 & 15] & 0xFF, true, carry);
    } else {
      b = arm::shift(read_reg(w & 15), w >> 5 & 3, w >> 7 & 31, false, carry);
    }
    std::uint32_t out;
    bool writes;
    alu(op, read_reg(rn), b, carry, set, out, writes);
    if (writes) {
      if (rd == 15) return false;
      s_.r[rd] = out;
    }
    return true;
  }

  bool thumb_alu_op(unsigned op, unsigned rd, unsigned rs) {
    static constexpr int kAluOf[16] = {0x0, 0x1, -1,  -1,  -1,  0x5, 0x6, -1,
                                       0x8, -2,  0xA, 0xB, 0xC, -1,  0xE, 0xF};
    std::uint32_t out;
    bool writes;
    bool carry = s_.c();
    switch (op) {
      case 2:
      case 3:
      case 4:
      case 7: {  // shifts by register
        static constexpr unsigned kType[8] = {0, 0, 0, 1, 2, 0, 0, 3};
        out = arm::shift(s_.r[rd], kType[op], s_.r[rs] & 0xFF, true, carry);
        s_.r[rd] = out;
        s_.set_nz(out);
        s_.set_c(carry);
        return true;
      }
      case 9:  // NEG
        alu(0x3, s_.r[rs], 0, carry, true, s_.r[rd], writes);
        return true;
      case 13: return false;  // MUL
      default: break;
    }
    const int a = kAluOf[op];
    if (a < 0) return false;
    alu(static_cast<unsigned>(a), s_.r[rd], s_.r[rs], carry, true, out, writes);
    if (writes) s_.r[rd] = out;
    return true;
  }

  // Thumb data processing (loads and stores went to transfer()).
  bool thumb(std::uint16_t h) {
    const unsigned rd = h & 7, rs = h >> 3 & 7;
    bool carry = s_.c();
    std::uint32_t out;
    bool writes;
    switch (h >> 11) {
      case 0:
      case 1:
      case 2:
        out = arm::shift(s_.r[rs], h >> 11, h >> 6 & 31, false, carry);
        s_.r[rd] = out;
        s_.set_nz(out);
        if ((h >> 11) != 0 || (h >> 6 & 31) != 0) s_.set_c(carry);
        return true;
      case 3: {
        const std::uint32_t b = (h & (1u << 10)) ? (h >> 6 & 7) : s_.r[h >> 6 & 7];
        alu((h & (1u << 9)) ? 0x2 : 0x4, s_.r[rs], b, carry, true, s_.r[rd], writes);
        return true;
      }
      case 4:
      case 5:
      case 6:
      case 7: {
        static constexpr unsigned kOp[4] = {0xD, 0xA, 0x4, 0x2};
        const unsigned r = h >> 8 & 7;
        alu(kOp[h >> 11 & 3], s_.r[r], h & 0xFF, carry, true, out, writes);
        if (writes) s_.r[r] = out;
        return true;
      }
      case 8:
        if (!(h & (1u << 10))) return thumb_alu_op(h >> 6 & 15, rd, rs);
        {
          const unsigned op = h >> 8 & 3, hs = h >> 3 & 15, hd = (h & 7) | (h >> 4 & 8);
          if (op == 3 || hd == 15) return false;
          if (op == 0) s_.r[hd] = read_reg(hd) + read_reg(hs);
          if (op == 1) alu(0xA, read_reg(hd), read_reg(hs), carry, true, out, writes);
          if (op == 2) s_.r[hd] = read_reg(hs);
          return true;
        }
      case 20: s_.r[h >> 8 & 7] = arm::pc_base(pc_, true) + (h & 0xFF) * 4; return true;
      case 21: s_.r[h >> 8 & 7] = s_.r[13] + (h & 0xFF) * 4; return true;
      default: return false;
    }
  }

  const BlockInfo& b_;
  Regs& s_;
  SkipEnv& env_;
  std::uint64_t start_;
  const std::array<std::uint64_t, 4>& read_at_;
  unsigned expected_;
  std::uint32_t pc_ = 0;
};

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
  Regs s;
  std::memcpy(s.r, regs_, sizeof s.r);
  s.cpsr = regs_[kFlags];
  Interpreter in(b, s, env, start_ + iteration * period_, read_at_, reads_);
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
  std::uint64_t lo = 0, hi = 0, step = 1;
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
  // Exponential probe for an iteration that leaves the loop.
  while (!exit_found && lo + 1 < limit) {
    hi = std::min(lo + step, limit - 1);
    Probe p = probe(b, hi, env);
    if (p.outcome == Outcome::Unknown) return 0;
    if (!rising(lo_p, p)) {  // the counter went back: jump no further than lo
      commit(b, lo_p, lo + 1, env);
      return lo + 1;
    }
    if (p.outcome == Outcome::Exit) {
      exit_found = true;
      hi_p = p;
      break;
    }
    lo = hi;
    lo_p = p;
    step *= 2;
  }
  if (exit_found) {
    while (hi - lo > 1) {
      const std::uint64_t mid = lo + (hi - lo) / 2;
      Probe p = probe(b, mid, env);
      if (p.outcome == Outcome::Unknown) return 0;
      if (!rising(lo_p, p) || !rising(p, hi_p)) {
        commit(b, lo_p, lo + 1, env);
        return lo + 1;
      }
      if (p.outcome == Outcome::Exit) {
        hi = mid;
        hi_p = p;
      } else {
        lo = mid;
        lo_p = p;
      }
    }
    expected_exit_ = &b;
    b.last_exit = hi;
  }
  commit(b, lo_p, lo + 1, env);
  return lo + 1;
}

}  // namespace sim
