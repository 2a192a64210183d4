/*
 * Register accesses are decoded here into stored values plus immediate effects, with the PLL and
 * the oscillator as the two parts that change over simulated time. PLL settings travel from
 * pending to active registers through a feed, then through a scheduled lock; power-down stops the
 * oscillator once the core has halted, and a wake line schedules its restart. Both paths end in
 * update_clocks(), which derives CCLK and PCLK from the oscillator state, the active PLL settings,
 * the lock flag and APBDIV. State must therefore be changed before that call.
 */
#include "chip/scb.hpp"

#include <string>

namespace sim {

namespace {

constexpr std::uint32_t kMselMask = 0x1F, kPselShift = 5, kCfgMask = 0x7F;
constexpr std::uint64_t kFccoMin = 156'000'000, kFccoMax = 320'000'000, kCclkMax = 70'000'000;

const char* reg_name(std::uint32_t offset) {
  switch (offset) {
    case SystemControl::MAMCR: return "MAMCR";
    case SystemControl::MAMTIM: return "MAMTIM";
    case SystemControl::MEMMAP: return "MEMMAP";
    case SystemControl::PLLCON: return "PLLCON";
    case SystemControl::PLLCFG: return "PLLCFG";
    case SystemControl::PLLSTAT: return "PLLSTAT";
    case SystemControl::PLLFEED: return "PLLFEED";
    case SystemControl::PCON: return "PCON";
    case SystemControl::PCONP: return "PCONP";
    case SystemControl::APBDIV: return "APBDIV";
    case SystemControl::EXTINT: return "EXTINT";
    case SystemControl::INTWAKE: return "INTWAKE";
    case SystemControl::EXTMODE: return "EXTMODE";
    case SystemControl::EXTPOLAR: return "EXTPOLAR";
    case SystemControl::RSIR: return "RSIR";
    case SystemControl::CSPR: return "CSPR";
    case SystemControl::SCS: return "SCS";
  }
  return "a reserved offset";
}

// The field holds the multiplier minus one: PLLCFG 0x22 has 2 in its low five bits, so M is 3 and
// a 20 MHz oscillator gives 60 MHz.
std::uint32_t multiplier(std::uint32_t cfg) {
  return (cfg & kMselMask) + 1;
}
// The two-bit field is an exponent, so P is 1, 2, 4 or 8; PLLCFG 0x22 holds 1 there and gives P =
// 2.
std::uint32_t divider(std::uint32_t cfg) {
  return 1u << ((cfg >> kPselShift) & 3);
}

}  // namespace

SystemControl::SystemControl(const Config& config, Scheduler& sched, ClockTree& clocks,
                             IrqSink& irq, Log& log)
    : config_(config),
      sched_(sched),
      clocks_(clocks),
      irq_(irq),
      log_(log),
      startup_time_(time_of_ticks(kOscillatorStartupClocks, clocks.oscillator_hz())) {
  reset();
}

// Both events capture this object, so neither may outlive it in the scheduler.
SystemControl::~SystemControl() {
  sched_.cancel(lock_event_);
  sched_.cancel(startup_event_);
}

// Pending events go first, or an old lock or restart could complete into the fresh state. The lock
// and startup times and wake_lines_ keep their values: the first two are settings, the last
// mirrors levels driven from outside.
void SystemControl::reset() {
  sched_.cancel(lock_event_);
  sched_.cancel(startup_event_);
  lock_event_ = startup_event_ = 0;
  oscillator_ = Oscillator::Running;
  mamcr_ = 0;
  mamtim_ = 7;
  memmap_ = 0;
  pllcon_ = pllcfg_ = active_con_ = active_cfg_ = 0;
  locked_ = feed_armed_ = false;
  pcon_ = 0;
  pconp_ = kPconpReset;
  apbdiv_ = 0;
  extint_ = intwake_ = extmode_ = extpolar_ = 0;
  rsir_ = 1;  // power-on reset
  scs_ = 0;
  if (gpio_select_) gpio_select_(false);
  update_clocks();
  update_irq();
  memory_config_changed();
}

void SystemControl::memory_config_changed() {
  if (memory_config_) memory_config_();
}

std::uint32_t SystemControl::read(std::uint32_t offset, unsigned) {
  // Runs before the decode, so even a read of PLLFEED or of a reserved offset voids an armed feed.
  break_feed(offset, false);
  switch (offset) {
    case MAMCR: return mamcr_;
    case MAMTIM: return mamtim_;
    case MEMMAP: return memmap_;
    case PLLCON: return pllcon_;
    case PLLCFG: return pllcfg_;
    case PLLSTAT: return pllstat();
    case PLLFEED: log_.guest_error(write_only("system control", "PLLFEED")); return 0;
    case PCON: return pcon_;
    case PCONP: return pconp_;
    case APBDIV: return apbdiv_;
    case EXTINT: return extint_;
    case INTWAKE: return intwake_;
    case EXTMODE: return extmode_;
    case EXTPOLAR: return extpolar_;
    case RSIR: return rsir_;
    case CSPR: return 0;  // no code read protection
    case SCS: return scs_;
  }
  log_.guest_error(reserved_access("system control", false, offset));
  return 0;
}

void SystemControl::write(std::uint32_t offset, std::uint32_t value, unsigned) {
  // Handled ahead of break_feed(), which would otherwise disarm the sequence before its 0x55 could
  // be judged.
  if (offset == PLLFEED) {
    feed(value & 0xFF);
    return;
  }
  break_feed(offset, true);
  switch (offset) {
    case MAMCR:
      if ((value & 3) == 3) {
        log_.guest_error("MAMCR: reserved mode 3 ignored");
        return;
      }
      mamcr_ = value & 3;
      memory_config_changed();
      return;
    case MAMTIM:
      if ((value & 7) == 0) {
        log_.guest_error("MAMTIM: reserved value 0 ignored");
        return;
      }
      // Only a report: the new timing is still stored below. Rewriting the same value stays
      // silent.
      if (mamcr_ != 0 && (value & 7) != mamtim_)
        log_.guest_error("MAMTIM changed while the memory accelerator is on (MAMCR " +
                         std::to_string(mamcr_) + "); the manual asks for MAMCR 0 first");
      mamtim_ = value & 7;
      memory_config_changed();
      return;
    case MEMMAP:
      if ((value & 3) == 3) {
        log_.guest_error("MEMMAP: reserved value 3 ignored");
        return;
      }
      memmap_ = value & 3;
      memory_config_changed();
      return;
    case PLLCON: pllcon_ = value & (kPLLE | kPLLC); return;
    case PLLCFG: pllcfg_ = value & kCfgMask; return;
    case PLLSTAT: log_.ignored_write(read_only("system control", "PLLSTAT", value)); return;
    // Storing the request stops nothing yet; idle_requested() exposes it, and the oscillator runs
    // on until core_stopped().
    case PCON: pcon_ = value & (kPconIDL | kPconPD); return;
    case PCONP: pconp_ = value; return;
    case APBDIV:
      if ((value & 3) == 3) {
        log_.guest_error("APBDIV: reserved value 3 ignored");
        return;
      }
      apbdiv_ = value & 3;
      update_clocks();
      return;
    case EXTINT: extint_ &= ~value; return;
    case INTWAKE:
      intwake_ = value & (kIntwakeRtc | kIntwakeEint);
      if (intwake_ & kIntwakeEint)
        log_.unimplemented("external interrupts (EINT0-2): their wake-up lines never rise");
      return;
    case EXTMODE:
    case EXTPOLAR: {
      std::uint32_t& reg = offset == EXTMODE ? extmode_ : extpolar_;
      reg = value & 0x7u;
      if (reg) log_.unimplemented("external interrupts (EINT0-2)");
      return;
    }
    case RSIR: rsir_ &= ~value; return;
    case CSPR: log_.ignored_write(read_only("system control", "CSPR", value)); return;
    case SCS:
      scs_ = value & 1;
      if (gpio_select_) gpio_select_(scs_ & 1);
      return;
  }
  log_.guest_error(reserved_access("system control", true, offset));
}

// --- power control -------------------------------------------------------

void SystemControl::core_stopped() {
  if (pcon_ & kPconPD) power_down();
}

// In power-down the `interrupt` argument is ignored and the answer stays false until the
// oscillator is Running again. This relies on core_stopped() having run first, since before it the
// oscillator still counts as Running. In idle only an interrupt wakes.
bool SystemControl::wake(bool interrupt) {
  if (pcon_ & kPconPD) {
    if (oscillator_ != Oscillator::Running) return false;
  } else if (!interrupt) {
    return false;
  }
  pcon_ = 0;
  return true;
}

// Levels are recorded in every oscillator state, so power_down() can see a line that rose earlier.
// Only Stopped starts the oscillator; a second line rising during Starting schedules nothing more.
void SystemControl::wake_line(unsigned channel, bool level) {
  if (channel >= 32) return;
  const std::uint32_t bit = 1u << channel;
  wake_lines_ = level ? wake_lines_ | bit : wake_lines_ & ~bit;
  if (level && oscillator_ == Oscillator::Stopped && wake_requested()) start_oscillator();
}

bool SystemControl::wake_requested() const {
  std::uint32_t enabled = 0;
  if (intwake_ & kIntwakeRtc) enabled |= 1u << config_.rtc_channel;
  for (unsigned n = 0; n < 3; ++n)
    if (intwake_ & (1u << n)) enabled |= 1u << config_.eint_channels[n];
  return (wake_lines_ & enabled) != 0;
}

// The oscillator stops: the PLL loses its lock and its enable and connect.
void SystemControl::power_down() {
  // Set before apply_pll(), whose clock update then yields 0 for both clocks. Clearing the pending
  // PLLCON too keeps a later feed from re-enabling the PLL by itself; PLLCFG is kept.
  oscillator_ = Oscillator::Stopped;
  pllcon_ = active_con_ = 0;
  apply_pll(false);
  if (wake_requested()) start_oscillator();
}

void SystemControl::start_oscillator() {
  oscillator_ = Oscillator::Starting;
  startup_event_ = sched_.schedule_in(startup_time_, [this] { on_oscillator_ready(); });
}

void SystemControl::on_oscillator_ready() {
  startup_event_ = 0;
  oscillator_ = Oscillator::Running;
  update_clocks();
}

void SystemControl::break_feed(std::uint32_t offset, bool write) {
  if (!feed_armed_) return;
  feed_armed_ = false;
  log_.guest_error(std::string("PLL feed broken: the access after 0xAA was a ") +
                   (write ? "write to " : "read of ") + reg_name(offset) +
                   ", not 0x55 to PLLFEED; the PLL change is not applied");
}

// A repeated 0xAA keeps the feed armed, so 0xAA, 0xAA, 0x55 is accepted. A failed feed leaves the
// pending registers as written, ready for another try.
void SystemControl::feed(std::uint32_t value) {
  if (value == 0xAA) {
    feed_armed_ = true;
    return;
  }
  if (value == 0x55 && feed_armed_) {
    feed_armed_ = false;
    active_con_ = pllcon_;
    // Compared before the copy below, which would make the two equal.
    const bool new_config = active_cfg_ != pllcfg_;
    active_cfg_ = pllcfg_;
    apply_pll(new_config);
    return;
  }
  feed_armed_ = false;
  log_.guest_error("PLLFEED: " + hex(value) +
                   (value == 0x55 ? " without 0xAA just before it" : " is not part of a feed") +
                   "; the PLL change is not applied");
}

// Brings lock state, clocks and PLOCK in line with the active PLLCON/PLLCFG.
void SystemControl::apply_pll(bool new_config) {
  if (!(active_con_ & kPLLE)) {
    sched_.cancel(lock_event_);
    lock_event_ = 0;
    locked_ = false;
  } else if (new_config || (!locked_ && lock_event_ == 0)) {
    sched_.cancel(lock_event_);
    locked_ = false;
    check_config();
    lock_event_ = sched_.schedule_in(lock_time_, [this] { on_lock(); });
  }
  if ((active_con_ & kPLLC) && (active_con_ & kPLLE) && !locked_)
    log_.guest_error("PLL connected before PLOCK: CCLK stays on the oscillator until it locks");
  update_clocks();
  update_irq();
}

// Needs 64 bits: M = 32 and P = 8 at 20 MHz give an FCCO of 10.24 GHz. PLLCFG 0x22 gives 60 x 2 x
// 2 = 240 MHz and passes, while 0x02 gives 120 MHz and is reported.
void SystemControl::check_config() const {
  const std::uint64_t cclk = std::uint64_t{multiplier(active_cfg_)} * clocks_.oscillator_hz();
  const std::uint64_t fcco = cclk * 2 * divider(active_cfg_);
  if (fcco < kFccoMin || fcco > kFccoMax)
    log_.guest_error("PLLCFG " + hex(active_cfg_) + ": FCCO " + std::to_string(fcco / 1'000'000) +
                     " MHz is outside 156-320 MHz");
  if (cclk > kCclkMax)
    log_.guest_error("PLLCFG " + hex(active_cfg_) + ": CCLK " + std::to_string(cclk / 1'000'000) +
                     " MHz is above the chip's 70 MHz");
}

// Clearing the id matters: apply_pll() takes a nonzero one as a lock still under way.
void SystemControl::on_lock() {
  lock_event_ = 0;
  locked_ = true;
  update_clocks();
  update_irq();
}

void SystemControl::update_clocks() {
  if (oscillator_ != Oscillator::Running) {
    clocks_.set(0, 0);
    return;
  }
  const bool from_pll = (active_con_ & kPLLE) && (active_con_ & kPLLC) && locked_;
  const std::uint32_t cclk =
      from_pll ? multiplier(active_cfg_) * clocks_.oscillator_hz() : clocks_.oscillator_hz();
  static constexpr std::uint32_t kDivisor[3] = {4, 1, 2};
  // The index stays within the table because write() rejects APBDIV 3. After reset it is 0, so 20
  // MHz gives a PCLK of 5 MHz.
  clocks_.set(cclk, cclk / kDivisor[apbdiv_]);
}

void SystemControl::update_irq() {
  irq_.set_source(config_.pll_lock_channel, locked_);
}

// PLLCFG 0x22, enabled, connected and locked, reads as 0x722.
std::uint32_t SystemControl::pllstat() const {
  return (active_cfg_ & kCfgMask) | (active_con_ & kPLLE ? kStatPLLE : 0) |
         (active_con_ & kPLLC ? kStatPLLC : 0) | (locked_ ? kStatPLOCK : 0);
}

}  // namespace sim
