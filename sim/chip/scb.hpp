// System control block: PLL, memory accelerator settings,
// MEMMAP, APB divider, power control and the smaller system registers.
//
// PLL. PLLCON and PLLCFG writes are pending until a feed: 0xAA then 0x55
// written to PLLFEED, the 0x55 being the very next access to this block after
// the 0xAA (the manual's "consecutive APB cycles"). Any other access in
// between, or a wrong value, voids the feed (a guest error) and the pending
// values stay unapplied. PLLCON/PLLCFG read back the pending values, PLLSTAT
// the active ones. Enabling the PLL, or feeding a new MSEL/PSEL while it is
// enabled, starts a lock that completes after lock_time() (default 200 us, a
// realistic figure; the manual gives none), when PLOCK rises in PLLSTAT and
// on VIC channel 12 (a level, high while locked). CCLK = M x 20 MHz when the
// active PLLE and PLLC are both 1 and the PLL is locked, else the 20 MHz
// oscillator; connecting before lock is a guest error and takes effect at
// lock. A configuration with FCCO = CCLK x 2 x P outside 156..320 MHz or
// CCLK above 70 MHz is reported when fed, and is then run as programmed.
//
// APBDIV (VPBDIV): PCLK = CCLK/4, CCLK, CCLK/2; the reserved value 3 is
// ignored (reported). The clock tree is updated on every change of either
// clock.
//
// MAMCR/MAMTIM are stored for the core's cost model; reserved values are
// ignored and changing MAMTIM while the accelerator is on is reported.
// MEMMAP: the reserved value 3 is ignored. PCONP is stored and gates
// nothing. EXTINT/EXTMODE/EXTPOLAR, RSIR (POR after a hardware reset; write
// 1 to clear), CSPR (no code protection) and SCS (GPIO0M selects the GPIO
// register set) are registers; external interrupts are not modelled
// (reported once when used).
//
// Power control. PCON IDL or PD asks the core to stop after the store. Idle:
// the clocks run on and any interrupt line to the core wakes it. Power-down
// (PD wins when both bits are set): once the core has stopped, the
// oscillator stops, so CCLK and PCLK read 0 and everything they clock
// stands still (timers, UART, converter, an RTC on the PCLK prescaler); the
// PLL is disabled and disconnected. Only a request line enabled in INTWAKE
// wakes it (b0-2 EINT0-2 on VIC channels 14-16, b15 the RTC on channel 13),
// whether or not the VIC enables that channel, and one already active when
// the chip powers down wakes it at once. The oscillator then restarts and
// the core resumes oscillator_startup() later (default 4096 oscillator
// clocks, 204.8 us; a setting, as the figure is approximate), on the 20 MHz
// oscillator with the PLL off; wake() clears PCON. If the woken channel is
// enabled in the VIC the core takes its interrupt, else it goes on after
// the PCON store.
#pragma once

#include <cstdint>
#include <functional>

#include "chip/model_util.hpp"
#include "core/clock_tree.hpp"
#include "core/interrupts.hpp"
#include "core/log.hpp"
#include "core/peripheral.hpp"
#include "core/system.hpp"
#include "core/time.hpp"

namespace sim {

class SystemControl : public Peripheral, public PowerControl {
 public:
  // The VIC channels of the PLL's lock request and of the request lines
  // INTWAKE enables (bits 0-2 EINT0-2, bit 15 the RTC).
  struct Config {
    unsigned pll_lock_channel;
    unsigned eint_channels[3];
    unsigned rtc_channel;
  };
  static constexpr Picos kDefaultLockTime = 200 * kPicosPerMicro;
  static constexpr unsigned kOscillatorStartupClocks = 4096;
  static constexpr std::uint32_t kIntwakeRtc = 1u << 15, kIntwakeEint = 0x7;
  enum Reg : std::uint32_t {
    MAMCR = 0x000,
    MAMTIM = 0x004,
    MEMMAP = 0x040,
    PLLCON = 0x080,
    PLLCFG = 0x084,
    PLLSTAT = 0x088,
    PLLFEED = 0x08C,
    PCON = 0x0C0,
    PCONP = 0x0C4,
    APBDIV = 0x100,
    EXTINT = 0x140,
    INTWAKE = 0x144,
    EXTMODE = 0x148,
    EXTPOLAR = 0x14C,
    RSIR = 0x180,
    CSPR = 0x184,
    SCS = 0x1A0,
  };
  static constexpr std::uint32_t kPLLE = 1u << 0, kPLLC = 1u << 1;
  static constexpr std::uint32_t kStatPLLE = 1u << 8, kStatPLLC = 1u << 9, kStatPLOCK = 1u << 10;
  static constexpr std::uint32_t kPconIDL = 1u << 0, kPconPD = 1u << 1;
  static constexpr std::uint32_t kPconpReset = 0x001817BE;  // as the manual lists it

  SystemControl(const Config& config, Scheduler& sched, ClockTree& clocks, IrqSink& irq, Log& log);
  ~SystemControl() override;
  SystemControl(const SystemControl&) = delete;
  SystemControl& operator=(const SystemControl&) = delete;

  std::string_view name() const override { return "system control"; }
  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
  void reset() override;
  // A read breaks an armed feed, so reads are side effects only then.
  ReadKind read_kind(std::uint32_t) const override {
    return feed_armed_ ? ReadKind::SideEffect : ReadKind::Stable;
  }

  unsigned memmap() const override { return memmap_; }
  bool idle_requested() const override { return (pcon_ & (kPconIDL | kPconPD)) != 0; }
  void core_stopped() override;
  bool wake(bool interrupt) override;
  // A request line changed (the lines that can wake the chip pass here).
  void wake_line(unsigned channel, bool level);
  bool powered_down() const { return oscillator_ != Oscillator::Running; }

  MamSettings mam() const { return {mamcr_, mamtim_}; }
  Picos lock_time() const { return lock_time_; }
  void set_lock_time(Picos t) { lock_time_ = t; }
  Picos oscillator_startup() const { return startup_time_; }
  void set_oscillator_startup(Picos t) { startup_time_ = t; }
  bool locked() const { return locked_; }
  // Told when SCS.GPIO0M changes (true: fast GPIO owns port 0).
  void on_gpio_select(std::function<void(bool)> fn) { gpio_select_ = std::move(fn); }
  // Told when MEMMAP, MAMCR or MAMTIM is written, and at reset.
  void on_memory_config(std::function<void()> fn) { memory_config_ = std::move(fn); }

 private:
  void break_feed(std::uint32_t offset, bool write);
  void feed(std::uint32_t value);
  void apply_pll(bool new_config);
  void check_config() const;
  void on_lock();
  void update_clocks();
  void update_irq();
  void memory_config_changed();
  std::uint32_t pllstat() const;
  void power_down();
  bool wake_requested() const;
  void start_oscillator();
  void on_oscillator_ready();

  enum class Oscillator { Running, Stopped, Starting };

  const Config config_;
  Scheduler& sched_;
  ClockTree& clocks_;
  IrqSink& irq_;
  Log& log_;
  Picos lock_time_ = kDefaultLockTime;
  Scheduler::Id lock_event_ = 0;
  Picos startup_time_;
  Scheduler::Id startup_event_ = 0;
  Oscillator oscillator_ = Oscillator::Running;
  std::uint32_t wake_lines_ = 0;  // levels of the request lines passed to wake_line()

  std::uint32_t mamcr_ = 0, mamtim_ = 7, memmap_ = 0;
  std::uint32_t pllcon_ = 0, pllcfg_ = 0;          // pending (read back)
  std::uint32_t active_con_ = 0, active_cfg_ = 0;  // in force
  bool locked_ = false, feed_armed_ = false;
  std::uint32_t pcon_ = 0, pconp_ = kPconpReset, apbdiv_ = 0;
  std::uint32_t extint_ = 0, intwake_ = 0, extmode_ = 0, extpolar_ = 0;
  std::uint32_t rsir_ = 1, scs_ = 0;
  std::function<void(bool)> gpio_select_;
  std::function<void()> memory_config_;
};

}  // namespace sim
