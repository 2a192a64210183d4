// A light meter: a photoresistor and a capacitor on board pin 5 (P0.29).
// Twice a second the pin charges the capacitor for a millisecond, then
// RCTIME times its discharge through the photoresistor: the darker, the
// higher the resistance and the longer the time. It prints the time and a
// rough light level.
// boards/light_meter.toml wires it in the simulator.
#include "board.h"
#include "lpc2103.hpp"

using lpc::IODIR;
using lpc::IOSET;
using lpc::reg;

namespace {

constexpr int kPin = 5;

const char* level(int us) {
  if (us == 0) return "dark";  // still charged after a second
  if (us < 300) return "bright";
  if (us < 1500) return "indoor";
  return "dim";
}

}  // namespace

int main() {
  init_velmora();
  const uint32_t mask = pin_mask(kPin);
  for (;;) {
    reg(IOSET) = mask;
    reg(IODIR) = reg(IODIR) | mask;
    WAIT(1);
    const int us = RCTIME(kPin, 1);  // makes the pin an input: the discharge starts
    printf("light: %d us, %s\n", us, level(us));
    WAIT(500);
  }
}
