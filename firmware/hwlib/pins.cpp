// Pin statements: HIGH, LOW, TOGGLE, INPUT and IN on one board pin
// (statement library, ARM state).
#include "hwlib/pins.h"

#include "board_pins.hpp"
#include "lpc2103.hpp"
#include "statement_io.hpp"

using lpc::PINSEL0;
using lpc::PINSEL1;
using lpc::reg;

namespace {

// Gives board pin `pin` (0..23: callers have checked its mask) to GPIO: one
// read of its pin-select register, and a write only when another function
// had the pin. The port pin comes from the board's table (24 bytes in
// flash); its register and field follow from it.
void claim_for_gpio(int pin) {
  const int port_pin = board::kPortPinOf[pin];
  const uint32_t pinsel = board::pinsel_register_of(port_pin) == 0 ? PINSEL0 : PINSEL1;
  const uint32_t field = board::pinsel_field(port_pin, board::kPinFunctionField);
  const uint32_t value = reg(pinsel);
  if ((value & field) != 0) reg(pinsel) = value & ~field;
}

// The latch is set first, so that an input pin turns into an output at its
// new level.
void drive(int pin, bool high) {
  const uint32_t mask = hwlib::pin(pin);
  if (mask == 0) return;
  if (high) {
    hwlib::drive_high(mask);
  } else {
    hwlib::drive_low(mask);
  }
  claim_for_gpio(pin);
  hwlib::make_output(mask);
}

}  // namespace

extern "C" {

void HIGH(int pin) {
  drive(pin, true);
}

void LOW(int pin) {
  drive(pin, false);
}

void TOGGLE(int pin) {
  const uint32_t mask = hwlib::pin(pin);
  if (mask == 0) return;
  drive(pin, hwlib::latched(mask) == 0);
}

// Direction first: a pin that a timer drove must not drive its latch as a
// GPIO output on its way to becoming an input.
void INPUT(int pin) {
  const uint32_t mask = hwlib::pin(pin);
  if (mask == 0) return;
  hwlib::make_input(mask);
  claim_for_gpio(pin);
}

int IN(int pin) {
  return hwlib::is_high(hwlib::pin(pin)) ? 1 : 0;
}

}  // extern "C"
