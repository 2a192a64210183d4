// The whole simulated board: CPU, memory map, chip, nets and parts, on one
// deterministic clock. This is also the test harness.
//
// Typical use:
//   sim::Machine m;
//   m.load("build/firmware/compass.elf");   // throws sim::LoadError
//   m.reset();                               // hardware reset + boot checks
//   m.run_to("main", 10 * kPicosPerMilli);
//   auto r0 = m.call("uart0Getch", {});      // AAPCS call by ELF symbol
//   m.console_input("c");                    // typed at the programmed baud
//   m.run_until_output("east", kPicosPerSecond);
//
// Running: run_* return false when their simulated-time budget ran out
// first. They stop at an instruction boundary: run_for() ends before the
// first instruction that starts at or after the end time (so now() may be
// up to one instruction's cycles later);
// run_to_address() stops before executing the address, the next time
// execution reaches it (an address the CPU stands on when the run starts
// counts only when reached again); run_until() checks `done` after every
// instruction block, every scheduled event and every console byte;
// run_until_output() is reached as soon as the console output kept since the
// last clear_console_output() contains `text` (at once if it already does).
// A poll-loop fast-forward moves the clock in one step: `done` sees the
// state after it (which, but for the time, equals the state before it).
//
// call() passes r0-r3 and then the stack as the ARM procedure-call standard
// does, with lr pointing at a return trap in the boot block; bit 0 of the
// address selects Thumb. The routine runs in the current mode with the
// current interrupt masks, and interrupts may be taken meanwhile. When it
// returns, r0 is the result and r0-r15 and the T bit are put back as they were,
// so the interrupted program carries on; the rest of the CPSR (flags, masks,
// mode) stays as the routine left it. A routine that faults is entered into
// its handler as on the chip; if it never returns, call() gives nullopt after
// `timeout` and leaves the machine where it is.
//
// Memory accessors reach flash (writes act as a programmer: bytes replaced,
// no checksum fix-up), RAM, the boot block (read only) and peripheral
// registers (a bus access without the CPU: due events run first, nothing is
// traced, no time passes). Undecoded addresses throw std::out_of_range.
//
// Reset runs the boot loader's checks instead of its code: P0.14 low asks
// for ISP, and an image whose eight vector words do not sum to zero is not
// started; either way the CPU stays halted while the loader serves ISP on
// UART0 (chip/isp.hpp), until its G command starts code. Otherwise MEMMAP
// becomes 01 and the CPU starts at 0 in ARM state, SVC mode, IRQ and FIQ
// masked. RAM keeps its contents over a reset.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/fault_report.hpp"
#include "board/loader.hpp"
#include "board/source_lines.hpp"
#include "chip/chip.hpp"
#include "core/clock_tree.hpp"
#include "core/log.hpp"
#include "core/nets.hpp"
#include "core/time.hpp"
#include "cpu/cost_model.hpp"
#include "cpu/executor.hpp"
#include "parts/part.hpp"

namespace sim {

struct MachineOptions {
  bool verbose = false;
  // The RTC's counters at power-up; the host's local date and time if unset.
  std::optional<rtc::Counters> rtc_start;
  bool skip_poll_loops = true;  // see cpu/poll_skip.hpp
  CostSettings cost;
  // console_output() keeps at least the newest this many bytes (at most
  // twice as many: the older half goes when that is reached), so that a long
  // run's record stays bounded; 0 keeps none (the command line, which hands
  // each byte on as it comes).
  std::size_t console_record = 256 * 1024;
};

struct ConsoleByte {
  Picos time;
  std::uint8_t byte;
};

class Machine {
 public:
  explicit Machine(MachineOptions opts = {});
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Programs flash (and RAM segments) from the image, as a flash programmer
  // does, and resets the board. Until an image is loaded the CPU is halted.
  void load(const std::string& path);
  // The board keeps its flash in `path` (call before load): the flash starts
  // as the file holds it (erased if there is no file yet), load() programs
  // the image's sectors over it as an ISP programmer does (erasing just the
  // sectors the image occupies), and the whole flash is written back to the
  // file whenever the boot ROM's programming commands change it. Throws
  // LoadError for a file the board could not keep its flash in (see
  // board/flash_file.hpp); a write that fails later is log().output_failed().
  void keep_flash_in(const std::string& path);
  // Resets the board with its flash as it is (erased, or as keep_flash_in()
  // found it), no image programmed: the boot loader then waits for ISP.
  void power_up();
  // Every reset() holds P0.14 low through the boot loader's checks and then
  // lets go, as a finger on the board's ISP button does: the loader serves
  // ISP on UART0, and its "G 0 A" then starts the programmed image.
  void set_isp_at_reset(bool on);
  void reset();
  std::optional<std::uint32_t> symbol(const std::string& name) const;
  std::uint32_t symbol_or_throw(const std::string& name) const;

  // Running.
  void run_for(Picos duration);
  bool run_until(const std::function<bool()>& done, Picos timeout);
  bool run_to_address(std::uint32_t addr, Picos timeout);
  bool run_to(const std::string& symbol, Picos timeout);
  bool run_until_output(const std::string& text, Picos timeout);
  // Runs until stop_run() is called (from a listener or a scheduled event)
  // or the time is up; true when stopped. Unlike run_until() nothing is
  // checked per block, so busy waits keep their fast paths.
  bool run_until_stopped(Picos timeout);
  void stop_run();
  std::optional<std::uint32_t> call(std::uint32_t addr, const std::vector<std::uint32_t>& args,
                                    Picos timeout = 10 * kPicosPerSecond);
  std::optional<std::uint32_t> call(const std::string& symbol,
                                    const std::vector<std::uint32_t>& args,
                                    Picos timeout = 10 * kPicosPerSecond);

  // State.
  Picos now() const;
  std::uint32_t reg(unsigned n) const;
  void set_reg(unsigned n, std::uint32_t v);
  std::uint32_t cpsr() const;
  void set_cpsr(std::uint32_t v);
  std::uint32_t banked_sp(Mode m) const;
  std::uint32_t banked_lr(Mode m) const;
  std::uint32_t spsr(Mode m) const;
  bool halted() const;  // not started by the boot checks
  bool idle() const;    // stopped by PCON, waiting for an interrupt

  std::uint32_t read32(std::uint32_t a);
  std::uint16_t read16(std::uint32_t a);
  std::uint8_t read8(std::uint32_t a);
  void write32(std::uint32_t a, std::uint32_t v);
  void write16(std::uint32_t a, std::uint16_t v);
  void write8(std::uint32_t a, std::uint8_t v);
  std::vector<std::uint8_t> read_block(std::uint32_t a, std::size_t n);
  void write_block(std::uint32_t a, const std::vector<std::uint8_t>& bytes);
  // Programs the word at 0x14 that makes the eight vector words in flash
  // sum to zero, as load() and a flash programmer do (from flash itself,
  // whatever MEMMAP shows at 0).
  void fill_in_vector_checksum();

  // Console (UART0 byte side).
  void console_input(const std::string& bytes);
  const std::vector<ConsoleByte>& console_output() const;
  std::string console_text() const;
  void clear_console_output();
  void set_console_listener(std::function<void(std::uint8_t)> fn);
  // The rate the host's end of the console line is set to (0: unknown): the
  // ISP loader's auto-baud takes it.
  void set_console_host_rate(std::function<unsigned()> fn);
  bool in_isp() const;  // halted in the boot loader, serving ISP on UART0

  // Faults: called as the CPU enters an undefined-instruction, abort, SWI
  // or FIQ exception, and when an IRQ is handed the default vector while
  // that is the library's fault handler (or unset: a jump to 0). The
  // firmware goes on into its handler as on the chip.
  void set_fault_listener(std::function<void(const Fault&)> fn);
  // The loaded image's source lines (none for a .bin or .hex, or before a
  // load), read on first use.
  const SourceLines& source_lines();

  // Register-access trace (CPU accesses to peripheral space).
  void trace_registers(bool on);
  const std::vector<RegAccess>& register_trace() const;
  void clear_register_trace();

  // Board.
  Nets& nets();
  Scheduler& scheduler();
  Log& log();
  Chip& chip();
  ClockTree& clocks();
  // Wires a part ("compass:cal=P0.13,status=P0.19", or its kind and
  // options). Throws std::invalid_argument (OptionError for a bad option)
  // for a bad description, and when the part's push-pull output lands on a
  // net another part already drives push-pull.
  Part& attach(const std::string& spec);
  // `file_dir`: the folder relative file names in the options are taken from.
  Part& attach(const std::string& kind, const PartOptions& options,
               const std::string& file_dir = "");
  // The run ends: each part brings the files it writes up to date (a write
  // that fails is log().output_failed()).
  void finish_parts();
  // The parts attached so far, in order; a part by its name (Part::name()).
  // part() throws std::invalid_argument when no part or more than one has
  // the name.
  std::vector<Part*> parts() const;
  Part& part(const std::string& name) const;
  // The nets a part's options wired it to, with their keys ("cal", the
  // net), in the order given.
  std::vector<std::pair<std::string, NetId>> part_nets(const Part& part) const;

  // Debugging (the GDB stub uses these): breakpoints stop
  // run_until_breakpoint(), which returns true when one was reached; step()
  // executes one instruction (or takes one exception).
  void set_breakpoint(std::uint32_t addr, bool on = true);
  bool run_until_breakpoint(Picos timeout);
  void step();

  // Extensions. The IAP handler is called when the CPU reaches the boot
  // ROM's IAP entry (0x7FFFFFF1) with r0 = command table, r1 = result table;
  // the CPU then returns to lr. Default: result[0] = 1 (INVALID_COMMAND).
  void set_iap_handler(IapHandler handler);
  void set_skip_poll_loops(bool on);
  // Tells `o` of every instruction, exception entry and fast-forwarded loop
  // from now on (cpu/execution_observer.hpp); nullptr stops that.
  void set_execution_observer(ExecutionObserver* o);
  const RunStats& stats() const;
  void clear_stats();
  std::uint64_t cycles() const;  // CCLK cycles executed since construction

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
