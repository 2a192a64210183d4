// Real-time clock (0xE0024000), as registers only for now.
//
// Every register stores and reads back within its field width; CTC and
// CTIME0-2 are read-only (writes are guest errors, ignored), CTIME0-2 being
// the consolidated view of the time counters. ILR is write-1-to-clear and
// drives VIC channel 13. Not modelled yet: counting, increment and alarm
// interrupts (reported once when CCR.CLKEN is set); the time therefore
// stands still.
// Reset: the control registers (ILR, CCR, CIIR, AMR, PREINT, PREFRAC) go to
// 0; the time and alarm registers keep their values, as the RTC keeps time
// across a reset (power-up values are random on the chip: 0 here).
#pragma once

#include <array>
#include <cstdint>

#include "core/interrupts.hpp"
#include "core/log.hpp"
#include "core/peripheral.hpp"

namespace sim {

class Rtc : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0xE0024000;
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
  static constexpr std::uint32_t kCcrClkEn = 1u << 0;

  Rtc(IrqSink& irq, Log& log);

  std::string_view name() const override { return "RTC"; }
  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
  void reset() override;
  ReadKind read_kind(std::uint32_t) const override { return ReadKind::Stable; }

 private:
  // SEC..YEAR in order, then ALSEC..ALYEAR.
  std::uint32_t* field(std::uint32_t offset);
  void update_irq();

  IrqSink& irq_;
  Log& log_;
  std::uint32_t ilr_ = 0, ccr_ = 0, ciir_ = 0, amr_ = 0, preint_ = 0, prefrac_ = 0;
  std::array<std::uint32_t, 8> time_{}, alarm_{};
};

}  // namespace sim
