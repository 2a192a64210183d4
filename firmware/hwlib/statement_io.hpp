// The ground every statement family stands on (internal, ARM-state users):
// the microsecond clock, board pin lookup, the GPIO register helpers and IRQ
// masking. Everything here is inline and makes exactly the register accesses
// its name says, one volatile access each, so a statement written with these
// helpers makes the accesses in the order its source names them and compiles
// to the same code as with bare register accesses. Each helper is forced
// inline: at -Os GCC would otherwise make an out-of-line copy of one used
// many times, and a call between two line changes would stretch the
// waveform.
#pragma once

#include <stdint.h>

#include "isr.h"
#include "lpc2103.hpp"
#include "velmora.h"

namespace hwlib {

// --- time base: Timer0's T0TC, one count per microsecond -------------------

[[gnu::always_inline]] inline uint32_t micros() {
  return lpc::reg(lpc::T0TC);
}

// Microseconds since the reading `from`; the unsigned difference makes the
// counter's wrap harmless for any interval below 2^32 us.
[[gnu::always_inline]] inline uint32_t micros_since(uint32_t from) {
  return micros() - from;
}

// Polls until `limit` microseconds have passed since the reading `from`.
[[gnu::always_inline]] inline void wait_until(uint32_t from, uint32_t limit) {
  while (micros_since(from) < limit) {
  }
}

// Takes a reading and polls until `us` microseconds have passed since it.
[[gnu::always_inline]] inline void wait_micros(uint32_t us) {
  wait_until(micros(), us);
}

// --- board pins ----------------------------------------------------------------

// Pin mask of board pin `pin` from gpioPinMap, 0 outside 0..23 (then every
// helper below touches no pin and a level reads low).
[[gnu::always_inline]] inline uint32_t pin(int board_pin) {
  return pin_mask(board_pin);
}

// IODIR read-modify-writes: one read, then one write.
[[gnu::always_inline]] inline void make_output(uint32_t mask) {
  lpc::reg(lpc::IODIR) = lpc::reg(lpc::IODIR) | mask;
}
[[gnu::always_inline]] inline void make_input(uint32_t mask) {
  lpc::reg(lpc::IODIR) = lpc::reg(lpc::IODIR) & ~mask;
}

// One write each.
[[gnu::always_inline]] inline void drive_high(uint32_t mask) {
  lpc::reg(lpc::IOSET) = mask;
}
[[gnu::always_inline]] inline void drive_low(uint32_t mask) {
  lpc::reg(lpc::IOCLR) = mask;
}

// One IOSET read: the pin's bit of the output latch (what it drives, or
// would drive as an output), whatever the level on the pin.
[[gnu::always_inline]] inline uint32_t latched(uint32_t mask) {
  return lpc::reg(lpc::IOSET) & mask;
}

// One IOPIN read: the pin's bit, or whether it is set.
[[gnu::always_inline]] inline uint32_t level(uint32_t mask) {
  return lpc::reg(lpc::IOPIN) & mask;
}
[[gnu::always_inline]] inline bool is_high(uint32_t mask) {
  return level(mask) != 0;
}

// Open-drain lines (I2C, 1-Wire): the output latch is held low and the line
// is moved through IODIR alone, so it is either pulled low or left to the
// bus's pull-up, never driven high.
[[gnu::always_inline]] inline void open_drain_prepare(uint32_t mask) {
  drive_low(mask);
}
[[gnu::always_inline]] inline void open_drain_low(uint32_t mask) {
  make_output(mask);
}
[[gnu::always_inline]] inline void open_drain_release(uint32_t mask) {
  make_input(mask);
}

// --- interrupt masking ------------------------------------------------------------

// IRQ masked for the lifetime of the object (disableIRQ on construction,
// restoreIRQ of the saved CPSR on destruction), so a statement that must not
// be stretched by the console's interrupt cannot leave IRQ masked on any
// return path. Nested guards leave IRQ masked until the outermost ends.
class IrqMasked {
 public:
  [[gnu::always_inline]] inline IrqMasked() : saved_(disableIRQ()) {}
  [[gnu::always_inline]] inline ~IrqMasked() { restoreIRQ(saved_); }
  IrqMasked(const IrqMasked&) = delete;
  IrqMasked& operator=(const IrqMasked&) = delete;

 private:
  uint32_t saved_;
};

}  // namespace hwlib
