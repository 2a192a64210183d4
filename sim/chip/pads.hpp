// Port-0 pads: what the chip drives on each of the 32 nets, and the levels
// the port reads back.
//
// A pin's function comes from the pin connect block. In its GPIO function
// the pin is driven from the GPIO latch when IODIR makes it an output, else
// released. In a peripheral function it carries that function's output level
// if the model of that peripheral drives it (the UARTs' TXD, UART1's DTR and
// RTS, the timers' match outputs), and is released otherwise: input functions and peripherals that
// are not modelled leave the net to the board (the latter reported once, in
// verbose mode). P0.2 and P0.3 are open-drain in every function (a high is a
// release); P0.17/P0.18, where sources disagree, are push-pull unless
// set_open_drain() says otherwise.
//
// Reading: every pin reads its net level, whatever its function, except a
// pin in its analog-input function, which reads 0: the pad's digital
// receiver is switched off while the converter owns the pin. A peripheral
// input (RXD0) sees the level of its pin while the pin is given to it, and
// high (idle) otherwise; it may watch that level change.
//
// A peripheral may set an output late (a UART frame without an event per
// bit while nobody watches its pin): it gives a sync hook, run before the
// net or IOPIN is read and whenever something starts to watch the net
// (Nets' late edges), which brings the output's level up to now.
//
// The chip is one Nets driver, named "chip".
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/log.hpp"
#include "core/nets.hpp"

namespace sim {

enum class PinFunction : std::uint8_t {
  Gpio,
  Reserved,
  Txd0,
  Rxd0,
  Txd1,
  Rxd1,
  Rts1,
  Cts1,
  Dsr1,
  Dtr1,
  Dcd1,
  Ri1,
  Scl0,
  Sda0,
  Scl1,
  Sda1,
  Sck0,
  Miso0,
  Mosi0,
  Ssel0,
  Sck1,
  Miso1,
  Mosi1,
  Ssel1,
  Eint0,
  Eint1,
  Eint2,
  Mat0_0,
  Mat0_1,
  Mat0_2,
  Mat1_0,
  Mat1_1,
  Mat1_2,
  Mat1_3,
  Mat2_0,
  Mat2_1,
  Mat2_2,
  Mat3_0,
  Mat3_1,
  Mat3_2,
  Mat3_3,
  Cap0_0,
  Cap0_1,
  Cap0_2,
  Cap1_0,
  Cap1_1,
  Cap1_2,
  Cap1_3,
  Cap2_0,
  Cap2_1,
  Cap2_2,
  Ad0_0,
  Ad0_1,
  Ad0_2,
  Ad0_3,
  Ad0_4,
  Ad0_5,
  Ad0_6,
  Ad0_7,
  Trst,
  Tms,
  Tck,
  Tdi,
  Tdo,
  Count
};

// The function that PINSEL code `code` (0..3) gives pin `pin`.
PinFunction pin_function(unsigned pin, unsigned code);
std::string_view function_name(PinFunction f);

class Pads {
 public:
  static constexpr unsigned kPins = Nets::kPins;

  Pads(Nets& nets, Log& log);
  ~Pads();
  Pads(const Pads&) = delete;
  Pads& operator=(const Pads&) = delete;

  // A peripheral model announces the functions it implements: outputs it
  // drives (with their level at reset) and inputs it reads.
  void claim_output(PinFunction f, bool level);
  void claim_input(PinFunction f);
  // Level of input function `f` as its peripheral sees it, and a callback
  // for each change (one per function).
  bool input_level(PinFunction f) const;
  void watch_input(PinFunction f, std::function<void(bool level)> on_change);

  // From the pin connect block.
  void set_function(unsigned pin, PinFunction f);
  PinFunction function(unsigned pin) const { return function_[pin]; }
  // The pin that `f` can appear on is currently given to it.
  bool routed(PinFunction f) const;
  // The one pin `f` can appear on (kPins if none).
  static unsigned home(PinFunction f);

  // From the GPIO block: direction and output latch of all 32 pins.
  void set_gpio(std::uint32_t dir, std::uint32_t latch);

  // A peripheral's output level for one of its functions.
  void set_output(PinFunction f, bool level);
  // `sync` brings the level of output `f` up to now (see above).
  void set_late_output(PinFunction f, std::function<void()> sync);
  // Something other than the chip sees the net of output `f` as it changes
  // (false while the pin is not given to `f`: the output reaches nothing).
  bool output_watched(PinFunction f) const;

  // IOPIN/FIOPIN before any mask: net levels, analog pins 0.
  std::uint32_t levels() const {
    if (late_pins_) sync_late_pins();
    return levels_ & ~analog_;
  }

  void set_open_drain(unsigned pin, bool on);

  // Every pin back to GPIO input (the pin connect and GPIO reset values).
  void reset();

 private:
  struct Claim {
    bool output = false;
    bool input = false;
    bool level = true;
    bool reset_level = true;
    std::function<void(bool)> watcher;
    std::function<void()> sync;  // a late output's
  };

  void update(unsigned pin);
  void sync_late_pins() const;
  void on_pin_edge(unsigned pin, bool level);
  void notify_input(PinFunction f, bool before);
  void report_unmodelled(unsigned pin, PinFunction f);

  Nets& nets_;
  Log& log_;
  Nets::DriverId driver_;
  std::array<PinFunction, kPins> function_{};
  std::array<Claim, static_cast<std::size_t>(PinFunction::Count)> claims_{};
  std::array<Nets::ListenerId, kPins> listeners_{};
  std::uint32_t dir_ = 0, latch_ = 0;
  std::uint32_t levels_ = 0;  // net levels, kept current by edge listeners
  std::uint32_t analog_ = 0;  // pins in an analog-input function
  std::uint32_t open_drain_ = (1u << 2) | (1u << 3);
  std::uint32_t late_pins_ = 0;  // home pins of late outputs
};

}  // namespace sim
