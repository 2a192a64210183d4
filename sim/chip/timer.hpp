// A timer/counter: 32-bit, or 16-bit TC, PR, PC, MR and CR (on the LPC2103
// TIMER0/1 and TIMER2/3; lpc2103_map.hpp gives each its width, VIC channel
// and MAT/CAP pins).
//
// Counting is computed, never ticked: TC and PC are kept as of one PCLK tick
// and worked out for any later instant from the PCLK count since then. The
// PCLK ticks lie on a grid that starts at the last PCLK change, so all timers
// tick together; while PCLK is stopped (power-down) they stand still. PC
// counts PCLKs; the PCLK after PC equals PR increments TC and zeroes PC (a
// TC period is PR+1 PCLKs). If PR is set below PC, PC counts on through its
// wrap before it next equals PR, as the comparator does.
//
// Matches (reading of the manual chosen): MRn matches when counting brings TC
// to MRn (an increment, the wrap, or a reset-on-match to 0), not when TC is
// written. At a match the interrupt flag and the EMR action take effect one
// PCLK later; reset-on-match makes the next TC increment give 0 instead of
// MRn+1 (the cycle is MRn+1 counts); stop-on-match freezes TC at MRn with PC
// 0 and clears TCR bit 0. Only matches with a visible effect are scheduled as
// events (a flag not yet set, a stop, an EMR action that changes EMn);
// reset-on-match is part of the counting arithmetic. EMn drives the MATn.x
// pin when the pin connect block gives the pin to it.
//
// PWM mode (PWMCON bit n; the single-edge rule of this timer block, not the
// separate PWM peripheral of other LPC2000 parts): MATn.n is low from the
// instant counting brings TC to 0 and high from the instant it brings TC to
// MRn, both taking effect one PCLK later like every match effect, so an
// output whose MRn is the reset value R - value is high for `value` counts
// of each R + 1. MRn = 0 gives a steady high from the first counted 0 on; an
// MRn the counter never reaches (above the reset value) a steady low (the
// one-count pulse that some manuals give for MRn = R + 1 is not modelled:
// that MR is never reached here). Writing TC to 0 starts no cycle. In PWM
// mode the pin shows the PWM output; EMR still changes EMn.
//
// Captures (CCR): an edge of CAPn.x that CCR selects (rising, falling or
// both) copies TC, as counted at that instant, into CRx, and sets IR bit
// 4 + x if CCR asks for the interrupt. A CAP input sees its pin only while
// the pin connect block gives the pin to it; giving or taking the pin can
// itself be an edge, as on the chip.
//
// Counter mode (CTCR bits 1:0 = 01, 10, 11): TC counts the rising, falling
// or both edges of the CAP input CTCR bits 3:2 select, instead of PCLKs; the
// prescaler is bypassed (the reading chosen: PR and PC play no part). A
// counted edge that brings TC to MRn has the match's effects (interrupt
// flag, stop, EMR action, PWM output) at once, and reset-on-match makes the
// edge after it give 0. The chip samples CAP on PCLK, so it misses pulses
// shorter than two PCLKs; the model counts every edge (not modelled). An
// input that this chip does not bring out (CAPn.3 on timers 0 and 2, every
// CAP of timer 3) counts nothing, reported as a guest error.
//
// IR write-1-to-clear; the IR level drives the timer's VIC channel.
#pragma once

#include <array>
#include <cstdint>

#include "chip/model_util.hpp"
#include "chip/pads.hpp"
#include "core/clock_tree.hpp"
#include "core/interrupts.hpp"
#include "core/log.hpp"
#include "core/peripheral.hpp"
#include "core/time.hpp"

namespace sim {

class Timer : public Peripheral {
 public:
  struct Config {
    const char* name;    // "TIMER0"
    std::uint32_t base;  // where the bus maps it
    bool wide;           // 32-bit (timers 0/1) or 16-bit (timers 2/3)
    unsigned channel;    // VIC channel
    PinFunction mat[4];  // MATn.0-3 pin functions, Reserved where absent
    PinFunction cap[4];  // CAPn.0-3 pin functions, Reserved where absent
  };

  enum Reg : std::uint32_t {
    IR = 0x00,
    TCR = 0x04,
    TC = 0x08,
    PR = 0x0C,
    PC = 0x10,
    MCR = 0x14,
    MR0 = 0x18,
    MR1 = 0x1C,
    MR2 = 0x20,
    MR3 = 0x24,
    CCR = 0x28,
    CR0 = 0x2C,
    CR1 = 0x30,
    CR2 = 0x34,
    CR3 = 0x38,
    EMR = 0x3C,
    CTCR = 0x70,
    PWMCON = 0x74,
  };
  static constexpr std::uint32_t kTcrEnable = 1u << 0, kTcrReset = 1u << 1;
  // MCR bits of match register n: interrupt, reset, stop.
  static constexpr std::uint32_t mcr_interrupt(unsigned n) { return 1u << (3 * n); }
  static constexpr std::uint32_t mcr_reset(unsigned n) { return 2u << (3 * n); }
  static constexpr std::uint32_t mcr_stop(unsigned n) { return 4u << (3 * n); }

  Timer(const Config& config, Scheduler& sched, ClockTree& clocks, IrqSink& irq, Pads& pads,
        Log& log);
  ~Timer() override;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  std::string_view name() const override { return config_.name; }
  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
  void reset() override;
  ReadKind read_kind(std::uint32_t offset) const override {
    return offset == TC || offset == PC ? ReadKind::TimeVarying : ReadKind::Stable;
  }

 private:
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};

  struct Count {
    std::uint32_t tc, pc;
  };

  bool counting() const;
  std::uint64_t tick_at(Picos t) const;
  // TC/PC `ticks` PCLKs after the held state, and now. Reading the counter
  // must not change state: the core reads it at look-ahead times.
  Count advanced(std::uint64_t ticks) const;
  Count current() const;
  void settle();  // holds the current count as of now
  std::uint64_t ticks_to_increment() const;
  std::uint32_t tc_after(std::uint64_t increments) const;
  std::uint64_t increments_to(std::uint32_t value) const;
  bool match_matters(unsigned n) const;
  bool zero_matters() const;
  void schedule_next();
  void schedule_from_held();
  void on_match();
  void apply_matches(std::uint32_t value);
  bool counter_mode() const { return (ctcr_ & 3) != 0; }
  void on_cap_edge(unsigned input, bool level);
  void count_edge();
  void apply_emr_action(unsigned n);
  void drive_match_outputs();
  void on_clock_change();
  void update_irq();
  void check_counter_input();

  const Config config_;
  Scheduler& sched_;
  ClockTree& clocks_;
  IrqSink& irq_;
  Pads& pads_;
  Log& log_;
  const std::uint32_t mask_;  // 0xFFFFFFFF or 0xFFFF

  std::uint32_t ir_ = 0, tcr_ = 0, tc_ = 0, pr_ = 0, pc_ = 0, mcr_ = 0, ccr_ = 0, emr_ = 0;
  std::uint32_t ctcr_ = 0, pwmcon_ = 0;
  std::uint32_t pwm_level_ = 0;  // PWM output levels, bit n for MATn.n
  std::array<std::uint32_t, 4> mr_{};
  std::array<std::uint32_t, 4> cr_{};

  Picos epoch_ = 0;              // start of the current PCLK grid
  std::uint64_t base_tick_ = 0;  // tick (since epoch_) at which tc_/pc_ hold
  Scheduler::Id event_ = 0;
  std::uint64_t event_tick_ = 0;  // tick at which the scheduled match happens
  Scheduler::Id rebase_event_ = 0;
  ClockSubscription clock_sub_;
};

}  // namespace sim
