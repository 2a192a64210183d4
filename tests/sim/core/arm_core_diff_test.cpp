// The interpreter core against Unicorn, instruction by instruction: seeded
// random streams over every ARM and Thumb class, each instruction written
// just before it runs (with its operands set up so that its accesses land
// in the data window, in the abort space or across its edge), then every
// register of the mode, the CPSR, the SPSR and the data memory compared;
// all banks whenever the mode changed. The core runs each step first;
// Unicorn runs the recorded steps after it, many to a run (see Harness).
// The core fetches code from a window
// and keeps it decoded, told of every write into code memory, so rewritten
// slots test its invalidation too; it loads and stores the data window
// directly, as the board's RAM. Where Unicorn 2.0.1 (a later core's
// rules) and the ARM7TDMI differ, the generator names the case, Unicorn
// does not run it, and its state is copied from the core; the directed
// tests in arm_core_test.cpp pin what the core does there.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cpu/arm_core.hpp"
#include "cpu/decode.hpp"
#include "cpu/semantics.hpp"
#include "may_store.hpp"
#include "unicorn_cpu.hpp"

namespace {

using sim::Mode;

constexpr std::uint32_t kCodeBase = 0, kCodeSize = 0x40000;
// Data window; nothing is mapped right above it, nor at kAbortSpace.
constexpr std::uint32_t kDataBase = 0x00100000, kDataSize = 0x4000;
constexpr std::uint32_t kAbortSpace = 0x80000000;
constexpr std::uint32_t kUnwrittenCode = 0xE7FEE7FE;
constexpr std::uint32_t kNoStop = 0xFFFFFFF0;                      // an "until" never reached
constexpr std::uint32_t kArmNop = 0xE1A00000, kThumbNop = 0x46C0;  // MOV r0, r0; MOV r8, r8

constexpr Mode kModes[] = {Mode::User, Mode::Fiq, Mode::Irq, Mode::Svc,
                           Mode::Abt,  Mode::Und, Mode::Sys};
constexpr Mode kBanks[] = {Mode::User, Mode::Fiq, Mode::Irq, Mode::Svc, Mode::Abt, Mode::Und};

bool has_spsr(Mode m) {
  return m != Mode::User && m != Mode::Sys;
}

struct Memory {
  std::vector<std::uint8_t> code = std::vector<std::uint8_t>(kCodeSize);
  std::vector<std::uint8_t> data = std::vector<std::uint8_t>(kDataSize);
  std::uint8_t* at(std::uint32_t a, unsigned size) {
    if (a - kCodeBase <= kCodeSize - size) return &code[a - kCodeBase];
    if (a - kDataBase <= kDataSize - size) return &data[a - kDataBase];
    return nullptr;
  }
};

class FlatBus : public sim::ArmBus {
 public:
  explicit FlatBus(Memory& m) : m_(m) {}
  bool read(std::uint32_t a, unsigned size, std::uint32_t& v, bool) override {
    const std::uint8_t* p = m_.at(a, size);
    if (!p) return false;
    v = 0;
    std::memcpy(&v, p, size);
    return true;
  }
  bool write(std::uint32_t a, unsigned size, std::uint32_t v) override {
    std::uint8_t* p = m_.at(a, size);
    if (!p) return false;
    std::memcpy(p, &v, size);
    if (a - kCodeBase < kCodeSize && code_written) code_written(a, size);
    return true;
  }
  // Told of every store into code memory (the core caches decoded code).
  std::function<void(std::uint32_t, unsigned)> code_written;

 private:
  Memory& m_;
};

constexpr int kRegIds[16] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,
                             UC_ARM_REG_R4,  UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,
                             UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
                             UC_ARM_REG_R12, UC_ARM_REG_R13, UC_ARM_REG_R14, UC_ARM_REG_R15};

// Unicorn with the same memory, mapped on host buffers. It runs a whole run
// of steps in one go; the code hook sees every instruction before it runs.
class Oracle {
 public:
  using CodeHook = void (*)(void* ctx, std::uint32_t addr);
  Oracle(Memory& m, CodeHook hook, void* ctx) : hook_(hook), ctx_(ctx) {
    uc_mem_map_ptr(cpu_.uc(), kCodeBase, kCodeSize, UC_PROT_ALL, m.code.data());
    uc_mem_map_ptr(cpu_.uc(), kDataBase, kDataSize, UC_PROT_ALL, m.data.data());
    uc_hook h;
    uc_hook_add(cpu_.uc(), &h, UC_HOOK_INTR, reinterpret_cast<void*>(&on_intr), this, 1, 0);
    // Every address, so that code which strays from the code window stops too.
    uc_hook_add(cpu_.uc(), &h, UC_HOOK_CODE, reinterpret_cast<void*>(&on_code), this, 1, 0);
    // A second code hook, on no code: with more than one, Unicorn calls its
    // hooks through one helper instead of making a helper of its own for
    // each instruction it translates (a name printed, a table entry).
    uc_hook_add(cpu_.uc(), &h, UC_HOOK_CODE, reinterpret_cast<void*>(&on_no_code), this,
                kAbortSpace, kAbortSpace);
  }
  sim::Cpu& cpu() { return cpu_; }
  uc_engine* uc() { return cpu_.uc(); }

  // From `pc` until the hook stops it or an exception does.
  uc_err run(std::uint32_t pc, bool thumb, std::uint32_t until) {
    intno_ = -1;
    return uc_emu_start(uc(), thumb ? pc | 1 : pc, until, 0, 0);
  }
  // The exception that ended a run (`err` its result), if any.
  std::optional<sim::Exception> exception(uc_err err) const {
    switch (err) {
      case UC_ERR_OK: break;
      case UC_ERR_READ_UNMAPPED:
      case UC_ERR_WRITE_UNMAPPED: return sim::Exception::DataAbort;
      case UC_ERR_FETCH_UNMAPPED: return sim::Exception::PrefetchAbort;
      default: return sim::Exception::Undefined;
    }
    if (intno_ == 2) return sim::Exception::Swi;
    if (intno_ >= 0) return sim::Exception::Undefined;
    return std::nullopt;
  }

  void regs(std::uint32_t (&out)[18]) {
    int ids[18];
    void* vals[18];
    for (int i = 0; i < 16; ++i) {
      ids[i] = kRegIds[i];
      vals[i] = &out[i];
    }
    ids[16] = UC_ARM_REG_CPSR;
    ids[17] = UC_ARM_REG_SPSR;
    vals[16] = &out[16];
    vals[17] = &out[17];
    uc_reg_read_batch(uc(), ids, vals, 18);
  }
  void set(int id, std::uint32_t v) { uc_reg_write(uc(), id, &v); }
  std::uint32_t get(int id) {
    std::uint32_t v = 0;
    uc_reg_read(uc(), id, &v);
    return v;
  }

 private:
  static void on_intr(uc_engine* uc, std::uint32_t intno, void* self) {
    static_cast<Oracle*>(self)->intno_ = static_cast<int>(intno);
    uc_emu_stop(uc);
  }
  static void on_no_code(uc_engine*, std::uint64_t, std::uint32_t, void*) {}
  static void on_code(uc_engine*, std::uint64_t addr, std::uint32_t, void* self) {
    auto* o = static_cast<Oracle*>(self);
    o->hook_(o->ctx_, static_cast<std::uint32_t>(addr));
  }
  sim::Cpu cpu_;
  CodeHook hook_;
  void* ctx_;
  int intno_ = -1;
};

// What the core did in one step: what was set up before it (replayed on
// Unicorn right before its instruction) and the state it left.
struct Step {
  std::uint64_t i = 0;
  std::uint32_t pc = 0, word = 0;
  bool thumb = false, bl_pair = false;
  bool skipped = false;  // a named case Unicorn passes over in its run (a no-op there)
  std::uint32_t cpsr_before = 0;
  Mode mode_before = Mode::User;
  const char* cls = "";
  struct Setup {
    enum Kind : std::uint8_t { kReg, kSpsr, kPoke } kind;
    std::uint8_t size;
    int id;
    std::uint32_t addr, value;
  };
  std::vector<Setup> setups;
  struct CodeWrite {
    std::uint32_t addr, value;
    unsigned size;
  };
  std::vector<CodeWrite> code;  // written into Unicorn's code before its run
  bool reads_code = false;      // a literal load at `literal`
  std::uint32_t literal = 0;
  // After the step.
  std::uint32_t regs[16] = {}, cpsr = 0, spsr = 0;
  bool taken = false;  // the core entered an exception
  sim::Exception kind = sim::Exception::Reset;
  bool banks = false;             // mode changed, or an exception: every bank compared
  std::uint32_t bank[6][8] = {};  // r8-r14 and the SPSR of each of kBanks
  bool check_memory = false;      // it stored, or could have
  std::uint32_t mem_lo = 0;       // the bytes the core changed, from kDataBase + mem_lo
  std::vector<std::uint8_t> mem;
};

// The state both sides start a step from, changed on both alike: at once
// on the core, and on Unicorn when its run reaches the step. Steps are run
// on Unicorn in runs of many (one start of Unicorn costs about as much as
// translating a few instructions): a run ends at a mode change or an
// exception (all banks are compared outside Unicorn's run), before a step
// Unicorn does not run, and before a step that rewrites a code slot the run
// has used (Unicorn sees the whole run's code from its start).
class Harness {
 public:
  explicit Harness(std::uint32_t seed)
      : seed_(seed),
        rng_(seed),
        bus_(core_mem_),
        core_(bus_),
        oracle_(uni_mem_, &Harness::on_code, this) {
    // The core fetches code from its window and caches it decoded, as on the
    // board: every write into code memory tells it.
    core_.set_fetch_window(0, {kCodeBase, kCodeSize, core_mem_.code.data()});
    // Data as the board's RAM: loads and stores straight to its bytes.
    core_.set_fetch_window(1, {kDataBase, kDataSize, core_mem_.data.data()});
    core_.set_data_window(kDataBase, kDataSize, core_mem_.data.data(), 0);
    bus_.code_written = [this](std::uint32_t a, unsigned size) { core_.code_changed(a, a + size); };
    touched_.assign(kCodeSize / 2, 0);
  }

  std::uint32_t rand32() { return static_cast<std::uint32_t>(rng_()); }
  unsigned below(unsigned n) { return static_cast<unsigned>(rng_() % n); }
  bool chance(unsigned percent) { return below(100) < percent; }

  sim::ArmCore& core() { return core_; }
  const std::string& failure() const { return failure_; }

  void set_reg(unsigned n, std::uint32_t v) {
    core_.set_reg(n, v);
    step_->setups.push_back({Step::Setup::kReg, 4, kRegIds[n], 0, v});
  }
  void set_spsr(std::uint32_t v) {
    core_.set_spsr(core_.mode(), v);
    step_->setups.push_back({Step::Setup::kSpsr, 4, UC_ARM_REG_SPSR, 0, v});
  }
  std::uint32_t code(std::uint32_t addr, unsigned size) {
    std::uint32_t v = 0;
    if (const std::uint8_t* p = core_mem_.at(addr, size)) std::memcpy(&v, p, size);
    return v;
  }
  void poke(std::uint32_t addr, std::uint32_t v, unsigned size = 4) {
    std::uint8_t* p = core_mem_.at(addr, size);
    if (!p) return;
    std::memcpy(p, &v, size);
    core_.code_changed(addr, addr + size);
    if (addr - kCodeBase < kCodeSize) {
      if (used_in_run(addr, size)) rewrites_run_ = true;
      step_->code.push_back({addr, v, size});
      return;
    }
    std::memcpy(&shadow_[addr - kDataBase], &v, size);
    step_->setups.push_back(
        {Step::Setup::kPoke, static_cast<std::uint8_t>(size), 0, addr - kDataBase, v});
  }

  // Code: each halfword slot is written once per round if it can be (fresh
  // targets avoid used ones).
  void place(std::uint32_t addr, std::uint32_t v, unsigned size) {
    for (unsigned i = 0; i < size; i += 2) {
      const std::uint32_t slot = (addr + i - kCodeBase) / 2;
      if (slot >= used_.size()) return;
      used_[slot] = true;
    }
    poke(addr, v, size);
  }
  bool slot_free(std::uint32_t addr, unsigned size) {
    for (unsigned i = 0; i < size; i += 2) {
      const std::uint32_t slot = (addr + i - kCodeBase) / 2;
      if (slot >= used_.size() || used_[slot]) return false;
    }
    return true;
  }
  // An unused code address within `reach` bytes of `from` (a branch's
  // range), room left for a few instructions after it.
  std::uint32_t fresh(bool thumb, std::uint32_t from, std::uint32_t reach) {
    const std::uint32_t lo = from > reach + 0x100 ? from - reach : 0x100;
    const std::uint32_t hi = std::min(from + reach, kCodeSize - 0x100);
    const std::uint32_t align = thumb ? 2 : 4;
    for (int tries = 0; tries < 64; ++tries) {
      const std::uint32_t a = (lo + below(hi - lo)) & ~(align - 1);
      if (slot_free(a, 8)) return a;
    }
    return (lo + below(hi - lo)) & ~(align - 1);
  }

  // A new round: fresh code, random data, random registers in every bank,
  // a random mode and state. (Any run is over.)
  void new_round() {
    // Unwritten code is Thumb "B ." (an undefined word to ARM): either ends
    // Unicorn's translation right after the instruction it runs.
    for (Memory* m : {&core_mem_, &uni_mem_})
      for (std::uint32_t a = 0; a < kCodeSize; a += 4) std::memcpy(&m->code[a], &kUnwrittenCode, 4);
    core_.code_changed(kCodeBase, kCodeBase + kCodeSize);
    for (auto& b : core_mem_.data) b = static_cast<std::uint8_t>(rng_());
    core_.code_changed(kDataBase, kDataBase + kDataSize);
    uni_mem_.data = shadow_ = expected_ = core_mem_.data;
    used_.assign(kCodeSize / 2, false);
    uc_ctl_remove_cache(oracle_.uc(), kCodeBase, kCodeBase + kCodeSize);
    translated_.assign(kCodeSize / kPage, false);
    core_.reset();
    for (Mode m : kBanks) {
      core_.set_cpsr(static_cast<std::uint32_t>(m) | 0xC0);
      for (unsigned r = 0; r < 15; ++r) core_.set_reg(r, random_value());
      core_.set_spsr(m, random_psr());
    }
    std::uint32_t cpsr = random_psr();
    core_.set_cpsr(cpsr);
    core_.set_reg(15, fresh(cpsr & sim::psr::kThumb, kCodeSize / 2, kCodeSize));
    sync_oracle(true);
  }

  std::uint32_t random_value() {
    switch (below(8)) {
      case 0: return 0;
      case 1: return 0xFFFFFFFF;
      case 2: return 0x80000000u >> below(2);
      case 3: return below(64);
      case 4: return 0u - below(64);
      default: return rand32();
    }
  }
  std::uint32_t random_mode() { return static_cast<std::uint32_t>(kModes[below(7)]); }
  std::uint32_t random_psr() { return (rand32() & 0xF00000E0u) | random_mode(); }
  // Mostly word-aligned: unaligned words and halfwords are named cases.
  std::uint32_t data_addr() {
    const std::uint32_t a = kDataBase + 0x100 + below(kDataSize - 0x200);
    return chance(70) ? a & ~3u : a;
  }

  // --- Steps ------------------------------------------------------------------

  // The record of step i, which the generator's set-ups go into.
  Step& begin_step(std::uint64_t i) {
    Step& s = ring_[i % kRing];
    s.i = i;
    s.pc = core_.reg(15);
    s.thumb = core_.thumb();
    s.mode_before = core_.mode();
    s.cpsr_before = core_.cpsr();
    s.bl_pair = s.reads_code = s.taken = s.skipped = false;
    s.setups.clear();
    s.code.clear();
    s.mem.clear();
    rewrites_run_ = false;
    step_ = &s;
    return s;
  }
  // After the core ran it: the state it left, and what it changed in memory.
  void end_step(Step& s, bool all_banks) {
    for (unsigned r = 0; r < 16; ++r) s.regs[r] = core_.reg(r);
    s.cpsr = core_.cpsr();
    s.spsr = core_.spsr(core_.mode());
    const auto e = core_.last_event();
    s.taken = e.taken;
    s.kind = e.kind;
    s.banks = all_banks;
    if (all_banks)
      for (unsigned k = 0; k < 6; ++k) {
        for (unsigned r = 8; r < 15; ++r) s.bank[k][r - 8] = core_.banked(kBanks[k], r);
        s.bank[k][7] = core_.spsr(kBanks[k]);
      }
    // Only a step that can store is looked at: one that changed memory
    // without shows at the end of its run.
    s.check_memory = difftest::may_store(s.word, s.thumb);
    if (s.check_memory) note_memory(s);
    step_ = nullptr;
    last_ = &s;
  }

  // Whether the step just made rewrote a code slot the pending run used.
  bool rewrites_run() const { return rewrites_run_; }
  std::size_t pending() const { return run_.size(); }
  // The step joins the pending run.
  void add_to_run(Step& s) {
    run_.push_back(&s);
    mark(s.pc, s.bl_pair ? 4 : s.thumb ? 2 : 4);
    if (s.reads_code) mark(s.literal, 4);
    if (s.skipped) skipped_[(s.pc - kCodeBase) / 2] = run_id_;
  }
  // Whether a literal load of the step reads a slot that holds a no-op for
  // Unicorn in the pending run.
  bool reads_skipped(const Step& s) const {
    if (!s.reads_code) return false;
    for (std::uint32_t a = s.literal; a < s.literal + 4; a += 2)
      if (a - kCodeBase < kCodeSize && skipped_[(a - kCodeBase) / 2] == run_id_) return true;
    return false;
  }
  // Whether a step Unicorn does not run can still join a run: Unicorn runs
  // a no-op in its place, the core's registers and memory written to it
  // before. Only where nothing else differs: no exception, the same CPSR,
  // no other bank touched (LDM/STM ^), on to the next instruction.
  static bool can_skip(const Step& s) {
    const bool user_bank = !s.thumb && (s.word & 0x0E400000) == 0x08400000;
    return !s.taken && !s.banks && !user_bank && s.cpsr == s.cpsr_before &&
           s.regs[15] == s.pc + (s.thumb ? 2 : 4);
  }

  // Runs the pending steps on Unicorn, comparing after each; false (and
  // failure() says why) at the first difference.
  bool run() {
    bool ok = run_.empty() || run_pending();
    run_.clear();
    ++run_id_;
    if (ok && last_ && std::memcmp(core_mem_.data.data(), shadow_.data(), kDataSize) != 0)
      ok = fail(*last_,
                " the core changed its data window at a step that cannot store (this one "
                "or one before it)");
    return ok;
  }

  // An interrupt the core took (after the pending run): entered on Unicorn
  // too, then compared.
  bool interrupt(const Step& s, sim::Exception e) {
    oracle_.cpu().enter(e, s.pc + 4);
    return finish(s);
  }
  // A step Unicorn does not run (after the pending run): the core's state
  // is copied to Unicorn.
  void copy_step(const Step& s) {
    for (const Step::CodeWrite& w : s.code) write_code(w);
    sync_oracle(false);
    apply_setups(s, true);
    if (!s.mem.empty()) {
      std::memcpy(&uni_mem_.data[s.mem_lo], s.mem.data(), s.mem.size());
      std::memcpy(&expected_[s.mem_lo], s.mem.data(), s.mem.size());
    }
  }

 private:
  static constexpr std::size_t kRing = 4096;  // more than a round of steps

  // Copies the core's whole state to Unicorn (after a named difference).
  void sync_oracle(bool memory) {
    const std::uint32_t cpsr = core_.cpsr();
    for (Mode m : kBanks) {
      oracle_.cpu().set_cpsr(static_cast<std::uint32_t>(m) | 0xC0);
      for (unsigned r = 8; r < 15; ++r) oracle_.set(kRegIds[r], core_.banked(m, r));
      if (has_spsr(m)) oracle_.set(UC_ARM_REG_SPSR, core_.spsr(m));
    }
    oracle_.cpu().set_cpsr(cpsr);
    for (unsigned r = 0; r < 15; ++r) oracle_.set(kRegIds[r], core_.reg(r));
    oracle_.set(UC_ARM_REG_PC, core_.reg(15) | ((cpsr & sim::psr::kThumb) ? 1u : 0u));
    if (memory) uni_mem_.data = expected_ = core_mem_.data;
  }

  // The bytes the step changed in the core's data window (the shadow holds
  // the window as it was).
  void note_memory(Step& s) {
    const std::uint8_t* now = core_mem_.data.data();
    std::uint8_t* was = shadow_.data();
    if (std::memcmp(now, was, kDataSize) == 0) return;
    constexpr std::uint32_t kBlock = 256;
    std::uint32_t lo = 0, hi = kDataSize;
    while (std::memcmp(now + lo, was + lo, kBlock) == 0) lo += kBlock;
    while (std::memcmp(now + hi - kBlock, was + hi - kBlock, kBlock) == 0) hi -= kBlock;
    while (now[lo] == was[lo]) ++lo;
    while (now[hi - 1] == was[hi - 1]) --hi;
    s.mem_lo = lo;
    s.mem.assign(now + lo, now + hi);
    std::memcpy(was + lo, now + lo, hi - lo);
  }

  void mark(std::uint32_t addr, unsigned size) {
    for (unsigned i = 0; i < size; i += 2) {
      const std::uint32_t slot = (addr + i - kCodeBase) / 2;
      if (slot < touched_.size()) touched_[slot] = run_id_;
    }
  }
  bool used_in_run(std::uint32_t addr, unsigned size) const {
    for (unsigned i = 0; i < size; i += 2) {
      const std::uint32_t slot = (addr + i - kCodeBase) / 2;
      if (slot < touched_.size() && touched_[slot] == run_id_) return true;
    }
    return false;
  }

  // Unicorn translates code when it first runs it (and the block at the
  // address a run stopped at, before the next run writes there), in blocks
  // that end at its 1 KB pages: a write drops what it translated of the
  // page, if it ran there since that was last done (dropping costs more
  // than the write).
  void write_code(const Step::CodeWrite& w) {
    std::memcpy(&uni_mem_.code[w.addr - kCodeBase], &w.value, w.size);
    const std::uint32_t at = w.addr - kCodeBase;
    for (std::uint32_t page : {at / kPage, (at + w.size - 1) / kPage}) {
      if (page >= translated_.size() || !translated_[page]) continue;
      translated_[page] = false;
      uc_ctl_remove_cache(oracle_.uc(), kCodeBase + page * kPage, kCodeBase + (page + 1) * kPage);
    }
  }
  void ran_at(std::uint32_t addr) {
    if (addr - kCodeBase < kCodeSize) translated_[(addr - kCodeBase) / kPage] = true;
  }

  void apply_setups(const Step& s, bool memory_only = false) {
    for (const Step::Setup& u : s.setups) {
      if (u.kind != Step::Setup::kPoke) {
        if (memory_only) continue;
        oracle_.set(u.id, u.value);
        continue;
      }
      std::memcpy(&uni_mem_.data[u.addr], &u.value, u.size);
      std::memcpy(&expected_[u.addr], &u.value, u.size);
    }
  }

  // Where Unicorn passes over a step: the state the core left, but PC (the
  // no-op moves it on) and the CPSR (the same).
  void take_state(const Step& s) {
    for (unsigned r = 0; r < 15; ++r) oracle_.set(kRegIds[r], s.regs[r]);
    if (has_spsr(static_cast<Mode>(s.cpsr & sim::psr::kModeMask)))
      oracle_.set(UC_ARM_REG_SPSR, s.spsr);
    apply_setups(s, true);
    if (!s.mem.empty()) std::memcpy(&uni_mem_.data[s.mem_lo], s.mem.data(), s.mem.size());
  }

  static void on_code(void* self, std::uint32_t addr) { static_cast<Harness*>(self)->before(addr); }
  // Unicorn is about to run the instruction at `addr`: the step before it
  // is compared, then this one's set-ups made.
  void before(std::uint32_t addr) {
    if (stopped_) {
      uc_emu_stop(oracle_.uc());
      return;
    }
    const std::size_t c = hooked_++;
    if (c == run_.size()) return stop();
    if (c > 0) {
      const Step& prev = *run_[c - 1];
      const std::string diff = compare(prev, false, prev.check_memory, addr);
      if (!diff.empty()) {
        fail(prev, diff);
        return stop();
      }
    }
    const Step& s = *run_[c];
    if (s.skipped) return take_state(s);
    apply_setups(s);
  }
  void stop() {
    stopped_ = true;
    uc_emu_stop(oracle_.uc());
  }

  bool run_pending() {
    for (const Step* s : run_) {
      for (const Step::CodeWrite& w : s->code) write_code(w);
      if (s->skipped) write_code({s->pc, s->thumb ? kThumbNop : kArmNop, s->thumb ? 2u : 4u});
    }
    const bool ok = run_steps();
    for (const Step* s : run_) {
      ran_at(s->pc);
      ran_at(s->pc + (s->bl_pair ? 3 : 1));
    }
    ran_at(oracle_.get(UC_ARM_REG_PC));
    ran_at(run_.back()->regs[15]);
    for (const Step* s : run_)
      if (s->skipped) write_code({s->pc, s->word, s->thumb ? 2u : 4u});
    return ok;
  }

  bool run_steps() {
    hooked_ = 0;
    stopped_ = false;
    failure_.clear();
    const Step& last = *run_.back();
    const std::uint32_t next = last.regs[15];
    const std::uint32_t until = last.taken || used_in_run(next, 2) ? kNoStop : next;
    const uc_err err = oracle_.run(run_.front()->pc, run_.front()->thumb, until);
    if (!failure_.empty()) return false;
    const std::size_t n = run_.size();
    std::size_t m = hooked_;
    if (m == n && !oracle_.exception(err) && oracle_.get(UC_ARM_REG_PC) == until) m = n + 1;
    // From an exception mode, Unicorn can run on past the stop into an
    // undefined word at a branch's target, and call that its error: the
    // run's steps all ran.
    std::optional<sim::Exception> exc;
    if (m <= n) exc = oracle_.exception(err);
    if (!exc && m <= n) return fail(*run_[m ? m - 1 : 0], " Unicorn stopped early");
    const std::size_t f = exc ? (m ? m - 1 : 0) : n - 1;
    const Step& s = *run_[f];
    if (exc.has_value() != s.taken || (exc && *exc != s.kind) || f != n - 1)
      return fail(s, " exception core " +
                         std::string(s.taken ? std::to_string(static_cast<int>(s.kind)) : "none") +
                         " unicorn " + (exc ? std::to_string(static_cast<int>(*exc)) : "none"));
    if (exc) {
      const std::uint32_t size = s.thumb ? 2 : 4;
      std::uint32_t lr = 0;
      switch (*exc) {
        case sim::Exception::Undefined:
        case sim::Exception::Swi: lr = s.pc + size; break;
        case sim::Exception::PrefetchAbort: lr = s.pc + 4; break;
        default: lr = s.pc + 8; break;
      }
      oracle_.cpu().enter(*exc, lr);
      // Unicorn stops where the access failed; the rest of the data
      // window was left alone by both.
    }
    return finish(s);
  }

  // The last step of a run (or one outside runs), compared outside Unicorn's
  // run: every bank if it changed mode, and the whole data window.
  bool finish(const Step& s) {
    const std::string diff = compare(s, s.banks, true, oracle_.get(UC_ARM_REG_PC));
    return diff.empty() || fail(s, diff);
  }

  // "" when Unicorn (PC at `pc`) is where the core was after step `s`, else
  // what differs. Consumes the step's memory changes.
  std::string compare(const Step& s, bool all_banks, bool memory, std::uint32_t pc) {
    if (!s.mem.empty()) std::memcpy(&expected_[s.mem_lo], s.mem.data(), s.mem.size());
    std::uint32_t u[18];
    oracle_.regs(u);
    u[15] = pc;
    std::string diff;
    // (Names are only made for what differs: this runs after every step.)
    // `mode` 0: the current one; `r` -1: no number.
    auto note = [&](const char* what, unsigned mode, long r, std::uint32_t mine,
                    std::uint32_t theirs) {
      if (mine == theirs) return;
      char line[128];
      char name[24] = "";
      if (r >= 0) std::snprintf(name, sizeof name, "%ld", r);
      std::snprintf(line, sizeof line, " mode %x %s%s core %08x unicorn %08x;", mode, what, name,
                    mine, theirs);
      diff += line;
    };
    for (unsigned r = 0; r < 16; ++r) note("r", 0, r, s.regs[r], u[r]);
    note("cpsr", 0, -1, s.cpsr, u[16]);
    if (has_spsr(static_cast<Mode>(s.cpsr & sim::psr::kModeMask)))
      note("spsr", 0, -1, s.spsr, u[17]);
    if (all_banks && diff.empty()) {
      const std::uint32_t cpsr = u[16];
      for (unsigned k = 0; k < 6; ++k) {
        const Mode m = kBanks[k];
        oracle_.cpu().set_cpsr(static_cast<std::uint32_t>(m) | 0xC0);
        const auto mode = static_cast<unsigned>(m);
        for (unsigned r = 8; r < 15; ++r)
          note("r", mode, r, s.bank[k][r - 8], oracle_.get(kRegIds[r]));
        if (has_spsr(m)) note("spsr", mode, -1, s.bank[k][7], oracle_.get(UC_ARM_REG_SPSR));
      }
      oracle_.cpu().set_cpsr(cpsr);
      oracle_.set(UC_ARM_REG_PC, pc | ((cpsr & sim::psr::kThumb) ? 1u : 0u));
    }
    if (memory && std::memcmp(expected_.data(), uni_mem_.data.data(), kDataSize) != 0) {
      for (std::uint32_t i = 0; i < kDataSize; ++i) {
        if (expected_[i] == uni_mem_.data[i]) continue;
        note("byte at ", 0, kDataBase + i, expected_[i], uni_mem_.data[i]);
        break;
      }
    }
    return diff;
  }

  // Names the seed, the step, its instruction and the ones before it.
  bool fail(const Step& s, const std::string& what) {
    std::string before;
    for (std::uint64_t k = s.i > 7 ? s.i - 7 : 0; k < s.i; ++k) {
      const Step& t = ring_[k % kRing];
      char entry[160];
      std::snprintf(entry, sizeof entry, "\n  %08x %08x %s", t.pc, t.word, t.cls);
      before += entry;
    }
    std::ostringstream out;
    out << "after:" << before << "\nseed " << seed_ << " step " << s.i << " at " << std::hex << s.pc
        << " (" << (s.thumb ? "Thumb" : "ARM") << ", mode " << static_cast<unsigned>(s.mode_before)
        << ") " << s.cls << " " << s.word << ":" << what;
    failure_ = out.str();
    return false;
  }

  std::uint32_t seed_;
  std::mt19937 rng_;
  Memory core_mem_, uni_mem_;
  FlatBus bus_;
  sim::ArmCore core_;
  Oracle oracle_;
  std::vector<bool> used_;
  // The core's data window before the step being made, and as Unicorn's
  // should be at the step it runs now.
  std::vector<std::uint8_t> shadow_, expected_;
  std::vector<Step> ring_ = std::vector<Step>(kRing);
  Step* step_ = nullptr;
  const Step* last_ = nullptr;  // the last step made
  std::vector<Step*> run_;
  // Code slots the pending run ran or read: those stamped with its id.
  std::vector<std::uint32_t> touched_;
  static constexpr std::uint32_t kPage = 1024;  // Unicorn's page on this core
  std::vector<bool> translated_ = std::vector<bool>(kCodeSize / kPage);
  std::vector<std::uint32_t> skipped_ = std::vector<std::uint32_t>(kCodeSize / 2);
  std::uint32_t run_id_ = 1;
  bool rewrites_run_ = false;
  std::size_t hooked_ = 0;
  bool stopped_ = false;
  std::string failure_;
};

// What the generator made of one step.
struct Made {
  const char* cls = "";                   // the instruction class, for the tally
  const char* unicorn_differs = nullptr;  // a named case: Unicorn does not run it
  bool bl_pair = false;                   // a Thumb BL prefix with its suffix after it
  bool reads_code = false;                // a literal load, from `literal`
  std::uint32_t literal = 0;
};

// The named cases where Unicorn 2.0.1 follows a later core than the
// ARM7TDMI (or the data sheet leaves the result open and Unicorn picks
// otherwise). Each is counted, then skipped.
namespace differs {
constexpr const char* kUnaligned =
    "unaligned word/halfword: ARMv4 rotates loads, stores ignore the low bits (Unicorn: unaligned)";
constexpr const char* kStoredBase =
    "STM of its base, not first in the list, with write-back: stores the new base (Unicorn: the "
    "old)";
constexpr const char* kThumb2 =
    "Thumb CBZ/CBNZ and IT/hints (0xB1, 0xB3, 0xB9, 0xBB, 0xBF): undefined on ARMv4T (Unicorn runs "
    "them)";
constexpr const char* kLonePrefix =
    "Thumb BL prefix without its suffix sets LR alone (Unicorn: one 32-bit instruction, undefined)";
constexpr const char* kNever = "condition 1111 never executes on ARMv4 (Unicorn: undefined)";
constexpr const char* kRegShiftPc = "a register-shifted operand reads PC as +12 (Unicorn: +8)";
constexpr const char* kStorePc = "STR/STM of PC store the instruction + 12 (Unicorn: + 8)";
constexpr const char* kEmptyList = "LDM/STM with an empty list move PC and the base by 0x40";
constexpr const char* kAbortBase =
    "an aborted transfer's base: written back, or the original if LDM loaded it (Unicorn: "
    "unchanged, or loaded)";
constexpr const char* kNoSpsr = "SPSR access in User/System mode (none there)";
constexpr const char* kCoprocessor = "CP14/CP15 absent: undefined (Unicorn's TI925T has them)";
constexpr const char* kBlxSuffix = "Thumb BLX suffix: undefined on ARMv4T (Unicorn runs it)";
}  // namespace differs

class Generator {
 public:
  explicit Generator(Harness& h) : h_(h) {}
  Made next() {
    const std::uint32_t pc = h_.core().reg(15);
    return h_.core().thumb() ? thumb(pc) : arm(pc);
  }

 private:
  sim::ArmCore& core() { return h_.core(); }
  unsigned reg(unsigned n = 15) { return h_.below(n); }  // r0..r(n-1)
  unsigned cond() {
    // Mostly "always" so that most instructions do something.
    return h_.chance(60) ? 0xE : h_.below(15);
  }

  static bool stores_new_base(std::uint32_t list, unsigned rn) {
    return (list & (1u << rn)) && (list & ((1u << rn) - 1));
  }

  // Word and halfword transfers at unaligned addresses are named cases.
  static void check_aligned(Made& made, std::uint32_t addr, unsigned size, bool aborts) {
    if (!aborts && (addr & (size - 1))) made.unicorn_differs = differs::kUnaligned;
  }

  // A base register (not PC) set so that `addr` results from `offset`.
  void set_base(unsigned rn, std::uint32_t addr, std::uint32_t offset, bool pre, bool up) {
    h_.set_reg(rn, pre ? (up ? addr - offset : addr + offset) : addr);
  }
  // A transfer address: mostly in the data window, at times in the abort
  // space.
  std::uint32_t access_addr(unsigned align_mask, bool& aborts) {
    aborts = h_.chance(3);
    const std::uint32_t a = aborts ? kAbortSpace + h_.below(0x1000) : h_.data_addr();
    return a & ~align_mask;
  }

  Made arm(std::uint32_t pc) {
    Made made;
    std::uint32_t w = 0;
    const unsigned c = cond();
    switch (h_.below(20)) {
      case 0:
      case 1:
      case 2: w = arm_dp(made); break;
      case 3: w = arm_dp_pc(pc, made); break;
      case 4: w = arm_psr(made); break;
      case 5: w = arm_multiply(made); break;
      case 6: w = arm_swap(made); break;
      case 7:
      case 8:
      case 9: w = arm_single(pc, made); break;
      case 10:
      case 11: w = arm_halfword(made); break;
      case 12:
      case 13:
      case 14: w = arm_block(pc, made); break;
      case 15:
      case 16: w = arm_branch(pc, made); break;
      case 17:
        made.cls = "ARM SWI";
        w = 0x0F000000 | (h_.rand32() & 0xFFFFFF);
        break;
      case 18: w = arm_undefined(made); break;
      default:
        made.cls = "ARM condition 1111";
        made.unicorn_differs = differs::kNever;
        h_.place(pc, (h_.rand32() & 0x0FFFFFFF) | 0xF0000000, 4);
        return made;
    }
    h_.place(pc, (w & 0x0FFFFFFF) | (c << 28), 4);
    return made;
  }

  std::uint32_t arm_dp(Made& made) {
    // Should-be-zero fields as the assembler writes them: Rd of the tests,
    // Rn of MOV and MVN (Unicorn rejects other values).
    const unsigned op = h_.below(16);
    const bool is_test = op >= 8 && op <= 11;
    const unsigned rn = (op == 13 || op == 15) ? 0 : reg(16), rd = is_test ? 0 : reg(15);
    const std::uint32_t s = is_test ? 1 : h_.below(2);
    std::uint32_t w = op << 21 | s << 20 | rn << 16 | rd << 12;
    switch (h_.below(3)) {
      case 0:
        made.cls = "ARM data processing, immediate";
        return w | 1u << 25 | (h_.rand32() & 0xFFF);
      case 1:
        made.cls = "ARM data processing, shift by immediate";
        return w | (h_.rand32() & 0xFE0) | reg(16);
      default: {
        made.cls = "ARM data processing, shift by register";
        const unsigned rs = reg(15), rm = reg(16);
        static constexpr std::uint32_t kAmounts[] = {0, 1, 31, 32, 33, 64, 255, 256, 0x120};
        h_.set_reg(rs, h_.chance(60) ? kAmounts[h_.below(9)] : h_.rand32());
        if (rm == 15 || rn == 15) made.unicorn_differs = differs::kRegShiftPc;
        return w | rs << 8 | h_.below(4) << 5 | 1u << 4 | rm;
      }
    }
  }

  // MOV/ADD into PC, and the exception returns MOVS/SUBS PC, LR.
  std::uint32_t arm_dp_pc(std::uint32_t pc, Made& made) {
    const Mode m = core().mode();
    if (has_spsr(m) && h_.chance(60)) {
      made.cls = "ARM MOVS/SUBS pc, lr (exception return)";
      const std::uint32_t spsr = h_.random_psr();
      h_.set_spsr(spsr);
      const bool sub = h_.below(2);
      h_.set_reg(14, h_.fresh(spsr & sim::psr::kThumb, pc, kCodeSize) + (sub ? 4 : 0));
      return sub ? 0x025EF004 : 0x01B0F00E;
    }
    made.cls = "ARM MOV/ADD pc";
    const unsigned rm = reg(15);
    const std::uint32_t target = h_.fresh(false, pc, kCodeSize);
    if (h_.below(2)) {
      h_.set_reg(rm, target);
      return 0x01A0F000 | rm;  // mov pc, rm
    }
    h_.set_reg(rm, target - (pc + 8));
    return 0x008FF000 | rm;  // add pc, pc, rm
  }

  std::uint32_t arm_psr(Made& made) {
    const bool spsr = h_.below(2);
    const Mode m = core().mode();
    if (spsr && !has_spsr(m)) made.unicorn_differs = differs::kNoSpsr;
    const std::uint32_t r = spsr ? 1u << 22 : 0;
    if (h_.below(3) == 0) {
      made.cls = "ARM MRS";
      return 0x010F0000 | r | reg(15) << 12;
    }
    made.cls = "ARM MSR";
    const unsigned fields = 1 + h_.below(15);  // no fields: a hint on later cores
    // A valid mode in the control byte; T set at random (never written).
    const std::uint32_t v = h_.random_psr();
    if (h_.below(2)) {
      const unsigned rm = reg(15);
      h_.set_reg(rm, v);
      return 0x0120F000 | r | fields << 16 | rm;
    }
    // An immediate: the flags (rotation 4) or the control byte (none).
    // (A flags value has a control byte of 0, no mode: it writes no c.)
    const bool flags = h_.below(2);
    const std::uint32_t imm = flags ? (0x400 | (v >> 28)) : (v & 0xFF);
    return 0x0320F000 | r | (flags ? (fields & ~1u) | 8 : fields) << 16 | imm;
  }

  std::uint32_t arm_multiply(Made& made) {
    const unsigned rm = reg(15), rs = reg(15);
    unsigned rd = reg(15), rn = reg(15);
    while (rd == rm) rd = reg(15);
    const std::uint32_t s = h_.below(2) << 20;
    static constexpr std::uint32_t kRs[] = {0,      1,       0xFF,       0x100,
                                            0xFFFF, 0x10000, 0xFFFFFF00, 0xFFFF0000};
    h_.set_reg(rs, h_.chance(50) ? kRs[h_.below(8)] : h_.rand32());
    if (h_.below(2)) {
      made.cls = "ARM MUL/MLA";
      const unsigned acc = h_.below(2);
      return 0x00000090 | acc << 21 | s | rd << 16 | (acc ? rn : 0) << 12 | rs << 8 | rm;
    }
    made.cls = "ARM UMULL/UMLAL/SMULL/SMLAL";
    while (rn == rd || rn == rm) rn = reg(15);
    return 0x00800090 | h_.below(4) << 21 | s | rd << 16 | rn << 12 | rs << 8 | rm;
  }

  std::uint32_t arm_swap(Made& made) {
    made.cls = "ARM SWP/SWPB";
    const unsigned rn = reg(15);
    unsigned rd = reg(15), rm = reg(15);
    while (rd == rn) rd = reg(15);
    while (rm == rn) rm = reg(15);
    const bool byte = h_.below(2);
    bool aborts = false;
    const std::uint32_t addr = access_addr(byte || h_.chance(80) ? 0 : 3, aborts);
    h_.set_reg(rn, addr);
    check_aligned(made, addr, byte ? 1 : 4, aborts);
    return 0x01000090 | (byte ? 1u << 22 : 0) | rn << 16 | rd << 12 | rm;
  }

  std::uint32_t arm_single(std::uint32_t pc, Made& made) {
    const bool pre = h_.below(4) != 0, up = h_.below(2), byte = h_.below(3) == 0;
    const bool wb = pre ? h_.below(3) == 0 : h_.below(4) == 0;  // post: W is LDRT/STRT
    const bool load = h_.below(2);
    const bool writeback = !pre || wb;
    unsigned rn = reg(15), rd = reg(16);
    while (writeback && rd == rn) rd = reg(16);
    std::uint32_t w = 0x04000000 | pre << 24 | up << 23 | byte << 22 | wb << 21 | load << 20;
    bool aborts = false;
    std::uint32_t addr = access_addr(0, aborts);
    if (load && rd == 15) addr &= ~3u;
    std::uint32_t offset;
    if (h_.below(2)) {
      offset = h_.rand32() & 0xFFF;
      w |= offset;
      made.cls = "ARM LDR/STR, immediate offset";
      if (load && !writeback && h_.chance(10)) {  // a literal from the code
        rn = 15;
        made.cls = "ARM LDR, PC-relative";
        addr = up ? pc + 8 + offset : pc + 8 - offset;
        made.reads_code = true;
        made.literal = addr & ~3u;
        if (rd == 15) rd = 0;
      }
    } else {
      unsigned rm = reg(15);
      while (rm == rn) rm = reg(15);
      const std::uint32_t v = h_.below(2) ? h_.below(256) : h_.rand32();
      h_.set_reg(rm, v);
      const unsigned type = h_.below(4), amount = h_.below(32);
      bool c = sim::arm::carry(core().cpsr());
      offset = sim::arm::shift(v, type, amount, false, c);
      w |= 1u << 25 | amount << 7 | type << 5 | rm;
      made.cls = "ARM LDR/STR, register offset";
    }
    if (rn != 15) set_base(rn, addr, offset, pre, up);
    if (load && rd == 15) {
      h_.poke(addr, h_.fresh(false, pc, kCodeSize));
      made.cls = "ARM LDR pc";
    }
    if (!load && rd == 15) made.unicorn_differs = differs::kStorePc;
    check_aligned(made, addr, byte ? 1 : 4, aborts && rn != 15);
    if (aborts && writeback) made.unicorn_differs = differs::kAbortBase;
    return w | rn << 16 | rd << 12;
  }

  std::uint32_t arm_halfword(Made& made) {
    made.cls = "ARM LDRH/STRH/LDRSB/LDRSH";
    const bool pre = h_.below(4) != 0, up = h_.below(2), wb = pre && h_.below(3) == 0;
    const bool load = h_.below(3) != 0;
    const unsigned sh = load ? 1 + h_.below(3) : 1;
    const unsigned rn = reg(15);
    unsigned rd = reg(15);
    while ((!pre || wb) && rd == rn) rd = reg(15);
    std::uint32_t w = 0x00000090 | pre << 24 | up << 23 | wb << 21 | load << 20 | sh << 5;
    bool aborts = false;
    const std::uint32_t addr = access_addr(0, aborts);
    std::uint32_t offset;
    if (h_.below(2)) {
      offset = h_.below(256);
      w |= 1u << 22 | (offset & 0xF0) << 4 | (offset & 0xF);
    } else {
      unsigned rm = reg(15);
      while (rm == rn) rm = reg(15);
      offset = h_.below(2) ? h_.below(256) : h_.rand32();
      h_.set_reg(rm, offset);
      w |= rm;
    }
    set_base(rn, addr, offset, pre, up);
    check_aligned(made, addr, sh == 2 ? 1 : 2, aborts);
    if (aborts && (!pre || wb)) made.unicorn_differs = differs::kAbortBase;
    return w | rn << 16 | rd << 12;
  }

  std::uint32_t arm_block(std::uint32_t pc, Made& made) {
    const bool pre = h_.below(2), up = h_.below(2), load = h_.below(2);
    std::uint32_t list = h_.rand32() & (h_.below(2) ? 0xFFFF : 0x7FFF);
    if (h_.chance(10)) list &= h_.rand32() & h_.rand32();
    if (h_.chance(3)) list = 0;
    if (!load && h_.chance(80)) list &= 0x7FFF;  // a stored PC is a named case
    const unsigned rn = reg(15);
    bool caret = h_.chance(15);
    bool wb = h_.below(2);
    const bool pc_in = list & 0x8000;
    const bool mode_return = caret && load && pc_in;
    if (mode_return && !has_spsr(core().mode())) caret = false;
    if (caret && !mode_return) wb = false;  // user bank: no write-back
    if (!mode_return && caret && (core().mode() == Mode::User || core().mode() == Mode::Sys))
      caret = false;
    made.cls = mode_return ? "ARM LDM ^ with PC (exception return)"
               : caret     ? "ARM LDM/STM ^ (user bank)"
               : load      ? "ARM LDM"
                           : "ARM STM";
    const std::uint32_t span = sim::arm::arm7_block_span(static_cast<std::uint16_t>(list));
    std::uint32_t start;
    if (h_.chance(4)) {  // running into the unmapped space above the window
      start = kDataBase + kDataSize - 4 * (1 + h_.below(span / 4));
      if (wb || (load && (list & (1u << rn)))) made.unicorn_differs = differs::kAbortBase;
    } else if (h_.chance(2)) {
      start = kAbortSpace + h_.below(0x100) * 4;
      if (wb) made.unicorn_differs = differs::kAbortBase;
    } else {
      start = h_.data_addr() & ~3u;
    }
    if (h_.chance(10)) start |= 1 + h_.below(3);  // the low bits are ignored
    check_aligned(made, start, 4, start >= kAbortSpace);
    const std::uint32_t base =
        up ? (pre ? start - 4 : start) : (pre ? start + span : start + span - 4);
    h_.set_reg(rn, base);
    if (load && pc_in) {
      const std::uint32_t at =
          (start & ~3u) + 4 * (sim::decode::reg_count(static_cast<std::uint16_t>(list)) - 1);
      bool to_thumb = false;
      if (mode_return) {
        const std::uint32_t spsr = h_.random_psr();
        h_.set_spsr(spsr);
        to_thumb = spsr & sim::psr::kThumb;
      }
      h_.poke(at, h_.fresh(to_thumb, pc, kCodeSize));
    }
    if (load && list == 0) h_.poke(start & ~3u, h_.fresh(false, pc, kCodeSize));  // PC alone
    if (!load && pc_in) made.unicorn_differs = differs::kStorePc;
    if (!load && wb && stores_new_base(list, rn)) made.unicorn_differs = differs::kStoredBase;
    if (list == 0) made.unicorn_differs = differs::kEmptyList;
    return 0x08000000 | pre << 24 | up << 23 | caret << 22 | wb << 21 | load << 20 | rn << 16 |
           list;
  }

  std::uint32_t arm_branch(std::uint32_t pc, Made& made) {
    if (h_.below(3) == 0) {
      made.cls = "ARM BX";
      const unsigned rm = reg(15);
      const bool to_thumb = h_.below(2);
      h_.set_reg(rm, h_.fresh(to_thumb, pc, kCodeSize) | (to_thumb ? 1 : 0));
      return 0x012FFF10 | rm;
    }
    made.cls = "ARM B/BL";
    const std::uint32_t target = h_.fresh(false, pc, kCodeSize);
    return 0x0A000000 | h_.below(2) << 24 | (((target - pc - 8) >> 2) & 0xFFFFFF);
  }

  std::uint32_t arm_undefined(Made& made) {
    made.cls = "ARM undefined, coprocessor and ARMv5 encodings";
    static constexpr std::uint32_t kV5[] = {
        0x016F0F11,  // CLZ
        0x012FFF31,  // BLX register
        0x01200070,  // BKPT
        0x01012050,  // QADD
        0x010000C0,  // SMLABB-like
        0x01C020D0,  // LDRD
        0x01C020F0,  // STRD
    };
    switch (h_.below(3)) {
      case 0: return 0x06000010 | (h_.rand32() & 0x01FFFFEF);
      case 1: {
        // CDP, MCR/MRC, LDC/STC to coprocessors 0-13 (absent everywhere).
        const std::uint32_t cp = h_.below(16);
        const std::uint32_t kinds[] = {0x0E000000 | (h_.rand32() & 0x00FF00EF),
                                       0x0E000010 | (h_.rand32() & 0x00FF00EF),
                                       0x0C000000 | (h_.rand32() & 0x01FF00FF)};
        const std::uint32_t w = (kinds[h_.below(3)] & ~0xF00u) | cp << 8;
        if (cp >= 14) made.unicorn_differs = differs::kCoprocessor;
        return w;
      }
      default: return kV5[h_.below(7)];
    }
  }

  // --- Thumb ------------------------------------------------------------------

  Made thumb(std::uint32_t pc) {
    Made made;
    std::uint16_t t = 0;
    const unsigned lo = h_.below(8);
    const unsigned r0 = h_.below(8), r1 = h_.below(8);
    switch (h_.below(22)) {
      case 0:
        made.cls = "Thumb shift by immediate";
        t = static_cast<std::uint16_t>(h_.below(3) << 11 | h_.below(32) << 6 | r1 << 3 | r0);
        break;
      case 1:
        made.cls = "Thumb ADD/SUB register, immediate";
        t = static_cast<std::uint16_t>(0x1800 | h_.below(4) << 9 | h_.below(8) << 6 | r1 << 3 | r0);
        break;
      case 2:
        made.cls = "Thumb MOV/CMP/ADD/SUB imm8";
        t = static_cast<std::uint16_t>(0x2000 | h_.below(4) << 11 | lo << 8 | h_.below(256));
        break;
      case 3:
      case 4: {
        made.cls = "Thumb ALU operations";
        const unsigned op = h_.below(16);
        if (op == 2 || op == 3 || op == 4 || op == 7) {
          static constexpr std::uint32_t kAmounts[] = {0, 1, 31, 32, 33, 255, 256};
          h_.set_reg(r1, h_.chance(70) ? kAmounts[h_.below(7)] : h_.rand32());
        }
        t = static_cast<std::uint16_t>(0x4000 | op << 6 | r1 << 3 | r0);
        break;
      }
      case 5: t = thumb_hi(pc, made); break;
      case 6: {
        made.cls = "Thumb BX";
        const unsigned rm = h_.below(15);
        const bool to_thumb = h_.below(2);
        h_.set_reg(rm, h_.fresh(to_thumb, pc, kCodeSize) | (to_thumb ? 1 : 0));
        t = static_cast<std::uint16_t>(0x4700 | rm << 3);
        break;
      }
      case 7: {
        made.cls = "Thumb LDR PC-relative";
        const unsigned imm = h_.below(256);
        made.reads_code = true;
        made.literal = ((pc + 4) & ~3u) + imm * 4;
        t = static_cast<std::uint16_t>(0x4800 | lo << 8 | imm);
        break;
      }
      case 8:
      case 9: {
        made.cls = "Thumb load/store, register offset";
        const unsigned rb = h_.below(8);
        unsigned ro = h_.below(8);
        while (ro == rb) ro = h_.below(8);
        bool aborts = false;
        const std::uint32_t addr = access_addr(0, aborts);
        const std::uint32_t off = h_.below(2) ? h_.below(256) : h_.rand32();
        h_.set_reg(ro, off);
        h_.set_reg(rb, addr - off);
        static constexpr unsigned kSize[8] = {4, 2, 1, 1, 4, 2, 1, 2};
        const unsigned op = h_.below(8);
        check_aligned(made, addr, kSize[op], aborts);
        t = static_cast<std::uint16_t>(0x5000 | op << 9 | ro << 6 | rb << 3 | r0);
        break;
      }
      case 10:
      case 11: {
        made.cls = "Thumb load/store, immediate offset (word, byte, halfword)";
        static constexpr std::uint16_t kOps[] = {0x6000, 0x6800, 0x7000, 0x7800, 0x8000, 0x8800};
        const std::uint16_t op = kOps[h_.below(6)];
        const unsigned imm = h_.below(32);
        const unsigned scale = op >= 0x8000 ? 2 : op >= 0x7000 ? 1 : 4;
        bool aborts = false;
        const std::uint32_t addr = access_addr(0, aborts);
        h_.set_reg(r1, addr - imm * scale);
        check_aligned(made, addr, scale, aborts);
        t = static_cast<std::uint16_t>(op | imm << 6 | r1 << 3 | r0);
        break;
      }
      case 12: {
        made.cls = "Thumb load/store SP-relative";
        const unsigned imm = h_.below(256);
        bool aborts = false;
        const std::uint32_t addr = access_addr(0, aborts);
        h_.set_reg(13, addr - imm * 4);
        check_aligned(made, addr, 4, aborts);
        t = static_cast<std::uint16_t>(0x9000 | h_.below(2) << 11 | lo << 8 | imm);
        break;
      }
      case 13:
        made.cls = "Thumb ADD PC/SP, ADD SP";
        t = h_.below(2)
                ? static_cast<std::uint16_t>(0xA000 | h_.below(2) << 11 | lo << 8 | h_.below(256))
                : static_cast<std::uint16_t>(0xB000 | h_.below(256));
        break;
      case 14:
      case 15: t = thumb_block(pc, made); break;
      case 16:
      case 17: {
        made.cls = "Thumb B<cond>, SWI, undefined";
        const unsigned c = h_.below(16);
        std::uint32_t off = h_.below(256);
        if (c < 14) off = ((h_.fresh(true, pc + 4, 250) - pc - 4) >> 1) & 0xFF;
        t = static_cast<std::uint16_t>(0xD000 | c << 8 | off);
        break;
      }
      case 18:
        made.cls = "Thumb B";
        t = static_cast<std::uint16_t>(0xE000 |
                                       (((h_.fresh(true, pc + 4, 2040) - pc - 4) >> 1) & 0x7FF));
        break;
      case 19:
      case 20: {
        const std::uint32_t target = h_.fresh(true, pc + 4, kCodeSize);
        const std::uint32_t off = (target - pc - 4) >> 1;
        const auto prefix = static_cast<std::uint16_t>(0xF000 | ((off >> 11) & 0x7FF));
        if (h_.below(4) == 0) {  // the prefix alone
          made.cls = "Thumb BL prefix alone";
          made.unicorn_differs = differs::kLonePrefix;
          t = prefix;
          break;
        }
        if (h_.below(8) == 0) {
          made.cls = "Thumb BLX suffix";
          made.unicorn_differs = differs::kBlxSuffix;
          t = static_cast<std::uint16_t>(0xE800 | (h_.rand32() & 0x7FE));
          break;
        }
        made.cls = "Thumb BL pair";
        made.bl_pair = true;
        h_.place(pc, prefix, 2);
        h_.place(pc + 2, static_cast<std::uint16_t>(0xF800 | (off & 0x7FF)), 2);
        return made;
      }
      default: {
        made.cls = "Thumb undefined (BKPT, 0xDE, later encodings)";
        static constexpr std::uint16_t kUndef[] = {0xBE00, 0xDE00, 0xB200, 0xBA00, 0xB600, 0x4780,
                                                   0xB100, 0xB300, 0xB900, 0xBB00, 0xBF00};
        const unsigned k = h_.below(11);
        if (k >= 6) made.unicorn_differs = differs::kThumb2;
        t = static_cast<std::uint16_t>(kUndef[k] | (h_.below(2) ? h_.below(256) & 0x7F : 0));
        break;
      }
    }
    h_.place(pc, t, 2);
    return made;
  }

  std::uint16_t thumb_hi(std::uint32_t pc, Made& made) {
    const unsigned op = h_.below(3);
    const unsigned rs = h_.below(16);
    unsigned rd = h_.below(15);
    if (op != 1 && h_.chance(15)) {  // into PC
      made.cls = "Thumb ADD/MOV pc";
      const std::uint32_t target = h_.fresh(true, pc, kCodeSize);
      unsigned src = h_.below(15);
      h_.set_reg(src, op == 0 ? target - (pc + 4) : target);
      return static_cast<std::uint16_t>(0x4400 | op << 8 | 0x80 | src << 3 | 7);
    }
    made.cls = "Thumb ADD/CMP/MOV high registers";
    if (rs == 15 && op != 1) rd = h_.below(13);  // PC as a source
    return static_cast<std::uint16_t>(0x4400 | op << 8 | (rd & 8) << 4 | rs << 3 | (rd & 7));
  }

  std::uint16_t thumb_block(std::uint32_t pc, Made& made) {
    auto list = static_cast<std::uint16_t>(h_.rand32() & 0xFF);
    if (h_.chance(4)) list = 0;
    const bool extra = h_.below(2);  // LR / PC
    const unsigned kind = h_.below(4);
    const bool load = kind == 1 || kind == 3;
    const unsigned n = sim::decode::reg_count(list) + ((kind >= 2 && extra) ? 1 : 0);
    std::uint32_t start =
        h_.chance(3) ? kDataBase + kDataSize - 4 * (1 + h_.below(n ? n : 1)) : h_.data_addr() & ~3u;
    if (h_.chance(3)) start = kAbortSpace + 0x100;
    if (h_.chance(10)) start |= 1 + h_.below(3);
    const bool aborts = start >= kAbortSpace || start + 4 * n > kDataBase + kDataSize;
    check_aligned(made, start, 4, aborts);
    if (load && list == 0 && (kind < 2 || !extra))
      h_.poke(start & ~3u, h_.fresh(true, pc, kCodeSize));
    if (kind < 2) {  // STMIA/LDMIA
      made.cls = load ? "Thumb LDMIA" : "Thumb STMIA";
      const unsigned rb = h_.below(8);
      h_.set_reg(rb, start);
      if (list == 0) made.unicorn_differs = differs::kEmptyList;
      if (!load && stores_new_base(list, rb)) made.unicorn_differs = differs::kStoredBase;
      if (aborts) made.unicorn_differs = differs::kAbortBase;
      return static_cast<std::uint16_t>(0xC000 | load << 11 | rb << 8 | list);
    }
    made.cls = load ? "Thumb POP" : "Thumb PUSH";
    const std::uint32_t full = list | (extra ? (load ? 0x8000u : 0x4000u) : 0u);
    if (full == 0) made.unicorn_differs = differs::kEmptyList;
    if (aborts) made.unicorn_differs = differs::kAbortBase;
    h_.set_reg(13, load ? start : start + 4 * n);
    if (load && extra)
      h_.poke((start & ~3u) + 4 * (n - 1), h_.fresh(true, pc, kCodeSize) | h_.below(2));
    return static_cast<std::uint16_t>((load ? 0xBC00 : 0xB400) | extra << 8 | list);
  }

  Harness& h_;
};

struct Tally {
  // By the generator's names (literals: no string is made per step).
  std::map<const char*, std::uint64_t> classes, differences;
  std::uint64_t steps = 0, interrupts = 0;
};

// Unicorn runs a BL pair as one instruction unless the prefix ends a 1 KB
// page: then the prefix alone. (Were it wrong, the next step's PC differs.)
bool unicorn_runs_pair(std::uint32_t pc) {
  return (pc & 0x3FF) != 0x3FE;
}

// Runs `steps` instructions in rounds; fails at the first difference.
bool campaign(std::uint32_t seed, std::uint64_t steps, Tally& tally) {
  Harness h(seed);
  Generator gen(h);
  sim::ArmCore& core = h.core();
  constexpr std::uint64_t kRound = 2000;
  constexpr std::size_t kLongestRun = 1000;
  auto failed = [&] {
    ADD_FAILURE() << h.failure();
    return false;
  };
  for (std::uint64_t i = 0; i < steps; ++i) {
    if (i % kRound == 0) {
      if (!h.run()) return failed();
      h.new_round();
    }
    Step& s = h.begin_step(i);
    // Now and then an interrupt line, when unmasked.
    const unsigned line = h.below(64);
    if (line == 0 && !(core.cpsr() & sim::psr::kIrqMask)) core.set_irq(true);
    if (line == 1 && !(core.cpsr() & sim::psr::kFiqMask)) core.set_fiq(true);
    Made made;
    bool interrupt = (line == 0 && !(core.cpsr() & sim::psr::kIrqMask)) ||
                     (line == 1 && !(core.cpsr() & sim::psr::kFiqMask));
    if (interrupt) {
      made.cls = line == 0 ? "IRQ" : "FIQ";
    } else {
      made = gen.next();
    }
    s.cls = made.cls;
    s.word = h.code(s.pc, s.thumb ? 2 : 4);
    s.reads_code = made.reads_code;
    s.literal = made.literal;
    core.step();
    core.set_irq(false);
    core.set_fiq(false);
    if (made.bl_pair && unicorn_runs_pair(s.pc)) {
      s.bl_pair = true;
      core.step();
    }
    ++tally.classes[made.cls];
    ++tally.steps;
    const bool banks = core.mode() != s.mode_before || interrupt || core.last_event().taken;
    h.end_step(s, banks);
    if (interrupt) {
      ++tally.interrupts;
      if (!h.run() || !h.interrupt(s, line == 0 ? sim::Exception::Irq : sim::Exception::Fiq))
        return failed();
      continue;
    }
    if (made.unicorn_differs) {
      ++tally.differences[made.unicorn_differs];
      s.skipped = Harness::can_skip(s);
      if (!s.skipped) {
        if (!h.run()) return failed();
        h.copy_step(s);
        continue;
      }
    }
    if ((h.rewrites_run() || h.reads_skipped(s)) && !h.run()) return failed();
    h.add_to_run(s);
    if ((banks || h.pending() >= kLongestRun) && !h.run()) return failed();
  }
  return h.run() || failed();
}

// One campaign per seed, so that the test runner spreads them over its
// jobs: most of a seed's third of a second is Unicorn translating each
// instruction afresh.
class ArmCoreDiff : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(ArmCoreDiff, MatchesUnicornInstructionByInstruction) {
  constexpr std::uint64_t kSteps = 62500;  // x 19 seeds: over a million instructions
  Tally tally;
  const auto t0 = std::chrono::steady_clock::now();
  campaign(GetParam(), kSteps, tally);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%llu instructions (%llu interrupts) in %.2f s\n",
              static_cast<unsigned long long>(tally.steps),
              static_cast<unsigned long long>(tally.interrupts), s);
  auto by_name = [](const std::map<const char*, std::uint64_t>& counts) {
    std::map<std::string, std::uint64_t> named;
    for (const auto& [name, n] : counts) named[name] += n;
    return named;
  };
  for (const auto& [cls, n] : by_name(tally.classes))
    std::printf("  %8llu %s\n", static_cast<unsigned long long>(n), cls.c_str());
  std::printf("named differences (not compared):\n");
  for (const auto& [what, n] : by_name(tally.differences))
    std::printf("  %8llu %s\n", static_cast<unsigned long long>(n), what.c_str());
}

// Seeds 1-16, and three of 17-240 that meet the oracle's rarer corners: a
// BL suffix that branches to the instruction after it (70), and Unicorn
// running on into an undefined word from an exception mode (32, 83).
INSTANTIATE_TEST_SUITE_P(Seeds, ArmCoreDiff,
                         ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u,
                                           14u, 15u, 16u, 32u, 70u, 83u));

}  // namespace
