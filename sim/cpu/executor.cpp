#include "cpu/executor.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/hex.hpp"
#include "cpu/semantics.hpp"

namespace sim {
namespace {

// Unicorn stops before executing its "until" address: an odd one is never an
// instruction address in either state, so no guest jump can meet it.
constexpr std::uint64_t kNoUntil = 0xFFFFFFFF;
constexpr std::uint32_t kUndefinedTrapCycles = 1;  // 2S+1N+1I: entry (3) + 1

// Trampolines from Unicorn's C callbacks. No exception may cross Unicorn's
// C frames: one thrown by a model or a harness callback is kept, the
// emulator stopped, and the run rethrows it.
template <typename F>
auto guarded(void* self, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (...) {
    static_cast<Executor*>(self)->fail(std::current_exception());
    return decltype(f())();
  }
}

void block_hook(uc_engine*, std::uint64_t addr, std::uint32_t size, void* self);
bool invalid_memory_hook(uc_engine*, uc_mem_type type, std::uint64_t addr, int size, std::int64_t,
                         void* self) {
  return guarded(self,
                 [&] { return static_cast<Executor*>(self)->on_invalid_memory(type, addr, size); });
}
bool invalid_insn_hook(uc_engine*, void* self) {
  return guarded(self, [&] { return static_cast<Executor*>(self)->on_invalid_insn(); });
}
void interrupt_hook(uc_engine*, std::uint32_t intno, void* self) {
  guarded(self, [&] { static_cast<Executor*>(self)->on_interrupt(intno); });
}
void trap_hook(uc_engine*, std::uint64_t addr, std::uint32_t, void* self) {
  guarded(self, [&] { static_cast<Executor*>(self)->on_trap_code(addr); });
}
void goal_hook(uc_engine*, std::uint64_t addr, std::uint32_t, void* self) {
  guarded(self, [&] { static_cast<Executor*>(self)->on_goal_code(addr); });
}
void end_hook(uc_engine*, std::uint64_t addr, std::uint32_t, void* self) {
  guarded(self, [&] { static_cast<Executor*>(self)->on_end_code(addr); });
}
void iap_hook(uc_engine*, std::uint64_t, std::uint32_t, void* self) {
  guarded(self, [&] { static_cast<Executor*>(self)->on_iap_code(); });
}
void step_hook(uc_engine*, std::uint64_t addr, std::uint32_t, void* self) {
  guarded(self, [&] { static_cast<Executor*>(self)->on_step_code(addr); });
}
void breakpoint_hook(uc_engine*, std::uint64_t addr, std::uint32_t, void* self) {
  guarded(self, [&] { static_cast<Executor*>(self)->on_breakpoint_code(addr); });
}
void return_hook(uc_engine*, std::uint64_t, std::uint32_t, void* self) {
  guarded(self, [&] { static_cast<Executor*>(self)->on_return_trap(); });
}

// Peripheral callbacks carry their slot in the user data.
std::uint64_t mmio_read_cb(uc_engine*, std::uint64_t off, unsigned size, void* user) {
  auto* slot = static_cast<Executor::DeviceSlot*>(user);
  return guarded(slot->self, [&] { return slot->self->on_mmio_read(slot->index, off, size); });
}
void mmio_write_cb(uc_engine*, std::uint64_t off, unsigned size, std::uint64_t value, void* user) {
  auto* slot = static_cast<Executor::DeviceSlot*>(user);
  guarded(slot->self, [&] { slot->self->on_mmio_write(slot->index, off, size, value); });
}

}  // namespace

class ExecSkipEnv : public SkipEnv {
 public:
  explicit ExecSkipEnv(Executor& e) : e_(e) {}
  void read_regs(std::uint32_t mask, std::uint32_t (&out)[17]) override {
    e_.cpu_.read_regs(mask, out);
  }
  void set_reg(unsigned n, std::uint32_t v) override {
    e_.cpu_.set_reg(n, v);
    wrote = true;
  }
  void set_flags(std::uint32_t nzcv) override {
    e_.cpu_.set_cpsr((e_.cpu_.cpsr() & 0x0FFFFFFF) | (nzcv & 0xF0000000));
    wrote = true;
  }
  // Registers were written from inside the block hook.
  bool wrote = false;
  const std::uint8_t* host(std::uint32_t addr) override { return e_.mem_->host(addr); }
  bool is_device(std::uint32_t addr) override { return e_.mem_->region(addr) == Region::Device; }
  std::optional<std::uint32_t> probe_read(std::uint32_t addr, unsigned size,
                                          std::uint64_t cycles) override {
    for (const auto& s : e_.slots_) {
      if (addr - s->map.base >= s->map.size) continue;
      const std::uint32_t off = addr - s->map.base;
      if (s->map.device->read_kind(off) == Peripheral::ReadKind::SideEffect) return std::nullopt;
      const Picos saved = e_.ctx_.sched.now();
      e_.ctx_.sched.set_now_for_lookahead(e_.time_at(cycles));
      const std::uint32_t v = s->map.device->read(off, size);
      e_.ctx_.sched.set_now_for_lookahead(saved);
      return v;
    }
    return std::nullopt;
  }
  std::uint64_t event_cycles() override { return e_.cycles_for(e_.ctx_.sched.next_time()); }
  std::uint64_t end_cycles() override { return e_.cycles_for(e_.run_end_); }
  bool stop_possible_at(std::uint64_t cycles) override {
    return cycles >= end_cycles() || !e_.goal_ || e_.goal_->done || e_.goal_->signalled ||
           e_.goal_->address || e_.goal_->breakpoints;
  }
  void report(const std::string& what) override { e_.ctx_.log.info(what); }

 private:
  Executor& e_;
};

Executor::Executor(ExecutorContext ctx, const ExecutorOptions& opts)
    : ctx_(ctx), opts_(opts), skip_enabled_(opts.skip_poll_loops) {
  mem_ = std::make_unique<MemoryMap>(
      cpu_.uc(), [this](std::uint32_t lo, std::uint32_t hi) { blocks_.invalidate(lo, hi); });
  for (const BusMapping& m : ctx_.bus) {
    auto slot =
        std::make_unique<DeviceSlot>(DeviceSlot{this, static_cast<unsigned>(slots_.size()), m});
    mem_->add_device_range(m.base, m.size);
    const uc_err err =
        uc_mmio_map(cpu_.uc(), m.base, m.size, mmio_read_cb, slot.get(), mmio_write_cb, slot.get());
    if (err != UC_ERR_OK)
      throw std::runtime_error("cannot map " + std::string(m.device->name()) + " at " +
                               hex(m.base, 8) + ": " + uc_strerror(err));
    slots_.push_back(std::move(slot));
  }
  ctx_.clocks.on_change([this] { rebase_clock(); });
  ctx_.system.set_memory_listener([this] { apply_memory_config(); });
  ctx_.interrupts.connect(this);
  install_hooks();
  cpu_.reset();
  halted_ = true;  // nothing to run until an image is loaded and the board reset
}

Executor::~Executor() {
  ctx_.interrupts.connect(nullptr);
  ctx_.system.set_memory_listener(nullptr);
}

void Executor::install_hooks() {
  uc_engine* uc = cpu_.uc();
  uc_hook h;
  auto add = [&](int type, void* cb, std::uint64_t begin, std::uint64_t end) {
    const uc_err err = uc_hook_add(uc, &h, type, cb, this, begin, end);
    if (err != UC_ERR_OK) throw std::runtime_error(std::string("hook: ") + uc_strerror(err));
  };
  add(UC_HOOK_BLOCK, reinterpret_cast<void*>(&block_hook), 1, 0);
  add(UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void*>(&invalid_memory_hook), 1, 0);
  add(UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(&invalid_insn_hook), 1, 0);
  add(UC_HOOK_INTR, reinterpret_cast<void*>(&interrupt_hook), 1, 0);
  add(UC_HOOK_CODE, reinterpret_cast<void*>(&iap_hook), MemoryMap::kIapEntry, MemoryMap::kIapEntry);
  add(UC_HOOK_CODE, reinterpret_cast<void*>(&return_hook), MemoryMap::kReturnTrap,
      MemoryMap::kReturnTrap);
}

// --- time ------------------------------------------------------------------

Picos Executor::time_at(std::uint64_t cycles) const {
  return epoch_ + time_of_ticks(cycles, ctx_.clocks.cclk_hz());
}

std::uint64_t Executor::cycles_for(Picos t) const {
  if (t == kNever) return UINT64_MAX;
  if (t <= epoch_) return 0;
  // The run's end and the next event are asked for again and again.
  const std::uint64_t hz = ctx_.clocks.cclk_hz();
  for (const CyclesMemo& m : cycles_memo_)
    if (m.t == t && m.epoch == epoch_ && m.hz == hz) return m.cycles;
  const Picos d = t - epoch_;
  std::uint64_t c = ticks_in(d, hz);
  if (time_of_ticks(c, hz) < d) ++c;
  cycles_memo_[memo_next_++ & 1] = {t, epoch_, hz, c};
  return c;
}

std::uint32_t Executor::apb_stall() const {
  return apb_stall_cycles(ctx_.clocks.cclk_hz(), ctx_.clocks.pclk_hz(), opts_.cost);
}

void Executor::rebase_clock() {
  // Called with the old frequency still in force: settle the count there.
  const std::uint64_t c = in_access_ ? access_cycles_ : cycles_;
  const Picos t = time_at(c);
  total_before_epoch_ += c;
  epoch_ = t;
  cycles_ -= c;
  block_base_ -= static_cast<std::int64_t>(c);
  if (in_access_) access_cycles_ = 0;
  attention_ = 0;
  skipper_.forget();
  restart_loop_watches();
}

void Executor::set_time(Picos t) {
  if (t < time_at(cycles_)) return;
  total_before_epoch_ += cycles_;
  epoch_ = t;
  cycles_ = 0;
  block_base_ = 0;
  restart_loop_watches();
  ctx_.sched.advance_to(t);
}

void Executor::sync_events(std::uint64_t cycles) {
  const Picos t = time_at(cycles);
  ctx_.sched.advance_to(t);
  if (ctx_.sched.next_time() <= ctx_.sched.now()) {
    ctx_.sched.run_due();
    ++events_run_;
  }
}

void Executor::update_attention() {
  if (irq_ || fiq_ || goal_signalled_ || idle_pending_ || stepping_ || stop_ != Stop::None ||
      (goal_ && goal_->done)) {
    attention_ = 0;
    return;
  }
  attention_ = std::min(cycles_for(ctx_.sched.next_time()), cycles_for(run_end_));
  if (!skip_enabled_ || tracing_) return;  // the loop watches sample nothing then
  if (idle_watch_.watching() || counting_watch_.watching()) {
    attention_ = 0;
    return;
  }
  attention_ = std::min({attention_, idle_watch_.next_sample(), counting_watch_.next_sample()});
}

void Executor::set_interrupt_lines(bool irq, bool fiq) {
  irq_ = irq;
  fiq_ = fiq;
  if (irq || fiq) attention_ = 0;  // take it at the next block boundary
}

void Executor::signal_goal() {
  goal_signalled_ = true;
  attention_ = 0;
}

// --- blocks ----------------------------------------------------------------

BlockInfo* Executor::decode_block(std::uint64_t addr64, std::uint32_t size) {
  const auto addr = static_cast<std::uint32_t>(addr64);
  auto b = std::make_unique<BlockInfo>();
  b->addr = addr;
  b->size = size;
  b->thumb = cpu_.thumb();
  b->in_ram = mem_->region(addr) == Region::Ram;
  const std::uint8_t* p = mem_->host(addr);
  const std::uint32_t step = b->insn_size();
  std::uint32_t killed = 0;
  for (std::uint32_t off = 0; p && off + step <= size; off += step) {
    decode::Insn in;
    if (b->thumb) {
      std::uint16_t h;
      std::memcpy(&h, p + off, 2);
      in = decode::thumb(h, addr + off);
    } else {
      std::uint32_t w;
      std::memcpy(&w, p + off, 4);
      in = decode::arm(w, addr + off);
    }
    // Unicorn runs a Thumb BL prefix and the suffix after it as one
    // instruction: a BLX suffix is trapped at its prefix.
    if (b->thumb && in.trap && !b->insns.empty() && b->insns.back().writes == (1u << 14) &&
        b->insns.back().hazard && !b->insns.back().writes_pc) {
      b->insns.back().trap = true;
      if (b->trap < 0) b->trap = static_cast<int>(b->insns.size()) - 1;
    }
    if (in.trap && b->trap < 0) b->trap = static_cast<int>(b->insns.size());
    b->live_in |= in.reads & ~killed;
    if (!in.conditional_writes) killed |= in.writes;
    b->written |= in.writes;
    b->insns.push_back(in);
  }
  if (b->in_ram) {
    b->check = true;
    b->bytes.assign(p, p + size);
  }
  const bool self_loop =
      !b->insns.empty() && b->insns.back().branch_imm && b->insns.back().target == addr;
  const BlockCost cost = block_cost(b->insns, mem_->region(addr) == Region::Flash, self_loop,
                                    flash_timing_, opts_.cost);
  b->cycles = cost.total;
  stats_.longest_block_insns =
      std::max(stats_.longest_block_insns, static_cast<std::uint32_t>(b->insns.size()));
  stats_.longest_block_cycles = std::max(stats_.longest_block_cycles, cost.total);
  b->before = cost.before;
  b->entry_wait = cost.entry_wait;
  find_settled_costs(*b, cost);
  b->loop_candidate = PollSkipper::is_candidate(*b);
  if (b->loop_candidate && skip_enabled_) b->check = true;
  b->quick_size = b->check || b->entry_sites ? 0 : b->size;
  return blocks_.put(std::move(b));
}

// What the block's cost leaves to be settled by run-time values: a last
// instruction that may fall through, conditions that may fail and
// multiplies, each from the registers at the block's start (if nothing
// before it in the block changes what it depends on) or at its end (if
// nothing after it does).
void Executor::find_settled_costs(BlockInfo& b, const BlockCost& cost) {
  if (b.insns.empty()) return;
  const std::size_t last = b.insns.size() - 1;
  const decode::Insn& end = b.insns[last];
  if (!end.writes_pc || end.cond != 0xE) b.fall_addr = b.addr + b.size;
  if (end.writes_pc && end.cond != 0xE) b.fall_refund = cost.fail_refund[last];
  // Registers and flags written before instruction i, and by i or after it.
  const std::size_t n = b.insns.size();
  std::vector<std::uint32_t> before(n + 1, 0), from(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) before[i + 1] = before[i] | b.insns[i].writes;
  for (std::size_t i = n; i-- > 0;) from[i] = from[i + 1] | b.insns[i].writes;
  for (std::size_t i = 0; i < n; ++i) {
    const decode::Insn& in = b.insns[i];
    const bool conditional = cost.fail_refund[i] > 0 && !(i == last && in.writes_pc);
    if (!conditional && !in.multiply) continue;
    std::uint32_t needs = conditional ? decode::kFlagsBit : 0;
    if (in.multiply) needs |= 1u << in.mul_rs;
    const bool at_entry = !(before[i] & needs);
    if (!at_entry && (from[i] & needs)) continue;  // known at neither end: the static cost stays
    b.sites.push_back({static_cast<std::uint16_t>(i), conditional ? in.cond : std::uint8_t{0xE},
                       in.multiply, in.mul_rs, in.mul_unsigned, at_entry, cost.fail_refund[i]});
    (at_entry ? b.entry_sites : b.exit_sites) = true;
  }
}

// Settles the costs of `sites` from the registers now.
void Executor::settle_sites(const BlockInfo& b, bool at_entry) {
  const std::uint32_t cpsr = cpu_.cpsr();
  for (const BlockInfo::Site& site : b.sites) {
    if (site.at_entry != at_entry) continue;
    if (site.cond != 0xE && !arm::condition_passes(site.cond, cpsr)) {
      cycles_ -= site.refund;
    } else if (site.multiply) {
      cycles_ += multiplier_cycles(cpu_.reg(site.rs), site.unsigned_only);
      cycles_ -= opts_.cost.multiply_cycles;
    }
  }
}

// The block that ran last is over: `next` is where execution went on.
// Returns whether it went on sequentially.
inline bool Executor::settle(const BlockInfo& last, std::uint64_t next) {
  if (last.exit_sites) settle_sites(last, false);
  if (next != last.fall_addr) return false;
  cycles_ -= last.fall_refund;
  return true;
}

inline void Executor::enter_block(BlockInfo* b, bool sequential) {
  const std::uint32_t saved = sequential ? b->entry_wait : 0;
  block_ = b;
  block_base_ = static_cast<std::int64_t>(cycles_ - saved);
  cycles_ += b->cycles - saved;
  if (b->entry_sites) settle_sites(*b, true);
  settle_ = b;
  cursor_ = 0;
  cursor_uses_ = 0;
  ++stats_.blocks;
}

// The hot path of every block, inlined into the hook: a known block that
// leaves nothing to settle and ends before anything needs attention. It
// makes no call (no registers to save) and changes nothing when it declines.
[[gnu::always_inline]] inline bool Executor::quick_block(std::uint64_t addr, std::uint32_t size) {
  const BlockInfo* last = settle_;
  BlockInfo* b = blocks_.find(addr);
  if (!last || last->exit_sites || !b || b->quick_size != size) return false;
  const bool sequential = addr == last->fall_addr;
  const std::uint64_t start = cycles_ - (sequential ? last->fall_refund : 0);
  const std::uint32_t saved = sequential ? b->entry_wait : 0;
  if (start + b->cycles >= attention_) return false;
  block_ = b;
  block_base_ = static_cast<std::int64_t>(start - saved);
  cycles_ = start + b->cycles - saved;
  settle_ = b;
  cursor_ = 0;
  cursor_uses_ = 0;
  ++stats_.blocks;
  return true;
}

void Executor::on_block(std::uint64_t addr, std::uint32_t size) {
  BlockInfo* b = blocks_.find(addr);
  const bool sequential =
      settle_ ? settle(*settle_, addr) : std::exchange(resume_sequential_, false);
  if (b && b->size == size && !b->check && cycles_ + b->cycles < attention_) {
    enter_block(b, sequential);  // settles this one when it is over
    return;
  }
  settle_ = nullptr;
  slow_block(addr, size, b, sequential);
}

namespace {
[[gnu::noinline]] void full_block_hook(std::uint64_t addr, std::uint32_t size, void* self) {
  guarded(self, [&] { static_cast<Executor*>(self)->on_block(addr, size); });
}
void block_hook(uc_engine*, std::uint64_t addr, std::uint32_t size, void* self) {
  if (!static_cast<Executor*>(self)->quick_block(addr, size)) full_block_hook(addr, size, self);
}
}  // namespace

void Executor::slow_block(std::uint64_t addr, std::uint32_t size, BlockInfo* b, bool sequential) {
  if (stepping_ && step_blocks_++ > 0) {  // a single step ends where the next block starts
    stop_at(static_cast<std::uint32_t>(addr) | (cpu_.thumb() ? 1u : 0u));
    return;
  }
  if (!b || b->size != size || b->thumb != cpu_.thumb() ||
      (b->in_ram && std::memcmp(b->bytes.data(), mem_->host(b->addr), size) != 0)) {
    b = decode_block(addr, size);
  }
  if (boundary(addr, b, sequential)) return;
  if (b->trap == 0) {
    take_exception(Exception::Undefined, b->addr + b->insn_size(), 3 + kUndefinedTrapCycles);
    return;
  }
  if (b->trap > 0 && !b->trap_hooked) {
    // Translate the block again with a hook on the instruction to trap.
    const std::uint32_t at = b->insn_addr(static_cast<std::size_t>(b->trap));
    uc_hook h;
    uc_hook_add(cpu_.uc(), &h, UC_HOOK_CODE, reinterpret_cast<void*>(&trap_hook), this, at, at);
    trap_hooks_.push_back(h);
    b->trap_hooked = true;
    uc_ctl_remove_cache(cpu_.uc(), b->addr, b->addr + b->size);
    cpu_.jump(b->addr | (b->thumb ? 1u : 0u));
    return;
  }
  enter_block(b, sequential);
}

bool Executor::boundary(std::uint64_t addr, BlockInfo* b, bool sequential) {
  ExecSkipEnv env(*this);
  for (;;) {
    sync_events(cycles_);
    if (goal_signalled_ || (goal_ && goal_->done && (*goal_->done)())) {
      stop_ = Stop::Goal;
    } else if (idle_pending_) {
      stop_ = Stop::Idle;
    } else if (stop_ == Stop::None && time_at(cycles_) >= run_end_) {
      stop_ = Stop::TimeUp;
    }
    if (stop_ != Stop::None) {
      skipper_.forget();
      stop_at(static_cast<std::uint32_t>(addr) | (b->thumb ? 1u : 0u));
      return true;
    }
    if (take_interrupt(static_cast<std::uint32_t>(addr))) return true;
    if (b->loop_candidate && skip_enabled_ && !tracing_ && !stops_inside(*b)) {
      const std::uint64_t iterations = skipper_.iterations();
      const std::uint64_t add = skipper_.at_iteration_start(*b, block_ == b, cycles_, env);
      if (add) {
        if (observer_)
          observe_skip(b->addr, add, (skipper_.iterations() - iterations) * b->insns.size());
        cycles_ += add;
        ++stats_.skips;
        stats_.skipped_iterations = skipper_.iterations();
        if (env.wrote) {
          // A register write from a hook makes Unicorn restart at its PC,
          // which is stale inside chained blocks: restart at this block
          // explicitly (its hook comes again, at the same cycle count).
          cpu_.jump(static_cast<std::uint32_t>(addr) | (b->thumb ? 1u : 0u));
          return true;
        }
        continue;  // events may be due now
      }
    }
    if (skip_enabled_ && !tracing_ && !stepping_ && skip_idle_loop(addr, *b)) continue;
    if (skip_enabled_ && !tracing_ && !stepping_ && skip_counting_loop(*b)) {
      // Registers were written: restart this block as the poll skip does,
      // entered as it was.
      resume_sequential_ = sequential;
      cpu_.jump(static_cast<std::uint32_t>(addr) | (b->thumb ? 1u : 0u));
      return true;
    }
    break;
  }
  if (stop_inside_at_end(*b, sequential)) {
    resume_sequential_ = sequential;
    cpu_.jump(static_cast<std::uint32_t>(addr) | (b->thumb ? 1u : 0u));
    return true;
  }
  update_attention();
  return false;
}

// The run ends inside this block: hooks its instructions after the first
// (the block is translated again with the hook), and the first of them that
// starts at or after the end stops the run. Register accesses may stretch
// the block by their APB stalls. True: the block must be restarted for the
// hook to take effect.
bool Executor::stop_inside_at_end(const BlockInfo& b, bool sequential) {
  if (!exact_ends_ || stepping_ || b.insns.size() < 2) return false;
  const std::uint64_t end = cycles_for(run_end_);
  const std::uint64_t base = cycles_ - (sequential ? b.entry_wait : 0);
  std::uint64_t stalls = 0;
  for (const decode::Insn& in : b.insns)
    if (in.mem.kind != decode::MemAccess::Kind::None)
      stalls += apb_stall() * (in.mem.kind == decode::MemAccess::Kind::Multiple
                                   ? decode::reg_count(in.mem.reglist)
                                   : 2);
  if (end <= cycles_ || end >= base + b.cycles + stalls) return false;
  const std::uint32_t at = b.insn_addr(1);
  if (end_hook_ && end_hook_addr_ == at) return false;
  remove_end_hook();
  uc_hook_add(cpu_.uc(), &end_hook_, UC_HOOK_CODE, reinterpret_cast<void*>(&end_hook), this, at,
              b.addr + b.size - 1);
  end_hook_addr_ = at;
  end_hook_size_ = b.addr + b.size - at;
  uc_ctl_remove_cache(cpu_.uc(), b.addr, b.addr + b.size);
  return true;
}

void Executor::remove_end_hook() {
  if (!end_hook_) return;
  uc_hook_del(cpu_.uc(), end_hook_);
  uc_ctl_remove_cache(cpu_.uc(), end_hook_addr_, end_hook_addr_ + end_hook_size_);
  end_hook_ = 0;
}

void Executor::on_end_code(std::uint64_t addr) {
  if (!block_ || stop_ != Stop::None) return;
  const int k = block_->index_of(static_cast<std::uint32_t>(addr));
  if (k <= 0) return;
  const std::uint64_t at =
      static_cast<std::uint64_t>(block_base_) + block_->before[static_cast<std::size_t>(k)];
  if (time_at(at) < run_end_) return;
  cycles_ = at;
  stop_ = Stop::TimeUp;
  stop_at(static_cast<std::uint32_t>(addr) | (cpu_.thumb() ? 1u : 0u));
}

// Whole iterations of a loop whose state repeats (idle_loop.hpp) are jumped
// over; true when the clock moved. The run may end at any instruction, so
// the iteration its end falls in is run, not jumped over.
bool Executor::skip_idle_loop(std::uint64_t addr, const BlockInfo& b) {
  const std::uint32_t pc = static_cast<std::uint32_t>(addr) | (b.thumb ? 1u : 0u);
  const auto loop = idle_watch_.at_block(pc, cycles_, events_run_, mem_->ram(), [this] {
    std::uint32_t now[17];
    cpu_.read_regs(0x7FFF | Cpu::kCpsrBit, now);  // r0-r14 and CPSR
    IdleLoopWatch::State s;
    std::copy(now, now + 15, s.regs.begin());
    s.cpsr = now[16];
    return s;
  });
  if (!loop || stops_inside(b)) return false;
  const std::uint64_t n =
      std::min(IdleLoopWatch::iterations_before(cycles_for(ctx_.sched.next_time()), cycles_, *loop),
               IdleLoopWatch::iterations_before(cycles_for(run_end_), cycles_,
                                                {loop->period, loop->period - 1}));
  if (observer_ && n) observe_skip(b.addr, n * loop->period, 0);  // instructions not known here
  cycles_ += n * loop->period;
  idle_watch_.skipped(cycles_, events_run_);
  if (n == 0) return false;
  ++stats_.skips;
  stats_.skipped_iterations += n;
  return true;
}

// Whole iterations of a counting loop (counting_loop.hpp) are jumped over;
// true when the state was moved on. As for idle loops, the iteration the
// run's end falls in is run, not jumped over.
bool Executor::skip_counting_loop(const BlockInfo& b) {
  const auto cycle = counting_watch_.at_block(&b, cycles_);
  if (!cycle) return false;
  for (const BlockInfo* x : cycle->blocks) {
    if (stops_inside(*x)) {
      counting_watch_.skipped(cycles_);
      return false;
    }
  }
  std::uint32_t regs[17];
  cpu_.read_regs(0x7FFF | Cpu::kCpsrBit, regs);
  const auto loop = CountingLoop::prove(cycle->blocks, regs, *mem_);
  if (!loop) {
    counting_watch_.gave_up(cycles_);
    return false;
  }
  const IdleLoopWatch::Loop timing{cycle->period, cycle->last_sync};
  const std::uint64_t n = std::min(
      {loop->stays(),
       IdleLoopWatch::iterations_before(cycles_for(ctx_.sched.next_time()), cycles_, timing),
       IdleLoopWatch::iterations_before(cycles_for(run_end_), cycles_,
                                        {cycle->period, cycle->period - 1})});
  counting_watch_.skipped(cycles_ + n * cycle->period);
  if (n == 0) return false;
  const CountingLanding at = loop->landing(n);
  for (const CountingLanding::Reg& r : at.regs) cpu_.set_reg(r.n, r.value);
  for (const CountingLanding::Word& w : at.words) {
    std::memcpy(mem_->ram() + (w.addr - MemoryMap::kRamBase), &w.value, 4);
    mem_->ram_written(w.addr, 4, w.value);
    uc_ctl_remove_cache(cpu_.uc(), w.addr, w.addr + 4);
  }
  cpu_.set_cpsr((cpu_.cpsr() & ~arm::flag::kAll) | at.nzcv);
  if (observer_) {
    std::uint64_t per_iteration = 0;
    for (const BlockInfo* x : cycle->blocks) per_iteration += x->insns.size();
    observe_skip(b.addr, n * cycle->period, n * per_iteration);
  }
  cycles_ += n * cycle->period;
  idle_watch_.interrupt(cycles_);
  ++stats_.skips;
  stats_.skipped_iterations += n;
  return true;
}

// A block the run must stop inside (a breakpoint, the goal address, or a
// single step) is never fast-forwarded over.
bool Executor::stops_inside(const BlockInfo& b) const {
  if (stepping_) return true;
  if (!goal_) return false;
  const std::uint32_t end = b.addr + b.size;
  if (goal_->address && *goal_->address - b.addr < b.size) return true;
  if (!goal_->breakpoints) return false;
  const auto it = breakpoints_.lower_bound(b.addr);
  return it != breakpoints_.end() && it->first < end;
}

bool Executor::take_interrupt(std::uint32_t next) {
  if (!irq_ && !fiq_) return false;
  const std::uint32_t c = cpu_.cpsr();
  if (fiq_ && !(c & psr::kFiqMask)) {
    take_exception(Exception::Fiq, next + 4);
    return true;
  }
  if (irq_ && !(c & psr::kIrqMask)) {
    take_exception(Exception::Irq, next + 4);
    return true;
  }
  return false;
}

namespace {

// The link value less the offset the table in cpu.hpp adds to the
// instruction's address.
std::uint32_t exception_insn(Exception e, std::uint32_t lr, bool thumb) {
  switch (e) {
    case Exception::Undefined:
    case Exception::Swi: return lr - (thumb ? 2u : 4u);
    case Exception::DataAbort: return lr - 8;
    default: return lr - 4;
  }
}

}  // namespace

void Executor::take_exception(Exception e, std::uint32_t lr, std::uint32_t cost) {
  const bool thumb = cpu_.thumb();
  ExceptionEntry entry{e, exception_insn(e, lr, thumb), thumb};
  if (e == Exception::DataAbort) {
    entry.data_addr = abort_addr_;
    entry.data_write = abort_write_;
  }
  if (exception_listener_ && e != Exception::Reset) exception_listener_(entry);
  cpu_.enter(e, lr);
  if (observer_ && e != Exception::Reset) observe_exception(entry, cost);
  settle_ = nullptr;
  cycles_ += cost;
  block_ = nullptr;
  settle_ = nullptr;
  skipper_.forget();
  interrupt_loop_watches(cycles_);
  attention_ = 0;
}

// --- register accesses -----------------------------------------------------

std::uint32_t Executor::reg_value(unsigned r, const BlockInfo& b, int index) {
  if (r != 15) return cpu_.reg(r);
  return arm::pc_base(b.insn_addr(static_cast<std::size_t>(index)), b.thumb);
}

int Executor::find_access(std::uint32_t addr, unsigned size, bool write) {
  BlockInfo* b = block_;
  bool have_cpsr = false;
  std::uint32_t cpsr = 0;
  auto flags = [&] {
    if (!have_cpsr) {
      cpsr = cpu_.cpsr();
      have_cpsr = true;
    }
    return cpsr;
  };
  for (std::size_t i = cursor_; i < b->insns.size(); ++i) {
    const decode::Insn& in = b->insns[i];
    const decode::MemAccess& m = in.mem;
    if (m.kind == decode::MemAccess::Kind::None) continue;
    if (i == cursor_ && cursor_uses_ > 0) {
      // The instruction matched last can make more accesses only if it
      // transfers several words (LDM/STM) or both reads and writes (SWP).
      const unsigned most = m.kind == decode::MemAccess::Kind::Multiple
                                ? decode::reg_count(m.reglist)
                            : m.kind == decode::MemAccess::Kind::Swap ? 2
                                                                      : 1;
      if (cursor_uses_ >= most) continue;
    }
    if (write ? !in.store : !m.load) continue;
    if (m.kind != decode::MemAccess::Kind::Multiple && m.size != size) continue;
    if (in.cond != 0xE && !arm::condition_passes(in.cond, flags())) continue;
    const int idx = static_cast<int>(i);
    const std::uint32_t base = reg_value(m.base, *b, idx);
    bool match = false;
    if (m.kind == decode::MemAccess::Kind::Multiple) {
      const std::uint32_t start = arm::multiple_start(m, base);
      match = addr - start < 4 * decode::reg_count(m.reglist) && ((addr - start) & 3) == 0;
    } else {
      const std::uint32_t off =
          m.offset_reg ? arm::transfer_offset(m, reg_value(m.rm, *b, idx), arm::carry(flags()))
                       : m.imm;
      match = arm::single_address(m, base, off) == addr;
    }
    if (match) {
      cursor_uses_ = i == cursor_ ? cursor_uses_ + 1 : 1;
      cursor_ = i;
      return idx;
    }
  }
  return -1;
}

Executor::Located Executor::locate(std::uint32_t addr, unsigned size, bool write) {
  BlockInfo* b = block_;
  if (!b) return {cpu_.reg(15), cycles_, -1};
  const int k = find_access(addr, size, write);
  if (k >= 0) {
    const auto i = static_cast<std::size_t>(k);
    return {b->insn_addr(i), static_cast<std::uint64_t>(block_base_ + b->before[i]), k};
  }
  if (!reported_unmatched_) {
    reported_unmatched_ = true;
    ctx_.log.info("register access at " + hex(addr, 8) + " in the block at " + hex(b->addr, 8) +
                  " not matched to an instruction: timed at the block's end");
  }
  return {b->addr, cycles_, -1};
}

std::uint64_t Executor::on_mmio_read(unsigned index, std::uint64_t off, unsigned size) {
  const DeviceSlot& d = *slots_[index];
  const std::uint32_t addr = d.map.base + static_cast<std::uint32_t>(off);
  const Located at = locate(addr, size, false);
  sync_events(at.cycles);
  const Picos t = time_at(at.cycles);
  in_access_ = true;
  access_cycles_ = at.cycles;
  const std::uint32_t v = d.map.device->read(static_cast<std::uint32_t>(off), size);
  in_access_ = false;
  const std::uint32_t stall = d.map.apb ? apb_stall() : 0;
  cycles_ += stall;
  block_base_ += stall;
  if (tracing_) trace_.push_back({t, at.pc, addr, v, static_cast<std::uint8_t>(size), false});
  idle_watch_.note_access(
      d.map.device->read_kind(static_cast<std::uint32_t>(off)) == Peripheral::ReadKind::Stable,
      at.cycles);
  if (block_ && block_->check && block_->loop_candidate)
    skipper_.note_read(block_, d.map.device->read_kind(static_cast<std::uint32_t>(off)), at.cycles);
  // A read can only lower an interrupt line (the VIC pushes that), but it
  // may have scheduled an event: recompute the deadline.
  update_attention();
  return v;
}

void Executor::on_mmio_write(unsigned index, std::uint64_t off, unsigned size,
                             std::uint64_t value) {
  const DeviceSlot& d = *slots_[index];
  const std::uint32_t addr = d.map.base + static_cast<std::uint32_t>(off);
  const Located at = locate(addr, size, true);
  sync_events(at.cycles);
  const Picos t = time_at(at.cycles);
  const auto v = static_cast<std::uint32_t>(value);
  in_access_ = true;
  access_cycles_ = at.cycles;
  d.map.device->write(static_cast<std::uint32_t>(off), v, size);
  const std::uint64_t settled = access_cycles_;  // moved by a clock change
  in_access_ = false;
  const std::uint32_t stall = d.map.apb ? apb_stall() : 0;
  cycles_ += stall;
  block_base_ += stall;
  if (tracing_) trace_.push_back({t, at.pc, addr, v, static_cast<std::uint8_t>(size), true});
  idle_watch_.note_access(false, at.cycles);
  attention_ = 0;  // the write may have scheduled an event
  if (!idle_ && !idle_pending_ && ctx_.system.idle_requested()) {
    Located now = at;
    now.cycles = settled;
    if (!stop_after_store(now, stall)) idle_pending_ = true;
  }
}

// MEMMAP or the MAM settings may have changed.
void Executor::apply_memory_config() {
  refresh_flash_timing();
  const unsigned mm = ctx_.system.memmap();
  if ((mm == 3 ? 1 : mm) != mem_->memmap()) mem_->set_memmap(mm);
}

bool Executor::stop_after_store(const Located& at, std::uint32_t stall) {
  if (at.index < 0 || !block_) return false;
  const BlockInfo& b = *block_;
  const decode::Insn& in = b.insns[static_cast<std::size_t>(at.index)];
  if (in.mem.kind != decode::MemAccess::Kind::Single) return false;
  if (in.mem.writeback) write_back_base(in.mem);
  const std::size_t i = static_cast<std::size_t>(at.index);
  const std::uint32_t own = (i + 1 < b.before.size() ? b.before[i + 1] : b.cycles) - b.before[i];
  cycles_ = at.cycles + own + stall;
  stop_ = Stop::Idle;
  stop_at(at.pc + in.size + (b.thumb ? 1u : 0u));
  return true;
}

void Executor::refresh_flash_timing() {
  const MamSettings mam = ctx_.system.mam();
  FlashTiming t;
  t.mamcr = mam.mode & 3;
  t.mamtim = mam.fetch_cycles & 7;
  if (t.mamcr == flash_timing_.mamcr && t.mamtim == flash_timing_.mamtim) return;
  flash_timing_ = t;
  blocks_.clear();
}

// --- faults and traps ------------------------------------------------------

bool Executor::on_invalid_memory(int type, std::uint64_t addr64, int size) {
  const auto addr = static_cast<std::uint32_t>(addr64);
  if (type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT) {
    pending_exception_ = PendingException{Exception::PrefetchAbort, addr + 4};
    if (block_) cycles_ = static_cast<std::uint64_t>(block_base_) + block_->cycles;
    return false;
  }
  // The PC in the register file is the block's start when the block was
  // chained to: find the aborting transfer from the fault address instead.
  std::uint32_t pc = cpu_.reg(15);
  const bool write = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
  abort_addr_ = addr;
  abort_write_ = write;
  if (block_) {
    int k = find_access(addr, static_cast<unsigned>(size), write);
    if (k < 0) k = block_->index_of(pc);
    if (k >= 0) {
      const auto i = static_cast<std::size_t>(k);
      pc = block_->insn_addr(i);
      apply_abort_writeback(block_->insns[i]);
      const std::uint32_t own =
          (i + 1 < block_->before.size() ? block_->before[i + 1] : block_->cycles) -
          block_->before[i];
      cycles_ = static_cast<std::uint64_t>(block_base_) + block_->before[i] + own;
    }
  }
  pending_exception_ = PendingException{Exception::DataAbort, pc + 8};
  return false;
}

// The ARM7TDMI's base-updated abort model: an aborted transfer still writes
// its base register back (Unicorn leaves it unchanged).
void Executor::apply_abort_writeback(const decode::Insn& in) {
  if (!in.mem.writeback || in.mem.base == 15) return;
  write_back_base(in.mem);
}

// Unicorn leaves the base of a transfer it did not finish unchanged.
void Executor::write_back_base(const decode::MemAccess& m) {
  const std::uint32_t off = arm::transfer_offset(m, cpu_.reg(m.rm), arm::carry(cpu_.cpsr()));
  cpu_.set_reg(m.base, arm::updated_base(m, cpu_.reg(m.base), off));
}

bool Executor::on_invalid_insn() {
  const std::uint32_t pc = cpu_.reg(15);
  const bool thumb = cpu_.thumb();
  std::uint64_t at = cycles_;
  if (block_) {
    const int k = block_->index_of(pc);
    if (k >= 0)
      at = static_cast<std::uint64_t>(block_base_) + block_->before[static_cast<std::size_t>(k)];
  }
  if (!thumb) {
    const std::uint8_t* p = mem_->host(pc);
    std::uint32_t w = 0;
    if (p) std::memcpy(&w, p, 4);
    if ((w >> 28) == 0xF) {  // condition "never" on ARMv4: a one-cycle no-op
      cycles_ = at + 1;
      resume_ = pc + 4;
      return false;
    }
  }
  cycles_ = at + kUndefinedTrapCycles;
  pending_exception_ = PendingException{Exception::Undefined, pc + (thumb ? 2u : 4u)};
  return false;
}

void Executor::on_interrupt(std::uint32_t intno) {
  const std::uint32_t pc = cpu_.reg(15);  // already past the instruction
  if (intno == 2) {
    pending_exception_ = PendingException{Exception::Swi, pc};
  } else {
    ctx_.log.info("core exception " + std::to_string(intno) + " at " + hex(pc, 8) +
                  " taken as undefined instruction");
    pending_exception_ = PendingException{Exception::Undefined, pc};
  }
  uc_emu_stop(cpu_.uc());
}

void Executor::on_trap_code(std::uint64_t addr64) {
  auto addr = static_cast<std::uint32_t>(addr64);
  BlockInfo* b = block_;
  const int k = b ? b->index_of(addr) : -1;
  if (k < 0 || !b->insns[static_cast<std::size_t>(k)].trap) return;
  const decode::Insn& in = b->insns[static_cast<std::size_t>(k)];
  if (in.cond != 0xE && !arm::condition_passes(in.cond, cpu_.cpsr())) return;
  cycles_ = static_cast<std::uint64_t>(block_base_) + b->before[static_cast<std::size_t>(k)] +
            kUndefinedTrapCycles;
  std::uint32_t insn_size = in.size;
  if (b->thumb) {
    std::uint16_t h = 0;
    if (const std::uint8_t* p = mem_->host(addr)) std::memcpy(&h, p, 2);
    if ((h >> 11) == 30) {  // BL prefix of a BLX suffix: the prefix runs, then the trap
      const std::int32_t hi = static_cast<std::int32_t>(static_cast<std::uint32_t>(h) << 21) >> 9;
      cpu_.set_reg(14, addr + 4 + static_cast<std::uint32_t>(hi));
      addr += 2;
      cycles_ += 1;
    }
    insn_size = 2;
  }
  take_exception(Exception::Undefined, addr + insn_size);
}

void Executor::on_goal_code(std::uint64_t addr) {
  if (skip_first_goal_hit_) {
    skip_first_goal_hit_ = false;
    if (block_ && block_->addr == addr) return;
  }
  if (block_) {
    const int k = block_->index_of(static_cast<std::uint32_t>(addr));
    cycles_ = static_cast<std::uint64_t>(block_base_) +
              (k > 0 ? block_->before[static_cast<std::size_t>(k)] : 0);
  }
  stop_ = Stop::Goal;
  stop_at(static_cast<std::uint32_t>(addr) | (cpu_.thumb() ? 1u : 0u));
}

void Executor::set_breakpoint(std::uint32_t addr, bool on) {
  addr &= ~1u;
  auto it = breakpoints_.find(addr);
  if (on && it == breakpoints_.end()) {
    uc_hook h;
    uc_hook_add(cpu_.uc(), &h, UC_HOOK_CODE, reinterpret_cast<void*>(&breakpoint_hook), this, addr,
                addr);
    breakpoints_.emplace(addr, h);
  } else if (!on && it != breakpoints_.end()) {
    uc_hook_del(cpu_.uc(), it->second);
    breakpoints_.erase(it);
  } else {
    return;
  }
  uc_ctl_remove_cache(cpu_.uc(), addr, addr + 4);
}

void Executor::on_breakpoint_code(std::uint64_t addr) {
  if (!goal_ || !goal_->breakpoints) return;
  on_goal_code(addr);
}

void Executor::step() {
  if (running_)
    throw std::logic_error("the machine cannot be run from inside one of its callbacks");
  if (halted_ || idle_) {
    idle_until(ctx_.sched.now() + kPicosPerMilli);
    return;
  }
  RunGoal goal;
  const RunGoal* outer = goal_;
  goal_ = &goal;
  run_end_ = kNever;
  blocks_.collect();
  sync_events(cycles_);
  if (!take_interrupt(cpu_.reg(15))) {
    stop_ = Stop::None;
    update_attention();
    // Unicorn's own instruction count would flush every translation each
    // time counting is switched off again. Instead, a code hook on the next
    // instruction (in the first block, translated again to call it) and the
    // next block's entry stop the step, whichever comes first.
    const std::uint32_t pc = cpu_.reg(15);
    const std::uint32_t next = pc + (cpu_.thumb() ? 2u : 4u);
    uc_hook h;
    uc_hook_add(cpu_.uc(), &h, UC_HOOK_CODE, reinterpret_cast<void*>(&step_hook), this, next, next);
    uc_ctl_remove_cache(cpu_.uc(), pc, next + 4);
    stepping_ = true;
    step_blocks_ = 0;
    const uc_err err = uc_emu_start(cpu_.uc(), cpu_.resume_address(), kNoUntil, 0, 0);
    stepping_ = false;
    uc_hook_del(cpu_.uc(), h);
    uc_ctl_remove_cache(cpu_.uc(), pc, next + 4);
    // The block was charged whole: keep only what ran before the new PC.
    if (block_) {
      const int k = block_->index_of(resume_ ? (*resume_ & ~1u) : cpu_.reg(15));
      if (k > 0)
        cycles_ =
            static_cast<std::uint64_t>(block_base_) + block_->before[static_cast<std::size_t>(k)];
    }
    block_ = nullptr;
    settle_ = nullptr;
    handle_stop_error(err);
    if (observer_) observe_stop();
    if (stop_ == Stop::Idle) stop_core();
    stop_ = Stop::None;
  }
  sync_events(cycles_);
  ctx_.sched.advance_to(time_at(cycles_));
  goal_ = outer;
}

void Executor::on_step_code(std::uint64_t addr) {
  if (stepping_) stop_at(static_cast<std::uint32_t>(addr) | (cpu_.thumb() ? 1u : 0u));
}

void Executor::on_iap_code() {
  ctx_.system.iap(cpu_.reg(0), cpu_.reg(1), memory_port_);
}

const std::uint8_t* Executor::Memory::flash() const {
  return e_.mem_->flash();
}

bool Executor::Memory::write_ram32(std::uint32_t addr, std::uint32_t value) {
  if (e_.mem_->region(addr) != Region::Ram || e_.mem_->region(addr + 3) != Region::Ram)
    return false;
  e_.bus_write(addr, value, 4);
  return true;
}

std::optional<std::uint32_t> Executor::Memory::read_ram32(std::uint32_t addr) {
  if (e_.mem_->region(addr) != Region::Ram || e_.mem_->region(addr + 3) != Region::Ram)
    return std::nullopt;
  return e_.bus_read(addr, 4);
}

void Executor::Memory::write_flash(std::uint32_t addr, const std::uint8_t* bytes, std::size_t n) {
  e_.mem_->program_flash(addr, bytes, n);
}

// Called from the IAP entry's code hook: the time passes as if the ROM's
// code ran, and the events due meanwhile run at the next boundary.
void Executor::Memory::busy(std::uint64_t cycles) {
  e_.cycles_ += cycles;
  e_.block_base_ += static_cast<std::int64_t>(cycles);
  e_.interrupt_loop_watches(e_.cycles_);
  e_.attention_ = 0;  // events fell due meanwhile
}

// From a scheduled event while the core waits in the boot loader.
void Executor::Memory::run_from(std::uint32_t addr, bool thumb) {
  e_.halted_ = e_.idle_ = e_.idle_pending_ = false;
  e_.cpu_.jump(addr | (thumb ? 1u : 0u));
  e_.attention_ = 0;
}

void Executor::on_return_trap() {
  if (!call_active_) return;
  cycles_ = static_cast<std::uint64_t>(block_base_);
  stop_ = Stop::Returned;
  stop_at(MemoryMap::kReturnTrap);
}

// Unicorn's PC is stale inside chained blocks, so a stop from a hook says
// where execution stands; the run loop restarts there.
void Executor::stop_at(std::uint32_t resume) {
  resume_ = resume;
  uc_emu_stop(cpu_.uc());
}

void Executor::fail(std::exception_ptr e) {
  if (!failure_) failure_ = e;
  uc_emu_stop(cpu_.uc());
}

void Executor::handle_stop_error(int err) {
  if (failure_) {
    std::exception_ptr e = failure_;
    failure_ = nullptr;
    pending_exception_.reset();
    resume_.reset();
    std::rethrow_exception(e);
  }
  switch (err) {
    case UC_ERR_OK:
    case UC_ERR_READ_UNMAPPED:
    case UC_ERR_WRITE_UNMAPPED:
    case UC_ERR_FETCH_UNMAPPED:
    case UC_ERR_READ_PROT:
    case UC_ERR_WRITE_PROT:
    case UC_ERR_FETCH_PROT:
    case UC_ERR_INSN_INVALID: break;
    default:
      throw std::runtime_error(std::string("emulator stopped at ") + hex(cpu_.reg(15), 8) + ": " +
                               uc_strerror(static_cast<uc_err>(err)));
  }
  if (resume_) {
    cpu_.jump(*resume_);
    resume_.reset();
  }
  if (pending_exception_) {
    const PendingException p = *pending_exception_;
    pending_exception_.reset();
    take_exception(p.e, p.lr, p.e == Exception::Swi ? 0 : 3);
  }
}

// --- running ---------------------------------------------------------------

// The store into PCON has completed: the chip may stop its clocks now.
void Executor::stop_core() {
  idle_ = true;
  idle_pending_ = false;
  ctx_.system.core_stopped();
}

void Executor::idle_until(Picos end) {
  if (!halted_ && ctx_.system.wake(irq_ || fiq_)) {
    idle_ = false;
    return;
  }
  const Picos t = ctx_.sched.next_time();
  if (t >= end) {
    set_time(end);
    return;
  }
  set_time(t);
  ctx_.sched.run_due();
}

bool Executor::run(const RunGoal& goal, Picos end) {
  if (running_)
    throw std::logic_error("the machine cannot be run from inside one of its callbacks");
  running_ = true;
  const RunGoal* outer_goal = goal_;
  const Picos outer_end = run_end_;
  goal_ = &goal;
  run_end_ = end;
  goal_signalled_ = false;
  blocks_.collect();
  restart_loop_watches();
  if (goal.address) {
    uc_hook_add(cpu_.uc(), &goal_hook_, UC_HOOK_CODE, reinterpret_cast<void*>(&goal_hook), this,
                *goal.address, *goal.address);
    uc_ctl_remove_cache(cpu_.uc(), *goal.address, *goal.address + 4);
    skip_first_goal_hit_ = cpu_.reg(15) == *goal.address;
  }
  if (goal.breakpoints && breakpoints_.count(cpu_.reg(15))) skip_first_goal_hit_ = true;
  auto finish = [&] {
    remove_end_hook();
    if (goal.address) {
      uc_hook_del(cpu_.uc(), goal_hook_);
      uc_ctl_remove_cache(cpu_.uc(), *goal.address, *goal.address + 4);
      goal_hook_ = 0;
    }
    ctx_.sched.advance_to(time_at(cycles_));
    goal_ = outer_goal;
    run_end_ = outer_end;
    goal_signalled_ = false;
    stop_ = Stop::None;
    running_ = false;
  };
  bool reached = false;
  try {
    reached = run_slices(goal, end);
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return reached;
}

bool Executor::run_slices(const RunGoal& goal, Picos end) {
  for (;;) {
    if (goal_signalled_ || (goal.done && (*goal.done)())) return true;
    if (ctx_.sched.now() >= end) return false;
    if (halted_ || idle_) {
      idle_until(end);
      continue;
    }
    sync_events(cycles_);
    take_interrupt(cpu_.reg(15));
    stop_ = Stop::None;
    update_attention();
    ++stats_.emu_starts;
    const uc_err err = uc_emu_start(cpu_.uc(), cpu_.resume_address(), kNoUntil, 0, 0);
    block_ = nullptr;
    settle_ = nullptr;
    handle_stop_error(err);
    if (observer_) observe_stop();
    progress_.after_restart(total_cycles(), cpu_.reg(15));
    sync_events(cycles_);
    const Stop why = stop_;
    stop_ = Stop::None;
    if (why == Stop::Idle) stop_core();
    if (why == Stop::Goal || why == Stop::Returned) return true;
  }
}

std::optional<std::uint32_t> Executor::call(std::uint32_t addr,
                                            const std::vector<std::uint32_t>& args, Picos end) {
  if (ctx_.clocks.stopped())
    throw std::logic_error("the core has no clock while the chip is powered down");
  std::uint32_t saved[16];
  for (unsigned r = 0; r < 16; ++r) saved[r] = cpu_.reg(r);
  const bool saved_thumb = cpu_.thumb();
  const bool was_idle = idle_, was_halted = halted_;
  idle_ = halted_ = false;
  std::uint32_t sp = saved[13];
  if (args.size() > 4) {
    sp = (sp - 4 * static_cast<std::uint32_t>(args.size() - 4)) & ~7u;
    for (std::size_t i = 4; i < args.size(); ++i)
      bus_write(sp + 4 * static_cast<std::uint32_t>(i - 4), args[i], 4);
  } else {
    sp &= ~7u;
  }
  for (unsigned r = 0; r < 4 && r < args.size(); ++r) cpu_.set_reg(r, args[r]);
  cpu_.set_reg(13, sp);
  cpu_.set_reg(14, MemoryMap::kReturnTrap);
  cpu_.jump(addr);
  call_active_ = true;
  RunGoal goal;
  bool ok = false;
  try {
    ok = run(goal, end);
  } catch (...) {
    call_active_ = false;
    throw;
  }
  call_active_ = false;
  if (!ok) return std::nullopt;
  const std::uint32_t result = cpu_.reg(0);
  const std::uint32_t c = cpu_.cpsr();
  cpu_.set_cpsr((c & ~psr::kThumb) | (saved_thumb ? psr::kThumb : 0));
  for (unsigned r = 0; r < 15; ++r) cpu_.set_reg(r, saved[r]);
  cpu_.jump(saved[15] | (saved_thumb ? 1u : 0u));
  idle_ = was_idle;
  halted_ = was_halted;
  return result;
}

void Executor::set_reg(unsigned n, std::uint32_t v) {
  if (n == 15) {
    cpu_.jump((v & ~1u) | (cpu_.thumb() ? 1u : 0u));
    idle_ = false;  // execution moves on from here
  } else {
    cpu_.set_reg(n, v);
  }
  restart_loop_watches();
}

void Executor::set_cpsr(std::uint32_t v) {
  cpu_.set_cpsr(v);
  restart_loop_watches();
  attention_ = 0;  // a pending interrupt may be unmasked now
}

// --- reset and loading -----------------------------------------------------

void Executor::hardware_reset() {
  if (observer_) observe_flush(0);
  cpu_.reset();
  halted_ = idle_ = idle_pending_ = false;
  resume_.reset();
  pending_exception_.reset();
  block_ = nullptr;
  settle_ = nullptr;
  skipper_.forget();
  restart_loop_watches();
  attention_ = 0;
  apply_memory_config();
  halted_ = !ctx_.system.boot(memory_port_);
  apply_memory_config();
}

void Executor::code_changed(std::uint32_t lo, std::uint32_t hi) {
  uc_ctl_remove_cache(cpu_.uc(), lo, hi);
  blocks_.invalidate(lo, hi);
  restart_loop_watches();
}

// --- harness bus accesses --------------------------------------------------

std::uint32_t Executor::bus_read(std::uint32_t a, unsigned size) {
  const Region r = mem_->region(a);
  if (r == Region::Device) {
    for (const auto& s : slots_) {
      if (a - s->map.base >= s->map.size) continue;
      ctx_.sched.run_due();
      restart_loop_watches();
      const std::uint32_t v = s->map.device->read(a - s->map.base, size);
      attention_ = 0;  // the read may have scheduled an event
      return v;
    }
  }
  const std::uint8_t* p = mem_->host(a);
  if (!p || r == Region::Undecoded || mem_->region(a + size - 1) != r)
    throw std::out_of_range("address " + hex(a, 8) + " is not decoded");
  std::uint32_t v = 0;
  std::memcpy(&v, p, size);
  return v;
}

void Executor::bus_write(std::uint32_t a, std::uint32_t v, unsigned size) {
  restart_loop_watches();
  std::uint8_t bytes[4];
  std::memcpy(bytes, &v, 4);
  switch (mem_->region(a)) {
    case Region::Flash: mem_->program_flash(a, bytes, size); return;
    case Region::Ram:
      if (a - MemoryMap::kRamBase + size > MemoryMap::kRamSize) break;
      std::memcpy(mem_->ram() + (a - MemoryMap::kRamBase), bytes, size);
      mem_->ram_written(a, size, v);
      uc_ctl_remove_cache(cpu_.uc(), a, a + size);
      return;
    case Region::Device:
      for (const auto& s : slots_) {
        if (a - s->map.base >= s->map.size) continue;
        ctx_.sched.run_due();
        s->map.device->write(a - s->map.base, v, size);
        attention_ = 0;  // the write may have scheduled an event
        if (!idle_ && ctx_.system.idle_requested()) stop_core();
        return;
      }
      break;
    case Region::Boot: throw std::out_of_range("the boot block at " + hex(a, 8) + " is read-only");
    case Region::Undecoded: break;
  }
  throw std::out_of_range("address " + hex(a, 8) + " is not decoded");
}

std::vector<std::uint8_t> Executor::read_block(std::uint32_t a, std::size_t n) {
  std::vector<std::uint8_t> out;
  out.reserve(n);
  // Registers are words: their byte offsets name other registers or nothing,
  // so aligned words of peripheral space are read whole, as write_block does.
  if (mem_->region(a) == Region::Device && n % 4 == 0 && a % 4 == 0) {
    for (std::size_t i = 0; i < n; i += 4) {
      const std::uint32_t w = bus_read(a + static_cast<std::uint32_t>(i), 4);
      for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(w >> (8 * b)));
    }
    return out;
  }
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(static_cast<std::uint8_t>(bus_read(a + static_cast<std::uint32_t>(i), 1)));
  return out;
}

void Executor::write_block(std::uint32_t a, const std::vector<std::uint8_t>& bytes) {
  restart_loop_watches();
  if (bytes.empty()) return;
  const Region r = mem_->region(a);
  const std::uint32_t last = a + static_cast<std::uint32_t>(bytes.size()) - 1;
  if (r == Region::Flash && mem_->region(last) == r) {
    mem_->program_flash(a, bytes.data(), bytes.size());
    return;
  }
  if (r == Region::Ram && mem_->region(last) == r) {
    std::memcpy(mem_->ram() + (a - MemoryMap::kRamBase), bytes.data(), bytes.size());
    for (std::uint32_t i = 0;
         i < bytes.size() && a + i < MemoryMap::kRamBase + MemoryMap::kWindowSize; ++i)
      mem_->ram_written(a + i, 1, bytes[i]);
    uc_ctl_remove_cache(cpu_.uc(), a, a + bytes.size());
    return;
  }
  if (r == Region::Device && bytes.size() % 4 == 0 && a % 4 == 0) {
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
      std::uint32_t w;
      std::memcpy(&w, &bytes[i], 4);
      bus_write(a + static_cast<std::uint32_t>(i), w, 4);
    }
    return;
  }
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bus_write(a + static_cast<std::uint32_t>(i), bytes[i], 1);
}

// --- execution observer ----------------------------------------------------
// The one place the observer is fed from (the hook, the flushes); the calls
// elsewhere are marked `if (observer_)`.

namespace {
void observed_code_hook(uc_engine*, std::uint64_t addr, std::uint32_t size, void* self) {
  guarded(self, [&] { static_cast<Executor*>(self)->on_observed_code(addr, size); });
}
}  // namespace

void Executor::set_execution_observer(ExecutionObserver* o) {
  if (observer_hook_) {
    uc_hook_del(cpu_.uc(), observer_hook_);
    observer_hook_ = 0;
  }
  observer_ = o;
  observed_.reset();
  observed_mark_ = total_cycles();
  if (o)
    uc_hook_add(cpu_.uc(), &observer_hook_, UC_HOOK_CODE,
                reinterpret_cast<void*>(&observed_code_hook), this, 1, 0);
  // Code translated before is translated again, with or without the hook
  // (a flush of the whole cache would touch all of Unicorn's code buffer).
  for (const auto& [base, size] : {std::pair{0u, BlockCache::kFlashSize},
                                   std::pair{BlockCache::kRamBase, BlockCache::kRamSize},
                                   std::pair{BlockCache::kBootBase, BlockCache::kBootSize}})
    uc_ctl_remove_cache(cpu_.uc(), base, base + size);
}

void Executor::on_observed_code(std::uint64_t addr64, std::uint32_t) {
  const auto addr = static_cast<std::uint32_t>(addr64);
  std::uint64_t start = total_cycles();
  bool thumb;
  if (block_ && addr - block_->addr < block_->size) {
    // Reading the CPSR from the engine would cost more than all the rest.
    thumb = block_->thumb;
    const std::size_t k = (addr - block_->addr) >> (thumb ? 1 : 2);
    start = total_before_epoch_ + static_cast<std::uint64_t>(block_base_ + block_->before[k]);
  } else {
    thumb = cpu_.thumb();
  }
  if (observed_) {
    // A sequential entry gives its wait back before the block's first
    // instruction: never a negative cost, the sum stays.
    const std::uint64_t cycles = start > observed_mark_ ? start - observed_mark_ : 0;
    observer_->executed(observed_->pc, observed_->thumb, observed_->insn,
                        static_cast<std::uint32_t>(cycles), addr);
    observed_mark_ = std::max(observed_mark_, start);
  }
  std::uint32_t insn = 0;
  if (const std::uint8_t* p = mem_->host(addr)) {
    if (thumb) {
      std::uint16_t h;
      std::memcpy(&h, p, 2);
      insn = h;
    } else {
      std::memcpy(&insn, p, 4);
    }
  }
  observed_ = ObservedInsn{addr, insn, thumb};
}

// The instruction held ran: all cycles charged so far are its.
void Executor::observe_flush(std::uint32_t next) {
  if (!observed_) return;
  const std::uint64_t now = total_cycles();
  const std::uint64_t cycles = now > observed_mark_ ? now - observed_mark_ : 0;
  observer_->executed(observed_->pc, observed_->thumb, observed_->insn,
                      static_cast<std::uint32_t>(cycles), next);
  observed_mark_ = std::max(observed_mark_, now);
  observed_.reset();
}

// The emulator stopped: the instruction held did not run if execution
// resumes at it (its hook comes again).
void Executor::observe_stop() {
  const std::uint32_t pc = cpu_.reg(15) & ~1u;
  if (observed_ && observed_->pc == pc) {
    observed_.reset();
    return;
  }
  observe_flush(pc);
}

void Executor::observe_skip(std::uint32_t pc, std::uint64_t cycles, std::uint64_t instructions) {
  observe_flush(pc);
  observed_mark_ = total_cycles() + cycles;
  observer_->skipped(pc, cycles, instructions);
}

// Called after the core entered the exception, before its cycles are charged.
void Executor::observe_exception(const ExceptionEntry& e, std::uint32_t cycles) {
  observe_flush(cpu_.reg(15) & ~1u);
  observed_mark_ = total_cycles() + cycles;
  observer_->exception(e, cycles);
}

}  // namespace sim
