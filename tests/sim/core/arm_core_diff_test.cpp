// The interpreter core against Unicorn, instruction by instruction: seeded
// random streams over every ARM and Thumb class, each instruction written
// just before it runs (with its operands set up so that its accesses land
// in the data window, in the abort space or across its edge), then every
// register of the mode, the CPSR, the SPSR and the data memory compared;
// all banks whenever the mode changed. The core fetches code from a window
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
#include <string>
#include <vector>

#include "cpu/arm_core.hpp"
#include "cpu/decode.hpp"
#include "cpu/semantics.hpp"
#include "unicorn_cpu.hpp"

namespace {

using sim::Mode;

constexpr std::uint32_t kCodeBase = 0, kCodeSize = 0x40000;
// Data window; nothing is mapped right above it, nor at kAbortSpace.
constexpr std::uint32_t kDataBase = 0x00100000, kDataSize = 0x4000;
constexpr std::uint32_t kAbortSpace = 0x80000000;
constexpr std::uint32_t kUnwrittenCode = 0xE7FEE7FE;
constexpr std::uint32_t kNoStop = 0xFFFFFFF0;  // an "until" never reached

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

// Unicorn with the same memory, mapped on host buffers.
class Oracle {
 public:
  explicit Oracle(Memory& m) {
    uc_mem_map_ptr(cpu_.uc(), kCodeBase, kCodeSize, UC_PROT_ALL, m.code.data());
    uc_mem_map_ptr(cpu_.uc(), kDataBase, kDataSize, UC_PROT_ALL, m.data.data());
    uc_hook h;
    uc_hook_add(cpu_.uc(), &h, UC_HOOK_INTR, reinterpret_cast<void*>(&on_intr), this, 1, 0);
  }
  sim::Cpu& cpu() { return cpu_; }
  uc_engine* uc() { return cpu_.uc(); }

  // One instruction (a BL pair runs as one); the exception it raised, if any.
  std::optional<sim::Exception> step(std::uint32_t pc, bool thumb) {
    intno_ = -1;
    const uc_err err = uc_emu_start(uc(), thumb ? pc | 1 : pc, kNoStop, 0, 1);
    switch (err) {
      case UC_ERR_OK: break;
      case UC_ERR_INSN_INVALID:
        // From an exception mode (Undefined, Abort), Unicorn can run on past
        // its count into the next instruction and stop there when that one
        // is undefined (an unwritten word at a branch's target): the step's
        // own instruction ran, PC has moved on.
        if (get(UC_ARM_REG_PC) != pc) break;
        return sim::Exception::Undefined;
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
  sim::Cpu cpu_;
  int intno_ = -1;
};

// The state both sides start a step from, changed on both alike.
class Harness {
 public:
  explicit Harness(std::uint32_t seed)
      : rng_(seed), bus_(core_mem_), core_(bus_), oracle_(uni_mem_) {
    // The core fetches code from its window and caches it decoded, as on the
    // board: every write into code memory tells it.
    core_.set_fetch_window(0, {kCodeBase, kCodeSize, core_mem_.code.data()});
    // Data as the board's RAM: loads and stores straight to its bytes.
    core_.set_fetch_window(1, {kDataBase, kDataSize, core_mem_.data.data()});
    core_.set_data_window(kDataBase, kDataSize, core_mem_.data.data(), 0);
    bus_.code_written = [this](std::uint32_t a, unsigned size) { core_.code_changed(a, a + size); };
  }

  std::uint32_t rand32() { return static_cast<std::uint32_t>(rng_()); }
  unsigned below(unsigned n) { return static_cast<unsigned>(rng_() % n); }
  bool chance(unsigned percent) { return below(100) < percent; }

  sim::ArmCore& core() { return core_; }
  Oracle& oracle() { return oracle_; }

  void set_reg(unsigned n, std::uint32_t v) {
    core_.set_reg(n, v);
    oracle_.set(kRegIds[n], v);
  }
  void set_spsr(std::uint32_t v) {
    core_.set_spsr(core_.mode(), v);
    oracle_.set(UC_ARM_REG_SPSR, v);
  }
  std::uint32_t code(std::uint32_t addr, unsigned size) {
    std::uint32_t v = 0;
    if (const std::uint8_t* p = core_mem_.at(addr, size)) std::memcpy(&v, p, size);
    return v;
  }
  void poke(std::uint32_t addr, std::uint32_t v, unsigned size = 4) {
    for (Memory* m : {&core_mem_, &uni_mem_})
      if (std::uint8_t* p = m->at(addr, size)) std::memcpy(p, &v, size);
    core_.code_changed(addr, addr + size);
  }

  // Code: each halfword slot is written once per round if it can be (fresh
  // targets avoid used ones). Unicorn translates the block at the address
  // it stopped at before the instruction is written there, so every write
  // drops what it translated of that address.
  void place(std::uint32_t addr, std::uint32_t v, unsigned size) {
    for (unsigned i = 0; i < size; i += 2) {
      const std::uint32_t slot = (addr + i - kCodeBase) / 2;
      if (slot >= used_.size()) return;
      used_[slot] = true;
    }
    poke(addr, v, size);
    uc_ctl_remove_cache(oracle_.uc(), addr, addr + size);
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
  // a random mode and state.
  void new_round() {
    // Unwritten code is Thumb "B ." (an undefined word to ARM): either ends
    // Unicorn's translation right after the instruction of the step.
    for (std::uint32_t a = 0; a < kCodeSize; a += 4) poke(kCodeBase + a, kUnwrittenCode);
    for (auto& b : core_mem_.data) b = static_cast<std::uint8_t>(rng_());
    core_.code_changed(kDataBase, kDataBase + kDataSize);
    uni_mem_.data = core_mem_.data;
    used_.assign(kCodeSize / 2, false);
    uc_ctl_remove_cache(oracle_.uc(), kCodeBase, kCodeBase + kCodeSize);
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
    if (memory) uni_mem_.data = core_mem_.data;
  }

  // "" when both sides agree, else what differs.
  std::string compare(bool all_banks, bool memory) {
    std::uint32_t u[18];
    oracle_.regs(u);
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
    for (unsigned r = 0; r < 16; ++r) note("r", 0, r, core_.reg(r), u[r]);
    note("cpsr", 0, -1, core_.cpsr(), u[16]);
    if (has_spsr(core_.mode())) note("spsr", 0, -1, core_.spsr(core_.mode()), u[17]);
    if (all_banks && diff.empty()) {
      const std::uint32_t cpsr = u[16];
      for (Mode m : kBanks) {
        oracle_.cpu().set_cpsr(static_cast<std::uint32_t>(m) | 0xC0);
        const auto mode = static_cast<unsigned>(m);
        for (unsigned r = 8; r < 15; ++r)
          note("r", mode, r, core_.banked(m, r), oracle_.get(kRegIds[r]));
        if (has_spsr(m)) note("spsr", mode, -1, core_.spsr(m), oracle_.get(UC_ARM_REG_SPSR));
      }
      oracle_.cpu().set_cpsr(cpsr);
      oracle_.set(UC_ARM_REG_PC, u[15] | ((cpsr & sim::psr::kThumb) ? 1u : 0u));
    }
    if (memory && core_mem_.data != uni_mem_.data) {
      for (std::uint32_t i = 0; i < kDataSize; ++i) {
        if (core_mem_.data[i] == uni_mem_.data[i]) continue;
        note("byte at ", 0, kDataBase + i, core_mem_.data[i], uni_mem_.data[i]);
        break;
      }
    }
    return diff;
  }

 private:
  std::mt19937 rng_;
  Memory core_mem_, uni_mem_;
  FlatBus bus_;
  sim::ArmCore core_;
  Oracle oracle_;
  std::vector<bool> used_;
};

// What the generator made of one step.
struct Made {
  const char* cls = "";                   // the instruction class, for the tally
  const char* unicorn_differs = nullptr;  // a named case: Unicorn does not run it
  bool bl_pair = false;                   // a Thumb BL prefix with its suffix after it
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
      case 7:
        made.cls = "Thumb LDR PC-relative";
        t = static_cast<std::uint16_t>(0x4800 | lo << 8 | h_.below(256));
        break;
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
  std::map<std::string, std::uint64_t> classes, differences;
  std::uint64_t steps = 0, interrupts = 0;
};

// Runs `steps` instructions in rounds; fails at the first difference.
bool campaign(std::uint32_t seed, std::uint64_t steps, Tally& tally) {
  Harness h(seed);
  Generator gen(h);
  sim::ArmCore& core = h.core();
  constexpr std::uint64_t kRound = 2000;
  struct Trail {
    std::uint32_t pc, word;
    const char* cls;
  } trail[8] = {};
  for (std::uint64_t i = 0; i < steps; ++i) {
    if (i % kRound == 0) h.new_round();
    const std::uint32_t pc = core.reg(15);
    const bool thumb = core.thumb();
    const Mode mode_before = core.mode();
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
    const std::uint32_t word = h.code(pc, thumb ? 2 : 4);
    core.step();
    core.set_irq(false);
    core.set_fiq(false);
    const auto event = core.last_event();
    ++tally.classes[made.cls];
    ++tally.steps;
    trail[i % 8] = {pc, word, made.cls};
    auto fail = [&](const std::string& what) {
      std::string before;
      for (std::uint64_t k = i > 7 ? i - 7 : 0; k < i; ++k) {
        char entry[160];
        std::snprintf(entry, sizeof entry, "\n  %08x %08x %s", trail[k % 8].pc, trail[k % 8].word,
                      trail[k % 8].cls);
        before += entry;
      }
      ADD_FAILURE() << "after:" << before << "\nseed " << seed << " step " << i << " at "
                    << std::hex << pc << " (" << (thumb ? "Thumb" : "ARM") << ", mode "
                    << static_cast<unsigned>(mode_before) << ") " << made.cls << " " << std::hex
                    << word << ":" << what;
      return false;
    };
    if (interrupt) {
      ++tally.interrupts;
      h.oracle().cpu().enter(line == 0 ? sim::Exception::Irq : sim::Exception::Fiq, pc + 4);
    } else if (made.unicorn_differs) {
      ++tally.differences[made.unicorn_differs];
      if (made.bl_pair) core.step();
      h.sync_oracle(true);
      continue;
    } else {
      const auto exc = h.oracle().step(pc, thumb);
      // Unicorn runs the pair as one instruction, unless it straddles a
      // 1 KB page: then the prefix alone. Its LR tells which (the suffix
      // leaves the odd return address; the prefix an even one), not its PC:
      // the suffix may branch to pc + 2.
      if (made.bl_pair && h.oracle().get(UC_ARM_REG_LR) == ((pc + 4) | 1)) core.step();
      const auto& e = core.last_event();
      if (exc.has_value() != e.taken || (exc && *exc != e.kind))
        return fail(" exception core " +
                    std::string(e.taken ? std::to_string(static_cast<int>(e.kind)) : "none") +
                    " unicorn " + (exc ? std::to_string(static_cast<int>(*exc)) : "none"));
      if (exc) {
        const std::uint32_t size = thumb ? 2 : 4;
        std::uint32_t lr = 0;
        switch (*exc) {
          case sim::Exception::Undefined:
          case sim::Exception::Swi: lr = pc + size; break;
          case sim::Exception::PrefetchAbort: lr = pc + 4; break;
          default: lr = pc + 8; break;
        }
        h.oracle().cpu().enter(*exc, lr);
        // Unicorn stops where the access failed; the rest of the data
        // window was left alone by both.
      }
    }
    (void)event;
    const bool banks = core.mode() != mode_before || interrupt || event.taken;
    const std::string diff = h.compare(banks, true);
    if (!diff.empty()) return fail(diff);
  }
  return true;
}

// One campaign per seed, so that the test runner spreads them over its
// jobs: Unicorn translates every instruction afresh, about 8 us each, so a
// seed's share stays near half a second.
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
  for (const auto& [cls, n] : tally.classes)
    std::printf("  %8llu %s\n", static_cast<unsigned long long>(n), cls.c_str());
  std::printf("named differences (not compared):\n");
  for (const auto& [what, n] : tally.differences)
    std::printf("  %8llu %s\n", static_cast<unsigned long long>(n), what.c_str());
}

// Seeds 1-16, and three of 17-240 that meet the oracle's rarer corners: a
// BL suffix that branches to the instruction after it (70), and Unicorn
// running on into an undefined word from an exception mode (32, 83).
INSTANTIATE_TEST_SUITE_P(Seeds, ArmCoreDiff,
                         ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u,
                                           14u, 15u, 16u, 32u, 70u, 83u));

}  // namespace
