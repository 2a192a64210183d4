// The LPC2103's peripherals, wired together and mapped.
#include "chip/chip.hpp"

#include "chip/adc.hpp"
#include "chip/gpio.hpp"
#include "chip/pads.hpp"
#include "chip/pin_connect.hpp"
#include "chip/rtc.hpp"
#include "chip/scb.hpp"
#include "chip/timer.hpp"
#include "chip/uart.hpp"
#include "chip/unmodelled.hpp"
#include "chip/vic.hpp"

namespace sim {

namespace {
constexpr std::uint32_t kApbSlot = 0x4000;  // every APB peripheral decodes 16 KB
constexpr std::uint32_t kVicSize = 0x1000;
}  // namespace

// Owns the peripheral models and connects them: the timers, UART0, the RTC and the system control
// block all receive the one VIC as their interrupt sink. The scheduler, clocks, nets and log come
// from the context by reference and are not owned here.
struct Chip::Impl {
  explicit Impl(ChipContext& c)
      : pads(c.nets, c.log),
        vic(c.log),
        scb(c.sched, c.clocks, vic, c.log),
        pin_connect(pads, c.log),
        gpio(pads, c.log),
        timer0(Timer::kTimer0, c.sched, c.clocks, vic, pads, c.log),
        timer1(Timer::kTimer1, c.sched, c.clocks, vic, pads, c.log),
        timer2(Timer::kTimer2, c.sched, c.clocks, vic, pads, c.log),
        timer3(Timer::kTimer3, c.sched, c.clocks, vic, pads, c.log),
        uart0(c.sched, c.clocks, vic, pads, c.log),
        rtc(c.sched, c.clocks, vic, c.log),
        adc(pads, c.log),
        wdt("WDT", c.log),
        uart1("UART1", c.log),
        i2c0("I2C0", c.log),
        spi0("SPI0", c.log),
        ssp("SSP", c.log),
        i2c1("I2C1", c.log) {
    // The callback captures `this` and the map below stores pointers to members, so an Impl must
    // stay at one address. Chip holds it through a unique_ptr and cannot be copied.
    scb.on_gpio_select([this](bool fast) { gpio.select_fast(fast); });
    // The GPIO model appears twice, with its legacy registers in an APB slot and its fast ones
    // outside. The last field is true for the APB slots and false for the fast GPIO and the VIC.
    maps = {
        {0xE0000000, kApbSlot, &wdt, true},
        {Timer::kBase0, kApbSlot, &timer0, true},
        {Timer::kBase1, kApbSlot, &timer1, true},
        {Uart::kBase0, kApbSlot, &uart0, true},
        {0xE0010000, kApbSlot, &uart1, true},
        {0xE001C000, kApbSlot, &i2c0, true},
        {0xE0020000, kApbSlot, &spi0, true},
        {Rtc::kBase, kApbSlot, &rtc, true},
        {Gpio::kLegacyBase, kApbSlot, &gpio.legacy(), true},
        {PinConnect::kBase, kApbSlot, &pin_connect, true},
        {Adc::kBase, kApbSlot, &adc, true},
        {0xE005C000, kApbSlot, &i2c1, true},
        {0xE0068000, kApbSlot, &ssp, true},
        {Timer::kBase2, kApbSlot, &timer2, true},
        {Timer::kBase3, kApbSlot, &timer3, true},
        {SystemControl::kBase, kApbSlot, &scb, true},
        {Gpio::kFastBase, 0x4000, &gpio.fast(), false},
        {Vic::kBase, kVicSize, &vic, false},
    };
  }

  // Resets the modelled blocks only: the placeholders are left out, and so are the context's
  // clocks and nets.
  void reset() {
    pin_connect.reset();
    gpio.reset();
    scb.reset();
    vic.reset();
    for (Timer* t : {&timer0, &timer1, &timer2, &timer3}) t->reset();
    uart0.reset();
    rtc.reset();
    adc.reset();
  }

  // Members are constructed in this order, so the pads and the VIC come before the models that are
  // given references to them.
  Pads pads;
  Vic vic;
  SystemControl scb;
  PinConnect pin_connect;
  Gpio gpio;
  Timer timer0, timer1, timer2, timer3;
  Uart uart0;
  Rtc rtc;
  Adc adc;
  Unmodelled wdt, uart1, i2c0, spi0, ssp, i2c1;
  std::vector<Mapping> maps;
};

Chip::Chip(ChipContext& ctx) : impl_(std::make_unique<Impl>(ctx)) {}
// Defaulted here because the unique_ptr needs the complete Impl to delete it.
Chip::~Chip() = default;

// The list is filled once in the constructor, so the reference stays valid as long as the chip
// does.
const std::vector<Chip::Mapping>& Chip::mappings() const {
  return impl_->maps;
}
InterruptController& Chip::interrupts() {
  return impl_->vic;
}
// This is the same object that is mapped as the system control registers, so both views share one
// state.
PowerControl& Chip::power() {
  return impl_->scb;
}
ConsolePort& Chip::console() {
  return impl_->uart0;
}
MamSettings Chip::mam() const {
  return impl_->scb.mam();
}
void Chip::set_pll_lock_time(Picos t) {
  impl_->scb.set_lock_time(t);
}
void Chip::set_rtc_time(const rtc::Counters& c, Picos into_second) {
  impl_->rtc.set_time(c, into_second);
}
rtc::Counters Chip::rtc_time() const {
  return impl_->rtc.time();
}
void Chip::reset() {
  impl_->reset();
}

}  // namespace sim
