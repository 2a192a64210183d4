// The interpreter core against Unicorn on the firmware images, instruction
// by instruction: each image's flash in both engines, run from reset (the
// start-up code: mode stacks, the copy of .data, the zeroing of .bss, the
// constructors, then main) and through calls of its routines (the
// formatter, the monitor, the benchmark's workloads). Unicorn runs with a
// code hook; before each instruction the core runs the one Unicorn has just
// run, then every register of the mode, the CPSR, the SPSR and each
// engine's peripheral accesses are compared, and the RAM after each
// instruction that can store; all banks and the whole RAM at the end of
// each run.
//
// Peripheral space is a fake, one per engine, whose answers depend on its
// own accesses alone, so both engines read the same values as long as they
// make the same accesses: plain memory with the PLL locked, the UARTs'
// transmitters empty and an A/D conversion done, timer counters that move
// on with every read, so that timed waits end, and UART0's receiver with
// its interrupt through the VIC (entered on both sides alike between two
// instructions). A poll that would spin
// for ever (the walkthrough waiting for a key) ends its run: the core's
// registers repeat while memory stays unchanged, with no peripheral written
// and no moving counter read since.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "board/loader.hpp"
#include "cpu/arm_core.hpp"
#include "may_store.hpp"
#include "unicorn_cpu.hpp"

namespace {

using sim::Mode;

constexpr std::uint32_t kFlashSize = 0x8000;
constexpr std::uint32_t kRamBase = 0x40000000, kRamSize = 0x2000;
// The top page of the boot block: the IAP entry (a stub that answers
// CMD_SUCCESS) and the address calls return to, never executed.
constexpr std::uint32_t kBootPage = 0x7FFFF000, kPageSize = 0x1000;
constexpr std::uint32_t kIapEntry = 0x7FFFFFF0;
constexpr std::uint32_t kReturn = kBootPage + 0x800;
constexpr std::uint16_t kIapStub[] = {0x2200, 0x600A, 0x4770};  // movs r2,#0; str r2,[r1]; bx lr
constexpr std::uint32_t kApbBase = 0xE0000000, kApbSize = 0x200000;
constexpr std::uint32_t kVicBase = 0xFFFFF000;

constexpr Mode kBanks[] = {Mode::User, Mode::Fiq, Mode::Irq, Mode::Svc, Mode::Abt, Mode::Und};

bool has_spsr(Mode m) {
  return m != Mode::User && m != Mode::Sys;
}

// --- the peripheral fake --------------------------------------------------------

struct Access {
  std::uint32_t addr, value;
  unsigned size;
  bool write;
  bool operator==(const Access&) const = default;
};

class FakeIo {
 public:
  std::uint32_t read(std::uint32_t addr, unsigned size) {
    std::uint32_t& w = word(addr);
    std::uint32_t v = (w >> 8 * (addr & 3)) & mask(size);
    if (const auto own = uart0_read(addr)) v = *own;
    for (const Counter& c : kCounters) {
      if (c.addr != (addr & ~3u)) continue;
      w += c.step;
      ++moving_reads_;
    }
    log_.push_back({addr, v, size, false});
    return v;
  }
  void write(std::uint32_t addr, unsigned size, std::uint32_t v) {
    log_.push_back({addr, v, size, true});
    if (dlab() && (addr == kU0Rbr || addr == kU0Ier)) {  // the divisor latch
      divisor_[addr == kU0Ier] = v;
      return;
    }
    if (addr == kU0Rbr) console_ += static_cast<char>(v);
    for (const auto& [a, fixed] : kFixed)
      if (a == (addr & ~3u)) return;
    std::uint32_t& w = word(addr);
    const unsigned shift = 8 * (addr & 3);
    w = (w & ~(mask(size) << shift)) | ((v & mask(size)) << shift);
  }
  std::vector<Access>& log() { return log_; }
  std::uint64_t moving_reads() const { return moving_reads_; }
  // What was written to UART0's transmitter.
  const std::string& console() const { return console_; }

  // Bytes that arrive at UART0's receiver; its interrupt (VIC channel 6)
  // is up while any wait and both the UART and the VIC enable it.
  void receive(const std::string& bytes) { rx_ += bytes; }
  bool irq() { return !rx_.empty() && (word(kU0Ier) & 1) && (word(kVicIntEnable) & kVicUart0); }

 private:
  static std::uint32_t mask(unsigned size) {
    return size == 4 ? 0xFFFFFFFFu : (1u << 8 * size) - 1;
  }
  bool dlab() { return word(kU0Lcr) & 0x80; }
  // What UART0 and the VIC answer of their own: the receive buffer, the
  // divisor latch, RDR in the line status, the interrupt identification,
  // the vector address of the interrupt that is up.
  std::optional<std::uint32_t> uart0_read(std::uint32_t addr) {
    if (dlab() && (addr == kU0Rbr || addr == kU0Ier)) return divisor_[addr == kU0Ier];
    switch (addr) {
      case kU0Rbr: {
        if (rx_.empty()) return 0;
        ++moving_reads_;
        const auto c = static_cast<std::uint8_t>(rx_.front());
        rx_.erase(0, 1);
        return c;
      }
      case kU0Lsr: return word(kU0Lsr) | (rx_.empty() ? 0u : 1u);
      case kU0Iir: return (!rx_.empty() && (word(kU0Ier) & 1)) ? 0xC4u : 0xC1u;
      case kVicVectAddr: return word(irq() ? kVicVectAddr0 : kVicDefVectAddr);
      default: return std::nullopt;
    }
  }
  std::uint32_t& word(std::uint32_t addr) {
    const auto [it, fresh] = words_.try_emplace(addr & ~3u, 0);
    if (fresh)
      for (const auto& [a, v] : kFixed)
        if (a == it->first) it->second = v;
    return it->second;
  }

  // Status registers that read ready and ignore writes: PLLSTAT (locked,
  // the firmware's M and P), U0LSR and U1LSR (transmitter empty), AD0GDR
  // (a conversion done).
  static constexpr std::pair<std::uint32_t, std::uint32_t> kFixed[] = {
      {0xE01FC088, 0x0722}, {0xE000C014, 0x60}, {0xE0010014, 0x60}, {0xE0034004, 0x8000A940}};
  // The timer counters: T0TC the microsecond clock, T1TC the millisecond
  // one, the 16-bit T2TC and T3TC.
  struct Counter {
    std::uint32_t addr, step;
  };
  static constexpr Counter kCounters[] = {
      {0xE0004008, 251}, {0xE0008008, 1}, {0xE0070008, 7}, {0xE0074008, 7}};

  static constexpr std::uint32_t kU0Rbr = 0xE000C000, kU0Ier = 0xE000C004, kU0Iir = 0xE000C008,
                                 kU0Lcr = 0xE000C00C, kU0Lsr = 0xE000C014;
  static constexpr std::uint32_t kVicIntEnable = 0xFFFFF010, kVicVectAddr = 0xFFFFF030,
                                 kVicDefVectAddr = 0xFFFFF034, kVicVectAddr0 = 0xFFFFF100;
  static constexpr std::uint32_t kVicUart0 = 1u << 6;

  std::map<std::uint32_t, std::uint32_t> words_;
  std::vector<Access> log_;
  std::string console_, rx_;
  std::uint32_t divisor_[2] = {};
  std::uint64_t moving_reads_ = 0;
};

// What one engine sees: flash, RAM, the boot page, the peripheral fake.
struct Space {
  std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(kFlashSize);
  std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(kRamSize);
  std::vector<std::uint8_t> boot = std::vector<std::uint8_t>(kPageSize);
  FakeIo io;

  // Plain memory at `a`, nullptr where there is none (or it is read-only
  // for a write).
  std::uint8_t* at(std::uint32_t a, unsigned size, bool write) {
    if (a - kRamBase <= kRamSize - size) return &ram[a - kRamBase];
    if (write) return nullptr;
    if (a <= kFlashSize - size) return &flash[a];
    if (a - kBootPage <= kPageSize - size) return &boot[a - kBootPage];
    return nullptr;
  }
  static bool is_io(std::uint32_t a) { return a - kApbBase < kApbSize || a >= kVicBase; }
};

class SpaceBus : public sim::ArmBus {
 public:
  explicit SpaceBus(Space& s) : s_(s) {}
  bool read(std::uint32_t a, unsigned size, std::uint32_t& v, bool) override {
    if (Space::is_io(a)) {
      v = s_.io.read(a, size);
      return true;
    }
    const std::uint8_t* p = s_.at(a, size, false);
    if (!p) return false;
    v = 0;
    std::memcpy(&v, p, size);
    return true;
  }
  bool write(std::uint32_t a, unsigned size, std::uint32_t v) override {
    if (Space::is_io(a)) {
      ++changes_;
      s_.io.write(a, size, v);
      return true;
    }
    std::uint8_t* p = s_.at(a, size, true);
    if (!p) return false;
    if (std::memcmp(p, &v, size) != 0) ++changes_;
    std::memcpy(p, &v, size);
    return true;
  }
  // Writes that changed memory, and every peripheral write.
  std::uint64_t changes() const { return changes_; }

 private:
  Space& s_;
  std::uint64_t changes_ = 0;
};

// --- the two engines in lockstep ------------------------------------------------

constexpr int kRegIds[15] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,
                             UC_ARM_REG_R4,  UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,
                             UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
                             UC_ARM_REG_R12, UC_ARM_REG_R13, UC_ARM_REG_R14};

enum class End { Returned, Spun, Budget, Failed };

const char* name_of(End e) {
  switch (e) {
    case End::Returned: return "returned";
    case End::Spun: return "spun";
    case End::Budget: return "ran out of its budget";
    case End::Failed: return "failed";
  }
  return "?";
}

class Lockstep {
 public:
  explicit Lockstep(const sim::Image& image) : bus_(core_space_), core_(bus_) {
    for (Space* s : {&core_space_, &uni_space_}) {
      for (const sim::Segment& seg : image.segments)
        for (std::size_t i = 0; i < seg.bytes.size(); ++i)
          if (std::uint8_t* p = s->at(seg.addr + static_cast<std::uint32_t>(i), 1, false))
            *p = seg.bytes[i];
      std::memcpy(&s->boot[kIapEntry - kBootPage], kIapStub, sizeof kIapStub);
    }
    uc_engine* uc = cpu_.uc();
    uc_mem_map_ptr(uc, 0, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, uni_space_.flash.data());
    uc_mem_map_ptr(uc, kRamBase, kRamSize, UC_PROT_ALL, uni_space_.ram.data());
    uc_mem_map_ptr(uc, kBootPage, kPageSize, UC_PROT_READ | UC_PROT_EXEC, uni_space_.boot.data());
    uc_mmio_map(uc, kApbBase, kApbSize, &io_read, &apb_, &io_write, &apb_);
    uc_mmio_map(uc, kVicBase, kPageSize, &io_read, &vic_, &io_write, &vic_);
    uc_hook h;
    uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&on_code), this, 1, 0);
    uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&on_intr), this, 1, 0);
  }

  sim::ArmCore& core() { return core_; }
  std::uint64_t steps() const { return steps_; }
  std::uint64_t thumb_steps() const { return thumb_steps_; }
  std::uint64_t interrupts() const { return interrupts_; }
  const std::string& failure() const { return failure_; }

  // RAM written alike on both sides.
  void poke(std::uint32_t addr, const void* bytes, std::size_t n) {
    for (Space* s : {&core_space_, &uni_space_}) std::memcpy(&s->ram[addr - kRamBase], bytes, n);
  }
  void poke32(std::uint32_t addr, std::uint32_t v) { poke(addr, &v, 4); }
  std::uint32_t ram32(std::uint32_t addr) {
    std::uint32_t v = 0;
    std::memcpy(&v, &core_space_.ram[addr - kRamBase], 4);
    return v;
  }
  const std::string& console() const { return core_space_.io.console(); }
  // Bytes that arrive at UART0 on both sides.
  void receive(const std::string& bytes) {
    core_space_.io.receive(bytes);
    uni_space_.io.receive(bytes);
  }
  std::string ram_string(std::uint32_t addr) {
    std::string s;
    for (std::uint32_t a = addr; a < kRamBase + kRamSize && core_space_.ram[a - kRamBase]; ++a)
      s += static_cast<char>(core_space_.ram[a - kRamBase]);
    return s;
  }

  // From the core's state (copied to Unicorn first) until PC reaches
  // `until`, a spin, or `budget` more instructions.
  End run(std::uint32_t until, std::uint64_t budget) {
    sync_oracle();
    until_ = until;
    budget_end_ = steps_ + budget;
    end_.reset();
    seen_.clear();
    uc_err err = UC_ERR_OK;
    for (;;) {
      first_ = true;
      irq_due_ = false;
      err = uc_emu_start(cpu_.uc(), cpu_.resume_address(), until, 0, 0);
      if (!irq_due_ || !enter_irq()) break;
    }
    if (!end_ && err != UC_ERR_OK) {
      char what[96];
      std::snprintf(what, sizeof what, "Unicorn stopped at %08x: %s", cpu_.reg(15),
                    uc_strerror(err));
      fail(what);
    }
    if (!end_ && intr_ >= 0) fail("Unicorn raised exception " + std::to_string(intr_));
    if (!end_) {  // Unicorn reached `until` without the hook seeing it
      if (catch_up(until)) end_ = End::Returned;
    }
    if (*end_ != End::Failed) {
      const std::string diff = compare_banks() + compare_ram();
      if (!diff.empty()) fail("at the end of the run:" + diff);
    }
    return *end_;
  }

  // Calls `entry` (bit 0: Thumb) in System mode, interrupts masked, with
  // r0-r3 = args and the stack at `sp`; returns to kReturn.
  End call(std::uint32_t entry, std::vector<std::uint32_t> args, std::uint32_t sp,
           std::uint64_t budget) {
    core_.set_cpsr(0xDF | ((entry & 1) ? sim::psr::kThumb : 0));
    for (unsigned r = 0; r < args.size(); ++r) core_.set_reg(r, args[r]);
    core_.set_reg(13, sp);
    core_.set_reg(14, kReturn);
    core_.set_reg(15, entry & ~1u);
    return run(kReturn, budget);
  }

 private:
  // Unicorn's peripheral regions: offsets from their base.
  struct IoRegion {
    FakeIo* io;
    std::uint32_t base;
  };
  static std::uint64_t io_read(uc_engine*, std::uint64_t offset, unsigned size, void* region) {
    const auto* r = static_cast<IoRegion*>(region);
    return r->io->read(r->base + static_cast<std::uint32_t>(offset), size);
  }
  static void io_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value,
                       void* region) {
    const auto* r = static_cast<IoRegion*>(region);
    r->io->write(r->base + static_cast<std::uint32_t>(offset), size,
                 static_cast<std::uint32_t>(value));
  }

  static void on_code(uc_engine*, std::uint64_t addr, std::uint32_t, void* self) {
    static_cast<Lockstep*>(self)->before(static_cast<std::uint32_t>(addr));
  }
  static void on_intr(uc_engine* uc, std::uint32_t intno, void* self) {
    static_cast<Lockstep*>(self)->intr_ = static_cast<int>(intno);
    uc_emu_stop(uc);
  }

  // Unicorn is about to run the instruction at x.
  void before(std::uint32_t x) {
    if (end_) {
      uc_emu_stop(cpu_.uc());
      return;
    }
    if (!first_ && !catch_up(x)) return;
    first_ = false;
    if (x == until_) return stop(End::Returned);
    if (steps_ >= budget_end_) return stop(End::Budget);
    if (core_space_.io.irq() && !(core_.cpsr() & sim::psr::kIrqMask)) {
      irq_due_ = true;
      uc_emu_stop(cpu_.uc());
      return;
    }
    if (spins()) return stop(End::Spun);
  }

  // Both enter the IRQ before the instruction at PC (Unicorn only reports
  // exceptions: its entry is made here).
  bool enter_irq() {
    const std::uint32_t pc = core_.reg(15);
    core_.set_irq(true);
    step_core();
    core_.set_irq(false);
    const auto& e = core_.last_event();
    if (!e.taken || e.kind != sim::Exception::Irq) {
      fail("the core did not enter the IRQ before " + std::to_string(pc));
      return false;
    }
    cpu_.enter(sim::Exception::Irq, pc + 4);
    ++interrupts_;
    const std::string diff = compare(vector_of(sim::Exception::Irq).vector) + compare_banks();
    if (!diff.empty()) {
      fail("at the IRQ entry:" + diff);
      return false;
    }
    return true;
  }
  void stop(End e) {
    end_ = e;
    uc_emu_stop(cpu_.uc());
  }

  // The core runs the instruction Unicorn ran (both halves of a BL pair,
  // which Unicorn runs as one), then both are compared.
  bool catch_up(std::uint32_t x) {
    step_core();
    const Trail& last = trail_[(steps_ - 1) % kTrail];
    if (last.thumb && (last.word & 0xF800) == 0xF000 && core_.reg(15) != x &&
        !core_.last_event().taken)
      step_core();
    if (core_.last_event().taken) {
      fail("the core took exception " + std::to_string(static_cast<int>(core_.last_event().kind)));
      return false;
    }
    const std::string diff = compare(x);
    if (!diff.empty()) {
      fail(diff);
      return false;
    }
    return true;
  }

  void step_core() {
    const std::uint32_t pc = core_.reg(15);
    const bool thumb = core_.thumb();
    std::uint32_t word = 0;
    if (const std::uint8_t* p = core_space_.at(pc, thumb ? 2 : 4, false))
      std::memcpy(&word, p, thumb ? 2 : 4);
    trail_[steps_ % kTrail] = {pc, word, thumb};
    core_.step();
    ++steps_;
    if (thumb) ++thumb_steps_;
  }

  void fail(const std::string& what) {
    std::string before;
    for (std::uint64_t k = steps_ > kTrail ? steps_ - kTrail : 0; k < steps_; ++k) {
      const Trail& t = trail_[k % kTrail];
      char line[64];
      std::snprintf(line, sizeof line, "\n  %08x %0*x %s", t.pc, t.thumb ? 4 : 8, t.word,
                    t.thumb ? "Thumb" : "ARM");
      before += line;
    }
    failure_ = "after instruction " + std::to_string(steps_) + ":" + before + "\n" + what;
    end_ = End::Failed;
    uc_emu_stop(cpu_.uc());
  }

  // "" when both agree, else what differs.
  std::string compare(std::uint32_t x) {
    std::uint32_t u[17];
    int ids[17];
    void* vals[17];
    for (int i = 0; i < 15; ++i) {
      ids[i] = kRegIds[i];
      vals[i] = &u[i];
    }
    ids[15] = UC_ARM_REG_CPSR;
    ids[16] = UC_ARM_REG_SPSR;
    vals[15] = &u[15];
    vals[16] = &u[16];
    uc_reg_read_batch(cpu_.uc(), ids, vals, 17);
    static constexpr const char* kNames[15] = {"r0", "r1", "r2",  "r3",  "r4",  "r5",  "r6", "r7",
                                               "r8", "r9", "r10", "r11", "r12", "r13", "r14"};
    std::string diff;
    for (unsigned r = 0; r < 15; ++r) note(diff, kNames[r], core_.reg(r), u[r]);
    note(diff, "pc", core_.reg(15), x);
    note(diff, "cpsr", core_.cpsr(), u[15]);
    if (has_spsr(core_.mode())) note(diff, "spsr", core_.spsr(core_.mode()), u[16]);
    const Trail& last = trail_[(steps_ - 1) % kTrail];
    if (steps_ && difftest::may_store(last.word, last.thumb)) diff += compare_ram();
    auto& mine = core_space_.io.log();
    auto& theirs = uni_space_.io.log();
    if (mine != theirs) {
      diff += " peripheral accesses differ: core";
      for (const Access& a : mine) diff += describe(a);
      diff += ", unicorn";
      for (const Access& a : theirs) diff += describe(a);
    }
    mine.clear();
    theirs.clear();
    return diff;
  }
  static void note(std::string& diff, const char* what, std::uint32_t mine, std::uint32_t theirs) {
    if (mine == theirs) return;
    char line[96];
    std::snprintf(line, sizeof line, " %s core %08x unicorn %08x;", what, mine, theirs);
    diff += line;
  }
  // The first RAM byte that differs, or "".
  std::string compare_ram() const {
    if (core_space_.ram == uni_space_.ram) return "";
    std::string diff;
    for (std::uint32_t i = 0; i < kRamSize; ++i)
      if (core_space_.ram[i] != uni_space_.ram[i]) {
        char where[32];
        std::snprintf(where, sizeof where, "RAM byte at %08x", kRamBase + i);
        note(diff, where, core_space_.ram[i], uni_space_.ram[i]);
        break;
      }
    return diff;
  }
  static std::string describe(const Access& a) {
    char s[48];
    std::snprintf(s, sizeof s, " %s%u %08x=%x", a.write ? "W" : "R", a.size * 8, a.addr, a.value);
    return s;
  }

  // The banked registers and SPSRs of every mode (Unicorn switches banks
  // with its CPSR's mode, outside a run only).
  std::string compare_banks() {
    std::string diff;
    const std::uint32_t cpsr = cpu_.cpsr();
    const std::uint32_t pc = cpu_.resume_address();
    for (Mode m : kBanks) {
      cpu_.set_cpsr(static_cast<std::uint32_t>(m) | 0xC0);
      for (unsigned r = 8; r < 15; ++r) {
        std::uint32_t theirs = 0;
        uc_reg_read(cpu_.uc(), kRegIds[r], &theirs);
        if (theirs != core_.banked(m, r))
          diff += " mode " + std::to_string(static_cast<unsigned>(m)) + " r" + std::to_string(r);
      }
      if (has_spsr(m) && cpu_.spsr(m) != core_.spsr(m))
        diff += " mode " + std::to_string(static_cast<unsigned>(m)) + " spsr";
    }
    cpu_.set_cpsr(cpsr);
    cpu_.jump(pc);
    return diff;
  }

  // Unicorn's registers, every bank, from the core's.
  void sync_oracle() {
    const std::uint32_t cpsr = core_.cpsr();
    for (Mode m : kBanks) {
      cpu_.set_cpsr(static_cast<std::uint32_t>(m) | 0xC0);
      for (unsigned r = 8; r < 15; ++r) set_uc(kRegIds[r], core_.banked(m, r));
      if (has_spsr(m)) set_uc(UC_ARM_REG_SPSR, core_.spsr(m));
    }
    cpu_.set_cpsr(cpsr);
    for (unsigned r = 0; r < 15; ++r) set_uc(kRegIds[r], core_.reg(r));
    cpu_.jump(core_.reg(15) | ((cpsr & sim::psr::kThumb) ? 1u : 0u));
    intr_ = -1;
  }
  void set_uc(int id, std::uint32_t v) { uc_reg_write(cpu_.uc(), id, &v); }

  // Whether the core's registers have been here before with memory
  // unchanged, no peripheral written and no moving counter read since: then
  // they always will.
  bool spins() {
    const std::uint64_t activity = bus_.changes() + core_space_.io.moving_reads();
    if (activity != activity_) {
      activity_ = activity;
      seen_.clear();
    }
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned r = 0; r < 16; ++r) h = (h ^ core_.reg(r)) * 0x100000001B3ull;
    h = (h ^ core_.cpsr()) * 0x100000001B3ull;
    return !seen_.insert(h).second;
  }

  Space core_space_, uni_space_;
  SpaceBus bus_;
  sim::ArmCore core_;
  sim::Cpu cpu_;
  IoRegion apb_{&uni_space_.io, kApbBase}, vic_{&uni_space_.io, kVicBase};

  std::uint32_t until_ = 0;
  std::uint64_t budget_end_ = 0, steps_ = 0, thumb_steps_ = 0, activity_ = 0;
  std::uint64_t interrupts_ = 0;
  bool first_ = true, irq_due_ = false;
  int intr_ = -1;
  std::optional<End> end_;
  std::string failure_;
  std::unordered_set<std::uint64_t> seen_;
  struct Trail {
    std::uint32_t pc = 0, word = 0;
    bool thumb = false;
  };
  static constexpr unsigned kTrail = 8;
  Trail trail_[kTrail];
};

// --- the images -------------------------------------------------------------------

// Never reached: a run from reset ends by a spin or its budget.
constexpr std::uint32_t kNever = kReturn;
constexpr std::uint32_t kScratch = kRamBase;            // the RAM the boot loader's ISP uses
constexpr std::uint32_t kTopStack = kRamBase + 0x1E00;  // for an image without start-up code

// The formatter's conversions: a format, up to four arguments (the last two
// on the stack) and what it prints; `numbers` when every argument is a
// number, which later rounds vary.
struct Formatted {
  const char* format;
  std::uint32_t args[4];
  const char* text;
  bool numbers = true;
};
const Formatted kFormats[] = {
    {"%d %d %d %d", {0, 1, 0xFFFFFFFF, 0x80000000}, "0 1 -1 -2147483648"},
    {"%u|%10u|%-10u|%010u",
     {4294967295u, 42, 42, 42},
     "4294967295|        42|42        |0000000042"},
    {"%x %X %08x %-8X|", {0xDEADBEEF, 0xCAFE, 0x1F, 0xAB}, "deadbeef CAFE 0000001f AB      |"},
    {"t=%d us, 0x%08x\n", {123456789, 0x12AB34CD, 0, 0}, "t=123456789 us, 0x12ab34cd\n"},
    {"%c%c%c %5d%%", {'o', 'k', '!', 0xFFFFFF85}, "ok!  -123%"},
    {"[%s] [%12s] [%-12s]",
     {kScratch + 0xC0, kScratch + 0xC0, kScratch + 0xC0, 0},
     "[velmora] [     velmora] [velmora     ]",
     false},
    {"%d/%d=%d r%d", {1000000007, 97, 10309278, 41}, "1000000007/97=10309278 r41"},
    {"%5x%5X%-5d|%3u", {0xF, 0xABCDE, 0xFFFFFFFE, 7}, "    fABCDE-2   |  7"},
};

struct Session {
  explicit Session(const std::string& path) : image(sim::read_image(path)), lockstep(image) {}
  std::uint32_t symbol(const std::string& name) const {
    const auto it = image.symbols.find(name);
    if (it == image.symbols.end()) throw std::runtime_error(image.path + ": no symbol " + name);
    return it->second;
  }
  // Expects the run to end as `want`; false (and a failure) otherwise.
  bool expect(End got, End want, const std::string& what) {
    if (got == want) return true;
    ADD_FAILURE() << image.path << ": " << what << " " << name_of(got) << " at " << std::hex
                  << lockstep.core().reg(15) << std::dec << " (expected " << name_of(want) << ")\n"
                  << lockstep.failure();
    return false;
  }
  bool from_reset(std::uint64_t budget, End want) {
    lockstep.core().reset();
    return expect(lockstep.run(kNever, budget), want, "the run from reset");
  }
  // Keys into the console's receive ring, as its interrupt would store them.
  void type(const std::string& keys) {
    const std::uint32_t ring = symbol("uart0_rx_buffer");
    const std::uint32_t insert = symbol("uart0_rx_insert_idx");
    std::uint32_t at = lockstep.ram32(insert);
    for (char c : keys) {
      lockstep.poke(ring + (at & 0xFF), &c, 1);
      at = (at + 1) & 0xFF;
    }
    lockstep.poke32(insert, at);
  }
  // The formatter's conversions, `rounds` times (the later rounds with
  // other numbers): sprintf into the scratch RAM or printf to the console,
  // from the System stack.
  void format_rounds(const std::string& name, std::uint32_t rounds) {
    Lockstep& ls = lockstep;
    const bool into_memory = name == "sprintf";
    const std::uint32_t entry = symbol(name), sp = symbol("_sys_stack_top") - 8;
    const char word[] = "velmora";
    ls.poke(kScratch + 0xC0, word, sizeof word);
    for (std::uint32_t round = 0; round < rounds; ++round) {
      for (const Formatted& f : kFormats) {
        if (round > 0 && !f.numbers) continue;
        ls.poke(kScratch + 0x80, f.format, std::strlen(f.format) + 1);
        std::vector<std::uint32_t> args = {kScratch + 0x80};
        if (into_memory) args.insert(args.begin(), kScratch);
        for (std::uint32_t v : f.args) args.push_back(v * (2 * round + 1) + round);
        for (std::size_t i = 4; i < args.size(); ++i)
          ls.poke32(sp + 4 * static_cast<std::uint32_t>(i - 4), args[i]);
        args.resize(4);
        const std::size_t printed = ls.console().size();
        if (!expect(ls.call(entry, args, sp, 100'000), End::Returned,
                    name + " \"" + f.format + "\""))
          return;
        if (round > 0) continue;
        EXPECT_EQ(into_memory ? ls.ram_string(kScratch) : ls.console().substr(printed), f.text);
      }
    }
  }

  void report() {
    auto& ls = lockstep;
    std::printf("%s: %llu instructions, %.0f %% Thumb, %llu interrupts, last at %08x\n",
                image.path.c_str(), static_cast<unsigned long long>(ls.steps()),
                100.0 * static_cast<double>(ls.thumb_steps()) / static_cast<double>(ls.steps()),
                static_cast<unsigned long long>(ls.interrupts()), ls.core().reg(15));
  }

  sim::Image image;
  Lockstep lockstep;
};

std::string firmware(const std::string& name) {
  return std::string(FIRMWARE_DIR) + "/" + name;
}

TEST(ImageDiff, WalkthroughImage) {
  Session s(firmware("compass.elf"));
  Lockstep& ls = s.lockstep;
  // Start-up, the board brought up, the first prompts; then the wait for
  // the first key.
  ASSERT_TRUE(s.from_reset(400'000, End::Spun));
  // A whole round of the walkthrough, each key by the receive interrupt:
  // keys ignored, four "c", each a pulse with its 500 ms wait, the verdict;
  // then the next wait for a key.
  EXPECT_NE(ls.console().find("Point robot north"), std::string::npos) << ls.console();
  for (char key : std::string("xc\rcqcc")) {
    ls.receive(std::string(1, key));
    ASSERT_TRUE(s.expect(ls.run(kNever, 1'000'000), End::Spun, "the walkthrough's round"));
  }
  EXPECT_EQ(ls.interrupts(), 7u);
  EXPECT_NE(ls.console().find("Something went wrong"), std::string::npos) << ls.console();
  // The formatter.
  s.format_rounds("sprintf", 16);
  const std::uint32_t sp = s.symbol("_sys_stack_top");
  // The monitor's line loop over typed lines (an ARM unit calling the
  // Thumb formatter), until "^" leaves it.
  const std::uint32_t monitor = s.symbol("breakpoint");
  for (unsigned round = 0; round < 6; ++round) {
    s.type("status\rset\tgain 3\b4\r@100\r@\r@200\r^\r");
    ASSERT_TRUE(
        s.expect(ls.call(monitor, {}, sp, 400'000), End::Returned, "the monitor's line loop"));
  }
  s.report();
  EXPECT_GE(ls.steps(), 300'000u);
}

// The bench's workload at -O2: formatting with library division, copies,
// a CRC, as ARM and as Thumb code (no start-up code: called directly).
TEST(ImageDiff, BenchWorkload) {
  Session s(firmware("bench/bench_workload.elf"));
  Lockstep& ls = s.lockstep;
  for (const char* entry : {"workload_arm", "workload_thumb"}) {
    ls.core().reset();
    ASSERT_TRUE(s.expect(ls.call(s.symbol(entry), {120, kScratch + 0x100}, kTopStack, 1'000'000),
                         End::Returned, entry));
    EXPECT_NE(ls.core().reg(0), 0u) << entry;
  }
  s.report();
  EXPECT_GE(ls.steps(), 300'000u);
}

// A program of one's own in C++: a constructor that the start-up code
// runs, initialised data, 64-bit division, a switch table, a table of
// function pointers; it prints what each gave, then waits for a key.
// Then its printf.
TEST(ImageDiff, ProgramWithConstructor) {
  Session s(CONSTRUCTS_CPP_ELF);
  ASSERT_TRUE(s.from_reset(1'000'000, End::Spun));
  EXPECT_NE(s.lockstep.console().find("constructed 42"), std::string::npos) << s.lockstep.console();
  // Then its printf (the same formatter, to the console).
  s.format_rounds("printf", 16);
  s.report();
  EXPECT_GE(s.lockstep.steps(), 300'000u);
}

// Each example program from reset: until it waits for input or for ever.
class ExampleDiff : public ::testing::TestWithParam<const char*> {};

TEST_P(ExampleDiff, FromReset) {
  Session s(firmware(std::string("examples/") + GetParam() + ".elf"));
  Lockstep& ls = s.lockstep;
  ls.core().reset();
  const End end = ls.run(kNever, 300'000);
  if (end != End::Budget) s.expect(end, End::Spun, "the run from reset");
  s.report();
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleDiff,
                         ::testing::Values("blink", "blink_echo", "datalogger", "thermometer",
                                           "servo_sweep", "range_finder", "light_meter", "tune",
                                           "minute_logger", "ledbar", "gps"));

}  // namespace
