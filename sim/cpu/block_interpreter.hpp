// One iteration of a block run on a copy of the registers, for the
// fast-forwarders that must know what a loop's round computes before they
// jump: the poll skipper's probes (poll_skip.hpp) and the nested-wait rule
// (nested_wait.hpp). It knows the data-processing, multiply, load and branch
// instructions such rounds are made of; every peripheral read is evaluated
// at the exact time it would happen (no event is due before it), and anything
// else it meets makes the round uninterpretable.
//
// Besides the registers it tracks which values come from a peripheral read
// (`taint`, bit 16 for the flags): a value that follows the clock or a pin,
// as opposed to one the loop computes from its own state.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "cpu/block_cache.hpp"
#include "cpu/cost_model.hpp"
#include "cpu/poll_skip.hpp"
#include "cpu/semantics.hpp"

namespace sim::interp {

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
  std::array<std::uint32_t, 4> devices{};  // the peripheral addresses read, in order
  std::array<std::uint8_t, 4> sizes{};     // and the sizes
  unsigned other_loads = 0;                // from memory
  unsigned reads = 0;
  std::uint64_t path = 1;  // a leading 1, then one bit per condition: passed
  // Every load's address and size, folded: with the path, what the round's
  // cost follows from.
  std::uint64_t loads = 0;
  // Bits 0-15 registers, bit 16 the flags: derived from a peripheral read
  // (set by the caller for values that come in so).
  std::uint32_t taint = 0;
  // Multiplies (only with allow_multiplies()): their early-terminating
  // operands, which settle their cost.
  static constexpr unsigned kMaxMultiplies = 4;
  std::array<std::uint32_t, kMaxMultiplies> multiplier_operands{};
  unsigned multiplies = 0;
  // The operands of the last instruction that set the flags, when it was an
  // addition or subtraction (CMP, CMN, ADDS, SUBS, RSBS): flags of a + b if
  // `compare_add`, else of a - b.
  bool compare_known = false, compare_add = false;
  std::uint32_t compare_a = 0, compare_b = 0;

  void allow_multiplies() { multiplies_ok_ = true; }

  // Runs every instruction but the final branch. False: cannot interpret.
  bool body() {
    const std::uint8_t* p = env_.host(b_.addr);
    if (!p) return false;
    // The vector page (below 0x400) and the rest of flash are not one run of
    // host memory: a block across them reads each instruction where it is.
    const bool one_run = env_.host(b_.addr + b_.size - 1) == p + (b_.size - 1);
    auto bytes_of = [&](std::uint32_t a) { return one_run ? p + (a - b_.addr) : env_.host(a); };
    for (std::size_t i = 0; i + 1 < b_.insns.size(); ++i) {
      pc_ = b_.insn_addr(i);
      const decode::Insn& in = b_.insns[i];
      // A conditional instruction whose flags follow a read: what it writes does too.
      const std::uint32_t sources = (in.reads | (in.cond != 0xE ? decode::kFlagsBit : 0)) & taint;
      if (in.cond != 0xE) {
        if (path >> 63) return false;  // more conditions than the path holds
        const bool passes = arm::condition_passes(in.cond, s_.cpsr);
        path = path << 1 | (passes ? 1 : 0);
        if (!passes) {
          if (sources) taint |= in.writes;
          continue;
        }
      }
      device_load_ = false;
      if (in.writes & decode::kFlagsBit) compare_known = false;
      bool ok;
      if (in.mem.kind != decode::MemAccess::Kind::None) {
        ok = transfer(in);
      } else if (b_.thumb) {
        std::uint16_t h;
        std::memcpy(&h, bytes_of(pc_), 2);
        ok = thumb(h);
      } else {
        std::uint32_t w;
        std::memcpy(&w, bytes_of(pc_), 4);
        ok = arm(w);
      }
      if (!ok) return false;
      if (sources || device_load_)
        taint |= in.writes;
      else
        taint &= ~in.writes;
    }
    return reads == expected_;
  }

  // Whether the final branch is taken (for a poll loop: goes back to the
  // block's start).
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
    loads = (loads ^ (std::uint64_t{addr} << 3 | size)) * 0x100000001B3ull;
    if (env_.is_device(addr)) {
      device_load_ = true;
      if (reads >= expected_ || reads >= 4) return false;
      auto r = env_.probe_read(addr, size, start_ + read_at_[reads]);
      if (!r) return false;
      v = *r;
      devices[reads] = addr;
      sizes[reads] = static_cast<std::uint8_t>(size);
      values[reads++] = v;
    } else {
      ++other_loads;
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
    if (!set_flags) return;
    compare_known = op == 0x2 || op == 0x3 || op == 0x4 || op == 0xA || op == 0xB;
    compare_add = op == 0x4 || op == 0xB;
    compare_a = op == 0x3 ? b : a;
    compare_b = op == 0x3 ? a : b;
  }

  // MUL and MLA without flags.
  bool multiply(std::uint32_t w) {
    if (!multiplies_ok_ || (w & 0x0FD000F0) != 0x00000090 || multiplies >= kMaxMultiplies)
      return false;
    const unsigned rd = w >> 16 & 15, rn = w >> 12 & 15, rs = w >> 8 & 15, rm = w & 15;
    if (rd == 15 || rn == 15 || rs == 15 || rm == 15) return false;
    multiplier_operands[multiplies++] = s_.r[rs];
    s_.r[rd] = s_.r[rm] * s_.r[rs] + ((w & (1u << 21)) ? s_.r[rn] : 0);
    return true;
  }

  // ARM data processing (loads and stores went to transfer()); its condition
  // passed.
  bool arm(std::uint32_t w) {
    if ((w >> 26 & 3) != 0) return false;
    if ((w & 0x0E000090) == 0x00000090) return multiply(w);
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

  bool multiplies_ok_ = false;
  bool device_load_ = false;
  const BlockInfo& b_;
  Regs& s_;
  SkipEnv& env_;
  std::uint64_t start_;
  const std::array<std::uint64_t, 4>& read_at_;
  unsigned expected_;
  std::uint32_t pc_ = 0;
};

}  // namespace sim::interp
