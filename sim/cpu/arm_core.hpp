// An ARMv4T interpreter as the ARM7TDMI-S runs it: ARM and Thumb, the banked
// registers and SPSRs of each mode, the exceptions with the data sheet's
// return addresses, and a cycle count per instruction from decode's cycle
// classes (one-cycle memory; the multiplier's early termination added from
// Rs). It sees memory through ArmBus, and fetches and RAM data from host
// windows it is given.
//
// Instructions fetched from a code window are decoded once into an Op (a
// handler and its operands, arm_core_ops.cpp) kept per address and state;
// whoever changes a window's bytes behind the core says so (code_changed,
// ram_written). A caller can run a straight line of cached instructions
// with op_at() and exec_arm()/exec_thumb() without asking step() each time.
//
// Choices where the data sheet leaves the ARM7TDMI's behaviour open (each
// pinned by the differential test against Unicorn, or named there where
// Unicorn models a later core):
// - MUL/MLA leave C and V as they were; the long multiplies too.
// - Unaligned LDR rotates the word by 8 x (addr & 3); LDRH at an odd
//   address returns the halfword rotated right by 8; LDRSH at an odd
//   address loads the sign-extended byte; STR, STRH and LDM/STM ignore the
//   low address bits.
// - PC reads as the instruction + 8 (Thumb + 4), + 12 as the operand of a
//   register-specified shift and as the value STR/STM store.
// - LDM/STM with an empty list transfer PC and move the base by 0x40; STM
//   with the base in the list stores the original base when it is the lowest
//   register, else the written-back one; LDM with the base in the list keeps
//   the loaded value.
// - A data abort: single transfers write their base back (base updated); an
//   aborted LDM stops writing registers at the abort (its later reads still
//   run on the bus), never writes PC, and leaves the base as written back
//   (or as it was without write-back); an aborted STM finishes its other
//   stores. Then the abort entry, LR = instruction + 8.
// - MSR in User mode writes the flags only; MSR never changes the T bit;
//   MSR to the SPSR in User or System mode (which have none) does nothing;
//   MRS of the SPSR there reads the CPSR; an S-suffixed write of PC there
//   (no SPSR to restore) keeps the CPSR.
// - Coprocessor instructions (no coprocessor is modelled) and the ARMv5
//   encodings trap as undefined; condition 1111 never executes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cpu/decode.hpp"
#include "cpu/modes.hpp"
#include "cpu/semantics.hpp"

namespace sim {

// The memory the core sees. An access returns false when it aborts. The
// core passes aligned addresses for halfword and word accesses and does
// the ARMv4 rotation itself; `fetch` marks instruction fetches.
class ArmBus {
 public:
  virtual ~ArmBus() = default;
  virtual bool read(std::uint32_t addr, unsigned size, std::uint32_t& value, bool fetch) = 0;
  virtual bool write(std::uint32_t addr, unsigned size, std::uint32_t value) = 0;
};

// Frees what calloc gave (the code cache's tables).
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

class ArmCore {
 public:
  explicit ArmCore(ArmBus& bus) : bus_(bus) { reset(); }

  // Memory the core may fetch from directly, without asking the bus: up to
  // three windows of host bytes, looked up in their order (the bus is still
  // asked for anything else).
  // A fetch from a window is the bus's business no more: a caller that
  // times fetches does so from the instruction addresses. Instructions
  // fetched from a window are cached decoded until code_changed() or
  // ram_written() says their bytes changed.
  struct Window {
    std::uint32_t base = 0, size = 0;
    const std::uint8_t* host = nullptr;
  };
  void set_fetch_window(unsigned i, Window w);
  // RAM the core loads from and stores to directly: [base, base + size) at
  // `host`, which must also be a fetch window (set first); stores below
  // base + `bus_below` still go to the bus (the owner mirrors them), as do
  // stores into bytes that hold cached code.
  void set_data_window(std::uint32_t base, std::uint32_t size, std::uint8_t* host,
                       std::uint32_t bus_below);
  // Read-only memory the core loads from directly, whose reads the bus
  // would neither time nor see (flash while its data reads cost no wait);
  // an empty window: none.
  void set_read_window(Window w) { read_ = w; }

  // The bytes of [lo, hi) changed: cached instructions there are dropped.
  void code_changed(std::uint32_t lo, std::uint32_t hi);
  // A store of `size` bytes at `addr` (aligned to its size) changed memory:
  // cheap unless it hit cached code.
  void ram_written(std::uint32_t addr, unsigned /*size: an aligned store spans one chunk*/) {
    for (CodeWindow& w : code_)
      if (addr - w.base < w.size && w.chunks[(addr - w.base) >> kChunkShift]) {
        drop_chunk(w, (addr - w.base) >> kChunkShift);
        return;
      }
  }

  // One decoded instruction: its handler, the instruction and an operand the
  // decoder worked out (an immediate, an offset), so running it decodes
  // nothing.
  struct Op;
  using Handler = unsigned (*)(ArmCore&, const Op&);
  struct Op {
    Handler fn;  // nullptr: not decoded yet
    std::uint32_t w;
    std::uint32_t imm;
  };
  // The cached instruction at `pc` in the current state (decoded now if it
  // was not), and the end of the straight line the cache holds from it; a
  // null op where `pc` is in no window.
  struct Span {
    const Op* op = nullptr;
    const Op* end = nullptr;
  };
  Span op_at(std::uint32_t pc) {
    const bool t = thumb();
    const unsigned shift = t ? 1 : 2;
    for (CodeWindow& w : code_) {
      const std::uint32_t off = pc - w.base;
      if (off >= w.size) continue;
      Op* table = t ? w.thumb.get() : w.arm.get();
      Op* op = table + (off >> shift);
      if (!op->fn) fill(w, off, t);
      return {op, table + (w.size >> shift)};
    }
    return {};
  }
  // Whether the op `o` of a span is still decoded (a store may drop it).
  static bool decoded(const Op* o) { return o->fn != nullptr; }

  // Runs a cached instruction at `pc` as step() would, but for the
  // interrupts, which the caller checks first (interrupt_pending()).
  unsigned exec_arm(const Op& op, std::uint32_t pc) {
    begin(pc);
    const unsigned cycles = run_op<false>(op, pc);
    if (!branched()) r_[15] = pc + 4;
    return cycles;
  }
  unsigned exec_thumb(const Op& op, std::uint32_t pc) {
    begin(pc);
    const unsigned cycles = run_op<true>(op, pc);
    if (!branched()) r_[15] = pc + 2;
    return cycles;
  }

  // A straight line of cached instructions, cheaper than exec_arm() each:
  // begin_line(), then run_op() for each instruction in turn while
  // line_broken() is false, then end_line() with the last one run. PC is
  // left alone in between (an instruction that reads it sets it itself).
  // The line breaks after an instruction that wrote PC or entered an
  // exception, and after one that made an interrupt pending (by a device
  // access or a CPSR write), which the caller then takes as step() would.
  void begin_line() { branched_ = kNoBranch; }
  template <bool kThumb>
  [[gnu::always_inline]] unsigned run_op(const Op& op, std::uint32_t pc) {
    insn_addr_ = pc;
    // (AL, and NV whose op does nothing, need no test.)
    if (!kThumb && op.w < 0xE0000000u && !arm::condition_passes(op.w >> 28, cpsr_))
      return 1;  // a failed condition: one S cycle
    return op.fn(*this, op);
  }
  bool line_broken() const { return branched_ != kNoBranch; }
  void end_line(std::uint32_t last, bool in_thumb) {
    if (!branched()) r_[15] = last + (in_thumb ? 2 : 4);
  }

  // Whether an interrupt input is asserted and unmasked: the next step()
  // enters it.
  bool interrupt_pending() const {
    // Bit 0 FIQ, bit 1 IRQ, as the masks sit in the CPSR (F bit 6, I bit 7).
    return lines_ && (lines_ & ~(cpsr_ >> 6) & 3);
  }

  // The state of a hardware reset: SVC, ARM, IRQ and FIQ masked, PC 0,
  // every register and SPSR 0.
  void reset();

  // Executes one instruction, or enters the exception that comes first
  // (FIQ, then IRQ, both between instructions; then the prefetch abort of
  // the instruction, or its own exception). Returns its cycles.
  unsigned step();

  // The interrupt inputs (true: asserted), sampled before each instruction.
  void set_irq(bool on) {
    lines_ = static_cast<std::uint8_t>((lines_ & ~2u) | (on ? 2u : 0u));
    note_pending();
  }
  void set_fiq(bool on) {
    lines_ = static_cast<std::uint8_t>((lines_ & ~1u) | (on ? 1u : 0u));
    note_pending();
  }

  // Enters `e` with the given link value, as step() does.
  void enter(Exception e, std::uint32_t lr);

  // What the last step() did, for a caller that mirrors it elsewhere.
  struct Event {
    bool taken = false;  // an exception was entered (entered())
    Exception kind = Exception::Reset;
    std::uint32_t insn = 0;       // the instruction's address (interrupts: the next one's)
    std::uint32_t data_addr = 0;  // data abort: the first access that aborted
    bool data_write = false;      // data abort: by a store
  };
  Event last_event() const {
    Event e = event_;
    e.taken = entered();
    return e;
  }
  // Whether the last step() wrote PC (a branch, a PC load, an exception).
  // The same holds after exec_arm()/exec_thumb().
  bool branched() const { return (branched_ & (kPcWritten | kEntered)) != 0; }
  // Whether it entered an exception.
  bool entered() const { return (branched_ & kEntered) != 0; }
  // The address of the instruction running (after a step: the last one).
  std::uint32_t insn_addr() const { return insn_addr_; }

  // Registers of the current mode; r15 is the address of the next
  // instruction. set_reg(15, v) sets PC without touching the T bit.
  std::uint32_t reg(unsigned n) const { return r_[n & 15]; }
  void set_reg(unsigned n, std::uint32_t v) { r_[n & 15] = v; }
  std::uint32_t cpsr() const { return cpsr_; }
  // Writes the whole CPSR, switching banks when the mode changes.
  void set_cpsr(std::uint32_t v);
  bool thumb() const { return cpsr_ & psr::kThumb; }
  Mode mode() const { return static_cast<Mode>(cpsr_ & psr::kModeMask); }

  // A register as mode `m` sees it (User and System share a bank).
  std::uint32_t banked(Mode m, unsigned n) const;
  void set_banked(Mode m, unsigned n, std::uint32_t v);
  std::uint32_t spsr(Mode m) const;  // 0 for User and System
  void set_spsr(Mode m, std::uint32_t v);

 private:
  friend struct OpHandlers;
  // Banks: 0 User/System, 1 FIQ, 2 IRQ, 3 SVC, 4 Abort, 5 Undefined.
  static unsigned bank_of(Mode m);
  void switch_bank(unsigned from, unsigned to);

  // The step of an instruction that is not cached: fetched through the bus.
  unsigned step_uncached();
  void begin(std::uint32_t pc) {
    insn_addr_ = pc;
    branched_ = kNoBranch;
  }
  static Op decode_arm(std::uint32_t w);
  static Op decode_thumb(std::uint16_t h);

  // The code cache: per window, one Op per word (ARM) and per halfword
  // (Thumb), and a flag per 32-byte chunk that holds decoded code.
  static constexpr unsigned kChunkShift = 5;
  struct CodeWindow {
    std::uint32_t base = 0, size = 0;
    const std::uint8_t* host = nullptr;
    std::unique_ptr<Op[], FreeDeleter> arm, thumb;
    std::unique_ptr<std::uint8_t[], FreeDeleter> chunks;
  };
  void drop_chunk(CodeWindow& w, std::uint32_t chunk);
  Op& fill(CodeWindow& w, std::uint32_t off, bool thumb);

  // ARM families (arm_core_arm.cpp).
  unsigned arm_data_processing(std::uint32_t w);
  unsigned arm_psr_transfer(std::uint32_t w);
  unsigned arm_multiply(std::uint32_t w);
  unsigned arm_swap(std::uint32_t w);
  unsigned arm_single_transfer(std::uint32_t w);
  unsigned arm_halfword_transfer(std::uint32_t w);
  unsigned arm_block_transfer(std::uint32_t w);
  unsigned arm_bx(std::uint32_t w);
  unsigned arm_swi_or_undefined(std::uint32_t w) { return (w & (1u << 24)) ? swi() : undefined(); }

  // Thumb formats (arm_core_thumb.cpp).
  unsigned thumb_hi_reg(std::uint16_t h);
  unsigned thumb_misc(std::uint16_t h);
  unsigned thumb_block(std::uint16_t h);
  unsigned thumb_branch(std::uint16_t h);

  // Shared by both instruction sets.
  unsigned undefined();
  unsigned swi();
  unsigned data_abort();
  bool load(std::uint32_t addr, unsigned size, bool sign, std::uint32_t& out) {
    // Straight from RAM when aligned (what needs no rotation or sign rule).
    std::uint32_t v;
    if (!(addr & (size - 1)) && read_direct(addr, size, v)) {
      out = !sign ? v : size == 1 ? arm::sign_extend(v, 8) : arm::sign_extend(v, 16);
      return true;
    }
    if (load_data(addr, size, sign, out)) return true;
    note_abort(addr, false);
    return false;
  }
  bool load_data(std::uint32_t addr, unsigned size, bool sign, std::uint32_t& out);
  bool store(std::uint32_t addr, unsigned size, std::uint32_t v) {
    if (store_raw(addr, size, v)) return true;
    note_abort(addr, true);
    return false;
  }
  // A store without the abort noted: straight into RAM unless the owner
  // mirrors the bytes or code sits there, else through the bus.
  bool store_raw(std::uint32_t addr, unsigned size, std::uint32_t v) {
    const std::uint32_t off = (addr & ~(size - 1)) - data_.base;
    if (off < data_.size && off >= data_.bus_below && !data_.code[off >> kChunkShift]) {
      std::memcpy(data_.host + off, &v, size);
      return true;
    }
    return store_bus(addr, size, v);
  }
  bool store_bus(std::uint32_t addr, unsigned size, std::uint32_t v);
  // Whether the `len` bytes at offset `off` of the data window (inside it)
  // may all be stored straight into RAM: none mirrored, none cached code.
  bool stores_direct(std::uint32_t off, std::uint32_t len) const {
    if (off < data_.bus_below) return false;
    for (std::uint32_t k = off >> kChunkShift; k <= (off + len - 1) >> kChunkShift; ++k)
      if (data_.code[k]) return false;
    return true;
  }
  // An aligned word, halfword or byte the core reads itself (the data
  // window's RAM, or the read window), or false.
  bool read_direct(std::uint32_t aligned, unsigned size, std::uint32_t& v) const {
    std::uint32_t off = aligned - data_.base;
    const std::uint8_t* at;
    if (off < data_.size)
      at = data_.host + off;
    else if ((off = aligned - read_.base) < read_.size)
      at = read_.host + off;
    else
      return false;
    v = 0;
    std::memcpy(&v, at, size);
    return true;
  }
  // One block transfer: the registers in `list` from/to `start` upwards.
  // Returns false if any access aborted.
  struct Block {
    std::uint32_t start, base_after;
    std::uint16_t list;
    unsigned rn;
    bool load, writeback, user_bank;
    std::uint32_t pc_stored;  // what PC stores as
    std::uint16_t own_list;   // the list as encoded (empty stays empty), for the cycles
  };
  bool transfer_block(const Block& b, bool& pc_loaded);
  // LDM n+2 (n+4 with PC), STM n+1; an empty list counts as one register.
  static unsigned block_cycles(std::uint16_t list, bool load) {
    const unsigned n = list ? decode::reg_count(list) : 1;
    return load ? n + ((list & 0x8000) ? 4 : 2) : n + 1;
  }
  unsigned thumb_transfer(Block& b);  // PUSH/POP, LDMIA/STMIA
  void write_pc(std::uint32_t v);     // a branch in the current state
  void set_result(unsigned rd, std::uint32_t v) {
    if (rd == 15)
      write_pc(v);
    else
      r_[rd] = v;
  }
  void restore_spsr();  // CPSR = SPSR of the current mode (exception return)
  void write_psr(bool spsr, unsigned field_mask, std::uint32_t v);

  ArmBus& bus_;
  CodeWindow code_[3];
  struct DataWindow {
    std::uint32_t base = 0, size = 0;
    std::uint8_t* host = nullptr;
    std::uint32_t bus_below = 0;
    const std::uint8_t* code = nullptr;  // its fetch window's chunk flags
  } data_;
  Window read_;
  std::uint32_t r_[16] = {};
  std::uint32_t cpsr_ = 0;
  // Saved registers of the banks not in use: r8-r14 of each (FIQ banks
  // r8-r12 too), indexed [bank][reg - 8].
  std::uint32_t saved_[6][7] = {};
  std::uint32_t spsr_[6] = {};
  std::uint32_t insn_addr_ = 0;  // the instruction executing now (interrupts: the next)
  // What the instruction running (or the last) did to PC, as bits; and
  // kLineStop when it made an interrupt pending.
  enum : std::uint8_t { kNoBranch = 0, kPcWritten = 1, kEntered = 2, kLineStop = 4 };
  std::uint8_t branched_ = kNoBranch;
  void note_pending() {
    if (interrupt_pending()) branched_ |= kLineStop;
  }
  // The first aborted access of this instruction (aborted_ stays false
  // between instructions: data_abort() clears it).
  std::uint32_t abort_addr_ = 0;
  bool abort_write_ = false, aborted_ = false;
  void note_abort(std::uint32_t addr, bool write) {
    if (aborted_) return;
    aborted_ = true;
    abort_addr_ = addr;
    abort_write_ = write;
  }
  std::uint8_t lines_ = 0;  // the interrupt inputs: bit 0 nFIQ, bit 1 nIRQ asserted
  Event event_;
};

}  // namespace sim
