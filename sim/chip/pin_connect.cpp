/*
 * Keeps the two PINSEL values and turns a write to either into a function change on Pads for each
 * pin whose two-bit code differs from before.
 */
#include "chip/pin_connect.hpp"

#include "chip/model_util.hpp"

namespace sim {

PinConnect::PinConnect(Pads& pads, Log& log) : pads_(pads), log_(log) {}

std::uint32_t PinConnect::read(std::uint32_t offset, unsigned) {
  switch (offset) {
    case PINSEL0: return pinsel_[0];
    case PINSEL1: return pinsel_[1];
  }
  log_.guest_error(reserved_access("pin connect", false, offset));
  return 0;
}

void PinConnect::write(std::uint32_t offset, std::uint32_t value, unsigned) {
  switch (offset) {
    case PINSEL0:
    case PINSEL1: {
      // Offset 4 gives index 1, and so first pin 16.
      const unsigned index = offset / 4;
      const std::uint32_t old_value = pinsel_[index];
      pinsel_[index] = value;
      apply(index * 16, old_value, value);
      return;
    }
  }
  log_.guest_error(reserved_access("pin connect", true, offset));
}

// Clearing the codes bypasses apply(), so Pads must be reset too or it would keep the old
// functions.
void PinConnect::reset() {
  pinsel_[0] = pinsel_[1] = 0;
  pads_.reset();
}

void PinConnect::apply(unsigned first_pin, std::uint32_t old_value, std::uint32_t value) {
  for (unsigned i = 0; i < 16; ++i) {
    const unsigned code = (value >> (2 * i)) & 3;
    // Pins whose code stays the same are skipped, so rewriting a value does not report a reserved
    // code again.
    if (code == ((old_value >> (2 * i)) & 3)) continue;
    const unsigned pin = first_pin + i;
    const PinFunction f = pin_function(pin, code);
    if (f == PinFunction::Reserved)
      log_.guest_error("PINSEL" + std::to_string(first_pin / 16) + " selects reserved code " +
                       std::to_string(code) + " for " + Nets::pin_name(pin) +
                       "; the pin is left undriven");
    pads_.set_function(pin, f);
  }
}

}  // namespace sim
