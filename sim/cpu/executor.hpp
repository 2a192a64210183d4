// Runs the CPU against the chip on the simulated clock.
//
// The core (arm_core.hpp) executes instructions, decoded once and cached,
// and reports their cycles; the executor adds the wait states of the
// accesses they made (flash through the MAM, the APB stall of each
// peripheral access) and keeps the clock. It runs straight lines of cached
// instructions at a time, ended by a PC write, a pending interrupt or the
// clock reaching the next thing that needs attention (an event due, the
// run's end); due events run before the next instruction, and an interrupt
// line raised by one is sampled by the core before the very next
// instruction, so entry is exact. A register access is timed at the start
// of its own instruction plus the stalls of earlier accesses in it.
//
// Block starts (a jump, or running past the end of the decoded block) are
// where the fast-forwarders look (poll_skip.hpp, idle_loop.hpp,
// counting_loop.hpp), where a harness call's return and the IAP entry are
// caught, and where a run's `done` predicate is checked. The decoded blocks
// (block_cache.hpp) serve those rules only: the core keeps its own decode.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "core/clock_tree.hpp"
#include "core/interrupts.hpp"
#include "core/log.hpp"
#include "core/peripheral.hpp"
#include "core/system.hpp"
#include "core/time.hpp"
#include "cpu/arm_core.hpp"
#include "cpu/block_cache.hpp"
#include "cpu/cost_model.hpp"
#include "cpu/counting_loop.hpp"
#include "cpu/execution_observer.hpp"
#include "cpu/idle_loop.hpp"
#include "cpu/memory_map.hpp"
#include "cpu/nested_wait.hpp"
#include "cpu/poll_cycle.hpp"
#include "cpu/poll_skip.hpp"
#include "cpu/progress_watch.hpp"

namespace sim {

// What the CPU sees of the rest of the board: the clock, the bus, the
// interrupt lines and the system hooks. Nothing here names a peripheral.
struct ExecutorContext {
  Scheduler& sched;
  ClockTree& clocks;
  Log& log;
  const std::vector<BusMapping>& bus;
  InterruptController& interrupts;
  SystemHooks& system;
};

struct ExecutorOptions {
  bool skip_poll_loops = true;  // see poll_skip.hpp, idle_loop.hpp, counting_loop.hpp
  CostSettings cost;
};

// One CPU access to peripheral space, for the register trace.
struct RegAccess {
  Picos time;
  std::uint32_t pc;
  std::uint32_t addr;
  std::uint32_t value;
  std::uint8_t size;
  bool write;
};

// Counters for the bench and for curious users.
struct RunStats {
  std::uint64_t blocks = 0;              // block starts (jumps; block ends too while skipping)
  std::uint64_t instructions = 0;        // instructions executed (exception entries included)
  std::uint64_t skipped_iterations = 0;  // loop iterations fast-forwarded
  std::uint64_t skips = 0;               // fast-forwards done
  std::uint64_t nested_skips = 0;        // of them, jumps over whole rounds of a nested wait
  std::uint64_t recalled_skips = 0;      // and poll-loop jumps on a kept proof, no round watched
};

// An exception as the core enters it, before the mode changes.
struct ExceptionEntry {
  Exception kind;
  // The instruction that raised it; for IRQ and FIQ, the one that would have
  // run next.
  std::uint32_t insn;
  bool thumb;                   // the state the instruction ran in
  std::uint32_t data_addr = 0;  // data abort: the address accessed
  bool data_write = false;      // data abort: by a store
};

struct RunGoal {
  const std::function<bool()>* done = nullptr;  // checked at every block start
  std::optional<std::uint32_t> address;         // stop before executing it
  bool signalled = false;                       // reached when signal_goal() is called
  bool breakpoints = false;                     // stop at any breakpoint
};

class Executor : public CoreInterruptInputs, private ArmBus {
 public:
  Executor(ExecutorContext ctx, const ExecutorOptions& opts);
  ~Executor() override;
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  ArmCore& cpu() { return core_; }
  const ArmCore& cpu() const { return core_; }
  MemoryMap& memory() { return *mem_; }

  // After the chip's hardware reset: the core's reset, then the boot ROM's
  // decisions (the CPU stays halted unless it starts user code).
  void hardware_reset();
  // Drops decoded code in [lo, hi) after memory was written behind the CPU.
  void code_changed(std::uint32_t lo, std::uint32_t hi);

  // Runs until the goal is reached (true) or simulated time reaches `end`.
  // Throws NoProgress if the core keeps stopping without running.
  bool run(const RunGoal& goal, Picos end);
  std::optional<std::uint32_t> call(std::uint32_t addr, const std::vector<std::uint32_t>& args,
                                    Picos end);
  void signal_goal();  // from an event or listener: stop before the next instruction

  // Debugger support: breakpoints stop runs whose goal asks for them;
  // step() executes one instruction (or enters one exception).
  void set_breakpoint(std::uint32_t addr, bool on);
  void step();

  // Told of every instruction, exception entry and skip (nullptr: nobody).
  void set_execution_observer(ExecutionObserver* o) { observer_ = o; }

  // Called at every exception entry but reset (interrupts included).
  void set_exception_listener(std::function<void(const ExceptionEntry&)> fn) {
    exception_listener_ = std::move(fn);
  }

  // The interrupt controller pushes nIRQ and nFIQ here.
  void set_interrupt_lines(bool irq, bool fiq) override;

  void set_reg(unsigned n, std::uint32_t v);
  void set_cpsr(std::uint32_t v);
  bool halted() const { return halted_; }
  bool idle() const { return idle_; }

  std::uint32_t bus_read(std::uint32_t a, unsigned size);
  void bus_write(std::uint32_t a, std::uint32_t v, unsigned size);
  std::vector<std::uint8_t> read_block(std::uint32_t a, std::size_t n);
  void write_block(std::uint32_t a, const std::vector<std::uint8_t>& bytes);

  void trace_registers(bool on) { tracing_ = on; }
  const std::vector<RegAccess>& trace() const { return trace_; }
  void clear_trace() { trace_.clear(); }

  void set_skip_poll_loops(bool on) {
    if (on != skip_enabled_) blocks_.clear();
    skip_enabled_ = on;
  }
  const RunStats& stats() const { return stats_; }
  void clear_stats() { stats_ = {}; }
  std::uint64_t total_cycles() const { return total_before_epoch_ + cycles_; }

  // For the fast-forwarders: time and device reads at a cycle count.
  Picos time_at(std::uint64_t cycles) const;
  std::uint64_t cycles_for(Picos t) const;
  std::uint64_t now_cycles() const { return cycles_; }
  std::uint32_t apb_stall() const;

 private:
  enum class Stop { None, TimeUp, Goal, Idle, Returned };

  // ArmBus: what the core reads and writes.
  bool read(std::uint32_t addr, unsigned size, std::uint32_t& value, bool fetch) override;
  bool write(std::uint32_t addr, unsigned size, std::uint32_t value) override;
  const BusMapping* device_at(std::uint32_t addr) const;
  std::uint32_t device_read(const BusMapping& d, std::uint32_t addr, unsigned size);
  void device_write(const BusMapping& d, std::uint32_t addr, unsigned size, std::uint32_t v);
  void flash_fetch_wait(std::uint32_t addr, unsigned size);
  void account_fetch(std::uint32_t pc, bool thumb);
  std::uint32_t fetch_state(std::uint32_t pc) const;
  void forget_fetches();  // after a jump the core did not make
  void ram_stored(std::uint32_t addr, unsigned size, std::uint32_t value);

  // The run loop.
  void execute();
  void step_core(std::uint32_t pc);
  [[gnu::always_inline]] bool run_cached(std::uint32_t pc);
  template <bool kThumb, bool kObserve>
  void run_straight(ArmCore::Span s, std::uint32_t pc);
  template <bool kThumb, bool kObserve>
  void run_line_rest(const ArmCore::Op* op, const ArmCore::Op* end, std::uint32_t sequential_wait,
                     std::uint32_t& insn, std::uint64_t& before);
  bool quiet_block_start(std::uint32_t pc, ArmCore::Span& line);
  bool fast_forwarders_look(const BlockInfo& b) const;
  void refresh_quiet();
  ArmCore::Window flash_past_vector_page() const;
  void observe_line_step(std::uint32_t pc, bool thumb, std::uint32_t insn, std::uint64_t& before);
  bool attend();  // true: the run stops here
  bool stop_here(std::uint32_t pc);
  void after_exception(const ArmCore::Event& ev, bool thumb);
  [[gnu::always_inline]] void at_block_start(std::uint32_t pc);
  [[gnu::always_inline]] void enter_block(std::uint32_t pc);
  [[gnu::always_inline]] BlockInfo* block_at(std::uint32_t pc);
  BlockInfo* decode_block(std::uint32_t addr);
  void skip_loops(BlockInfo& b, bool repeated);
  bool skip_idle_loop(const BlockInfo& b);
  bool skip_counting_loop(const BlockInfo& b);
  bool skip_nested_wait(const BlockInfo& b, bool repeated, SkipEnv& env);
  bool skip_poll_cycle(const BlockInfo& b, SkipEnv& env);
  void land(const BlockInfo& b, const std::uint32_t (&regs)[17], std::uint64_t cycles,
            std::uint64_t instructions, std::uint64_t iterations);
  bool stops_inside(const BlockInfo& b) const;
  void restart_loop_watches() {
    forget_quiet();
    idle_watch_.restart();
    counting_watch_.restart();
    nested_wait_.restart();
    poll_cycle_.restart();
  }
  void interrupt_loop_watches(std::uint64_t cycles) {
    forget_quiet();
    idle_watch_.interrupt(cycles);
    counting_watch_.interrupt(cycles);
    nested_wait_.interrupt();
    poll_cycle_.interrupt();
  }
  void jump(std::uint32_t addr);  // PC and the T bit from bit 0
  void update_attention();
  struct Schedule {
    std::uint64_t scheduled, events_run;
    bool operator==(const Schedule&) const = default;
  };
  Schedule schedule_state() const;
  void sync_events(std::uint64_t cycles);
  void rebase_clock();
  void apply_memory_config();
  void refresh_flash_timing();
  void idle_until(Picos end);
  void stop_core();
  bool run_slices(const RunGoal& goal, Picos end);
  void set_time(Picos t);
  void read_regs(std::uint32_t mask, std::uint32_t (&out)[17]) const;
  // One step told to the observer: `before` is total_cycles() before it.
  void observe_step(std::uint32_t pc, bool thumb, std::uint64_t before);
  void observe_skip(std::uint32_t pc, std::uint64_t cycles, std::uint64_t instructions) {
    if (observer_) observer_->skipped(pc, cycles, instructions);
  }
  friend class ExecSkipEnv;

  // Flash and RAM for the boot ROM.
  class Memory : public MemoryPort {
   public:
    explicit Memory(Executor& e) : e_(e) {}
    const std::uint8_t* flash() const override;
    bool write_ram32(std::uint32_t addr, std::uint32_t value) override;
    std::optional<std::uint32_t> read_ram32(std::uint32_t addr) override;
    void write_flash(std::uint32_t addr, const std::uint8_t* bytes, std::size_t n) override;
    void busy(std::uint64_t cycles) override;
    void run_from(std::uint32_t addr, bool thumb) override;

   private:
    Executor& e_;
  };

  ExecutorContext ctx_;
  ExecutorOptions opts_;
  ArmCore core_{*this};
  std::unique_ptr<MemoryMap> mem_;
  BlockCache blocks_;
  PollSkipper skipper_;
  IdleLoopWatch idle_watch_;
  CountingLoopWatch counting_watch_;
  NestedWait nested_wait_;
  PollCycle poll_cycle_;
  std::uint64_t events_run_ = 0;   // times due events ran
  std::uint64_t poll_events_ = 0;  // events_run_ when the poll skipper last looked

  // Time: cycles since epoch_, at the CCLK in force since then. While an
  // instruction runs, cycles_ is its start plus the APB stalls and flash
  // wait states of its accesses so far; its own cycles are added after it.
  Picos epoch_ = 0;
  std::uint64_t cycles_ = 0;
  std::uint64_t total_before_epoch_ = 0;
  std::uint64_t attention_ = 0;  // attend() once cycles_ reaches this
  // Before this cycle no fast-forwarder looks at a plain block's start, nor
  // does the run's goal: 0 once what decides their looks may have changed
  // (a block start they looked at, code, an exception, the loop watches
  // restarted, a new run; a device access changes only what they record),
  // until a full look at a block start finds all quiet again
  // (refresh_quiet()).
  std::uint64_t quiet_until_ = 0;
  std::uint64_t quiet_back_until_ = 0;  // the same for a plain block that ends backward
  bool quiet_known_ = false;            // whether refresh_quiet() ran since forget_quiet()
  void forget_quiet() {
    quiet_until_ = 0;
    quiet_known_ = false;
  }
  struct CyclesMemo {
    Picos t = kNever, epoch = 0;
    std::uint64_t hz = 0, cycles = 0;
  };
  mutable CyclesMemo cycles_memo_[2];
  mutable unsigned memo_next_ = 0;
  // The last time_at() (the bus asks it again and again); no clock runs at UINT64_MAX Hz.
  mutable CyclesMemo time_memo_{kNever, 0, UINT64_MAX, 0};

  // Flash timing: w extra cycles per slow flash access (0: none), the MAM
  // mode, where the last fetch ended, the lines the MAM holds (16 bytes).
  static constexpr std::uint32_t kNoLine = 0xFFFFFFFF;
  FlashTiming flash_timing_;
  std::uint32_t flash_wait_ = 6;
  std::uint32_t sequential_flash_wait_ = 6;  // a sequential fetch's: flash_wait_ with the MAM off
  std::uint32_t timing_version_ = 0;         // counts changes of the clock or the flash timing
  std::uint32_t next_fetch_ = 1;
  std::uint32_t prefetch_line_ = kNoLine, trail_line_ = kNoLine;
  std::uint32_t poll_fetch_ = 0;  // fetch_state() at the poll skipper's last look

  // Peripheral slots, and the one hit last.
  std::vector<BusMapping> devices_;
  mutable const BusMapping* last_device_ = nullptr;

  // The block the PC is in (only while the fast-forwarders look).
  BlockInfo* block_ = nullptr;
  std::uint32_t block_lo_ = 0, block_hi_ = 0xFFFFFFFF;

  // Run state.
  Picos run_end_ = 0;
  const RunGoal* goal_ = nullptr;
  Stop stop_ = Stop::None;
  bool irq_ = false, fiq_ = false;  // nIRQ, nFIQ as last pushed
  bool idle_ = false;
  bool idle_pending_ = false;
  bool halted_ = false;
  bool goal_signalled_ = false;
  bool call_active_ = false;
  bool skip_enabled_ = true;
  bool per_insn_checks_ = false;  // a goal address, breakpoints or a step
  bool first_insn_ = false;       // the run's first instruction: no stop before it
  std::set<std::uint32_t> breakpoints_;
  std::function<void(const ExceptionEntry&)> exception_listener_;
  ExecutionObserver* observer_ = nullptr;

  bool tracing_ = false;
  std::vector<RegAccess> trace_;
  RunStats stats_;
  ProgressWatch progress_;
  bool running_ = false;
  Memory memory_port_{*this};
};

}  // namespace sim
