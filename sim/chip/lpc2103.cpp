// The LPC2103: its peripheral models built from their configurations,
// mapped where the chip decodes them and wired to the VIC and the pads. A
// second instance of a model is one more configuration and one more line
// in the map.
#include <algorithm>

#include "chip/adc.hpp"
#include "chip/bootrom.hpp"
#include "chip/chip.hpp"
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
constexpr std::uint32_t kFastGpioSize = 0x4000;

const Timer::Config* const kTimers[] = {&Timer::kTimer0, &Timer::kTimer1, &Timer::kTimer2,
                                        &Timer::kTimer3};
const Uart::Config* const kUarts[] = {&Uart::kUart0};

// Decoded APB slots whose peripheral is not modelled yet.
struct Placeholder {
  const char* name;
  std::uint32_t base;
};
constexpr Placeholder kPlaceholders[] = {
    {"WDT", 0xE0000000},  {"UART1", 0xE0010000}, {"I2C0", 0xE001C000},
    {"SPI0", 0xE0020000}, {"I2C1", 0xE005C000},  {"SSP", 0xE0068000},
};

}  // namespace

// The system hooks of the CPU side: the system control block and the boot ROM.
class Lpc2103System : public SystemHooks {
 public:
  Lpc2103System(SystemControl& scb, BootRom& boot) : scb_(scb), boot_(boot) {}
  unsigned memmap() const override { return scb_.memmap(); }
  bool idle_requested() const override { return scb_.idle_requested(); }
  void core_stopped() override { scb_.core_stopped(); }
  bool wake(bool interrupt) override { return scb_.wake(interrupt); }
  MamSettings mam() const override { return scb_.mam(); }
  void set_memory_listener(std::function<void()> listener) override {
    scb_.on_memory_config(std::move(listener));
  }
  bool boot(MemoryPort& mem) override { return boot_.boot(mem); }
  void iap(std::uint32_t command, std::uint32_t result, MemoryPort& mem) override {
    boot_.iap(command, result, mem);
  }

 private:
  SystemControl& scb_;
  BootRom& boot_;
};

// The request lines that can wake the chip from power-down reach the VIC
// through here, so that the system control block sees them as well.
class WakeLines : public IrqSink {
 public:
  WakeLines(IrqSink& vic, SystemControl& scb) : vic_(vic), scb_(scb) {}
  void set_source(unsigned channel, bool level) override {
    vic_.set_source(channel, level);
    scb_.wake_line(channel, level);
  }

 private:
  IrqSink& vic_;
  SystemControl& scb_;
};

struct Chip::Impl {
  explicit Impl(ChipContext& c)
      : pads(c.nets, c.log),
        vic(c.log),
        scb(c.sched, c.clocks, vic, c.log),
        pin_connect(pads, c.log),
        gpio(pads, c.log),
        uarts(make_uarts(c)),
        boot(BootRom::kLpc2103, c.sched, c.nets, scb, c.clocks, *uarts.front(), pin_connect, c.log),
        system(scb, boot),
        wake_lines(vic, scb),
        rtc(c.sched, c.clocks, wake_lines, c.log),
        adc(
            Adc::kAdc0, c.sched, c.clocks, vic, pads,
            [&nets = c.nets](unsigned pin) { return nets.voltage(pin); }, c.log) {
    scb.on_gpio_select([this](bool fast) { gpio.select_fast(fast); });
    for (const Timer::Config* t : kTimers)
      timers.push_back(std::make_unique<Timer>(*t, c.sched, c.clocks, vic, pads, c.log));
    for (const Placeholder& p : kPlaceholders)
      placeholders.push_back(std::make_unique<Unmodelled>(p.name, c.log));
    map_all();
  }

  std::vector<std::unique_ptr<Uart>> make_uarts(ChipContext& c) {
    std::vector<std::unique_ptr<Uart>> made;
    for (const Uart::Config* u : kUarts)
      made.push_back(std::make_unique<Uart>(*u, c.sched, c.clocks, vic, pads, c.log));
    return made;
  }

  void map_all() {
    for (std::size_t i = 0; i < timers.size(); ++i)
      maps.push_back({kTimers[i]->base, kApbSlot, timers[i].get(), true});
    for (std::size_t i = 0; i < uarts.size(); ++i)
      maps.push_back({kUarts[i]->base, kApbSlot, uarts[i].get(), true});
    for (std::size_t i = 0; i < placeholders.size(); ++i)
      maps.push_back({kPlaceholders[i].base, kApbSlot, placeholders[i].get(), true});
    maps.push_back({Rtc::kBase, kApbSlot, &rtc, true});
    maps.push_back({Gpio::kLegacyBase, kApbSlot, &gpio.legacy(), true});
    maps.push_back({PinConnect::kBase, kApbSlot, &pin_connect, true});
    maps.push_back({Adc::kAdc0.base, kApbSlot, &adc, true});
    maps.push_back({SystemControl::kBase, kApbSlot, &scb, true});
    maps.push_back({Gpio::kFastBase, kFastGpioSize, &gpio.fast(), false});
    maps.push_back({Vic::kBase, kVicSize, &vic, false});
    std::sort(maps.begin(), maps.end(),
              [](const Mapping& a, const Mapping& b) { return a.base < b.base; });
  }

  void reset() {
    pin_connect.reset();
    gpio.reset();
    scb.reset();
    vic.reset();
    for (auto& t : timers) t->reset();
    for (auto& u : uarts) u->reset();
    rtc.reset();
    adc.reset();
    boot.reset();
  }

  Pads pads;
  Vic vic;
  SystemControl scb;
  PinConnect pin_connect;
  Gpio gpio;
  std::vector<std::unique_ptr<Timer>> timers;
  std::vector<std::unique_ptr<Uart>> uarts;  // the first is UART0, the ISP loader's
  BootRom boot;
  Lpc2103System system;
  WakeLines wake_lines;
  Rtc rtc;
  Adc adc;
  std::vector<std::unique_ptr<Unmodelled>> placeholders;
  std::vector<Mapping> maps;
};

Chip::Chip(ChipContext& ctx) : impl_(std::make_unique<Impl>(ctx)) {}
Chip::~Chip() = default;

const std::vector<Chip::Mapping>& Chip::mappings() const {
  return impl_->maps;
}
InterruptController& Chip::interrupts() {
  return impl_->vic;
}
SystemHooks& Chip::system() {
  return impl_->system;
}
PowerControl& Chip::power() {
  return impl_->scb;
}
ConsolePort& Chip::console() {
  return *impl_->uarts.front();
}
MamSettings Chip::mam() const {
  return impl_->scb.mam();
}
void Chip::set_iap_handler(IapHandler handler) {
  impl_->boot.set_iap_handler(std::move(handler));
}
void Chip::on_flash_written(std::function<void()> fn) {
  impl_->boot.on_flash_written(std::move(fn));
}
void Chip::on_gpio_direction(
    std::function<void(std::uint32_t pulled_low, std::uint32_t levels_before)> fn) {
  impl_->gpio.on_direction_change(std::move(fn));
}
void Chip::set_host_rate(std::function<unsigned()> fn) {
  impl_->boot.set_host_rate(std::move(fn));
}
bool Chip::in_isp() const {
  return impl_->boot.in_isp();
}
void Chip::set_image_sectors(std::uint32_t mask) {
  impl_->boot.set_image_sectors(mask);
}
void Chip::set_pll_lock_time(Picos t) {
  impl_->scb.set_lock_time(t);
}
void Chip::set_oscillator_startup(Picos t) {
  impl_->scb.set_oscillator_startup(t);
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
