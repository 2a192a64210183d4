// The LPC2103: one peripheral model per row of its device table
// (lpc2103_map.hpp), each built from its row's configuration, mapped where
// the row says and wired to the VIC and the pads. A second instance of a
// model is one more row.
#include <algorithm>
#include <string_view>

#include "chip/adc.hpp"
#include "chip/bootrom.hpp"
#include "chip/chip.hpp"
#include "chip/gpio.hpp"
#include "chip/lpc2103_map.hpp"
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

using lpc2103::Device;
using lpc2103::kDevices;
using lpc2103::Kind;

// The model of the named instance among `models`.
template <typename Model>
Model* named(const std::vector<std::unique_ptr<Model>>& models, std::string_view name) {
  // Scans in order and compares by name. A name without a model gives nullptr, so a caller that
  // dereferences the result depends on the device table having that row.
  for (const auto& m : models)
    if (m->name() == name) return m.get();
  return nullptr;
}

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
  // The listener moves into the system control block, because that block owns both the MEMMAP
  // value and the MAM settings returned by the methods above.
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
  // The VIC gets the level before the system control block does, so the request already stands at
  // the VIC when wake_line runs.
  void set_source(unsigned channel, bool level) override {
    vic_.set_source(channel, level);
    scb_.wake_line(channel, level);
  }

 private:
  IrqSink& vic_;
  SystemControl& scb_;
};

// Members are built in the order they are declared below, whatever the order of the initialiser
// list, and several take references to earlier ones: scb needs vic, boot needs uarts and
// pin_connect, rtc needs wake_lines. Moving a declaration can therefore hand a constructor an
// object that does not exist yet.
struct Chip::Impl {
  explicit Impl(ChipContext& c)
      : pads(c.nets, c.log),
        vic(c.log),
        scb(lpc2103::system_control_config(lpc2103::device("system control")), c.sched, c.clocks,
            vic, c.log),
        pin_connect(pads, c.log),
        gpio(pads, c.log),
        uarts(make_uarts(c)),
        boot(BootRom::kLpc2103, c.sched, c.nets, scb, c.clocks, *named(uarts, "UART0"), pin_connect,
             c.log),
        system(scb, boot),
        wake_lines(vic, scb),
        rtc(lpc2103::device("RTC").channel, c.sched, c.clocks, wake_lines, c.log),
        adc(
            lpc2103::adc_config(lpc2103::device("ADC")), c.sched, c.clocks, vic, pads,
            [&nets = c.nets](unsigned pin) { return nets.voltage(pin); }, c.log) {
    // The lambda keeps this, so an Impl must stay at one address; Chip holds it through a
    // unique_ptr.
    scb.on_gpio_select([this](bool fast) { gpio.select_fast(fast); });
    // Timers and placeholders are made here, in a pass of their own, because the mapping pass
    // below looks every model up by name and would store nullptr for one not built yet.
    for (const Device& d : kDevices) {
      if (d.kind == Kind::Timer32 || d.kind == Kind::Timer16)
        timers.push_back(
            std::make_unique<Timer>(lpc2103::timer_config(d), c.sched, c.clocks, vic, pads, c.log));
      if (d.kind == Kind::Unmodelled)
        placeholders.push_back(std::make_unique<Unmodelled>(d.name, c.log));
    }
    for (const Device& d : kDevices)
      maps.push_back({d.base, d.size, model_of(d), d.bus == lpc2103::Bus::Apb});
    // The table is not in address order: fast GPIO at 0x3FFFC000 stands near its end but becomes
    // the first mapping here.
    std::sort(maps.begin(), maps.end(),
              [](const Mapping& a, const Mapping& b) { return a.base < b.base; });
  }

  // Runs from the initialiser list while Impl is half built, so it may use only members declared
  // before uarts; vic and pads are.
  std::vector<std::unique_ptr<Uart>> make_uarts(ChipContext& c) {
    std::vector<std::unique_ptr<Uart>> made;
    for (const Device& d : kDevices)
      if (d.kind == Kind::Uart)
        made.push_back(
            std::make_unique<Uart>(lpc2103::uart_config(d), c.sched, c.clocks, vic, pads, c.log));
    return made;
  }

  // Returns a pointer that Impl keeps owning. Both timer kinds share one vector, since their width
  // is part of each timer's configuration, and the legacy and fast GPIO rows resolve to two
  // register views of the one gpio object.
  Peripheral* model_of(const Device& d) {
    switch (d.kind) {
      case Kind::Unmodelled: return named(placeholders, d.name);
      case Kind::Timer32:
      case Kind::Timer16: return named(timers, d.name);
      case Kind::Uart: return named(uarts, d.name);
      case Kind::Rtc: return &rtc;
      case Kind::Gpio: return &gpio.legacy();
      case Kind::FastGpio: return &gpio.fast();
      case Kind::PinConnect: return &pin_connect;
      case Kind::Adc: return &adc;
      case Kind::SystemControl: return &scb;
      case Kind::Vic: return &vic;
    }
    return nullptr;
  }

  // The boot ROM is reset last, after the UART, pin connect and system control models it was built
  // on. The wrappers system and wake_lines hold only references, so they have nothing to reset.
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
  std::vector<std::unique_ptr<Uart>> uarts;  // UART0 is the console and the ISP loader's
  BootRom boot;
  Lpc2103System system;
  // Only the RTC is built with this sink; the timers, UARTs and ADC raise their requests on vic
  // directly.
  WakeLines wake_lines;
  Rtc rtc;
  Adc adc;
  std::vector<std::unique_ptr<Unmodelled>> placeholders;
  // Sorted by base address; the model pointers are valid as long as this Impl.
  std::vector<Mapping> maps;
};

Chip::Chip(ChipContext& ctx) : impl_(std::make_unique<Impl>(ctx)) {}
// Defaulted here rather than in the header because unique_ptr needs the complete Impl type to
// delete it.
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
  // The dereference relies on the UART0 row of the device table, from which make_uarts builds the
  // model.
  return *named(impl_->uarts, "UART0");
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
