// The core's state, the step loop, exceptions and the transfers both
// instruction sets share. The ARM and Thumb families live in
// arm_core_arm.cpp and arm_core_thumb.cpp.
#include "cpu/arm_core.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "cpu/decode.hpp"
#include "cpu/semantics.hpp"

namespace sim {

namespace {
constexpr unsigned kEntryCycles = 3;      // 2S+1N
constexpr unsigned kUndefinedCycles = 4;  // 2S+1N+1I
constexpr unsigned kFiqBank = 1;
}  // namespace

// User, System and any unlisted mode value share bank 0, which has no SPSR of its own.
unsigned ArmCore::bank_of(Mode m) {
  switch (m) {
    case Mode::Fiq: return 1;
    case Mode::Irq: return 2;
    case Mode::Svc: return 3;
    case Mode::Abt: return 4;
    case Mode::Und: return 5;
    default: return 0;
  }
}

void ArmCore::reset() {
  for (auto& r : r_) r = 0;
  for (auto& bank : saved_)
    for (auto& r : bank) r = 0;
  for (auto& s : spsr_) s = 0;
  // Written directly, not through set_cpsr(): every bank has just been zeroed, so there is nothing
  // to swap. The Thumb bit is clear, so execution starts in ARM state at address 0.
  cpsr_ = static_cast<std::uint32_t>(Mode::Svc) | psr::kIrqMask | psr::kFiqMask;
  event_ = {};
}

// --- the code cache --------------------------------------------------------------

namespace {
template <typename T>
std::unique_ptr<T[], FreeDeleter> zeroed(std::size_t n) {
  // calloc(0) may return null, which the next line would take for exhaustion, hence at least one
  // element.
  auto* p = static_cast<T*>(std::calloc(n ? n : 1, sizeof(T)));  // untouched pages stay free
  if (!p) throw std::bad_alloc();
  return std::unique_ptr<T[], FreeDeleter>(p);
}
}  // namespace

// Each window gets one slot per word for ARM and one per halfword for Thumb. The arrays are
// replaced here, so a data window set on this one earlier must be set again: it holds a raw
// pointer to the old chunk flags.
void ArmCore::set_fetch_window(unsigned i, Window w) {
  CodeWindow& c = code_[i];
  c.base = w.base;
  c.size = w.size;
  c.host = w.host;
  c.arm = zeroed<Op>(w.size / 4);
  c.thumb = zeroed<Op>(w.size / 2);
  // The extra flag covers a last chunk that is only partly inside the window.
  c.chunks = zeroed<std::uint8_t>((w.size >> kChunkShift) + 1);
}

void ArmCore::set_data_window(std::uint32_t base, std::uint32_t size, std::uint8_t* host,
                              std::uint32_t bus_below) {
  for (const CodeWindow& c : code_) {
    if (c.base == base && c.size == size && c.host == host) {
      data_ = {base, size, host, bus_below, c.chunks.get()};
      return;
    }
  }
  throw std::logic_error("a data window must also be a fetch window");
}

ArmCore::Op& ArmCore::fill(CodeWindow& w, std::uint32_t off, bool t) {
  Op* op;
  if (t) {
    std::uint16_t h;
    std::memcpy(&h, w.host + off, 2);
    op = &w.thumb[off >> 1];
    *op = decode_thumb(h);
  } else {
    std::uint32_t word;
    std::memcpy(&word, w.host + off, 4);
    op = &w.arm[off >> 2];
    *op = decode_arm(word);
  }
  // code_changed() skips chunks without this flag, so leaving it unset would keep stale decodes
  // alive after a write.
  w.chunks[off >> kChunkShift] = 1;
  return *op;
}

// One flag stands for both decodings of the same bytes, so both are zeroed together. The chunk
// must start inside the window, or the remaining size would wrap around.
void ArmCore::drop_chunk(CodeWindow& w, std::uint32_t chunk) {
  constexpr std::uint32_t kBytes = 1u << kChunkShift;
  const std::uint32_t lo = chunk * kBytes, n = std::min(kBytes, w.size - lo);
  std::memset(static_cast<void*>(&w.arm[lo / 4]), 0, n / 4 * sizeof(Op));
  std::memset(static_cast<void*>(&w.thumb[lo / 2]), 0, n / 2 * sizeof(Op));
  w.chunks[chunk] = 0;
}

// The range is half open, [lo, hi), in bus addresses. It is widened to whole chunks: changing a
// single byte drops all that was decoded in the chunk around it.
void ArmCore::code_changed(std::uint32_t lo, std::uint32_t hi) {
  for (CodeWindow& w : code_) {
    if (!w.size || hi <= w.base || lo >= w.base + w.size) continue;
    const std::uint32_t from = std::max(lo, w.base) - w.base;
    const std::uint32_t to = std::min(hi - w.base, w.size);
    for (std::uint32_t c = from >> kChunkShift; c << kChunkShift < to; ++c)
      if (w.chunks[c]) drop_chunk(w, c);
  }
}

// r8-r12 have two copies (FIQ's and everyone else's, kept in bank 0); r13
// and r14 one per bank.
void ArmCore::switch_bank(unsigned from, unsigned to) {
  if (from == to) return;
  const unsigned low_from = from == kFiqBank ? kFiqBank : 0;
  const unsigned low_to = to == kFiqBank ? kFiqBank : 0;
  // From FIQ to IRQ, r8-r12 go to saved_[1] and come back from saved_[0]. From IRQ to Supervisor
  // both sides use bank 0, so they stay in place.
  if (low_from != low_to) {
    for (unsigned i = 0; i < 5; ++i) {
      saved_[low_from][i] = r_[8 + i];
      r_[8 + i] = saved_[low_to][i];
    }
  }
  for (unsigned i = 5; i < 7; ++i) {
    saved_[from][i] = r_[8 + i];
    r_[8 + i] = saved_[to][i];
  }
}

void ArmCore::set_cpsr(std::uint32_t v) {
  // The swap needs the old mode, so it comes before cpsr_ is overwritten.
  switch_bank(bank_of(mode()), bank_of(static_cast<Mode>(v & psr::kModeMask)));
  cpsr_ = v;
}

// Reads register n as mode m would see it, without switching. In IRQ mode, User's r13 comes from
// saved_[0][5], but User's r10 is the live r_[10], since both modes share it.
std::uint32_t ArmCore::banked(Mode m, unsigned n) const {
  n &= 15;
  const unsigned b = bank_of(m), cur = bank_of(mode());
  if (n < 8 || n == 15) return r_[n];
  if (n < 13) {
    const unsigned low = b == kFiqBank ? kFiqBank : 0;
    return low == (cur == kFiqBank ? kFiqBank : 0) ? r_[n] : saved_[low][n - 8];
  }
  return b == cur ? r_[n] : saved_[b][n - 8];
}

void ArmCore::set_banked(Mode m, unsigned n, std::uint32_t v) {
  n &= 15;
  const unsigned b = bank_of(m), cur = bank_of(mode());
  if (n < 8 || n == 15) {
    r_[n] = v;
  } else if (n < 13) {
    const unsigned low = b == kFiqBank ? kFiqBank : 0;
    (low == (cur == kFiqBank ? kFiqBank : 0) ? r_[n] : saved_[low][n - 8]) = v;
  } else {
    (b == cur ? r_[n] : saved_[b][n - 8]) = v;
  }
}

std::uint32_t ArmCore::spsr(Mode m) const {
  const unsigned b = bank_of(m);
  return b ? spsr_[b] : 0;
}

void ArmCore::set_spsr(Mode m, std::uint32_t v) {
  if (const unsigned b = bank_of(m)) spsr_[b] = v;
}

void ArmCore::enter(Exception e, std::uint32_t lr) {
  const ExceptionVector en = vector_of(e);
  const std::uint32_t old = cpsr_;
  std::uint32_t now =
      (old & ~(psr::kModeMask | psr::kThumb)) | static_cast<std::uint32_t>(en.mode) | psr::kIrqMask;
  if (en.mask_fiq) now |= psr::kFiqMask;
  // The bank switch comes before the link register is written: the other way round, lr would
  // destroy the interrupted mode's r14 instead of landing in the new one's.
  set_cpsr(now);
  spsr_[bank_of(en.mode)] = old;
  r_[14] = lr;
  r_[15] = en.vector;
  branched_ = kEntered;
  event_.kind = e;
  event_.insn = insn_addr_;
}

unsigned ArmCore::step() {
  const std::uint32_t next = r_[15];
  if (interrupt_pending()) {
    insn_addr_ = next;
    // With both lines up and unmasked, FIQ wins.
    const bool fiq = (lines_ & 1) && !(cpsr_ & psr::kFiqMask);
    // The instruction at `next` has not run. The link is 4 past it in ARM and Thumb state alike,
    // so the usual SUBS PC, LR, #4 resumes there.
    enter(fiq ? Exception::Fiq : Exception::Irq, next + 4);
    return kEntryCycles;
  }
  const Span s = op_at(next);
  if (!s.op) return step_uncached();
  return thumb() ? exec_thumb(*s.op, next) : exec_arm(*s.op, next);
}

// Fetches over the bus when op_at() has no entry to give. The decoded instruction is used once and
// not stored.
unsigned ArmCore::step_uncached() {
  const std::uint32_t pc = r_[15];
  const bool t = thumb();
  begin(pc);
  std::uint32_t w = 0;
  if (!bus_.read(pc & (t ? ~1u : ~3u), t ? 2 : 4, w, true)) {
    enter(Exception::PrefetchAbort, pc + 4);
    return kEntryCycles;
  }
  const Op op = t ? decode_thumb(static_cast<std::uint16_t>(w)) : decode_arm(w);
  return t ? exec_thumb(op, pc) : exec_arm(op, pc);
}

// --- what both instruction sets share ----------------------------------------

unsigned ArmCore::undefined() {
  // The link is the following instruction. Its size is taken from the Thumb bit before enter()
  // clears that bit.
  enter(Exception::Undefined, insn_addr_ + (thumb() ? 2 : 4));
  return kUndefinedCycles;
}

unsigned ArmCore::swi() {
  enter(Exception::Swi, insn_addr_ + (thumb() ? 2 : 4));
  return kEntryCycles;
}

unsigned ArmCore::data_abort() {
  // The link is 8 past the instruction in both states, so a handler can retry it with SUBS PC, LR,
  // #8.
  enter(Exception::DataAbort, insn_addr_ + 8);
  event_.data_addr = abort_addr_;
  event_.data_write = abort_write_;
  aborted_ = false;
  return kEntryCycles;
}

// Tries the direct path first and the bus second. On failure `out` is left untouched, so the
// destination register can keep its value.
bool ArmCore::load_data(std::uint32_t addr, unsigned size, bool sign, std::uint32_t& out) {
  std::uint32_t v = 0;
  auto read = [&](std::uint32_t a, unsigned n) {
    return read_direct(a, n, v) || bus_.read(a, n, v, false);
  };
  switch (size) {
    case 4:
      if (!read(addr & ~3u, 4)) return false;
      // A misaligned load reads the aligned word and rotates it: 0x11223344 loaded from an address
      // ending in 2 gives 0x33441122.
      out = arm::rotated_word(v, addr);
      return true;
    case 2:
      if (sign && (addr & 1)) {  // LDRSH at an odd address: the byte, sign-extended
        if (!read(addr, 1)) return false;
        out = arm::sign_extend(v, 8);
        return true;
      }
      if (!read(addr & ~1u, 2)) return false;
      out = sign ? arm::sign_extend(v, 16) : arm::rotated_halfword(v, addr);
      return true;
    default:
      if (!read(addr, 1)) return false;
      out = sign ? arm::sign_extend(v, 8) : (v & 0xFF);
      return true;
  }
}

// Unlike loads, misaligned stores are not rotated: the address is just rounded down to the size.
bool ArmCore::store_bus(std::uint32_t addr, unsigned size, std::uint32_t v) {
  switch (size) {
    case 4: return bus_.write(addr & ~3u, 4, v);
    case 2: return bus_.write(addr & ~1u, 2, v & 0xFFFF);
    default: return bus_.write(addr, 1, v & 0xFF);
  }
}

void ArmCore::write_pc(std::uint32_t v) {
  // Alignment follows the current state, so when the CPSR is restored as well, that has to happen
  // first.
  r_[15] = v & (thumb() ? ~1u : ~3u);
  branched_ |= kPcWritten;
}

void ArmCore::restore_spsr() {
  // User and System have no SPSR, so there the CPSR stays as it is.
  if (const unsigned b = bank_of(mode())) set_cpsr(spsr_[b]);
}

// The registers in the list from `start` upwards. The base is written back
// before the loads (a loaded base wins), and a store of the base sees the
// written-back value unless it is the first register stored. An abort stops
// the register writes of a load (PC is never written then) and leaves the
// base as written back, or as it was without write-back.
bool ArmCore::transfer_block(const Block& b, bool& pc_loaded) {
  // The caller must pass pc_loaded as false: it is set on a PC load and cleared on an abort, but
  // not initialised here.
  const std::uint32_t base_before = r_[b.rn];
  const Mode user = Mode::User;
  bool aborted = false, first = true;
  std::uint32_t addr = b.start, pc_value = 0;
  if (b.load && b.writeback) r_[b.rn] = b.base_after;
  // Takes the lowest set bit each time: list 0x16 moves r1, r2 and r4 at start, start + 4 and
  // start + 8. An abort does not end the loop, so the later words are still accessed.
  for (unsigned rest = b.list; rest; rest &= rest - 1) {
    const auto i = static_cast<unsigned>(__builtin_ctz(rest));
    if (b.load) {
      std::uint32_t v = 0;
      const bool ok = read_direct(addr & ~3u, 4, v) || bus_.read(addr & ~3u, 4, v, false);
      if (!ok) {
        note_abort(addr, false);
        aborted = true;
      }
      if (!aborted) {
        if (i == 15) {
          // Held back until the whole transfer has succeeded, as a later word may still abort.
          pc_value = v;
          pc_loaded = true;
        } else if (b.user_bank) {
          set_banked(user, i, v);
        } else {
          r_[i] = v;
        }
      }
    } else {
      std::uint32_t v = i == 15 ? b.pc_stored : b.user_bank ? banked(user, i) : r_[i];
      // With write-back, storing {r0, r1} through base r1 stores the updated r1, while {r1, r2}
      // stores the original.
      if (i == b.rn && b.writeback && !first) v = b.base_after;
      if (!store_raw(addr & ~3u, 4, v)) {
        note_abort(addr, true);
        aborted = true;
      }
      first = false;
    }
    addr += 4;
  }
  if (aborted) {
    pc_loaded = false;
    // Also undoes a base that was itself loaded before the abort.
    r_[b.rn] = b.writeback ? b.base_after : base_before;
    return false;
  }
  if (!b.load && b.writeback) r_[b.rn] = b.base_after;
  // Stored unaligned and without touching branched_; pc_loaded tells the caller that the PC has
  // changed.
  if (pc_loaded) r_[15] = pc_value;
  return true;
}

}  // namespace sim
