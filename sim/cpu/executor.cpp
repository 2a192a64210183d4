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

// A decoded block ends at an instruction that may write PC or change the
// mode, or after this many instructions.
constexpr std::size_t kMaxBlockInsns = 64;
constexpr std::size_t kMaxRetiredBlocks = 256;
constexpr std::uint32_t kVectorPage = 0x400;  // MemoryMap keeps a copy of it

bool ends_block(const decode::Insn& in) {
  return in.writes_pc || in.hazard || in.trap;
}

// Whether an exception the core entered came after its instruction's fetch
// (interrupts come before it; a prefetch abort fetched nothing).
bool fetched(Exception e) {
  return e != Exception::Irq && e != Exception::Fiq && e != Exception::PrefetchAbort;
}

}  // namespace

class ExecSkipEnv : public SkipEnv {
 public:
  explicit ExecSkipEnv(Executor& e) : e_(e) {}
  void read_regs(std::uint32_t mask, std::uint32_t (&out)[17]) override { e_.read_regs(mask, out); }
  void set_reg(unsigned n, std::uint32_t v) override { e_.core_.set_reg(n, v); }
  void set_flags(std::uint32_t nzcv) override {
    e_.core_.set_cpsr((e_.core_.cpsr() & 0x0FFFFFFF) | (nzcv & 0xF0000000));
  }
  const std::uint8_t* host(std::uint32_t addr) override { return e_.mem_->host(addr); }
  bool is_device(std::uint32_t addr) override { return e_.mem_->region(addr) == Region::Device; }
  Peripheral::ReadKind read_kind(std::uint32_t addr) override {
    const BusMapping* d = e_.device_at(addr);
    return d ? d->device->read_kind(addr - d->base) : Peripheral::ReadKind::SideEffect;
  }
  std::uint64_t timing_at(std::uint32_t addr) override {
    return std::uint64_t{e_.timing_version_} << 32 | e_.fetch_state(addr);
  }
  std::optional<std::uint32_t> probe_read(std::uint32_t addr, unsigned size,
                                          std::uint64_t cycles) override {
    const BusMapping* d = e_.device_at(addr);
    if (!d) return std::nullopt;
    const std::uint32_t off = addr - d->base;
    if (d->device->read_kind(off) == Peripheral::ReadKind::SideEffect) return std::nullopt;
    const Picos saved = e_.ctx_.sched.now();
    e_.ctx_.sched.set_now_for_lookahead(e_.time_at(cycles));
    const std::uint32_t v = d->device->read(off, size);
    e_.ctx_.sched.set_now_for_lookahead(saved);
    return v;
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
  mem_ = std::make_unique<MemoryMap>([this](std::uint32_t lo, std::uint32_t hi) {
    forget_quiet();  // (blocks retire)
    blocks_.invalidate(lo, hi);
    core_.code_changed(lo, hi);
  });
  for (const BusMapping& m : ctx_.bus) {
    for (const BusMapping& other : devices_)
      if (m.base < other.base + other.size && other.base < m.base + m.size)
        throw std::runtime_error("cannot map " + std::string(m.device->name()) + " at " +
                                 hex(m.base, 8) + ": it overlaps " +
                                 std::string(other.device->name()));
    mem_->add_device_range(m.base, m.size);
    devices_.push_back(m);
  }
  // The vector window, the rest of flash and RAM: host bytes that only
  // MemoryMap changes (the boot block stays on the bus for the IAP entry).
  // (In the order the core looks them up: where code runs most first.)
  core_.set_fetch_window(0, flash_past_vector_page());
  core_.set_fetch_window(1, {MemoryMap::kRamBase, MemoryMap::kRamSize, mem_->ram()});
  core_.set_fetch_window(2, {0, kVectorPage, mem_->host(0)});
  // Stores into the RAM the vector window shows stay on the bus (mirrored;
  // apply_memory_config() says when).
  core_.set_data_window(MemoryMap::kRamBase, MemoryMap::kRamSize, mem_->ram(),
                        MemoryMap::kWindowSize);
  ctx_.clocks.on_change([this] { rebase_clock(); });
  ctx_.system.set_memory_listener([this] { apply_memory_config(); });
  ctx_.interrupts.connect(this);
  core_.reset();
  halted_ = true;  // nothing to run until an image is loaded and the board reset
}

Executor::~Executor() {
  ctx_.interrupts.connect(nullptr);
  ctx_.system.set_memory_listener(nullptr);
}

// --- time ------------------------------------------------------------------

Picos Executor::time_at(std::uint64_t cycles) const {
  const std::uint64_t hz = ctx_.clocks.cclk_hz();
  CyclesMemo& m = time_memo_;
  if (m.cycles != cycles || m.epoch != epoch_ || m.hz != hz)
    m = {epoch_ + time_of_ticks(cycles, hz), epoch_, hz, cycles};
  return m.t;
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

// Called with the old frequency still in force (from inside an access, when
// the access's own instruction changed the clock): the count so far, with
// the stalls of this instruction's earlier accesses, is settled there.
void Executor::rebase_clock() {
  const Picos t = time_at(cycles_);
  total_before_epoch_ += cycles_;
  epoch_ = t;
  cycles_ = 0;
  attention_ = 0;
  ++timing_version_;
  skipper_.forget();
  restart_loop_watches();
}

void Executor::set_time(Picos t) {
  if (t < time_at(cycles_)) return;
  total_before_epoch_ += cycles_;
  epoch_ = t;
  cycles_ = 0;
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

// What moves the next event earlier or on: an event scheduled or run. (A
// cancelled one leaves attention_ early, which costs a look and no more.)
Executor::Schedule Executor::schedule_state() const {
  return {ctx_.sched.scheduled(), events_run_};
}

void Executor::update_attention() {
  if (goal_signalled_ || idle_pending_ || stop_ != Stop::None) {
    attention_ = 0;
    return;
  }
  attention_ = std::min(cycles_for(ctx_.sched.next_time()), cycles_for(run_end_));
}

void Executor::set_interrupt_lines(bool irq, bool fiq) {
  irq_ = irq;
  fiq_ = fiq;
  core_.set_irq(irq);
  core_.set_fiq(fiq);
}

void Executor::signal_goal() {
  goal_signalled_ = true;
  attention_ = 0;
}

// --- the bus the core sees ---------------------------------------------------

const BusMapping* Executor::device_at(std::uint32_t addr) const {
  if (last_device_ && addr - last_device_->base < last_device_->size) return last_device_;
  for (const BusMapping& d : devices_)
    if (addr - d.base < d.size) return last_device_ = &d;
  return nullptr;
}

// MAM timing (cost_model.hpp, chip notes): mode 0 waits on every fetch and
// twice more for the refill after a jump; mode 1 on every non-sequential
// fetch; mode 2 on a non-sequential fetch outside the lines its buffers hold
// (the prefetch line, the one the last fetch came from; the branch-trail
// line, where the last jump that missed went). Sequential fetches into the
// next line find it prefetched.
inline void Executor::flash_fetch_wait(std::uint32_t addr, unsigned size) {
  const bool sequential = addr == next_fetch_;
  next_fetch_ = addr + size;
  const std::uint32_t line = addr >> 4;
  if (flash_wait_) {
    if (flash_timing_.mamcr == 0) {
      cycles_ += sequential ? flash_wait_ : 3 * flash_wait_;
    } else if (!sequential &&
               (flash_timing_.mamcr == 1 || (line != prefetch_line_ && line != trail_line_))) {
      cycles_ += flash_wait_;
      trail_line_ = line;
    }
  }
  prefetch_line_ = line;
}

// What decides the cost of the next fetch: whether it follows on from the
// last, and the lines in the flash buffers.
std::uint32_t Executor::fetch_state(std::uint32_t pc) const {
  return (prefetch_line_ & 0xFFFF) | (trail_line_ & 0x7FFF) << 16 |
         (pc == next_fetch_ ? 1u << 31 : 0u);
}

void Executor::forget_fetches() {
  next_fetch_ = 1;
  prefetch_line_ = trail_line_ = kNoLine;
}

// The fetch of the instruction that ran at `pc` (the core fetches flash
// and RAM from its windows): its wait states, and the fetch sequence.
inline void Executor::account_fetch(std::uint32_t pc, bool thumb) {
  const unsigned size = thumb ? 2 : 4;
  if (pc < MemoryMap::kFlashSize)
    flash_fetch_wait(pc, size);
  else
    next_fetch_ = pc + size;
}

namespace {
std::uint32_t host_value(const std::uint8_t* p, unsigned size) {
  if (size == 4) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  if (size == 2) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
  return *p;
}
}  // namespace

bool Executor::read(std::uint32_t addr, unsigned size, std::uint32_t& value, bool fetch) {
  if (addr - MemoryMap::kRamBase < MemoryMap::kRamSize) {
    value = host_value(mem_->ram() + (addr - MemoryMap::kRamBase), size);
    return true;
  }
  if (addr < MemoryMap::kFlashSize) {
    value = host_value(mem_->host(addr), size);
    if (!fetch && flash_timing_.mamcr != 2)
      cycles_ += flash_wait_;  // a data read from flash misses the buffers
    return true;
  }
  if (addr - MemoryMap::kBootBase < MemoryMap::kBootSize) {
    // The IAP entry's code runs when it is fetched for execution (after any
    // interrupt taken before it), whatever jumped there.
    if (fetch && addr == MemoryMap::kIapEntry && core_.thumb())
      ctx_.system.iap(core_.reg(0), core_.reg(1), memory_port_);
    value = host_value(mem_->host(addr), size);
    return true;
  }
  if (fetch) return false;  // only memory holds code: a prefetch abort
  const BusMapping* d = device_at(addr);
  if (!d) return false;
  value = device_read(*d, addr, size);
  return true;
}

bool Executor::write(std::uint32_t addr, unsigned size, std::uint32_t value) {
  if (addr - MemoryMap::kRamBase < MemoryMap::kRamSize) {
    ram_stored(addr, size, value);
    return true;
  }
  // Flash, the boot block and the vector window take no CPU store: the MAM
  // raises a data abort, as for undecoded space.
  const BusMapping* d = device_at(addr);
  if (!d) return false;
  device_write(*d, addr, size, value);
  return true;
}

inline void Executor::ram_stored(std::uint32_t addr, unsigned size, std::uint32_t value) {
  std::uint8_t* p = mem_->ram() + (addr - MemoryMap::kRamBase);
  if (size == 4) {
    std::memcpy(p, &value, 4);
  } else if (size == 2) {
    const auto h = static_cast<std::uint16_t>(value);
    std::memcpy(p, &h, 2);
  } else {
    *p = static_cast<std::uint8_t>(value);
  }
  core_.ram_written(addr, size);
  if (addr - MemoryMap::kRamBase < MemoryMap::kWindowSize) mem_->ram_written(addr, size, value);
}

std::uint32_t Executor::device_read(const BusMapping& d, std::uint32_t addr, unsigned size) {
  const std::uint32_t off = addr - d.base;
  const Schedule before = schedule_state();
  sync_events(cycles_);
  const std::uint64_t at = cycles_;  // after the events: one may rebase the clock
  const Picos t = tracing_ ? time_at(at) : 0;
  const std::uint32_t v = d.device->read(off, size);
  if (d.apb) cycles_ += apb_stall();
  if (tracing_)
    trace_.push_back({t, core_.insn_addr(), addr, v, static_cast<std::uint8_t>(size), false});
  const Peripheral::ReadKind kind = d.device->read_kind(off);
  idle_watch_.note_access(kind == Peripheral::ReadKind::Stable, at);
  nested_wait_.note_read(kind, at);
  poll_cycle_.note_read(kind, at);
  if (block_ && block_->loop_candidate) skipper_.note_read(block_, kind, at);
  if (schedule_state() != before) update_attention();  // the read may have scheduled an event
  return v;
}

void Executor::device_write(const BusMapping& d, std::uint32_t addr, unsigned size,
                            std::uint32_t v) {
  const Schedule before = schedule_state();
  sync_events(cycles_);
  const std::uint64_t at = cycles_;  // after the events: one may rebase the clock
  const Picos t = tracing_ ? time_at(at) : 0;
  d.device->write(addr - d.base, v, size);  // may change the clock (rebase_clock)
  if (d.apb) cycles_ += apb_stall();
  if (tracing_)
    trace_.push_back({t, core_.insn_addr(), addr, v, static_cast<std::uint8_t>(size), true});
  idle_watch_.note_access(false, at);
  nested_wait_.note_write();
  poll_cycle_.note_write();
  if (schedule_state() != before) update_attention();  // the write may have scheduled an event
  // A store into PCON stops the core once its instruction is over.
  if (!idle_ && !idle_pending_ && ctx_.system.idle_requested()) {
    idle_pending_ = true;
    attention_ = 0;
  }
}

// --- the run loop ------------------------------------------------------------

void Executor::read_regs(std::uint32_t mask, std::uint32_t (&out)[17]) const {
  for (unsigned r = 0; r < 16; ++r)
    if (mask & (1u << r)) out[r] = core_.reg(r);
  if (mask & (1u << 16)) out[16] = core_.cpsr();
}

void Executor::jump(std::uint32_t addr) {
  const std::uint32_t c = core_.cpsr();
  const bool thumb = addr & 1;
  core_.set_cpsr((c & ~psr::kThumb) | (thumb ? psr::kThumb : 0));
  core_.set_reg(15, addr & (thumb ? ~1u : ~3u));
  forget_fetches();
  block_ = nullptr;
  block_lo_ = 0;
  block_hi_ = 0;  // the next instruction starts a block
}

// Instructions until stop_ says why not; every check that can stop the run
// comes before an instruction, so the state is the one before it.
void Executor::execute() {
  forget_quiet();  // (a new goal, perhaps)
  update_attention();
  for (;;) {
    if (cycles_ >= attention_ && attend()) return;
    const std::uint32_t pc = core_.reg(15);
    if (pc - block_lo_ >= block_hi_ - block_lo_) {
      at_block_start(pc);
      if (stop_ != Stop::None) return;
      if (cycles_ >= attention_) continue;  // a skip moved the clock
    }
    if (per_insn_checks_ && stop_here(pc)) return;
    first_insn_ = false;
    if (!run_cached(pc)) step_core(pc);
    if (core_.branched()) block_hi_ = block_lo_;  // the next instruction starts a block
    if (idle_pending_) {
      stop_ = Stop::Idle;
      return;
    }
  }
}

// A straight line of cached instructions from `pc`, as step_core() would
// run them one by one, until one writes PC, the clock reaches the next
// thing to attend to, an interrupt is pending, the block the fast-forwarders
// watch ends, or the cache does. False if nothing ran: `pc` is not cached,
// or someone must see every step.
inline bool Executor::run_cached(std::uint32_t pc) {
  if (per_insn_checks_ || core_.interrupt_pending()) return false;
  const ArmCore::Span s = core_.op_at(pc);
  if (!s.op) return false;
  if (observer_)
    core_.thumb() ? run_straight<true, true>(s, pc) : run_straight<false, true>(s, pc);
  else
    core_.thumb() ? run_straight<true, false>(s, pc) : run_straight<false, false>(s, pc);
  return true;
}

template <bool kThumb, bool kObserve>
void Executor::run_straight(ArmCore::Span s, std::uint32_t pc) {
  constexpr std::uint32_t kSize = kThumb ? 2 : 4;
  const ArmCore::Op* op = s.op;
  const ArmCore::Op* end = s.end;
  // The block the fast-forwarders watch ends the line too.
  if (pc - block_lo_ < block_hi_ - block_lo_ && block_hi_ - pc < (end - op) * kSize)
    end = op + (block_hi_ - pc) / kSize;
  std::uint32_t first = pc;
  for (;;) {
    // Every fetch of the line after its first is sequential: it waits only
    // with the MAM off (a change of the MAM's settings stops the line).
    const std::uint32_t sequential_wait = pc < MemoryMap::kFlashSize ? sequential_flash_wait_ : 0;
    std::uint64_t before = kObserve ? total_cycles() : 0;
    std::uint32_t insn = op->w;  // read first: the instruction may drop its own op
    core_.begin_line();
    cycles_ += core_.run_op<kThumb>(*op, pc);
    account_fetch(pc, kThumb);
    if (!core_.line_broken())
      run_line_rest<kThumb, kObserve>(op, end, sequential_wait, insn, before);
    const std::uint32_t last = core_.insn_addr();
    core_.end_line(last, kThumb);
    if (last != first) {
      next_fetch_ = last + kSize;
      if (last < MemoryMap::kFlashSize) prefetch_line_ = last >> 4;
    }
    stats_.instructions += (last - first) / kSize + 1;
    if (kObserve && core_.line_broken()) {
      if (core_.entered())
        observe_step(last, kThumb, before);
      else
        observe_line_step(last, kThumb, insn, before);
    }
    // An exception the last instruction raised (it was fetched).
    if (core_.entered()) {
      after_exception(core_.last_event(), kThumb);
      return;
    }
    // A branch, or a line that ended where its block does, goes on into the
    // next line here when the block start it makes would only be counted.
    if (core_.thumb() != kThumb) return;
    const std::uint32_t target = core_.reg(15);            // (end_line() set it past the last)
    if (!core_.branched() && target != block_hi_) return;  // something is due
    if (!quiet_block_start(target, s)) return;
    op = s.op;
    end = s.end;
    pc = first = target;
  }
}

// The rest of a line after its first instruction, until one breaks it
// (core_.insn_addr() is then the last that ran) or the line must end
// before the next: the clock reached the next thing to attend to, the line
// or its cached code ended. Where the watched block ends without a branch
// taken, the line goes on into the next block when that block start would
// only be counted (its first fetch follows on, as any in a line).
template <bool kThumb, bool kObserve>
void Executor::run_line_rest(const ArmCore::Op* op, const ArmCore::Op* end,
                             std::uint32_t sequential_wait, std::uint32_t& insn,
                             std::uint64_t& before) {
  constexpr std::uint32_t kSize = kThumb ? 2 : 4;
  std::uint32_t pc = core_.insn_addr();
  for (;;) {
    if (kObserve) {
      core_.end_line(pc, kThumb);  // the observer is told the next PC
      observe_line_step(pc, kThumb, insn, before);
    }
    ++op;
    if (op == end) {
      ArmCore::Span next;
      if (pc + kSize != block_hi_ || !quiet_block_start(pc + kSize, next) || next.op != op) return;
      end = next.end;
    }
    if (cycles_ >= attention_ || !ArmCore::decoded(op)) return;
    pc += kSize;
    if (kObserve) insn = op->w;
    cycles_ += core_.run_op<kThumb>(*op, pc) + sequential_wait;
    if (core_.line_broken()) return;
  }
}

// Whether the block start at `pc`, where a line went on to, would only be
// counted: nothing to attend to or take, no goal predicate or return to
// catch, its block a known one (not RAM code, which may have changed) or
// none watched, and no fast-forwarder looking. If so, that block is entered
// and `line` is the line of cached ops from `pc` (the block's, kept in it).
// A plain block needs only its lookup while a full look's verdict holds
// (quiet_until_); the full look renews it.
[[gnu::always_inline]] inline bool Executor::quiet_block_start(std::uint32_t pc,
                                                               ArmCore::Span& line) {
  if (cycles_ >= attention_ || core_.interrupt_pending()) return false;
  BlockInfo* b = nullptr;
  if (block_ && cycles_ < quiet_until_) {  // a plain block needs no more look
    b = blocks_.find(pc);
    if (!b || b->addr != pc || !b->plain || b->thumb != core_.thumb() || !b->ops.op ||
        (b->ends_backward && cycles_ >= quiet_back_until_))
      b = nullptr;
  }
  if (!b) {
    if ((goal_ && goal_->done) || (call_active_ && pc == MemoryMap::kReturnTrap) ||
        blocks_.retired() > kMaxRetiredBlocks)
      return false;
    if (!block_) {
      if (skip_enabled_ && !tracing_) return false;  // (a block may be found there)
      line = core_.op_at(pc);
      if (!line.op || !ArmCore::decoded(line.op)) return false;
      ++stats_.blocks;  // nothing is watched
      return true;
    }
    b = block_->addr == pc ? block_ : blocks_.find(pc);
    if (!b || b->addr != pc || b->thumb != core_.thumb() || b->in_ram || fast_forwarders_look(*b))
      return false;
    if (!b->ops.op) {
      const ArmCore::Span s = core_.op_at(pc);
      if (!s.op) return false;
      const std::uint32_t n = b->size / b->insn_size();
      b->ops = {s.op, s.end - s.op < n ? s.end : s.op + n};
    }
    if (b->plain && !quiet_known_) refresh_quiet();  // (the next plain one may need no look)
  }
  if (!ArmCore::decoded(b->ops.op)) return false;
  line = b->ops;
  ++stats_.blocks;
  block_ = b;
  block_lo_ = b->addr;
  block_hi_ = b->addr + b->size;
  return true;
}

// After a full look found a block start quiet: until when a plain one's is,
// worked out once after each forget_quiet() (time going on cannot lengthen
// it).
void Executor::refresh_quiet() {
  quiet_known_ = true;
  if ((goal_ && goal_->done) || blocks_.retired() > kMaxRetiredBlocks || idle_watch_.watching() ||
      counting_watch_.watching()) {
    quiet_until_ = 0;
    return;
  }
  // (attention_ is asked apart: it moves with every event. Pairwise: the
  // initializer-list form is a loop.)
  const std::uint64_t samples = std::min(idle_watch_.next_sample(), counting_watch_.next_sample());
  const std::uint64_t loops =
      std::min(nested_wait_.plain_watch_from(), poll_cycle_.plain_watch_from());
  quiet_until_ = std::min(samples, loops);
  quiet_back_until_ = std::min(quiet_until_, poll_cycle_.backward_watch_from());
}

// Whether a fast-forwarder looks at block `b` now (most blocks are no loop
// one could take, and none of them is watching or due to sample one).
inline bool Executor::fast_forwarders_look(const BlockInfo& b) const {
  return b.loop_candidate || idle_watch_.watching() || cycles_ >= idle_watch_.next_sample() ||
         counting_watch_.watching() || cycles_ >= counting_watch_.next_sample() ||
         nested_wait_.watches(b, cycles_) || poll_cycle_.watches(b, cycles_);
}

// An instruction of a straight line that entered no exception, told to
// the observer; `before` moves on to the next.
void Executor::observe_line_step(std::uint32_t pc, bool thumb, std::uint32_t insn,
                                 std::uint64_t& before) {
  const std::uint64_t now = total_cycles();
  observer_->executed(pc, thumb, insn, static_cast<std::uint32_t>(now - before), core_.reg(15));
  before = now;
}

// One instruction (or exception entry) of the core at `pc`: its fetch, its
// accesses and its own cycles on the clock, told to whoever listens.
void Executor::step_core(std::uint32_t pc) {
  const bool thumb = core_.thumb();
  const std::uint64_t before = observer_ ? total_cycles() : 0;
  cycles_ += core_.step();
  const bool entered = core_.entered();
  if (!entered || fetched(core_.last_event().kind)) account_fetch(pc, thumb);
  ++stats_.instructions;
  if (observer_) observe_step(pc, thumb, before);
  if (entered) after_exception(core_.last_event(), thumb);
}

bool Executor::attend() {
  sync_events(cycles_);
  if (goal_signalled_) {
    stop_ = Stop::Goal;
  } else if (idle_pending_) {
    stop_ = Stop::Idle;
  } else if (time_at(cycles_) >= run_end_) {
    stop_ = Stop::TimeUp;
  }
  if (stop_ != Stop::None) {
    skipper_.forget();
    return true;
  }
  update_attention();
  return false;
}

// A goal address or a breakpoint stops the run before the instruction there
// (not the run's first: a run that starts on one leaves it).
bool Executor::stop_here(std::uint32_t pc) {
  if (first_insn_ || !goal_) return false;
  if ((goal_->address && (*goal_->address & ~1u) == pc) ||
      (goal_->breakpoints && breakpoints_.count(pc))) {
    stop_ = Stop::Goal;
    return true;
  }
  return false;
}

void Executor::after_exception(const ArmCore::Event& ev, bool thumb) {
  skipper_.forget();
  interrupt_loop_watches(cycles_);
  next_fetch_ = 1;
  if (!exception_listener_ || ev.kind == Exception::Reset) return;
  sync_events(cycles_);
  ExceptionEntry entry{ev.kind, ev.insn, thumb};
  if (ev.kind == Exception::DataAbort) {
    entry.data_addr = ev.data_addr;
    entry.data_write = ev.data_write;
  }
  exception_listener_(entry);
}

// The harness's return address is caught where it is jumped to; the
// fast-forwarders look at the blocks of the run.
inline void Executor::at_block_start(std::uint32_t pc) {
  if (pc == MemoryMap::kReturnTrap && call_active_) {
    stop_ = Stop::Returned;
    return;
  }
  if (goal_ && goal_->done && (*goal_->done)()) {
    stop_ = Stop::Goal;
    return;
  }
  enter_block(pc);
}

inline void Executor::enter_block(std::uint32_t pc) {
  BlockInfo* last = block_;
  ++stats_.blocks;
  // Code that keeps rewriting itself retires a block per pass: free them
  // here, between instructions, once nothing that points at one is kept.
  if (blocks_.retired() > kMaxRetiredBlocks) {
    skipper_.forget();
    restart_loop_watches();
    block_ = last = nullptr;
    blocks_.collect();
  }
  if (!skip_enabled_ || tracing_ || per_insn_checks_) {
    block_ = nullptr;
    block_lo_ = 0;
    block_hi_ = 0xFFFFFFFF;  // only a jump starts the next block
    return;
  }
  BlockInfo* b = block_at(pc);
  if (!b) {
    block_ = nullptr;
    block_lo_ = 0;
    block_hi_ = 0xFFFFFFFF;
    return;
  }
  block_ = b;
  block_lo_ = b->addr;
  block_hi_ = b->addr + b->size;
  if (fast_forwarders_look(*b)) {
    forget_quiet();  // what decides their looks may change
    skip_loops(*b, last == b);
  }
}

inline BlockInfo* Executor::block_at(std::uint32_t pc) {
  BlockInfo* b = blocks_.find(pc);
  if (b && b->thumb == core_.thumb() &&
      (!b->in_ram || std::memcmp(b->bytes.data(), mem_->host(b->addr), b->size) == 0))
    return b;
  return decode_block(pc);
}

BlockInfo* Executor::decode_block(std::uint32_t addr) {
  const std::uint8_t* p = mem_->host(addr);
  if (!p) return nullptr;
  forget_quiet();  // (the block it replaces retires)
  auto b = std::make_unique<BlockInfo>();
  b->addr = addr;
  b->thumb = core_.thumb();
  b->in_ram = mem_->region(addr) == Region::Ram;
  const Region region = mem_->region(addr);
  const std::uint32_t step = b->insn_size();
  std::uint32_t killed = 0, off = 0;
  while (b->insns.size() < kMaxBlockInsns && mem_->region(addr + off + step - 1) == region) {
    // Each instruction's own bytes: the vector page (below 0x400) and the
    // rest of flash are not one run of host memory.
    const std::uint8_t* at = mem_->host(addr + off);
    decode::Insn in;
    if (b->thumb) {
      std::uint16_t h;
      std::memcpy(&h, at, 2);
      in = decode::thumb(h, addr + off);
    } else {
      std::uint32_t w;
      std::memcpy(&w, at, 4);
      in = decode::arm(w, addr + off);
    }
    b->live_in |= in.reads & ~killed;
    if (!in.conditional_writes) killed |= in.writes;
    b->written |= in.writes;
    b->insns.push_back(in);
    off += step;
    if (ends_block(in)) break;
  }
  b->size = off;
  if (b->in_ram) b->bytes.assign(p, p + off);
  b->loop_candidate = PollSkipper::is_candidate(*b);
  b->ends_backward =
      !b->insns.empty() && b->insns.back().branch_imm && b->insns.back().target < addr;
  b->plain = !b->in_ram && !b->loop_candidate && !b->insns.empty() && addr != 0 &&
             addr != MemoryMap::kReturnTrap;
  return blocks_.put(std::move(b));
}

// The step's cycles (the IAP's busy time included): an exception the
// instruction raised keeps its entry's 3 cycles apart from the
// instruction's; an interrupt or prefetch abort is only an entry.
void Executor::observe_step(std::uint32_t pc, bool thumb, std::uint64_t before) {
  const auto cycles = static_cast<std::uint32_t>(total_cycles() - before);
  const bool entered = core_.entered();
  const ArmCore::Event ev = core_.last_event();
  constexpr std::uint32_t kEntry = 3;
  std::uint32_t own = cycles;
  if (!entered || fetched(ev.kind)) {
    std::uint32_t insn = 0;
    if (const std::uint8_t* p = mem_->host(pc)) std::memcpy(&insn, p, thumb ? 2 : 4);
    own = entered ? cycles - std::min(cycles, kEntry) : cycles;
    observer_->executed(pc, thumb, insn, own, core_.reg(15));
  }
  if (!entered) return;
  ExceptionEntry entry{ev.kind, ev.insn, thumb};
  if (ev.kind == Exception::DataAbort) {
    entry.data_addr = ev.data_addr;
    entry.data_write = ev.data_write;
  }
  observer_->exception(entry, entered && fetched(ev.kind) ? cycles - own : cycles);
}

// --- fast-forwarding -----------------------------------------------------------

// Only with nothing due: an event, a stop, or an interrupt the core takes
// before its next instruction all come first.
void Executor::skip_loops(BlockInfo& b, bool repeated) {
  const std::uint32_t c = core_.cpsr();
  if (cycles_ >= attention_ || (irq_ && !(c & psr::kIrqMask)) || (fiq_ && !(c & psr::kFiqMask)) ||
      stops_inside(b)) {
    nested_wait_.interrupt();  // they must see every block
    poll_cycle_.interrupt();
    return;
  }
  ExecSkipEnv env(*this);
  // An event since the watched iteration began may have changed what it
  // read: that iteration proves nothing.
  if (events_run_ != poll_events_) {
    skipper_.forget();
    poll_events_ = events_run_;
  }
  // An iteration that starts with the flash buffers in another state may
  // fetch at another cost: the watch starts again from it.
  const std::uint32_t fetch = fetch_state(b.addr);
  if (fetch != poll_fetch_) {
    skipper_.forget();
    poll_fetch_ = fetch;
  }
  if (nested_wait_.watches(b, cycles_) && skip_nested_wait(b, repeated, env)) {
    attention_ = 0;
    return;
  }
  if (b.loop_candidate) {
    const std::uint64_t add = skipper_.at_iteration_start(b, repeated, cycles_, env);
    if (add) {
      observe_skip(b.addr | (b.thumb ? 1u : 0u), add, add / skipper_.period() * b.insns.size());
      cycles_ += add;
      ++stats_.skips;
      stats_.skipped_iterations = skipper_.iterations();
      stats_.recalled_skips = skipper_.recalls();
      update_attention();  // (the landing is at or before the next event and the end)
      return;
    }
  }
  if (!b.loop_candidate && poll_cycle_.watches(b, cycles_) && skip_poll_cycle(b, env)) {
    attention_ = 0;
    return;
  }
  if ((idle_watch_.watching() || cycles_ >= idle_watch_.next_sample()) && skip_idle_loop(b)) {
    attention_ = 0;
    return;
  }
  if ((counting_watch_.watching() || cycles_ >= counting_watch_.next_sample()) &&
      skip_counting_loop(b))
    attention_ = 0;
}

// Whole rounds of an outer loop around a poll loop (nested_wait.hpp) are
// jumped over; true when the state was moved on.
bool Executor::skip_nested_wait(const BlockInfo& b, bool repeated, SkipEnv& env) {
  const auto jump =
      nested_wait_.at_block(b, repeated, cycles_, events_run_, fetch_state(b.addr), env);
  if (!jump) return false;
  land(b, jump->regs, jump->cycles, jump->instructions, jump->rounds);
  poll_cycle_.interrupt();
  ++stats_.nested_skips;
  return true;
}

// The CPU where a multi-block jump lands: registers, flags and time, with
// the other watches told.
void Executor::land(const BlockInfo& b, const std::uint32_t (&regs)[17], std::uint64_t cycles,
                    std::uint64_t instructions, std::uint64_t iterations) {
  for (unsigned r = 0; r < 15; ++r) core_.set_reg(r, regs[r]);
  core_.set_cpsr(regs[16]);
  observe_skip(b.addr | (b.thumb ? 1u : 0u), cycles, instructions);
  cycles_ += cycles;
  skipper_.forget();
  idle_watch_.interrupt(cycles_);
  counting_watch_.interrupt(cycles_);
  ++stats_.skips;
  stats_.skipped_iterations += iterations;
}

// Whole iterations of a poll loop over a few blocks (poll_cycle.hpp) are
// jumped over; true when the state was moved on.
bool Executor::skip_poll_cycle(const BlockInfo& b, SkipEnv& env) {
  const auto jump = poll_cycle_.at_block(b, cycles_, events_run_, fetch_state(b.addr), env);
  if (!jump) return false;
  land(b, jump->regs, jump->cycles, jump->instructions, jump->iterations);
  nested_wait_.interrupt();
  return true;
}

// Whole iterations of a loop whose state repeats (idle_loop.hpp) are jumped
// over, to the last that ends before the next event (events come between
// any two instructions) and before the run's end; true when the clock moved.
bool Executor::skip_idle_loop(const BlockInfo& b) {
  const std::uint32_t pc = b.addr | (b.thumb ? 1u : 0u);
  const auto loop = idle_watch_.at_block(pc, cycles_, events_run_, mem_->ram(), [this, &b] {
    IdleLoopWatch::State s;
    for (unsigned r = 0; r < 15; ++r) s.regs[r] = core_.reg(r);
    s.cpsr = core_.cpsr();
    s.fetch = fetch_state(b.addr);
    return s;
  });
  if (!loop) return false;
  const IdleLoopWatch::Loop whole{loop->period, loop->period - 1};
  const std::uint64_t n =
      std::min(IdleLoopWatch::iterations_before(cycles_for(ctx_.sched.next_time()), cycles_, whole),
               IdleLoopWatch::iterations_before(cycles_for(run_end_), cycles_, whole));
  if (n) observe_skip(pc, n * loop->period, 0);  // the iterations' instructions are not known
  cycles_ += n * loop->period;
  idle_watch_.skipped(cycles_, events_run_);
  if (n == 0) return false;
  ++stats_.skips;
  stats_.skipped_iterations += n;
  return true;
}

// Whole iterations of a counting loop (counting_loop.hpp) are jumped over,
// with the same bounds; true when the state was moved on.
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
  read_regs(0x7FFF | (1u << 16), regs);
  const auto loop = CountingLoop::prove(cycle->blocks, regs, *mem_);
  if (!loop) {
    counting_watch_.gave_up(cycles_);
    return false;
  }
  const IdleLoopWatch::Loop whole{cycle->period, cycle->period - 1};
  const std::uint64_t n = std::min(
      {loop->stays(),
       IdleLoopWatch::iterations_before(cycles_for(ctx_.sched.next_time()), cycles_, whole),
       IdleLoopWatch::iterations_before(cycles_for(run_end_), cycles_, whole)});
  counting_watch_.skipped(cycles_ + n * cycle->period);
  if (n == 0) return false;
  const CountingLanding at = loop->landing(n);
  for (const CountingLanding::Reg& r : at.regs) core_.set_reg(r.n, r.value);
  for (const CountingLanding::Word& w : at.words) ram_stored(w.addr, 4, w.value);
  core_.set_cpsr((core_.cpsr() & ~arm::flag::kAll) | at.nzcv);
  std::uint64_t per_iteration = 0;
  for (const BlockInfo* x : cycle->blocks) per_iteration += x->insns.size();
  observe_skip(b.addr | (b.thumb ? 1u : 0u), n * cycle->period, n * per_iteration);
  cycles_ += n * cycle->period;
  idle_watch_.interrupt(cycles_);
  ++stats_.skips;
  stats_.skipped_iterations += n;
  return true;
}

// A block the run must stop inside (the goal address) is never
// fast-forwarded over; with breakpoints or a step nothing is.
bool Executor::stops_inside(const BlockInfo& b) const {
  return goal_ && goal_->address && *goal_->address - b.addr < b.size;
}

// --- memory configuration ------------------------------------------------------

// MEMMAP or the MAM settings may have changed.
void Executor::apply_memory_config() {
  refresh_flash_timing();
  const unsigned mm = ctx_.system.memmap();
  if ((mm == 3 ? 1 : mm) != mem_->memmap()) mem_->set_memmap(mm);
  // Only with the vectors in RAM does a store there need the bus, to be
  // mirrored; else the first 64 bytes are as plain as the rest.
  core_.set_data_window(MemoryMap::kRamBase, MemoryMap::kRamSize, mem_->ram(),
                        mem_->memmap() == 2 ? MemoryMap::kWindowSize : 0);
}

// Flash from 0x400 on: the bytes below are MemoryMap's copy of the first
// page, which MEMMAP may map elsewhere.
ArmCore::Window Executor::flash_past_vector_page() const {
  return {kVectorPage, MemoryMap::kFlashSize - kVectorPage, mem_->host(kVectorPage)};
}

void Executor::refresh_flash_timing() {
  const MamSettings mam = ctx_.system.mam();
  flash_timing_.mamcr = mam.mode & 3;
  flash_timing_.mamtim = mam.fetch_cycles & 7;
  flash_wait_ = std::max(flash_timing_.mamtim, 1u) - 1;
  if (flash_timing_.mamcr == 3) flash_timing_.mamcr = 2;
  sequential_flash_wait_ = flash_timing_.mamcr == 0 ? flash_wait_ : 0;
  // A data read from flash that waits for nothing (the MAM fully on, or no
  // wait states) the core makes itself, past the vector page.
  const bool free_reads = flash_timing_.mamcr == 2 || flash_wait_ == 0;
  core_.set_read_window(free_reads ? flash_past_vector_page() : ArmCore::Window{});
  ++timing_version_;
  attention_ = 0;  // a straight line of instructions times its fetches by these
}

// --- debugger ------------------------------------------------------------------

void Executor::set_breakpoint(std::uint32_t addr, bool on) {
  if (on)
    breakpoints_.insert(addr & ~1u);
  else
    breakpoints_.erase(addr & ~1u);
}

void Executor::step() {
  if (running_)
    throw std::logic_error("the machine cannot be run from inside one of its callbacks");
  if (halted_ || idle_) {
    idle_until(ctx_.sched.now() + kPicosPerMilli);
    return;
  }
  sync_events(cycles_);
  step_core(core_.reg(15));
  block_ = nullptr;
  block_lo_ = block_hi_ = 0;
  if (idle_pending_) stop_core();
  sync_events(cycles_);
  ctx_.sched.advance_to(time_at(cycles_));
}

// --- the boot ROM's view -------------------------------------------------------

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

// From the IAP entry, between instructions: the time passes as if the ROM's
// code ran; events due meanwhile run before the next instruction.
void Executor::Memory::busy(std::uint64_t cycles) {
  e_.cycles_ += cycles;
  e_.interrupt_loop_watches(e_.cycles_);
  e_.attention_ = 0;
}

// From a scheduled event while the core waits in the boot loader.
void Executor::Memory::run_from(std::uint32_t addr, bool thumb) {
  e_.halted_ = e_.idle_ = e_.idle_pending_ = false;
  e_.jump(addr | (thumb ? 1u : 0u));
  e_.attention_ = 0;
}

// --- running -------------------------------------------------------------------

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
  per_insn_checks_ = goal.address || (goal.breakpoints && !breakpoints_.empty());
  first_insn_ = true;
  block_ = nullptr;
  block_lo_ = block_hi_ = 0;
  auto finish = [&] {
    ctx_.sched.advance_to(time_at(cycles_));
    goal_ = outer_goal;
    run_end_ = outer_end;
    goal_signalled_ = false;
    stop_ = Stop::None;
    per_insn_checks_ = false;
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
      first_insn_ = false;
      continue;
    }
    stop_ = Stop::None;
    execute();
    progress_.after_restart(total_cycles(), core_.reg(15));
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
  for (unsigned r = 0; r < 16; ++r) saved[r] = core_.reg(r);
  const bool saved_thumb = core_.thumb();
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
  for (unsigned r = 0; r < 4 && r < args.size(); ++r) core_.set_reg(r, args[r]);
  core_.set_reg(13, sp);
  core_.set_reg(14, MemoryMap::kReturnTrap);
  jump(addr);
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
  const std::uint32_t result = core_.reg(0);
  for (unsigned r = 0; r < 15; ++r) core_.set_reg(r, saved[r]);
  jump(saved[15] | (saved_thumb ? 1u : 0u));
  idle_ = was_idle;
  halted_ = was_halted;
  return result;
}

void Executor::set_reg(unsigned n, std::uint32_t v) {
  if (n == 15) {
    jump((v & ~1u) | (core_.thumb() ? 1u : 0u));
    idle_ = false;  // execution moves on from here
  } else {
    core_.set_reg(n, v);
  }
  restart_loop_watches();
}

void Executor::set_cpsr(std::uint32_t v) {
  core_.set_cpsr(v);
  restart_loop_watches();
  block_ = nullptr;
  block_lo_ = block_hi_ = 0;
}

// --- reset and loading -----------------------------------------------------------

void Executor::hardware_reset() {
  core_.reset();
  core_.set_irq(irq_);
  core_.set_fiq(fiq_);
  halted_ = idle_ = idle_pending_ = false;
  block_ = nullptr;
  block_lo_ = block_hi_ = 0;
  forget_fetches();
  skipper_.forget();
  restart_loop_watches();
  attention_ = 0;
  apply_memory_config();
  halted_ = !ctx_.system.boot(memory_port_);
  apply_memory_config();
}

void Executor::code_changed(std::uint32_t lo, std::uint32_t hi) {
  forget_quiet();  // (blocks retire)
  blocks_.invalidate(lo, hi);
  core_.code_changed(lo, hi);
  restart_loop_watches();
}

// --- harness bus accesses ----------------------------------------------------------

std::uint32_t Executor::bus_read(std::uint32_t a, unsigned size) {
  const Region r = mem_->region(a);
  if (r == Region::Device) {
    if (const BusMapping* d = device_at(a)) {
      ctx_.sched.run_due();
      restart_loop_watches();
      const std::uint32_t v = d->device->read(a - d->base, size);
      attention_ = 0;  // the read may have scheduled an event
      return v;
    }
  }
  if (!mem_->host(a) || r == Region::Undecoded || mem_->region(a + size - 1) != r)
    throw std::out_of_range("address " + hex(a, 8) + " is not decoded");
  std::uint32_t v = 0;  // byte by byte: 0x3FF and 0x400 lie in different host arrays
  for (unsigned i = 0; i < size; ++i) v |= std::uint32_t{*mem_->host(a + i)} << (8 * i);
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
      ram_stored(a, size, v);
      return;
    case Region::Device:
      if (const BusMapping* d = device_at(a)) {
        ctx_.sched.run_due();
        d->device->write(a - d->base, v, size);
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
    core_.code_changed(a, last + 1);
    for (std::uint32_t i = 0;
         i < bytes.size() && a + i < MemoryMap::kRamBase + MemoryMap::kWindowSize; ++i)
      mem_->ram_written(a + i, 1, bytes[i]);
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

}  // namespace sim
