// The LPC2103's peripherals, assembled, as the core sees them.
//
// The chip owns every peripheral model and tells the bus where each is
// mapped. The CPU side needs only the narrow interfaces of core/: the bus
// mappings, the interrupt controller and the system hooks. The board also
// reaches UART0's console side and the boot ROM's IAP and ISP settings.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "chip/rtc_calendar.hpp"
#include "core/clock_tree.hpp"
#include "core/interrupts.hpp"
#include "core/log.hpp"
#include "core/nets.hpp"
#include "core/peripheral.hpp"
#include "core/serial_format.hpp"
#include "core/system.hpp"
#include "core/time.hpp"

namespace sim {

struct ChipContext {
  Scheduler& sched;
  ClockTree& clocks;
  Nets& nets;
  Log& log;
};

// UART0's console side: the bytes it sends, and the line settings that a
// terminal sending to it over RXD0 must match.
class ConsolePort {
 public:
  virtual ~ConsolePort() = default;
  // Called at the end of each transmitted byte's stop bit.
  virtual void set_tx_listener(std::function<void(std::uint8_t)> listener) = 0;
  // One frame at the divisor programmed now (ten bit times for 8N1).
  virtual Picos char_time() const = 0;
  // The frame and rate programmed now: what a terminal set to match sends.
  virtual SerialFormat line_format() const = 0;
  // P0.1 is given to RXD0: frames on the pin reach the receiver.
  virtual bool receiving() const = 0;
};

// The boot ROM's IAP entry: called with r0 = command table, r1 = result table.
using IapHandler = std::function<void(std::uint32_t command, std::uint32_t result)>;

class Chip {
 public:
  using Mapping = BusMapping;

  explicit Chip(ChipContext& ctx);
  ~Chip();
  Chip(const Chip&) = delete;
  Chip& operator=(const Chip&) = delete;

  // Every decoded peripheral block (modelled or placeholder). Addresses not
  // covered here abort as on the chip.
  const std::vector<Mapping>& mappings() const;

  InterruptController& interrupts();
  SystemHooks& system();  // the CPU side's view: power control, memory map, boot ROM
  PowerControl& power();  // the system control block's part of it alone
  ConsolePort& console();
  MamSettings mam() const;
  // Installs the boot ROM's IAP command handler (nullptr: INVALID_COMMAND).
  void set_iap_handler(IapHandler handler);
  // Told after the boot ROM's programming commands changed flash.
  void on_flash_written(std::function<void()> fn);
  // The flash sectors the loaded program occupies (bit n: sector n): the
  // boot ROM reports erasing or programming them.
  void set_image_sectors(std::uint32_t mask);
  // Told of each change of port 0's direction register: the pins it made
  // outputs with their latch low, and the pin levels before it (the board's
  // I2C watchers find the statements' START conditions so).
  void on_gpio_direction(
      std::function<void(std::uint32_t pulled_low, std::uint32_t levels_before)> fn);
  // The rate the host's serial line is set to (0: unknown), for the ISP
  // loader's auto-baud.
  void set_host_rate(std::function<unsigned()> fn);
  bool in_isp() const;  // the boot loader is serving ISP on UART0

  // Time from enabling the PLL (or feeding it a new configuration) to
  // PLOCK; 200 us unless set.
  void set_pll_lock_time(Picos t);
  // Time from a wake-up event in power-down to the core running again (the
  // oscillator's start-up); 4096 clocks of the 20 MHz oscillator unless set.
  void set_oscillator_startup(Picos t);

  // The RTC's counters (a power-up time, or the time now), set
  // `into_second` into the current second.
  void set_rtc_time(const rtc::Counters& c, Picos into_second = 0);
  rtc::Counters rtc_time() const;

  void reset();  // hardware reset of every peripheral

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
