// Runs the CPU against the chip on the simulated clock.
//
// The emulator reports every translated block before it runs (a block hook);
// the executor charges the block's static cost there and, when anything needs
// attention (an event is due, an interrupt line is up, a run goal is set, a
// poll loop was seen), takes the slow path: it runs due events, takes IRQ/FIQ
// if unmasked (by redirecting the PC, without leaving the emulator), stops
// the run, or fast-forwards a poll loop. It never stops the emulator from
// inside a register callback, with one exact exception: a store that puts
// the core into Idle (PCON) stops right after that store, with the PC and any
// base write-back fixed up from the decoded instruction.
//
// Register accesses are timed at the start of their own instruction: the
// MMIO callback finds which load/store of the current block made the access
// (the first one, from the last match on, whose condition passes and whose
// address, recomputed from the live registers, size and direction match) and
// takes the cycles before it. Unicorn keeps the guest registers current at
// every memory access, so this is exact for the first access of a block
// too. If no instruction matches (never seen with compiled code) the access
// is timed at the block's end and the block start is reported as its PC.
// A data abort finds its instruction the same way, from the fault address.
//
// Interrupts are sampled at block boundaries: an IRQ or FIQ is taken before
// the first block that starts after its line rose while unmasked (a block
// ends at every branch and after an MSR, so within a few instructions).
//
// Unicorn 2.0.1 facts this relies on (seen here): inside a hook the guest
// registers are current but the PC in the register file is stale when the
// block was reached by a chained jump, so every stop from a hook records
// where to resume and the run loop restarts there; writing PC or CPSR from a
// hook restarts at the PC in the register file, so such writes end with an
// explicit PC write; a PC write takes the Thumb state from bit 0; a Thumb BL
// prefix and the suffix after it run as one instruction.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/clock_tree.hpp"
#include "core/interrupts.hpp"
#include "core/log.hpp"
#include "core/peripheral.hpp"
#include "core/system.hpp"
#include "core/time.hpp"
#include "cpu/block_cache.hpp"
#include "cpu/cost_model.hpp"
#include "cpu/counting_loop.hpp"
#include "cpu/cpu.hpp"
#include "cpu/execution_observer.hpp"
#include "cpu/idle_loop.hpp"
#include "cpu/memory_map.hpp"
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
  std::uint64_t blocks = 0;              // translated blocks entered
  std::uint64_t skipped_iterations = 0;  // loop iterations fast-forwarded
  std::uint64_t skips = 0;               // fast-forwards done
  std::uint64_t emu_starts = 0;          // times the emulator was (re)started
  // The longest block decoded: an interrupt is taken at the block boundary
  // after its line rises, so this bounds how late the entry can be.
  std::uint32_t longest_block_insns = 0;
  std::uint32_t longest_block_cycles = 0;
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
  const std::function<bool()>* done = nullptr;  // checked at every block boundary
  std::optional<std::uint32_t> address;         // stop before executing it
  bool signalled = false;                       // reached when signal_goal() is called
  bool breakpoints = false;                     // stop at any breakpoint
};

class Executor : public CoreInterruptInputs {
 public:
  Executor(ExecutorContext ctx, const ExecutorOptions& opts);
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  Cpu& cpu() { return cpu_; }
  const Cpu& cpu() const { return cpu_; }
  MemoryMap& memory() { return *mem_; }

  // After the chip's hardware reset: the core's reset, then the boot ROM's
  // decisions (the CPU stays halted unless it starts user code).
  void hardware_reset();
  // Drops decoded code in [lo, hi) after memory was written behind the CPU.
  void code_changed(std::uint32_t lo, std::uint32_t hi);

  // Runs until the goal is reached (true) or simulated time reaches `end`.
  // Throws NoProgress if the emulator keeps stopping without running.
  bool run(const RunGoal& goal, Picos end);
  std::optional<std::uint32_t> call(std::uint32_t addr, const std::vector<std::uint32_t>& args,
                                    Picos end);
  void signal_goal();  // from an event or listener: stop at the next boundary

  // Debugger support: breakpoints stop runs whose goal asks for them;
  // step() executes one instruction (or enters one exception).
  void set_breakpoint(std::uint32_t addr, bool on);
  void step();
  void on_breakpoint_code(std::uint64_t addr);
  void on_step_code(std::uint64_t addr);

  // Called at every exception entry but reset (interrupts included).
  void set_exception_listener(std::function<void(const ExceptionEntry&)> fn) {
    exception_listener_ = std::move(fn);
  }

  // Told of every instruction, exception entry and fast-forward from now on
  // (nullptr: no one). While set, every instruction runs through a code hook.
  void set_execution_observer(ExecutionObserver* o);
  void on_observed_code(std::uint64_t addr, std::uint32_t size);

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
  void set_exact_run_ends(bool on) { exact_ends_ = on; }
  const RunStats& stats() const { return stats_; }
  void clear_stats() { stats_ = {}; }
  std::uint64_t total_cycles() const { return total_before_epoch_ + cycles_; }

  // Hook entry points (static trampolines call these).
  bool quick_block(std::uint64_t addr, std::uint32_t size);
  void on_block(std::uint64_t addr, std::uint32_t size);
  std::uint64_t on_mmio_read(unsigned slot, std::uint64_t off, unsigned size);
  void on_mmio_write(unsigned slot, std::uint64_t off, unsigned size, std::uint64_t value);
  bool on_invalid_memory(int type, std::uint64_t addr, int size);
  void on_interrupt(std::uint32_t intno);
  void on_trap_code(std::uint64_t addr);
  void on_goal_code(std::uint64_t addr);
  void on_end_code(std::uint64_t addr);
  void on_iap_code();
  void fail(std::exception_ptr e);  // an exception inside a callback
  void on_return_trap();
  bool on_invalid_insn();

  // For the poll-loop skipper: time and device reads at a cycle count.
  Picos time_at(std::uint64_t cycles) const;
  std::uint64_t cycles_for(Picos t) const;
  std::uint64_t now_cycles() const { return cycles_; }
  std::uint32_t apb_stall() const;

  struct DeviceSlot {
    Executor* self;
    unsigned index;
    BusMapping map;
  };

 private:
  enum class Stop { None, TimeUp, Goal, Idle, Returned, Fault, Halt };
  struct Located {
    std::uint32_t pc;
    std::uint64_t cycles;
    int index;  // instruction index in block_, or -1
  };

  void install_hooks();
  BlockInfo* decode_block(std::uint64_t addr, std::uint32_t size);
  void slow_block(std::uint64_t addr, std::uint32_t size, BlockInfo* b, bool sequential);
  void find_settled_costs(BlockInfo& b, const BlockCost& cost);
  bool settle(const BlockInfo& last, std::uint64_t next);
  void settle_sites(const BlockInfo& b, bool at_entry);
  bool boundary(std::uint64_t addr, BlockInfo* b,
                bool sequential);  // true: the block does not run now
  bool stop_inside_at_end(const BlockInfo& b, bool sequential);
  void remove_end_hook();
  bool stops_inside(const BlockInfo& b) const;
  bool skip_idle_loop(std::uint64_t addr, const BlockInfo& b);
  bool skip_counting_loop(const BlockInfo& b);
  void restart_loop_watches() {
    idle_watch_.restart();
    counting_watch_.restart();
  }
  void interrupt_loop_watches(std::uint64_t cycles) {
    idle_watch_.interrupt(cycles);
    counting_watch_.interrupt(cycles);
  }
  bool take_interrupt(std::uint32_t next);
  void take_exception(Exception e, std::uint32_t lr, std::uint32_t cost = 3);
  void enter_block(BlockInfo* b, bool sequential);
  void update_attention();
  void sync_events(std::uint64_t cycles);
  void rebase_clock();
  int find_access(std::uint32_t addr, unsigned size, bool write);  // index in block_, or -1
  Located locate(std::uint32_t addr, unsigned size, bool write);
  void apply_memory_config();
  bool stop_after_store(const Located& at, std::uint32_t stall);
  void handle_stop_error(int err);
  void apply_abort_writeback(const decode::Insn& in);
  void write_back_base(const decode::MemAccess& m);
  void stop_at(std::uint32_t resume);
  void idle_until(Picos end);
  void stop_core();
  bool run_slices(const RunGoal& goal, Picos end);
  void set_time(Picos t);
  void refresh_flash_timing();
  friend class ExecSkipEnv;
  std::uint32_t reg_value(unsigned r, const BlockInfo& b, int index);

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
  Cpu cpu_;
  std::unique_ptr<MemoryMap> mem_;
  BlockCache blocks_;
  std::vector<std::unique_ptr<DeviceSlot>> slots_;
  PollSkipper skipper_;
  IdleLoopWatch idle_watch_;
  CountingLoopWatch counting_watch_;
  std::uint64_t events_run_ = 0;  // times due events ran at a boundary or access

  // Time: cycles since epoch_, at the CCLK in force since then.
  Picos epoch_ = 0;
  std::uint64_t cycles_ = 0;
  std::uint64_t total_before_epoch_ = 0;
  std::uint64_t attention_ = 0;  // slow path once cycles_ reaches this
  struct CyclesMemo {
    Picos t = kNever, epoch = 0;
    std::uint64_t hz = 0, cycles = 0;
  };
  mutable CyclesMemo cycles_memo_[2];
  mutable unsigned memo_next_ = 0;
  bool in_access_ = false;
  std::uint64_t access_cycles_ = 0;

  // The block running now.
  BlockInfo* block_ = nullptr;
  BlockInfo* settle_ = nullptr;  // the block that ran last, its costs not yet settled
  std::int64_t block_base_ = 0;  // may lie before a clock rebase
  std::size_t cursor_ = 0;       // instruction of the last matched access in block_
  unsigned cursor_uses_ = 0;     // accesses matched to it so far

  // Run state.
  Picos run_end_ = 0;
  const RunGoal* goal_ = nullptr;
  Stop stop_ = Stop::None;
  bool irq_ = false, fiq_ = false;  // nIRQ, nFIQ as last pushed
  bool idle_ = false;
  bool idle_pending_ = false;
  bool halted_ = false;
  bool goal_signalled_ = false;
  bool skip_first_goal_hit_ = false;
  bool call_active_ = false;
  bool skip_enabled_ = true;
  bool stepping_ = false;
  unsigned step_blocks_ = 0;             // blocks entered by the step in progress
  std::optional<std::uint32_t> resume_;  // PC to restart at after an exact stop
  struct PendingException {
    Exception e;
    std::uint32_t lr;
  };
  std::optional<PendingException> pending_exception_;
  std::uint32_t abort_addr_ = 0;  // the data abort pending: its access
  bool abort_write_ = false;
  std::function<void(const ExceptionEntry&)> exception_listener_;

  FlashTiming flash_timing_;
  bool tracing_ = false;
  std::vector<RegAccess> trace_;
  RunStats stats_;
  ProgressWatch progress_;
  uc_hook goal_hook_ = 0;
  // A code hook on the instructions of the block the run's end falls in, so
  // that the run ends at the instruction and not at the block's end.
  uc_hook end_hook_ = 0;
  std::uint32_t end_hook_addr_ = 0, end_hook_size_ = 0;
  bool resume_sequential_ = false;
  bool exact_ends_ = true;  // the block restarted with the hook entered sequentially

  // The execution observer, fed from a code hook on every instruction: the
  // instruction whose hook came last is held until where it went is known;
  // cycles are the differences of the block's per-instruction offsets, and
  // whatever a stop, skip or exception charges lands at its place, so that
  // the cycles told add up to total_cycles().
  struct ObservedInsn {
    std::uint32_t pc, insn;
    bool thumb;
  };
  void observe_flush(std::uint32_t next);
  void observe_stop();
  void observe_skip(std::uint32_t pc, std::uint64_t cycles, std::uint64_t instructions);
  void observe_exception(const ExceptionEntry& e, std::uint32_t cycles);
  ExecutionObserver* observer_ = nullptr;
  uc_hook observer_hook_ = 0;
  std::optional<ObservedInsn> observed_;
  std::uint64_t observed_mark_ = 0;  // total cycles told so far, or where observed_ started

  std::map<std::uint32_t, uc_hook> breakpoints_;
  std::vector<uc_hook> trap_hooks_;
  bool reported_unmatched_ = false;
  std::exception_ptr failure_;
  bool running_ = false;
  Memory memory_port_{*this};
};

}  // namespace sim
