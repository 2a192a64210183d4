// Real-time clock.
//
// Counting is computed, never ticked: the counters and the clock tick
// counter (CTC) are kept as of one instant and worked out for any later one.
// The 15-bit CTC counts 32,768 ticks per second and each wrap is one tick of
// the seconds counter; the counters then roll over as rtc_calendar.hpp
// describes. The clock source (CCR.CLKSRC): the 32.768 kHz oscillator
// (bit 4 set), which runs whatever the rest of the chip does, or the PCLK
// prescaler, where one second is (PREINT + 1) x 32768 + PREFRAC PCLKs and
// which stops with PCLK. CCR.CLKEN = 0 stops counting; CCR.CTCRST holds the
// CTC at 0. CTC reads in bits 15:1 (a sibling manual's layout); CTIME0-2 are
// the consolidated views. Time and alarm registers store what is written,
// within their widths, without renormalising anything.
//
// Interrupts (ILR, write 1 to clear; both flags drive VIC channel 13):
// RTCCIF when a field selected in CIIR increments, RTCALF when a tick brings
// the counters to the alarm under AMR (reading chosen: compared as the
// counters change, so writing an alarm equal to the current time does not
// set the flag). Only the next such tick is scheduled as an event, and
// searches look two years ahead at most, then look again.
//
// Reset changes nothing: the RTC has its own oscillator, and its counters,
// alarm and control registers keep counting and holding across a board
// reset. The power-up time is set from outside (set_time: the host's clock
// or a --rtc date).
#pragma once

#include <cstdint>

#include "chip/model_util.hpp"
#include "chip/rtc_calendar.hpp"
#include "core/clock_tree.hpp"
#include "core/interrupts.hpp"
#include "core/log.hpp"
#include "core/peripheral.hpp"
#include "core/time.hpp"

namespace sim {

class Rtc : public Peripheral {
 public:
  enum Reg : std::uint32_t {
    ILR = 0x00,
    CTC = 0x04,
    CCR = 0x08,
    CIIR = 0x0C,
    AMR = 0x10,
    CTIME0 = 0x14,
    CTIME1 = 0x18,
    CTIME2 = 0x1C,
    SEC = 0x20,
    MIN = 0x24,
    HOUR = 0x28,
    DOM = 0x2C,
    DOW = 0x30,
    DOY = 0x34,
    MONTH = 0x38,
    YEAR = 0x3C,
    ALSEC = 0x60,
    ALMIN = 0x64,
    ALHOUR = 0x68,
    ALDOM = 0x6C,
    ALDOW = 0x70,
    ALDOY = 0x74,
    ALMON = 0x78,
    ALYEAR = 0x7C,
    PREINT = 0x80,
    PREFRAC = 0x84,
  };
  static constexpr std::uint32_t kIlrCif = 1u << 0, kIlrAlf = 1u << 1;
  static constexpr std::uint32_t kCcrClkEn = 1u << 0, kCcrCtcRst = 1u << 1, kCcrClkSrc32k = 1u << 4;
  static constexpr std::uint32_t kTicksPerSecond = 32768;

  // `channel`: the VIC channel its ILR flags drive.
  Rtc(unsigned channel, Scheduler& sched, ClockTree& clocks, IrqSink& irq, Log& log);
  ~Rtc() override;
  Rtc(const Rtc&) = delete;
  Rtc& operator=(const Rtc&) = delete;

  std::string_view name() const override { return "RTC"; }
  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
  void reset() override {}
  ReadKind read_kind(std::uint32_t offset) const override;

  // Sets the counters (a power-up time), `into_second` of simulated time
  // into the current second (0: the CTC starts the second now).
  void set_time(const rtc::Counters& c, Picos into_second = 0);
  rtc::Counters time() const;

 private:
  // Ticks of the CTC per second of simulated time, as a ratio: 32768 / 1 s
  // from the oscillator, 32768 x PCLK / ((PREINT + 1) x 32768 + PREFRAC)
  // from the prescaler. Zero when nothing counts.
  struct Rate {
    Wide ticks, per_picos;
  };
  Rate rate() const;
  // CTC ticks since the anchor (whole ticks), and the picoseconds of ticks.
  std::uint64_t ticks_since_anchor(Picos now) const;
  Picos time_of_tick(std::uint64_t ticks) const;
  // The counters and CTC now, without moving the anchor.
  void current(rtc::Counters& c, std::uint32_t& ctc) const;
  void settle();
  void schedule_next();
  void on_event();
  void on_clock_change();
  void update_irq();
  std::uint32_t* field(std::uint32_t offset);

  const unsigned channel_;
  Scheduler& sched_;
  ClockTree& clocks_;
  IrqSink& irq_;
  Log& log_;
  ClockSubscription clock_sub_;
  Scheduler::Id event_ = 0;

  // As of anchor_: counters, CTC.
  Picos anchor_ = 0;
  rtc::Counters time_{};
  std::uint32_t ctc_ = 0;
  rtc::Counters alarm_{};
  std::uint32_t ilr_ = 0, ccr_ = 0, ciir_ = 0, amr_ = 0, preint_ = 0, prefrac_ = 0;
};

}  // namespace sim
