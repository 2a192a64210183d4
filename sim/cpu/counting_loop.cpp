/*
 * Proves that a loop changes its registers and RAM words by constant steps, so that many
 * iterations can be replaced by arithmetic. CountingLoop::prove() runs one round over symbolic
 * values (a start value plus a constant), checks that the start values it depends on step by
 * themselves, and asks first_exit() how many rounds stay. landing(k) then gives the registers,
 * words and flags after k whole rounds. CountingLoopWatch::at_block() spots repeating block
 * sequences of equal duration and lists them with the block holding the conditional branch first,
 * the order prove() needs.
 */
#include "cpu/counting_loop.hpp"

#include <cstring>

#include "cpu/semantics.hpp"

namespace sim {

namespace {

using Sym = CountingLoop::Sym;
using Compare = CountingLoop::Compare;
using Word = CountingLoop::Word;

constexpr Sym constant(std::uint32_t c) {
  return {CountingLoop::kConst, c};
}
constexpr bool is_const(const Sym& s) {
  return s.base == CountingLoop::kConst;
}

// One iteration over symbolic values. Every method returns false when the
// instruction is outside the rule.
class Interpreter {
 public:
  // Each register starts as itself plus 0; R15 has no entry, since read() makes it a constant from
  // the instruction's address.
  Interpreter(const std::uint32_t (&regs)[17], const MemoryMap& mem) : regs_(regs), mem_(mem) {
    for (int r = 0; r < 15; ++r) reg_[r] = {r, 0};
  }

  Sym reg_[15];
  // RAM words touched so far, in order of first use. A Sym names a word by its index here, so
  // entries must not be reordered or removed.
  std::vector<Word> words;
  std::vector<Sym> invariants;  // address bases and operands fixed by fixed()
  // `flags` is the latest compare; `exit` is the copy end_branch() takes at the conditional
  // branch, as a later compare may replace `flags`.
  std::optional<Compare> flags, exit;
  unsigned cond = 0xE;
  bool stay_if_passes = true;
  bool exits = false;

  // Runs one block and succeeds if control then surely goes on to `next`, or may leave through the
  // one conditional exit.
  bool block(const BlockInfo& b, const BlockInfo& next) {
    if (b.insns.empty()) return false;
    const std::uint8_t* p = mem_.host(b.addr);
    // The instruction bytes are fetched by offset from `p`, so the block must be one run of host
    // memory.
    if (!p || mem_.host(b.addr + b.size - 1) != p + b.size - 1) return false;
    for (std::size_t i = 0; i < b.insns.size(); ++i) {
      pc_ = b.insn_addr(i);
      const decode::Insn& in = b.insns[i];
      if (i + 1 == b.insns.size() && in.writes_pc) return end_branch(b, in, next);
      // A conditional instruction would make the round's effect depend on the values, which a
      // fixed step cannot express.
      if (in.cond != 0xE || in.never || in.trap || in.writes_pc) return false;
      bool ok;
      if (in.mem.kind != decode::MemAccess::Kind::None) {
        ok = transfer(in.mem, b.thumb);
      } else if (b.thumb) {
        std::uint16_t h;
        std::memcpy(&h, p + (pc_ - b.addr), 2);
        ok = thumb(h);
      } else {
        std::uint32_t w;
        std::memcpy(&w, p + (pc_ - b.addr), 4);
        ok = arm(w);
      }
      if (!ok) return false;
    }
    return b.addr + b.size == next.addr;  // falls through to the next block
  }

  // No word the iteration loads or stores lies in the loop's code (a store
  // there would change the loop).
  bool stores_clear_of(const BlockInfo& b) const {
    for (const Word& w : words)
      if (w.addr + 4 > b.addr && w.addr < b.addr + b.size) return false;
    return true;
  }

 private:
  Sym read(unsigned r) const { return r == 15 ? constant(arm::pc_operand(pc_, thumb_)) : reg_[r]; }
  // The value as of the round prove() was given: with r1 at 0x40000000, the Sym {1, 8} gives
  // 0x40000008.
  std::uint32_t start_value(const Sym& s) const {
    if (is_const(s)) return s.c;
    const std::uint32_t x =
        s.base < CountingLoop::kWord
            ? regs_[s.base]
            : words[static_cast<std::size_t>(s.base - CountingLoop::kWord)].start;
    return x + s.c;
  }

  // A start value used as an operand with another one: taken as the
  // constant it has now, on condition that it steps by 0.
  Sym fixed(const Sym& s) {
    // The step is unknown until the round ends, so the Sym is noted here and prove() rejects the
    // loop if its base moves.
    if (is_const(s)) return s;
    invariants.push_back(s);
    return constant(start_value(s));
  }
  // A Sym holds one start value, so of two the second is frozen by fixed(): r1 + r2 with r2 = 5
  // becomes r1 + 5. If r2 steps, the loop is refused, even when r1 stands still. Constants wrap
  // mod 2^32, as the registers do.
  std::optional<Sym> add(const Sym& a, const Sym& b) {
    if (is_const(b)) return Sym{a.base, a.c + b.c};
    if (is_const(a)) return Sym{b.base, a.c + b.c};
    return add(a, fixed(b));
  }
  std::optional<Sym> sub(const Sym& a, const Sym& b) {
    if (is_const(b)) return Sym{a.base, a.c - b.c};
    // The same start value cancels out, whatever it steps by: (r1 + 8) - (r1 + 3) is 5 in each
    // round.
    if (a.base == b.base) return constant(a.c - b.c);
    // Freezes `b` even when `a` is a constant, because a Sym cannot hold a negated start value.
    return sub(a, fixed(b));
  }
  bool set(unsigned rd, const std::optional<Sym>& v) {
    if (!v || rd == 15) return false;
    reg_[rd] = *v;
    return true;
  }
  bool compare(bool add_flags, const Sym& a, const Sym& b) {
    flags = Compare{add_flags, a, b};
    return true;
  }
  // ADD/SUB/RSB/CMP/CMN/MOV/MVN on a and b (Rn and the second operand).
  bool data(unsigned op, bool s, unsigned rd, const Sym& a, const Sym& b) {
    switch (op) {
      case 0x2: return set(rd, sub(a, b)) && (!s || compare(false, a, b));
      case 0x3: return set(rd, sub(b, a)) && (!s || compare(false, b, a));
      case 0x4: return set(rd, add(a, b)) && (!s || compare(true, a, b));
      case 0xA: return compare(false, a, b);
      case 0xB: return compare(true, a, b);
      // MOV and MVN that set flags are refused, since a Compare describes the flags of an addition
      // or subtraction. MVN also needs a constant: ~x falls as x rises.
      case 0xD: return !s && set(rd, b);
      case 0xF: return !s && is_const(b) && set(rd, constant(~b.c));
      default: return false;
    }
  }

  bool arm(std::uint32_t w) {
    thumb_ = false;
    if ((w >> 26 & 3) != 0) return false;
    if ((w & 0x0E000090) == 0x00000090) return false;  // multiplies, swaps, halfword transfers
    if ((w & 0x01900000) == 0x01000000) return false;  // status registers, BX
    Sym b;
    if (w & (1u << 25)) {
      const unsigned rot = (w >> 8 & 15) * 2;
      // The mask on the left shift avoids an undefined shift by 32 when `rot` is 0. 0xFF with a
      // rotate field of 4 (8 bits) gives 0xFF000000.
      b = constant((w & 0xFF) >> rot | (w & 0xFF) << ((32 - rot) & 31));
    } else if ((w & 0xFF0) == 0) {
      b = read(w & 15);
    } else {
      return false;  // shifted operand
    }
    // CMP and CMN arrive here with the S bit set, as their encodings without it were turned away
    // as status-register space.
    return data(w >> 21 & 15, w & (1u << 20), w >> 12 & 15, read(w >> 16 & 15), b);
  }

  bool thumb(std::uint16_t h) {
    thumb_ = true;
    const unsigned rd = h & 7, rs = h >> 3 & 7;
    switch (h >> 11) {
      case 3: {  // ADDS/SUBS Rd, Rs, Rn/#imm3
        const Sym b = (h & (1u << 10)) ? constant(h >> 6 & 7) : reg_[h >> 6 & 7];
        return data((h & (1u << 9)) ? 0x2 : 0x4, true, rd, reg_[rs], b);
      }
      case 5: return data(0xA, true, 0, reg_[h >> 8 & 7], constant(h & 0xFF));
      case 6: return data(0x4, true, h >> 8 & 7, reg_[h >> 8 & 7], constant(h & 0xFF));
      case 7: return data(0x2, true, h >> 8 & 7, reg_[h >> 8 & 7], constant(h & 0xFF));
      case 8:
        if (!(h & (1u << 10))) {  // ALU operations: only the compares
          const unsigned op = h >> 6 & 15;
          // The other ALU operations are bitwise, shifts, negation, carry arithmetic or multiply,
          // outside what data() is given here.
          if (op != 10 && op != 11) return false;
          return data(op == 10 ? 0xA : 0xB, true, 0, reg_[rd], reg_[rs]);
        } else {
          const unsigned op = h >> 8 & 3, hs = h >> 3 & 15, hd = (h & 7) | (h >> 4 & 8);
          if (op == 0) return data(0x4, false, hd, read(hd), read(hs));
          if (op == 1) return data(0xA, true, 0, read(hd), read(hs));
          if (op == 2) return data(0xD, false, hd, constant(0), read(hs));
          return false;
        }
      case 20: return set(h >> 8 & 7, constant(arm::pc_base(pc_, true) + (h & 0xFF) * 4));
      case 21: return set(h >> 8 & 7, add(reg_[13], constant((h & 0xFF) * 4)));
      case 22:
        // The same top five bits also cover PUSH, so the full byte is checked to let through just
        // the SP adjustment.
        if ((h & 0xFF00) != 0xB000) return false;
        return set(13, (h & 0x80) ? sub(reg_[13], constant((h & 0x7F) * 4))
                                  : add(reg_[13], constant((h & 0x7F) * 4)));
      default: return false;
    }
  }

  // Word loads and stores at an immediate offset. The base goes through fixed(), so the address
  // must be the same in each round; a loop that walks a buffer is refused.
  bool transfer(const decode::MemAccess& m, bool thumb) {
    thumb_ = thumb;
    if (m.kind != decode::MemAccess::Kind::Single || m.size != 4 || m.sign || !m.pre ||
        m.writeback || m.offset_reg || m.rd == 15)
      return false;
    const Sym base = m.base == 15 ? constant(arm::pc_base(pc_, thumb)) : reg_[m.base];
    const std::uint32_t addr = arm::updated_base(m, start_value(fixed(base)), m.imm);
    if (addr & 3 || addr < 0x400) return false;  // the remap window aliases RAM
    const Region r = mem_.region(addr);
    // Flash and boot words are taken as constants. A store there falls through to the RAM test and
    // fails, as does any peripheral access.
    if (m.load && (r == Region::Flash || r == Region::Boot) && mem_.region(addr + 3) == r) {
      std::uint32_t v;
      std::memcpy(&v, mem_.host(addr), 4);
      reg_[m.rd] = constant(v);
      return true;
    }
    if (r != Region::Ram || mem_.region(addr + 3) != Region::Ram) return false;
    // Loads take the word's current Sym, so a load after a store in the same round sees the stored
    // value. The reference is good until the next word is added.
    Word& w = word(addr);
    if (m.load) {
      reg_[m.rd] = w.now;
    } else {
      w.now = reg_[m.rd];
    }
    return true;
  }

  Word& word(std::uint32_t addr) {
    for (Word& w : words)
      if (w.addr == addr) return w;
    std::uint32_t v;
    std::memcpy(&v, mem_.host(addr), 4);
    // Bases from kWord up name words: the third word touched gets kWord + 2. Registers use the
    // bases below.
    const int index = CountingLoop::kWord + static_cast<int>(words.size());
    words.push_back({addr, v, {index, 0}});
    return words.back();
  }

  // Accepts a direct branch without link. An unconditional one must go to `next`; a conditional
  // one must have exactly one of its two ways lead there, and becomes the loop's exit.
  bool end_branch(const BlockInfo& b, const decode::Insn& in, const BlockInfo& next) {
    if (!in.branch_imm || (in.writes & (1u << 14)) || in.never) return false;
    if (in.cond == 0xE) return in.target == next.addr;
    const bool to_next = in.target == next.addr, falls = b.addr + b.size == next.addr;
    // Refuses a second exit, and a branch whose flags were not set in this round, as their compare
    // is unknown.
    if (to_next == falls || exits || !flags) return false;
    exits = true;
    exit = flags;
    cond = in.cond;
    // A BNE back to `next` stays while NE passes; a BEQ out of the loop, with `next` right behind
    // it, stays while EQ fails.
    stay_if_passes = to_next;
    return true;
  }

  const std::uint32_t (&regs_)[17];
  const MemoryMap& mem_;
  std::uint32_t pc_ = 0;
  // Each handler sets this before calling read(), which needs it for the PC operand.
  bool thumb_ = false;
};

// CS, CC, HI and LS.
bool unsigned_order(unsigned cond) {
  return cond == 0x2 || cond == 0x3 || cond == 0x8 || cond == 0x9;
}
// GE, LT, GT and LE.
bool signed_order(unsigned cond) {
  return cond >= 0xA && cond <= 0xD;
}

// Smallest k >= 0 with s*k == d (mod 2^32), if any.
std::optional<std::uint64_t> solve(std::uint32_t s, std::uint32_t d) {
  if (s == 0) return d == 0 ? std::optional<std::uint64_t>(0) : std::nullopt;
  const unsigned e = static_cast<unsigned>(__builtin_ctz(s));
  // s * k is always a multiple of 2^e, so a `d` that is not has no solution.
  if (d & ((1u << e) - 1)) return std::nullopt;
  const std::uint32_t u = s >> e;
  std::uint32_t inv = u;  // Newton's iteration for the inverse of an odd u
  // An odd u is its own inverse in the low 3 bits, and each pass doubles the correct bits, so five
  // are more than enough for 32.
  for (int i = 0; i < 5; ++i) inv *= 2 - u * inv;
  const std::uint64_t mod = std::uint64_t{1} << (32 - e);
  // Solutions repeat every 2^(32 - e), so the mask leaves the smallest. For s = 12, d = 36: e = 2,
  // u = 3, and 9 times the inverse of 3 gives 3.
  return (std::uint64_t{d >> e} * inv) & (mod - 1);
}

}  // namespace

// `blocks` is one round in execution order, the exit's block first, and `regs` the values on entry
// to it. The RAM words are read from `mem` now, so both must belong to the same moment.
std::optional<CountingLoop> CountingLoop::prove(const std::vector<const BlockInfo*>& blocks,
                                                const std::uint32_t (&regs)[17],
                                                const MemoryMap& mem) {
  if (blocks.empty()) return std::nullopt;
  Interpreter in(regs, mem);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const BlockInfo& b = *blocks[i];
    if (b.thumb != blocks[0]->thumb || !in.block(b, *blocks[(i + 1) % blocks.size()]))
      return std::nullopt;
    if (i == 0 && !in.exits) return std::nullopt;  // the exit's compare must be this iteration's
  }
  // Waits until the whole round has run, since a later block can touch a word in an earlier
  // block's code.
  for (const BlockInfo* b : blocks)
    if (!in.stores_clear_of(*b)) return std::nullopt;
  CountingLoop l;
  std::copy(regs, regs + 15, l.regs_);
  std::copy(in.reg_, in.reg_ + 15, l.final_);
  l.words_ = in.words;
  l.exit_ = *in.exit;
  // Set for certain: end_branch() accepts no exit without flags.
  l.last_ = *in.flags;
  l.cond_ = in.cond;
  l.stay_if_passes_ = in.stay_if_passes;
  // Every start value the outcome depends on must step by itself.
  auto self_stepping = [&](const Sym& s) {
    if (is_const(s)) return true;
    const Sym& f =
        s.base < kWord ? l.final_[s.base] : l.words_[static_cast<std::size_t>(s.base - kWord)].now;
    // A copy r1 = r2 is fine if r2 steps by itself. Two registers that swap each round are
    // refused, because neither ends based on its own start value.
    return f.base == s.base;
  };
  std::vector<Sym> used{l.exit_.a, l.exit_.b, l.last_.a, l.last_.b};
  for (const Sym& s : l.final_) used.push_back(s);
  for (const Word& w : l.words_) used.push_back(w.now);
  for (const Sym& s : in.invariants) used.push_back(s);
  for (const Sym& s : used)
    if (!self_stepping(s)) return std::nullopt;
  // Comes after the self-stepping test, without which step() would return an offset from some
  // other value.
  for (const Sym& s : in.invariants)
    if (l.step(s.base) != 0) return std::nullopt;
  const auto exit = l.first_exit();
  if (!exit) return std::nullopt;
  l.stays_ = *exit;
  return l;
}

std::uint32_t CountingLoop::start(int base) const {
  return base < kWord ? regs_[base] : words_[static_cast<std::size_t>(base - kWord)].start;
}

// The change per round, meaningful for a base that ends the round as itself plus a constant.
std::uint32_t CountingLoop::step(int base) const {
  if (base == kConst) return 0;
  return base < kWord ? final_[base].c : words_[static_cast<std::size_t>(base - kWord)].now.c;
}

// The Sym's value in round k, counted from 0. With r0 = 100 stepping by -1, {0, -1} in round 3 is
// 100 - 3 - 1 = 96. Cutting k to 32 bits is harmless, as the sum wraps mod 2^32 anyway.
std::uint32_t CountingLoop::value(const Sym& s, std::uint64_t k) const {
  if (is_const(s)) return s.c;
  return start(s.base) + step(s.base) * static_cast<std::uint32_t>(k) + s.c;
}

std::uint32_t CountingLoop::flags(const Compare& c, std::uint64_t k) const {
  std::uint32_t cpsr = 0, out;
  bool writes;
  arm::alu(c.add ? 0xB : 0xA, value(c.a, k), value(c.b, k), false, true, cpsr, out, writes);
  return cpsr & arm::flag::kAll;
}

bool CountingLoop::stays_at(std::uint64_t k) const {
  return arm::condition_passes(cond_, flags(exit_, k)) == stay_if_passes_;
}

// The first iteration that leaves the loop, or how far the loop certainly
// stays; nullopt when the exit cannot be proven.
std::optional<std::uint64_t> CountingLoop::first_exit() const {
  // With round 0 known to stay, the first change of the condition is the first round that leaves.
  if (!stays_at(0)) return 0;
  return first_condition_change(cond_, exit_.add, value(exit_.a, 0), step(exit_.a.base),
                                value(exit_.b, 0), step(exit_.b.base));
}

namespace {
std::uint32_t compare_flags(bool add, std::uint32_t a, std::uint32_t b) {
  std::uint32_t cpsr = 0, out;
  bool writes;
  arm::alu(add ? 0xB : 0xA, a, b, false, true, cpsr, out, writes);
  return cpsr & arm::flag::kAll;
}
}  // namespace

// Finds the first k > 0 at which `cond` on a0 + sa * k and b0 + sb * k differs from its outcome at
// k = 0. The result may also be a smaller bound up to which the outcome holds; nullopt means the
// case is not covered.
std::optional<std::uint64_t> first_condition_change(unsigned cond, bool add, std::uint32_t a0,
                                                    std::uint32_t sa, std::uint32_t b0,
                                                    std::uint32_t sb) {
  constexpr std::uint64_t kForever = UINT64_MAX / 4;
  auto passes = [&](std::uint64_t k) {
    const auto k32 = static_cast<std::uint32_t>(k);
    return arm::condition_passes(cond, compare_flags(add, a0 + sa * k32, b0 + sb * k32));
  };
  const bool at_start = passes(0);
  auto same = [&](std::uint64_t k) { return passes(k) == at_start; };
  if (sa == 0 && sb == 0) return kForever;  // the outcome never changes
  if (sa != 0 && sb != 0) return std::nullopt;
  const bool a_steps = sa != 0;
  const std::uint32_t s = a_steps ? sa : sb;
  const std::uint32_t x0 = a_steps ? a0 : b0;
  const std::uint32_t t = a_steps ? b0 : a0;
  if (cond == 0x0 || cond == 0x1) {
    // Z: a - b or a + b is 0 mod 2^32, i.e. x == t (or -t for a sum).
    const std::uint32_t target = add ? 0u - t : t;
    if (x0 == target) return 1;  // the next value differs
    // A counter at 10 stepping by -1 against 0 matches at k = 10. One at 1 stepping by 2 stays odd
    // and never does, hence kForever.
    const auto k = solve(s, target - x0);
    return k ? *k : kForever;
  }
  // Orderings: monotone in x while x, counted as an integer of the ordering's
  // range, does not wrap.
  const auto step_signed = static_cast<std::int64_t>(static_cast<std::int32_t>(s));
  std::int64_t x, lo, hi;
  if (unsigned_order(cond)) {
    x = x0;
    lo = 0;
    hi = 0xFFFFFFFFll;
  } else if (signed_order(cond)) {
    x = static_cast<std::int32_t>(x0);
    lo = INT32_MIN;
    hi = INT32_MAX;
  } else {
    // MI, PL, VS and VC are not orderings, so they can change more than once before the wrap.
    return std::nullopt;
  }
  // The last k before x leaves its range: x = 10 stepping by -3 down to 0 gives 3, where x is 1.
  const auto last = static_cast<std::uint64_t>(step_signed > 0 ? (hi - x) / step_signed
                                                               : (x - lo) / -step_signed);
  if (same(last)) return last + 1;   // no change before the wrap: stop there
  // One change at most lies in this range, so halving finds it. For LT against 100 with x from 1
  // in steps of 1, the result is 99: rounds 0 to 98 stay.
  std::uint64_t in = 0, out = last;  // same at `in`, changed at `out`
  while (out - in > 1) {
    const std::uint64_t mid = in + (out - in) / 2;
    (same(mid) ? in : out) = mid;
  }
  return out;
}

// The state after k whole rounds is what round k - 1 leaves behind, so k must be at least 1 and no
// more than the rounds that stay. Registers and words the loop leaves unchanged are omitted.
CountingLanding CountingLoop::landing(std::uint64_t k) const {
  CountingLanding l;
  for (int r = 0; r < 15; ++r)
    if (final_[r] != Sym{r, 0})
      l.regs.push_back({static_cast<unsigned>(r), value(final_[r], k - 1)});
  for (std::size_t i = 0; i < words_.size(); ++i) {
    const Word& w = words_[i];
    if (w.now != Sym{kWord + static_cast<int>(i), 0})
      l.words.push_back({w.addr, value(w.now, k - 1)});
  }
  // Uses the round's last compare, which may come after the exit's, since that is what the flags
  // hold at the round's end.
  l.nzcv = flags(last_, k - 1);
  return l;
}

// Takes each block boundary with its cycle count, and returns a cycle once the same blocks have
// come round twice in equal time.
std::optional<CountingLoopWatch::Cycle> CountingLoopWatch::at_block(const BlockInfo* b,
                                                                    std::uint64_t cycles) {
  if (!watching_) {
    if (cycles < next_sample_) return std::nullopt;
    watching_ = true;
    seen_.clear();
  }
  const Seen now{b, b->addr, b->size, cycles};
  if (!seen_.empty() && seen_.back() == now && seen_.back().cycles == cycles)
    return std::nullopt;  // the same boundary again
  if (seen_.size() >= kWatchBlocks) {
    gave_up(cycles);
    return std::nullopt;
  }
  // Recorded before the branch test, so blocks without a conditional branch still count as part of
  // the sequence.
  seen_.push_back(now);
  if (b->insns.empty() || !b->insns.back().branch_imm || b->insns.back().cond == 0xE)
    return std::nullopt;  // cycles are cut at the block holding the exit
  // The blocks since this one's last two entries repeat, in equal times.
  const std::size_t end = seen_.size() - 1;
  // Tries the shortest cycle first. The bound 2 * n <= end keeps the oldest entry compared, end -
  // 2 * n, inside the list: A B A B A is the least that shows n = 2.
  for (std::size_t n = 1; n <= kMaxBlocks && 2 * n <= end; ++n) {
    bool same = true;
    for (std::size_t j = 0; j <= n && same; ++j) same = seen_[end - j] == seen_[end - j - n];
    if (!same) continue;
    const std::uint64_t period = cycles - seen_[end - n].cycles;
    if (period == 0 || seen_[end - n].cycles - seen_[end - 2 * n].cycles != period) continue;
    // The last field is the time from the start of the cycle's first block to the start of its
    // last, 0 for a single block.
    Cycle c{{}, period, seen_[end - 1].cycles - seen_[end - n].cycles};
    // The entry at end - n is the same block as `b`, so the list starts with the one holding the
    // exit.
    for (std::size_t j = end - n; j < end; ++j) c.blocks.push_back(seen_[j].block);
    return c;
  }
  return std::nullopt;
}

}  // namespace sim
