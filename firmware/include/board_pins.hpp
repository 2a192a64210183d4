// The board's pins at compile time: which port-0 pin each board pin number
// names, which pins carry the console and the boot loader's ISP request, and
// the pin-connect fields derived from them. C++ only, constants only: the
// run-time table gpioPinMap (velmora.h) and every hand-written mask in the
// firmware are built from, or checked against, this one table.
#pragma once

#include <stdint.h>

namespace board {

constexpr int kBoardPinCount = 24;

// Port-0 pin of each board pin number 0..23.
constexpr uint8_t kPortPinOf[kBoardPinCount] = {
    9,  8,  30, 21, 20, 29,  // 0..5
    4,  5,  6,  7,           // 6..9
    13,                      // 10  compass calibration line
    19,                      // 11  compass status line
    18, 17, 16, 15,          // 12..15
    22, 23, 24, 10, 11, 12,  // 16..21  analog channels 0..5
    25, 26,                  // 22..23  analog channels 6, 7
};

// Board pins 16..23 are the analog channels 0..7.
constexpr int kFirstAnalogPin = 16;
constexpr int kAnalogChannelCount = 8;

// Port-0 pins with a fixed job and no board pin number.
constexpr int kConsoleTxdPort = 0;   // P0.0 TXD0
constexpr int kConsoleRxdPort = 1;   // P0.1 RXD0
constexpr int kIspRequestPort = 14;  // P0.14, sampled by the boot loader after reset

constexpr uint32_t port_mask(int port_pin) {
  return 1u << port_pin;
}

// Pin mask of a board pin; 0 for a number outside 0..23.
constexpr uint32_t mask_of(int board_pin) {
  return board_pin >= 0 && board_pin < kBoardPinCount ? port_mask(kPortPinOf[board_pin]) : 0u;
}

// Every board pin's bit.
constexpr uint32_t all_board_pins() {
  uint32_t mask = 0;
  for (int pin = 0; pin < kBoardPinCount; ++pin) mask |= mask_of(pin);
  return mask;
}

// --- pin connect block: two bits per pin, P0.0-15 in PINSEL0, P0.16-31 in
// PINSEL1 --------------------------------------------------------------------
constexpr uint32_t kPinFunctionGpio = 0;
constexpr uint32_t kPinFunctionFirst = 1;  // TXD0 and RXD0 on P0.0 and P0.1
constexpr uint32_t kPinFunctionMatch = 2;  // a timer's match output, on every PWM pin
constexpr uint32_t kPinFunctionAnalog = 3;
constexpr uint32_t kPinFunctionField = 3;  // both bits of a pin's field

// 0 for PINSEL0, 1 for PINSEL1.
constexpr int pinsel_register_of(int port_pin) {
  return port_pin / 16;
}

// `function` placed in the field of `port_pin` within its PINSEL register.
constexpr uint32_t pinsel_field(int port_pin, uint32_t function) {
  return function << (2 * (port_pin % 16));
}

// Port pins of Timer1's match outputs MAT1.1, MAT1.2 and MAT1.3 (board pins
// 10, 11 and 4): the hardware PWM takes them with Timer1, and board
// initialisation gives them back with the millisecond clock.
constexpr int kTimer1MatchPorts[] = {13, 19, 20};

// Union of the analog-function fields of the analog channels whose pins sit
// in PINSEL`reg_index`.
constexpr uint32_t analog_pinsel(int reg_index) {
  uint32_t fields = 0;
  for (int ch = 0; ch < kAnalogChannelCount; ++ch) {
    const int port_pin = kPortPinOf[kFirstAnalogPin + ch];
    if (pinsel_register_of(port_pin) == reg_index) {
      fields |= pinsel_field(port_pin, kPinFunctionAnalog);
    }
  }
  return fields;
}

// No two board pins share a port pin, and none takes the console or the ISP
// request pin.
constexpr bool pins_are_distinct() {
  uint32_t seen = 0;
  for (int pin = 0; pin < kBoardPinCount; ++pin) {
    if (seen & mask_of(pin)) return false;
    seen |= mask_of(pin);
  }
  const uint32_t reserved =
      port_mask(kConsoleTxdPort) | port_mask(kConsoleRxdPort) | port_mask(kIspRequestPort);
  return (seen & reserved) == 0;
}
static_assert(pins_are_distinct(), "each board pin needs a port-0 pin of its own");

}  // namespace board
