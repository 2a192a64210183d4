// A/D converter: 10-bit successive approximation, 8 inputs AD0.0-7 (its
// pins and VIC channel from its configuration).
//
// A software start (START = 001, BURST = 0) converts the lowest channel
// selected in SEL once; BURST = 1 converts the selected channels in turn,
// lowest first, for as long as BURST stays set. A conversion takes the CLKS
// number of converter clocks (11 for 10 bits down to 4 for 3 bits) at
// PCLK / (CLKDIV + 1), and needs PDN = 1 (a start while powered down is a
// guest error and converts nothing). The input is sampled when the
// conversion starts: RESULT = floor(V / 3.3 V x 1024), clamped to 0..1023,
// keeping the CLKS number of bits, in bits 15..6 of AD0DRn and AD0GDR (with
// CHN in GDR bits 26..24). A result that lands on a DONE nobody read sets
// OVERRUN. Reading AD0DRn clears its DONE and OVERRUN, reading AD0GDR clears
// the global DONE and OVERRUN, writing AD0CR clears the global DONE.
// AD0STAT shows the DONE and OVERRUN copies and ADINT; the interrupt (VIC
// 18) is the DONE of any channel enabled in AD0INTEN, or the global DONE
// with ADGINTEN (bit 8, set at reset).
//
// Choice for a channel whose pin is not in its analog function (PINSEL code
// 11): the converter's input is not connected to the pin, so the result is
// 0, and the first such conversion of each channel is reported as a guest
// error. START codes 010-111 (conversion on a pin or match edge) are reported
// as not modelled and start nothing. The reference is VDDA = 3.3 V.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "chip/pads.hpp"
#include "core/clock_tree.hpp"
#include "core/interrupts.hpp"
#include "core/log.hpp"
#include "core/peripheral.hpp"
#include "core/time.hpp"

namespace sim {

class Adc : public Peripheral {
 public:
  // The voltage on port-0 pin `pin` now.
  using VoltageProbe = std::function<double(unsigned pin)>;

  struct Config {
    const char* name;       // "ADC"
    std::uint32_t base;     // where the bus maps it
    unsigned channel;       // VIC channel
    PinFunction inputs[8];  // AD0.0-7 pin functions
  };
  static constexpr double kReferenceVolts = 3.3;

  enum Reg : std::uint32_t {
    AD0CR = 0x00,
    AD0GDR = 0x04,
    AD0INTEN = 0x0C,
    AD0DR0 = 0x10,
    AD0DR7 = 0x2C,
    AD0STAT = 0x30,
  };
  static constexpr std::uint32_t kCrMask = 0x0F2FFFFF;  // SEL..EDGE, reserved bits clear
  static constexpr std::uint32_t kCrBurst = 1u << 16, kCrPdn = 1u << 21;
  static constexpr std::uint32_t kDone = 1u << 31, kOverrun = 1u << 30;

  Adc(const Config& config, Scheduler& sched, ClockTree& clocks, IrqSink& irq, Pads& pads,
      VoltageProbe probe, Log& log);
  ~Adc() override;
  Adc(const Adc&) = delete;
  Adc& operator=(const Adc&) = delete;

  std::string_view name() const override { return config_.name; }
  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
  void reset() override;
  ReadKind read_kind(std::uint32_t offset) const override {
    return offset == AD0GDR || (offset >= AD0DR0 && offset <= AD0DR7) ? ReadKind::SideEffect
                                                                      : ReadKind::Stable;
  }

  // The result a conversion of `volts` gives with `bits` of resolution, as it
  // appears in bits 15..6.
  static std::uint32_t result_of(double volts, unsigned bits);

 private:
  void start(unsigned channel);
  void finish();
  unsigned next_burst_channel(unsigned after) const;
  Picos conversion_time() const;
  unsigned bits() const;
  bool irq_level() const;
  void update_irq();

  const Config config_;
  Scheduler& sched_;
  ClockTree& clocks_;
  IrqSink& irq_;
  Pads& pads_;
  VoltageProbe probe_;
  Log& log_;

  std::uint32_t cr_ = 1, gdr_ = 0, inten_ = 0x100;
  std::array<std::uint32_t, 8> dr_{};
  Scheduler::Id event_ = 0;
  unsigned converting_ = 0;    // channel of the conversion under way
  std::uint32_t sampled_ = 0;  // its result, taken at the start
  std::uint8_t reported_ = 0;  // channels converted off their analog pin, reported
};

}  // namespace sim
